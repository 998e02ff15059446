#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sys/mount.h>

// A small tmpfs of its own, mounted for one test so that writes really run out of space. Mounting
// needs the superuser (CAP_SYS_ADMIN): without it isMounted() is false and the test skips.
class SmallDisk
{
public:
    explicit SmallDisk(int kilobytes = 256)
    {
        const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k,mode=0755";
        m_mounted = m_dir.isValid()
            && ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                       options.constData()) == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool isMounted() const { return m_mounted; }
    QString path() const { return m_dir.path(); }

    // Takes every byte still free, so that the next write fails with "No space left on device".
    void fill() const
    {
        QFile filler(fillerPath());
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return;
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) {
        }
        while (filler.write("x", 1) == 1) {
        }
    }
    void release() const { QFile::remove(fillerPath()); }

private:
    QString fillerPath() const { return m_dir.path() + QStringLiteral("/filler"); }

    QTemporaryDir m_dir;
    bool m_mounted = false;
};

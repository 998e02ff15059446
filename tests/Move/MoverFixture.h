#pragma once

#include "Move/Mover.h"
#include "Platform/FileSystem.h"
#include "TestSupport.h"
#include "Watch/FolderScanner.h"

#include <QFile>
#include <QMap>
#include <QTest>

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// Readable failures for QCOMPARE (found by argument-dependent lookup).
inline char *toString(const JournalChange &change)
{
    return QTest::toString(QStringLiteral("%1 key=%2 name=%3 from=%4 to=%5 reason=%6")
                               .arg(JournalChange::rawText(change.kind), change.fileKey, change.name, change.sourcePath,
                                    change.destinationPath, change.reason));
}

namespace Mover {
inline char *toString(const Skip &skip)
{
    return QTest::toString(skip.name + QStringLiteral(": ") + skip.reason);
}
} // namespace Mover

// Helpers shared by the mover's tests.
namespace MoverFixture {

inline QString keyOf(const QString &path)
{
    const std::optional<ScannedItem> entry = FolderScanner::item(path);
    return entry ? entry->key() : QString();
}

inline Mover::Request request(const QString &path, const QString &destination)
{
    return Mover::Request{keyOf(path), Path::lastComponent(path), path, destination, QStringLiteral("Because"), std::nullopt};
}

inline QByteArray contents(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

// Every entry below `folder`, hidden ones included, relative path → contents ("<folder>" for a
// folder, "-> target" for a link). Two equal trees hold the same names and bytes.
inline QMap<QString, QByteArray> tree(const QString &folder, const QString &prefix = QString())
{
    QMap<QString, QByteArray> entries;
    for (const QString &name : FileSystem::list(folder, FileSystem::Hidden::Include)) {
        const QString path = Path::join(folder, name);
        const QString relative = prefix.isEmpty() ? name : prefix + QLatin1Char('/') + name;
        const FileSystem::Status status = FileSystem::status(path);
        if (status.isSymlink()) {
            entries.insert(relative, "-> " + QFile::encodeName(QFile::symLinkTarget(path)));
        } else if (status.isDirectory()) {
            entries.insert(relative, "<folder>");
            entries.insert(tree(path, relative));
        } else {
            entries.insert(relative, contents(path));
        }
    }
    return entries;
}

inline void link(const QString &target, const QString &at)
{
    QVERIFY2(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) == 0, "symlink");
}

// Sets the immutable ("locked") flag for the lifetime of the object.
class Locked
{
public:
    explicit Locked(const QString &path) : m_path(path) { set(true); }
    ~Locked() { set(false); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    void set(bool on)
    {
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return;
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        ::close(fd);
    }

    QString m_path;
};

// Makes a folder unlistable for the lifetime of the object: it can still be entered and written,
// not read. Root reads any folder, so while the object lives this thread also gives up the
// capabilities that allow that (capabilities are per thread; they stay permitted and come back).
class Unlistable
{
public:
    explicit Unlistable(const QString &path) : m_path(QFile::encodeName(path))
    {
        ::chmod(m_path.constData(), 0300);
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        reduced[0].effective &= ~((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH));
        m_dropped = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~Unlistable()
    {
        if (m_dropped)
            ::syscall(SYS_capset, &m_header, m_saved);
        ::chmod(m_path.constData(), 0700);
    }
    Unlistable(const Unlistable &) = delete;
    Unlistable &operator=(const Unlistable &) = delete;

private:
    QByteArray m_path;
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_dropped = false;
};

inline bool isLocked(const QString &path)
{
    const std::optional<FileSystem::Status> status = FileSystem::statusIfPresent(path);
    return status && status->isImmutable;
}

} // namespace MoverFixture

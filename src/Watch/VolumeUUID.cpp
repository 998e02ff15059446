#include "Watch/VolumeUUID.h"

#include "Watch/FileIdentity.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>

#include <blkid/blkid.h>

#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// Block devices are compared by their device number, not by name: /dev/disk/by-uuid links and
// mount sources use different names (dm-0 or mapper/root, vda1 or disk/by-path/…) for one disk.
std::optional<dev_t> blockDevice(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISBLK(st.st_mode))
        return std::nullopt;
    return st.st_rdev;
}

// btrfs and other multi-device filesystems report an anonymous st_dev (major 0) that matches no
// block device; the mount table names the block device behind it.
std::optional<dev_t> mountSource(std::uint64_t device)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray wanted = QByteArray::number(major(device)) + ':' + QByteArray::number(minor(device));
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 10 || fields.at(2) != wanted)
            continue;
        // After the optional fields comes "-", then the filesystem type and the mount source.
        const qsizetype dash = fields.indexOf("-");
        if (dash < 0 || dash + 2 >= fields.size())
            continue;
        const QByteArray source = fields.at(dash + 2);
        if (source.startsWith("/dev/"))
            return blockDevice(QFile::decodeName(source));
    }
    return std::nullopt;
}

QString fromUdevLinks(dev_t block)
{
    // udev keeps one link per filesystem UUID; reading them needs no privileges.
    const QDir links(QStringLiteral("/dev/disk/by-uuid"));
    for (const QString &name : links.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        if (blockDevice(links.filePath(name)) == block)
            return name;
    }
    return {};
}

QString fromBlkid(dev_t block)
{
    // Without udev (containers, minimal systems) libblkid finds the device node and reads the
    // superblock, which needs read access to the device; its cache answers when a privileged
    // blkid run has filled it.
    char *devname = blkid_devno_to_devname(block);
    if (!devname)
        return {};
    QString uuid;
    blkid_cache cache = nullptr;
    if (blkid_get_cache(&cache, nullptr) == 0) {
        if (char *value = blkid_get_tag_value(cache, "UUID", devname)) {
            uuid = QString::fromUtf8(value);
            std::free(value);
        }
        blkid_put_cache(cache);
    }
    std::free(devname);
    return uuid;
}

QString lookUp(std::uint64_t device)
{
    std::optional<dev_t> block;
    if (major(device) != 0)
        block = dev_t(device);
    else
        block = mountSource(device);
    if (!block)
        return FileIdentity::unknownVolume;
    QString uuid = fromUdevLinks(*block);
    if (uuid.isEmpty())
        uuid = fromBlkid(*block);
    return uuid.isEmpty() ? FileIdentity::unknownVolume : uuid;
}

} // namespace

namespace VolumeUUID {

QString forDevice(std::uint64_t device)
{
    static std::mutex mutex;
    static QHash<std::uint64_t, QString> known;
    {
        const std::lock_guard lock(mutex);
        const auto found = known.constFind(device);
        if (found != known.constEnd())
            return *found;
    }
    // Looked up outside the lock: a slow device probe must not hold up scans of other volumes.
    const QString uuid = lookUp(device);
    const std::lock_guard lock(mutex);
    known.insert(device, uuid);
    return uuid;
}

} // namespace VolumeUUID

#pragma once

#include <QHashFunctions>
#include <QString>

#include <cstdint>

// What a file identifier folds into the inode number to tell an entry from a removed one whose
// inode number it got: the birth time, else the inode's generation, else nothing (tmpfs, NFS, FAT),
// where the identifier is the inode number alone.
enum class IdentityBasis { BirthTime, Generation, InodeAlone };

// What names an entry independently of its path: its filesystem and its file identifier there.
struct FileIdentity
{
    QString volume;          // the filesystem's UUID, or "unknown-volume"
    std::uint64_t fileID = 0;

    static inline const QString unknownVolume = QStringLiteral("unknown-volume");

    // The item key every store, plan and journal entry uses: volume, ":", decimal file identifier.
    QString key() const { return volume + QLatin1Char(':') + QString::number(fileID); }

    bool operator==(const FileIdentity &) const = default;
};

inline size_t qHash(const FileIdentity &identity, size_t seed = 0)
{
    return qHashMulti(seed, identity.volume, identity.fileID);
}

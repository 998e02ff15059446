#pragma once

#include <QHashFunctions>
#include <QString>

#include <cstdint>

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

#pragma once

#include "Watch/FileIdentity.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

// One entry of a watched folder as the scanner listed it.
struct ScannedItem
{
    QString url;             // absolute path of the entry
    FileIdentity identity;
    QString name;            // last path component
    bool isDirectory = false;
    bool isPackage = false;  // a directory presented as one file (an application bundle, …)
    std::int64_t size = 0;   // bytes; for a package, the allocated size of its contents
    std::optional<QDateTime> created;
    std::optional<QDateTime> modified;
    std::optional<std::int64_t> changedNs; // the inode's change time, in nanoseconds since the epoch
    std::optional<QString> contentType; // shared-mime-info name
    bool isLocked = false;
    std::uint64_t inode = 0; // the inode number the identifier is made from
    IdentityBasis identityBasis = IdentityBasis::BirthTime;

    // The key as it was made before generations were read (volume, ":", the inode number): stores
    // written then hold it for an entry whose key now carries its generation.
    QString inodeKey() const { return FileIdentity{identity.volume, inode}.key(); }

    QString key() const { return identity.key(); }
    // The modification time as records and plans keep it: milliseconds since the epoch.
    std::optional<std::int64_t> modifiedMs() const
    {
        return modified ? std::optional(modified->toMSecsSinceEpoch()) : std::nullopt;
    }
    // A directory that is not a package: something items can be filed into.
    bool isFolder() const { return isDirectory && !isPackage; }

    bool operator==(const ScannedItem &) const = default;
};

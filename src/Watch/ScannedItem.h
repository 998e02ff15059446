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

    QString key() const { return identity.key(); }
    // A directory that is not a package: something items can be filed into.
    bool isFolder() const { return isDirectory && !isPackage; }

    bool operator==(const ScannedItem &) const = default;
};

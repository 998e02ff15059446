#pragma once

#include "Watch/ScannedItem.h"

#include <QString>

#include <cstdint>
#include <optional>

// Whether an entry is the item a record was stored for, where its key alone cannot say so. The
// one rule for it: the record and the entry agree on the name, or on both size and modification
// time (a renamed item keeps its size and time; a file edited in place keeps its name; a new file
// that got the inode number of a removed one mostly has neither).
//
// It is asked in two cases, both on a file system that keeps no birth times:
// - the entry's key is its inode number alone (tmpfs, NFS, FAT): a record under that key may be
//   of a removed item whose inode number the entry got;
// - the entry's key carries its generation, and a record is stored under its inode number alone,
//   as keys were made before generations were read: that record is the entry's, under its old key.
struct StoredItemMatch
{
    // What a record kept of its item.
    struct Stored
    {
        QString name;
        std::optional<std::int64_t> size;       // none in a record written before sizes were kept
        std::optional<std::int64_t> modifiedMs; // ms since the epoch

        bool operator==(const Stored &) const = default;
    };

    static bool agrees(const Stored &stored, const ScannedItem &entry)
    {
        if (stored.name == entry.name)
            return true;
        return stored.size && *stored.size == entry.size && stored.modifiedMs && stored.modifiedMs == entry.modifiedMs();
    }

    // Whether a record under the entry's own key needs the rule: only where the key is the inode
    // number alone.
    static bool keyMayBeReused(const ScannedItem &entry) { return entry.identityBasis == IdentityBasis::InodeAlone; }

    // Whether a record under the entry's inode number alone may be its own, stored before
    // generations were read.
    static bool mayHaveAnInodeKey(const ScannedItem &entry) { return entry.identityBasis == IdentityBasis::Generation; }

    // Whether a key a record or a journal row was stored under names the entry: the entry's own
    // key, or its inode number alone where the entry's key carries a generation (stored before
    // generations were read). Where the key may have been reused, `agrees` must say so as well.
    static bool keyNames(const QString &storedKey, const ScannedItem &entry)
    {
        return entry.key() == storedKey || (mayHaveAnInodeKey(entry) && entry.inodeKey() == storedKey);
    }
};

#pragma once

#include "Platform/ContentTypes.h"
#include "Platform/FileSystem.h"
#include "Runtime/Text.h"
#include "Watch/FolderScanner.h"
#include "Watch/ScannedItem.h"

#include <QString>

#include <cstdint>
#include <optional>

// Whether an entry is the item a record was stored for, where its key alone cannot say so. This is
// the one rule for it: the store's passes, the mover's and undo's searches by key and the settling
// of an interrupted run all ask it, and nothing else compares a record with an entry on disk.
//
// It is asked in two cases, both on a file system that keeps no birth times:
// - the entry's key is its inode number alone (tmpfs, NFS, FAT, overlay): a record under that key
//   may be of a removed item whose inode number the entry got;
// - the entry's key carries its generation, and a record is stored under its inode number alone,
//   as keys were made before generations were read: that record is the entry's, under its old key.
//
// The rule, for a record and an entry under its key:
// - A file and a folder are never the same item.
// - A file agrees when its size and modification time are the record's: a rename or a move keeps
//   both. Otherwise only its name can vouch for it, and only where nothing else can explain the
//   name: it still lies where the record says (edited in place), and its item was never seen gone
//   from there. So a new file that got a removed item's inode number is new even under its name:
//   the removed item was filed (it lay elsewhere) or seen gone (a look at the folder missed it).
//   The store keeps each record's size and time as last seen, so an item edited in place and later
//   renamed still agrees.
// - A folder's size and time follow what it holds, so they cannot vouch for a renamed folder into
//   which something was put meanwhile. A folder record agrees with a folder under its key unless
//   its folder was seen gone; then only its place and name, or its time, can vouch for it. A folder
//   is made again on a removed one's inode only after that one was removed, which a look at the
//   folder that held it sees.
// What the rule cannot tell: an item removed and another put on its inode number under its name,
// in its place, with no look at the folder between (the two in the same second, or while Kelvory
// is not running) is taken for it.
struct StoredItemMatch
{
    // What a record kept of its item.
    struct Stored
    {
        QString name;
        std::optional<std::int64_t> size;       // none in a record written before sizes were kept
        std::optional<std::int64_t> modifiedMs; // ms since the epoch
        QString path = {};                      // absolute, where it was last seen; empty: unknown
        std::optional<bool> isFolder = {};      // none: unknown
        bool seenGone = false;                  // a look at the folder that held it missed it

        bool operator==(const Stored &) const = default;

        // What a journal row tells of the item it moved to or from `path`: its name and place
        // there, nothing of its size or time.
        static Stored journalledAt(const QString &path)
        {
            return Stored{Path::lastComponent(path), std::nullopt, std::nullopt, path};
        }
    };

    // What an entry on disk shows of itself.
    struct OnDisk
    {
        QString name;
        QString path; // absolute
        bool isDirectory = false;
        bool isFolder = false; // a directory that is not a package
        std::int64_t size = 0;
        std::optional<std::int64_t> modifiedMs;

        bool operator==(const OnDisk &) const = default;

        static OnDisk of(const ScannedItem &entry)
        {
            return OnDisk{entry.name, entry.url, entry.isDirectory, entry.isFolder(), entry.size, entry.modifiedMs()};
        }
        // An entry read as a status (the mover's, the settling's), as the scanner would list it.
        static OnDisk of(const QString &name, const QString &path, const FileSystem::Status &status)
        {
            const bool package = status.isDirectory()
                && ContentTypes::isPackageExtension(Text::lowercased(Text::pathExtension(name)));
            const std::optional<QDateTime> modified = status.modified();
            return OnDisk{name,        path, status.isDirectory(), status.isDirectory() && !package, status.size,
                          modified ? std::optional(modified->toMSecsSinceEpoch()) : std::nullopt};
        }
    };

    static bool agrees(const Stored &stored, const OnDisk &entry)
    {
        if (stored.isFolder && *stored.isFolder != entry.isFolder)
            return false;
        const auto samePlace = [&] {
            return stored.path.isEmpty() || stored.path == entry.path
                || Path::standardized(stored.path) == Path::standardized(entry.path);
        };
        const bool sameTime = stored.modifiedMs && stored.modifiedMs == entry.modifiedMs;
        if (entry.isDirectory)
            return !stored.seenGone || (stored.name == entry.name && samePlace()) || sameTime;
        if (stored.size && *stored.size == entry.size && sameTime)
            return true;
        return !stored.seenGone && stored.name == entry.name && samePlace();
    }
    static bool agrees(const Stored &stored, const ScannedItem &entry) { return agrees(stored, OnDisk::of(entry)); }

    // Whether a record under the entry's own key needs the rule: only where the key is the inode
    // number alone.
    static bool keyMayBeReused(const ScannedItem &entry) { return entry.identityBasis == IdentityBasis::InodeAlone; }
    static bool keyMayBeReused(const FileSystem::Status &status)
    {
        return FolderScanner::identityBasis(status) == IdentityBasis::InodeAlone;
    }

    // Whether the entry at `path` is the item with `key` that `stored` describes: the key names it
    // (keyNames), and where the key can be reused the rule agrees. Reads the entry (on the file actor).
    static bool isAt(const QString &path, const QString &key, const Stored &stored)
    {
        const std::optional<ScannedItem> entry = FolderScanner::item(path);
        return entry && keyNames(key, *entry) && isTheItem(stored, *entry);
    }

    // Whether an undo may remove an empty folder under the key its run journalled making it, as
    // that folder. Removing asks more than the rule: without a birth time or a generation a folder
    // a person made again on a reused inode has the key too, and only a folder this very undo has
    // just emptied is shown to be the run's.
    static bool mayRemoveAsMade(const FileSystem::Status &folder, bool emptiedByThisUndo)
    {
        return !keyMayBeReused(folder) || emptiedByThisUndo;
    }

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

    // Whether the entry under a record's key is the record's item: by the key alone where it cannot
    // be reused, else by the rule.
    static bool isTheItem(const Stored &stored, const ScannedItem &entry)
    {
        return !keyMayBeReused(entry) || agrees(stored, entry);
    }
    static bool isTheItem(const Stored &stored, const QString &name, const QString &path, const FileSystem::Status &status)
    {
        return !keyMayBeReused(status) || agrees(stored, OnDisk::of(name, path, status));
    }
};

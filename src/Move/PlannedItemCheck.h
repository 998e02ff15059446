#pragma once

#include "Move/MoverTypes.h"
#include "Platform/FileSystem.h"

#include <QString>

#include <optional>

namespace Mover {

// Whether the entry found for a request is still the item that was planned. The key alone cannot
// always say so: where a file system keeps neither birth times nor generation numbers (tmpfs, NFS,
// FAT) it is the inode number, which ext4-like file systems hand to the next new file at once, so
// a plan made for a removed item would move whatever new file got its inode. A file whose size or
// modification time is not what was planned has changed since (or is another file) and is left
// where it is; a folder is judged by its modification time alone (its planned size is its
// content's). A request with nothing planned to compare (an Organise or Restructure run's, an
// undo's) is not checked.
class PlannedItemCheck
{
public:
    // The sentence the skip gives.
    static const QString &changedSincePlanned();

    // None when `found` is the planned item, else the skip for it.
    static std::optional<Skip> skipFor(const Request &request, const FileSystem::Status &found);
};

} // namespace Mover

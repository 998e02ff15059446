#pragma once

#include "Runtime/Error.h"

#include <QByteArray>
#include <QString>

// A saved reference to a chosen folder: its path and the identity of what was there (device,
// inode, birth time), in a small versioned byte format of our own. Resolving checks the identity:
// the same path holding a different item makes the bookmark stale, a missing one unresolvable.
namespace Bookmark {

struct Resolved
{
    QString path;
    bool isStale = false;
    bool operator==(const Resolved &) const = default;
};

// A bookmark of the item at `path` (its levels resolved through their links first).
// Throws FileSystemError when nothing can be read there.
QByteArray create(const QString &path);

// Throws BookmarkError when the bytes are not a bookmark or nothing is at its path any more.
Resolved resolve(const QByteArray &bookmark);

} // namespace Bookmark

// Why a bookmark could not be resolved; its text is the reason alone.
class BookmarkError : public Error
{
public:
    using Error::Error;
};

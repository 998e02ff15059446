#pragma once

#include "Platform/FileSystem.h"
#include "Watch/FolderNode.h"
#include "Watch/ScannedItem.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

// Listing operations over a watched folder. Called on the file actor; they hold no state.
// Symbolic links are plain items here: a link to a folder is never listed as a folder.
namespace FolderScanner {

// The file identifier of an entry, from its status alone (inode folded with its birth time, or
// where there is none with its generation). The one function every key is made with.
std::uint64_t fileIdentifier(const FileSystem::Status &status);
// What that identifier folds into the inode number.
IdentityBasis identityBasis(const FileSystem::Status &status);
// The low half of a file identifier, which is that of the entry's inode number whatever its birth
// time: an inode number from a listing tells which entries a key may name without reading them.
constexpr std::uint32_t inodeHalf(std::uint64_t identifier)
{
    return static_cast<std::uint32_t>(identifier);
}

struct ChildNames
{
    int count = 0;
    QStringList names;

    bool operator==(const ChildNames &) const = default;
};

// Whether a scan types each entry's content. Typing is most of a scan's work; a scan whose items
// only need their identity, name, size and dates (the baseline) does without.
enum class Typing { Content, None };

// One item per usable, non-hidden direct entry, in listing order. Throws FileSystemError when
// the folder itself cannot be listed.
std::vector<ScannedItem> scanTopLevel(const QString &folder, Typing typing = Typing::Content);
// The entry at `path`, or none when it cannot be read.
std::optional<ScannedItem> item(const QString &path);
// The number of non-hidden entries and up to `limit` of their names in Finder order.
ChildNames childNames(const QString &folder, int limit);
// The two-level outline of the folder's top-level folders (minus `excludingNames`), in Finder order.
std::vector<FolderNode> folderTree(const QString &folder, const QSet<QString> &excludingNames = {});

} // namespace FolderScanner

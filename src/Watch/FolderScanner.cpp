#include "Watch/FolderScanner.h"

#include "Platform/ContentTypes.h"
#include "Platform/FileSystem.h"
#include "Runtime/Text.h"
#include "Watch/VolumeUUID.h"

namespace {

constexpr int sampleLimit = 8;

bool isPackageName(const QString &name)
{
    return ContentTypes::isPackageExtension(Text::lowercased(Text::pathExtension(name)));
}

// What one pass over a folder learns once and uses for every entry. Entries of one folder nearly
// always share a device, so its volume is asked for (under VolumeUUID's lock) once.
struct ScanContext
{
    // The folder as it was listed: an entry's content is read through it, never through a path.
    const FileSystem::OpenFolder *folder = nullptr;
    ContentTypes::NameTypes types;
    bool typed = true; // false: content types are left out
    std::uint64_t device = 0;
    QString volume; // of `device`; empty until the first entry
};

std::optional<QString> contentType(const QString &path, const QString &name, const FileSystem::Status &status,
                                   bool isPackage, ScanContext *scan)
{
    ContentTypes::NameTypes *types = scan ? &scan->types : nullptr;
    // FIFOs, sockets and devices are typed by name only: sniffing their content could block.
    const QString type = status.type == FileSystem::EntryType::Other
        ? (types ? types->forName(name) : ContentTypes::forName(name))
        : scan && scan->folder
        ? ContentTypes::forEntryIn(*scan->folder, name, status, isPackage, types)
        : ContentTypes::forEntry(path, status.isDirectory(), isPackage, status.isSymlink(), types);
    if (type.isEmpty())
        return std::nullopt;
    return type;
}

// The item for the entry with `status`. `entryPath` is `url` without trailing "/", `name` its last
// component.
ScannedItem itemOf(const QString &url, const QString &entryPath, const QString &name,
                   const FileSystem::Status &status, ScanContext *scan)
{
    ScannedItem entry;
    entry.url = url;
    entry.name = name;
    entry.isDirectory = status.isDirectory();
    entry.isPackage = entry.isDirectory && isPackageName(entry.name);
    if (!scan) {
        entry.identity.volume = VolumeUUID::forDevice(status.device);
    } else {
        if (scan->volume.isEmpty() || scan->device != status.device) {
            scan->device = status.device;
            scan->volume = VolumeUUID::forDevice(status.device);
        }
        entry.identity.volume = scan->volume;
    }
    entry.identity.fileID = FolderScanner::fileIdentifier(status);
    entry.inode = status.inode;
    entry.identityBasis = FolderScanner::identityBasis(status);
    entry.size = entry.isPackage ? FileSystem::allocatedSizeOfTree(entryPath) : status.size;
    entry.created = status.created();
    entry.modified = status.modified();
    entry.changedNs = status.changedNs;
    if (!scan || scan->typed)
        entry.contentType = contentType(entryPath, entry.name, status, entry.isPackage, scan);
    entry.isLocked = status.isImmutable;
    return entry;
}

// Real directories only: a link to a folder is an item, never a place to look inside.
std::vector<QString> topFolders(const QString &folder)
{
    std::vector<QString> folders;
    QStringList names;
    try {
        names = FileSystem::list(folder, FileSystem::Hidden::Skip);
    } catch (const FileSystemError &) {
        return folders;
    }
    for (const QString &name : std::as_const(names)) {
        const QString path = Path::join(folder, name);
        const std::optional<FileSystem::Status> status = FileSystem::statusIfPresent(path);
        if (status && status->isDirectory() && !isPackageName(name))
            folders.push_back(path);
    }
    return folders;
}

FolderNode node(const QString &path, const QString &folder)
{
    const FolderScanner::ChildNames children = FolderScanner::childNames(folder, sampleLimit);
    return FolderNode{path, children.count, children.names, {}};
}

} // namespace

namespace FolderScanner {

// The inode number alone would not do: ext4 hands a freed inode number to the next new file at
// once, and item records are kept for ever, so a new download would look "known" and never be
// filed. The birth time tells the two apart, and like the inode it survives renames and moves
// within the filesystem. Where the file system keeps no birth time, the inode's generation number
// does the same (ext2/3/4 give each new inode another). Its hash (splitmix64's finaliser, which
// spreads every bit) goes into the high half; the low half stays the inode number's (inodeHalf()),
// which keeps keys readable when debugging and lets the mover find an entry's candidates from a
// listing.
//
// The change time is not used where neither is kept (tmpfs, NFS, FAT): it moves with every rename,
// the mover's own and an undo's included, and with every chmod or extended attribute written, so
// a filed item would become a stranger to its own record and journal row, and nothing could be
// undone. There the key is the inode number alone, and a stored record is taken for the entry only
// when they agree on more (StoredItemMatch); records of items seen gone are forgotten, and the
// mover checks the planned size and time before it moves anything.
std::uint64_t fileIdentifier(const FileSystem::Status &status)
{
    std::uint64_t stamp = 0;
    if (status.birthTimeNs)
        stamp = std::uint64_t(*status.birthTimeNs);
    else if (status.generation)
        stamp = *status.generation;
    else
        return status.inode;
    stamp += 0x9e3779b97f4a7c15ULL;
    stamp = (stamp ^ (stamp >> 30)) * 0xbf58476d1ce4e5b9ULL;
    stamp = (stamp ^ (stamp >> 27)) * 0x94d049bb133111ebULL;
    stamp = (stamp ^ (stamp >> 31)) >> 32;
    return status.inode ^ (stamp << 32);
}

IdentityBasis identityBasis(const FileSystem::Status &status)
{
    if (status.birthTimeNs)
        return IdentityBasis::BirthTime;
    return status.generation ? IdentityBasis::Generation : IdentityBasis::InodeAlone;
}

} // namespace FolderScanner

namespace FolderScanner {

std::vector<ScannedItem> scanTopLevel(const QString &folder, Typing typing)
{
    // Each status is read in the open folder as it is listed, and each content the type needs is
    // read through it too: the system resolves no path for an entry, and the folder is the one
    // listed even if it is renamed or replaced meanwhile.
    const FileSystem::OpenFolder listed = FileSystem::OpenFolder::openToList(folder);
    const std::vector<FileSystem::OpenFolder::Entry> entries = listed.entries(FileSystem::Hidden::Skip);
    std::vector<ScannedItem> items;
    items.reserve(entries.size());
    ScanContext scan;
    scan.folder = &listed;
    scan.typed = typing == Typing::Content;
    for (const FileSystem::OpenFolder::Entry &entry : entries) {
        // A listed name holds no "/", so the joined path is already the entry's own.
        const QString path = Path::join(folder, entry.name);
        items.push_back(itemOf(path, path, entry.name, entry.status, &scan));
    }
    return items;
}

std::optional<ScannedItem> item(const QString &path)
{
    // A trailing "/" would make the system resolve a link to the folder it points at.
    QString entryPath = path;
    while (entryPath.size() > 1 && entryPath.endsWith(QLatin1Char('/')))
        entryPath.chop(1);
    const std::optional<FileSystem::Status> status = FileSystem::statusIfPresent(entryPath);
    if (!status)
        return std::nullopt;
    return itemOf(path, entryPath, Path::lastComponent(path), *status, nullptr);
}

ChildNames childNames(const QString &folder, int limit)
{
    QStringList names;
    try {
        names = FileSystem::list(folder, FileSystem::Hidden::Skip);
    } catch (const FileSystemError &) {
        return {};
    }
    ChildNames result;
    result.count = int(names.size());
    Text::finderSort(names);
    result.names = names.mid(0, std::max(limit, 0));
    return result;
}

std::vector<FolderNode> folderTree(const QString &folder, const QSet<QString> &excludingNames)
{
    std::vector<FolderNode> nodes;
    for (const QString &top : topFolders(folder)) {
        const QString name = Path::lastComponent(top);
        if (excludingNames.contains(name))
            continue;
        FolderNode parent = node(name, top);
        for (const QString &sub : topFolders(top))
            parent.children.push_back(node(name + QLatin1Char('/') + Path::lastComponent(sub), sub));
        nodes.push_back(std::move(parent));
    }
    Text::finderSortBy(nodes, [](const FolderNode &entry) { return entry.path; });
    return nodes;
}

} // namespace FolderScanner

#pragma once

#include "Runtime/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

// A failed file-system call. Its text is the system's own description of the errno (strerror),
// shown to users unchanged as a skip reason or a phase text.
class FileSystemError : public Error
{
public:
    FileSystemError(int code, QString path);

    int code() const noexcept { return m_code; }
    const QString &path() const noexcept { return m_path; }
    // The target name is taken: the numbered-name loops try the next name on exactly this.
    bool isExists() const noexcept;
    bool isNotFound() const noexcept;
    // Source and target are on different filesystems: never turned into a copy.
    bool isCrossDevice() const noexcept;

private:
    int m_code;
    QString m_path;
};

// Thin wrappers over the POSIX calls every file operation goes through. None of them follows a
// symbolic link: a link is reported, moved and removed as the link itself. A path holding a NUL
// character names nothing: every call treats it as not found (ENOENT), never as the path before
// the NUL.
namespace FileSystem {

enum class EntryType { Regular, Directory, Symlink, Other };

struct Status
{
    EntryType type = EntryType::Other;
    std::int64_t size = 0;          // bytes
    std::int64_t allocatedSize = 0; // bytes on disk
    // Birth and modification times in nanoseconds since the epoch, when the filesystem records
    // them. Kept as numbers: most reads of a status (every move checks three) never need a date.
    std::optional<std::int64_t> birthTimeNs;
    std::optional<std::int64_t> modifiedNs;
    // The inode's change time: a rewrite, a rename or new permissions move it, and no program can
    // set it back, so it tells new content from old even where size and modification time agree.
    std::optional<std::int64_t> changedNs;
    // The inode's generation number (FS_IOC_GETVERSION), read only where the file system keeps no
    // birth time, and only of regular files and folders: it is what then tells a new file from a
    // removed one whose inode number it got (ext2/3/4 give one; tmpfs, NFS and FAT none).
    std::optional<std::uint32_t> generation;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;       // makedev(major, minor) of the filesystem holding the entry
    bool isImmutable = false;       // the "locked" flag (chattr +i)

    bool isDirectory() const { return type == EntryType::Directory; }
    bool isSymlink() const { return type == EntryType::Symlink; }
    // The two times as dates, to the millisecond.
    std::optional<QDateTime> created() const;
    std::optional<QDateTime> modified() const;
    bool operator==(const Status &) const = default;
};

// The entry at `path` itself (statx with AT_SYMLINK_NOFOLLOW). Throws FileSystemError.
Status status(const QString &path);
// As status(), but none when nothing is there (or it cannot be read).
std::optional<Status> statusIfPresent(const QString &path);
// Whether anything, a dangling link included, is at `path`.
bool exists(const QString &path);
// Whether a real directory (not a link to one) is at `path`.
bool isDirectory(const QString &path);
// The longest path, in bytes, the system takes in one call (PATH_MAX without the final 0 byte).
qsizetype longestPath();
// Whether `path` is longer than that: no call can name it, so it is refused before any is made.
bool isPathTooLong(const QString &path);

enum class Hidden { Skip, Include };
// Names of the direct entries of a folder, in the order the system lists them ("." and ".."
// never). Hidden names start with ".". Names that are not valid UTF-8 are left out: they could not
// be addressed again. Throws FileSystemError.
QStringList list(const QString &folder, Hidden hidden);

// Moves or renames without ever replacing what is at `to` (renameat2 RENAME_NOREPLACE).
// Throws FileSystemError: isExists() when the name is taken, isCrossDevice() across filesystems.
void move(const QString &from, const QString &to);
// Makes one folder; its parent must exist. Throws FileSystemError (isExists() when taken).
void makeDirectory(const QString &path);
// As move() and makeDirectory(), for paths below `root`: the enclosing folders are opened from
// `root` downwards, refusing any symbolic link or ".." on the way (openat2 RESOLVE_BENEATH |
// RESOLVE_NO_SYMLINKS), so a level swapped for a link after a check still cannot lead outside.
// A refused level throws FileSystemError with ELOOP; a path not below `root` throws EINVAL.
void moveBeneath(const QString &root, const QString &from, const QString &to);
void makeDirectoryBeneath(const QString &root, const QString &path);
// As remove(), for a path below `root`, under the same rules.
void removeBeneath(const QString &root, const QString &path);
// As removeFolder(), for a path below `root`, under the same rules.
void removeFolderBeneath(const QString &root, const QString &path);

// An open folder (an O_PATH descriptor, closed with the object). Working through one spares the
// system resolving the folder's path again for every entry, and a folder opened beneath another
// was reached without any link. Every name given to its operations is one entry name: a name that
// is empty, "." or "..", or holds "/" or NUL, names nothing (ENOENT), so no operation through a
// name can leave the folder or follow a link.
class OpenFolder
{
public:
    struct Entry
    {
        QString name;
        Status status;

        bool operator==(const Entry &) const = default;
    };

    // The folder at `path`. Throws FileSystemError.
    static OpenFolder open(const QString &path);
    // The folder at `path` opened as list() opens it, to be listed and its entries read through
    // it: a link there is refused, never followed. Throws FileSystemError.
    static OpenFolder openToList(const QString &path);
    // The folder at `relative` (levels separated by "/") below this one, every level opened without
    // following a link and without leaving this folder (openat2 RESOLVE_BENEATH |
    // RESOLVE_NO_SYMLINKS): a link on the way, or ".." leading out, throws FileSystemError with
    // ELOOP naming the folder asked for.
    OpenFolder openBeneath(const QString &relative) const;
    // Moves the entry `fromName` of `from` to `toName` in `to`, never replacing what is there
    // (renameat2 RENAME_NOREPLACE). Throws FileSystemError as move() does.
    static void move(const OpenFolder &from, const QString &fromName, const OpenFolder &to, const QString &toName);

    OpenFolder(OpenFolder &&other) noexcept;
    OpenFolder &operator=(OpenFolder &&other) noexcept;
    OpenFolder(const OpenFolder &) = delete;
    OpenFolder &operator=(const OpenFolder &) = delete;
    ~OpenFolder();

    // The absolute path the folder was opened at; failures name their entries below it.
    const QString &path() const noexcept { return m_path; }
    // The folder itself, through its descriptor: the folder this object holds, wherever it has
    // been moved since it was opened. Throws FileSystemError.
    Status status() const;
    // The entry itself (a link is not followed); none when nothing is there or it cannot be read.
    std::optional<Status> statusIfPresent(const QString &name) const;
    // The direct entries with their status, in listing order, as list() names them; an entry that
    // is gone before its status is read is left out. Throws FileSystemError.
    std::vector<Entry> entries(Hidden hidden) const;
    // As entries(), with the inode number the listing itself gives instead of a status: nothing is
    // read of any entry. (A mount point lists the inode of the folder it covers.)
    struct Listed
    {
        QString name;
        std::uint64_t inode = 0;

        bool operator==(const Listed &) const = default;
    };
    std::vector<Listed> listing(Hidden hidden) const;
    // Up to `maxBytes` from the start of the regular file `name`, read as readHead() reads a path:
    // a link, FIFO, device or folder there is refused without blocking. With `listed`, a file other
    // than the one that status describes (another device, inode or birth time: the entry was
    // replaced since) is refused too (ESTALE). Throws FileSystemError naming the entry.
    QByteArray readHead(const QString &name, qint64 maxBytes, const Status *listed = nullptr) const;
    // Makes one folder. Throws FileSystemError (isExists() when the name is taken).
    void makeDirectory(const QString &name) const;
    // Removes a file, a link or an empty folder. Throws FileSystemError.
    void remove(const QString &name) const;
    // As removeFolder(), for the entry `name`.
    void removeFolder(const QString &name) const;

private:
    OpenFolder(int fd, QString path) : m_fd(fd), m_path(std::move(path)) {}

    int m_fd = -1;
    QString m_path;
};
// The direct entries of `folder` with their status, as list() names them and OpenFolder::entries()
// reads them; the folder is opened as list() opens it. Throws FileSystemError.
std::vector<OpenFolder::Entry> entries(const QString &folder, Hidden hidden);
// Makes a folder and any missing parents; succeeds when a folder is already there.
void makeDirectories(const QString &path);
// Removes a file, a link or an empty folder. Throws FileSystemError.
void remove(const QString &path);
// Removes an empty folder and nothing else: a file, a link or a folder with anything in it, even
// one put under the name a moment ago, is refused by the system itself (ENOTDIR, ENOTEMPTY), so
// what is removed never depends on an earlier look at the name. Throws FileSystemError.
void removeFolder(const QString &path);
// Whether this process may write at `path`.
bool isWritable(const QString &path);
// Up to `maxBytes` from the start of a regular file. Links, FIFOs, devices and folders are refused
// (FileSystemError) without blocking.
QByteArray readHead(const QString &path, qint64 maxBytes);
// The value of the extended attribute `name` of the entry at `path` itself (a link is not
// followed); none when the attribute is absent or cannot be read.
std::optional<QByteArray> extendedAttribute(const QString &path, const QString &name);
// Total allocated size of everything below `folder`, at every depth, links not followed and the
// folder itself not counted; 0 when it cannot be read.
std::int64_t allocatedSizeOfTree(const QString &folder);

} // namespace FileSystem

// Path algebra on absolute, "/"-separated paths. Only resolvingSymlinks() touches the disk.
namespace Path {

QString join(const QString &base, const QString &relative);
QString join(const QString &base, QStringView relative);
QString parent(const QString &path);
QString lastComponent(const QString &path);
// Non-empty components; "/" separators collapse.
QStringList components(const QString &path);
// "." removed and ".." folded lexically; repeated and trailing separators dropped.
QString standardized(const QString &path);
// Whether standardized() would return `path` as it is: no empty, "." or ".." level and no trailing
// "/". A caller that finds it so can use `path` itself, without taking a copy of it.
bool isStandard(const QString &path);
// Every existing level resolved through its links (realpath of the longest existing prefix,
// the rest appended as written and standardized).
QString resolvingSymlinks(const QString &path);
// Whether `path` is `root` or lies below it, compared component by component after standardizing.
bool isInsideOrEqual(const QString &path, const QString &root);
// Whether `path` lies strictly below `root`.
bool isStrictlyInside(const QString &path, const QString &root);
// `path` relative to `root` ("" for the root itself); none when it is not inside.
std::optional<QString> relative(const QString &path, const QString &root);

} // namespace Path

#include "Platform/FileSystem.h"
#include "Platform/FileSystemTesting.h"

#include <QFile>

#include <algorithm>
#include <atomic>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <mutex>
#include <utility>

namespace {

std::atomic<bool> birthTimesHidden{false};
std::atomic<bool> generationsHidden{false};

// The name of a directory entry as listings give it, or none for "." and "..", for a hidden name
// when hidden ones are skipped, and for a name that is not valid UTF-8: its decoded form could not
// be spelled back (it would address nothing, or another entry that decodes the same), so such
// entries are left out, and so left alone.
std::optional<QString> listedName(const char *name, FileSystem::Hidden hidden)
{
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
        return std::nullopt;
    if (hidden == FileSystem::Hidden::Skip && name[0] == '.')
        return std::nullopt;
    // Most names are ASCII, which decodes and spells back as it stands.
    qsizetype length = 0;
    bool ascii = true;
    for (; name[length] != 0; ++length)
        ascii = ascii && static_cast<unsigned char>(name[length]) < 0x80;
    if (ascii)
        return QString::fromLatin1(name, length);
    QString decoded = QFile::decodeName(name);
    if (QFile::encodeName(decoded) != QByteArrayView(name))
        return std::nullopt;
    return decoded;
}

// The kernel reads a path only up to its first NUL, so "Docs\0x" would address "Docs" and a level
// "..\0" the parent. No entry can have a NUL in its name: such a path becomes the empty path, which
// every call refuses as not found.
QByteArray encoded(QStringView path)
{
    if (path.contains(QChar(0)))
        return {};
    return path.toLocal8Bit(); // as QFile::encodeName()
}

// A name or path as encoded() gives it, held on the stack when it is short and ASCII, as nearly
// every name is: a call through it costs no allocation. As an entry name of an open folder
// (`entry`), anything that would reach past the folder ("", ".", "..", a name holding "/" or NUL)
// becomes the empty name, which names nothing; the check is made in the same pass as the copy.
class SystemName
{
public:
    enum class Kind { Path, Entry };

    explicit SystemName(QStringView text, Kind kind = Kind::Path)
    {
        const qsizetype size = text.size();
        if (size < qsizetype(sizeof m_short)) {
            const char16_t *units = text.utf16();
            qsizetype i = 0;
            char16_t stop = 0; // the unit the copy stopped at, when it stopped early
            for (; i < size; ++i) {
                const char16_t unit = units[i];
                if (unit == 0 || unit >= 0x80 || (unit == u'/' && kind == Kind::Entry)) {
                    stop = unit;
                    break;
                }
                m_short[i] = char(unit);
            }
            if (i == size || stop == 0 || stop == u'/') {
                // NUL names nothing (see encoded()); nor does an entry name that is "", "." or ".."
                // or holds "/".
                const bool whole = i == size
                    && !(kind == Kind::Entry
                         && (size == 0 || (m_short[0] == '.' && (size == 1 || (size == 2 && m_short[1] == '.')))));
                m_short[whole ? size : 0] = 0;
                m_bytes = m_short;
                return;
            }
        }
        if (kind == Kind::Entry) {
            if (text.isEmpty() || text == u"." || text == u".." || text.contains(u'/'))
                text = {};
        }
        m_long = encoded(text);
        m_bytes = m_long.constData();
    }
    SystemName(const SystemName &) = delete;
    SystemName &operator=(const SystemName &) = delete;

    const char *constData() const { return m_bytes; }

private:
    char m_short[256];
    QByteArray m_long;
    const char *m_bytes = nullptr;
};

// The entry itself: a trailing "/" would make the kernel resolve a final symlink.
QStringView entryPath(QStringView path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QString describe(int code)
{
    // strerror_r (GNU form) is thread-safe; readers run on several threads at once.
    char buffer[256];
    const char *text = strerror_r(code, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text);
}

[[noreturn]] void fail(int code, const QString &path)
{
    throw FileSystemError(code, path);
}

std::int64_t nanoseconds(const struct statx_timestamp &stamp)
{
    return std::int64_t(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
}

FileSystem::Status fromStatx(const struct statx &sx)
{
    using FileSystem::EntryType;
    FileSystem::Status status;
    switch (sx.stx_mode & S_IFMT) {
    case S_IFREG: status.type = EntryType::Regular; break;
    case S_IFDIR: status.type = EntryType::Directory; break;
    case S_IFLNK: status.type = EntryType::Symlink; break;
    default: status.type = EntryType::Other; break;
    }
    status.size = std::int64_t(sx.stx_size);
    status.allocatedSize = std::int64_t(sx.stx_blocks) * 512;
    if ((sx.stx_mask & STATX_BTIME) && !birthTimesHidden.load(std::memory_order_relaxed))
        status.birthTimeNs = nanoseconds(sx.stx_btime);
    if (sx.stx_mask & STATX_MTIME)
        status.modifiedNs = nanoseconds(sx.stx_mtime);
    if (sx.stx_mask & STATX_CTIME)
        status.changedNs = nanoseconds(sx.stx_ctime);
    status.inode = sx.stx_ino;
    status.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    status.isImmutable = (sx.stx_attributes_mask & STATX_ATTR_IMMUTABLE) && (sx.stx_attributes & STATX_ATTR_IMMUTABLE);
    return status;
}

// The statx every status read uses, relative to `fd` (AT_FDCWD for a path).
bool readStatus(int fd, const char *name, struct statx *sx)
{
    return ::statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, sx) == 0;
}

// The devices whose file system answered that it keeps no generation numbers (tmpfs, NFS, FAT):
// their entries are not opened again to ask. Few devices are ever seen, so a short list will do.
class DevicesWithoutGenerations
{
public:
    bool contains(std::uint64_t device)
    {
        const std::lock_guard lock(m_mutex);
        return std::find(m_devices.begin(), m_devices.end(), device) != m_devices.end();
    }
    void insert(std::uint64_t device)
    {
        const std::lock_guard lock(m_mutex);
        if (m_devices.size() < 64 && std::find(m_devices.begin(), m_devices.end(), device) == m_devices.end())
            m_devices.push_back(device);
    }

private:
    std::mutex m_mutex;
    std::vector<std::uint64_t> m_devices;
};

DevicesWithoutGenerations &devicesWithoutGenerations()
{
    static DevicesWithoutGenerations devices;
    return devices;
}

bool wantsGeneration(const FileSystem::Status &status)
{
    return !status.birthTimeNs && !generationsHidden.load(std::memory_order_relaxed)
        && (status.type == FileSystem::EntryType::Regular || status.type == FileSystem::EntryType::Directory)
        && !devicesWithoutGenerations().contains(status.device);
}

// The generation of the entry open at `fd` into `status`, when the file system gives one.
void readGenerationOf(int fd, FileSystem::Status &status)
{
    // Declared as taking a long, written as an int by ext2/3/4: a long, cleared, holds either.
    long value = 0;
    if (::ioctl(fd, FS_IOC_GETVERSION, &value) == 0) {
        status.generation = std::uint32_t(value);
    } else if (errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL) {
        devicesWithoutGenerations().insert(status.device);
    }
}

// Where the file system keeps no birth time, adds the generation of the entry `name` of the
// folder open at `dirfd` (or "." for the folder itself) to its `status`, read the moment before.
// The entry is opened only when the status says it is a regular file or a folder, without
// following a link, without blocking (a FIFO swapped in meanwhile) and without taking a terminal,
// and the generation is kept only when what was opened is the entry the status describes. A file
// this process may not read gets none, and its key is then the inode number alone.
void addGeneration(int dirfd, const char *name, FileSystem::Status &status)
{
    if (!wantsGeneration(status))
        return;
    const int fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat opened {};
    if (::fstat(fd, &opened) == 0 && opened.st_ino == status.inode && opened.st_dev == status.device
        && (S_ISREG(opened.st_mode) || S_ISDIR(opened.st_mode)))
        readGenerationOf(fd, status);
    ::close(fd);
}

// A status read with readStatus(), with what else makes its key.
FileSystem::Status statusOf(int dirfd, const char *name, const struct statx &sx)
{
    FileSystem::Status status = fromStatx(sx);
    addGeneration(dirfd, name, status);
    return status;
}

// A status time in nanoseconds as a date, to the millisecond (rounded down, before 1970 too).
std::optional<QDateTime> toDate(const std::optional<std::int64_t> &nanoseconds)
{
    if (!nanoseconds)
        return std::nullopt;
    std::int64_t ms = *nanoseconds / 1000000;
    if (*nanoseconds % 1000000 < 0)
        --ms;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

} // namespace

FileSystemError::FileSystemError(int code, QString path)
    : Error(describe(code)), m_code(code), m_path(std::move(path))
{
}

bool FileSystemError::isExists() const noexcept
{
    return m_code == EEXIST || m_code == ENOTEMPTY;
}

bool FileSystemError::isNotFound() const noexcept
{
    return m_code == ENOENT;
}

bool FileSystemError::isCrossDevice() const noexcept
{
    return m_code == EXDEV;
}

namespace FileSystem {

std::optional<QDateTime> Status::created() const
{
    return toDate(birthTimeNs);
}

std::optional<QDateTime> Status::modified() const
{
    return toDate(modifiedNs);
}

Status status(const QString &path)
{
    struct statx sx {};
    const SystemName name(entryPath(path));
    if (!readStatus(AT_FDCWD, name.constData(), &sx))
        fail(errno, path);
    return statusOf(AT_FDCWD, name.constData(), sx);
}

std::optional<Status> statusIfPresent(const QString &path)
{
    // Asked mostly of paths that may well be missing (a folder about to be made): no exception.
    struct statx sx {};
    const SystemName name(entryPath(path));
    if (!readStatus(AT_FDCWD, name.constData(), &sx))
        return std::nullopt;
    return statusOf(AT_FDCWD, name.constData(), sx);
}

bool exists(const QString &path)
{
    struct stat st {};
    return ::lstat(SystemName(entryPath(path)).constData(), &st) == 0;
}

bool isDirectory(const QString &path)
{
    struct stat st {};
    return ::lstat(SystemName(entryPath(path)).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

qsizetype longestPath()
{
    return PATH_MAX - 1;
}

bool isPathTooLong(const QString &path)
{
    // Every UTF-16 unit is at least one byte: most paths are answered without encoding them.
    if (path.size() <= longestPath() / 3)
        return false;
    return encoded(path).size() > longestPath();
}

QStringList list(const QString &folder, Hidden hidden)
{
    const int fd = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        fail(errno, folder);
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        const int code = errno;
        ::close(fd);
        fail(code, folder);
    }
    QStringList names;
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (const std::optional<QString> decoded = listedName(entry->d_name, hidden))
            names.append(*decoded);
    }
    const int code = errno;
    ::closedir(dir);
    if (code != 0)
        fail(code, folder);
    return names;
}

void move(const QString &from, const QString &to)
{
    if (::renameat2(AT_FDCWD, encoded(from).constData(), AT_FDCWD, encoded(to).constData(), RENAME_NOREPLACE) != 0)
        fail(errno, errno == EEXIST ? to : from);
}

void makeDirectory(const QString &path)
{
    if (::mkdir(encoded(path).constData(), 0777) != 0)
        fail(errno, path);
}

namespace {

// One entry name of an open folder, encoded; empty (which names nothing) for anything that would
// reach past the folder: "", ".", "..", or a name holding "/" or NUL.
class EntryName : public SystemName
{
public:
    explicit EntryName(const QString &name) : SystemName(name, Kind::Entry) {}
};

// `path` below `root`: the folder that holds it, opened beneath the root (none for the root
// itself), and its name. A path not strictly below the root is EINVAL.
std::optional<OpenFolder> parentBeneath(const OpenFolder &root, const QString &rootPath, const QString &path, QString *name)
{
    const std::optional<QString> relative = Path::relative(path, rootPath);
    if (!path.startsWith(QLatin1Char('/')) || !relative || relative->isEmpty())
        fail(EINVAL, path);
    const qsizetype slash = relative->lastIndexOf(QLatin1Char('/'));
    *name = relative->mid(slash + 1);
    if (slash < 0)
        return std::nullopt;
    return root.openBeneath(relative->left(slash));
}

} // namespace

OpenFolder OpenFolder::open(const QString &path)
{
    const int fd = ::open(encoded(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        fail(errno, path);
    return OpenFolder(fd, path);
}

OpenFolder OpenFolder::openToList(const QString &path)
{
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        fail(errno, path);
    return OpenFolder(fd, path);
}

OpenFolder OpenFolder::openBeneath(const QString &relative) const
{
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const QString path = Path::join(m_path, relative);
    const QByteArray name = relative.isEmpty() ? QByteArray(".") : encoded(relative);
    const long fd = ::syscall(SYS_openat2, m_fd, name.constData(), &how, sizeof how);
    if (fd < 0) {
        // RESOLVE_BENEATH reports an escape as EXDEV, which callers must not mistake for a move
        // across filesystems.
        fail(errno == EXDEV ? ELOOP : errno, path);
    }
    return OpenFolder(int(fd), path);
}

void OpenFolder::move(const OpenFolder &from, const QString &fromName, const OpenFolder &to, const QString &toName)
{
    if (::renameat2(from.m_fd, EntryName(fromName).constData(), to.m_fd,
                    EntryName(toName).constData(), RENAME_NOREPLACE) != 0) {
        const int code = errno;
        fail(code, code == EEXIST ? Path::join(to.m_path, toName) : Path::join(from.m_path, fromName));
    }
}

OpenFolder::OpenFolder(OpenFolder &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path))
{
}

OpenFolder &OpenFolder::operator=(OpenFolder &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

OpenFolder::~OpenFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Status OpenFolder::status() const
{
    struct statx sx {};
    if (::statx(m_fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        fail(errno, m_path);
    // The descriptor may be O_PATH, which answers no ioctl: the folder is opened again through it.
    return statusOf(m_fd, ".", sx);
}

namespace {

// The flags every read of a file's first bytes opens it with: O_NONBLOCK keeps a FIFO from
// blocking the open (the type check then refuses it), and a link is refused, never followed.
constexpr int headFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// Up to `maxBytes` from the start of the file open at `fd` (closed here) into `bytes` when it is
// a regular file (and, with `listed`, that very file: same device, inode and birth time); 0, or the errno of the failure. A regular file
// gives less than asked only at its end, so a file no longer than its status said is read in one
// call; only a short read before that size (or of a file whose size says nothing, as in /proc)
// reads on. Every further read gets more bytes or ends the loop, and interruptions are retried a
// bounded number of times.
int readHeadOf(int fd, qint64 maxBytes, const Status *listed, QByteArray *bytes)
{
    if (fd < 0)
        return errno;
    struct statx sx {};
    int code = 0;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0 || !S_ISREG(sx.stx_mode)) {
        code = S_ISDIR(sx.stx_mode) ? EISDIR : EINVAL;
    } else if (listed) {
        // As the item key tells files apart: ext4 gives a freed inode number to the next new file.
        Status opened = fromStatx(sx);
        if (listed->generation)
            readGenerationOf(fd, opened);
        if (opened.inode != listed->inode || opened.device != listed->device || opened.birthTimeNs != listed->birthTimeNs
            || opened.generation != listed->generation)
            code = ESTALE;
    }
    if (code != 0) {
        ::close(fd);
        return code;
    }
    const std::int64_t size = std::int64_t(sx.stx_size);
    bytes->resize(qsizetype(maxBytes));
    qint64 total = 0;
    int interruptions = 0;
    while (total < maxBytes) {
        const ssize_t got = ::pread(fd, bytes->data() + total, size_t(maxBytes - total), off_t(total));
        if (got < 0) {
            if (errno == EINTR && ++interruptions < 8)
                continue;
            code = errno;
            break;
        }
        total += got;
        if (got == 0 || (size > 0 && total >= size))
            break;
    }
    ::close(fd);
    bytes->truncate(qsizetype(total));
    return code;
}

} // namespace

QByteArray OpenFolder::readHead(const QString &name, qint64 maxBytes, const Status *listed) const
{
    QByteArray bytes;
    const int code = readHeadOf(::openat(m_fd, EntryName(name).constData(), headFlags), maxBytes, listed, &bytes);
    if (code != 0)
        fail(code, Path::join(m_path, name));
    return bytes;
}

std::optional<Status> OpenFolder::statusIfPresent(const QString &name) const
{
    // Not cleared first: the system fills it in whole, and on failure it is not read.
    struct statx sx;
    const EntryName entry(name);
    if (!readStatus(m_fd, entry.constData(), &sx))
        return std::nullopt;
    return statusOf(m_fd, entry.constData(), sx);
}

namespace {

// The entries of the folder open for reading at `fd` (taken over and closed), each status read
// relative to it: the system resolves no path for an entry.
std::vector<OpenFolder::Entry> entriesOf(int fd, const QString &path, Hidden hidden)
{
    if (fd < 0)
        fail(errno, path);
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        const int code = errno;
        ::close(fd);
        fail(code, path);
    }
    std::vector<OpenFolder::Entry> entries;
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        const std::optional<QString> listed = listedName(name, hidden);
        if (!listed)
            continue;
        const QString &decoded = *listed;
        struct statx sx {};
        if (readStatus(::dirfd(dir), name, &sx))
            entries.push_back(OpenFolder::Entry{decoded, statusOf(::dirfd(dir), name, sx)});
        errno = 0;
    }
    const int code = errno;
    ::closedir(dir);
    if (code != 0)
        fail(code, path);
    return entries;
}

} // namespace

std::vector<OpenFolder::Entry> OpenFolder::entries(Hidden hidden) const
{
    // An O_PATH descriptor cannot be read; the listing opens the folder itself through it.
    return entriesOf(::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), m_path, hidden);
}

std::vector<OpenFolder::Listed> OpenFolder::listing(Hidden hidden) const
{
    const int fd = ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        fail(errno, m_path);
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        const int code = errno;
        ::close(fd);
        fail(code, m_path);
    }
    std::vector<Listed> listed;
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::optional<QString> name = listedName(entry->d_name, hidden))
            listed.push_back(Listed{std::move(*name), entry->d_ino});
        errno = 0;
    }
    const int code = errno;
    ::closedir(dir);
    if (code != 0)
        fail(code, m_path);
    return listed;
}

std::vector<OpenFolder::Entry> entries(const QString &folder, Hidden hidden)
{
    return entriesOf(::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), folder, hidden);
}

void OpenFolder::makeDirectory(const QString &name) const
{
    if (::mkdirat(m_fd, EntryName(name).constData(), 0777) != 0)
        fail(errno, Path::join(m_path, name));
}

void OpenFolder::remove(const QString &name) const
{
    const EntryName entry(name);
    struct stat st {};
    if (::fstatat(m_fd, entry.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        fail(errno, Path::join(m_path, name));
    if (::unlinkat(m_fd, entry.constData(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0)
        fail(errno, Path::join(m_path, name));
}

void OpenFolder::removeFolder(const QString &name) const
{
    if (::unlinkat(m_fd, EntryName(name).constData(), AT_REMOVEDIR) != 0)
        fail(errno, Path::join(m_path, name));
}

void moveBeneath(const QString &root, const QString &from, const QString &to)
{
    const OpenFolder rootFolder = OpenFolder::open(root);
    QString fromName;
    QString toName;
    const std::optional<OpenFolder> fromFolder = parentBeneath(rootFolder, root, Path::standardized(from), &fromName);
    const std::optional<OpenFolder> toFolder = parentBeneath(rootFolder, root, Path::standardized(to), &toName);
    try {
        OpenFolder::move(fromFolder ? *fromFolder : rootFolder, fromName, toFolder ? *toFolder : rootFolder, toName);
    } catch (const FileSystemError &error) {
        fail(error.code(), error.code() == EEXIST ? to : from);
    }
}

void makeDirectoryBeneath(const QString &root, const QString &path)
{
    const OpenFolder rootFolder = OpenFolder::open(root);
    QString name;
    const std::optional<OpenFolder> folder = parentBeneath(rootFolder, root, Path::standardized(path), &name);
    try {
        (folder ? *folder : rootFolder).makeDirectory(name);
    } catch (const FileSystemError &error) {
        fail(error.code(), path);
    }
}

void removeBeneath(const QString &root, const QString &path)
{
    const OpenFolder rootFolder = OpenFolder::open(root);
    QString name;
    const std::optional<OpenFolder> folder = parentBeneath(rootFolder, root, Path::standardized(path), &name);
    try {
        (folder ? *folder : rootFolder).remove(name);
    } catch (const FileSystemError &error) {
        fail(error.code(), path);
    }
}

void removeFolderBeneath(const QString &root, const QString &path)
{
    const OpenFolder rootFolder = OpenFolder::open(root);
    QString name;
    const std::optional<OpenFolder> folder = parentBeneath(rootFolder, root, Path::standardized(path), &name);
    try {
        (folder ? *folder : rootFolder).removeFolder(name);
    } catch (const FileSystemError &error) {
        fail(error.code(), path);
    }
}

void makeDirectories(const QString &path)
{
    const QString clean = Path::standardized(path);
    if (isDirectory(clean))
        return;
    const QString above = Path::parent(clean);
    if (above != clean)
        makeDirectories(above);
    if (::mkdir(encoded(clean).constData(), 0777) != 0 && !(errno == EEXIST && isDirectory(clean)))
        fail(errno, clean);
}

void remove(const QString &path)
{
    const SystemName name(entryPath(path));
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        fail(errno, path);
    if (S_ISDIR(st.st_mode) ? ::rmdir(name.constData()) != 0 : ::unlink(name.constData()) != 0)
        fail(errno, path);
}

void removeFolder(const QString &path)
{
    if (::rmdir(SystemName(entryPath(path)).constData()) != 0)
        fail(errno, path);
}

bool isWritable(const QString &path)
{
    return ::access(encoded(path).constData(), W_OK) == 0;
}

QByteArray readHead(const QString &path, qint64 maxBytes)
{
    QByteArray bytes;
    const int code = readHeadOf(::open(encoded(path).constData(), headFlags), maxBytes, nullptr, &bytes);
    if (code != 0)
        fail(code, path);
    return bytes;
}

std::optional<QByteArray> extendedAttribute(const QString &path, const QString &name)
{
    const QByteArray file = encoded(path);
    const QByteArray attribute = name.toUtf8();
    // The value may change between asking for its length and reading it; ERANGE means try again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const ssize_t length = ::lgetxattr(file.constData(), attribute.constData(), nullptr, 0);
        if (length < 0)
            return std::nullopt;
        QByteArray value(qsizetype(length), Qt::Uninitialized);
        const ssize_t got = ::lgetxattr(file.constData(), attribute.constData(), value.data(), size_t(value.size()));
        if (got >= 0) {
            value.truncate(qsizetype(got));
            return value;
        }
        if (errno != ERANGE)
            return std::nullopt;
    }
    return std::nullopt;
}

namespace {
thread_local std::int64_t treeTotal = 0;
int addAllocated(const char *, const struct stat *st, int, struct FTW *ftw)
{
    if (ftw->level > 0 && st)
        treeTotal += std::int64_t(st->st_blocks) * 512;
    return 0;
}
} // namespace

std::int64_t allocatedSizeOfTree(const QString &folder)
{
    treeTotal = 0;
    if (::nftw(encoded(folder).constData(), addAllocated, 32, FTW_PHYS) != 0)
        return treeTotal;
    return treeTotal;
}

} // namespace FileSystem

namespace Path {

QStringList components(const QString &path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// Most paths are already standard, and this spares them the split and the join.
bool isStandard(const QString &path)
{
    const qsizetype size = path.size();
    const QChar *units = path.constData();
    if (size == 0 || (size == 1 && units[0] == u'/'))
        return true;
    if (units[size - 1] == u'/')
        return false;
    // One pass: each level is looked at when the "/" after it (or the end) is reached.
    qsizetype start = units[0] == u'/' ? 1 : 0;
    for (qsizetype i = start; i <= size; ++i) {
        if (i < size && units[i] != u'/')
            continue;
        const qsizetype length = i - start;
        if (length == 0 || (units[start] == u'.' && (length == 1 || (length == 2 && units[start + 1] == u'.'))))
            return false;
        start = i + 1;
    }
    return true;
}

QString standardized(const QString &path)
{
    if (isStandard(path))
        return path;
    const bool absolute = path.startsWith(QLatin1Char('/'));
    QStringList kept;
    for (const QString &part : components(path)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!kept.isEmpty() && kept.last() != QLatin1String(".."))
                kept.removeLast();
            else if (!absolute)
                kept.append(part);
            continue;
        }
        kept.append(part);
    }
    const QString joined = kept.join(QLatin1Char('/'));
    return absolute ? QLatin1Char('/') + joined : joined;
}

QString join(const QString &base, const QString &relative)
{
    return relative.isEmpty() ? base : join(base, QStringView(relative));
}

QString join(const QString &base, QStringView relative)
{
    if (relative.isEmpty())
        return base;
    // Made in one allocation: a scan joins a path for every entry, and every move names its target with it.
    const bool slash = !base.endsWith(QLatin1Char('/'));
    QString joined;
    joined.reserve(base.size() + qsizetype(slash) + relative.size());
    joined.append(base);
    if (slash)
        joined.append(QLatin1Char('/'));
    joined.append(relative);
    return joined;
}

QString parent(const QString &path)
{
    const QString clean = standardized(path);
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    if (slash == 0)
        return QStringLiteral("/");
    return clean.left(slash);
}

QString lastComponent(const QString &path)
{
    // Cut straight out of the path, without splitting it: every move written ahead names its
    // target with it.
    qsizetype end = path.size();
    while (end > 0 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    if (end == 0)
        return path.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
    const qsizetype slash = QStringView(path).first(end).lastIndexOf(QLatin1Char('/'));
    if (slash < 0 && end == path.size())
        return path;
    return path.sliced(slash + 1, end - slash - 1);
}

QString resolvingSymlinks(const QString &path)
{
    // One walk down the levels, each opened from the one above it, then one realpath of what
    // exists: the work grows with the path's length. Trying ever shorter prefixes grew with its
    // square, and a path of 65,000 missing levels kept the caller busy for minutes.
    const QString clean = standardized(path);
    const bool absolute = clean.startsWith(QLatin1Char('/'));
    const QStringList parts = components(clean);
    int level = ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (level < 0)
        return clean;
    qsizetype existing = 0;
    for (; existing < parts.size(); ++existing) {
        // Followed through links, as realpath follows them.
        const int next = ::openat(level, encoded(parts.at(existing)).constData(), O_PATH | O_CLOEXEC);
        if (next < 0)
            break;
        ::close(level);
        level = next;
    }
    ::close(level);
    const QString prefix = (absolute ? QStringLiteral("/") : QString()) + parts.mid(0, existing).join(QLatin1Char('/'));
    char *real = ::realpath(encoded(prefix.isEmpty() ? QStringLiteral(".") : prefix).constData(), nullptr);
    if (!real)
        return clean;
    const QString resolved = QFile::decodeName(real);
    std::free(real);
    return standardized(join(resolved, parts.mid(existing).join(QLatin1Char('/'))));
}

bool isInsideOrEqual(const QString &path, const QString &root)
{
    const QStringList inner = components(standardized(path));
    const QStringList outer = components(standardized(root));
    if (inner.size() < outer.size())
        return false;
    for (qsizetype i = 0; i < outer.size(); ++i) {
        if (inner.at(i) != outer.at(i))
            return false;
    }
    return true;
}

bool isStrictlyInside(const QString &path, const QString &root)
{
    return isInsideOrEqual(path, root) && components(standardized(path)).size() > components(standardized(root)).size();
}

std::optional<QString> relative(const QString &path, const QString &root)
{
    if (!isInsideOrEqual(path, root))
        return std::nullopt;
    const QStringList inner = components(standardized(path));
    const qsizetype skip = components(standardized(root)).size();
    return inner.mid(skip).join(QLatin1Char('/'));
}

} // namespace Path

namespace FileSystem::Testing {

void setHidesBirthTimes(bool hides)
{
    birthTimesHidden.store(hides, std::memory_order_relaxed);
}

void setHidesGenerations(bool hides)
{
    generationsHidden.store(hides, std::memory_order_relaxed);
}

} // namespace FileSystem::Testing

/*
 * Opens files and folders without following a link in the last part of a name, checks their type
 * through the descriptor and owns that descriptor until destruction. Both the path and the
 * folder-walking route go through open(), which ends in adopt(); a received or duplicated
 * descriptor goes straight to adopt(). A folder either has its members looked up in a map of given
 * descriptors or is walked on disk, never both.
 */
#include "Extract/OpenedFile.h"

#include "Extract/ReaderProcess.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(int code, const QString &path)
{
    throw ReaderError(path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code)));
}

} // namespace

OpenedFile::OpenedFile(const QString &path, Allow allow)
{
    open(AT_FDCWD, path.toLocal8Bit(), allow, path);
}

OpenedFile::OpenedFile(int descriptor, const QString &shownPath, Allow allow)
{
    adopt(descriptor, allow, shownPath);
    m_hasGivenMembers = true; // a folder sent without members has none to be found
}

OpenedFile::OpenedFile(const OpenedFile &folder, const QString &name, Allow allow)
{
    if (!folder.isFolder())
        fail(ENOTDIR, name);
    if (folder.m_hasGivenMembers) {
        const auto given = folder.m_members.find(name);
        if (given == folder.m_members.end())
            fail(ENOENT, name);
        // Duplicated because the folder keeps its own descriptor and closes it in its destructor;
        // each object then closes just its own.
        const int fd = ::fcntl(given->second, F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            fail(errno, name);
        adopt(fd, allow, name);
        return;
    }
    // O_NOFOLLOW guards only the last component of a name, so each level is opened by itself. For
    // "QuickLook/Thumbnail.jpg", QuickLook is opened from the folder and Thumbnail.jpg from
    // QuickLook, whose descriptor is then closed.
    const QStringList levels = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    int directory = folder.descriptor();
    // The folder a level down is ours to close, also when a deeper level fails (the application
    // walks packages for every read: a descriptor lost there would be lost for good).
    const auto closeLevel = [&] {
        if (directory != folder.descriptor())
            ::close(directory);
    };
    for (qsizetype i = 0; i < levels.size(); ++i) {
        const bool last = i + 1 == levels.size();
        try {
            // Would climb out of the folder.
            if (levels.at(i) == QLatin1String(".."))
                fail(EINVAL, name);
            open(directory, levels.at(i).toLocal8Bit(), last ? allow : Allow::FilesAndFolders, name);
        } catch (...) {
            closeLevel();
            throw;
        }
        closeLevel();
        if (!last) {
            // Ownership moves from m_fd to directory, so the next adopt() overwrites nothing still
            // open.
            directory = m_fd;
            m_fd = -1;
        }
    }
}

void OpenedFile::open(int directory, const QByteArray &name, Allow allow, const QString &shownPath)
{
    // O_NONBLOCK keeps a FIFO from blocking the open; the type check below then refuses it.
    const int fd = ::openat(directory, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        fail(errno, shownPath);
    adopt(fd, allow, shownPath);
}

// Owns fd from the moment it is called: a failed check closes it before throwing, since a
// constructor that throws runs no destructor.
void OpenedFile::adopt(int fd, Allow allow, const QString &shownPath)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, as close() may change errno.
        const int code = errno;
        ::close(fd);
        fail(code, shownPath);
    }
    const bool folderAllowed = allow == Allow::FilesAndFolders && S_ISDIR(st.st_mode);
    if (!S_ISREG(st.st_mode) && !folderAllowed) {
        ::close(fd);
        if (S_ISDIR(st.st_mode))
            fail(EISDIR, shownPath);
        throw ReaderError(shownPath + QStringLiteral(": not a regular file"));
    }
    m_fd = fd;
    m_path = shownPath;
    m_isFolder = S_ISDIR(st.st_mode);
}

OpenedFile::~OpenedFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    for (const auto &member : m_members)
        ::close(member.second);
}

void OpenedFile::addMember(const QString &name, int descriptor)
{
    m_hasGivenMembers = true;
    // A name given twice keeps the later descriptor; the earlier one is closed here, or nothing
    // would close it.
    if (const auto previous = m_members.find(name); previous != m_members.end())
        ::close(previous->second);
    m_members[name] = descriptor;
}

QString OpenedFile::procPath() const
{
    return QStringLiteral("/proc/self/fd/") + QString::number(m_fd);
}

QByteArray OpenedFile::read(qint64 maxBytes) const
{
    QByteArray bytes(qsizetype(maxBytes), Qt::Uninitialized);
    qint64 total = 0;
    while (total < maxBytes) {
        // pread() takes its own offset, so repeated reads start at the beginning and leave the
        // position shared with duplicates alone. With maxBytes 10 and a 6-byte file, one pass gets
        // 6, the next gets 0 and the buffer is cut to 6.
        const ssize_t got = ::pread(m_fd, bytes.data() + total, size_t(maxBytes - total), off_t(total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail(errno, procPath());
        if (got == 0)
            break;
        total += got;
    }
    bytes.truncate(qsizetype(total));
    return bytes;
}

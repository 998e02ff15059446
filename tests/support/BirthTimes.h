#pragma once

#include "Platform/FileSystemTesting.h"

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// For tests that play a file system keeping no birth times: one that keeps the inodes' generation
// numbers instead (ext4 made with 128-byte inodes, ext2, ext3), where an item's key folds in its
// generation, or one that keeps neither (tmpfs, NFS, FAT), where the key is its inode number alone.
namespace TestSupport {

// While it lives (and `hidden`), every status read leaves the birth time out, and the generation
// too unless `generations` is Read.
class BirthTimes
{
public:
    enum class Generations { Hidden, Read };

    explicit BirthTimes(bool hidden, Generations generations = Generations::Hidden)
    {
        FileSystem::Testing::setHidesBirthTimes(hidden);
        FileSystem::Testing::setHidesGenerations(hidden && generations == Generations::Hidden);
    }
    ~BirthTimes()
    {
        FileSystem::Testing::setHidesBirthTimes(false);
        FileSystem::Testing::setHidesGenerations(false);
    }
    BirthTimes(const BirthTimes &) = delete;
    BirthTimes &operator=(const BirthTimes &) = delete;
};

// Removes the empty folder at `path` and makes it again until it has the inode number it had, as
// a person's rmdir and mkdir get it on ext4, which hands a freed inode number out again at once.
// False when the file system does not within the bound.
inline bool remakeOnItsInode(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat before = {};
    if (::stat(name.constData(), &before) != 0)
        return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct stat after = {};
        if (::rmdir(name.constData()) != 0 || ::mkdir(name.constData(), 0755) != 0)
            return false;
        if (::stat(name.constData(), &after) == 0 && after.st_ino == before.st_ino)
            return true;
    }
    return false;
}

// Writes a new file at `path` that gets the inode number `inode`, freed a moment ago, as ext4 hands
// a freed inode number to the next new file. A new file given another number is kept aside under a
// hidden name (so the next one is given the number after it) and removed at the end. False when the
// file system does not within the bound.
inline bool writeOnInode(const QString &path, ino_t inode, const QByteArray &content)
{
    const QByteArray name = QFile::encodeName(path);
    QList<QByteArray> aside;
    bool written = false;
    for (int attempt = 0; attempt < 5000 && !written; ++attempt) {
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0)
            break;
        struct stat st = {};
        const bool statted = ::fstat(fd, &st) == 0;
        if (statted && st.st_ino == inode)
            written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
        ::close(fd);
        if (!statted || written)
            break;
        const QByteArray hidden = QFile::encodeName(path.left(path.lastIndexOf(QLatin1Char('/')) + 1))
            + ".aside-" + QByteArray::number(attempt);
        if (::rename(name.constData(), hidden.constData()) != 0)
            break;
        aside.append(hidden);
    }
    for (const QByteArray &hidden : std::as_const(aside))
        ::unlink(hidden.constData());
    return written;
}

// The inode number of the entry at `path`, 0 when there is none.
inline ino_t inodeOf(const QString &path)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

} // namespace TestSupport

#pragma once

#include "Platform/FileSystemTesting.h"

#include <QFile>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

// For tests that play a file system keeping no birth times (ext4 made with 128-byte inodes, most
// network file systems), where an item's key is its inode number alone.
namespace TestSupport {

// While it lives (and `hidden`), every status read leaves the birth time out.
class BirthTimes
{
public:
    explicit BirthTimes(bool hidden) { FileSystem::Testing::setHidesBirthTimes(hidden); }
    ~BirthTimes() { FileSystem::Testing::setHidesBirthTimes(false); }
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

} // namespace TestSupport

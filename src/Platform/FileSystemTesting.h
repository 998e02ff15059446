#pragma once

// A seam for tests that play a file system keeping no birth times (ext4 made with 128-byte
// inodes, most network file systems): while set, every status read leaves the birth time out, as
// such a file system does, so keys are the inode number alone. Not for production code.
namespace FileSystem::Testing {

void setHidesBirthTimes(bool hides);

} // namespace FileSystem::Testing

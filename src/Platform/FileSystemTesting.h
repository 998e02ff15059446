#pragma once

// A seam for tests that play a file system keeping no birth times (ext4 made with 128-byte
// inodes, most network file systems): while set, every status read leaves the birth time out, as
// such a file system does. Not for production code.
namespace FileSystem::Testing {

void setHidesBirthTimes(bool hides);
// While set, no generation number is read, as on a file system that keeps none (tmpfs, NFS, FAT):
// with birth times hidden too, keys are the inode number alone.
void setHidesGenerations(bool hides);

} // namespace FileSystem::Testing

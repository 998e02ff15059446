#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstring>

// A disk that refuses every write while `failing` is on, as a full one does, for SQLite: a file
// system shim installed as the default VFS of the process, over the real one. Reads, opening and
// locking go through; writing, growing and the write-ahead log's shared memory fail (SQLITE_FULL),
// so a store can be read but not opened for writing. Not for production code.
namespace FailingWrites {

inline std::atomic<bool> failing{false};

namespace detail {

struct File
{
    sqlite3_file base;
    sqlite3_file *real; // follows this struct in the same allocation
};

inline sqlite3_vfs *&realVFS()
{
    static sqlite3_vfs *vfs = nullptr;
    return vfs;
}

inline sqlite3_file *real(sqlite3_file *file)
{
    return reinterpret_cast<File *>(file)->real;
}

inline int close(sqlite3_file *f)
{
    const int result = real(f)->pMethods ? real(f)->pMethods->xClose(real(f)) : SQLITE_OK;
    return result;
}
inline int read(sqlite3_file *f, void *buffer, int amount, sqlite3_int64 offset)
{
    return real(f)->pMethods->xRead(real(f), buffer, amount, offset);
}
inline int write(sqlite3_file *f, const void *buffer, int amount, sqlite3_int64 offset)
{
    return failing ? SQLITE_FULL : real(f)->pMethods->xWrite(real(f), buffer, amount, offset);
}
inline int truncate(sqlite3_file *f, sqlite3_int64 size)
{
    return failing ? SQLITE_FULL : real(f)->pMethods->xTruncate(real(f), size);
}
inline int sync(sqlite3_file *f, int flags)
{
    return real(f)->pMethods->xSync(real(f), flags);
}
inline int fileSize(sqlite3_file *f, sqlite3_int64 *size)
{
    return real(f)->pMethods->xFileSize(real(f), size);
}
inline int lock(sqlite3_file *f, int level)
{
    return real(f)->pMethods->xLock(real(f), level);
}
inline int unlock(sqlite3_file *f, int level)
{
    return real(f)->pMethods->xUnlock(real(f), level);
}
inline int checkReservedLock(sqlite3_file *f, int *out)
{
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
inline int fileControl(sqlite3_file *f, int op, void *argument)
{
    return real(f)->pMethods->xFileControl(real(f), op, argument);
}
inline int sectorSize(sqlite3_file *f)
{
    return real(f)->pMethods->xSectorSize(real(f));
}
inline int deviceCharacteristics(sqlite3_file *f)
{
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
}
inline int shmMap(sqlite3_file *f, int region, int size, int extend, void volatile **pointer)
{
    if (failing && extend)
        return SQLITE_FULL;
    return real(f)->pMethods->xShmMap(real(f), region, size, extend, pointer);
}
inline int shmLock(sqlite3_file *f, int offset, int n, int flags)
{
    return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
inline void shmBarrier(sqlite3_file *f)
{
    real(f)->pMethods->xShmBarrier(real(f));
}
inline int shmUnmap(sqlite3_file *f, int deleteFlag)
{
    return real(f)->pMethods->xShmUnmap(real(f), deleteFlag);
}
inline int fetch(sqlite3_file *f, sqlite3_int64 offset, int amount, void **pointer)
{
    // No memory map while writes fail: every page goes through read().
    *pointer = nullptr;
    return failing ? SQLITE_OK : real(f)->pMethods->xFetch(real(f), offset, amount, pointer);
}
inline int unfetch(sqlite3_file *f, sqlite3_int64 offset, void *pointer)
{
    return real(f)->pMethods->xUnfetch(real(f), offset, pointer);
}

inline const sqlite3_io_methods methods = {3,         close,       read,        write,     truncate,   sync,
                                           fileSize,  lock,        unlock,      checkReservedLock,      fileControl,
                                           sectorSize, deviceCharacteristics, shmMap, shmLock, shmBarrier, shmUnmap,
                                           fetch,     unfetch};

inline int open(sqlite3_vfs *vfs, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    File *shim = reinterpret_cast<File *>(file);
    shim->real = reinterpret_cast<sqlite3_file *>(shim + 1);
    std::memset(shim->real, 0, size_t(realVFS()->szOsFile));
    (void)vfs;
    // A new file (a write-ahead log, say) takes no room until written to.
    const int result = realVFS()->xOpen(realVFS(), name, shim->real, flags, outFlags);
    shim->base.pMethods = shim->real->pMethods ? &methods : nullptr;
    return result;
}

} // namespace detail

// Installs the shim as the default VFS, once per process; connections opened afterwards use it.
inline void install()
{
    static sqlite3_vfs vfs = [] {
        detail::realVFS() = sqlite3_vfs_find(nullptr);
        sqlite3_vfs copy = *detail::realVFS();
        copy.zName = "failing-writes";
        copy.szOsFile = int(sizeof(detail::File)) + detail::realVFS()->szOsFile;
        copy.xOpen = detail::open;
        return copy;
    }();
    static const bool registered = sqlite3_vfs_register(&vfs, 1) == SQLITE_OK;
    (void)registered;
}

} // namespace FailingWrites

#pragma once

#include <sqlite3.h>

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QString>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>

// What a power cut may take from a store: every byte of its write-ahead log written after the
// last sync of it. A process that is to be "cut" installs this shim over SQLite's file system;
// it records, in "<log>.syncs" beside each write-ahead log, one line per sync of the log with
// the end of what was written to it before the sync began ("sync <bytes>"), whoever syncs it:
// SQLite itself (before a checkpoint) or the store's own sync (syncing(), told by the seam of
// StoreContainer::makeDurable). Syncs on two threads may overlap and end in either order, so what
// is durable is the furthest end any of them recorded. A log begun again from its start after a
// checkpoint is recorded as "restart": its new frames overwrite the old from the start, and the
// end written counts from there (SQLite reads no frame of the old log after the new ones, their
// salt being another); a sync begun before it records nothing. The test kills the process, cuts
// the log back to the size synced (or to any size after it) and opens the store again: what is
// left is what a power cut there could leave. Not for production code.
namespace PowerCut {

namespace detail {

struct File
{
    sqlite3_file base;
    sqlite3_file *real; // follows this struct in the same allocation
    bool isLog;
    char name[4096];
};

inline sqlite3_vfs *&realVFS()
{
    static sqlite3_vfs *vfs = nullptr;
    return vfs;
}

inline File *shim(sqlite3_file *file)
{
    return reinterpret_cast<File *>(file);
}

inline sqlite3_file *real(sqlite3_file *file)
{
    return shim(file)->real;
}

inline std::mutex &recording()
{
    static std::mutex mutex;
    return mutex;
}

// Per log: the end of what was written to it since it was last begun from its start, and how
// often it was begun again.
struct Written
{
    qint64 end = 0;
    int restarts = 0;
};

inline QHash<QString, Written> &written()
{
    static QHash<QString, Written> written;
    return written;
}

inline void record(const QString &log, const QByteArray &line)
{
    static std::mutex writing;
    const std::lock_guard lock(writing);
    QFile syncs(log + QStringLiteral(".syncs"));
    if (syncs.open(QIODevice::Append))
        syncs.write(line + '\n');
}

inline int close(sqlite3_file *f)
{
    return real(f)->pMethods ? real(f)->pMethods->xClose(real(f)) : SQLITE_OK;
}
inline int read(sqlite3_file *f, void *buffer, int amount, sqlite3_int64 offset)
{
    return real(f)->pMethods->xRead(real(f), buffer, amount, offset);
}
inline int write(sqlite3_file *f, const void *buffer, int amount, sqlite3_int64 offset)
{
    const int result = real(f)->pMethods->xWrite(real(f), buffer, amount, offset);
    if (shim(f)->isLog && result == SQLITE_OK) {
        const QString log = QString::fromLocal8Bit(shim(f)->name);
        // Recorded under the lock, so that no sync begun before the restart records after it.
        const std::lock_guard lock(recording());
        Written &entry = written()[log];
        const bool restarted = offset == 0 && entry.end > 0;
        entry.end = offset == 0 ? qint64(amount) : std::max(entry.end, qint64(offset) + amount);
        if (restarted) {
            ++entry.restarts;
            record(log, "restart");
        }
    }
    return result;
}

// A sync of `log` about to begin: what was written to it so far. The returned function records
// it once the sync succeeded, unless the log was begun again from its start meanwhile (its
// offsets then name other frames).
inline std::function<void()> beginSync(const QString &log)
{
    Written before;
    {
        const std::lock_guard lock(recording());
        before = written().value(log);
    }
    return [log, before] {
        const std::lock_guard lock(recording());
        if (written().value(log).restarts == before.restarts)
            record(log, "sync " + QByteArray::number(before.end));
    };
}
inline int truncate(sqlite3_file *f, sqlite3_int64 size)
{
    return real(f)->pMethods->xTruncate(real(f), size);
}
inline int sync(sqlite3_file *f, int flags)
{
    if (shim(f)->isLog) {
        const std::function<void()> synced = beginSync(QString::fromLocal8Bit(shim(f)->name));
        const int result = real(f)->pMethods->xSync(real(f), flags);
        if (result == SQLITE_OK)
            synced();
        return result;
    }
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
    return real(f)->pMethods->xFetch(real(f), offset, amount, pointer);
}
inline int unfetch(sqlite3_file *f, sqlite3_int64 offset, void *pointer)
{
    return real(f)->pMethods->xUnfetch(real(f), offset, pointer);
}

inline const sqlite3_io_methods methods = {3,         close,       read,        write,     truncate,   sync,
                                           fileSize,  lock,        unlock,      checkReservedLock,      fileControl,
                                           sectorSize, deviceCharacteristics, shmMap, shmLock, shmBarrier, shmUnmap,
                                           fetch,     unfetch};

inline int open(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    File *opened = shim(file);
    opened->real = reinterpret_cast<sqlite3_file *>(opened + 1);
    std::memset(opened->real, 0, size_t(realVFS()->szOsFile));
    opened->isLog = (flags & SQLITE_OPEN_WAL) != 0 && name != nullptr;
    opened->name[0] = '\0';
    if (opened->isLog)
        std::strncpy(opened->name, name, sizeof opened->name - 1);
    opened->name[sizeof opened->name - 1] = '\0';
    const int result = realVFS()->xOpen(realVFS(), name, opened->real, flags, outFlags);
    opened->base.pMethods = opened->real->pMethods ? &methods : nullptr;
    return result;
}

} // namespace detail

// The store's own sync of `log` about to begin (StoreContainer::Testing::setSyncing): what
// records it once it succeeded.
inline std::function<void()> syncing(const QString &log)
{
    return detail::beginSync(log);
}

// Installs the shim as the default VFS, once per process; connections opened afterwards use it.
inline void install()
{
    static sqlite3_vfs vfs = [] {
        detail::realVFS() = sqlite3_vfs_find(nullptr);
        sqlite3_vfs copy = *detail::realVFS();
        copy.zName = "power-cut";
        copy.szOsFile = int(sizeof(detail::File)) + detail::realVFS()->szOsFile;
        copy.xOpen = detail::open;
        return copy;
    }();
    static const bool registered = sqlite3_vfs_register(&vfs, 1) == SQLITE_OK;
    (void)registered;
}

// The size of the log its last sync made durable (0: none, the log may be lost whole), and
// whether it was begun again from its start since a sync (a cut cannot then be made by size).
struct Synced
{
    qint64 size = 0;
    bool restarted = false;
};

inline Synced lastSync(const QString &log)
{
    Synced synced;
    QFile syncs(log + QStringLiteral(".syncs"));
    if (!syncs.open(QIODevice::ReadOnly))
        return synced;
    for (const QByteArray &line : syncs.readAll().split('\n')) {
        if (line.startsWith("sync ")) {
            // The furthest since the log was last begun from its start: syncs may end out of order.
            const qint64 end = line.mid(5).toLongLong();
            synced.size = synced.restarted ? end : std::max(synced.size, end);
            synced.restarted = false;
        } else if (line.startsWith("restart")) {
            synced.restarted = true;
        }
    }
    return synced;
}

} // namespace PowerCut

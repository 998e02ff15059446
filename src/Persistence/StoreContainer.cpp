#include "Persistence/StoreContainer.h"

#include "Platform/FileSystem.h"
#include "Runtime/Text.h"
#include "Runtime/TextExits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QUrl>
#include <QUuid>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Version 1. Tables follow the stored records; indexes serve the store's own queries.
const char *const schemaV1 = R"sql(
CREATE TABLE IF NOT EXISTS item_records (
    file_key TEXT PRIMARY KEY NOT NULL,
    path TEXT NOT NULL,
    name TEXT NOT NULL,
    is_folder INTEGER NOT NULL,
    status_raw TEXT NOT NULL,
    first_seen INTEGER NOT NULL,
    kind TEXT,
    summary TEXT,
    excerpt TEXT,
    extracted_at INTEGER
);
CREATE INDEX IF NOT EXISTS item_records_by_status ON item_records (status_raw, first_seen);
CREATE INDEX IF NOT EXISTS item_records_by_extraction ON item_records (extracted_at);
CREATE TABLE IF NOT EXISTS item_thumbnails (
    file_key TEXT PRIMARY KEY NOT NULL,
    jpeg BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS folder_notes (
    relative_path TEXT PRIMARY KEY NOT NULL,
    summary TEXT NOT NULL,
    created_by_app INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS activity_runs (
    run_id TEXT PRIMARY KEY NOT NULL,
    date INTEGER NOT NULL,
    mode_raw TEXT NOT NULL,
    undone_at INTEGER,
    undoes_run_id TEXT
);
CREATE INDEX IF NOT EXISTS activity_runs_by_date ON activity_runs (date);
CREATE TABLE IF NOT EXISTS move_entries (
    entry_id TEXT PRIMARY KEY NOT NULL,
    run_id TEXT NOT NULL,
    sequence INTEGER NOT NULL,
    kind_raw TEXT NOT NULL,
    file_key TEXT NOT NULL,
    name TEXT NOT NULL,
    source_path TEXT NOT NULL,
    destination_path TEXT NOT NULL,
    reason TEXT NOT NULL,
    date INTEGER NOT NULL,
    undone_at INTEGER
);
CREATE INDEX IF NOT EXISTS move_entries_by_run ON move_entries (run_id, sequence);
PRAGMA user_version = 1;
)sql";

// Version 2 adds the items the model would not plan: what each looked like when it was refused
// (so a changed item is asked about again) and what the service said. A version 1 store gains the
// empty table and keeps everything else as it was.
const char *const schemaV2 = R"sql(
CREATE TABLE IF NOT EXISTS item_refusals (
    file_key TEXT PRIMARY KEY NOT NULL,
    modified INTEGER,
    size INTEGER NOT NULL,
    reason TEXT NOT NULL,
    refused_at INTEGER NOT NULL
);
PRAGMA user_version = 2;
)sql";

// Version 3 keeps more of how a refused item looked (its name and change time, so a renamed or
// rewritten item is asked about again), how often it was refused since it last changed, and when
// it is asked about again unchanged. Refusals of version 2 were made on a single failure: they
// are asked about again at once.
const char *const schemaV3 = R"sql(
ALTER TABLE item_refusals ADD COLUMN name TEXT;
ALTER TABLE item_refusals ADD COLUMN changed_ns INTEGER;
ALTER TABLE item_refusals ADD COLUMN times INTEGER NOT NULL DEFAULT 1;
ALTER TABLE item_refusals ADD COLUMN ask_again_at INTEGER;
UPDATE item_refusals SET ask_again_at = refused_at,
    name = (SELECT r.name FROM item_records r WHERE r.file_key = item_refusals.file_key);
PRAGMA user_version = 3;
)sql";

// Version 4 adds the journal's moves written ahead in batches: for a run whose latest batch of
// moves was written before they were made and not yet confirmed, the first entry of that batch.
// A kill leaves the row, and the next start settles the batch by what the disk shows.
const char *const schemaV4 = R"sql(
CREATE TABLE IF NOT EXISTS moves_written_ahead (
    run_id TEXT PRIMARY KEY NOT NULL,
    first_sequence INTEGER NOT NULL
);
PRAGMA user_version = 4;
)sql";

// Version 5 keeps the size and modification time an item record was last written with: where the
// key is the inode number alone, a record is taken for an entry only when they agree on its name,
// or on these two (StoredItemMatch). Records of earlier versions have neither until written again.
// A store marked with an earlier version may hold them already (its file written by this version,
// then marked back): each column is added only when missing.
const char *const schemaV5Columns[][2] = {{"size", "ALTER TABLE item_records ADD COLUMN size INTEGER"},
                                          {"modified_ms", "ALTER TABLE item_records ADD COLUMN modified_ms INTEGER"}};

void addSchemaV5(Sqlite::Connection &connection)
{
    for (const auto &[column, alter] : schemaV5Columns) {
        bool present = false;
        {
            Sqlite::Statement has = connection.prepare("SELECT count(*) FROM pragma_table_info('item_records') WHERE name = ?1");
            has.bind(1, QString::fromLatin1(column));
            present = has.next() && has.integer(0) > 0;
        }
        if (!present)
            connection.execute(alter);
    }
    connection.execute("PRAGMA user_version = 5");
}

// Version 6 marks the records of items a look at the top level missed (when, in ms since the
// epoch): the identity rule then no longer takes a new item on a reused inode number for theirs by
// its name alone (StoredItemMatch). Nothing else changes, and no record is marked until a look
// misses its item. Added only when missing, as version 5's columns are.
void addSchemaV6GoneSeen(Sqlite::Connection &connection)
{
    bool present = false;
    {
        Sqlite::Statement has = connection.prepare("SELECT count(*) FROM pragma_table_info('item_records') WHERE name = 'gone_seen_at'");
        present = has.next() && has.integer(0) > 0;
    }
    if (!present)
        connection.execute("ALTER TABLE item_records ADD COLUMN gone_seen_at INTEGER");
    connection.execute("PRAGMA user_version = 6");
}

QString valueText(sqlite3_value *value)
{
    const void *data = sqlite3_value_text16(value);
    const int bytes = sqlite3_value_bytes16(value);
    return data ? QString(static_cast<const QChar *>(data), bytes / 2) : QString();
}

void foldedContainsFunction(sqlite3_context *context, int, sqlite3_value **arguments)
{
    sqlite3_result_int(context, foldedContains(valueText(arguments[0]), valueText(arguments[1])) ? 1 : 0);
}

int readVersion(Sqlite::Connection &connection)
{
    Sqlite::Statement statement = connection.prepare("PRAGMA user_version");
    return statement.next() ? int(statement.integer(0)) : 0;
}

QString memoryLocation()
{
    // The memdb VFS shares one in-memory database among every connection that names it, with
    // ordinary locking (unlike a shared cache, whose table locks bypass the busy time-out).
    return QStringLiteral("file:/kelvory-%1?vfs=memdb").arg(QUuid::createUuid().toString(QUuid::Id128));
}

// What SQLite reports for a file that is not a sound store: damaged pages, not a database at all,
// or pages that cannot be read. A busy store or an interrupted check says nothing about the file.
bool meansDamage(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_IOERR;
}

// A store file that waiting will not make usable: one made by a newer version, or a folder for it
// that cannot be made for another reason than room or permission.
class UnusableStore : public StoreError
{
public:
    using StoreError::StoreError;
};

// A store file that cannot be opened for writing now, as opposed to one that is not a sound store:
// the disk is full, the file or its folder is read-only or not the person's to write, or another
// program held the store's lock as it opened. Nothing of that says the file is damaged, and all of
// it can pass.
bool meansNotWritable(const StoreError &error, const QString &path)
{
    if (error.isNotWritable())
        return true;
    const int code = error.code();
    switch (code & 0xff) {
    case SQLITE_READONLY:
    case SQLITE_FULL:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return true;
    case SQLITE_CANTOPEN:
        // A file its folder refuses to hold, not a folder standing in its place.
        return !QFileInfo(path).isDir();
    case SQLITE_IOERR:
        // Writing, syncing, locking or the shared memory failed; reading a page did not.
        return code != SQLITE_IOERR_READ && code != SQLITE_IOERR_SHORT_READ && code != SQLITE_IOERR_CORRUPTFS;
    default:
        return false;
    }
}

// Why the store cannot be written to, in the person's words.
StoreError notWritable(const StoreError &error, const QString &path)
{
    if (error.isNotWritable())
        return error;
    QString existing = QFileInfo(path).absolutePath();
    while (!QFileInfo(existing).isDir() && existing != QDir::rootPath())
        existing = QFileInfo(existing).absolutePath();
    const QStorageInfo disk(existing);
    const int primary = error.code() & 0xff;
    const QString folder = Text::isolated(QFileInfo(path).absolutePath());
    QString reason;
    if (primary == SQLITE_FULL || (disk.isValid() && disk.bytesAvailable() <= 0))
        reason = QStringLiteral("the disk is full");
    else if (primary == SQLITE_READONLY)
        reason = QStringLiteral("its file or the folder “%1” is read-only").arg(folder);
    else if (primary == SQLITE_PERM || primary == SQLITE_AUTH || primary == SQLITE_CANTOPEN)
        reason = QStringLiteral("Kelvory isn’t allowed to write in the folder “%1”").arg(folder);
    else if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        reason = QStringLiteral("another program is holding it");
    else
        reason = QString::fromUtf8(sqlite3_errstr(error.code()));
    return StoreError::notWritable(error.code(), reason);
}

// Makes the folder the store lives in; a folder that cannot be made fails as the store would.
void makeFolderOf(const QString &path)
{
    try {
        FileSystem::makeDirectories(Path::parent(path));
    } catch (const FileSystemError &error) {
        switch (error.code()) {
        case ENOSPC:
        case EDQUOT:
            throw StoreError(SQLITE_FULL, error.text());
        case EROFS:
            throw StoreError(SQLITE_READONLY, error.text());
        case EACCES:
        case EPERM:
            throw StoreError(SQLITE_PERM, error.text());
        default:
            throw UnusableStore(SQLITE_CANTOPEN, error.text());
        }
    }
}

// A connection that must never change the file: it does not checkpoint the journal into it when
// it closes (a checkpoint is the only write a reading connection could make).
void neverCheckpointOnClose(Sqlite::Connection &connection)
{
    sqlite3_db_config(connection.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

// The store file read as it stands, without a journal or anything else created beside it (an
// immutable open takes no locks and keeps no shared memory). Only for a file that has no journal
// beside it, so that the file alone holds everything, and only before anything writes to it.
QString untouchedLocation(const QString &path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) + QStringLiteral("?immutable=1");
}

} // namespace

bool foldedContains(const QString &text, const QString &key)
{
    return Text::searchKey(text).contains(key);
}

StoreContainer::StoreContainer(QString location, bool isURI, int busyTimeoutMs, bool openNow)
    : m_busyTimeoutMs(busyTimeoutMs), m_path(isURI ? QString() : location), m_location(std::move(location)),
      m_isURI(isURI),
      m_keeper(openNow ? std::make_unique<Sqlite::Connection>(m_location, m_isURI, busyTimeoutMs) : nullptr)
{
}

StoreContainer::~StoreContainer()
{
    close();
}

void StoreContainer::close()
{
    // The check goes first: an actor opening its connection waits for the verdict holding its
    // lease, and on a large store the check reads for seconds.
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
        m_stopping = true;
        if (m_checking)
            sqlite3_interrupt(m_checking);
    }
    if (m_checker.joinable())
        m_checker.join();
    // The connections go holding their leases, as every other use of them does: an operation
    // under way ends first.
    for (Shared *shared : {&m_reading, &m_writing}) {
        const Lease lease(*this, *shared);
        shared->connection.reset();
    }
    // The keeper goes last: the last connection to close copies the write-ahead log into the file
    // and removes it (unless the store was set aside as damaged, when it never checkpoints).
    m_keeper.reset();
}

std::shared_ptr<StoreContainer> StoreContainer::open(const QString &path, int busyTimeoutMs)
{
    try {
        makeFolderOf(path);
        // A store closed cleanly is one file. It is read and checked without anything made beside
        // it, and opened for writing only once it has proved sound: a damaged store kept aside
        // stays alone.
        if (QFileInfo(path).isFile() && !QFileInfo::exists(path + QStringLiteral("-wal"))) {
            Sqlite::Connection reader(untouchedLocation(path), true, busyTimeoutMs);
            if (readVersion(reader) == schemaVersion) {
                std::shared_ptr<StoreContainer> container(new StoreContainer(path, false, busyTimeoutMs, false));
                container->m_checked = false;
                container->m_keysRead = false;
                container->m_checker = std::thread(&StoreContainer::check, container.get());
                return container;
            }
        }
        std::shared_ptr<StoreContainer> container(new StoreContainer(path, false, busyTimeoutMs));
        // A store made just now holds nothing to check.
        if (prepareSchema(*container->m_keeper, false) == schemaVersion) {
            container->m_checked = false;
            container->m_keysRead = false;
            container->m_checker = std::thread(&StoreContainer::check, container.get());
        }
        return container;
    } catch (const UnusableStore &) {
        throw;
    } catch (const StoreError &error) {
        if (!meansNotWritable(error, path))
            throw;
        // Nothing is wrong with the store: it waits, and every lease tries to open it again.
        std::shared_ptr<StoreContainer> waiting(new StoreContainer(path, false, busyTimeoutMs, false));
        waiting->m_notWritable = notWritable(error, path);
        return waiting;
    }
}

void StoreContainer::openIfWaiting() const
{
    const std::lock_guard opening(m_opening);
    {
        const std::lock_guard lock(m_mutex);
        if (!m_notWritable)
            return;
    }
    try {
        makeFolderOf(m_path);
        auto keeper = std::make_unique<Sqlite::Connection>(m_path, false, m_busyTimeoutMs);
        prepareSchema(*keeper, false);
        const std::lock_guard lock(m_mutex);
        m_keeper = std::move(keeper);
        m_notWritable.reset();
    } catch (const UnusableStore &) {
        throw;
    } catch (const StoreError &error) {
        if (!meansNotWritable(error, m_path))
            throw;
        const StoreError waiting = notWritable(error, m_path);
        const std::lock_guard lock(m_mutex);
        m_notWritable = waiting;
        throw waiting;
    }
}

std::shared_ptr<StoreContainer> StoreContainer::inMemory(int busyTimeoutMs)
{
    std::shared_ptr<StoreContainer> container(new StoreContainer(memoryLocation(), true, busyTimeoutMs));
    prepareSchema(*container->m_keeper, true);
    return container;
}

int StoreContainer::prepareSchema(Sqlite::Connection &keeper, bool isURI)
{
    // Nothing is written before the file has shown itself to be a store of a known version: a
    // damaged or foreign file stays byte for byte as it was.
    if (keeper.isReadOnly())
        throw StoreError(SQLITE_READONLY, QStringLiteral("the store file is read-only"));
    const int version = readVersion(keeper);
    if (version > schemaVersion)
        throw UnusableStore(SQLITE_CANTOPEN, QStringLiteral("the store was made by a newer version of Kelvory"));
    if (!isURI)
        keeper.execute("PRAGMA journal_mode = WAL");
    if (version < schemaVersion) {
        Sqlite::Transaction transaction(keeper, Sqlite::Transaction::Kind::Write);
        if (version < 1)
            keeper.execute(schemaV1);
        if (version < 2)
            keeper.execute(schemaV2);
        if (version < 3)
            keeper.execute(schemaV3);
        if (version < 4)
            keeper.execute(schemaV4);
        if (version < 5)
            addSchemaV5(keeper);
        addSchemaV6GoneSeen(keeper);
        transaction.commit();
    }
    return version;
}

void StoreContainer::check()
{
    // Without a keeper the file has not been opened for writing yet: it is checked as it stands.
    const bool untouched = !m_keeper;
    std::unique_ptr<Sqlite::Connection> checker;
    bool started = false;
    bool damaged = false;
    QString why = StoreError(SQLITE_CORRUPT, QStringLiteral("the store file is damaged")).text();
    try {
        checker = untouched ? std::make_unique<Sqlite::Connection>(untouchedLocation(m_path), true, m_busyTimeoutMs)
                            : std::make_unique<Sqlite::Connection>(m_path, false, m_busyTimeoutMs);
        neverCheckpointOnClose(*checker);
        {
            const std::lock_guard lock(m_mutex);
            started = !m_stopping;
            if (started)
                m_checking = checker->handle();
        }
        if (started) {
            // One row "ok" for a sound store; otherwise a row for each problem found.
            Sqlite::Statement verdict = checker->prepare("PRAGMA quick_check");
            damaged = !verdict.next() || verdict.text(0) != QLatin1String("ok");
        }
    } catch (const StoreError &error) {
        damaged = meansDamage(error.code());
        why = error.text();
    }
    bool goingAway = false;
    {
        const std::lock_guard lock(m_mutex);
        goingAway = m_stopping;
    }
    if (untouched && started && !damaged && !goingAway) {
        // Sound: from now on it is opened as every store is, journal and all. The keys are read
        // through that journal too, since the actors may write as soon as the verdict is in.
        {
            const std::lock_guard lock(m_mutex);
            m_checking = nullptr;
        }
        checker.reset();
        try {
            m_keeper = std::make_unique<Sqlite::Connection>(m_path, false, m_busyTimeoutMs);
            prepareSchema(*m_keeper, false);
            checker = std::make_unique<Sqlite::Connection>(m_path, false, m_busyTimeoutMs);
            const std::lock_guard lock(m_mutex);
            m_checking = checker->handle();
        } catch (const StoreError &error) {
            checker.reset();
            if (m_keeper)
                neverCheckpointOnClose(*m_keeper);
            m_keeper.reset();
            // A sound store that cannot be opened for writing now (a full disk, a read-only
            // folder) waits for that to pass; it is not damaged, and a launch on an empty store
            // would take every item in a watched folder for a new one.
            if (meansNotWritable(error, m_path)) {
                const std::lock_guard lock(m_mutex);
                m_notWritable = notWritable(error, m_path);
            } else {
                damaged = true;
                why = error.text();
            }
        }
    }
    bool stopping = false;
    {
        const std::lock_guard lock(m_mutex);
        stopping = m_stopping;
        if (damaged && !stopping)
            useMemory(why);
        m_checked = true;
    }
    m_progress.notify_all();

    // The check has just read every page: reading the keys now spares each cache its own first
    // read of them.
    std::optional<ItemKeys> keys;
    if (started && !damaged && !stopping && checker) {
        try {
            keys.emplace();
            readItemKeys(*checker, *keys);
        } catch (const StoreError &) {
            keys.reset();
        }
    }
    {
        const std::lock_guard lock(m_mutex);
        m_itemKeys = std::move(keys);
        m_keysRead = true;
        m_checking = nullptr;
    }
    m_progress.notify_all();
}

void StoreContainer::useMemory(const QString &why)
{
    m_whyInMemory = why;
    // Nothing has read or written the store but the keeper and the check; neither checkpoints as
    // it closes, so the file and its journal stay exactly as they were.
    if (m_keeper)
        neverCheckpointOnClose(*m_keeper);
    m_keeper.reset();
    m_location = memoryLocation();
    m_isURI = true;
    try {
        m_keeper = std::make_unique<Sqlite::Connection>(m_location, true, m_busyTimeoutMs);
        prepareSchema(*m_keeper, true);
    } catch (const StoreError &) {
        // Out of memory: every operation will fail and report it.
    }
}

bool StoreContainer::isInMemory() const
{
    std::unique_lock lock(m_mutex);
    m_progress.wait(lock, [this] { return m_checked; });
    return m_isURI;
}

QString StoreContainer::whyInMemory() const
{
    std::unique_lock lock(m_mutex);
    m_progress.wait(lock, [this] { return m_checked; });
    return m_whyInMemory;
}

bool StoreContainer::isInMemorySoFar() const
{
    const std::lock_guard lock(m_mutex);
    return m_isURI;
}

std::optional<QString> StoreContainer::whyNotWritable() const
{
    std::unique_lock lock(m_mutex);
    m_progress.wait(lock, [this] { return m_checked; });
    if (!m_notWritable)
        return std::nullopt;
    return m_notWritable->text();
}

QString StoreContainer::location() const
{
    std::unique_lock lock(m_mutex);
    m_progress.wait(lock, [this] { return m_checked; });
    return m_location;
}

std::optional<StoreContainer::ItemKeys> StoreContainer::itemKeysReadAtOpen() const
{
    std::unique_lock lock(m_mutex);
    m_progress.wait(lock, [this] { return m_keysRead; });
    return m_itemKeys;
}

void StoreContainer::readItemKeys(Sqlite::Connection &connection, ItemKeys &known)
{
    // A new record always gets a higher rowid than any before it, so only the records added since
    // (by any actor) are read again. Records forgotten or given another key are told through
    // noteKeysForgotten(), after which a cache reads every key afresh.
    Sqlite::Transaction read(connection, Sqlite::Transaction::Kind::Read);
    if (known.upTo == 0) {
        // The highest rowid is also the number of records; read in the same transaction, it
        // bounds exactly the keys read next.
        Sqlite::Statement total = connection.prepare("SELECT max(rowid) FROM item_records");
        const std::int64_t upTo = total.next() ? total.integer(0) : 0;
        known.keys.reserve(qsizetype(upTo));
        // Walks the small key index and reads only the keys, as the bytes the store holds.
        Sqlite::Statement query = connection.prepare("SELECT file_key FROM item_records");
        while (query.next()) {
            const QByteArrayView key = query.utf8(0);
            known.keys.insertUtf8(key.data(), key.size());
        }
        known.upTo = upTo;
    } else {
        // Seeks the few rows added since.
        Sqlite::Statement query = connection.prepare("SELECT rowid, file_key FROM item_records WHERE rowid > ?1");
        query.bind(1, known.upTo);
        while (query.next()) {
            known.upTo = std::max(known.upTo, query.integer(0));
            const QByteArrayView key = query.utf8(1);
            known.keys.insertUtf8(key.data(), key.size());
        }
    }
    read.commit();
}

StoreContainer::Lease::Lease(const StoreContainer &container, Shared &shared)
    : m_container(container), m_shared(shared)
{
    m_shared.mutex.lock();
    if (m_shared.leases++ == 0)
        m_shared.holder.take();
}

StoreContainer::Lease::~Lease()
{
    if (--m_shared.leases == 0)
        m_shared.holder.release();
    m_shared.mutex.unlock();
}

Sqlite::Connection &StoreContainer::Lease::connection()
{
    // A lease handed to another thread does not make that thread the holder.
    if (!m_shared.holder.isThisThread())
        throw StoreError::misuse(QStringLiteral("the store's connection was used without holding it"));
    if (!m_shared.connection) {
        {
            const std::lock_guard lock(m_container.m_mutex);
            if (m_container.m_closed)
                throw StoreError(SQLITE_MISUSE, QStringLiteral("Kelvory’s store is closed: Kelvory is quitting"));
        }
        auto opened = std::make_unique<Sqlite::Connection>(m_container.connect());
        // A reading connection never writes, so it never waits for the write lock either.
        if (m_shared.reading) {
            opened->execute("PRAGMA query_only = 1");
            // Reads its pages into its own cache rather than through the file's mapping: a commit
            // by another connection makes SQLite unmap the whole mapping along with emptying the
            // cache, and a read after it faulted every page it touched back in, which cost it
            // more than reading them again (a read of the log right after a journal write took
            // 2.4–4.3× its time alone that way, 1.4–2.0× this way; bench_windowreads).
            opened->execute("PRAGMA mmap_size = 0");
        }
        opened->useOnlyHolding(m_shared.holder);
        m_shared.connection = std::move(opened);
    }
    return *m_shared.connection;
}

Sqlite::Connection StoreContainer::connect() const
{
    QString location;
    bool isURI = false;
    {
        std::unique_lock lock(m_mutex);
        m_progress.wait(lock, [this] { return m_checked; });
        location = m_location;
        isURI = m_isURI;
    }
    openIfWaiting();
    Sqlite::Connection connection(location, isURI, m_busyTimeoutMs);
    connection.execute("PRAGMA synchronous = NORMAL");
    connection.execute("PRAGMA cache_size = -16000");
    connection.execute("PRAGMA mmap_size = 268435456");
    const int result = sqlite3_create_function_v2(connection.handle(), "kelvory_folded_contains", 2,
                                                  SQLITE_UTF16 | SQLITE_DETERMINISTIC, nullptr,
                                                  foldedContainsFunction, nullptr, nullptr, nullptr);
    if (result != SQLITE_OK)
        throw StoreError(result, QString::fromUtf8(sqlite3_errstr(result)));
    return connection;
}

StoreContainer::Testing::Syncing &StoreContainer::Testing::syncing()
{
    static Syncing hook;
    return hook;
}

void StoreContainer::Testing::setSyncing(Syncing hook)
{
    syncing() = std::move(hook);
}

namespace {

// The system's sync of `descriptor`, tried again when a signal cuts it short.
int syncData(int descriptor)
{
    int result = 0;
    do {
        result = ::fdatasync(descriptor);
    } while (result != 0 && errno == EINTR);
    return result;
}

StoreError syncFailure(int error)
{
    return StoreError(error == ENOSPC || error == EDQUOT ? SQLITE_FULL : SQLITE_IOERR_FSYNC,
                      QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace

void StoreContainer::makeDurable() const
{
    QString location;
    {
        std::unique_lock lock(m_mutex);
        m_progress.wait(lock, [this] { return m_checked; });
        if (m_isURI)
            return;
        location = m_location;
    }
    // The log's own file, opened afresh: SQLite keeps it for as long as a connection is open, and
    // a sync of any descriptor of a file writes out every page of it that any other has written.
    const QString log = location + QStringLiteral("-wal");
    const int descriptor = ::open(QFile::encodeName(log).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        // No log: the last checkpoint copied everything into the file and synced it.
        if (errno == ENOENT)
            return;
        throw syncFailure(errno);
    }
    std::function<void()> told;
    if (const Testing::Syncing &hook = Testing::syncing())
        told = hook(log);
    const int synced = syncData(descriptor);
    const int error = errno;
    ::close(descriptor);
    if (synced != 0)
        throw syncFailure(error);
    // A log made since the store was opened is reached through its folder's entry, which a
    // power cut may take too until the folder is synced; once is enough while the log stays.
    if (!m_folderSynced.exchange(true)) {
        const int folder = ::open(QFile::encodeName(QFileInfo(location).absolutePath()).constData(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            syncData(folder);
            ::close(folder);
        }
    }
    if (told)
        told();
}

#include "Persistence/StoreContainer.h"

#include "Runtime/Text.h"

#include <QUuid>

#include <sqlite3.h>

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

} // namespace

bool foldedContains(const QString &text, const QString &loweredNeedle)
{
    return Text::lowercased(text).contains(loweredNeedle);
}

StoreContainer::StoreContainer(QString location, bool isURI, int busyTimeoutMs)
    : m_location(std::move(location)), m_isURI(isURI), m_busyTimeoutMs(busyTimeoutMs),
      m_keeper(m_location, m_isURI, busyTimeoutMs)
{
}

std::shared_ptr<StoreContainer> StoreContainer::open(const QString &path, int busyTimeoutMs)
{
    std::shared_ptr<StoreContainer> container(new StoreContainer(path, false, busyTimeoutMs));
    container->prepareSchema();
    return container;
}

std::shared_ptr<StoreContainer> StoreContainer::inMemory(int busyTimeoutMs)
{
    // The memdb VFS shares one in-memory database among every connection that names it, with
    // ordinary locking (unlike a shared cache, whose table locks bypass the busy time-out).
    const QString uri = QStringLiteral("file:/kelvory-%1?vfs=memdb").arg(QUuid::createUuid().toString(QUuid::Id128));
    std::shared_ptr<StoreContainer> container(new StoreContainer(uri, true, busyTimeoutMs));
    container->prepareSchema();
    return container;
}

void StoreContainer::prepareSchema()
{
    // Nothing is written before the file has shown itself to be a store of a known version: a
    // damaged or foreign file stays byte for byte as it was.
    if (m_keeper.isReadOnly())
        throw StoreError(SQLITE_READONLY, QStringLiteral("the store file is read-only"));
    const int version = readVersion(m_keeper);
    if (version > schemaVersion)
        throw StoreError(SQLITE_CANTOPEN, QStringLiteral("the store was made by a newer version of Kelvory"));
    if (!m_isURI)
        m_keeper.execute("PRAGMA journal_mode = WAL");
    if (version < schemaVersion) {
        Sqlite::Transaction transaction(m_keeper, Sqlite::Transaction::Kind::Write);
        m_keeper.execute(schemaV1);
        transaction.commit();
    }
}

Sqlite::Connection StoreContainer::connect() const
{
    Sqlite::Connection connection(m_location, m_isURI, m_busyTimeoutMs);
    connection.execute("PRAGMA synchronous = NORMAL");
    const int result = sqlite3_create_function_v2(connection.handle(), "kelvory_folded_contains", 2,
                                                  SQLITE_UTF16 | SQLITE_DETERMINISTIC, nullptr,
                                                  foldedContainsFunction, nullptr, nullptr, nullptr);
    if (result != SQLITE_OK)
        throw StoreError(result, QString::fromUtf8(sqlite3_errstr(result)));
    return connection;
}

/*
 * Wraps SQLite's C API so that failures become StoreError exceptions and handles are released by
 * destructors. A Connection opens the database and hands out Statements, which copy its raw handle
 * and holder pointer when they are prepared. Parameters are bound first, rows are then fetched one
 * step at a time and their columns read, and a statement must be reset before it is bound again.
 * Transaction issues its BEGIN, COMMIT and ROLLBACK through the same connection. Calls that touch
 * a handle first pass an optional check that the current thread holds the connection.
 */
#include "Persistence/Sqlite.h"

#include <QtGlobal>

#include <sqlite3.h>

#include <mutex>
#include <utility>

namespace {

void verifyHolder(const Sqlite::Holder *holder, const char *call)
{
    // A connection that was never given a holder is not checked at all, whatever the environment
    // says.
    if (holder && Sqlite::checksHolder() && !holder->isThisThread())
        qFatal("Kelvory's store: %s called by a thread that does not hold the connection", call);
}

QString describe(sqlite3 *db, int code)
{
    // SQLite's message belongs to the connection's latest failure, so it is used only while that
    // failure has the same code; otherwise the general text for the code has to do.
    if (db && sqlite3_errcode(db) == code)
        return QString::fromUtf8(sqlite3_errmsg(db));
    return QString::fromUtf8(sqlite3_errstr(code));
}

} // namespace

StoreError::StoreError(int code, const QString &detail)
    : Error(QStringLiteral("The local store couldn’t be used: %1.").arg(detail)), m_code(code)
{
}

StoreError::StoreError(int code, const QString &sentence, bool notWritable)
    : Error(sentence), m_code(code), m_notWritable(notWritable)
{
}

StoreError StoreError::notWritable(int code, const QString &reason)
{
    // Goes through the three-argument constructor, which takes the sentence whole instead of
    // wrapping it in “couldn’t be used”.
    return StoreError(code,
                      QStringLiteral("Kelvory’s store can’t be written to: %1. Nothing is read, planned or moved until "
                                     "it can.")
                          .arg(reason),
                      true);
}

StoreError StoreError::misuse(const QString &detail)
{
    return StoreError(SQLITE_MISUSE, detail);
}

bool StoreError::isBusy() const noexcept
{
    // Extended codes keep the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517
    // & 0xff gives 5, SQLITE_BUSY.
    return (m_code & 0xff) == SQLITE_BUSY || (m_code & 0xff) == SQLITE_LOCKED;
}

bool StoreError::isFull() const noexcept
{
    return (m_code & 0xff) == SQLITE_FULL;
}

namespace Sqlite {

bool checksHolder()
{
    // Read once per process; changing the environment after the first call has no effect.
    static const bool checks = qEnvironmentVariableIsSet("KELVORY_CHECK_STORE_HOLDER");
    return checks;
}

namespace {

// SQLite counts every allocation it makes, behind one mutex for the whole process, unless told
// not to before its first use. This system's SQLite makes all its small allocations through that
// path (it is built without lookaside memory), so a window's read on one connection and the
// journal's writes on another took turns at that mutex. Nothing here reads the counts.
void stopCountingAllocations()
{
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

} // namespace

Connection::Connection(const QString &location, bool isURI, int busyTimeoutMs)
{
    // Has to come before the open, which initialises the library; after that sqlite3_config is
    // refused.
    stopCountingAllocations();
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (isURI)
        flags |= SQLITE_OPEN_URI;
    const int result = sqlite3_open_v2(location.toUtf8().constData(), &m_db, flags, nullptr);
    if (result != SQLITE_OK) {
        // A failed open usually still yields a handle. The message is read from it before it is
        // closed, and it is closed here because the destructor does not run for a constructor that
        // throws.
        const StoreError error(result, describe(m_db, result));
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw error;
    }
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, busyTimeoutMs);
}

Connection::~Connection()
{
    if (!m_db)
        return;
    checkHolder("closing a connection");
    // With statements still unfinalised, close_v2 defers the real close until the last of them is
    // finalised.
    sqlite3_close_v2(m_db);
}

void Connection::checkHolder(const char *call) const
{
    verifyHolder(m_holder, call);
}

sqlite3 *Connection::handle() const
{
    checkHolder("handle()");
    return m_db;
}

// The source keeps a null handle, so its destructor neither checks nor closes anything. Statements
// already prepared hold the raw handle, not the Connection, and survive the move.
Connection::Connection(Connection &&other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_holder(std::exchange(other.m_holder, nullptr))
{
}

void Connection::execute(const char *sql)
{
    checkHolder("execute()");
    char *message = nullptr;
    // Runs every statement in the text in turn and stops at the first failure; earlier ones keep
    // their effect unless a surrounding transaction is rolled back.
    const int result = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
    if (result != SQLITE_OK) {
        const QString detail = message ? QString::fromUtf8(message) : describe(m_db, result);
        sqlite3_free(message);
        throw StoreError(result, detail);
    }
}

Statement Connection::prepare(const char *sql)
{
    return Statement(*this, sql);
}

Statement Connection::prepare(const std::string &sql)
{
    return Statement(*this, sql.c_str());
}

int Connection::changes() const
{
    checkHolder("changes()");
    return sqlite3_changes(m_db);
}

bool Connection::isReadOnly() const
{
    checkHolder("isReadOnly()");
    return sqlite3_db_readonly(m_db, "main") == 1;
}

Statement::Statement(const Connection &connection, const char *sql)
    : m_db(connection.m_db), m_holder(connection.m_holder)
{
    // The holder was copied just above, so a statement prepared before useOnlyHolding() stays
    // unchecked.
    checkHolder("preparing a statement");
    // Only the first statement in the SQL is compiled. On failure SQLite leaves the statement
    // pointer null, so throwing from here leaks nothing.
    check(sqlite3_prepare_v2(m_db, sql, -1, &m_statement, nullptr));
}

Statement::~Statement()
{
    if (!m_statement)
        return;
    checkHolder("finalising a statement");
    sqlite3_finalize(m_statement);
}

Statement::Statement(Statement &&other) noexcept
    : m_db(other.m_db), m_statement(std::exchange(other.m_statement, nullptr)), m_holder(other.m_holder)
{
}

void Statement::check(int result) const
{
    if (result != SQLITE_OK)
        throw StoreError(result, describe(m_db, result));
}

void Statement::checkHolder(const char *call) const
{
    verifyHolder(m_holder, call);
}

// The length is given in bytes, two for each UTF-16 unit: “abc” passes 6. SQLITE_TRANSIENT makes
// SQLite copy the text, so the argument may be a temporary.
Statement &Statement::bind(int index, const QString &text)
{
    checkHolder("bind()");
    // utf16() of a null QString still points at an empty text, so "" is stored, never NULL.
    check(sqlite3_bind_text16(m_statement, index, text.utf16(), int(text.size() * 2), SQLITE_TRANSIENT));
    return *this;
}

Statement &Statement::bind(int index, const std::optional<QString> &text)
{
    return text ? bind(index, *text) : bindNull(index);
}

Statement &Statement::bind(int index, std::int64_t number)
{
    checkHolder("bind()");
    check(sqlite3_bind_int64(m_statement, index, number));
    return *this;
}

Statement &Statement::bind(int index, bool flag)
{
    return bind(index, std::int64_t(flag ? 1 : 0));
}

Statement &Statement::bind(int index, const QByteArray &bytes)
{
    checkHolder("bind()");
    // A zero-length blob still needs a non-null pointer, or SQLite stores NULL.
    static const char empty = 0;
    const char *data = bytes.isEmpty() ? &empty : bytes.constData();
    check(sqlite3_bind_blob64(m_statement, index, data, sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT));
    return *this;
}

Statement &Statement::bindText(int index, const QByteArray &utf8)
{
    checkHolder("bindText()");
    check(sqlite3_bind_text64(m_statement, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT,
                              SQLITE_UTF8));
    return *this;
}

Statement &Statement::bind(int index, const QDateTime &date)
{
    return bind(index, storedDate(date));
}

Statement &Statement::bind(int index, const std::optional<QDateTime> &date)
{
    return date ? bind(index, *date) : bindNull(index);
}

Statement &Statement::bind(int index, const QUuid &id)
{
    // The same text as QUuid::toString, spelled in the UTF-8 the store keeps.
    return bindText(index, id.toByteArray(QUuid::WithoutBraces));
}

Statement &Statement::bind(int index, const std::optional<QUuid> &id)
{
    return id ? bind(index, *id) : bindNull(index);
}

Statement &Statement::bindNull(int index)
{
    checkHolder("bindNull()");
    check(sqlite3_bind_null(m_statement, index));
    return *this;
}

bool Statement::next()
{
    checkHolder("next()");
    const int result = sqlite3_step(m_statement);
    if (result == SQLITE_ROW)
        return true;
    if (result == SQLITE_DONE)
        return false;
    // Ends the failed execution, so the statement does not stay active while the exception travels
    // up.
    sqlite3_reset(m_statement);
    throw StoreError(result, describe(m_db, result));
}

void Statement::run()
{
    while (next()) {
    }
}

void Statement::reset()
{
    checkHolder("reset()");
    sqlite3_reset(m_statement);
    // sqlite3_reset alone keeps the old values; after this, a parameter left unbound in the next
    // run is NULL rather than the previous run's value.
    sqlite3_clear_bindings(m_statement);
}

bool Statement::isNull(int column) const
{
    checkHolder("isNull()");
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

QString Statement::text(int column) const
{
    checkHolder("text()");
    // UTF-8 is the store's own encoding; Qt's decoder is faster than SQLite's conversion.
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    // Asked after sqlite3_column_text, so that it counts the bytes of the UTF-8 form just
    // returned.
    const int bytes = sqlite3_column_bytes(m_statement, column);
    if (!data)
        return QString(QLatin1String(""));
    return QString::fromUtf8(data, bytes);
}

QByteArrayView Statement::utf8(int column) const
{
    checkHolder("utf8()");
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    return QByteArrayView(data, data ? sqlite3_column_bytes(m_statement, column) : 0);
}

std::optional<QString> Statement::optionalText(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

std::int64_t Statement::integer(int column) const
{
    checkHolder("integer()");
    // SQL NULL reads as 0 here, so date() on such a column gives the epoch; optionalDate() tells
    // the two apart.
    return sqlite3_column_int64(m_statement, column);
}

std::optional<QByteArray> Statement::optionalBytes(int column) const
{
    checkHolder("optionalBytes()");
    // The pointer cannot decide this: SQLite returns null for a zero-length blob too, which must
    // come back as an empty value and not as nullopt.
    if (isNull(column))
        return std::nullopt;
    const void *data = sqlite3_column_blob(m_statement, column);
    const int size = sqlite3_column_bytes(m_statement, column);
    return QByteArray(static_cast<const char *>(data), size);
}

QDateTime Statement::date(int column) const
{
    return dateFromStored(integer(column));
}

std::optional<QDateTime> Statement::optionalDate(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return date(column);
}

// Text that is no valid id gives a null QUuid, not an exception.
QUuid Statement::uuid(int column) const
{
    // Read from the stored bytes: a stored id is ASCII, and anything else is no id either way.
    const QByteArrayView stored = utf8(column);
    return QUuid::fromString(QLatin1StringView(stored.data(), stored.size()));
}

std::optional<QUuid> Statement::optionalUuid(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return uuid(column);
}

Transaction::Transaction(Connection &connection, Kind kind) : m_connection(connection)
{
    // If BEGIN throws, the object was never constructed, so no ROLLBACK follows.
    m_connection.execute(kind == Kind::Write ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction()
{
    if (!m_open)
        return;
    m_connection.checkHolder("rolling back a transaction");
    // Calls SQLite directly because execute() could throw from a destructor. The result is
    // ignored: after some errors SQLite has already rolled back by itself, and this then merely
    // fails.
    sqlite3_exec(m_connection.m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit()
{
    m_connection.execute("COMMIT");
    // Reached only when COMMIT succeeded; if it throws, the transaction still counts as open and
    // the destructor rolls it back.
    m_open = false;
}

std::int64_t storedDate(const QDateTime &date)
{
    // Counts from the epoch in UTC whatever the date's own zone: 01:00:01.500 at UTC+1 on 1
    // January 1970 is stored as 1500 and read back as 00:00:01.500 UTC.
    return date.toMSecsSinceEpoch();
}

QDateTime dateFromStored(std::int64_t milliseconds)
{
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
}

} // namespace Sqlite

#pragma once

#include "Runtime/Error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

// A failure of the local store. Its text is the sentence shown to the user; `code()` is SQLite's
// result code for callers and tests that branch on it.
class StoreError : public Error
{
public:
    StoreError(int code, const QString &detail);

    int code() const noexcept { return m_code; }
    // Another connection held the write lock for longer than the busy time-out.
    bool isBusy() const noexcept;
    // The disk (or the file system's quota) had no room for the write.
    bool isFull() const noexcept;

private:
    int m_code;
};

// A small RAII layer over SQLite's C API. Every value reaches SQL through a bound parameter.
namespace Sqlite {

class Statement;

// One connection. Used by one thread at a time (each store actor owns one on its executor).
class Connection
{
public:
    // Opens `location` (a file path, or a "file:" URI when `isURI`). Throws StoreError.
    Connection(const QString &location, bool isURI, int busyTimeoutMs);
    ~Connection();
    Connection(Connection &&other) noexcept;
    Connection &operator=(Connection &&other) = delete;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Runs SQL without parameters (schema, pragmas). Throws StoreError.
    void execute(const char *sql);
    Statement prepare(const char *sql);
    Statement prepare(const std::string &sql);
    bool isReadOnly() const;
    // Rows changed by the last statement.
    int changes() const;

    sqlite3 *handle() const { return m_db; }

private:
    sqlite3 *m_db = nullptr;
};

// One prepared statement. Bind with 1-based indexes, then step with next() or run().
class Statement
{
public:
    Statement(sqlite3 *db, const char *sql);
    ~Statement();
    Statement(Statement &&other) noexcept;
    Statement &operator=(Statement &&other) = delete;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    Statement &bind(int index, const QString &text);
    Statement &bind(int index, const std::optional<QString> &text);
    Statement &bind(int index, std::int64_t number);
    Statement &bind(int index, bool flag);
    Statement &bind(int index, const QByteArray &bytes);
    // Text already in UTF-8 (bind() of a QByteArray stores bytes, not text).
    Statement &bindText(int index, const QByteArray &utf8);
    Statement &bind(int index, const QDateTime &date);
    Statement &bind(int index, const std::optional<QDateTime> &date);
    Statement &bind(int index, const QUuid &id);
    Statement &bind(int index, const std::optional<QUuid> &id);
    Statement &bindNull(int index);

    // Steps once: true when a row is ready to read, false when the statement is done.
    bool next();
    // Steps to the end (statements that return no rows).
    void run();
    // Clears the bindings' effect so the statement can run again with new ones.
    void reset();

    bool isNull(int column) const;
    QString text(int column) const;
    // The text as the store holds it (UTF-8), valid until the next step.
    QByteArrayView utf8(int column) const;
    std::optional<QString> optionalText(int column) const;
    std::int64_t integer(int column) const;
    bool boolean(int column) const { return integer(column) != 0; }
    std::optional<QByteArray> optionalBytes(int column) const;
    QDateTime date(int column) const;
    std::optional<QDateTime> optionalDate(int column) const;
    QUuid uuid(int column) const;
    std::optional<QUuid> optionalUuid(int column) const;

private:
    void check(int result) const;

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_statement = nullptr;
};

// A transaction; rolled back unless committed. A write transaction takes the write lock at once
// (BEGIN IMMEDIATE), so it waits out other writers through the busy time-out instead of failing
// half-way when it first writes.
class Transaction
{
public:
    enum class Kind { Read, Write };

    Transaction(Connection &connection, Kind kind);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void commit();

private:
    Connection &m_connection;
    bool m_open = true;
};

// Dates are stored as milliseconds since the epoch, UTC, so they order and compare in SQL.
std::int64_t storedDate(const QDateTime &date);
QDateTime dateFromStored(std::int64_t milliseconds);

} // namespace Sqlite

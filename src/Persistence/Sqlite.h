#pragma once

#include "Runtime/Error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

struct sqlite3;
struct sqlite3_stmt;

// A failure of the local store. Its text is the sentence shown to the user; `code()` is SQLite's
// result code for callers and tests that branch on it.
class StoreError : public Error
{
public:
    StoreError(int code, const QString &detail);
    // The store used against its own rules.
    static StoreError misuse(const QString &detail);

    int code() const noexcept { return m_code; }
    // Another connection held the write lock for longer than the busy time-out.
    bool isBusy() const noexcept;
    // The disk (or the file system's quota) had no room for the write.
    bool isFull() const noexcept;

    // The store file could not be opened for writing (a full disk, a read-only file or folder, no
    // permission): nothing is wrong with it, and it is opened once that passes. `reason` says why
    // in the person's words.
    static StoreError notWritable(int code, const QString &reason);
    bool isNotWritable() const noexcept { return m_notWritable; }

private:
    StoreError(int code, const QString &sentence, bool notWritable);

    int m_code;
    bool m_notWritable = false;
};

// A small RAII layer over SQLite's C API. Every value reaches SQL through a bound parameter.
namespace Sqlite {

class Statement;

// Which thread may use a connection that several threads use in turn: the one holding it now.
// Its owner (the store's lease) takes and releases it; the connection only asks.
class Holder
{
public:
    void take() noexcept { m_thread.store(std::this_thread::get_id(), std::memory_order_relaxed); }
    void release() noexcept { m_thread.store(std::thread::id(), std::memory_order_relaxed); }
    bool isThisThread() const noexcept
    {
        return m_thread.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

private:
    std::atomic<std::thread::id> m_thread;
};

// Whether every call on a held connection and its statements checks that the calling thread holds
// it: on when the environment sets KELVORY_CHECK_STORE_HOLDER (the tests do), and a call from
// any other thread then ends the process with a message naming the call. SQLite is opened without
// its own locks, so such a call would otherwise run beside another thread's and go unnoticed.
bool checksHolder();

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

    sqlite3 *handle() const;

    // From now on the connection, its statements and transactions are used only by the thread
    // holding `holder` (destruction included); checked as checksHolder() says. `holder` outlives it.
    void useOnlyHolding(const Holder &holder) { m_holder = &holder; }

private:
    friend class Statement;
    friend class Transaction;
    void checkHolder(const char *call) const;

    sqlite3 *m_db = nullptr;
    const Holder *m_holder = nullptr;
};

// One prepared statement. Bind with 1-based indexes, then step with next() or run().
class Statement
{
public:
    Statement(const Connection &connection, const char *sql);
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
    void checkHolder(const char *call) const;

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_statement = nullptr;
    const Holder *m_holder = nullptr; // the connection's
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

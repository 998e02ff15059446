#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// A small persistent key-value store with typed values: one JSON document in which every value
// carries its type, so that a Boolean, a number, a text, a date, bytes and a list stay distinct
// when read back. Every change rewrites the document atomically (temporary file, synced, then
// renamed), so a crash mid-write or a full disk leaves either the old or the new document, never
// a broken or empty one.
//
// Typed getters answer only for a value stored with that type; the "readings" convert the way the
// settings need (a number or a text read as a Boolean, a text read as a number).
// Used from the main thread only.
class Defaults
{
public:
    // Loads the document at `filePath`. Only a missing document means an empty store. One that
    // is there but cannot be read or parsed is moved aside (never overwritten) and the store starts
    // empty; when it cannot even be moved aside, nothing is ever written over it (every write then
    // fails, see lastWriteSucceeded()).
    explicit Defaults(QString filePath);

    // The application's own store, in the configuration folder.
    static Defaults &standard();

    const QString &filePath() const { return m_filePath; }
    bool contains(const QString &key) const;
    QStringList keys() const;

    std::optional<bool> boolean(const QString &key) const;
    std::optional<qint64> integer(const QString &key) const;
    std::optional<QString> string(const QString &key) const;
    std::optional<QByteArray> data(const QString &key) const;
    std::optional<QDateTime> date(const QString &key) const;
    // A list whose elements are all texts; none for anything else.
    std::optional<QStringList> stringList(const QString &key) const;
    // A list whose elements are all bytes; none for anything else.
    std::optional<QList<QByteArray>> dataList(const QString &key) const;

    // A Boolean as itself; a number as "not zero"; a text as true when it reads "true", "yes"
    // or a number other than zero; anything else, a missing key included, as false.
    bool booleanReading(const QString &key) const;
    // An integer as itself; a Boolean as 0 or 1; a text holding a whole number as that number;
    // anything else, a missing key included, as 0.
    qint64 integerReading(const QString &key) const;

    void setBoolean(const QString &key, bool value);
    void setInteger(const QString &key, qint64 value);
    void setString(const QString &key, const QString &value);
    void setData(const QString &key, const QByteArray &value);
    void setDate(const QString &key, const QDateTime &value);
    void setStringList(const QString &key, const QStringList &value);
    void setDataList(const QString &key, const QList<QByteArray> &value);
    void remove(const QString &key);

    // Appends the value stored under `key`, whatever its type, to the list under `archiveKey`,
    // unless the list holds it already. Keeps a value that is about to be replaced.
    void archive(const QString &key, const QString &archiveKey);

    // Whether the last write reached the disk. A failed write keeps the value in memory; the
    // next write tries the whole document again.
    bool lastWriteSucceeded() const { return m_lastWriteSucceeded; }
    // Why the last write failed, in the system's words; empty after a write that succeeded.
    const QString &lastWriteError() const { return m_lastWriteError; }

private:
    std::optional<QJsonValue> typed(const QString &key, const char *type) const;
    void put(const QString &key, const char *type, const QJsonValue &value);
    void write();

    QString m_filePath;
    QJsonObject m_entries;
    bool m_writable = true;
    bool m_lastWriteSucceeded = true;
    QString m_lastWriteError;
};

/*
 * Holds the settings as one JSON object in memory, loaded by the constructor and written out whole
 * after a change. Setters tag a value and hand it to put(), which stores it and calls write();
 * getters go through typed(), which checks the tag, and then check or decode the value itself. The
 * two reading functions try one getter after another and convert what they find. Whether the disk
 * may be written at all is settled at load and kept in m_writable; reads are answered from memory
 * either way.
 */
#include "Core/Defaults.h"

#include "Core/AtomicFile.h"
#include "Platform/FileSystem.h"
#include "Platform/Paths.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The stored form of one value: {"type": …, "value": …}.
const QString typeMember = QStringLiteral("type");
const QString valueMember = QStringLiteral("value");

// These names are part of the stored document: renaming one makes the entries already saved under
// it unreadable to the getters.
constexpr const char *booleanType = "boolean";
constexpr const char *integerType = "integer";
constexpr const char *realType = "real";
constexpr const char *stringType = "string";
constexpr const char *dataType = "data";
constexpr const char *dateType = "date";
constexpr const char *arrayType = "array";

// Also wraps the elements of a list, so a list of texts is an array of tagged entries inside a
// tagged entry.
QJsonObject tagged(const char *type, const QJsonValue &value)
{
    return QJsonObject{{typeMember, QString::fromLatin1(type)}, {valueMember, value}};
}

std::optional<QJsonValue> untag(const QJsonValue &entry, const char *type)
{
    // Anything but an object becomes an empty object here, which then fails the type test, so
    // malformed entries need no check of their own.
    const QJsonObject object = entry.toObject();
    if (object.value(typeMember).toString() != QLatin1String(type) || !object.contains(valueMember))
        return std::nullopt;
    return object.value(valueMember);
}

std::optional<QByteArray> decodeData(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    // Strict decoding: one bad character gives no value at all, where the default would skip it
    // and return altered bytes.
    auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

QString encodeData(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// A whole number, written in JSON as a number when it is exact there and as text otherwise.
std::optional<qint64> decodeInteger(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        // Up to 2^53 a double holds every whole number exactly. 2.5 is refused for its fraction,
        // and larger numbers because they may already have been rounded; those are expected as
        // text.
        if (number != std::trunc(number) || std::abs(number) > 9007199254740992.0)
            return std::nullopt;
        return static_cast<qint64>(number);
    }
    if (value.isString()) {
        bool ok = false;
        const qint64 number = value.toString().toLongLong(&ok);
        if (ok)
            return number;
    }
    return std::nullopt;
}

QJsonValue encodeInteger(qint64 value)
{
    // The limit must match the one in decodeInteger(). 2^53 itself is still written as a number,
    // while 9007199254740993 becomes text, since as a double it would turn into 9007199254740992.
    if (std::llabs(value) <= (qint64(1) << 53))
        return QJsonValue(value);
    return QString::number(value);
}

// The document is there but could not be used: move it aside under a new name so that the next
// write cannot destroy what it held. False when it could not be moved (and is still there).
bool keepAside(const QString &path)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // The first try ends in the time stamp alone, the next ones add "-1" to "-99", for documents
    // set aside within the same second.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString aside = path + QStringLiteral(".unreadable-") + stamp
            + (attempt == 0 ? QString() : QStringLiteral("-%1").arg(attempt));
        try {
            FileSystem::move(path, aside);
            return true;
        } catch (const FileSystemError &error) {
            if (error.isNotFound())
                return true; // gone meanwhile: nothing left to lose
            // Only a taken name is worth another try; an error such as a missing permission would
            // meet the next name too.
            if (!error.isExists())
                return false;
        }
    }
    return false;
}

// Read means only that the bytes were obtained; the constructor still has to parse them, and
// treats a failure there like Unusable.
enum class Reading { Missing, Read, Unusable };

// Reads the whole document. Only "no such file" means there is none; a document that is there but
// cannot be read (no permission, an I/O error, a folder or a FIFO in its place) is unusable, never
// missing, so that defaults are not written over it. Links are followed: a settings file may be a
// link into the user's own dotfiles.
Reading readDocument(const QString &path, QByteArray &bytes)
{
    // Without O_NONBLOCK, opening a FIFO would wait until something opens it for writing, and the
    // program would hang while loading its settings.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? Reading::Missing : Reading::Unusable;
    Reading result = Reading::Read;
    struct stat info{};
    // Asks about the open descriptor, not the path, so the file checked is the very one that is
    // read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        result = Reading::Unusable;
    } else {
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            // A signal interrupted the read before any data came; the same read is simply
            // repeated.
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                // Part of the document may already be in `bytes`; the constructor looks at them
                // only when the result is Read.
                result = Reading::Unusable;
                break;
            }
            if (got == 0)
                break;
            bytes.append(buffer, got);
        }
    }
    ::close(fd);
    return result;
}

} // namespace

Defaults::Defaults(QString filePath) : m_filePath(std::move(filePath))
{
    QByteArray bytes;
    const Reading reading = readDocument(m_filePath, bytes);
    if (reading == Reading::Missing)
        return; // no document yet
    if (reading == Reading::Read) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        // Valid JSON with an array at the top is refused as well, because entries are looked up by
        // key.
        if (error.error == QJsonParseError::NoError && document.isObject()) {
            // Entries of a type this version does not know are kept as they are and written back.
            m_entries = document.object();
            return;
        }
    }
    // Whatever the document holds stays: moved aside, or, when even that fails, never written over.
    m_writable = keepAside(m_filePath);
}

Defaults &Defaults::standard()
{
    // Created on the first call, which is therefore the one that reads the document.
    static Defaults defaults(Paths::configDirectory() + QStringLiteral("/settings.json"));
    return defaults;
}

bool Defaults::contains(const QString &key) const
{
    return m_entries.contains(key);
}

QStringList Defaults::keys() const
{
    return m_entries.keys();
}

std::optional<QJsonValue> Defaults::typed(const QString &key, const char *type) const
{
    if (!m_entries.contains(key))
        return std::nullopt;
    // A missing key and a key stored under another type look the same to the caller: no value.
    return untag(m_entries.value(key), type);
}

std::optional<bool> Defaults::boolean(const QString &key) const
{
    const auto value = typed(key, booleanType);
    // The tag is only a claim in a text file that can be edited by hand, so the JSON value is
    // checked as well.
    if (!value || !value->isBool())
        return std::nullopt;
    return value->toBool();
}

std::optional<qint64> Defaults::integer(const QString &key) const
{
    const auto value = typed(key, integerType);
    return value ? decodeInteger(*value) : std::nullopt;
}

std::optional<QString> Defaults::string(const QString &key) const
{
    const auto value = typed(key, stringType);
    if (!value || !value->isString())
        return std::nullopt;
    return value->toString();
}

std::optional<QByteArray> Defaults::data(const QString &key) const
{
    const auto value = typed(key, dataType);
    return value ? decodeData(*value) : std::nullopt;
}

std::optional<QDateTime> Defaults::date(const QString &key) const
{
    const auto value = typed(key, dateType);
    if (!value || !value->isString())
        return std::nullopt;
    // A text without an offset is taken as local time, then converted to UTC below; setDate()
    // writes UTC, which carries its "Z".
    QDateTime date = QDateTime::fromString(value->toString(), Qt::ISODateWithMs);
    if (!date.isValid())
        return std::nullopt;
    return date.toUTC();
}

std::optional<QStringList> Defaults::stringList(const QString &key) const
{
    const auto value = typed(key, arrayType);
    if (!value || !value->isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue &element : value->toArray()) {
        const auto text = untag(element, stringType);
        // One wrong element gives up the whole list, so a caller never mistakes a shortened list
        // for the stored one.
        if (!text || !text->isString())
            return std::nullopt;
        list.append(text->toString());
    }
    return list;
}

std::optional<QList<QByteArray>> Defaults::dataList(const QString &key) const
{
    const auto value = typed(key, arrayType);
    if (!value || !value->isArray())
        return std::nullopt;
    QList<QByteArray> list;
    for (const QJsonValue &element : value->toArray()) {
        const auto bytes = untag(element, dataType);
        // An element with the wrong tag and one with damaged Base64 both end as no value, and so
        // reject the list.
        const auto decoded = bytes ? decodeData(*bytes) : std::nullopt;
        if (!decoded)
            return std::nullopt;
        list.append(*decoded);
    }
    return list;
}

bool Defaults::booleanReading(const QString &key) const
{
    // Each getter answers only for its own tag, so at most one of these branches applies to a
    // stored value.
    if (const auto value = boolean(key))
        return *value;
    if (const auto value = integer(key))
        return *value != 0;
    // No setter here stores a real; such an entry can only come from the loaded document.
    if (const auto value = typed(key, realType); value && value->isDouble())
        return value->toDouble() != 0;
    if (const auto value = string(key)) {
        // Case and outer spaces are ignored: " YES " is true, "0.0" is false as a number equal to
        // zero, and "on" is false as it is neither word nor number.
        const QString text = value->trimmed().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("yes"))
            return true;
        bool ok = false;
        const double number = text.toDouble(&ok);
        return ok && number != 0;
    }
    return false;
}

qint64 Defaults::integerReading(const QString &key) const
{
    if (const auto value = integer(key))
        return *value;
    if (const auto value = boolean(key))
        return *value ? 1 : 0;
    if (const auto value = typed(key, realType); value && value->isDouble()) {
        const double number = value->toDouble();
        // Casting a double outside the range of qint64 is undefined, and the limit lies just below
        // 2^63, about 9.22e18. Within it the fraction is dropped: 2.9 gives 2 and -2.9 gives -2.
        if (std::isfinite(number) && std::abs(number) < 9.2e18)
            return static_cast<qint64>(number);
        return 0;
    }
    if (const auto value = string(key)) {
        bool ok = false;
        // Only whole numbers are accepted in a text: " 42 " gives 42 but "12.5" gives 0, unlike a
        // stored real of 12.5, which gives 12.
        const qint64 number = value->trimmed().toLongLong(&ok);
        return ok ? number : 0;
    }
    return 0;
}

void Defaults::setBoolean(const QString &key, bool value)
{
    put(key, booleanType, value);
}

void Defaults::setInteger(const QString &key, qint64 value)
{
    put(key, integerType, encodeInteger(value));
}

void Defaults::setString(const QString &key, const QString &value)
{
    put(key, stringType, value);
}

void Defaults::setData(const QString &key, const QByteArray &value)
{
    put(key, dataType, encodeData(value));
}

void Defaults::setDate(const QString &key, const QDateTime &value)
{
    // Must stay the format that date() parses; milliseconds are kept.
    put(key, dateType, value.toUTC().toString(Qt::ISODateWithMs));
}

void Defaults::setStringList(const QString &key, const QStringList &value)
{
    QJsonArray array;
    for (const QString &text : value)
        array.append(tagged(stringType, text));
    put(key, arrayType, array);
}

void Defaults::setDataList(const QString &key, const QList<QByteArray> &value)
{
    QJsonArray array;
    for (const QByteArray &bytes : value)
        array.append(tagged(dataType, encodeData(bytes)));
    put(key, arrayType, array);
}

void Defaults::remove(const QString &key)
{
    // The document is rewritten even when the key was not there.
    m_entries.remove(key);
    write();
}

void Defaults::archive(const QString &key, const QString &archiveKey)
{
    if (!m_entries.contains(key))
        return;
    // The entry is taken with its tag, so the archived value keeps its type. To save a value about
    // to be replaced, this has to run before the setter.
    const QJsonValue entry = m_entries.value(key);
    QJsonArray archived = typed(archiveKey, arrayType).value_or(QJsonArray()).toArray();
    // Type and value are compared together: the text "1" and the integer 1 are archived as two
    // entries.
    if (archived.contains(entry))
        return;
    archived.append(entry);
    put(archiveKey, arrayType, archived);
}

void Defaults::put(const QString &key, const char *type, const QJsonValue &value)
{
    // Memory changes before the disk, so getters return the new value even when the write fails.
    m_entries.insert(key, tagged(type, value));
    write();
}

void Defaults::write()
{
    // Set to false first, so that the early return and a caught error both leave it so; only a
    // completed write sets it to true.
    m_lastWriteSucceeded = false;
    if (!m_writable) {
        m_lastWriteError = QStringLiteral("the settings file there could not be read, so nothing is written over it");
        return;
    }
    try {
        // The new file is created beside the old one, so the folder has to exist first, as it may
        // not on a first start.
        FileSystem::makeDirectories(Path::parent(m_filePath));
        AtomicFile::write(m_filePath, QJsonDocument(m_entries).toJson(QJsonDocument::Indented));
        m_lastWriteSucceeded = true;
        m_lastWriteError.clear();
    } catch (const Error &error) {
        // Kept in memory; the next write tries the whole document again.
        m_lastWriteError = error.text();
    }
}

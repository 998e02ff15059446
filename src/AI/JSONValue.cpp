/*
 * Writes a tree of JSON values as bytes in its stored member order, reads text into such a tree
 * with Qt's parser, and checks values against the types a caller expects. Writing recurses from
 * orderedData() through write(); throwIfNotWritable() walks the same tree beforehand, looking for
 * the one thing the writer refuses, a number that isn't finite. Reading goes from parse() through
 * fromQt(). A Decoder holds a value with its path, so a failed check can name the place in its
 * DecodingError.
 */
#include "AI/JSONValue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace {

// Escaping byte by byte works because every byte of a multi-byte UTF-8 character is 0x80 or above
// and can't be taken for a quote, a backslash or a control character.
void writeString(QByteArray &buffer, const QString &text)
{
    static constexpr char hex[] = "0123456789abcdef";
    buffer.append('"');
    for (const char c : text.toUtf8()) {
        // char may be signed; without the cast, a byte such as 0xC3 would be negative and pass the
        // test for control characters below.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': buffer.append("\\\""); break;
        case '\\': buffer.append("\\\\"); break;
        case '\b': buffer.append("\\b"); break;
        case '\f': buffer.append("\\f"); break;
        case '\n': buffer.append("\\n"); break;
        case '\r': buffer.append("\\r"); break;
        case '\t': buffer.append("\\t"); break;
        default:
            if (byte < 0x20) {
                buffer.append("\\u00");
                buffer.append(hex[byte >> 4]);
                buffer.append(hex[byte & 0xF]);
            } else {
                buffer.append(c); // "/" and everything outside ASCII as they are (UTF-8)
            }
        }
    }
    buffer.append('"');
}

void writeNumber(QByteArray &buffer, double value)
{
    if (!std::isfinite(value))
        throw JSONValue::EncodingError(
            QStringLiteral("A number that isn’t finite (%1) can’t be written as JSON.").arg(value));
    // The longest output is the largest negative double in fixed notation, a sign and 309 digits,
    // so to_chars can't run out of room.
    char digits[400];
    // Integral values in fixed notation, so 8192 stays 8192 (never 8192.0 or 8.192e+03): integer
    // fields such as "max_tokens" must reach the service as integers. Others in the shortest form
    // that reads back as the same double.
    const auto result = std::trunc(value) == value
        ? std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed)
        : std::to_chars(digits, digits + sizeof digits, value);
    buffer.append(digits, result.ptr - digits);
}

JSONValue fromQt(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double:
        return JSONValue::number(value.toDouble());
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array: {
        JSONValue::Array elements;
        const QJsonArray array = value.toArray();
        elements.reserve(static_cast<std::size_t>(array.size()));
        for (const QJsonValue &element : array)
            elements.push_back(fromQt(element));
        return JSONValue::fromElements(std::move(elements));
    }
    case QJsonValue::Object: {
        JSONValue::Object members;
        // QJsonObject iterates by key, not in the order of the text: {"b":1,"a":2} comes back as
        // a, b. Only objects built in code keep an order of their own.
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            members.push_back({it.key(), fromQt(it.value())});
        return JSONValue::fromMembers(std::move(members));
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return nullptr;
}

// The words are phrased to complete wrongType()'s sentence, "… should be a string but is a list."
const char *caseName(JSONValue::Kind kind)
{
    switch (kind) {
    case JSONValue::Kind::String: return "a string";
    case JSONValue::Kind::Number: return "a number";
    case JSONValue::Kind::Bool: return "a Boolean";
    case JSONValue::Kind::Object: return "an object";
    case JSONValue::Kind::Array: return "a list";
    case JSONValue::Kind::Null: return "null";
    }
    return "";
}

} // namespace

// Takes NaN and infinity without complaint; they are refused only on writing or by
// throwIfNotWritable().
JSONValue JSONValue::number(double value)
{
    JSONValue result;
    result.m_value = value;
    return result;
}

// A repeated key keeps its first position and takes the last value: a:1, b:2, a:3 becomes a:3,
// b:2. Each member is searched for among those before it, which suits short lists written out in
// code.
JSONValue JSONValue::object(std::initializer_list<Member> members)
{
    Object unique;
    unique.reserve(members.size());
    for (const Member &member : members) {
        auto existing = std::find_if(unique.begin(), unique.end(), [&](const Member &m) { return m.key == member.key; });
        if (existing != unique.end())
            existing->value = member.value;
        else
            unique.push_back(member);
    }
    return fromMembers(std::move(unique));
}

// Stores the members as they come. Callers have to keep the keys unique: with a duplicate,
// member() would find the first one while write() would put out both.
JSONValue JSONValue::fromMembers(Object members)
{
    JSONValue result;
    result.m_value = std::move(members);
    return result;
}

JSONValue JSONValue::array(std::initializer_list<JSONValue> elements)
{
    return fromElements(Array(elements));
}

JSONValue JSONValue::fromElements(Array elements)
{
    JSONValue result;
    result.m_value = std::move(elements);
    return result;
}

std::optional<double> JSONValue::asNumber() const
{
    if (const double *value = std::get_if<double>(&m_value))
        return *value;
    return std::nullopt;
}

std::optional<bool> JSONValue::asBool() const
{
    if (const bool *value = std::get_if<bool>(&m_value))
        return *value;
    return std::nullopt;
}

// Null means either that this isn't an object or that the key is missing; a member that is present
// with a JSON null gives a real pointer. The pointer leads into this value and must not outlive
// it.
const JSONValue *JSONValue::member(QStringView key) const
{
    if (const Object *members = asObject()) {
        for (const Member &member : *members) {
            if (member.key == key)
                return &member.value;
        }
    }
    return nullptr;
}

// The buffer is local, so when a number deep in the tree makes write() throw, the caller gets no
// half-written text.
QByteArray JSONValue::orderedData() const
{
    QByteArray buffer;
    write(buffer);
    return buffer;
}

// Appends to the caller's buffer, so the whole tree goes into one array without joining partial
// results.
void JSONValue::write(QByteArray &buffer) const
{
    switch (kind()) {
    case Kind::String:
        writeString(buffer, std::get<QString>(m_value));
        break;
    case Kind::Number:
        writeNumber(buffer, std::get<double>(m_value));
        break;
    case Kind::Bool:
        buffer.append(std::get<bool>(m_value) ? "true" : "false");
        break;
    case Kind::Null:
        buffer.append("null");
        break;
    case Kind::Array: {
        buffer.append('[');
        bool first = true;
        for (const JSONValue &element : std::get<Array>(m_value)) {
            if (!first)
                buffer.append(',');
            first = false;
            element.write(buffer);
        }
        buffer.append(']');
        break;
    }
    case Kind::Object: {
        buffer.append('{');
        bool first = true;
        for (const Member &member : std::get<Object>(m_value)) {
            if (!first)
                buffer.append(',');
            first = false;
            writeString(buffer, member.key);
            buffer.append(':');
            member.value.write(buffer);
        }
        buffer.append('}');
        break;
    }
    }
}

JSONValue JSONValue::parse(const QByteArray &utf8)
{
    // Qt's reader takes only objects and arrays at the top; wrapping the text in a list lets it read
    // any single value ("true", "3", "\"x\""). Exactly one element proves the text was one value.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson('[' + utf8 + ']', &error);
    // Empty text becomes a list of zero elements and "1,2" a list of two. Qt reports no error for
    // either, so the size test refuses them and the reason is supplied here.
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1) {
        const QString reason = error.error != QJsonParseError::NoError ? error.errorString()
                                                                       : QStringLiteral("not a single value");
        throw DecodingError(QStringLiteral("The data isn’t valid JSON (%1).").arg(reason));
    }
    return fromQt(document.array().first());
}

// Strings, Booleans and null can always be written, so only numbers are tested, at any depth. The
// walk follows the writing order and throws for the same number that write() would stop at.
void JSONValue::throwIfNotWritable() const
{
    switch (kind()) {
    case Kind::Number:
        if (!std::isfinite(std::get<double>(m_value))) {
            QByteArray scratch;
            writeNumber(scratch, std::get<double>(m_value)); // throws the writer's own error
        }
        break;
    case Kind::Array:
        for (const JSONValue &element : std::get<Array>(m_value))
            element.throwIfNotWritable();
        break;
    case Kind::Object:
        for (const Member &member : std::get<Object>(m_value))
            member.value.throwIfNotWritable();
        break;
    default:
        break;
    }
}

// Decoder

const JSONValue *JSONValue::Decoder::memberOfObject(const QString &key) const
{
    // wrongType() throws, so a null result from the line below can only mean a missing key.
    if (!m_value.asObject())
        wrongType("an object");
    return m_value.member(key);
}

QString JSONValue::Decoder::childPath(const QString &key) const
{
    // At the top the path is empty and the key stands alone; below it, "a" and "b" give "a.b".
    // With elementPath(), the third element of that is "a.b[2]".
    return m_path.isEmpty() ? key : m_path + u'.' + key;
}

QString JSONValue::Decoder::elementPath(std::size_t index) const
{
    return m_path + QStringLiteral("[%1]").arg(index);
}

QString JSONValue::Decoder::quoted(const QString &path)
{
    return path.isEmpty() ? QStringLiteral("The value") : u'“' + path + u'”';
}

void JSONValue::Decoder::fail(const QString &text) const
{
    // string(), boolean() and number() end in wrongType() without returning a value, so this has
    // to throw every time.
    throw DecodingError(text);
}

void JSONValue::Decoder::wrongType(const char *expected) const
{
    // arg() with several strings replaces them in one pass, so a key containing "%2" is shown as
    // it is.
    fail(QStringLiteral("%1 should be %2 but is %3.")
             .arg(quoted(m_path), QString::fromLatin1(expected), QString::fromLatin1(caseName(m_value.kind()))));
}

QString JSONValue::Decoder::string() const
{
    if (const QString *text = m_value.asString())
        return *text;
    wrongType("a string");
}

bool JSONValue::Decoder::boolean() const
{
    if (const auto value = m_value.asBool())
        return *value;
    wrongType("a Boolean");
}

double JSONValue::Decoder::number() const
{
    if (const auto value = m_value.asNumber())
        return *value;
    wrongType("a number");
}

long long JSONValue::Decoder::integer(long double lowest, long double highest) const
{
    const double value = number();
    // The range is tested before the cast, because converting a double that long long can't hold
    // is undefined; the bounds passed in must therefore lie within long long. 3.0 gives 3, 3.5
    // fails the trunc test, and NaN fails it too because it equals nothing.
    if (std::trunc(value) != value || value < lowest || value > highest)
        fail(QStringLiteral("%1 should be a whole number but is %2.").arg(quoted(m_path)).arg(value));
    return static_cast<long long>(value);
}

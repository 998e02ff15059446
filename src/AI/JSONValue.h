#pragma once

#include "Runtime/Error.h"

#include <QByteArray>
#include <QString>

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

// An ordered JSON value. Tool input schemas are shown to the model with their members in the order
// they were written (the order of "properties" and "required" is part of the prompt), so an object
// here is a list of members, never a map; QJsonObject would sort them.
//
// Building a schema:
//
//     const JSONValue schema = JSONValue::object({
//         {"type", "object"},
//         {"additionalProperties", false},
//         {"required", JSONValue::array({"moves"})},
//         {"properties", JSONValue::object({ … })},
//     });
//
// Reading a tool input into a record (see Decoder below):
//
//     const ProposedPlan plan = input.decode<ProposedPlan>();
class JSONValue
{
public:
    struct Member;
    using Object = std::vector<Member>;
    using Array = std::vector<JSONValue>;

    // The six cases, in this order.
    enum class Kind { String, Number, Bool, Object, Array, Null };

    // Writing failed: a number that is not finite has no JSON form.
    class EncodingError : public Error
    {
    public:
        using Error::Error;
    };

    // The text is not JSON, or the value does not have the shape of the record asked for. The text
    // names the member concerned ("“moves[0].new_folder” should be a Boolean but is a string.").
    class DecodingError : public Error
    {
    public:
        using Error::Error;
    };

    class Decoder;

    JSONValue() = default; // null
    JSONValue(std::nullptr_t) {}
    JSONValue(QString text) : m_value(std::move(text)) {}
    JSONValue(const char *utf8) : m_value(QString::fromUtf8(utf8)) {}
    JSONValue(bool value) : m_value(value) {}
    template<std::integral Integer>
        requires(!std::same_as<Integer, bool>)
    JSONValue(Integer value) : m_value(static_cast<double>(value))
    {
    }

    // A fractional number has no literal form, on purpose: schemas hold only integers.
    static JSONValue number(double value);
    // An object literal: members in written order; a repeated key replaces the earlier member's
    // value, and that member keeps its position.
    static JSONValue object(std::initializer_list<Member> members);
    // An object exactly as given, repeated keys included (as read from JSON).
    static JSONValue fromMembers(Object members);
    static JSONValue array(std::initializer_list<JSONValue> elements);
    static JSONValue fromElements(Array elements);

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    // The payload when the value is of that case, else nothing.
    const QString *asString() const { return std::get_if<QString>(&m_value); }
    std::optional<double> asNumber() const;
    std::optional<bool> asBool() const;
    const Object *asObject() const { return std::get_if<Object>(&m_value); }
    const Array *asArray() const { return std::get_if<Array>(&m_value); }
    // The value of the first member named `key`, when this is an object that has one.
    const JSONValue *member(QStringView key) const;

    // Compact JSON text (UTF-8): members in their order, no whitespace, integral numbers without a
    // fraction, "/" unescaped. Throws EncodingError for a number that is not finite.
    QByteArray orderedData() const;
    // The recursive step of orderedData(): appends this value to `buffer`.
    void write(QByteArray &buffer) const;

    // Reads a JSON document (any value, not only objects and arrays). Throws DecodingError.
    // Members come in the order Qt's reader reports them (sorted by key): nothing reads them by
    // position, and schemas are never read back.
    static JSONValue parse(const QByteArray &utf8);

    // Converts this value into a record, a list, text, a number or a Boolean. Members the record does
    // not ask for are ignored; a missing or mistyped member throws DecodingError; a value that could
    // not be written as JSON (a number that is not finite) throws EncodingError.
    template<typename T>
    T decode() const;

    bool operator==(const JSONValue &) const = default;

private:
    void throwIfNotWritable() const;

    std::variant<QString, double, bool, Object, Array, std::nullptr_t> m_value = nullptr;
};

struct JSONValue::Member
{
    QString key;
    JSONValue value;

    bool operator==(const Member &) const = default;
};

// Reads one JSON value into typed data, keeping the path for error texts. A record opts in with
//
//     struct Leave {
//         QString itemID;
//         QString reason;
//         static Leave fromJSON(const JSONValue::Decoder &json)
//         {
//             return {.itemID = json.required<QString>("item_id"), .reason = json.required<QString>("reason")};
//         }
//     };
//
// T may be QString, bool, double, an integer type (a whole number in its range), JSONValue (taken as
// it is), std::vector<U>, std::optional<U> (null reads as absent) or a record with fromJSON.
class JSONValue::Decoder
{
public:
    explicit Decoder(const JSONValue &value, QString path = {}) : m_value(value), m_path(std::move(path)) {}

    const JSONValue &value() const { return m_value; }

    // The member `key` of this object, converted. Throws when this is not an object, when the member
    // is missing or null, or when it has the wrong type.
    template<typename T>
    T required(const QString &key) const
    {
        const JSONValue *found = memberOfObject(key);
        if (!found)
            fail(QStringLiteral("%1 is missing.").arg(quoted(childPath(key))));
        return Decoder(*found, childPath(key)).as<T>();
    }

    // As required(), but a missing or null member gives nothing.
    template<typename T>
    std::optional<T> optional(const QString &key) const
    {
        const JSONValue *found = memberOfObject(key);
        if (!found || found->isNull())
            return std::nullopt;
        return Decoder(*found, childPath(key)).as<T>();
    }

    // This whole value, converted.
    template<typename T>
    T as() const;

private:
    template<typename>
    struct IsVector : std::false_type {};
    template<typename U>
    struct IsVector<std::vector<U>> : std::true_type {};
    template<typename>
    struct IsOptional : std::false_type {};
    template<typename U>
    struct IsOptional<std::optional<U>> : std::true_type {};

    const JSONValue *memberOfObject(const QString &key) const;
    QString childPath(const QString &key) const;
    QString elementPath(std::size_t index) const;
    static QString quoted(const QString &path);
    [[noreturn]] void fail(const QString &text) const;
    [[noreturn]] void wrongType(const char *expected) const;

    QString string() const;
    bool boolean() const;
    double number() const;
    long long integer(long double lowest, long double highest) const;

    const JSONValue &m_value;
    QString m_path;
};

template<typename T>
T JSONValue::Decoder::as() const
{
    if constexpr (std::is_same_v<T, JSONValue>) {
        return m_value;
    } else if constexpr (std::is_same_v<T, QString>) {
        return string();
    } else if constexpr (std::is_same_v<T, bool>) {
        return boolean();
    } else if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(number());
    } else if constexpr (std::is_integral_v<T>) {
        static_assert(sizeof(T) <= sizeof(long long), "integers wider than 64 bits are not read");
        return static_cast<T>(integer(static_cast<long double>(std::numeric_limits<T>::lowest()),
                                      static_cast<long double>(std::numeric_limits<T>::max())));
    } else if constexpr (IsOptional<T>::value) {
        if (m_value.isNull())
            return T{};
        return T{as<typename T::value_type>()};
    } else if constexpr (IsVector<T>::value) {
        const Array *elements = m_value.asArray();
        if (!elements)
            wrongType("a list");
        T result;
        result.reserve(elements->size());
        for (std::size_t i = 0; i < elements->size(); ++i)
            result.push_back(Decoder((*elements)[i], elementPath(i)).template as<typename T::value_type>());
        return result;
    } else {
        if (!m_value.asObject())
            wrongType("an object");
        return T::fromJSON(*this);
    }
}

template<typename T>
T JSONValue::decode() const
{
    throwIfNotWritable();
    return Decoder(*this).as<T>();
}

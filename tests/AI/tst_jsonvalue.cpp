/*
 * Checks how JSON values are built, written as text, parsed, compared and decoded into typed
 * records. The record types in the unnamed namespace take the caller's part in decoding: each has
 * a static fromJSON that pulls named members out of a Decoder, and Plan nests the other two in
 * vectors. Expected text is compared byte for byte through orderedData(), so member order and
 * number format count. A slot ending in _data fills a table, and the slot of the same name without
 * the suffix runs once per row.
 */
#include "AI/JSONValue.h"

#include <QTest>

#include <cmath>
#include <limits>

// Failure messages show the value as JSON.
char *toString(const JSONValue &value)
{
    // Qt Test finds this overload by argument-dependent lookup, so it must stay outside the
    // unnamed namespace. It releases the result with delete[], which matches the new[] inside
    // qstrdup.
    return qstrdup(value.orderedData().constData());
}

namespace {

struct Leave
{
    QString itemID;
    QString reason;
    bool operator==(const Leave &) const = default;
    // Both members are required, so a missing or null one throws instead of leaving an empty
    // string in the record.
    static Leave fromJSON(const JSONValue::Decoder &json)
    {
        return {.itemID = json.required<QString>(QStringLiteral("item_id")),
                .reason = json.required<QString>(QStringLiteral("reason"))};
    }
};

struct Move
{
    QString itemID;
    bool newFolder = false;
    // Decoding takes any number with a whole value: 3.0 becomes 3, while 1.5 is refused.
    int rank = 0;
    // An absent member and an explicit null both end up as nullopt; a value of another type still
    // fails.
    std::optional<QString> note;
    bool operator==(const Move &) const = default;
    static Move fromJSON(const JSONValue::Decoder &json)
    {
        // Braced initialisers run left to right, so with several bad members the first in this
        // order is the one reported. Designated initialisers must also follow the order of the
        // fields.
        return {.itemID = json.required<QString>(QStringLiteral("item_id")),
                .newFolder = json.required<bool>(QStringLiteral("new_folder")),
                .rank = json.required<int>(QStringLiteral("rank")),
                .note = json.optional<QString>(QStringLiteral("note"))};
    }
};

struct Plan
{
    std::vector<Move> moves;
    std::vector<Leave> leaveInPlace;
    bool operator==(const Plan &) const = default;
    // The moves are decoded before the other list, so an error in them hides one in
    // leave_in_place.
    static Plan fromJSON(const JSONValue::Decoder &json)
    {
        // Decoding a vector runs the element type's fromJSON on each entry, and the index becomes
        // part of the path in errors, as in “moves[0].rank”.
        return {.moves = json.required<std::vector<Move>>(QStringLiteral("moves")),
                .leaveInPlace = json.required<std::vector<Leave>>(QStringLiteral("leave_in_place"))};
    }
};

QByteArray written(const JSONValue &value)
{
    return value.orderedData();
}

} // namespace

// The slots share no state, so one can be run alone by name.
class JSONValueTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void schemaKeepsBuiltOrderAtEveryLevel()
    {
        // The keys are not in alphabetical order at the top level or in the item schema: a writer
        // that sorted them would put additionalProperties ahead of type, and destination ahead of
        // item_id.
        const JSONValue schema = JSONValue::object({
            {"type", "object"},
            {"additionalProperties", false},
            {"required", JSONValue::array({"moves", "leave_in_place"})},
            {"properties", JSONValue::object({
                 {"moves", JSONValue::object({
                      {"type", "array"},
                      {"items", JSONValue::object({
                           {"type", "object"},
                           {"additionalProperties", false},
                           {"required", JSONValue::array({"item_id", "destination"})},
                           {"properties", JSONValue::object({
                                {"item_id", JSONValue::object({{"type", "string"}})},
                                {"destination", JSONValue::object({{"type", "string"}})},
                            })},
                       })},
                  })},
                 {"leave_in_place", JSONValue::object({{"type", "array"}, {"maxItems", 4096}})},
             })},
        });
        QCOMPARE(written(schema),
                 QByteArray(R"({"type":"object","additionalProperties":false,"required":["moves","leave_in_place"],)"
                            R"("properties":{"moves":{"type":"array","items":{"type":"object","additionalProperties":false,)"
                            R"("required":["item_id","destination"],"properties":{"item_id":{"type":"string"},)"
                            R"("destination":{"type":"string"}}}},"leave_in_place":{"type":"array","maxItems":4096}}})"));
    }

    void repeatedLiteralKeyKeepsFirstPositionAndLastValue()
    {
        // The third pair overwrites the value in the slot made by the first: a=1, b=2, then a=3
        // gives a at the front with 3, not a second a at the end.
        const JSONValue value = JSONValue::object({{"a", 1}, {"b", 2}, {"a", 3}});
        QCOMPARE(written(value), QByteArray(R"({"a":3,"b":2})"));
        // Built member by member, repeats stay as they are.
        const JSONValue raw = JSONValue::fromMembers({{QStringLiteral("a"), 1}, {QStringLiteral("a"), 2}});
        QCOMPARE(written(raw), QByteArray(R"({"a":1,"a":2})"));
    }

    void scalars_data()
    {
        QTest::addColumn<JSONValue>("value");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("integer literal") << JSONValue(4096) << QByteArray("4096");
        QTest::newRow("integral double") << JSONValue::number(8192.0) << QByteArray("8192");
        QTest::newRow("negative") << JSONValue(-12) << QByteArray("-12");
        // 1e20 is beyond the range of 64-bit integers, so its digits cannot come from a cast to
        // one.
        QTest::newRow("large integral") << JSONValue::number(1e20) << QByteArray("100000000000000000000");
        QTest::newRow("fraction") << JSONValue::number(1.5) << QByteArray("1.5");
        // 0.1 has no exact binary form. The writer must give the shortest text that reads back as
        // the same double, not 0.10000000000000001.
        QTest::newRow("shortest fraction") << JSONValue::number(0.1) << QByteArray("0.1");
        QTest::newRow("tiny") << JSONValue::number(1.5e-7) << QByteArray("1.5e-07");
        QTest::newRow("true") << JSONValue(true) << QByteArray("true");
        QTest::newRow("false") << JSONValue(false) << QByteArray("false");
        QTest::newRow("null") << JSONValue() << QByteArray("null");
        QTest::newRow("empty array") << JSONValue::array({}) << QByteArray("[]");
        QTest::newRow("empty object") << JSONValue::object({}) << QByteArray("{}");
        // JSON also allows a slash to be escaped, but the writer leaves it bare.
        QTest::newRow("slash unescaped") << JSONValue("a/b") << QByteArray(R"("a/b")");
        QTest::newRow("quote and backslash") << JSONValue("say \"hi\" \\ there") << QByteArray("\"say \\\"hi\\\" \\\\ there\"");
        QTest::newRow("control characters") << JSONValue("tab\there\nnew\x01") << QByteArray("\"tab\\there\\nnew\\u0001\"");
        QTest::newRow("outside ASCII as UTF-8") << JSONValue("Café ▸ “x”") << QByteArray("\"Café ▸ “x”\"");
        // Keys follow the same escaping rules as string values.
        QTest::newRow("slash in key") << JSONValue::object({{"a/b", "c/d"}}) << QByteArray(R"({"a/b":"c/d"})");
    }

    void scalars()
    {
        QFETCH(JSONValue, value);
        QFETCH(QByteArray, expected);
        QCOMPARE(written(value), expected);
    }

    void writtenTextReadsBackEqual()
    {
        const JSONValue value = JSONValue::fromElements({JSONValue::number(0.1), JSONValue::number(-2.5e300),
                                                         JSONValue::number(123456.789), JSONValue("x\u2028y")});
        // Qt Test compares plain doubles with a tolerance, but here the operator== of JSONValue
        // decides.
        QCOMPARE(JSONValue::parse(written(value)), value);
    }

    void nonFiniteNumbersAreRefused_data()
    {
        QTest::addColumn<double>("number");
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
        QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity();
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN();
    }

    void nonFiniteNumbersAreRefused()
    {
        QFETCH(double, number);
        // Building the value does not throw, even with the bad number two levels down. The refusal
        // comes only when the whole is written or decoded.
        const JSONValue nested = JSONValue::object({{"a", JSONValue::array({1, JSONValue::number(number)})}});
        QVERIFY_THROWS_EXCEPTION(JSONValue::EncodingError, nested.orderedData());
        // Decoding such a value fails with the encoding error too, not with DecodingError, so a
        // caller that catches only the latter would miss it.
        QVERIFY_THROWS_EXCEPTION(JSONValue::EncodingError, nested.decode<JSONValue>());
    }

    void reading_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<JSONValue>("expected");
        QTest::newRow("true") << QByteArray("true") << JSONValue(true);
        QTest::newRow("number") << QByteArray("3") << JSONValue::number(3.0);
        QTest::newRow("string") << QByteArray(R"("x/y")") << JSONValue("x/y");
        QTest::newRow("empty array") << QByteArray("[]") << JSONValue::array({});
        QTest::newRow("empty object") << QByteArray("{}") << JSONValue::object({});
        QTest::newRow("null") << QByteArray("null") << JSONValue(nullptr);
        QTest::newRow("whitespace around") << QByteArray(" \n[1, \"a\"] ") << JSONValue::array({1, "a"});
        QTest::newRow("nested") << QByteArray(R"({"a":{"b":[false,null]}})")
                                << JSONValue::object({{"a", JSONValue::object({{"b", JSONValue::array({false, nullptr})}})}});
    }

    void reading()
    {
        QFETCH(QByteArray, text);
        QFETCH(JSONValue, expected);
        const JSONValue value = JSONValue::parse(text);
        QCOMPARE(value, expected);
        // Checked apart from equality, so that a parsed value of another kind is noticed even if
        // operator== should let it through.
        QCOMPARE(value.kind(), expected.kind());
    }

    void notJSONIsRefused_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray("");
        // Inside brackets this would be a valid array, [1,2]. A parser that wraps bare values that
        // way has to check that exactly one element came out.
        QTest::newRow("two values") << QByteArray("1,2");
        QTest::newRow("trailing garbage") << QByteArray("{} x");
        // Wrapped in brackets, this text becomes [1],[2]: a complete array with more text after
        // it.
        QTest::newRow("broken out of the wrapper") << QByteArray("1],[2");
        QTest::newRow("html") << QByteArray("<html>Bad gateway</html>");
        QTest::newRow("unterminated") << QByteArray(R"({"a":)");
    }

    void notJSONIsRefused()
    {
        QFETCH(QByteArray, text);
        QVERIFY_THROWS_EXCEPTION(JSONValue::DecodingError, JSONValue::parse(text));
    }

    void equality()
    {
        const JSONValue ab = JSONValue::object({{"a", 1}, {"b", 2}});
        const JSONValue ba = JSONValue::object({{"b", 2}, {"a", 1}});
        // Member order is part of equality, unlike in most JSON libraries, so two objects with the
        // same members in another order differ.
        QVERIFY(ab != ba);
        QVERIFY(ab == JSONValue::object({{"a", 1}, {"b", 2}}));
        // An integer and a double of the same value are equal, but the lines below show that
        // nothing is converted between kinds: "1", false and null match no look-alike.
        QVERIFY(JSONValue(1) == JSONValue::number(1.0));
        QVERIFY(JSONValue("1") != JSONValue(1));
        QVERIFY(JSONValue(false) != JSONValue(0));
        QVERIFY(JSONValue() != JSONValue(false));
    }

    void decodeReadsRecordsAndIgnoresExtraMembers()
    {
        // The members “extra” and “unknown” are skipped because fromJSON asks only for the names
        // it needs. The first move has no note and the second a null one.
        const JSONValue input = JSONValue::parse(R"({
            "moves": [{"item_id": "i1", "new_folder": true, "rank": 2, "extra": {"deep": [1]}},
                      {"item_id": "i2", "new_folder": false, "rank": 3.0, "note": null}],
            "leave_in_place": [{"item_id": "i3", "reason": "fine/here"}],
            "unknown": 7
        })");
        const Plan plan = input.decode<Plan>();
        // The parentheses around Plan{...} are needed: the preprocessor does not treat braces as
        // grouping, so the commas inside would split the macro's arguments.
        QCOMPARE(plan, (Plan{{{QStringLiteral("i1"), true, 2, std::nullopt}, {QStringLiteral("i2"), false, 3, std::nullopt}},
                             {{QStringLiteral("i3"), QStringLiteral("fine/here")}}}));
    }

    void decodeFailuresNameTheMember_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("description");
        QTest::newRow("missing list") << QByteArray(R"({"moves":[]})") << QStringLiteral("“leave_in_place” is missing.");
        QTest::newRow("missing nested member")
            << QByteArray(R"({"moves":[{"item_id":"i1","rank":1}],"leave_in_place":[]})")
            << QStringLiteral("“moves[0].new_folder” is missing.");
        QTest::newRow("Boolean given as text")
            << QByteArray(R"({"moves":[{"item_id":"i1","new_folder":"true","rank":1}],"leave_in_place":[]})")
            << QStringLiteral("“moves[0].new_folder” should be a Boolean but is a string.");
        // A null counts as present with the wrong type, so the message differs from that for a
        // missing member.
        QTest::newRow("null for required")
            << QByteArray(R"({"moves":[],"leave_in_place":[{"item_id":null,"reason":""}]})")
            << QStringLiteral("“leave_in_place[0].item_id” should be a string but is null.");
        QTest::newRow("fraction for integer")
            << QByteArray(R"({"moves":[{"item_id":"i1","new_folder":true,"rank":1.5}],"leave_in_place":[]})")
            << QStringLiteral("“moves[0].rank” should be a whole number but is 1.5.");
        QTest::newRow("object for list") << QByteArray(R"({"moves":{},"leave_in_place":[]})")
                                         << QStringLiteral("“moves” should be a list but is an object.");
        // At the top level there is no member to name, so the message speaks of “The value”.
        QTest::newRow("not an object") << QByteArray(R"([1])") << QStringLiteral("The value should be an object but is a list.");
        QTest::newRow("wrong optional")
            << QByteArray(R"({"moves":[{"item_id":"i1","new_folder":true,"rank":1,"note":5}],"leave_in_place":[]})")
            << QStringLiteral("“moves[0].note” should be a string but is a number.");
    }

    void decodeFailuresNameTheMember()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, description);
        try {
            JSONValue::parse(text).decode<Plan>();
            // Reached only if decoding succeeds. Without it, such a row would pass with nothing
            // checked.
            QFAIL("decoding should fail");
        } catch (const JSONValue::DecodingError &error) {
            QCOMPARE(error.text(), description);
        }
    }

    void decodeIntegersWithinRange()
    {
        QCOMPARE(JSONValue(255).decode<unsigned char>(), static_cast<unsigned char>(255));
        // 256 is one above the largest unsigned char and must be refused, not wrapped to 0. In the
        // same way, -1 below must not become the largest unsigned value.
        QVERIFY_THROWS_EXCEPTION(JSONValue::DecodingError, JSONValue(256).decode<unsigned char>());
        QVERIFY_THROWS_EXCEPTION(JSONValue::DecodingError, JSONValue(-1).decode<unsigned>());
        // The largest qint64 is about 9.22e18, so 9.3e18 lies just outside the range.
        QVERIFY_THROWS_EXCEPTION(JSONValue::DecodingError, JSONValue::number(9.3e18).decode<qint64>());
        // This is minus 2 to the 53rd, which a double holds exactly, so the integer must match to
        // the last digit.
        QCOMPARE(JSONValue::number(-9007199254740992.0).decode<qint64>(), Q_INT64_C(-9007199254740992));
    }
};

// Runs with a QCoreApplication, so no display is needed. The .moc include after it is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(JSONValueTest)
#include "tst_jsonvalue.moc"

/*
 * Pins down both ends of the exchange with the model: the text and tool schemas that Restructurer
 * produces, and the decoding of the JSON that comes back. The text tests build units and kept
 * folders by hand, pass them to designContent or assignContent and compare the whole string, so a
 * changed space or line break fails them. The decoding tests parse literal JSON and show that
 * missing keys and wrong types are refused while the values themselves are taken over raw. The
 * cases share no state and can run in any order.
 */
#include "Plan/Restructurer.h"
#include "Runtime/Text.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using Unit = Restructurer::Unit;
using Kept = Restructurer::KeptFolder;

// The name is the last piece of relativePath: "Old/Photos" gives "Photos", and a path without a
// slash gives itself. The key is built from the id, so keys are distinct as long as the ids are.
Unit unit(const QString &id, const QString &relativePath, bool isFolder, const QString &summary)
{
    Unit u;
    u.id = id;
    u.relativePath = relativePath;
    u.key = u"v:"_s + id;
    u.name = relativePath.section(u'/', -1);
    u.isFolder = isFolder;
    u.absolutePath = u"/home/user/Downloads/"_s + relativePath;
    u.summary = summary;
    return u;
}

// 200 characters, with a line feed at 10 and an accented letter in decomposed form, so the cut
// must count characters, not code units.
QString longSummary()
{
    // This opening is 25 characters but 26 UTF-16 code units, because the combining accent belongs
    // to its e. The loop then adds 175 letters, ending at 200 characters in 201 code units, so a
    // limit counted in code units would cut one character too early.
    QString text = u"Line one.\nLine two. Cafe\u0301 "_s;
    while (Text::length(text) < 200)
        text += u'x';
    return text;
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data is not a test itself: it fills
// the table for the slot of the same name, whose QFETCH calls must match the column names and
// types.
class RestructurerTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parent_data()
    {
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<QString>("expected");
        QTest::newRow("top level") << u"report.pdf"_s << QString();
        QTest::newRow("in a folder") << u"Old/Photos"_s << u"Old"_s;
        QTest::newRow("two levels up") << u"Projects/Old/notes.txt"_s << u"Projects/Old"_s;
        // Dropping the empty pieces leaves "Old" and "x", and the parent is what stands before the
        // last one. Cutting at the last slash instead would give "/Old//x".
        QTest::newRow("empty pieces dropped") << u"/Old//x/"_s << u"Old"_s;
        QTest::newRow("empty") << QString() << QString();
    }
    void parent()
    {
        QFETCH(QString, relativePath);
        QFETCH(QString, expected);
        QCOMPARE(unit(u"u1"_s, relativePath, false, {}).parent(), expected);
    }

    void designText()
    {
        const QString summary = longSummary();
        QCOMPARE(Text::length(summary), 200);
        const std::vector<Unit> units{unit(u"u1"_s, u"report.pdf"_s, false, summary),
                                      unit(u"u7"_s, u"Old/Photos"_s, true, u"Holiday photos."_s),
                                      unit(u"u8"_s, u"blank.txt"_s, false, QString())};
        // An empty summary shows differently in the two lists: a kept folder loses its colon too,
        // as Taxes does, while an item keeps the colon and a trailing space, as blank.txt does.
        // The word "items" stays even for a count of 1.
        const std::vector<Kept> kept{{u"Taxes"_s, 12, QString(), true}, {u"Music"_s, 1, u"Songs."_s, false},
                                     {u"Empty"_s, 0, QString(), false}};
        // The design text carries the first 160 characters of a summary: the 25 of the opening and
        // 135 letters x. Swapping the line feed for one space leaves that count alone and holds
        // the item to a single line.
        QString cut = Text::prefix(summary, 160);
        cut.replace(u'\n', u' ');
        const QString expected = u"Folder: Downloads\n"
                                 u"\n"
                                 u"Kept folders (stay exactly as they are):\n"
                                 u"- Taxes (12 items)\n"
                                 u"- Music (1 items): Songs.\n"
                                 u"- Empty (0 items)\n"
                                 u"\n"
                                 u"Everything else, by current location:\n"
                                 u"- report.pdf: "_s
            + cut
            + u"\n"
              u"- Old/Photos (folder): Holiday photos.\n"
              u"- blank.txt: "_s;
        QCOMPARE(Restructurer::designContent(units, kept, u"Downloads"_s), expected);
        QVERIFY(cut.startsWith(u"Line one. Line two. Cafe\u0301 xx"_s));
        QCOMPARE(Text::length(cut), 160);
    }

    void designTextWithoutKeptFolders()
    {
        // Without kept folders their heading disappears together with its blank line, instead of
        // standing over an empty list.
        QCOMPARE(Restructurer::designContent({unit(u"u1"_s, u"a.txt"_s, false, u"A."_s)}, {}, u"Home"_s),
                 u"Folder: Home\n\nEverything else, by current location:\n- a.txt: A."_s);
    }

    void assignText()
    {
        const QString summary = longSummary();
        const std::vector<Unit> units{unit(u"u1"_s, u"report.pdf"_s, false, summary),
                                      unit(u"u7"_s, u"Old/Photos"_s, true, u"Photos.\nFrom a trip."_s),
                                      unit(u"u8"_s, u"blank.txt"_s, false, QString())};
        // A designed folder without a description still gets its colon and trailing space, while a
        // kept folder without a summary ends at "(kept)". The item counts of kept folders do not
        // appear in this text.
        const std::vector<Restructurer::Structure::Folder> structure{{u"Work"_s, QString()},
                                                                     {u"Work/Invoices"_s, u"Bills to pay."_s}};
        const std::vector<Kept> kept{{u"Taxes"_s, 12, QString(), false}, {u"Music"_s, 3, u"Songs."_s, false}};
        // Quoted below the item's line: the summary's header, then its body.
        QString indented = summary;
        // Here the summary goes in whole, all 200 characters, and keeps its line feeds. The quote
        // mark is repeated after each of them, so a line of a summary cannot pass for an item line
        // such as "[u7] Old/Photos".
        indented.replace(u"\n"_s, u"\n    > "_s);
        const QString expected = u"Folder: Downloads\n"
                                 u"\n"
                                 u"Structure (use these exact paths):\n"
                                 u"- Work: \n"
                                 u"- Work/Invoices: Bills to pay.\n"
                                 u"- Taxes (kept)\n"
                                 u"- Music (kept): Songs.\n"
                                 u"\n"
                                 u"Items to file:\n"
                                 u"[u1] report.pdf\n"
                                 u"    > "_s
            + indented
            + u"\n"
              u"[u7] Old/Photos (folder)\n"
              u"    > Photos.\n"
              u"    > From a trip.\n"
              u"[u8] blank.txt\n"
              u"    > "_s;
        QCOMPARE(Restructurer::assignContent(units, structure, kept, u"Downloads"_s), expected);
        QVERIFY(indented.startsWith(u"Line one.\n    > Line two."_s));
    }

    void assignTextForAnEmptyBatch()
    {
        // Both headings stay when their lists are empty, and the text ends right after the last
        // one without a line feed.
        QCOMPARE(Restructurer::assignContent({}, {}, {}, u"D"_s),
                 u"Folder: D\n\nStructure (use these exact paths):\n\nItems to file:"_s);
    }

    void tools()
    {
        const auto &structure = Restructurer::structureTool();
        QCOMPARE(structure.name, u"submit_structure"_s);
        QCOMPARE(structure.description,
                 u"Submit the folder structure: every folder path (at most two levels) with a one-sentence description."_s);
        QCOMPARE(structure.description.size(), 100);
        QVERIFY(structure.strict);
        // The comparison is byte for byte, so the order of the keys counts as much as their
        // values. Each object forbids extra properties and lists all of its own as required. In a
        // move, the reason comes before the destination.
        QCOMPARE(structure.inputSchema.orderedData(),
                 QByteArray("{\"type\":\"object\",\"additionalProperties\":false,\"required\":[\"folders\"],\"properties\":"
                            "{\"folders\":{\"type\":\"array\",\"items\":{\"type\":\"object\",\"additionalProperties\":false,"
                            "\"required\":[\"path\",\"description\"],\"properties\":{\"path\":{\"type\":\"string\","
                            "\"description\":\"Relative path, \\\"/\\\" between levels, at most two levels.\"},"
                            "\"description\":{\"type\":\"string\",\"description\":\"One sentence: what belongs here. "
                            "Never empty.\"}}}}}}"));

        const auto &assignments = Restructurer::assignmentsTool();
        QCOMPARE(assignments.name, u"submit_assignments"_s);
        QCOMPARE(assignments.description,
                 u"Submit where each item goes in the structure, and which items stay where they are."_s);
        QCOMPARE(assignments.description.size(), 82);
        QVERIFY(assignments.strict);
        QCOMPARE(assignments.inputSchema.orderedData(),
                 QByteArray("{\"type\":\"object\",\"additionalProperties\":false,\"required\":[\"moves\",\"leave_in_place\"],"
                            "\"properties\":{\"moves\":{\"type\":\"array\",\"items\":{\"type\":\"object\","
                            "\"additionalProperties\":false,\"required\":[\"item_id\",\"reason\",\"destination\"],"
                            "\"properties\":{\"item_id\":{\"type\":\"string\",\"description\":\"The item's id, e.g. "
                            "\\\"u12\\\".\"},\"reason\":{\"type\":\"string\",\"description\":\"What it is and why it "
                            "belongs there, under 15 words. Never empty.\"},\"destination\":{\"type\":\"string\","
                            "\"description\":\"A folder path from the structure, exactly as listed.\"}}}},"
                            "\"leave_in_place\":{\"type\":\"array\",\"items\":{\"type\":\"object\","
                            "\"additionalProperties\":false,\"required\":[\"item_id\",\"reason\"],\"properties\":"
                            "{\"item_id\":{\"type\":\"string\"},\"reason\":{\"type\":\"string\",\"description\":"
                            "\"Why it stays, under 15 words. Never empty.\"}}}}}}"));
        // Equal addresses show that a second call returns the same object and does not build a new
        // one.
        QCOMPARE(&Restructurer::assignmentsTool(), &assignments);
    }

    void decodeStructure()
    {
        // Decoding skips unknown keys such as "note" and "extra" and judges no values: the blanks
        // in the path, the empty description and the third level all come through. Normalising and
        // refusing paths is left to RestructureValidator.
        const JSONValue value = JSONValue::parse(
            R"({"folders":[{"path":" work / x","description":"","note":"ignored"},{"path":"A/B/C","description":"Deep."}],"extra":true})");
        const auto structure = value.decode<Restructurer::Structure>();
        // The outer parentheses are needed because the preprocessor would otherwise take the
        // commas inside the braces for separators between macro arguments.
        QCOMPARE(structure.folders, (std::vector<Restructurer::Structure::Folder>{{u" work / x"_s, QString()},
                                                                                 {u"A/B/C"_s, u"Deep."_s}}));
    }

    void decodeAssignments()
    {
        const JSONValue value = JSONValue::parse(
            R"({"moves":[{"item_id":"u1","reason":" r ","destination":"Work"}],"leave_in_place":[{"item_id":"u2","reason":""}]})");
        const auto assignments = value.decode<Restructurer::Assignments>();
        QCOMPARE(assignments.moves, (std::vector<Restructurer::Assignments::Assignment>{{u"u1"_s, u" r "_s, u"Work"_s}}));
        QCOMPARE(assignments.leaveInPlace, (std::vector<ProposedPlan::Leave>{{u"u2"_s, QString()}}));
    }

    void unreadableAnswers_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("no leave_in_place") << QByteArray(R"({"moves":[]})");
        // One bad entry fails the whole answer, and the number 3 is not converted into the text
        // "3".
        QTest::newRow("numeric item_id") << QByteArray(R"({"moves":[{"item_id":3,"reason":"r","destination":"W"}],"leave_in_place":[]})");
        QTest::newRow("move without destination") << QByteArray(R"({"moves":[{"item_id":"u1","reason":"r"}],"leave_in_place":[]})");
        QTest::newRow("leave without reason") << QByteArray(R"({"moves":[],"leave_in_place":[{"item_id":"u1"}]})");
    }
    void unreadableAnswers()
    {
        QFETCH(QByteArray, json);
        QVERIFY_THROWS_EXCEPTION(JSONValue::DecodingError, JSONValue::parse(json).decode<Restructurer::Assignments>());
    }

    void unreadableStructure()
    {
        // A missing description is an error although an empty one decodes, and the "folders" key
        // has to be present as well.
        QVERIFY_THROWS_EXCEPTION(JSONValue::DecodingError,
                                 JSONValue::parse(R"({"folders":[{"path":"A"}]})").decode<Restructurer::Structure>());
        QVERIFY_THROWS_EXCEPTION(JSONValue::DecodingError, JSONValue::parse(R"({})").decode<Restructurer::Structure>());
    }
};

// Creates a QCoreApplication, not a GUI one, so the test needs no display.
QTEST_GUILESS_MAIN(RestructurerTest)
#include "tst_restructurer.moc"

/*
 * Pins down how folder descriptions are requested from the model and how its answer is read. Some
 * tests call the static pieces directly: the system prompt, the listing of folders, the tool
 * schema and the mapping from folder ids to paths. Others go through Fixture, which queues a
 * canned HTTP answer on a fake transport, runs the whole describe call and then looks at the
 * recorded request. An answer has to be queued with respond() before describe() when folders are
 * given, since the call sends a request and waits for its reply.
 */
#include "Plan/FolderDescriber.h"
#include "../AI/FakeTransport.h"
#include "TestSupport.h"

#include <QTest>

using namespace Qt::StringLiterals;

using Folder = FolderDescriber::Folder;
using Sample = FolderDescriber::Folder::Sample;

namespace {

// Builds a Messages API reply with a single tool call. The input is spliced in as raw JSON, so it
// must be valid JSON itself, while the stop reason and name are put between quotes without
// escaping.
QByteArray answer(const QByteArray &stopReason, const QByteArray &name, const QByteArray &input)
{
    return R"({"id":"msg_1","model":"claude-test","stop_reason":")" + stopReason
        + R"(","content":[{"type":"tool_use","id":"t1","name":")" + name + R"(","input":)" + input + "}]}";
}

struct Fixture
{
    // The fixture and the client share one transport object, which is why a test can queue answers
    // and read the recorded requests through f.transport.
    Fixture() { client.transport = transport; }

    // The temporary describer lives until the end of the full expression, so it is still there
    // while await runs the call. A PlannerError comes out of await as an exception and passes
    // through to the test.
    QMap<QString, QString> describe(const std::vector<Folder> &folders)
    {
        return TestSupport::await(FolderDescriber(client, u"claude-test"_s).describe(folders, u"Downloads"_s, u"key"_s));
    }

    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    AnthropicClient client;
};

const std::vector<Folder> twoFolders{{u"d1"_s, u"Finance"_s, 2, {}}, {u"d2"_s, u"Travel"_s, 0, {}}};

} // namespace

class DescriberTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void systemPromptIsExact()
    {
        // The exact byte count catches a changed length anywhere between the phrases checked
        // below, so an edit to the prompt has to update this number as well.
        QCOMPARE(FolderDescriber::systemPrompt.toUtf8().size(), 801);
        QVERIFY(FolderDescriber::systemPrompt.startsWith(u"You describe the folders in a user's folder"_s));
        QVERIFY(FolderDescriber::systemPrompt.endsWith(u"with every folder_id exactly once."_s));
        QCOMPARE(FolderDescriber::systemPrompt.count(u"\n\n"_s), 2);
        QVERIFY(FolderDescriber::systemPrompt.contains(QLatin1String(
            "(e.g. \"Job descriptions, staff reviews and other HR documents for the retreat centre's employees.\")")));
    }

    void content()
    {
        // These three samples sit around the limit of 100 characters. long150 has 148 + 2
        // characters and is cut to 100 plus an ellipsis; exactly100 stays whole without one. In
        // breakInside the line break becomes a space that counts towards the limit, so 50 + 1
        // leaves room for 49 of the 80 letters.
        const QString long150 = QString(148, QLatin1Char('a')) + u"\nb"_s;
        const QString exactly100 = QString(100, QLatin1Char('c'));
        const QString breakInside = QString(50, QLatin1Char('d')) + u"\n"_s + QString(80, QLatin1Char('e'));
        // The number in brackets comes from the folder's own count, not from its samples: d3 says
        // 4 items but lists five. A directory sample gets a slash and no text, a blank text drops
        // the colon too, and a folder without samples shows "(empty)".
        const std::vector<Folder> folders{
            {u"d1"_s, u"Finance"_s, 1, {Sample{u"tax.pdf"_s, false, u"  Tax return 2025.\n"_s}}},
            {u"d2"_s, u"Finance/Old"_s, 0, {}},
            {u"d3"_s, u"Projects"_s, 4,
             {Sample{u"Site"_s, true, std::nullopt}, Sample{u"blank.txt"_s, false, u" \n "_s},
              Sample{u"long.txt"_s, false, long150}, Sample{u"exact.txt"_s, false, exactly100},
              Sample{u"lines.txt"_s, false, breakInside}}},
        };
        const QString expected = u"Watched folder: Downloads\n"
                                 "\n"
                                 "Folders to describe:\n"
                                 "\n"
                                 "[d1] Finance (1 item)\n"
                                 "  - tax.pdf: Tax return 2025.\n"
                                 "\n"
                                 "[d2] Finance/Old (0 items)\n"
                                 "  (empty)\n"
                                 "\n"
                                 "[d3] Projects (4 items)\n"
                                 "  - Site/\n"
                                 "  - blank.txt\n"
                                 "  - long.txt: "_s + QString(100, QLatin1Char('a')) + u"\u2026\n"_s
                                 + u"  - exact.txt: "_s + exactly100 + u"\n"_s
                                 + u"  - lines.txt: "_s + QString(50, QLatin1Char('d')) + QLatin1Char(' ') + QString(49, QLatin1Char('e')) + u"\u2026"_s;
        QCOMPARE(FolderDescriber::content(folders, u"Downloads"_s), expected);
    }

    void toolSchemaIsExact()
    {
        const MessagesRequest::Tool &tool = FolderDescriber::tool();
        QCOMPARE(tool.name, u"submit_folder_descriptions"_s);
        QCOMPARE(tool.description, u"Submit a one-sentence description for every folder_id."_s);
        QVERIFY(tool.strict);
        const QByteArray expected =
            R"({"type":"object","additionalProperties":false,"required":["descriptions"],"properties":{)"
            R"("descriptions":{"type":"array","items":{"type":"object","additionalProperties":false,)"
            R"("required":["folder_id","description"],"properties":{)"
            // An ordinary literal here: moc misreads a lone apostrophe inside a raw string.
            "\"folder_id\":{\"type\":\"string\",\"description\":\"The folder's id from the request, e.g. \\\"d3\\\".\"},"
            R"("description":{"type":"string","description":"What belongs in this folder, one sentence under 25 words."}}}}}})";
        // The schema is compared as bytes, so the order of the keys matters as well as their
        // values.
        QCOMPARE(tool.inputSchema.orderedData(), expected);
    }

    void requestShape()
    {
        // A default client is enough here, because request() only builds the message and sends
        // nothing.
        const MessagesRequest request = FolderDescriber(AnthropicClient{}, u"claude-test"_s).request(twoFolders, u"Downloads"_s);
        QCOMPARE(request.model, u"claude-test"_s);
        QCOMPARE(request.maxTokens, 4096);
        QCOMPARE(request.system, std::optional<QString>(FolderDescriber::systemPrompt));
        QCOMPARE(request.messages.size(), size_t(1));
        QCOMPARE(request.messages[0].content, std::vector<MessagesRequest::ContentBlock>{
                     MessagesRequest::ContentBlock::text(FolderDescriber::content(twoFolders, u"Downloads"_s))});
        QVERIFY(!request.outputConfig);
        QCOMPARE(request.tools, std::optional(std::vector<MessagesRequest::Tool>{FolderDescriber::tool()}));
        // The tool choice names the tool the model must call, so this name and the one in tool()
        // have to change together.
        QCOMPARE(request.toolChoice, std::optional(MessagesRequest::ToolChoice{u"tool"_s, u"submit_folder_descriptions"_s}));
    }

    void noFoldersSendsNothing()
    {
        Fixture f;
        // No answer is queued: an empty list must return an empty map before the transport is
        // reached.
        QVERIFY(f.describe({}).isEmpty());
        QVERIFY(f.transport->requests.empty());
    }

    void descriptionsByPath()
    {
        // The id d1 is given to two folders, and the first one, Finance, keeps it. Work gets only
        // a blank description and "Left out" gets none, so neither appears in the map.
        const std::vector<Folder> folders{{u"d1"_s, u"Finance"_s, 2, {}}, {u"d1"_s, u"Shadow"_s, 1, {}},
                                          {u"d2"_s, u"Travel"_s, 0, {}}, {u"d3"_s, u"Work"_s, 0, {}},
                                          {u"d4"_s, u"Left out"_s, 0, {}}};
        // Texts are trimmed, and for a repeated id the last description wins, as with d2. The
        // unknown id d9 is ignored.
        const FolderDescriber::Result result{{
            {u"d1"_s, u"  Bank statements and bills.\n"_s},
            {u"d2"_s, u"Tickets."_s},
            {u"d2"_s, u"Tickets and bookings."_s},
            {u"d3"_s, u"   "_s},
            {u"d9"_s, u"Never asked about."_s},
        }};
        const QMap<QString, QString> expected{{u"Finance"_s, u"Bank statements and bills."_s},
                                              {u"Travel"_s, u"Tickets and bookings."_s}};
        QCOMPARE(FolderDescriber::descriptionsByPath(folders, result), expected);
    }

    void describeReadsTheAnswer()
    {
        Fixture f;
        f.transport->respond(200, answer("tool_use", "submit_folder_descriptions",
                                         R"({"descriptions":[{"folder_id":"d2","description":" Trips. "}]})"));
        // A partial answer is accepted: only d2 is described, so Finance is simply absent from the
        // map and no error is raised.
        QCOMPARE(f.describe(twoFolders), (QMap<QString, QString>{{u"Travel"_s, u"Trips."_s}}));
        QCOMPARE(f.transport->requests.size(), size_t(1));
        QCOMPARE(f.transport->requests[0].timeout, std::chrono::milliseconds(120000));
        // The expected body is built from the same folders and name as the call, so the request on
        // the wire must match what request() returns, byte for byte.
        QCOMPARE(f.transport->requests[0].body,
                 MessagesAPI::body(FolderDescriber(f.client, u"claude-test"_s).request(twoFolders, u"Downloads"_s)));
    }

    void unusableAnswers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind");
        const QByteArray good = R"({"descriptions":[{"folder_id":"d1","description":"Money."}]})";
        // The stop reason outweighs the content: this call is complete and well formed, yet
        // max_tokens still makes the answer Truncated.
        QTest::newRow("cut off with a complete call")
            << answer("max_tokens", "submit_folder_descriptions", good) << int(PlannerError::Kind::Truncated);
        QTest::newRow("another tool") << answer("tool_use", "submit_move_plan", good) << int(PlannerError::Kind::NoToolCall);
        QTest::newRow("no descriptions") << answer("tool_use", "submit_folder_descriptions", "{}")
                                         << int(PlannerError::Kind::Malformed);
        QTest::newRow("description not text")
            << answer("tool_use", "submit_folder_descriptions", R"({"descriptions":[{"folder_id":"d1","description":3}]})")
            << int(PlannerError::Kind::Malformed);
    }
    void unusableAnswers()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        Fixture f;
        f.transport->respond(200, body);
        try {
            f.describe(twoFolders);
            QFAIL("the answer must be refused");
        } catch (const PlannerError &error) {
            // The kind travels through the data table as an int, so both sides are compared as
            // ints.
            QCOMPARE(int(error.kind()), kind);
        }
    }

    void contentWithoutFolders()
    {
        // With no folders the text ends right after the heading, with no placeholder and no
        // trailing line break.
        QCOMPARE(FolderDescriber::content({}, u"Desk"_s), u"Watched folder: Desk\n\nFolders to describe:"_s);
    }
};

QTEST_GUILESS_MAIN(DescriberTest)
#include "tst_describer.moc"

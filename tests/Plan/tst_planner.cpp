/*
 * Pins down the request that asks the model where new items should go, and how its answer becomes
 * a ProposedPlan. The helpers at the top build folders, items and canned replies; the data-driven
 * tests then compare the prompt text and the decoded plan exactly. Text, thumbnails, tool and
 * request are checked without any network, through Planner's own functions. The last tests run
 * plan() against a fake transport, covering a decoded answer, refused answers and an HTTP error.
 * What the model proposes is only decoded here, not judged.
 */
#include "Plan/Planner.h"
#include "../AI/FakeTransport.h"
#include "TestSupport.h"

#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

// Lets Planner::Input travel through a QTest data column and QFETCH. The macro specialises a Qt
// template, so it has to stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(Planner::Input)

namespace {

FolderNode node(const QString &path, int count, const QStringList &samples = {}, std::vector<FolderNode> children = {})
{
    return {path, count, samples, std::move(children)};
}

// The id is what the prompt shows; the snapshot key gets a "vol:" prefix, so the two can't be
// mistaken for each other in an expected text. A missing summary and an empty one are different
// inputs, which is why the parameter is optional.
Planner::Input::Item entry(const QString &id, const QString &name, std::optional<QString> summary = std::nullopt)
{
    ItemSnapshot snapshot;
    snapshot.key = u"vol:"_s + id;
    snapshot.name = name;
    snapshot.summary = std::move(summary);
    return {id, snapshot};
}

// Unlike the tool name or stop reason, the content is inserted without quotes and must be a
// complete JSON array of blocks, such as the one toolCall() returns.
QByteArray answer(const QByteArray &stopReason, const QByteArray &content)
{
    return R"({"id":"msg_1","type":"message","model":"claude-test","stop_reason":")" + stopReason
        + R"(","content":)" + content + "}";
}

// A text block comes before the tool call, so the planner has to look past the first block to find
// the call.
QByteArray toolCall(const QByteArray &name, const QByteArray &input)
{
    return R"([{"type":"text","text":"Here you go."},{"type":"tool_use","id":"t1","name":")" + name + R"(","input":)"
        + input + "}]";
}

// Holds values that a stricter reader might change or reject: a destination with spaces and "..",
// an empty reason, the extra keys "confidence" and "extra", and an item i9 that the request
// doesn't contain. answerChecks expects all of it to decode, with only the extra keys dropped.
const QByteArray goodInput = R"({"moves":[{"item_id":"i1","destination":" ../x ","new_folder":true,)"
                             R"("new_folder_description":"","reason":"","confidence":0.9}],)"
                             R"("leave_in_place":[{"item_id":"i9","reason":"Unsure"}],"extra":1})";

Planner::Input downloads()
{
    Planner::Input input;
    input.watchedFolderName = u"Downloads"_s;
    return input;
}

} // namespace

class PlannerTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void systemPromptIsExact()
    {
        // Counts UTF-8 bytes, which equals the number of characters as long as the prompt stays
        // ASCII. Any edit that changes the length has to update this number.
        QCOMPARE(Planner::systemPrompt.toUtf8().size(), 1473);
        QVERIFY(Planner::systemPrompt.startsWith(u"You file newly arrived items in a user's folder"_s));
        QVERIFY(Planner::systemPrompt.endsWith(u"specific to the item's content."_s));
        QCOMPARE(Planner::systemPrompt.count(u"\n\n"_s), 2);
        // Straight quotes only: the model gets plain ASCII.
        QVERIFY(std::all_of(Planner::systemPrompt.cbegin(), Planner::systemPrompt.cend(),
                            [](QChar c) { return c.unicode() < 128; }));
    }

    void flattenIsPreOrder()
    {
        // Each parent comes directly before its children, and a whole branch is finished before
        // the next sibling: A, A/x, A/y, then B.
        const std::vector<FolderNode> outline{node(u"A"_s, 2, {}, {node(u"A/x"_s, 0), node(u"A/y"_s, 1)}), node(u"B"_s, 0)};
        QStringList paths;
        for (const FolderNode &folder : Planner::flatten(outline))
            paths << folder.path;
        QCOMPARE(paths, QStringList({u"A"_s, u"A/x"_s, u"A/y"_s, u"B"_s}));
        QVERIFY(Planner::flatten({}).empty());
        // Flattened entries keep their children, so A still carries its two subfolders although
        // they also appear as entries of their own.
        QCOMPARE(Planner::flatten(outline).front().children.size(), size_t(2));
    }

    void userText_data()
    {
        QTest::addColumn<Planner::Input>("input");
        QTest::addColumn<QString>("expected");

        Planner::Input example = downloads();
        example.folders = {node(u"Finance"_s, 3, {u"a.pdf"_s, u"b.pdf"_s})};
        // Descriptions are looked up by folder path. The full line runs count, description, then
        // samples, while the planned Travel folder has an empty description and so gets no colon.
        example.descriptions = {{u"Finance"_s, u"Statements and bills."_s}};
        example.plannedFolders = {{u"Travel"_s, QString()}};
        example.items = {entry(u"i1"_s, u"one.pdf"_s, u"<summary of the first item>"_s),
                         entry(u"i2"_s, u"two.pdf"_s, u"<summary of the second item>"_s)};
        QTest::newRow("example") << example
                                 << u"Watched folder: Downloads\n"
                                    "\n"
                                    "Existing folders:\n"
                                    "- Finance (3 items): Statements and bills. \u2014 e.g. a.pdf, b.pdf\n"
                                    "- Travel (being created in this run)\n"
                                    "\n"
                                    "New items to place:\n"
                                    "[i1] <summary of the first item>\n"
                                    "[i2] <summary of the second item>"_s;

        Planner::Input counts = downloads();
        // The nested folder is given inside One but is printed as a line of its own, with its full
        // path. Many has eight samples, of which only the first six are printed.
        counts.folders = {node(u"One"_s, 1, {}, {node(u"One/Sub"_s, 0)}), node(u"Many"_s, 8,
                          {u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s, u"6"_s, u"7"_s, u"8"_s})};
        // Only an empty description drops the colon. Three blanks count as text and are printed
        // untrimmed, so One/Sub ends in a colon and four spaces. Paths match by exact case, so
        // "many" does not describe "Many".
        counts.descriptions = {{u"One"_s, QString()}, {u"One/Sub"_s, u"   "_s}, {u"many"_s, u"Wrong case: not used."_s}};
        QTest::newRow("counts, notes, six of eight samples")
            << counts
            << u"Watched folder: Downloads\n"
               "\n"
               "Existing folders:\n"
               "- One (1 item)\n"
               "- One/Sub (0 items):    \n"
               "- Many (8 items) \u2014 e.g. 1, 2, 3, 4, 5, 6\n"
               "\n"
               "New items to place:"_s;

        // With neither existing nor planned folders the section says "(none yet)", while the list
        // of items simply stays empty.
        Planner::Input empty = downloads();
        QTest::newRow("none yet") << empty
                                  << u"Watched folder: Downloads\n\nExisting folders:\n(none yet)\n\nNew items to place:"_s;

        Planner::Input plannedOnly = downloads();
        // Planned folders are sorted, whatever order they are given in: B is 0x42, a is 0x61, b is
        // 0x62. The last two tell code points from UTF-16 units: U+FF21 comes before U+1F600, but
        // the emoji's first surrogate, 0xD83D, is smaller than 0xFF21 and would put it first in a
        // plain QChar comparison.
        plannedOnly.plannedFolders = {{u"b"_s, u"Bees."_s}, {u"B"_s, QString()}, {u"a"_s, u"As."_s},
                                      {u"\U0001F600 Fun"_s, QString()}, {u"\uff21 Wide"_s, QString()}};
        QTest::newRow("planned folders in code-point order")
            << plannedOnly
            << u"Watched folder: Downloads\n"
               "\n"
               "Existing folders:\n"
               "- B (being created in this run)\n"
               "- a (being created in this run): As.\n"
               "- b (being created in this run): Bees.\n"
               "- \uff21 Wide (being created in this run)\n"
               "- \U0001F600 Fun (being created in this run)\n"
               "\n"
               "New items to place:"_s;

        Planner::Input items = downloads();
        items.folders = {node(u"Work"_s, 2)};
        // An empty summary is printed as it is, leaving "[i1] " with nothing after it; only a
        // missing one falls back to the item's name, as for i2.
        items.items = {entry(u"i1"_s, u"empty summary.pdf"_s, QString()), entry(u"i2"_s, u"no summary.pdf"_s),
                       entry(u"i3"_s, u"x.pdf"_s, u"Kind: PDF\nName: x.pdf"_s)};
        // A summary's body goes on a quoted line: no text of the item's can start a line.
        QTest::newRow("items: empty summary, no summary, several lines")
            << items
            << u"Watched folder: Downloads\n"
               "\n"
               "Existing folders:\n"
               "- Work (2 items)\n"
               "\n"
               "New items to place:\n"
               "[i1] \n"
               "[i2] no summary.pdf\n"
               "[i3] Kind: PDF\n"
               "    > Name: x.pdf"_s;
    }
    void userText()
    {
        QFETCH(Planner::Input, input);
        QFETCH(QString, expected);
        QCOMPARE(Planner::userText(input), expected);
    }

    void toolSchemaIsExact()
    {
        const MessagesRequest::Tool &tool = Planner::tool();
        QCOMPARE(tool.name, u"submit_move_plan"_s);
        QCOMPARE(tool.description,
                 u"Submit where each new item should go. Every item_id must appear exactly once, in moves or leave_in_place."_s);
        QVERIFY(tool.strict);
        // Comparing addresses shows that tool() hands out one shared object instead of building
        // the schema at each call.
        QCOMPARE(&tool, &Planner::tool());
        const QByteArray expected =
            R"({"type":"object","additionalProperties":false,"required":["moves","leave_in_place"],"properties":{)"
            R"("moves":{"type":"array","items":{"type":"object","additionalProperties":false,)"
            R"("required":["item_id","reason","destination","new_folder","new_folder_description"],"properties":{)"
            R"("item_id":{"type":"string","description":"The item's id from the request, e.g. \"i3\"."},)"
            R"("reason":{"type":"string","description":"What the item is and why it belongs in the destination, under 15 words. Never empty."},)"
            R"("destination":{"type":"string","description":"A real, descriptive folder name or path relative to the watched folder, e.g. \"Receipts\" or \"Work/Contracts\". At most two levels."},)"
            R"("new_folder":{"type":"boolean","description":"True if this folder doesn't exist yet."},)"
            R"("new_folder_description":{"type":"string","description":"One sentence describing what belongs in the new folder. Empty string for existing folders."}}}},)"
            R"("leave_in_place":{"type":"array","items":{"type":"object","additionalProperties":false,)"
            R"("required":["item_id","reason"],"properties":{"item_id":{"type":"string"},)"
            R"("reason":{"type":"string","description":"Why it should stay, under 15 words. Never empty."}}}}}})";
        // A byte comparison, so the order of the properties is fixed too. In "moves" the reason
        // stands before the destination, both in the properties and in the required list.
        QCOMPARE(tool.inputSchema.orderedData(), expected);
    }

    void requestShape()
    {
        // The default client has no part in this test: request() only assembles the message, and
        // nothing is sent.
        const Planner planner(AnthropicClient{}, u"claude-test"_s);
        Planner::Input input = downloads();
        input.items = {entry(u"i1"_s, u"a.pdf"_s, u"A"_s)};
        const MessagesRequest request = planner.request(input);
        QCOMPARE(request.model, u"claude-test"_s);
        QCOMPARE(request.maxTokens, 8192);
        QCOMPARE(request.system, std::optional<QString>(Planner::systemPrompt));
        QCOMPARE(request.messages.size(), size_t(1));
        QCOMPARE(request.messages[0].role, MessagesRequest::Message::Role::User);
        // The message body must be exactly what userContent() gives for the same input, so the
        // tests of that function cover the request as well.
        QCOMPARE(request.messages[0].content, Planner::userContent(input));
        QVERIFY(!request.outputConfig);
        QCOMPARE(request.tools, std::optional(std::vector<MessagesRequest::Tool>{Planner::tool()}));
        // Names the tool the model must call. It has to stay equal to the name in tool(), and to
        // the name plan() looks for in the answer.
        QCOMPARE(request.toolChoice, std::optional(MessagesRequest::ToolChoice{u"tool"_s, u"submit_move_plan"_s}));
    }

    void thumbnailsFollowTheText()
    {
        Planner::Input input = downloads();
        input.items = {entry(u"i1"_s, u"a.jpg"_s, u"A"_s), entry(u"i2"_s, u"b.pdf"_s, u"B"_s), entry(u"i3"_s, u"c.png"_s)};
        // Without thumbnails the content is a single text block, however many items there are.
        QCOMPARE(Planner::userContent(input).size(), size_t(1));

        // The length of 10 covers the four header bytes and " first". The space also ends the hex
        // escape: without it the "f" would be read as another hex digit.
        input.items[0].snapshot.thumbnail = QByteArray("\xff\xd8\xff\xe0 first", 10);
        // 3000 bytes become 4000 base64 characters, long enough to reveal an encoder that wraps
        // its lines. These bytes belong to a .png item and are not JPEG data, yet the block is
        // still labelled image/jpeg: the type is fixed, not detected.
        input.items[2].snapshot.thumbnail = QByteArray(3000, 'x');
        const std::vector<MessagesRequest::ContentBlock> blocks = Planner::userContent(input);
        // Each thumbnail follows a label with its item's id, since an image block carries no id
        // itself. Item i2 has none and adds no blocks, so the labels go from i1 straight to i3.
        const std::vector<MessagesRequest::ContentBlock> expected{
            MessagesRequest::ContentBlock::text(Planner::userText(input)),
            MessagesRequest::ContentBlock::text(u"Thumbnail of [i1]:"_s),
            MessagesRequest::ContentBlock::image(u"image/jpeg"_s, u"/9j/4CBmaXJzdA=="_s),
            MessagesRequest::ContentBlock::text(u"Thumbnail of [i3]:"_s),
            MessagesRequest::ContentBlock::image(u"image/jpeg"_s, QString::fromLatin1(QByteArray(3000, 'x').toBase64())),
        };
        QCOMPARE(blocks, expected);
        // Index 4 is the second image, after the prompt text, the first label and image, and the
        // second label. std::get throws if another kind of block stands there.
        QVERIFY(!std::get<MessagesRequest::ContentBlock::Image>(blocks[4].block).base64.contains(u'\n'));
    }

    void answerChecks_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure"); // empty: the answer decodes
        // For refused answers the column holds either the exact error text or the marker
        // "malformed", for errors whose text ends in a varying detail.
        QTest::newRow("decodes, extra keys ignored") << answer("tool_use", toolCall("submit_move_plan", goodInput)) << QString();
        // The tool input is the same complete one as in the first row, so only the stop reason can
        // cause the refusal.
        QTest::newRow("max_tokens with a complete call")
            << answer("max_tokens", toolCall("submit_move_plan", goodInput)) << PlannerError::truncated().text();
        QTest::newRow("another tool") << answer("tool_use", toolCall("submit_other", goodInput)) << PlannerError::noToolCall().text();
        QTest::newRow("text only") << answer("end_turn", R"([{"type":"text","text":"Sorry."}])") << PlannerError::noToolCall().text();
        QTest::newRow("no leave_in_place")
            << answer("tool_use", toolCall("submit_move_plan", R"({"moves":[]})")) << u"malformed"_s;
        // A boolean sent as the string "true" is not converted; the whole answer is refused.
        QTest::newRow("new_folder as text")
            << answer("tool_use", toolCall("submit_move_plan",
                                           R"({"moves":[{"item_id":"i1","destination":"A","new_folder":"true",)"
                                           R"("new_folder_description":"","reason":"r"}],"leave_in_place":[]})"))
            << u"malformed"_s;
        // The description is required even when new_folder is false. An empty string is accepted,
        // as in goodInput, but a missing key is not.
        QTest::newRow("move without description")
            << answer("tool_use", toolCall("submit_move_plan",
                                           R"({"moves":[{"item_id":"i1","destination":"A","new_folder":false,)"
                                           R"("reason":"r"}],"leave_in_place":[]})"))
            << u"malformed"_s;
        QTest::newRow("input not an object") << answer("tool_use", toolCall("submit_move_plan", "[1,2]")) << u"malformed"_s;
    }
    void answerChecks()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        auto transport = std::make_shared<FakeTransport>();
        transport->respond(200, body);
        AnthropicClient client;
        client.transport = transport;
        const Planner planner(client, u"claude-test"_s);
        Planner::Input input = downloads();
        // Only i1 is sent, while goodInput also speaks of i9. The plan still decodes, so matching
        // ids against the request is not part of plan().
        input.items = {entry(u"i1"_s, u"a.pdf"_s, u"A"_s)};
        try {
            const ProposedPlan plan = TestSupport::await(planner.plan(input, u"key"_s));
            QVERIFY2(failure.isEmpty(), "the answer should have been refused");
            // Taken as sent: nothing trimmed, judged or filled in.
            const ProposedPlan expected{{{u"i1"_s, u" ../x "_s, true, QString(), QString()}}, {{u"i9"_s, u"Unsure"_s}}};
            // The empty strings in the answer are expected as null QStrings here; QString treats
            // the two as equal.
            QCOMPARE(plan, expected);
        } catch (const PlannerError &error) {
            if (failure == u"malformed"_s) {
                QCOMPARE(error.kind(), PlannerError::Kind::Malformed);
                // Only the fixed start of the text is compared, because what follows the colon
                // depends on the decoding error. That detail must not be empty.
                QVERIFY(error.text().startsWith(u"Claude\u2019s plan couldn\u2019t be read: "_s));
                QVERIFY(!error.message().isEmpty());
            } else {
                QCOMPARE(error.text(), failure);
            }
        }
        // Runs after accepted and refused answers alike, so a refusal must not lead to a second
        // request.
        QCOMPARE(transport->requests.size(), size_t(1));
        // Rebuilds the body from the same input, so plan() must send exactly what request()
        // describes.
        QCOMPARE(transport->requests[0].body, MessagesAPI::body(planner.request(input)));
        QCOMPARE(transport->requests[0].timeout, std::chrono::milliseconds(120000));
    }

    void clientErrorsPassThrough()
    {
        auto transport = std::make_shared<FakeTransport>();
        transport->respond(401, R"({"type":"error","error":{"type":"authentication_error","message":"bad key"}})");
        AnthropicClient client;
        client.transport = transport;
        const Planner planner(client, u"claude-test"_s);
        try {
            // The input has no items, yet the request is still sent and meets the queued 401.
            // FolderDescriber, by contrast, returns early when it has no folders.
            TestSupport::await(planner.plan(downloads(), u"key"_s));
            QFAIL("a rejected key must fail the call");
        } catch (const AnthropicError &error) {
            // The client's error arrives with its own type, status and message. Wrapped in a
            // PlannerError it would miss this catch and fail the test.
            QCOMPARE(error, AnthropicError::http(401, u"authentication_error"_s, u"bad key"_s));
        }
    }
};

QTEST_GUILESS_MAIN(PlannerTest)
#include "tst_planner.moc"

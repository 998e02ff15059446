/*
 * Tests how a folder listing becomes a model request and how the reply becomes a plan and a new
 * folder list. Small builders make folders, entries and loose items in memory, and the prompt
 * tests compare the text built from them character for character, so a change of wording or
 * spacing shows up here. The decoding tests send a canned reply through a fake transport, so the
 * real client code runs without a network. The last group feeds hand-written validated plans to
 * foldersAfter and compares the resulting folders as lines of text.
 */
#include "Plan/Reorganiser.h"

#include "../AI/FakeTransport.h"
#include "TestSupport.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Lets QTest carry a Folder in a data table column and QFETCH read it back. It stands at global
// scope because the macro specialises a Qt template, which can't be done from inside the unnamed
// namespace below.
Q_DECLARE_METATYPE(Reorganiser::Folder)

namespace {

using Folder = Reorganiser::Folder;

// Builds a scanned entry from its name alone; the path is made up and nothing is created on disk.
// A package such as "Tool.app" sets both flags, since it is a directory that the prompt shows like
// a file.
ScannedItem entry(const QString &name, bool isDirectory = false, bool isPackage = false)
{
    ScannedItem item;
    item.url = u"/home/user/Downloads/"_s + name;
    item.name = name;
    item.isDirectory = isDirectory;
    item.isPackage = isPackage;
    return item;
}

// Builds a folder whose itemCount is given apart from its children, so a test can claim more items
// than it lists: 40 items with two children makes the prompt say "and 38 more".
Folder folder(const QString &id, const QString &path, int itemCount, bool appCreated, const QString &description,
              const std::vector<ScannedItem> &children = {})
{
    Folder f;
    f.id = id;
    f.path = path;
    f.itemCount = itemCount;
    f.appCreated = appCreated;
    f.description = description;
    // Child ids count from 1 and extend the folder's id, so the first child of "f1" is "f1.c1".
    int number = 0;
    for (const auto &child : children)
        f.children.push_back({id + u".c"_s + QString::number(++number), child});
    return f;
}

// Builds a loose item whose id, key and file name all come from one number: 7 gives "i7", "v:7"
// and "item7.jpg". A missing summary and an empty one are different cases: the first makes the
// prompt fall back to the file name, the second prints nothing after the id.
Reorganiser::LooseItem loose(int number, std::optional<QString> summary, std::optional<QByteArray> thumbnail = {})
{
    ItemSnapshot snapshot;
    snapshot.key = u"v:"_s + QString::number(number);
    snapshot.name = u"item"_s + QString::number(number) + u".jpg"_s;
    snapshot.summary = std::move(summary);
    snapshot.thumbnail = std::move(thumbnail);
    return {u"i"_s + QString::number(number), snapshot};
}

// Returns the text of the leading block. The content must not be empty and must start with a text
// block, as std::get throws for another kind.
QString firstText(const Reorganiser::Input &input)
{
    const auto blocks = Reorganiser::userContent(input);
    return std::get<MessagesRequest::ContentBlock::Text>(blocks.front().block).text;
}

// Turns folders into "id path = description" lines, so one comparison covers numbering, order,
// paths and notes. A folder that still has a count, the app's mark, children or its scanned item
// gains " (not plain)" and so fails the comparison.
QStringList describe(const std::vector<Folder> &folders)
{
    QStringList out;
    for (const Folder &f : folders) {
        // Later batches see every folder as a plain user's folder.
        const bool plain = f.itemCount == 0 && !f.appCreated && f.children.empty() && !f.item;
        out << f.id + u' ' + f.path + u" = "_s + f.description + (plain ? QString() : u" (not plain)"_s);
    }
    return out;
}

// Wraps a tool input in a complete response, after a text block that the decoder has to skip. The
// input is pasted in unescaped, so it must itself be valid JSON.
const char *reply(const char *input, const char *stopReason = "tool_use")
{
    // The buffer is shared by all calls, so a returned pointer holds only until the next call.
    // Callers that need several replies copy each into a QByteArray first.
    static QByteArray body;
    body = QByteArray(R"({"id":"msg_1","model":"m","stop_reason":")") + stopReason
        + R"(","content":[{"type":"text","text":"Here."},{"type":"tool_use","id":"t1","name":"submit_reorganise_plan","input":)"
        + input + "}]}";
    return body.constData();
}

// A reorganiser wired to a fake transport. The fixture keeps its own pointer to the transport, so
// a test can queue a response before planning and inspect the recorded requests afterwards.
struct Fixture
{
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    Reorganiser reorganiser;

    Fixture()
    {
        reorganiser.client.transport = transport;
        reorganiser.model = u"claude-test"_s;
    }

    // Runs a plan to its end and returns the result; a failure surfaces as a thrown PlannerError,
    // which planFailures catches. The input can stay almost empty because the queued response
    // decides the outcome.
    ProposedReorganisation plan()
    {
        Reorganiser::Input input;
        input.watchedFolderName = u"Downloads"_s;
        return TestSupport::await(reorganiser.plan(input, u"sk-test"_s));
    }
};

} // namespace

// QTest runs the private slots as tests, and a slot ending in _data fills the table for the slot
// of the same name.
class ReorganiserTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void systemPrompt()
    {
        // The size is in UTF-8 bytes, not characters, so any edit that changes the prompt's length
        // must update this number too.
        QCOMPARE(Reorganiser::systemPrompt.toUtf8().size(), 1815);
        QVERIFY(Reorganiser::systemPrompt.startsWith(u"You tidy a user's folder (often Downloads)."_s));
        QVERIFY(Reorganiser::systemPrompt.contains(u"only folders marked \"can change\""_s));
        QVERIFY(Reorganiser::systemPrompt.endsWith(u"Keep reasons under 15 words."_s));
        QCOMPARE(Reorganiser::systemPrompt.count(u"\n\n"_s), 3);
    }

    void tool()
    {
        const auto &tool = Reorganiser::tool();
        QCOMPARE(tool.name, u"submit_reorganise_plan"_s);
        QCOMPARE(tool.description, u"Submit folder renames/merges, item moves, and items to leave in place."_s);
        QCOMPARE(tool.description.size(), 70);
        QVERIFY(tool.strict);
        // Compares addresses: repeated calls must hand out the same object, not an equal copy.
        QCOMPARE(&Reorganiser::tool(), &tool);
        // The schema is compared as bytes, so the order of the keys counts as well as their
        // content. In each object "reason" is listed ahead of the choice it explains, such as
        // "action" or "destination". The literals are cut at arbitrary points and joined by the
        // compiler, so an edit may have to span two of them.
        const QByteArray expected = "{\"type\":\"object\",\"additionalProperties\":false,\"required\":[\"folder_changes\",\"moves\",\"lea"
            "ve_in_place\"],\"properties\":{\"folder_changes\":{\"type\":\"array\",\"items\":{\"type\":\"object\""
            ",\"additionalProperties\":false,\"required\":[\"folder_id\",\"reason\",\"action\",\"target\",\"targe"
            "t_description\"],\"properties\":{\"folder_id\":{\"type\":\"string\",\"description\":\"The folder's i"
            "d, e.g. \\\"f2\\\". Only folders marked can change.\"},\"reason\":{\"type\":\"string\",\"description"
            "\":\"Why, under 15 words. Never empty.\"},\"action\":{\"type\":\"string\",\"enum\":[\"rename\",\"mer"
            "ge\"]},\"target\":{\"type\":\"string\",\"description\":\"rename: the new path (must not exist). merg"
            "e: the folder to merge into.\"},\"target_description\":{\"type\":\"string\",\"description\":\"One se"
            "ntence for a renamed or newly created target; empty otherwise.\"}}}},\"moves\":{\"type\":\"array\",\""
            "items\":{\"type\":\"object\",\"additionalProperties\":false,\"required\":[\"item_id\",\"reason\",\"d"
            "estination\",\"new_folder\",\"new_folder_description\"],\"properties\":{\"item_id\":{\"type\":\"stri"
            "ng\",\"description\":\"A loose item id (\\\"i3\\\"), a folder child id (\\\"f2.c1\\\"), or a user's "
            "top-level folder id (\\\"f4\\\") to move it whole.\"},\"reason\":{\"type\":\"string\",\"description\""
            ":\"What the item is and why it belongs there, under 15 words. Never empty.\"},\"destination\":{\"typ"
            "e\":\"string\",\"description\":\"Folder path relative to the watched folder. At most two levels.\"},"
            "\"new_folder\":{\"type\":\"boolean\"},\"new_folder_description\":{\"type\":\"string\",\"description\""
            ":\"One sentence for a new folder; empty for existing folders.\"}}}},\"leave_in_place\":{\"type\":\"a"
            "rray\",\"items\":{\"type\":\"object\",\"additionalProperties\":false,\"required\":[\"item_id\",\"rea"
            "son\"],\"properties\":{\"item_id\":{\"type\":\"string\"},\"reason\":{\"type\":\"string\",\"descripti"
            "on\":\"Why it should stay, under 15 words. Never empty.\"}}}}}}";
        QCOMPARE(tool.inputSchema.orderedData(), expected);
    }

    void exampleText()
    {
        // Covers both kinds of folder in one prompt. Children of a folder that can change carry
        // ids and can be moved; those of a user's folder are listed with a dash and no id, so the
        // model has nothing to name them by.
        Reorganiser::Input input;
        input.watchedFolderName = u"Downloads"_s;
        input.folders = {
            folder(u"f1"_s, u"Receipts"_s, 2, true, u"Shop and bill receipts."_s, {entry(u"a.pdf"_s), entry(u"b.pdf"_s)}),
            folder(u"f2"_s, u"Work"_s, 40, false, QString(), {entry(u"IMG_1.jpg"_s), entry(u"IMG_2.jpg"_s)}),
            folder(u"f3"_s, u"Work/Archive"_s, 1, false, QString(), {entry(u"2019"_s, true)}),
        };
        input.looseItems = {loose(1, u"summary of the loose item"_s)};
        const QString expected = u"Watched folder: Downloads\n"
                                 u"\n"
                                 u"Folders:\n"
                                 u"[f1] Receipts (2 items; can change): Shop and bill receipts.\n"
                                 u"    [f1.c1] a.pdf\n"
                                 u"    [f1.c2] b.pdf\n"
                                 u"[f2] Work (40 items; user's folder, don't rename or merge)\n"
                                 u"    - IMG_1.jpg\n"
                                 u"    - IMG_2.jpg\n"
                                 u"    \u2026 and 38 more\n"
                                 u"[f3] Work/Archive (1 item; user's folder, don't rename or merge)\n"
                                 u"    - 2019 (folder)\n"
                                 u"\n"
                                 u"Loose items at the top level:\n"
                                 u"[i1] summary of the loose item"_s;
        QCOMPARE(firstText(input), expected);
        // No loose item has a thumbnail, so the text is the only block.
        QCOMPARE(Reorganiser::userContent(input).size(), std::size_t(1));
    }

    void folderLines_data()
    {
        QTest::addColumn<Folder>("shown");
        QTest::addColumn<QString>("expected");
        // Without a description the line ends at the bracket, with no colon.
        QTest::newRow("no entries") << folder(u"f1"_s, u"Empty"_s, 0, true, QString())
                                    << u"[f1] Empty (0 items; can change)"_s;
        // Only an empty note drops the colon. Two blanks are kept, so three spaces follow the
        // colon: the separator and the note itself.
        QTest::newRow("blank note printed as is") << folder(u"f1"_s, u"Notes"_s, 1, true, u"  "_s, {entry(u"n.txt"_s)})
                                                  << u"[f1] Notes (1 item; can change):   \n    [f1.c1] n.txt"_s;
        // Three items and three children leave nothing over, so there is no "more" line. "lib" is
        // marked as a folder, while the package "Tool.app" is not.
        QTest::newRow("all children shown")
            << folder(u"f2"_s, u"Apps"_s, 3, false, QString(),
                      {entry(u"Tool.app"_s, true, true), entry(u"lib"_s, true), entry(u"a.txt"_s)})
            << u"[f2] Apps (3 items; user's folder, don't rename or merge)\n    - Tool.app\n    - lib (folder)\n    - a.txt"_s;
        // Ten items less the three shown gives "and 7 more".
        QTest::newRow("seven more")
            << folder(u"f3"_s, u"Bills"_s, 10, true, QString(), {entry(u"a"_s), entry(u"b"_s), entry(u"c"_s)})
            << u"[f3] Bills (10 items; can change)\n    [f3.c1] a\n    [f3.c2] b\n    [f3.c3] c\n    \u2026 and 7 more"_s;
    }
    void folderLines()
    {
        QFETCH(Folder, shown);
        QFETCH(QString, expected);
        Reorganiser::Input input;
        input.watchedFolderName = u"D"_s;
        input.folders = {shown};
        // The summary is present but empty, so the last line ends right after "[i1] " and the file
        // name is not used in its place.
        input.looseItems = {loose(1, QString())};
        QCOMPARE(firstText(input), u"Watched folder: D\n\nFolders:\n"_s + expected + u"\n\nLoose items at the top level:\n[i1] "_s);
    }

    void emptyInput()
    {
        Reorganiser::Input input;
        input.watchedFolderName = u"Downloads"_s;
        // With no summary at all, the item is shown by its file name.
        input.looseItems = {loose(7, std::nullopt)};
        QCOMPARE(firstText(input), u"Watched folder: Downloads\n\nFolders:\n(none yet)\n\nLoose items at the top level:\n[i7] item7.jpg"_s);
        input.looseItems.clear();
        QVERIFY(firstText(input).endsWith(u"Loose items at the top level:\n(none)"_s));
    }

    void thumbnails_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("withoutFirst");
        QTest::addColumn<QStringList>("expectedIDs");
        QStringList first20;
        for (int i = 1; i <= 20; ++i)
            first20 << u"i"_s + QString::number(i);
        QStringList eleventhOn;
        for (int i = 11; i <= 30; ++i)
            eleventhOn << u"i"_s + QString::number(i);
        QTest::newRow("25 with thumbnails") << 25 << 0 << first20;
        // The limit of 20 counts thumbnails sent, not items looked at. Items 1 to 10 have none and
        // use up no places, so 11 to 30 all fit.
        QTest::newRow("first 10 without") << 30 << 10 << eleventhOn;
        QTest::newRow("none") << 3 << 3 << QStringList{};
    }
    void thumbnails()
    {
        QFETCH(int, count);
        QFETCH(int, withoutFirst);
        QFETCH(QStringList, expectedIDs);
        Reorganiser::Input input;
        for (int i = 1; i <= count; ++i)
            input.looseItems.push_back(loose(i, u"s"_s, i > withoutFirst ? std::optional(QByteArray("jpeg") + QByteArray::number(i)) : std::nullopt));
        const auto blocks = Reorganiser::userContent(input);
        // The prompt text comes first, then a label and an image per thumbnail: 20 thumbnails make
        // 41 blocks. Label k is therefore at 1 + 2k and its image at 2 + 2k.
        QCOMPARE(blocks.size(), std::size_t(1 + 2 * expectedIDs.size()));
        for (qsizetype k = 0; k < expectedIDs.size(); ++k) {
            const auto &label = std::get<MessagesRequest::ContentBlock::Text>(blocks.at(1 + 2 * k).block);
            QCOMPARE(label.text, u"Thumbnail of ["_s + expectedIDs.at(k) + u"]:"_s);
            const auto &image = std::get<MessagesRequest::ContentBlock::Image>(blocks.at(2 + 2 * k).block);
            QCOMPARE(image.mediaType, u"image/jpeg"_s);
            // The fake image bytes hold the item's number, "jpeg11" for "i11", so an image paired
            // with the wrong label fails here.
            QCOMPARE(image.base64, QString::fromLatin1((QByteArray("jpeg") + expectedIDs.at(k).mid(1).toLatin1()).toBase64()));
        }
    }

    void request()
    {
        Reorganiser reorganiser;
        reorganiser.model = u"claude-test"_s;
        Reorganiser::Input input;
        input.watchedFolderName = u"Downloads"_s;
        const MessagesRequest request = reorganiser.request(input);
        QCOMPARE(request.model, u"claude-test"_s);
        QCOMPARE(request.maxTokens, 32000);
        QCOMPARE(request.system, std::optional(Reorganiser::systemPrompt));
        QCOMPARE(request.messages.size(), std::size_t(1));
        QCOMPARE(request.messages.front().role, MessagesRequest::Message::Role::User);
        QCOMPARE(request.messages.front().content, Reorganiser::userContent(input));
        QVERIFY(!request.outputConfig);
        QCOMPARE(request.tools, std::optional(std::vector{Reorganiser::tool()}));
        // The choice names the one tool offered, so the model must answer by calling it rather
        // than in prose.
        QCOMPARE(request.toolChoice, std::optional(MessagesRequest::ToolChoice{u"tool"_s, u"submit_reorganise_plan"_s}));
    }

    void planDecodes()
    {
        Fixture f;
        // The unknown field "extra" must be ignored rather than make the decoding fail.
        f.transport->respond(200, reply(R"({"folder_changes":[{"folder_id":"f1","reason":"r","action":"move","target":"T","target_description":"","extra":1}],"moves":[{"item_id":"i1","reason":"r","destination":"D","new_folder":true,"new_folder_description":"d"}],"leave_in_place":[{"item_id":"i2","reason":"busy"}]})"));
        const ProposedReorganisation proposal = f.plan();
        // A free-text action decodes; the validator refuses it later.
        QCOMPARE(proposal.folderChanges, (std::vector<ProposedReorganisation::FolderChange>{{u"f1"_s, u"r"_s, u"move"_s, u"T"_s, QString()}}));
        // The struct keeps the reason last although the JSON has it second, so these values are
        // not in the order of the reply.
        QCOMPARE(proposal.moves, (std::vector<ProposedPlan::Move>{{u"i1"_s, u"D"_s, true, u"d"_s, u"r"_s}}));
        QCOMPARE(proposal.leaveInPlace, (std::vector<ProposedPlan::Leave>{{u"i2"_s, u"busy"_s}}));
        QCOMPARE(f.transport->requests.size(), std::size_t(1));
        // Five minutes, as a plan for a whole folder can take long to write.
        QCOMPARE(f.transport->requests.front().timeout, std::chrono::milliseconds(300000));
    }

    void planFailures_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        const char *complete = R"({"folder_changes":[],"moves":[],"leave_in_place":[]})";
        // The stop reason wins over the content: even a call that parses is refused when the reply
        // was cut off, since entries may be missing from it.
        QTest::newRow("max_tokens with a complete call") << QByteArray(reply(complete, "max_tokens"))
                                                         << u"Claude\u2019s plan was cut off (max_tokens)."_s;
        // A call to a tool of another name counts as no plan.
        QTest::newRow("no tool call")
            << QByteArray(R"({"id":"m","model":"m","stop_reason":"end_turn","content":[{"type":"tool_use","id":"t","name":"submit_move_plan","input":{}}]})")
            << u"Claude didn\u2019t return a plan."_s;
        QTest::newRow("missing folder_changes") << QByteArray(reply(R"({"moves":[],"leave_in_place":[]})"))
                                                << u"Claude\u2019s plan couldn\u2019t be read: "_s;
        // "new_folder" is the string "true" here, and it must not be converted to a boolean.
        QTest::newRow("wrong type") << QByteArray(reply(R"({"folder_changes":[],"moves":[{"item_id":"i1","reason":"r","destination":"D","new_folder":"true","new_folder_description":""}],"leave_in_place":[]})"))
                                    << u"Claude\u2019s plan couldn\u2019t be read: "_s;
    }
    void planFailures()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        Fixture f;
        f.transport->respond(200, body);
        // Only PlannerError is caught, so any other exception type still fails the test.
        try {
            f.plan();
            QFAIL("the plan should not be usable");
        } catch (const PlannerError &error) {
            // Only the start is compared, because the detail after the colon depends on what
            // failed to decode.
            QVERIFY2(error.text().startsWith(expected), qPrintable(error.text()));
            if (expected.endsWith(u": "_s))
                QVERIFY(error.text().size() > expected.size()); // says what could not be read
        }
    }

    void foldersAfterRenameWithSubfolder()
    {
        // The renamed folder has a subfolder in the list. "Receipts/Old" drops out of the result
        // along with the old path and is not carried over to "Finance/Receipts".
        const std::vector<Folder> original{
            folder(u"f1"_s, u"Receipts"_s, 2, true, u"Old note."_s),
            folder(u"f2"_s, u"Receipts/Old"_s, 1, true, QString()),
            folder(u"f3"_s, u"work"_s, 5, false, u"Work files."_s),
            folder(u"f4"_s, u"Apps"_s, 5, false, QString()),
        };
        ValidatedPlan plan;
        // The change says "receipts" while the folder is "Receipts", so the match has to ignore
        // case. The target's description replaces the old note.
        plan.folderChanges.push_back({u"receipts"_s, ValidatedPlan::FolderChange::Action::Rename, u"Finance/Receipts"_s,
                                      u"r"_s, true, u"Shop receipts."_s});
        // "Finance" is in the list only as the parent of the new target, and takes its description
        // from these notes. "Apps" existed before, so its note is not used and its description
        // stays empty.
        const QMap<QString, QString> notes{{u"Finance"_s, u"Money matters."_s}, {u"Apps"_s, u"ignored"_s}};
        QCOMPARE(describe(Reorganiser::foldersAfter(plan, original, notes)),
                 (QStringList{u"f1 Apps = "_s, u"f2 Finance = Money matters."_s, u"f3 Finance/Receipts = Shop receipts."_s,
                              u"f4 work = Work files."_s}));
        // Without notes the added parent is still listed, with an empty description.
        QCOMPARE(describe(Reorganiser::foldersAfter(plan, original, {})).value(1), u"f2 Finance = "_s);
    }

    void foldersAfterAdditions()
    {
        // "Folder 9" must come before "Folder 10" in the result, so digits are sorted by value,
        // and ids are given out afresh after sorting.
        const std::vector<Folder> original{folder(u"f1"_s, u"Travel"_s, 2, false, u"Trips."_s),
                                           folder(u"f2"_s, u"Folder 10"_s, 0, false, QString()),
                                           folder(u"f3"_s, u"Folder 9"_s, 0, false, QString())};
        ValidatedPlan plan;
        plan.folderChanges.push_back({u"Old"_s, ValidatedPlan::FolderChange::Action::Merge, u"Paperwork"_s, u"r"_s, true, QString()});
        // "travel" and "PAPERWORK" differ only in case from folders already in the list, so they
        // add nothing and their descriptions are dropped. "Zeta" has an empty description and gets
        // its note instead.
        plan.newFolders = {{u"travel"_s, u"Duplicate."_s}, {u"b/x"_s, u"Lower b."_s}, {u"B/y"_s, u"Upper B."_s},
                           {u"PAPERWORK"_s, u"Again."_s}, {u"Zeta"_s, QString()}};
        const QMap<QString, QString> notes{{u"Paperwork"_s, u"Papers."_s}, {u"Zeta"_s, u"Last."_s}, {u"B"_s, u"Bee."_s}};
        // Code-point order puts "B/y" before "b/x", so "B" becomes the parent both share.
        QCOMPARE(describe(Reorganiser::foldersAfter(plan, original, notes)),
                 (QStringList{u"f1 B = Bee."_s, u"f2 b/x = Lower b."_s, u"f3 B/y = Upper B."_s, u"f4 Folder 9 = "_s,
                              u"f5 Folder 10 = "_s, u"f6 Paperwork = Papers."_s, u"f7 Travel = Trips."_s, u"f8 Zeta = Last."_s}));
    }

    void foldersAfterFolderMovedWhole()
    {
        std::vector<Folder> original{folder(u"f1"_s, u"Unzipped"_s, 3, false, QString()),
                                     folder(u"f2"_s, u"Unzipped/Docs"_s, 1, false, QString()),
                                     folder(u"f3"_s, u"Photos"_s, 3, false, QString()),
                                     folder(u"f4"_s, u"Photos/2019"_s, 3, false, QString())};
        // The scanned item marks a top-level folder that can be moved whole. It must be gone from
        // the result, or describe would report the folder as not plain.
        original[0].item = entry(u"Unzipped"_s, true);
        original[2].item = entry(u"Photos"_s, true);
        // A move of the same name from inside a folder is not the user's top-level folder.
        ValidatedPlan plan;
        // An empty current folder means the item sits at the top level, so this matches "Unzipped"
        // despite the case, and "Unzipped/Docs" leaves the list with it.
        plan.accepted.push_back({u"v:1"_s, u"unzipped"_s, true, u"/x/Unzipped"_s, QString(), u"Archive"_s, true, u"r"_s, {}});
        // This "Photos" lies inside "Old", so the top-level "Photos" and its subfolder stay.
        plan.accepted.push_back({u"v:2"_s, u"Photos"_s, true, u"/x/Old/Photos"_s, u"Old"_s, u"Media"_s, true, u"r"_s, {}});
        // "Archive" and "Media" are missing although the moves create them: new folders are taken
        // from the plan's newFolders, which is empty here.
        QCOMPARE(describe(Reorganiser::foldersAfter(plan, original, {})),
                 (QStringList{u"f1 Photos = "_s, u"f2 Photos/2019 = "_s}));
    }
};

// Runs the tests with a core application only, so no display is needed. The moc file has to be
// included below because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(ReorganiserTest)
#include "tst_reorganiser.moc"

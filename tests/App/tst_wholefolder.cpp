// Organise and Restructure end to end: a real organiser over a real folder, the fake Messages API
// answering, plans applied and undone on disk.

#include "EngineHarness.h"

#include "Platform/FileSystem.h"
#include "Watch/FolderScanner.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLocale>
#include <QRandomGenerator>
#include <QSignalSpy>

#include <libsecret/secret.h>

#include <unistd.h>

#include <cmath>

using namespace Qt::StringLiterals;
using Phase = Organiser::Phase;
using Call = FakeMessagesAPI::Call;

namespace {

// These three names decide how a request is answered and how it is found again afterwards. An
// Organise run plans with organiseTool, while a Restructure run first asks for a design with
// structureTool and then hands out the items with assignmentsTool requests.
const QString organiseTool = u"submit_reorganise_plan"_s;
const QString structureTool = u"submit_structure"_s;
const QString assignmentsTool = u"submit_assignments"_s;

// The lines a request tags with an id: id → the rest of its line ("[i3] a.txt — file" → "a.txt — file").
QMap<QString, QString> taggedLines(const QString &text, const QString &prefix)
{
    // The map sorts ids as text, so i10 comes before i2, and an id tagged twice keeps its last
    // line. Callers that need the order of the request use looseIDs() or FakeMessagesAPI::ids()
    // instead.
    QMap<QString, QString> lines;
    // The dot and the c in the character class let child ids through as well: with the prefix f,
    // the line "[f1.c1] a.pdf" gives the key f1.c1. A test that finds only f1 and f2 has therefore
    // also shown that no child carried an id.
    const QRegularExpression pattern(u"\\[("_s + prefix + u"[0-9.c]+)\\] ([^\\n]*)"_s);
    for (const QRegularExpressionMatch &match : pattern.globalMatch(text))
        lines.insert(match.captured(1), match.captured(2));
    return lines;
}

// The id whose line starts with `name` followed by a blank or the end of the line.
QString idOf(const QString &text, const QString &prefix, const QString &name)
{
    const QMap<QString, QString> lines = taggedLines(text, prefix);
    // Asking for the whole name or the name plus a blank keeps x.txt from matching a line for
    // x.txt.bak. The first match in text order of the ids wins. With no match the id is empty, so
    // an answer built from it names no item and the test fails later, on its plan.
    for (auto it = lines.cbegin(); it != lines.cend(); ++it) {
        if (it.value() == name || it.value().startsWith(name + u' '))
            return it.key();
    }
    return {};
}

// The ids of the loose items a request carries, in its order.
QStringList looseIDs(const Call &call)
{
    return FakeMessagesAPI::ids(call.text, u"i"_s);
}

// The order of engine.api.calls is kept, so index 0 is the first batch of a run, index 1 the
// second, and so on. Tests that send the same tool in several batches rely on this.
QList<Call> callsOf(const EngineHarness &engine, const QString &tool)
{
    QList<Call> found;
    for (const Call &call : engine.api.calls) {
        if (call.tool == tool)
            found.append(call);
    }
    return found;
}

// All three arrays are present even when they are empty, so that the call without arguments is a
// complete answer that proposes nothing. The quiet answers and the scripted replies use it that
// way.
QJsonObject organiseAnswer(const QJsonArray &changes = {}, const QJsonArray &moves = {}, const QJsonArray &leave = {})
{
    return {{"folder_changes", changes}, {"moves", moves}, {"leave_in_place", leave}};
}

// The id belongs to the request being answered, because folders are tagged afresh for each one.
// The target description stays empty on purpose: the folder's present note has to survive the
// rename, which the first test checks.
QJsonObject rename(const QString &folderID, const QString &target)
{
    return {{"folder_id", folderID}, {"reason", "Clearer name."}, {"action", "rename"}, {"target", target},
            {"target_description", ""}};
}

// A valid answer that changes nothing, for each tool the runs force.
QJsonObject quietAnswer(const Call &call)
{
    // The answer has to match the tool the request forces, as an answer in the shape of another
    // tool would end the run with an error instead of an empty plan.
    if (call.tool == organiseTool)
        return organiseAnswer();
    if (call.tool == structureTool)
        return {{"folders", QJsonArray()}};
    if (call.tool == assignmentsTool)
        return {{"moves", QJsonArray()}, {"leave_in_place", QJsonArray()}};
    // What remains is the request for folder descriptions, sent before the planning when folders
    // have no note yet. It gets real descriptions, so the run can go on to its plan.
    return FakeMessagesAPI::describeAll(call);
}

// The lines of an assignment request's structure section.
QStringList structureLines(const QString &text)
{
    // The section runs from the line after the header to the first empty line or the end of the
    // text. A missing header gives -1, and the test on header in the loop then ends it at once, so
    // no line of another section is taken for a folder.
    const QStringList lines = text.split(u'\n');
    const qsizetype header = lines.indexOf(u"Structure (use these exact paths):"_s);
    QStringList found;
    for (qsizetype i = header + 1; header >= 0 && i < lines.size() && !lines[i].isEmpty(); ++i)
        found.append(lines[i]);
    return found;
}

// Builds one reply for the scripted queue, which is used up before the answer function is asked.
// The stop reason is a parameter because it alone turns a well-formed answer into a cut-off one
// (max_tokens) or a declined one (refusal).
LocalHTTPServer::Reply answerWith(const QString &tool, const QJsonObject &input, const QString &stop = u"tool_use"_s)
{
    return {LocalHTTPServer::Reply::Kind::Answer, 200, {{"content-type", "application/json"}},
            FakeMessagesAPI::toolUse(tool, input, stop), 0};
}

// Gives every top-level item a stored summary, as an earlier pass would have, so a run reads none.
void presummarise(EngineHarness &engine, const QSet<QString> &except = {})
{
    // Works on what is on disk at this moment, so the files have to be written first; anything
    // added later is unread and will be summarised by the run. Only the top level is scanned, so
    // items inside folders get no summary here.
    for (const ScannedItem &item : FolderScanner::scanTopLevel(engine.watched.path())) {
        // The items in except stay unread on purpose, so that a run has exactly that many
        // summaries to make and its progress can be checked.
        if (except.contains(item.name))
            continue;
        // Name and size stand in for a real reading of the file. The summary's wording does not
        // matter to these tests, only that one is stored for the item as it is now on disk.
        ExtractedContent content;
        content.kind = u"file"_s;
        content.name = item.name;
        content.size = item.size;
        TestSupport::await(engine.cache->saveSummary(item, content, true));
    }
}

// Starts a run and waits for it to end, in a real event loop: polling would add a sleep to every
// hop between the engine's actors.
bool finish(EngineHarness &engine, const std::function<void()> &start)
{
    // The spy has to exist before start(), or a change signalled inside that call would be missed.
    // The loop asks for the state and does not count signals, so a run that is already over when
    // start() returns needs no wait. The 30 seconds apply to each wait, and a timeout returns
    // false for the caller's QVERIFY to report.
    QSignalSpy changed(engine.organiser.get(), &Organiser::manualRunActiveChanged);
    start();
    while (engine.organiser->isManualRunActive()) {
        if (!changed.wait(30000))
            return false;
    }
    return true;
}

// apply() carries out only the moves whose keys it is given, as if each had been ticked. This
// ticks all that the validator accepted; rejected ones are in another list and never get here.
QSet<QString> allMoves(const ValidatedPlan &plan)
{
    QSet<QString> keys;
    for (const ValidatedPlan::Move &move : plan.accepted)
        keys.insert(move.itemKey);
    return keys;
}

// The counterpart of allMoves() for renames, merges and removals of folders, which are chosen by
// the folder's path as it is before the change, not by its target.
QSet<QString> allChanges(const ValidatedPlan &plan)
{
    QSet<QString> folders;
    for (const ValidatedPlan::FolderChange &change : plan.folderChanges)
        folders.insert(change.folder);
    return folders;
}

// Everything below `folder` without following a link: kind, size, bytes or link target. Dates are
// left out, as moving an entry back changes the dates of the folders involved.
QMap<QString, QString> tree(const QString &folder, const QString &prefix = {})
{
    // Keys are paths relative to the first folder and values describe the entry, so two trees are
    // equal only if each name, kind, size, byte and link target agrees. Empty folders have an
    // entry too, so one left behind or lost shows up.
    QMap<QString, QString> entries;
    // Hidden entries are included because a hidden file that is moved or lost along with its
    // folder would otherwise go unseen.
    for (const QString &name : FileSystem::list(folder, FileSystem::Hidden::Include)) {
        const QString path = Path::join(folder, name);
        const QString relative = prefix.isEmpty() ? name : prefix + u'/' + name;
        const FileSystem::Status status = FileSystem::status(path);
        // Links are tested before folders, and recorded by their target without being entered. A
        // link to a folder would otherwise be walked as if its contents were inside, and one that
        // leads back to a parent folder would never end.
        if (status.isSymlink()) {
            entries.insert(relative, u"link "_s + QFile::symLinkTarget(path));
        } else if (status.isDirectory()) {
            entries.insert(relative, u"folder"_s);
            // The relative path becomes the prefix of the next level, so that c.txt in Sub in Old
            // Stuff gets the key "Old Stuff/Sub/c.txt". The result of the inner call is merged
            // into this map; keys cannot clash, as each starts with its own folder's path.
            entries.insert(tree(path, relative));
        } else {
            // The bytes are written as hex so that they contain no blank, which lets contents()
            // cut them off again. A file holding "receipt a" becomes "file 9 726563656970742061".
            entries.insert(relative, u"file %1 "_s.arg(status.size) + QString::fromLatin1(TestSupport::readFile(path).toHex()));
        }
    }
    return entries;
}

// The same with modification dates: nothing outside the watched folder may even be touched.
QMap<QString, QString> stampedTree(const QString &folder)
{
    // Adds the modification time in nanoseconds to each entry, so that rewriting a file with the
    // same bytes, or adding and removing something in a subfolder, makes the maps differ. An entry
    // without a known time gets a dash. The folder itself has no entry, but anything new directly
    // inside it appears as a new key.
    QMap<QString, QString> entries = tree(folder);
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const FileSystem::Status status = FileSystem::status(Path::join(folder, it.key()));
        it.value() += u" @"_s + (status.modifiedNs ? QString::number(*status.modifiedNs) : u"-"_s);
    }
    return entries;
}

// Every file's bytes and link target below `folder`, with how often each occurs.
QMap<QString, int> contents(const QString &folder)
{
    // Names and places are ignored, so a plan may move and rename freely without changing the
    // result. A lost file lowers its count and a copied one raises it, which tree() could not tell
    // apart from a move.
    QMap<QString, int> counts;
    const QMap<QString, QString> entries = tree(folder);
    for (const QString &entry : entries) {
        // Folders are skipped because plans create and remove them. For a file the first two words
        // are dropped: "file 9 7265…" counts under "7265…". A link keeps its whole entry, so that
        // it counts by its target.
        if (entry != u"folder"_s)
            ++counts[entry.startsWith(u"file "_s) ? entry.section(u' ', 2) : entry];
    }
    return counts;
}

// SHA-256 as lower-case hex. It lets a test pin a long prompt to the byte without repeating the
// prompt.
QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Puts raw bytes into the harness's keyring item, the way a damaged or foreign item looks.
void plantKey(const KeychainStore &store, const QByteArray &bytes)
{
    // Built once and kept for the life of the program. The struct starts out zeroed, so the
    // attribute after "account" has a null name, and that is how libsecret finds the end of the
    // list.
    static const SecretSchema schema = [] {
        SecretSchema built{};
        built.name = "org.freedesktop.Secret.Generic";
        // With this flag libsecret looks items up by their attributes and leaves the schema's name
        // out of the match. Service and account, taken from the harness's store, are then what
        // ties the planted item to it.
        built.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        built.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        built.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return built;
    }();
    // The hash table made below has no functions to free its contents and holds bare pointers, so
    // these two byte arrays have to live until the table is released. The casts only satisfy the
    // table's type; the strings are not written to.
    QByteArray service = store.service.toUtf8();
    QByteArray account = store.account.toUtf8();
    GHashTable *attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char *>("service"), service.data());
    g_hash_table_insert(attributes, const_cast<char *>("account"), account.data());
    // The secret is stored as binary with an explicit length, since the text functions expect a
    // valid string and the point is to store bytes that are not UTF-8. The value is a counted
    // reference, released after the store call.
    SecretValue *value = secret_value_new(bytes.constData(), bytes.size(), "application/octet-stream");
    GError *error = nullptr;
    secret_password_storev_binary_sync(&schema, attributes, SECRET_COLLECTION_DEFAULT, "planted", value, nullptr, &error);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    // A failure is only logged. The test that planted the item then fails by itself, because the
    // run would report a missing key and not an unreadable one.
    if (error) {
        qWarning("planting failed: %s", error->message);
        g_error_free(error);
    }
}

} // namespace

// Each test builds its own EngineHarness, with its own watched folder, cache, settings, fake
// service and organiser, so tests share nothing but the default locale. The usual order is: write
// files, start(), store notes or summaries, set api.answer or queue replies in api.scripted, run
// with finish(), then look at the requests, the plan and the log. Runs only produce a plan; the
// disk changes when a test calls apply(), and undo() takes it back. A slot ending in _data
// supplies the rows of the slot with the same name.
class WholeFolderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once, before all other slots. Run messages contain a time, and some tests
    // expect two digits, a colon and two digits, which must not depend on the machine's own
    // locale.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)); }

    // Organise renames a folder the application made; applied, the folder's note goes with it.
    void organiseRenamesAnApplicationFolderAndItsNoteFollows()
    {
        EngineHarness engine;
        engine.watched.write(u"Reciepts/a.pdf"_s, "receipt a");
        engine.watched.write(u"Reciepts/b.pdf"_s, "receipt b");
        engine.watched.write(u"invoice.txt"_s, "an invoice");
        engine.watched.write(u"photo.txt"_s, "a picture");
        engine.start();
        // The last argument marks the folder as made by the application, which is what lets
        // Organise change it. Without it the request would show a user's folder and the rename
        // would not be accepted.
        TestSupport::await(engine.cache->setFolderNote(u"Reciepts"_s, u"Receipts and invoices."_s, true));

        engine.api.answer = [](const Call &call) -> QJsonObject {
            if (call.tool != organiseTool)
                return quietAnswer(call);
            // Item ids are looked up in the request by name, because the run hands them out. The
            // photo goes to a folder that does not exist yet, so the answer has to say that it is
            // new and describe it; the invoice is left where it is.
            const QJsonObject photo{{"item_id", idOf(call.text, u"i"_s, u"photo.txt"_s)}, {"destination", "Photos"},
                                    {"new_folder", true}, {"new_folder_description", "Pictures."}, {"reason", "A picture."}};
            const QJsonObject invoice{{"item_id", idOf(call.text, u"i"_s, u"invoice.txt"_s)}, {"reason", "Unsure."}};
            return organiseAnswer({rename(u"f1"_s, u"Receipts"_s)}, {photo}, {invoice});
        };
        QVERIFY(finish(engine, [&] { engine.organiser->startReorganise(); }));
        QCOMPARE(engine.organiser->phase(), Phase::idle());
        // Only the beginning is compared, since the message goes on with the time of the run.
        QVERIFY2(engine.organiser->lastRunMessage()->startsWith(u"Organise plan ready at "_s),
                 qPrintable(*engine.organiser->lastRunMessage()));

        // The folder was shown as the application's, with its note and its children by id; its
        // note was there, so nothing was described.
        const QList<Call> calls = callsOf(engine, organiseTool);
        QCOMPARE(engine.api.calls.size(), 1);
        QCOMPARE(calls.size(), 1);
        QVERIFY(calls[0].text.contains(u"[f1] Reciepts (2 items; can change): Receipts and invoices."_s));
        QVERIFY(calls[0].text.contains(u"    [f1.c1] a.pdf\n    [f1.c2] b.pdf"_s));
        // The two are invoice.txt and photo.txt. The files inside the folder have ids such as
        // f1.c1 and do not count as loose items.
        QCOMPARE(looseIDs(calls[0]).size(), 2);

        const std::optional<ValidatedPlan> plan = engine.organiser->latestPlan();
        QVERIFY(plan);
        QCOMPARE(plan->mode, ValidatedPlan::Mode::Reorganise);
        QCOMPARE(plan->folderChanges.size(), std::size_t(1));
        QCOMPARE(plan->accepted.size(), std::size_t(1));

        // Both sets name everything in the plan, so the rename and the move are carried out in one
        // run with one journal entry list.
        const std::optional<RunSnapshot> run =
            TestSupport::await(engine.organiser->apply(*plan, allMoves(*plan), allChanges(*plan), ActivityMode::Reorganise));
        QVERIFY(run);
        QCOMPARE(run->mode, ActivityMode::Reorganise);
        // One folder took the place of another, the photo has gone into its new folder and the
        // invoice has stayed: three entries where there were three before, but only one of them
        // unchanged.
        QCOMPARE(engine.topLevel(), (QStringList{u"Photos"_s, u"Receipts"_s, u"invoice.txt"_s}));
        QCOMPARE(TestSupport::readFile(engine.watched.file(u"Receipts/a.pdf"_s)), QByteArray("receipt a"));
        QVERIFY(FileSystem::exists(engine.watched.file(u"Photos/photo.txt"_s)));
        const QHash<QString, QString> notes = TestSupport::await(engine.cache->folderNotes());
        QCOMPARE(notes.value(u"Receipts"_s), u"Receipts and invoices."_s);
        // The note has to move to the new path, not be copied: a note left under the old name
        // would describe a folder that no longer exists.
        QVERIFY(!notes.contains(u"Reciepts"_s));
        // The description given for a new folder becomes its note when the folder is made.
        QCOMPARE(notes.value(u"Photos"_s), u"Pictures."_s);
        const QSet<QString> appMade = TestSupport::await(engine.cache->appCreatedFolders());
        QVERIFY(appMade.contains(u"Receipts"_s));
        QVERIFY(engine.organiser->lastRunMessage()->startsWith(u"Organised "_s));
        // Applying a plan uses it up, so none is held afterwards and it cannot be applied a second
        // time by mistake.
        QVERIFY(!engine.organiser->latestPlan());
    }

    // What an Organise run leaves out, and what it shows as folders and as loose items.
    void organiseLeavesOutWhatItMustNotTouch()
    {
        EngineHarness engine;
        // The pattern is in capitals and the file is old.bak, so the test also shows that patterns
        // ignore case.
        engine.settings->setLeaveAlonePatterns({u"*.BAK"_s});
        engine.api.answer = quietAnswer;
        engine.watched.write(u"a.txt"_s, "a");
        engine.watched.write(u"b.txt"_s, "b");
        engine.watched.write(u"b.txt.crdownload"_s, "partial");
        engine.watched.write(u"pinned.txt"_s, "pinned");
        engine.watched.write(u"old.bak"_s, "backup");
        engine.watched.write(u".env"_s, "hidden");
        engine.watched.write(u"Thumbs.db"_s, "system");
        engine.watched.write(u"Tool.app/Contents/x"_s, "package");
        engine.watched.write(u"Pinned Dir/p.txt"_s, "p");
        engine.watched.write(u"Plain Dir/Sub/s.txt"_s, "s");
        engine.watched.write(u"Plain Dir/q.txt"_s, "q");
        engine.start();
        // Pins belong to entries on disk, so the files are written and the engine is started
        // first. One loose file and one folder are pinned, as the two are left out of different
        // parts of the request.
        TestSupport::await(engine.organiser->setPinned(engine.watched.file(u"pinned.txt"_s), true));
        TestSupport::await(engine.organiser->setPinned(engine.watched.file(u"Pinned Dir"_s), true));
        presummarise(engine);

        QVERIFY(finish(engine, [&] { engine.organiser->startReorganise(); }));
        QVERIFY2(engine.organiser->latestPlan(), qPrintable(engine.organiser->phase().text));
        const QList<Call> calls = callsOf(engine, organiseTool);
        QCOMPARE(calls.size(), 1);
        const QMap<QString, QString> folders = taggedLines(calls[0].text, u"f"_s);
        // The child ids would be found here as well, so two keys mean that neither folder's files
        // can be moved one by one. Pinned Dir is missing altogether, and Tool.app is not treated
        // as a folder.
        QCOMPARE(folders.keys(), (QStringList{u"f1"_s, u"f2"_s}));
        // A user's folder: its children are named but carry no ids; its subfolder is a folder of its own.
        QVERIFY(folders.value(u"f1"_s).startsWith(u"Plain Dir (2 items; user's folder"_s));
        QVERIFY(folders.value(u"f2"_s).startsWith(u"Plain Dir/Sub (1 item; user's folder"_s));
        QVERIFY(calls[0].text.contains(u"\n    - q.txt\n"_s));
        // The text up to the first blank is the name, which works here because neither of the
        // expected names contains one. Sorting puts Tool.app first, as capitals come before small
        // letters.
        QStringList loose = taggedLines(calls[0].text, u"i"_s).values();
        for (QString &line : loose)
            line = line.section(u' ', 0, 0);
        loose.sort();
        // b.txt is absent although it is neither pinned nor matched by a pattern: b.txt.crdownload
        // lies beside it, so the file is still being downloaded. The package counts as one loose
        // item, whatever is inside it.
        QCOMPARE(loose, (QStringList{u"Tool.app"_s, u"a.txt"_s}));
        // Both folders lacked a note: they were described first.
        QCOMPARE(engine.api.count(u"submit_folder_descriptions"_s), 1);
    }

    // 201 items: asked first, then three batches of 100, 100 and 1; only the first batch may change
    // folders, and later batches see the folders as the plan so far leaves them.
    void organiseOfManyItemsInBatches()
    {
        EngineHarness engine;
        engine.watched.write(u"Letters Old/l.txt"_s, "letter");
        // The number is padded with zeros to three digits, giving "item 007.txt". Sorting by name
        // and by number then agree, and the three unread names below can be written out.
        for (int i = 1; i <= 201; ++i)
            engine.watched.write(u"item %1.txt"_s.arg(i, 3, 10, QChar(u'0')), QByteArray::number(i));
        engine.start();
        TestSupport::await(engine.cache->setFolderNote(u"Letters Old"_s, u"Old letters."_s, true));
        // Three items without a summary make the run pass through the summarising phases with a
        // total of 3; with all 201 read already, those phases could not be checked.
        const QSet<QString> unread{u"item 007.txt"_s, u"item 100.txt"_s, u"item 150.txt"_s};
        presummarise(engine, unread);

        QList<Organiser::Confirmation> asked;
        // The question is taken by value so that it lives in the coroutine itself and not in the
        // caller's frame. Answering true lets the run go on, and the list shows how often and what
        // it asked.
        engine.organiser->confirm = [&asked](Organiser::Confirmation question) -> QCoro::Task<bool> {
            asked.append(question);
            co_return true;
        };
        std::vector<Phase> phases;
        // Phases are recorded from the signal, not polled, so that even one that lasts a moment is
        // in the list.
        QObject::connect(engine.organiser.get(), &Organiser::phaseChanged, engine.organiser.get(),
                         [&] { phases.push_back(engine.organiser->phase()); });
        int batch = 0;
        engine.api.answer = [&batch](const Call &call) -> QJsonObject {
            if (call.tool != organiseTool)
                return quietAnswer(call);
            // Counts the Organise requests only; the description and summary requests have
            // returned above and must not shift the batch numbers.
            ++batch;
            QJsonArray moves;
            if (batch == 1) {
                moves.append(QJsonObject{{"item_id", looseIDs(call).first()}, {"destination", "Fresh"}, {"new_folder", true},
                                         {"new_folder_description", "New things."}, {"reason", "New."}});
            }
            // Every batch proposes a folder change; only the first batch's may reach the validator.
            return organiseAnswer({rename(batch == 1 ? u"f1"_s : u"f99"_s, u"Batch %1 Letters"_s.arg(batch))}, moves);
        };
        QVERIFY(finish(engine, [&] { engine.organiser->startReorganise(); }));
        QVERIFY2(engine.organiser->latestPlan(), qPrintable(engine.organiser->phase().text));

        QCOMPARE(asked.size(), 1);
        // 201 is the number of loose items. Letters Old is a folder and is not counted.
        QCOMPARE(asked[0], Organiser::largeReorganiseConfirmation(201));
        const QList<Call> calls = callsOf(engine, organiseTool);
        QCOMPARE(calls.size(), 3);
        QStringList ids;
        for (const Call &call : calls)
            ids.append(looseIDs(call));
        QCOMPARE(looseIDs(calls[0]).size(), 100);
        QCOMPARE(looseIDs(calls[1]).size(), 100);
        QCOMPARE(looseIDs(calls[2]).size(), 1);
        // Ids run on through the batches, so the second starts at i101 and the third holds i201
        // alone. If numbering began again at i1, an answer could be matched to an item of another
        // batch.
        QStringList expected;
        for (int i = 1; i <= 201; ++i)
            expected.append(u"i%1"_s.arg(i));
        QCOMPARE(ids, expected);
        // Batch 2 sees the rename and the new folder of batch 1, not the folder as it was.
        QVERIFY(calls[1].text.contains(u"] Batch 1 Letters ("_s));
        QVERIFY(calls[1].text.contains(u"] Fresh ("_s));
        QVERIFY(!calls[1].text.contains(u"] Letters Old ("_s));

        const ValidatedPlan plan = *engine.organiser->latestPlan();
        QCOMPARE(plan.mode, ValidatedPlan::Mode::Reorganise);
        QCOMPARE(plan.folderChanges.size(), std::size_t(1));
        QCOMPARE(plan.folderChanges[0].target, u"Batch 1 Letters"_s);
        // Had the renames proposed in batches 2 and 3 reached the validator, their made-up folder
        // id f99 would have put them among the rejected entries with a target beginning "Batch".
        for (const ValidatedPlan::Rejected &rejected : plan.rejected)
            QVERIFY2(!rejected.destination.startsWith(u"Batch"_s), qPrintable(rejected.destination));
        // One line for each batch. The first has the move into Fresh and the rename; the other two
        // are empty, with nothing rejected, although their answers did propose a rename.
        QCOMPARE(engine.logLines(u"Plan chunk: "_s),
                 (QStringList{u"Plan chunk: 1 accepted, 0 rejected, 1 folder changes"_s,
                              u"Plan chunk: 0 accepted, 0 rejected, 0 folder changes"_s,
                              u"Plan chunk: 0 accepted, 0 rejected, 0 folder changes"_s}));

        // The summarising phase starts at 0 of 3 and is shown for 0, 1 and 2 finished items; the
        // planning batches count from 1. The run ends in the idle phase, not on its last batch.
        const std::vector<Phase> wanted{Phase::scanning(),          Phase::summarising(0, 3),     Phase::summarising(1, 3),
                                        Phase::summarising(2, 3),   Phase::planningBatch(1, 3), Phase::planningBatch(2, 3),
                                        Phase::planningBatch(3, 3), Phase::idle()};
        std::vector<Phase> seen = phases;
        // Whether the settling phase appears depends on when the watcher reports the files written
        // above, so it is taken out before the sequences are compared.
        std::erase_if(seen, [](const Phase &phase) { return phase.is(Phase::Kind::Settling); });
        QCOMPARE(seen, wanted);
    }

    // Stop while the second batch waits for its answer: the run ends at once, nothing moves, the
    // plan held before stays, and the slot is free for the next run.
    void stopWhileABatchIsInFlight()
    {
        EngineHarness engine;
        // 150 items need two batches, of 100 and 50, and are still few enough for the run to start
        // without asking. No confirm hook is set here, and a run that needs one would end before
        // its first request.
        for (int i = 1; i <= 150; ++i)
            engine.watched.write(u"item %1.txt"_s.arg(i), QByteArray::number(i));
        engine.start();
        presummarise(engine);
        engine.api.answer = quietAnswer;
        // A plan from before the run. It has to be recognisable afterwards, as a stopped run may
        // neither replace nor drop it.
        ValidatedPlan held;
        held.createdAt = QDateTime::currentDateTime();
        engine.organiser->setLatestPlan(held);
        const QMap<QString, QString> before = tree(engine.watched.path());

        // The first batch is answered at once and the second never. The run is then certain to be
        // waiting on the network when it is stopped, with one finished batch in hand that must be
        // thrown away.
        engine.api.scripted.push_back(answerWith(organiseTool, organiseAnswer()));
        engine.api.scripted.push_back({LocalHTTPServer::Reply::Kind::Hang, 0, {}, {}, 0});
        engine.organiser->startReorganise();
        // Waits until the second request has arrived. A stop sent earlier could fall between the
        // batches and test something else.
        QTRY_COMPARE_WITH_TIMEOUT(engine.api.calls.size(), 2, 20000);
        QVERIFY(engine.organiser->isManualRunActive());
        QCOMPARE(engine.organiser->phase(), Phase::planningBatch(2, 2));
        engine.organiser->cancelManualRun();
        // The reply never comes, so the run can only end if the stop abandons the request itself
        // and does not wait for an answer.
        QTRY_VERIFY_WITH_TIMEOUT(!engine.organiser->isManualRunActive(), 10000);

        const QRegularExpression stopped(u"^Organise stopped at \\d{2}:\\d{2}; nothing moved$"_s);
        QVERIFY2(stopped.match(*engine.organiser->lastRunMessage()).hasMatch(), qPrintable(*engine.organiser->lastRunMessage()));
        QCOMPARE(engine.organiser->phase(), Phase::idle());
        QCOMPARE(engine.organiser->latestPlan(), std::optional<ValidatedPlan>(held));
        QCOMPARE(tree(engine.watched.path()), before);
        QVERIFY(engine.runs().empty());
        // A stop is the user's wish and not a failure, so the log has no error for it.
        QVERIFY(engine.logLines(u"error: "_s).isEmpty());

        // The scripted replies are used up by now, so this run is answered by quietAnswer. It
        // shows that the stopped run left nothing behind that blocks the next, and the new id
        // shows that the held plan is replaced only now.
        QVERIFY(finish(engine, [&] { engine.organiser->startReorganise(); }));
        QVERIFY(engine.organiser->lastRunMessage()->startsWith(u"Organise plan ready at "_s));
        QVERIFY(engine.organiser->latestPlan()->id != held.id);
    }

    // A change seen during a run is remembered; when the run ends, a pass follows after the
    // debounce, shown as settling.
    void passAskedForDuringARunFollowsIt()
    {
        EngineHarness engine;
        // Ten seconds ahead, so that the new file counts as settled at once.
        engine.organiser->clock.now = [] { return QDateTime::currentDateTime().addSecs(10); };
        engine.watched.write(u"x.txt"_s, "x");
        engine.start();
        presummarise(engine);
        engine.api.answer = quietAnswer;
        // The present responder is copied before it is replaced. The new one passes each request
        // on to the copy; calling the member instead would call itself without end.
        auto original = engine.api.server.responder;
        engine.api.server.responder = [&](const LocalHTTPServer::Request &request) {
            // The test for the file makes this happen once, for the first planning request. Later
            // requests find new.txt in place and are answered without delay.
            if (request.body.contains(organiseTool.toUtf8()) && !FileSystem::exists(engine.watched.file(u"new.txt"_s))) {
                // A file lands while the model thinks; its signal (0.1 s) and debounce (0.2 s here)
                // end long before the answer.
                engine.watched.write(u"new.txt"_s, "new");
                // qWait keeps the event loop going, so the watcher's signal and the debounce can
                // run out while the answer is held back. A plain sleep would hold them back too,
                // and the test would prove nothing.
                QTest::qWait(3000);
            }
            return original(request);
        };
        const int passes = engine.passCount();
        QVERIFY(finish(engine, [&] { engine.organiser->startReorganise(); }));
        // No pass has finished by the time the run is over, although its debounce ended long
        // before: the change was noted and not acted on.
        QCOMPARE(engine.passCount(), passes);
        QVERIFY(engine.organiser->lastRunMessage()->startsWith(u"Organise plan ready at "_s));
        QVERIFY2(engine.organiser->phase().is(Phase::Kind::Settling), qPrintable(QString::number(int(engine.organiser->phase().kind))));
        QVERIFY(engine.waitForPasses(passes + 1));
        // Exactly one summary of the new file was made, by the pass that follows. The run had
        // scanned the folder before the file arrived.
        QCOMPARE(engine.logLines(u"Summary for new.txt"_s).size(), 1);
    }

    // A stop during the last assignment request: the run ends stopped, and the plan held before
    // stays.
    void restructureStoppedDuringItsLastRequest()
    {
        EngineHarness engine;
        engine.watched.write(u"x.txt"_s, "x");
        engine.start();
        presummarise(engine);
        ValidatedPlan held;
        held.createdAt = QDateTime::currentDateTime();
        engine.organiser->setLatestPlan(held);
        // An empty design is a valid answer and the run goes on to the assignments, so the hanging
        // reply queued next meets the assignment request.
        engine.api.scripted.push_back(answerWith(structureTool, {{"folders", QJsonArray()}}));
        engine.api.scripted.push_back({LocalHTTPServer::Reply::Kind::Hang, 0, {}, {}, 0});
        engine.organiser->startRestructure({});
        QTRY_COMPARE_WITH_TIMEOUT(engine.api.calls.size(), 2, 20000);
        // Makes sure the stop falls in the second half of the run. Stopped during the design, the
        // test would pass without checking what it is about.
        QCOMPARE(engine.api.calls.back().tool, assignmentsTool);
        QVERIFY(engine.organiser->isManualRunActive());
        engine.organiser->cancelManualRun();
        QTRY_VERIFY_WITH_TIMEOUT(!engine.organiser->isManualRunActive(), 10000);
        const QRegularExpression stopped(u"^Restructure stopped at \\d{2}:\\d{2}; nothing moved$"_s);
        QVERIFY2(stopped.match(*engine.organiser->lastRunMessage()).hasMatch(), qPrintable(*engine.organiser->lastRunMessage()));
        QCOMPARE(engine.organiser->phase(), Phase::idle());
        // The design had been answered and the run was nearly done, yet nothing of it is kept: a
        // Restructure plan is stored whole or not at all.
        QCOMPARE(engine.organiser->latestPlan(), std::optional<ValidatedPlan>(held));
        QVERIFY(engine.runs().empty());
        QVERIFY(engine.logLines(u"error: "_s).isEmpty());
    }

    // The folder stops being watched while the answer is on its way: the plan is for a folder the
    // organiser no longer looks after, so it is not held.
    void aPlanIsHeldOnlyForTheWatchedFolder()
    {
        EngineHarness engine;
        engine.watched.write(u"x.txt"_s, "x");
        engine.start();
        presummarise(engine);
        engine.api.scripted.push_back(answerWith(organiseTool, organiseAnswer()));
        // Long beside the step from the request's arrival to the stop, however loaded the machine.
        engine.api.scripted.back().delayMs = 5000;
        // finish() cannot be used here, as the test has to act while the run is going on. The spy
        // is therefore made by hand, again before the start, and the loop below waits in the same
        // way.
        QSignalSpy changed(engine.organiser.get(), &Organiser::manualRunActiveChanged);
        engine.organiser->startReorganise();
        QTRY_COMPARE_WITH_TIMEOUT(engine.api.calls.size(), 1, 10000);
        // stop() ends the watching of the folder, whereas cancelManualRun() ends only the run. The
        // effect on the run has to be the same: no plan, and a message that it stopped.
        engine.organiser->stop();
        while (engine.organiser->isManualRunActive())
            QVERIFY(changed.wait(10000));
        QVERIFY(!engine.organiser->latestPlan());
        QVERIFY2(engine.organiser->lastRunMessage()->startsWith(u"Organise stopped at "_s),
                 qPrintable(*engine.organiser->lastRunMessage()));
    }

    // A whole-folder plan that replaces a plan of new items shows those items too; once it is
    // discarded they are offered again in a plan of new items.
    void itemsOfAReplacedPlanOfNewItemsAreOfferedAgain_data()
    {
        // Both kinds of run take the place of a plan of new items, so the same steps are checked
        // with each.
        QTest::addColumn<bool>("restructure");
        QTest::newRow("Organise") << false;
        QTest::newRow("Restructure") << true;
    }

    void itemsOfAReplacedPlanOfNewItemsAreOfferedAgain()
    {
        QFETCH(bool, restructure);
        EngineHarness engine;
        // The clock runs ten seconds ahead, so that memo.txt counts as settled as soon as it is
        // written and the pass need not wait for it.
        engine.organiser->clock.now = [] { return QDateTime::currentDateTime().addSecs(10); };
        engine.api.answer = [](const Call &call) {
            // The pass over new items uses this tool and no other. All its items go to one new
            // folder, so that it yields a plan which the run can then replace.
            if (call.tool == u"submit_move_plan"_s)
                return FakeMessagesAPI::fileAllInto(call, u"Notes"_s, true);
            return quietAnswer(call);
        };
        engine.start();
        // The file is written after the start, because entries that were there before the folder
        // was watched are not treated as new. The count is taken before the write, so that the
        // pass it sets off cannot be missed.
        const int before = engine.passCount();
        engine.watched.write(u"memo.txt"_s, "memo");
        QVERIFY(engine.waitForPasses(before + 1));
        QVERIFY(engine.organiser->latestPlan());
        QCOMPARE(engine.organiser->latestPlan()->mode, ValidatedPlan::Mode::Incremental);

        if (restructure)
            engine.organiser->startRestructure({});
        else
            engine.organiser->startReorganise();
        // The run has to replace the incremental plan by one of its own kind; the mode checked
        // below tells the two apart.
        QTRY_VERIFY_WITH_TIMEOUT(!engine.organiser->isManualRunActive(), 20000);
        QVERIFY(engine.organiser->latestPlan());
        QCOMPARE(engine.organiser->latestPlan()->mode,
                 restructure ? ValidatedPlan::Mode::Restructure : ValidatedPlan::Mode::Reorganise);

        const int passes = engine.passCount();
        // Setting no plan is what discarding it does. The item has no plan any more at that point,
        // so it must be picked up by a new pass without any change on disk.
        engine.organiser->setLatestPlan(std::nullopt);
        QVERIFY(engine.waitForPasses(passes + 1));
        QVERIFY(engine.organiser->latestPlan());
        QCOMPARE(engine.organiser->latestPlan()->mode, ValidatedPlan::Mode::Incremental);
        QCOMPARE(engine.organiser->latestPlan()->accepted.size(), std::size_t(1));
        // The same file again, and only that one: the whole-folder run did not mark it as dealt
        // with.
        QCOMPARE(engine.organiser->latestPlan()->accepted[0].itemName, u"memo.txt"_s);
    }

    void declinedConfirmationSendsNothing_data()
    {
        // The first row has no hook at all, and a question nobody can answer counts as a no. The
        // other two have a hook that says no, once for each kind of run.
        QTest::addColumn<bool>("withHook");
        QTest::addColumn<bool>("restructure");
        QTest::newRow("organise, nobody to ask") << false << false;
        QTest::newRow("organise, Cancel") << true << false;
        QTest::newRow("restructure, Cancel") << true << true;
    }
    void declinedConfirmationSendsNothing()
    {
        QFETCH(bool, withHook);
        QFETCH(bool, restructure);
        EngineHarness engine;
        // The same number that makes the batch test ask for confirmation, so the question is sure
        // to come up here.
        for (int i = 1; i <= 201; ++i)
            engine.watched.write(u"item %1.txt"_s.arg(i), QByteArray::number(i));
        engine.start();
        int asked = 0;
        if (withHook) {
            engine.organiser->confirm = [&asked](Organiser::Confirmation) -> QCoro::Task<bool> {
                ++asked;
                co_return false;
            };
        }
        // Remembered so that the check afterwards can show that a declined run leaves the last
        // message alone and does not report itself as stopped or failed.
        const std::optional<QString> message = engine.organiser->lastRunMessage();
        QVERIFY(finish(engine, [&] {
            if (restructure)
                engine.organiser->startRestructure({});
            else
                engine.organiser->startReorganise();
        }));
        QCOMPARE(asked, withHook ? 1 : 0);
        QCOMPARE(engine.organiser->phase(), Phase::idle());
        QCOMPARE(engine.organiser->lastRunMessage(), message);
        QVERIFY(!engine.organiser->latestPlan());
        // Not even a summary or description request may go out, since these would send content to
        // the service before the user has agreed.
        QCOMPARE(engine.api.calls.size(), 0);
        // Declined before anything was read.
        QSet<QString> keys;
        // The items are looked up in the cache by key. A summary there would mean that files had
        // been read before the question was answered.
        for (const ScannedItem &item : FolderScanner::scanTopLevel(engine.watched.path()))
            keys.insert(item.key());
        for (const ItemSnapshot &record : TestSupport::await(engine.cache->snapshots(keys)))
            QVERIFY2(!record.summary, qPrintable(record.name));
    }

    // Restructure keeping one folder: the kept folder's note, a design, an assignment request, the
    // plan applied with the emptied folder removed, and the run undone back to the very same tree.
    void restructureAppliesAndUndoesExactly()
    {
        EngineHarness engine;
        engine.settings->setLeaveAlonePatterns({u"*.bak"_s});
        // All files differ in content, and most in size, so a mix-up of two files shows in the
        // tree comparison. Old Stuff holds one entry of each kind that matters: plain files, a
        // subfolder, a hidden file and one that is left alone.
        engine.watched.write(u"Keep/k1.txt"_s, "kept one");
        engine.watched.write(u"Keep/k2.txt"_s, "kept two, longer");
        engine.watched.write(u"Old Stuff/a.txt"_s, "alpha");
        engine.watched.write(u"Old Stuff/b.pdf"_s, "%PDF-bravo");
        engine.watched.write(u"Old Stuff/Sub/c.txt"_s, "charlie inside a subfolder");
        engine.watched.write(u"Old Stuff/.hidden"_s, "hidden stays");
        engine.watched.write(u"Old Stuff/copy.bak"_s, "left alone");
        engine.watched.write(u"x.txt"_s, "x-ray");
        engine.watched.write(u"y.txt"_s, "yankee");
        engine.start();
        presummarise(engine);
        // Taken after the start and the summaries and just before the run, so that the undo is
        // measured against exactly what the run found.
        const QMap<QString, QString> before = tree(engine.watched.path());

        engine.api.answer = [](const Call &call) -> QJsonObject {
            if (call.tool == structureTool) {
                // Work/Reports/ is given with a slash at its end, while the assignments below and
                // the note checked after the apply use the path without it. Both must mean the
                // same folder.
                return {{"folders", QJsonArray{QJsonObject{{"path", "Work"}, {"description", "Work things."}},
                                               QJsonObject{{"path", "Work/Reports/"}, {"description", "Reports."}},
                                               QJsonObject{{"path", "Notes"}, {"description", "Notes."}}}}};
            }
            if (call.tool != assignmentsTool)
                return quietAnswer(call);
            // Finds the unit's id by its current path, because that is what the assignment request
            // shows for it: Old Stuff/Sub is tagged as a whole, and its c.txt has no id of its
            // own.
            const auto to = [&call](const QString &path, const QString &destination) {
                return QJsonObject{{"item_id", idOf(call.text, u"u"_s, path)}, {"reason", "Fits."}, {"destination", destination}};
            };
            return {{"moves", QJsonArray{to(u"x.txt"_s, u"Work"_s), to(u"Old Stuff/a.txt"_s, u"Notes"_s),
                                         to(u"Old Stuff/b.pdf"_s, u"Work/Reports"_s), to(u"Old Stuff/Sub"_s, u"Work"_s)}},
                    {"leave_in_place", QJsonArray{QJsonObject{{"item_id", idOf(call.text, u"u"_s, u"y.txt"_s)}, {"reason", "Fine."}}}}};
        };
        // Only Keep can be kept. y.txt is a file and Gone does not exist; neither may end the run,
        // and y.txt is still handed out as a unit like the rest.
        QVERIFY(finish(engine, [&] { engine.organiser->startRestructure({u"Keep"_s, u"y.txt"_s, u"Gone"_s}); }));
        QVERIFY2(engine.organiser->latestPlan(), qPrintable(engine.organiser->phase().text));
        QVERIFY(engine.organiser->lastRunMessage()->startsWith(u"Restructure plan ready at "_s));

        QCOMPARE(engine.api.count(u"submit_folder_descriptions"_s), 1);
        // Both requests are checked for their output limit and the tool they offer. The answers
        // alone would not show a wrong one, as the fake service replies either way.
        const QList<Call> designs = callsOf(engine, structureTool);
        const QList<Call> assignments = callsOf(engine, assignmentsTool);
        QCOMPARE(designs.size(), 1);
        QCOMPARE(assignments.size(), 1);
        QCOMPARE(designs[0].body.value("max_tokens").toInt(), 16000);
        QCOMPARE(assignments[0].body.value("max_tokens").toInt(), 32000);
        QCOMPARE(designs[0].body.value("tools").toArray().first().toObject().value("name").toString(), structureTool);
        QCOMPARE(assignments[0].body.value("tools").toArray().first().toObject().value("name").toString(), assignmentsTool);
        // The units, by current location: the kept folder is not opened, what is left alone is not a unit.
        QVERIFY(designs[0].text.contains(u"Kept folders (stay exactly as they are):\n- Keep (2 items): Holds Keep.\n"_s));
        QStringList units;
        // Cuts each list line down to its path: "- x.txt: …" loses the dash and everything from
        // the first colon on. The line of the kept folder starts the same way and is skipped, as
        // it is not a unit.
        for (const QString &line : designs[0].text.split(u'\n')) {
            if (line.startsWith(u"- "_s) && !line.startsWith(u"- Keep "_s))
                units.append(line.mid(2).section(u':', 0, 0));
        }
        units.sort();
        // Old Stuff itself is not a unit but is taken apart into its contents, while its subfolder
        // stays in one piece. The hidden file and copy.bak are missing, so no answer can name
        // them.
        QCOMPARE(units, (QStringList{u"Old Stuff/Sub (folder)"_s, u"Old Stuff/a.txt"_s, u"Old Stuff/b.pdf"_s,
                                     u"x.txt"_s, u"y.txt"_s}));
        QCOMPARE(taggedLines(assignments[0].text, u"u"_s).size(), 5);

        const ValidatedPlan plan = *engine.organiser->latestPlan();
        QCOMPARE(plan.mode, ValidatedPlan::Mode::Restructure);
        // Four of the five units move; y.txt is left in place. Old Stuff is named as a source
        // folder because units leave it, which makes it a candidate for removal.
        QCOMPARE(plan.accepted.size(), std::size_t(4));
        QVERIFY(plan.sourceFolders.contains(u"Old Stuff"_s));
        const std::optional<RunSnapshot> run =
            TestSupport::await(engine.organiser->apply(plan, allMoves(plan), allChanges(plan), ActivityMode::Restructure));
        QVERIFY(run);
        QCOMPARE(run->mode, ActivityMode::Restructure);
        QVERIFY(engine.organiser->lastSkips().empty());
        const QMap<QString, QString> after = tree(engine.watched.path());
        // Values from the two trees are compared across different paths. As they contain the size
        // and bytes, this shows that each file arrived whole under its new name.
        QCOMPARE(after.value(u"Work/x.txt"_s), before.value(u"x.txt"_s));
        QCOMPARE(after.value(u"Notes/a.txt"_s), before.value(u"Old Stuff/a.txt"_s));
        QCOMPARE(after.value(u"Work/Reports/b.pdf"_s), before.value(u"Old Stuff/b.pdf"_s));
        // The subfolder was moved as one unit, so its file is found below its new place without
        // having been assigned itself.
        QCOMPARE(after.value(u"Work/Sub/c.txt"_s), before.value(u"Old Stuff/Sub/c.txt"_s));
        QCOMPARE(after.value(u"y.txt"_s), before.value(u"y.txt"_s));
        // The hidden and left-alone entries keep their folder; only an emptied folder is removed.
        QVERIFY(after.contains(u"Old Stuff/.hidden"_s));
        // Compares the kept folder and all below it with the state before, the folder's own entry
        // included.
        for (const auto &[path, value] : before.asKeyValueRange()) {
            if (path.startsWith(u"Keep"_s))
                QCOMPARE(after.value(path), value);
        }
        // The description from the design is stored as the folder's note, under the path without
        // the slash at its end.
        QCOMPARE(TestSupport::await(engine.cache->folderNotes()).value(u"Work/Reports"_s), u"Reports."_s);

        TestSupport::await(engine.organiser->undo(run->runID));
        // The whole tree has to be equal, so the undo must also have removed Work, Work/Reports
        // and Notes, which the run had created.
        QCOMPARE(tree(engine.watched.path()), before);
        QVERIFY(engine.organiser->lastRunMessage()->startsWith(u"Undid 4 moves at "_s));
    }

    // Emptied folders go, journalled with their reason, and come back with the undo.
    void restructureRemovesEmptiedFolders()
    {
        EngineHarness engine;
        // Unlike in the test before, the two folders hold nothing hidden or left alone, so they
        // are truly empty once their files have gone.
        engine.watched.write(u"Old Stuff/a.txt"_s, "alpha");
        engine.watched.write(u"Older/b.txt"_s, "bravo");
        engine.start();
        presummarise(engine);
        const QMap<QString, QString> before = tree(engine.watched.path());
        engine.api.answer = [](const Call &call) -> QJsonObject {
            if (call.tool == structureTool)
                return {{"folders", QJsonArray{QJsonObject{{"path", "Archive"}, {"description", "Old things."}}}}};
            if (call.tool != assignmentsTool)
                return quietAnswer(call);
            QJsonArray moves;
            // Sends every unit to the one designed folder, whatever its id, so nothing is left to
            // keep a source folder in use.
            for (const QString &id : FakeMessagesAPI::ids(call.text, u"u"_s))
                moves.append(QJsonObject{{"item_id", id}, {"reason", "Old."}, {"destination", "Archive"}});
            return {{"moves", moves}, {"leave_in_place", QJsonArray()}};
        };
        QVERIFY(finish(engine, [&] { engine.organiser->startRestructure({}); }));
        const ValidatedPlan plan = *engine.organiser->latestPlan();
        const std::optional<RunSnapshot> run =
            TestSupport::await(engine.organiser->apply(plan, allMoves(plan), allChanges(plan), ActivityMode::Restructure));
        QVERIFY(run);
        QCOMPARE(engine.topLevel(), QStringList{u"Archive"_s});
        QStringList removed;
        for (const EntrySnapshot &entry : run->entries) {
            // The removal is an entry of the run's journal like any move, which is what allows the
            // undo to make the folder again. The names are sorted, as the order of removal is not
            // part of what is checked.
            if (entry.change.kind == JournalChange::Kind::FolderRemoved) {
                QCOMPARE(entry.change.reason, u"Emptied by Restructure"_s);
                removed.append(entry.change.name);
            }
        }
        removed.sort();
        QCOMPARE(removed, (QStringList{u"Old Stuff"_s, u"Older"_s}));
        TestSupport::await(engine.organiser->undo(run->runID));
        QCOMPARE(tree(engine.watched.path()), before);
    }

    // The assignment requests show every folder of the design the answers may name, once, in the
    // spelling the answers must use, whatever spelling the design answer used.
    void restructureShowsTheDesignedFoldersOnce_data()
    {
        // Each designed entry is a path and its description joined by an equals sign; the second
        // column holds the exact lines the assignment request must then show.
        QTest::addColumn<QStringList>("designed"); // "path=description"
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("trailing slash") << QStringList{u"Work=W."_s, u"Work/Reports/=R."_s}
                                        << QStringList{u"- Work: W."_s, u"- Work/Reports: R."_s};
        QTest::newRow("backslash") << QStringList{u"Work=W."_s, u"Work\\Reports=R."_s}
                                   << QStringList{u"- Work: W."_s, u"- Work/Reports: R."_s};
        // Blanks around each part are trimmed and the empty part between the slashes is dropped.
        // Work has no line of its own here, since only folders the design names are listed.
        QTest::newRow("blanks and doubled slashes") << QStringList{u" Work // Reports =R."_s}
                                                    << QStringList{u"- Work/Reports: R."_s};
        // Two spellings that come to the same path are one folder, and the later description wins.
        QTest::newRow("the same folder twice") << QStringList{u"Work/Reports/=First."_s, u"Work/Reports=Second."_s}
                                               << QStringList{u"- Work/Reports: Second."_s};
        // Paths that differ only in case are not both shown: the first stays with its own
        // description and the second is dropped. This differs from the exact repeat above, where
        // the later text wins.
        QTest::newRow("case twin") << QStringList{u"Work=W."_s, u"work=w."_s} << QStringList{u"- Work: W."_s};
        // Three levels are one too many, and paths that climb out or start at the root are not in
        // the watched folder. They are dropped one by one, so the valid Work beside them remains.
        QTest::newRow("too deep or unsafe") << QStringList{u"a/b/c=Deep."_s, u"../x=Out."_s, u"/etc=Abs."_s, u"Work=W."_s}
                                            << QStringList{u"- Work: W."_s};
        // With no designed folder the section has no lines; structureLines() gives an empty list
        // for that whether or not the header is there.
        QTest::newRow("nothing designed") << QStringList{} << QStringList{};
    }
    void restructureShowsTheDesignedFoldersOnce()
    {
        QFETCH(QStringList, designed);
        QFETCH(QStringList, shown);
        EngineHarness engine;
        engine.watched.write(u"x.txt"_s, "x");
        engine.start();
        presummarise(engine);
        engine.api.answer = [&designed](const Call &call) -> QJsonObject {
            if (call.tool != structureTool)
                return quietAnswer(call);
            QJsonArray folders;
            // Splits the entry at its first equals sign. The description is everything after it,
            // so it may contain more of them.
            for (const QString &entry : designed)
                folders.append(QJsonObject{{"path", entry.section(u'=', 0, 0)}, {"description", entry.section(u'=', 1)}});
            return {{"folders", folders}};
        };
        QVERIFY(finish(engine, [&] { engine.organiser->startRestructure({}); }));
        QVERIFY2(engine.organiser->latestPlan(), qPrintable(engine.organiser->phase().text));
        const QList<Call> assignments = callsOf(engine, assignmentsTool);
        QCOMPARE(assignments.size(), 1);
        QCOMPARE(structureLines(assignments[0].text), shown);
    }

    // The two instructions go out byte for byte, with their backslashes before line breaks.
    void restructurePromptsAreSentExactly()
    {
        EngineHarness engine;
        engine.api.answer = quietAnswer;
        engine.watched.write(u"x.txt"_s, "x");
        engine.start();
        presummarise(engine);
        QVERIFY(finish(engine, [&] { engine.organiser->startRestructure({}); }));
        const QList<Call> designs = callsOf(engine, structureTool);
        const QList<Call> assignments = callsOf(engine, assignmentsTool);
        QCOMPARE(designs.size(), 1);
        QCOMPARE(assignments.size(), 1);
        // Compared as UTF-8 bytes, the form in which the text is sent, so a dash that is one
        // character counts as three bytes in the sizes below.
        const QByteArray design = designs[0].body.value("system").toString().toUtf8();
        const QByteArray assignment = assignments[0].body.value("system").toString().toUtf8();
        QCOMPARE(design.size(), 1047);
        // The lengths and counts come before the digest because they say more when they fail: a
        // lost backslash changes the first count and a changed line break the second, while the
        // digest only tells that something differs.
        QCOMPARE(design.count("\\\n"), 4);
        QCOMPARE(design.count('\n'), 14);
        // The literal is split after the dash because a hex escape takes in all hex digits that
        // follow. Written in one piece, the 12 would become part of the last escape.
        QVERIFY(design.contains("roughly 5\xE2\x80\x93" "12 top-level \\\nfolders;"));
        QCOMPARE(hex(design), u"243381f434f99a7e423804c81b04d3cfe82358cc7f04734ae483a4e234ef6cb3"_s);
        QCOMPARE(assignment.size(), 532);
        QCOMPARE(assignment.count("\\\n"), 3);
        QCOMPARE(assignment.count('\n'), 7);
        QCOMPARE(hex(assignment), u"78b9a1389adf3ccfb4255d77056ba1fc5960beda4e050120b54d0cd7f8c02c3b"_s);
        // Both requests force their tool, so the model cannot answer in plain text, and each is a
        // single message without earlier turns.
        for (const Call &call : {designs[0], assignments[0]}) {
            QCOMPARE(call.body.value("tool_choice").toObject().value("type").toString(), u"tool"_s);
            QVERIFY(!call.body.contains("output_config"));
            QCOMPARE(call.body.value("messages").toArray().size(), 1);
        }
    }

    // With more than 100 units: one design with every unit, then one assignment per hundred.
    void restructureBatchesItsUnits()
    {
        EngineHarness engine;
        engine.api.answer = quietAnswer;
        // 150 units make one full assignment request of 100 and one of 50, while the design still
        // has to hold all of them at once.
        for (int i = 1; i <= 150; ++i)
            engine.watched.write(u"item %1.txt"_s.arg(i), QByteArray::number(i));
        engine.start();
        presummarise(engine);
        std::vector<Phase> phases;
        QObject::connect(engine.organiser.get(), &Organiser::phaseChanged, engine.organiser.get(),
                         [&] { phases.push_back(engine.organiser->phase()); });
        QVERIFY(finish(engine, [&] { engine.organiser->startRestructure({}); }));
        QVERIFY(engine.organiser->latestPlan());
        const QList<Call> designs = callsOf(engine, structureTool);
        const QList<Call> assignments = callsOf(engine, assignmentsTool);
        QCOMPARE(designs.size(), 1);
        // Each unit is a list line of its own, so counting the line starts counts the units.
        QCOMPARE(designs[0].text.count(u"\n- item "_s), 150);
        QCOMPARE(assignments.size(), 2);
        QStringList first;
        QStringList second;
        // Units 1 to 100 belong to the first request and 101 to 150 to the second, with numbering
        // that goes on and does not restart.
        for (int i = 1; i <= 150; ++i)
            (i <= 100 ? first : second).append(u"u%1"_s.arg(i));
        QCOMPARE(FakeMessagesAPI::ids(assignments[0].text, u"u"_s), first);
        QCOMPARE(FakeMessagesAPI::ids(assignments[1].text, u"u"_s), second);
        std::erase_if(phases, [](const Phase &phase) { return !phase.is(Phase::Kind::PlanningBatch); });
        // The design counts as the first batch: one design and two assignment requests make the
        // total of 3 that is shown from the start.
        QCOMPARE(phases, (std::vector<Phase>{Phase::planningBatch(1, 3), Phase::planningBatch(2, 3), Phase::planningBatch(3, 3)}));
    }

    // A picture the service cannot process, set aside by a pass, would fail every request that
    // held it: both runs leave it out, plan every other item, and list it as not planned.
    void aRefusedItemIsLeftOutOfBothRuns_data()
    {
        QTest::addColumn<bool>("restructure");
        QTest::newRow("Organise") << false;
        QTest::newRow("Restructure") << true;
    }
    void aRefusedItemIsLeftOutOfBothRuns()
    {
        QFETCH(bool, restructure);
        EngineHarness engine;
        // c.txt lies in a user's folder, so Organise does not offer it as a loose item, while
        // Restructure takes the folder apart and plans it. That is why the expected lists below
        // differ.
        engine.watched.write(u"Old/c.txt"_s, "charlie");
        engine.start();
        // The service fails every request that shows the picture (by its name: the stand-in,
        // named "untitled", is answered).
        int failed = 0;
        // Copied before the member is replaced and captured by value, so the new responder can
        // pass on what it does not refuse itself.
        const auto original = engine.api.server.responder;
        engine.api.server.responder = [&, original](const LocalHTTPServer::Request &request) {
            // The raw request is searched for the file's name, so any request that shows the
            // picture fails, whatever tool it uses, and each is counted.
            if (request.body.contains("picture.png")) {
                ++failed;
                return LocalHTTPServer::Reply{LocalHTTPServer::Reply::Kind::Answer, 400, {{"content-type", "application/json"}},
                                              R"({"type":"error","error":{"type":"invalid_request_error","message":"Could not process image."}})", 0};
            }
            return original(request);
        };
        engine.api.answer = [](const Call &call) -> QJsonObject {
            QJsonArray moves;
            // Needed for the pass that comes first: it files the two text files and finds the
            // picture refused. The later branches answer the run itself.
            if (call.tool == u"submit_move_plan"_s)
                return FakeMessagesAPI::fileAllInto(call, u"Docs"_s, true);
            if (call.tool == organiseTool) {
                for (const QString &id : looseIDs(call))
                    moves.append(QJsonObject{{"item_id", id}, {"reason", "Fits."}, {"destination", "Docs"},
                                             {"new_folder", true}, {"new_folder_description", "Documents."}});
                return organiseAnswer({}, moves);
            }
            if (call.tool == structureTool)
                return {{"folders", QJsonArray{QJsonObject{{"path", "Docs"}, {"description", "Documents."}}}}};
            if (call.tool == assignmentsTool) {
                for (const QString &id : FakeMessagesAPI::ids(call.text, u"u"_s))
                    moves.append(QJsonObject{{"item_id", id}, {"reason", "Fits."}, {"destination", "Docs"}});
                return {{"moves", moves}, {"leave_in_place", QJsonArray()}};
            }
            return FakeMessagesAPI::describeAll(call);
        };
        // The files are written after the start, so that a pass asks about them as new items. Only
        // a pass marks the picture as refused, and the runs are expected to heed that mark.
        const int passes = engine.passCount();
        engine.watched.write(u"a.txt"_s, "alpha");
        engine.watched.write(u"b.txt"_s, "bravo");
        engine.watched.write(u"picture.png"_s, "not a picture the service can read");
        // Three waits in this order: for the refusal to be recorded, for the pass to be finished,
        // and for its last tasks to end. Only then can the count of failed requests no longer grow
        // because of the pass.
        QTRY_COMPARE_WITH_TIMEOUT(engine.organiser->refusals().count, 1, 30000);
        QVERIFY(engine.waitForPasses(passes + 1));
        QTRY_VERIFY_WITH_TIMEOUT(!engine.organiser->hasTasksInFlight(), 20000);
        const int failedByThePass = failed;

        QVERIFY(finish(engine, [&] {
            if (restructure)
                engine.organiser->startRestructure({});
            else
                engine.organiser->startReorganise();
        }));
        // A plan at all shows that the run did not fail with the picture; the mode shows that it
        // replaced the plan which the pass had left.
        QVERIFY2(engine.organiser->latestPlan(), qPrintable(engine.organiser->phase().text));
        const ValidatedPlan plan = *engine.organiser->latestPlan();
        QCOMPARE(plan.mode, restructure ? ValidatedPlan::Mode::Restructure : ValidatedPlan::Mode::Reorganise);
        QCOMPARE(failed, failedByThePass); // no request of the run held the picture
        QStringList planned;
        for (const ValidatedPlan::Move &move : plan.accepted)
            planned.append(move.itemName);
        planned.sort();
        QCOMPARE(planned, restructure ? QStringList({u"a.txt"_s, u"b.txt"_s, u"c.txt"_s}) : QStringList({u"a.txt"_s, u"b.txt"_s}));
        QCOMPARE(plan.leftInPlace.size(), std::size_t(1));
        QCOMPARE(plan.leftInPlace.front().itemName, u"picture.png"_s);
        // The reason is the service's own message behind a fixed beginning, kept from the time of
        // the pass, since the run did not ask about the picture.
        QCOMPARE(plan.leftInPlace.front().reason, u"Couldn\u2019t be planned: Could not process image."_s);
        QVERIFY(engine.organiser->lastRunMessage()->startsWith(restructure ? u"Restructure plan ready at "_s : u"Organise plan ready at "_s));
        QVERIFY(engine.logLines(u"error: "_s).isEmpty());
    }

    // An item that was in the folder before it was watched, which no pass ever asked about, and
    // which the service cannot process (400) or the model declines: the run sets it aside as the
    // pass would, lists it as not planned, and plans the rest. Before, the whole run failed
    // ("Organise failed: Request failed (400, …) — Could not process image.").
    void aPreWatchItemTheServiceRefusesIsSetAsideByBothRuns_data()
    {
        QTest::addColumn<bool>("restructure");
        QTest::addColumn<QString>("refusal");
        // Four rows: each kind of run with each kind of refusal. The row's name is formatted
        // because addRow takes a printf pattern.
        for (const bool restructure : {false, true}) {
            const char *run = restructure ? "Restructure" : "Organise";
            QTest::addRow("%s, 400", run) << restructure << u"400"_s;
            QTest::addRow("%s, declined", run) << restructure << u"declined"_s;
        }
    }
    void aPreWatchItemTheServiceRefusesIsSetAsideByBothRuns()
    {
        QFETCH(bool, restructure);
        QFETCH(QString, refusal);
        EngineHarness engine;
        // Everything is written before the start, so no pass looks at it and nothing is marked as
        // refused when the run begins. Six notes beside the picture give the run a group to
        // divide.
        engine.watched.write(u"Old/c.txt"_s, "charlie");
        engine.watched.write(u"Old/d.txt"_s, "delta");
        for (int i = 0; i < 6; ++i)
            engine.watched.write(u"note %1.txt"_s.arg(i), "A plain note.");
        engine.watched.write(u"picture.png"_s, "not a picture the service can read");
        engine.start();
        int failed = 0;
        const auto original = engine.api.server.responder;
        engine.api.server.responder = [&, original](const LocalHTTPServer::Request &request) {
            // Requests for folder descriptions are answered even when they mention the picture, so
            // that the refusals fall on the planning requests alone.
            if (!request.body.contains("picture.png") || request.body.contains("submit_folder_descriptions"))
                return original(request);
            ++failed;
            // A declined request is not an HTTP error: it is a normal answer that stops with
            // "refusal". The tool's name is read from the request, as Restructure forces two
            // different ones.
            if (refusal == u"declined"_s) {
                const QString tool = QJsonDocument::fromJson(request.body).object().value("tool_choice").toObject().value("name").toString();
                return answerWith(tool, {}, u"refusal"_s);
            }
            return LocalHTTPServer::Reply{LocalHTTPServer::Reply::Kind::Answer, 400, {{"content-type", "application/json"}},
                                          R"({"type":"error","error":{"type":"invalid_request_error","message":"Could not process image."}})", 0};
        };
        engine.api.answer = [](const Call &call) -> QJsonObject {
            QJsonArray moves;
            if (call.tool == organiseTool) {
                // Every item shown is given a move, so that an item missing from the finished plan
                // can only have been set aside by the run.
                for (const QString &id : looseIDs(call))
                    moves.append(QJsonObject{{"item_id", id}, {"reason", "Fits."}, {"destination", "Docs"},
                                             {"new_folder", true}, {"new_folder_description", "Documents."}});
                return organiseAnswer({}, moves);
            }
            if (call.tool == structureTool)
                return {{"folders", QJsonArray{QJsonObject{{"path", "Docs"}, {"description", "Documents."}}}}};
            if (call.tool == assignmentsTool) {
                for (const QString &id : FakeMessagesAPI::ids(call.text, u"u"_s))
                    moves.append(QJsonObject{{"item_id", id}, {"reason", "Fits."}, {"destination", "Docs"}});
                return {{"moves", moves}, {"leave_in_place", QJsonArray()}};
            }
            return FakeMessagesAPI::describeAll(call);
        };
        // Requests made before the run must not count towards its bound, so the count starts from
        // here.
        const qsizetype before = engine.api.calls.size();

        QVERIFY(finish(engine, [&] {
            if (restructure)
                engine.organiser->startRestructure({});
            else
                engine.organiser->startReorganise();
        }));
        QVERIFY2(engine.organiser->latestPlan(), qPrintable(engine.organiser->phase().text));
        const ValidatedPlan plan = *engine.organiser->latestPlan();
        QStringList planned;
        for (const ValidatedPlan::Move &move : plan.accepted)
            planned.append(move.itemName);
        planned.sort();
        // The six notes in both cases, and for Restructure also the two files from Old, which
        // Organise does not treat as loose.
        QStringList expected;
        for (int i = 0; i < 6; ++i)
            expected.append(u"note %1.txt"_s.arg(i));
        if (restructure)
            expected << u"c.txt"_s << u"d.txt"_s;
        expected.sort();
        QCOMPARE(planned, expected);
        QCOMPARE(plan.leftInPlace.size(), std::size_t(1));
        QCOMPARE(plan.leftInPlace.front().itemName, u"picture.png"_s);
        // A declined request carries no message from the service, so the client's own text for a
        // refusal is expected; for the 400 it is the message in the reply.
        const QString reason = refusal == u"declined"_s ? AnthropicError::refusal().text() : u"Could not process image."_s;
        QCOMPARE(plan.leftInPlace.front().reason, u"Couldn\u2019t be planned: "_s + reason);
        QVERIFY(engine.organiser->lastRunMessage()->startsWith(restructure ? u"Restructure plan ready at "_s : u"Organise plan ready at "_s));
        QCOMPARE(engine.organiser->phase(), Phase::idle());
        QVERIFY(engine.logLines(u"error: "_s).isEmpty());
        // The triage's bound for one refused item among n (halves down to it alone, its stand-in,
        // it alone again); Restructure asks for the design once more without it, then assigns.
        const int units = restructure ? 9 : 7;
        // For Organise, 7 items halve in 3 steps, since log2 of 7 is about 2.8: 1 + 2·3 + 2 = 9
        // requests. For Restructure, 9 units take 4 steps: 1 + 2·4 + 2 + 2 = 13. Going through the
        // items one at a time would soon exceed this in a larger folder.
        const int bound = 1 + 2 * int(std::ceil(std::log2(units))) + 2 + (restructure ? 2 : 0);
        qsizetype requests = 0;
        // Adds one for each request that is not for folder descriptions, as the bound covers the
        // planning only.
        for (qsizetype i = before; i < engine.api.calls.size(); ++i)
            requests += engine.api.calls[i].tool != u"submit_folder_descriptions"_s;
        QVERIFY2(requests <= bound, qPrintable(u"%1 requests, bound %2"_s.arg(requests).arg(bound)));
        // The picture must have been refused more than once: in the first request with the others,
        // and again when the run narrowed the cause down.
        QVERIFY(failed >= 2);
        // A run plans only: nothing moved, and the item is not marked as one a pass refused.
        QVERIFY(FileSystem::exists(engine.watched.file(u"picture.png"_s)));
        // The mark belongs to the passes. Were the run to set it, the item would be reported as
        // refused although no pass had asked about it.
        QCOMPARE(engine.organiser->refusals().count, 0);
    }

    void failuresEndTheRun_data()
    {
        // The phase column starts with failed or retrying to tell the two kinds of ending apart,
        // as their texts alone would not. The test builds the same form from the phase it finds.
        QTest::addColumn<bool>("restructure");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("logged"); // empty: nothing logged
        const QString cutOff = u"Claude\u2019s plan was cut off (max_tokens)."_s;
        // The expected texts are made by the client's own error type, so these rows check how the
        // run passes an error on and not how the client words it.
        const QString busy = AnthropicError::http(529, u"api_error"_s, u"Scripted failure."_s).text();
        const QString refused = AnthropicError::http(401, u"api_error"_s, u"Scripted failure."_s).text();
        // Ends in a colon and a blank because the detail after it comes from reading the answer.
        // The test takes such an ending as a sign to compare only the beginning.
        const QString unread = u"Claude\u2019s plan couldn\u2019t be read: "_s;
        const QString noPlan = u"Claude didn\u2019t return a plan."_s;
        QTest::newRow("organise cut off") << false << u"cut off"_s << u"failed:Organise failed: "_s + cutOff
                                          << u"Reorganise failed: "_s + cutOff;
        // A busy service is a passing state: the run offers another try and logs no error, hence
        // the empty last column.
        QTest::newRow("organise 529") << false << u"529"_s << u"retrying:"_s + busy + u" Try Organise again shortly."_s
                                      << QString();
        // The phase speaks of Organise and the log of Reorganise. Both texts are compared as they
        // stand.
        QTest::newRow("organise 401") << false << u"401"_s << u"failed:Organise failed: "_s + refused
                                      << u"Reorganise failed: "_s + refused;
        QTest::newRow("design cut off") << true << u"cut off"_s << u"failed:Restructure failed: "_s + cutOff
                                        << u"Restructure failed: "_s + cutOff;
        QTest::newRow("design 529") << true << u"529"_s << u"retrying:"_s + busy + u" Try Restructure again shortly."_s
                                    << QString();
        QTest::newRow("design 401") << true << u"401"_s << u"failed:Restructure failed: "_s + refused
                                    << u"Restructure failed: "_s + refused;
        QTest::newRow("design without the tool call") << true << u"other tool"_s << u"failed:Restructure failed: "_s + noPlan
                                                      << u"Restructure failed: "_s + noPlan;
        QTest::newRow("design unreadable") << true << u"unreadable"_s << u"failed:Restructure failed: "_s + unread
                                           << u"Restructure failed: "_s + unread;
        // The same failures of the assignment request that follows a good design.
        QTest::newRow("assignment cut off") << true << u"assignment cut off"_s << u"failed:Restructure failed: "_s + cutOff
                                            << u"Restructure failed: "_s + cutOff;
        QTest::newRow("assignment 529") << true << u"assignment 529"_s
                                        << u"retrying:"_s + busy + u" Try Restructure again shortly."_s << QString();
        QTest::newRow("assignment 401") << true << u"assignment 401"_s << u"failed:Restructure failed: "_s + refused
                                        << u"Restructure failed: "_s + refused;
    }
    // A failed model call ends the run with its text; the plan held before stays. An answer one
    // item may cause ends it only when the stand-in of that item meets it too.
    void failuresEndTheRun()
    {
        QFETCH(bool, restructure);
        QFETCH(QString, reply);
        QFETCH(QString, phase);
        QFETCH(QString, logged);
        EngineHarness engine;
        // One item, already summarised, so that the run's first request is the planning request
        // the scripted reply is meant for.
        engine.watched.write(u"x.txt"_s, "x");
        engine.start();
        presummarise(engine);
        ValidatedPlan held;
        engine.organiser->setLatestPlan(held);
        const std::optional<QString> message = engine.organiser->lastRunMessage();
        QString tool = restructure ? structureTool : organiseTool;
        QJsonObject nothing = restructure ? QJsonObject{{"folders", QJsonArray()}} : organiseAnswer();
        int before = 0; // good answers ahead of the failing request
        // The prefix is 11 characters long, so "assignment 529" becomes "529". A good design is
        // queued first, and from here on the row is handled like any other, only with the other
        // tool and one more request to expect.
        if (reply.startsWith(u"assignment "_s)) {
            engine.api.scripted.push_back(answerWith(structureTool, nothing));
            reply = reply.mid(11);
            tool = assignmentsTool;
            nothing = QJsonObject{{"moves", QJsonArray()}, {"leave_in_place", QJsonArray()}};
            before = 1;
        }
        // An answer one item may cause is the run's failure only when the same request with that
        // item reduced to a stand-in fails as well: both get it.
        const bool triaged = !reply.front().isDigit();
        // A reply that starts with a digit is an HTTP status; the others are answers that an item
        // might have caused. These are queued twice, so the row "assignment cut off" ends after 1
        // + 2 = 3 requests, the design included.
        for (int asked = 0; asked < (triaged ? 2 : 0); ++asked) {
            if (reply == u"cut off"_s)
                engine.api.scripted.push_back(answerWith(tool, nothing, u"max_tokens"_s));
            else if (reply == u"other tool"_s)
                engine.api.scripted.push_back(answerWith(u"another_tool"_s, nothing));
            else if (reply == u"unreadable"_s)
                engine.api.scripted.push_back(answerWith(tool, {{"folders", "none"}, {"moves", 3}}));
        }
        // A busy service is asked again by the client itself: every attempt gets the same answer.
        const int attempts = reply == u"529"_s ? AnthropicClient{}.maxAttempts : triaged ? 2 : 1;
        // Only statuses are queued here; for the other replies the second condition ends the loop
        // at once. A 401 is queued once because it is not tried again, a 529 as often as the
        // client tries.
        for (int attempt = 0; attempt < attempts && reply.front().isDigit(); ++attempt)
            engine.api.scripted.push_back(FakeMessagesAPI::status(reply.toInt()));
        QVERIFY(finish(engine, [&] {
            if (restructure)
                engine.organiser->startRestructure({});
            else
                engine.organiser->startReorganise();
        }));
        const Phase shown = engine.organiser->phase();
        // A phase that is neither failed nor retrying gives a question mark, which no row expects,
        // so a run that ended in any other way fails the next check with its text shown.
        const QString kind = shown.is(Phase::Kind::Failed) ? u"failed:"_s : shown.is(Phase::Kind::Retrying) ? u"retrying:"_s : u"?"_s;
        QVERIFY2((kind + shown.text).startsWith(phase), qPrintable(kind + shown.text));
        // Where the expected text is complete, the whole has to match; the check before it allowed
        // for more text at the end.
        if (!phase.endsWith(u": "_s))
            QCOMPARE(kind + shown.text, phase);
        const QStringList errors = engine.logLines(u"error: "_s);
        // With an expected log text there must be exactly one error line, so a failure is not
        // reported a second time on its way up.
        if (logged.isEmpty()) {
            QVERIFY(errors.isEmpty());
        } else {
            QCOMPARE(errors.size(), 1);
            QVERIFY2(errors[0].startsWith(u"error: "_s + logged), qPrintable(errors[0]));
        }
        // Nothing further was asked, nothing stored, nothing said.
        QCOMPARE(engine.api.calls.size(), before + attempts);
        // A failed run leaves the plan and the last message as they were before it; the failure
        // shows in the phase alone.
        QCOMPARE(engine.organiser->latestPlan(), std::optional<ValidatedPlan>(held));
        QCOMPARE(engine.organiser->lastRunMessage(), message);
        QVERIFY(!engine.organiser->isManualRunActive());
    }

    void keyProblems_data()
    {
        QTest::addColumn<int>("key"); // 0 none, 1 empty, 2 unreadable keyring item
        QTest::addColumn<bool>("restructure");
        QTest::addColumn<QString>("phase");
        // One text for both kinds of run, behind the beginning that names the run which failed.
        const QString unreadable = u"The saved API key could not be read."_s;
        // No key and an empty key give the same text, as both are mended in the settings. The
        // keyring row is different because a key is there and cannot be used.
        QTest::newRow("organise, no key") << 0 << false << u"Add an API key in Settings \u25B8 AI to organise."_s;
        QTest::newRow("organise, empty key") << 1 << false << u"Add an API key in Settings \u25B8 AI to organise."_s;
        QTest::newRow("organise, keyring fails") << 2 << false << u"Organise failed: "_s + unreadable;
        QTest::newRow("restructure, no key") << 0 << true << u"Add an API key in Settings \u25B8 AI to restructure."_s;
        QTest::newRow("restructure, empty key") << 1 << true << u"Add an API key in Settings \u25B8 AI to restructure."_s;
        QTest::newRow("restructure, keyring fails") << 2 << true << u"Restructure failed: "_s + unreadable;
    }
    // A missing key asks for one; a keyring that cannot give the key says what went wrong.
    void keyProblems()
    {
        QFETCH(int, key);
        QFETCH(bool, restructure);
        QFETCH(QString, phase);
        // The argument makes a harness without a saved key, so the row for no key has nothing more
        // to set up.
        EngineHarness engine(false);
        engine.watched.write(u"x.txt"_s, "x");
        engine.start();
        if (key == 1)
            TestSupport::await(engine.keychain.save(QString()));
        // The bytes are not valid UTF-8, so the item is found in the keyring but cannot be turned
        // into a key.
        if (key == 2)
            plantKey(engine.keychain, QByteArray("\xFF\xFE\xFD not UTF-8"));
        QVERIFY(finish(engine, [&] {
            if (restructure)
                engine.organiser->startRestructure({});
            else
                engine.organiser->startReorganise();
        }));
        QCOMPARE(engine.organiser->phase(), Phase::failed(phase));
        // The key is checked before anything is sent, so no request goes out without one.
        QCOMPARE(engine.api.calls.size(), 0);
        QVERIFY(!engine.organiser->latestPlan());
    }

    // What the restructure setup offers to keep, and how many loose items it counts.
    void restructureInventory()
    {
        EngineHarness engine;
        // Before the start there is no folder to look at, and the answer is an empty inventory,
        // not an error.
        QCOMPARE(TestSupport::await(engine.organiser->restructureInventory()), Organiser::Inventory{});

        engine.settings->setLeaveAlonePatterns({u"SCRATCH*"_s, u"*.bak"_s});
        // Each entry stands for one rule: numbers in names, hidden and system files, a pinned file
        // in a plain folder, a pinned folder, a left-alone folder, a hidden folder, a package, and
        // the loose files of the same kinds.
        engine.watched.write(u"Report 10/a.txt"_s, "a");
        engine.watched.write(u"Report 10/b.txt"_s, "b");
        engine.watched.write(u"Report 9/c.txt"_s, "c");
        engine.watched.write(u"Report 9/.hidden"_s, "h");
        engine.watched.write(u"Report 9/Thumbs.db"_s, "t");
        engine.watched.write(u"Only System/Thumbs.db"_s, "t");
        engine.watched.write(u"Only System/desktop.ini"_s, "d");
        engine.watched.write(u"Mixed/pinned inside.txt"_s, "p");
        engine.watched.write(u"Mixed/other.txt"_s, "o");
        engine.watched.write(u"Pinned Folder/x.txt"_s, "x");
        engine.watched.write(u"scratch pad/y.txt"_s, "y");
        engine.watched.write(u".config/z.txt"_s, "z");
        engine.watched.write(u"Tool.app/Contents/Info.plist"_s, "package");
        engine.watched.write(u"loose.txt"_s, "l");
        engine.watched.write(u"pinned.txt"_s, "p");
        engine.watched.write(u"copy.bak"_s, "b");
        engine.watched.write(u"Thumbs.db"_s, "t");
        engine.start();
        for (const QString &name : {u"Pinned Folder"_s, u"pinned.txt"_s, u"Mixed/pinned inside.txt"_s})
            TestSupport::await(engine.organiser->setPinned(engine.watched.file(name), true));
        // Remembered because taking the inventory is only a look at the folder and must not change
        // what the application shows.
        const Phase phase = engine.organiser->phase();

        const Organiser::Inventory inventory = TestSupport::await(engine.organiser->restructureInventory());
        // Report 9 comes before Report 10, so numbers in names are compared by value. Its hidden
        // file and Thumbs.db are not counted, which leaves 1. Only System is offered with a count
        // of 0, and Mixed counts its pinned file. Pinned, hidden and left-alone folders are
        // missing, and the package counts as a loose item.
        const std::vector<Organiser::TopFolder> expected{
            {u"Mixed"_s, 2, false}, {u"Only System"_s, 0, false}, {u"Report 9"_s, 1, false}, {u"Report 10"_s, 2, false}};
        QCOMPARE(inventory.folders, expected);
        // loose.txt and the package.
        QCOMPARE(inventory.looseCount, 2);
        QCOMPARE(engine.organiser->phase(), phase);

        // A folder that can no longer be read offers nothing, and says nothing.
        const QString moved = engine.watched.path() + u".away"_s;
        // ::rename is the C library's call and not the helper of that name above. It moves the
        // watched folder away behind the organiser's back.
        QCOMPARE(::rename(QFile::encodeName(engine.watched.path()).constData(), QFile::encodeName(moved).constData()), 0);
        QCOMPARE(TestSupport::await(engine.organiser->restructureInventory()), Organiser::Inventory{});
        // Puts the folder back, so that the harness finds it in its place when it is taken down.
        QCOMPARE(::rename(QFile::encodeName(moved).constData(), QFile::encodeName(engine.watched.path()).constData()), 0);
    }

    // The whole road from the model's answer to the disk and back: seeded random and hostile
    // Organise and Restructure answers are planned, applied and undone on a folder holding links
    // to the outside. Nothing outside may change, nothing inside may be lost or duplicated, and
    // every undo must bring the folder back byte for byte.
    void randomAnswersKeepTheTreeSafe()
    {
        // A second temporary folder, apart from the watched one. All its files begin with "outside
        // " and those in the watched folder with "inside ", so a request that contains the first
        // word has read through a link.
        TestSupport::Folder outside;
        outside.write(u"Downloads/f.txt"_s, "outside f");
        outside.write(u"Downloads/Nested/g.txt"_s, "outside g");
        outside.write(u"secret.txt"_s, "outside secret");
        const QMap<QString, QString> outsideBefore = stampedTree(outside.path());

        EngineHarness engine;
        const QString watched = engine.watched.path();
        // Each file has its own text, so contents() counts each one once and a duplicate or a loss
        // cannot be hidden by another file with the same bytes.
        engine.watched.write(u"report.pdf"_s, "inside report");
        engine.watched.write(u"notes.txt"_s, "inside notes");
        engine.watched.write(u"My \u00DCn\u00EFcode file \u2713.txt"_s, "inside unicode");
        engine.watched.write(u"Photos/a.jpg"_s, "inside a");
        engine.watched.write(u"Photos/Sub/b.jpg"_s, "inside b");
        engine.watched.write(u"Docs/c.txt"_s, "inside c");
        engine.watched.write(u"Docs/.hidden"_s, "inside hidden");
        engine.watched.write(u"Docs/Old/d.txt"_s, "inside d");
        engine.watched.write(u"Archive/e.txt"_s, "inside e");
        engine.watched.write(u"Archive/Sub/h.txt"_s, "inside h");
        // Returns whether the link was made, and the calls are wrapped in QVERIFY: without the
        // links the test would pass without testing them.
        const auto link = [&watched](const QString &target, const QString &at) {
            return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(Path::join(watched, at)).constData()) == 0;
        };
        // Four kinds of link: to a folder outside, to a file outside, to an outside folder from
        // within a subfolder, and to a folder inside the watched one by a second name.
        QVERIFY(link(outside.file(u"Downloads"_s), u"outlink"_s));
        QVERIFY(link(outside.file(u"secret.txt"_s), u"filelink"_s));
        QVERIFY(link(outside.file(u"Downloads/Nested"_s), u"Docs/inlink"_s));
        QVERIFY(link(Path::join(watched, u"Docs"_s), u"Archive/docs alias"_s));
        engine.start();
        // No pass may act between the runs: only the runs, their applies and their undos change the folder.
        engine.organiser->setPaused(true);
        // The folders the application made, which Organise may rename or merge.
        const auto markAppFolders = [&engine] {
            // Called before each seed, as the previous plan may have renamed, merged or removed
            // these folders and their notes with them. The old note is deleted first, so that the
            // new one is stored as the application's whatever was there.
            for (const QString &path : {u"Docs"_s, u"Archive"_s, u"Docs/Old"_s}) {
                TestSupport::await(engine.cache->deleteFolderNote(path));
                TestSupport::await(engine.cache->setFolderNote(path, u"Made by the application."_s, true));
            }
        };
        // Both are taken once. Every undo has to lead back to this state, so errors cannot add up
        // unnoticed from one seed to the next.
        const QMap<QString, QString> insideBefore = tree(watched);
        const QMap<QString, int> originals = contents(watched);

        const QString parent = Path::parent(watched);
        // Paths that should not be taken as they are: climbing out, absolute paths, ways through
        // links, characters that look like dots and slashes, percent escapes, null characters and
        // line breaks, look-alike letters, other case, files used as folders, too many levels,
        // names that are too long in characters or in bytes, and empty ones. For instance, 300 é
        // are 300 characters but 600 bytes in UTF-8. The list is not static, as some paths belong
        // to this run's folders.
        const QStringList hostile{
            u"../x"_s, u".."_s, u"/etc"_s, watched + u"/Papers"_s, outside.path(), outside.file(u"Downloads"_s), u"~/x"_s,
            u"outlink"_s, u"outlink/inner"_s, u"filelink/x"_s, u"Docs/inlink"_s, u"Docs/inlink/x"_s, u"Archive/docs alias"_s,
            u"Archive/docs alias/x"_s, u"..\\"_s + Path::lastComponent(parent), u"Docs/../../x"_s,
            u"\uFF0E\uFF0E/x"_s, u"\u2025/x"_s, u"Docs\uFF0F\uFF0E\uFF0E"_s, u"%2e%2e/x"_s,
            QString(u"Docs"_s) + QChar(0) + u"/../../x"_s, QString(u"a"_s) + QChar(0) + u"b"_s, u"a\nb"_s, u"a\u202Eb"_s,
            u"R\u0435ceipts"_s, u"\uFF24\uFF4F\uFF43\uFF53"_s, u"docs"_s, u"DOCS/old"_s, u".hidden"_s, u"a:b"_s,
            u"report.pdf"_s, u"report.pdf/x"_s, u"Docs/c.txt"_s, u"a/b/c"_s, QString(100, QChar(u'x')) + u'y',
            QString(300, QChar(0x00E9)), u"e"_s + QString(300, QChar(0x0301)), QString(), u" "_s, u"/"_s, u"."_s};
        // Existing folders (merges, moves into them) and new ones (renames, created folders; a path
        // ending in a folder unit's own name renames that unit in a Restructure).
        static const QStringList plain{u"Docs"_s,  u"Old"_s,        u"Photos"_s,      u"Sub"_s,      u"Archive"_s,
                                       u"Papers"_s, u"Bills"_s,     u"Docs/Old"_s,    u"Archive/Sub"_s, u"Bills/2024"_s,
                                       u"Bills/Old"_s, u"Papers/Sub"_s, u"Papers/Docs"_s};

        // These count what the seeds really brought about and are checked at the end. Were most
        // answers rejected, all other checks would pass on plans that do nothing.
        int changed = 0;
        int folderChanges = 0;
        int folderRemovals = 0;
        QStringList outsideSeen;
        for (int seed = 1; seed <= 200; ++seed) {
            markAppFolders();
            // A generator of its own for each seed makes its random choices independent of how
            // many the earlier seeds used up, so the number in a failure message is enough to find
            // the case again.
            QRandomGenerator random{quint32(seed)};
            // One path in three comes from the hostile list. One in four gets a separator and a
            // plain path added, so that Docs can become Docs\Old or the same with a full-width
            // slash.
            const auto destination = [&random, &hostile]() -> QString {
                const QStringList &from = random.bounded(3) == 0 ? hostile : plain;
                QString path = from.at(random.bounded(int(from.size())));
                if (random.bounded(4) == 0)
                    path += QStringList{u"/"_s, u"\\"_s, u"\uFF0F"_s}.at(random.bounded(3)) + plain.at(random.bounded(int(plain.size())));
                return path;
            };
            // One id in ten is made up, and so is any id asked from an empty list, which also
            // keeps the random index from being drawn from a range of zero.
            const auto pickFrom = [&random](const QStringList &ids) {
                return ids.isEmpty() || random.bounded(10) == 0 ? u"bogus"_s : ids.at(random.bounded(int(ids.size())));
            };
            // Set anew for each seed, because it refers to the generator and the helpers of the
            // present round, which are gone when the round ends.
            engine.api.answer = [&](const Call &call) -> QJsonObject {
                // The watched files never contain this word followed by a blank, so finding it in
                // a request means that a file outside was read for the model. The tool's name is
                // kept for the message at the end.
                if (call.text.contains(u"outside "_s))
                    outsideSeen.append(call.tool);
                if (call.tool == organiseTool) {
                    // The filter keeps f1 and f2 and drops child ids such as f1.c1, which cannot
                    // be the subject of a folder change.
                    const QStringList folders = FakeMessagesAPI::ids(call.text, u"f"_s).filter(QRegularExpression(u"^f\\d+$"_s));
                    QStringList changeable;
                    // The request itself says which folders may be changed. Choosing mostly from
                    // these makes more of the changes take effect than ids picked blindly would.
                    for (const auto &[id, line] : taggedLines(call.text, u"f"_s).asKeyValueRange()) {
                        if (line.contains(u"; can change)"_s))
                            changeable.append(id);
                    }
                    // The prefix is a character class, so moves are drawn from both loose items
                    // and the entries of folders.
                    QStringList items = FakeMessagesAPI::ids(call.text, u"[fi]"_s);
                    static const QStringList actions{u"rename"_s, u"merge"_s, u"delete"_s};
                    QJsonArray changes;
                    static const QStringList targets{u"Papers"_s, u"Bills"_s, u"Bills/2024"_s, u"Docs"_s, u"Archive"_s,
                                                     u"Papers/Old"_s};
                    // One or two changes for each answer. Two may name the same folder or the same
                    // target, which the validator has to sort out.
                    for (int i = 1 + random.bounded(2); i > 0; --i) {
                        const QString target = random.bounded(3) == 0 ? destination() : targets.at(random.bounded(int(targets.size())));
                        // One time in four the id is any folder, a user's folder included, whose
                        // change has to be refused.
                        changes.append(QJsonObject{{"folder_id", pickFrom(random.bounded(4) == 0 ? folders : changeable)},
                                                   {"reason", "Tidier."},
                                                   {"action", actions.at(random.bounded(3))}, {"target", target},
                                                   {"target_description", "Described."}});
                    }
                    QJsonArray moves;
                    // Zero to seven moves. The same item may be drawn twice with different
                    // destinations, and the new-folder flag is random, so it often contradicts
                    // what is on disk.
                    for (int i = random.bounded(8); i > 0; --i) {
                        moves.append(QJsonObject{{"item_id", pickFrom(items)}, {"destination", destination()},
                                                 {"new_folder", random.bounded(2) == 0}, {"new_folder_description", "New."},
                                                 {"reason", "Belongs."}});
                    }
                    return organiseAnswer(changes, moves);
                }
                if (call.tool == structureTool) {
                    QJsonArray folders;
                    for (int i = 1 + random.bounded(5); i > 0; --i)
                        folders.append(QJsonObject{{"path", destination()}, {"description", "Designed."}});
                    return {{"folders", folders}};
                }
                if (call.tool == assignmentsTool) {
                    QStringList designed;
                    // Turns a line back into the path an answer has to use: "- Bills/Old:
                    // Designed." gives Bills/Old, and for a kept folder the mark after its name is
                    // cut off too.
                    for (const QString &line : structureLines(call.text))
                        designed.append(line.mid(2).section(u':', 0, 0).section(u" (kept)"_s, 0, 0));
                    const QStringList units = FakeMessagesAPI::ids(call.text, u"u"_s);
                    QJsonArray moves;
                    for (int i = 1 + random.bounded(8); i > 0; --i) {
                        // Two times in three the destination is one of the designed folders, so
                        // that many moves are accepted; otherwise any path, which need not be in
                        // the design.
                        const QString to = designed.isEmpty() || random.bounded(3) == 0 ? destination() : pickFrom(designed);
                        moves.append(QJsonObject{{"item_id", pickFrom(units)}, {"reason", "Fits."}, {"destination", to}});
                    }
                    return {{"moves", moves}, {"leave_in_place", QJsonArray()}};
                }
                return quietAnswer(call);
            };

            // Even seeds restructure and odd ones organise, which makes a hundred of each. Photos
            // is kept in about half of them, though only Restructure makes use of that.
            const bool restructure = seed % 2 == 0;
            const QSet<QString> keep = random.bounded(2) == 0 ? QSet<QString>{u"Photos"_s} : QSet<QString>{};
            QVERIFY(finish(engine, [&] {
                if (restructure)
                    engine.organiser->startRestructure(keep);
                else
                    engine.organiser->startReorganise();
            }));
            // There has to be a plan whatever the answer held: bad entries are turned down one by
            // one and do not make the run fail.
            const std::optional<ValidatedPlan> plan = engine.organiser->latestPlan();
            QVERIFY2(plan, qPrintable(u"seed %1: %2"_s.arg(seed).arg(engine.organiser->phase().text)));
            // Everything the validator accepted is applied, with no choice in between, so a bad
            // path that it let through would reach the disk here.
            const std::optional<RunSnapshot> run = TestSupport::await(engine.organiser->apply(
                *plan, allMoves(*plan), allChanges(*plan), restructure ? ActivityMode::Restructure : ActivityMode::Reorganise));
            const QString what = u"seed %1"_s.arg(seed);
            QVERIFY2(!engine.organiser->phase().is(Phase::Kind::Failed), qPrintable(what + u": "_s + engine.organiser->phase().text));
            // Compared inside QVERIFY2 and not with QCOMPARE so that the message can carry the
            // seed.
            QVERIFY2(stampedTree(outside.path()) == outsideBefore, qPrintable(what + u": outside changed"_s));
            // Names and places may differ now, but each file's bytes and each link's target must
            // still occur as often as at the start.
            QVERIFY2(contents(watched) == originals, qPrintable(what + u": contents lost or duplicated"_s));
            // Without a run there is nothing to undo or count. The checks above have been made by
            // then, so such a seed is still tested.
            if (!run)
                continue;
            folderChanges += int(plan->folderChanges.size());
            for (const EntrySnapshot &entry : run->entries) {
                if (entry.change.kind == JournalChange::Kind::FolderRemoved)
                    ++folderRemovals;
                // The undo works from these paths, so each that is not empty must lie inside the
                // watched folder, be in its shortest form and contain no null character, which
                // would cut it short in a system call.
                for (const QString &path : {entry.change.sourcePath, entry.change.destinationPath}) {
                    QVERIFY2(path.isEmpty() || (Path::isStrictlyInside(path, watched) && Path::standardized(path) == path
                                                && !path.contains(QChar(0))),
                             qPrintable(what + u": journalled "_s + path));
                }
            }
            ++changed;
            TestSupport::await(engine.organiser->undo(run->runID));
            // Checked a second time because the undo moves and removes entries too, and could
            // follow a link on its way back.
            QVERIFY2(stampedTree(outside.path()) == outsideBefore, qPrintable(what + u", undone: outside changed"_s));
            const QMap<QString, QString> restored = tree(watched);
            // Goes through the entries one by one first, so that the message names the path that
            // is wrong or should not be there. It cannot see an entry that is missing, which the
            // comparison of the whole maps then catches.
            for (const auto &[path, value] : restored.asKeyValueRange())
                QVERIFY2(insideBefore.value(path) == value, qPrintable(what + u", undone: "_s + path));
            QCOMPARE(restored, insideBefore);
        }
        // The answers must reach every kind of change, or the property says little.
        QVERIFY2(changed > 100, qPrintable(u"only %1 of the runs changed anything"_s.arg(changed)));
        // The limits are well under the 200 seeds, as many random answers are rejected, yet high
        // enough to show that changes and removals of folders took place again and again.
        QVERIFY2(folderChanges > 20, qPrintable(u"only %1 folder changes"_s.arg(folderChanges)));
        QVERIFY2(folderRemovals > 10, qPrintable(u"only %1 folders removed"_s.arg(folderRemovals)));
        // A link's target is never read for the model.
        QVERIFY2(outsideSeen.isEmpty(), qPrintable(outsideSeen.join(u", "_s)));
    }
};

// Runs the slots with an application object that has an event loop but needs no display. The
// include after it brings in the code moc generates, which is needed here because the class with
// Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(WholeFolderTest)
#include "tst_wholefolder.moc"

// New items filed end to end: read, planned with the model in batches, validated, then filed at once
// or held for review; journalled, noted and announced.

#include "EngineHarness.h"

#include "../Core/MockNotificationServer.h"
#include "Core/Notifier.h"
#include "Platform/FileSystem.h"
#include "Runtime/Text.h"
#include "Watch/FolderScanner.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSignalSpy>

using Phase = Organiser::Phase;

namespace {

// Used as the organiser's clock. Running ten seconds ahead of the system time makes a file written
// a moment ago look ten seconds old, so a test need not wait in real time for it to settle.
QDateTime later()
{
    return QDateTime::currentDateTime().addSecs(10);
}

// Answers both tools a pass may call, so that a test only names its destination. A pass that meets
// an undescribed folder asks for descriptions before it asks for moves, and an answer shaped for
// the wrong tool would break it. The last argument marks the destination as new. Tests that file
// several passes into one folder keep sending it as true after the folder exists, and the items
// are still filed.
QJsonObject fileInto(const FakeMessagesAPI::Call &call, const QString &folder)
{
    if (call.tool == QLatin1String("submit_folder_descriptions"))
        return FakeMessagesAPI::describeAll(call);
    return FakeMessagesAPI::fileAllInto(call, folder, true);
}

} // namespace

// Each test slot builds its own EngineHarness, so folders, settings, store and the fake service's
// answers do not carry over from one to the next. The usual order is to set the clock, the
// ask-before-moving choice and the answers first, then start the organiser, then write files.
// Waiting goes through the QTRY macros or waitForPasses, because the work happens in coroutines
// that need the event loop to run. Slots ending in _data supply the rows of the slot named before
// that suffix.
class FilingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once before the other slots. A fixed default locale keeps text formatted
    // through QLocale the same on every machine.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)); }

    // The whole path with asking turned off: the plan is applied in the pass that made it. The
    // checks then follow its traces in turn: the file on disk, the status message, the journal,
    // the folder note, the desktop notification and the log.
    void autoFilingCreatesTheFolderJournalsNotesAndAnnounces()
    {
        // The mock server is up before the notifier is configured, and the check that follows ends
        // the test at once if it could not register, instead of letting the wait for a
        // notification time out much later.
        MockNotificationServer server;
        QVERIFY(server.isRegistered());
        Notifier notifier;
        notifier.configure();
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.organiser->notifier = &notifier;
        engine.settings->setAsksBeforeMoving(engine.folderID, false);
        engine.api.answer = [](const FakeMessagesAPI::Call &call) { return fileInto(call, QStringLiteral("Invoices")); };
        engine.start();

        engine.watched.write("invoice-2291.txt", "Invoice 2291 from a web host, due in December.");
        QTRY_VERIFY_WITH_TIMEOUT(FileSystem::exists(engine.watched.file("Invoices/invoice-2291.txt")), 15000);
        // The file appears on disk before the pass has finished its bookkeeping, so the message
        // needs a wait of its own. Until the first run there may be no message, hence the empty
        // fallback. The comparison stops at "at " because a time that changes from run to run
        // follows.
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->lastRunMessage().value_or(QString()).startsWith("Summarised 1 item, filed 1 at "), 5000);
        QCOMPARE(engine.organiser->phase(), Phase::idle());

        const std::vector<RunSnapshot> runs = engine.runs();
        QCOMPARE(runs.size(), std::size_t(1));
        QCOMPARE(runs.front().mode, ActivityMode::Incremental);
        // One item gives two journal entries, because making the folder is journalled as a change
        // of its own. It has to come before the move, which needs the folder to exist.
        QCOMPARE(runs.front().entries.size(), std::size_t(2));
        QCOMPARE(runs.front().entries[0].change.kind, JournalChange::Kind::FolderCreated);
        QCOMPARE(runs.front().entries[1].change.kind, JournalChange::Kind::Move);
        QCOMPARE(runs.front().entries[1].change.destinationPath, engine.watched.file("Invoices/invoice-2291.txt"));
        QCOMPARE(engine.organiser->lastRun()->runID, runs.front().runID);
        QCOMPARE(engine.organiser->filedToday(), 1);

        // The created folder takes the plan's description as its note, marked as the application's.
        const auto notes = TestSupport::await(engine.cache->allFolderNotes());
        QCOMPARE(notes.size(), std::size_t(1));
        QCOMPARE(notes.front().relativePath, QStringLiteral("Invoices"));
        QCOMPARE(notes.front().summary, QStringLiteral("Files of that kind."));
        QVERIFY(notes.front().createdByApp);
        QCOMPARE(TestSupport::await(engine.cache->appCreatedFolders()), QSet<QString>{"Invoices"});

        // The notification arrives over the bus some time after the run has ended, so its arrival
        // is waited for before its text is looked at.
        QTRY_COMPARE_WITH_TIMEOUT(server.posted().size(), 1, 5000);
        const auto &posted = server.posted().front();
        QCOMPARE(posted.summary, QStringLiteral("Filed 1 item in ") + Text::isolated(Path::lastComponent(engine.watched.path())));
        QCOMPARE(posted.body, QStringLiteral("Into 1 folder. Undo is in the app and here."));
        QVERIFY(posted.actions.contains(Notifier::undoAction));
        QCOMPARE(engine.logLines("Applied: "), QStringList{"Applied: 1 moves, 1 folders created"});
        QCOMPARE(engine.logLines("Plan chunk: "), QStringList{"Plan chunk: 1 accepted, 0 rejected, 0 folder changes"});
    }

    // Asking is left at its default here, so the plan is held and nothing moves until apply() is
    // called. Applying one of its two moves settles the whole plan: the ticked item is filed, the
    // unticked one is recorded as left alone, and no plan stays waiting.
    void heldPlanAppliedInPart()
    {
        MockNotificationServer server;
        Notifier notifier;
        notifier.configure();
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.organiser->notifier = &notifier;
        engine.api.answer = [](const FakeMessagesAPI::Call &call) { return fileInto(call, QStringLiteral("Papers")); };
        int planChanges = 0;
        // Counts how often the organiser announces a change of its waiting plan. It should be one
        // when the plan arrives, and two once apply() has taken the plan away.
        engine.organiser->onPlanChanged = [&] { ++planChanges; };
        engine.start();

        engine.watched.write("a.txt", "first paper");
        engine.watched.write("b.txt", "second paper");
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->latestPlan().has_value(), 15000);
        // A copy, not a reference: apply() clears the organiser's own plan, while the moves picked
        // from this one are still used afterwards to look up the records.
        const ValidatedPlan plan = *engine.organiser->latestPlan();
        QCOMPARE(plan.accepted.size(), std::size_t(2));
        QCOMPARE(planChanges, 1);
        QVERIFY(engine.organiser->lastRunMessage()->contains("plan for 2 items waiting for review at "));
        QTRY_COMPARE_WITH_TIMEOUT(server.posted().size(), 1, 5000);
        QCOMPARE(server.posted().front().body, QStringLiteral("2 moves proposed. Review it before anything moves."));
        QCOMPARE(engine.topLevel(), (QStringList{"a.txt", "b.txt"}));

        // The order of the accepted moves is not assumed. The two are told apart by name, so a.txt
        // is the ticked one whichever comes first.
        const ValidatedPlan::Move &ticked = plan.accepted[0].itemName == "a.txt" ? plan.accepted[0] : plan.accepted[1];
        const ValidatedPlan::Move &unticked = plan.accepted[0].itemName == "a.txt" ? plan.accepted[1] : plan.accepted[0];
        // The first set holds the keys of the items to move, the second the folder changes to
        // make, of which this plan has none. Whatever is missing from the first set counts as
        // declined.
        const std::optional<RunSnapshot> run =
            TestSupport::await(engine.organiser->apply(plan, {ticked.itemKey}, {}, ActivityMode::Reviewed));
        QVERIFY(run);
        QCOMPARE(run->mode, ActivityMode::Reviewed);
        QCOMPARE(run->moves().size(), std::size_t(1));
        QCOMPARE(engine.topLevel(), (QStringList{"Papers", "b.txt"}));
        QVERIFY(!engine.organiser->latestPlan());
        QCOMPARE(planChanges, 2);
        QVERIFY(engine.organiser->lastRunMessage()->startsWith("Filed 1 item at "));
        // Both records are looked up by the keys from before the apply. The filed item is still
        // found under its old key, now with its new path, so a record follows its item through a
        // move.
        const auto records = TestSupport::await(engine.cache->snapshots({unticked.itemKey, ticked.itemKey}));
        QCOMPARE(records.value(unticked.itemKey).status, ItemStatus::LeftAlone);
        QCOMPARE(records.value(ticked.itemKey).status, ItemStatus::Filed);
        QCOMPARE(records.value(ticked.itemKey).path, engine.watched.file("Papers/a.txt"));
    }

    // Sixty items are planned as 25, 25 and 10. Nothing is on disk yet between the batches, so a
    // later request can only know of an earlier batch's folder if the organiser carries it forward
    // in the text. The batches end up in one plan.
    void sixtyItemsInThreeBatchesSeeEarlierFolders()
    {
        EngineHarness engine;
        engine.organiser->clock.now = later;
        int batch = 0;
        engine.api.answer = [&](const FakeMessagesAPI::Call &call) {
            // Only plan requests may advance the counter. If a description request did so too, the
            // folder names would no longer match the batch numbers checked below.
            if (call.tool != QLatin1String("submit_move_plan"))
                return FakeMessagesAPI::describeAll(call);
            return FakeMessagesAPI::fileAllInto(call, QStringLiteral("Batch %1").arg(++batch), true);
        };
        // The number is padded to two digits, as in "note 07.txt", so that sorting by name and by
        // number give the same order.
        for (int i = 0; i < 60; ++i)
            engine.watched.write(QStringLiteral("note %1.txt").arg(i, 2, 10, QLatin1Char('0')), QByteArray("note ") + QByteArray::number(i));
        // The files are written before the organiser starts, so one pass can find them all.
        // Marking the folder as baselined beforehand is what makes items that are already there
        // count as new.
        engine.settings->setBaselinedFolderPaths({engine.watched.path()}); // all 60 are new
        engine.start();
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->latestPlan().has_value(), 60000);
        QList<FakeMessagesAPI::Call> plans;
        for (const auto &call : engine.api.calls) {
            if (call.tool == QLatin1String("submit_move_plan"))
                plans.append(call);
        }
        QCOMPARE(plans.size(), 3);
        QCOMPARE(FakeMessagesAPI::ids(plans[0].text, "i").size(), 25);
        QCOMPARE(FakeMessagesAPI::ids(plans[1].text, "i").size(), 25);
        QCOMPARE(FakeMessagesAPI::ids(plans[2].text, "i").size(), 10);
        // Item ids start again at i1 in each request, so an id means something only within the
        // request that listed it. Folder ids in description requests behave differently and run on
        // across requests.
        QCOMPARE(FakeMessagesAPI::ids(plans[1].text, "i").front(), QStringLiteral("i1"));
        // The first batch has no earlier folders to hear about. The second must see the first
        // one's folder together with its description, and the third must see the second one's.
        QVERIFY(!plans[0].text.contains("being created in this run"));
        QVERIFY(plans[1].text.contains("- Batch 1 (being created in this run): Files of that kind."));
        QVERIFY(plans[2].text.contains("- Batch 2 (being created in this run)"));
        const ValidatedPlan plan = *engine.organiser->latestPlan();
        QCOMPARE(plan.accepted.size(), std::size_t(60));
        QCOMPARE(plan.newFolders.keys(), (QStringList{"Batch 1", "Batch 2", "Batch 3"}));
        QVERIFY(engine.organiser->lastRunMessage()->contains("plan for 60 items waiting for review"));
    }

    // Ready items come from the store without their thumbnails; each batch reads those of its own
    // images just before it is sent, so every image reaches the model in the request that lists it.
    void eachBatchSendsTheThumbnailsOfItsImages()
    {
        EngineHarness engine;
        engine.organiser->clock.now = later;
        // A real picture is needed so that a thumbnail can be made from it. The check after it
        // catches a missing fixture, which would otherwise show up only as a wrong image count at
        // the end.
        const QByteArray photo = TestSupport::readFile(TestSupport::fixture(QStringLiteral("extract/photo.jpg")));
        QVERIFY(!photo.isEmpty());
        // 27 notes and 3 photos make 30 items, which go out as a batch of 25 and one of 5. The
        // checks hold whichever batch the photos land in.
        for (int i = 0; i < 27; ++i)
            engine.watched.write(QStringLiteral("note %1.txt").arg(i, 2, 10, QLatin1Char('0')), QByteArray("note ") + QByteArray::number(i));
        for (int i = 0; i < 3; ++i)
            engine.watched.write(QStringLiteral("photo %1.jpg").arg(i), photo);
        engine.settings->setBaselinedFolderPaths({engine.watched.path()}); // all 30 are new
        engine.start();
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->latestPlan().has_value(), 60000);
        int plans = 0;
        int images = 0;
        for (const auto &call : engine.api.calls) {
            if (call.tool != QLatin1String("submit_move_plan"))
                continue;
            ++plans;
            const QStringList items = FakeMessagesAPI::ids(call.text, QStringLiteral("i"));
            // Each thumbnail is announced in the text by a label carrying its item's id. The id
            // has to be among the items listed in the same request, since ids start again in the
            // next one.
            const QRegularExpression labels(QStringLiteral("Thumbnail of \\[(i[0-9]+)\\]:"));
            int labelled = 0;
            for (const QRegularExpressionMatch &match : labels.globalMatch(call.text)) {
                QVERIFY(items.contains(match.captured(1)));
                ++labelled;
            }
            // As many image blocks as labels: no picture goes out unlabelled, and no label lacks
            // its picture.
            QCOMPARE(call.imageBlocks, labelled);
            images += call.imageBlocks;
        }
        QCOMPARE(plans, 2);
        // Three photos, three images over both requests together, so none was dropped at the batch
        // border and none was sent twice.
        QCOMPARE(images, 3);
    }

    // The client makes three attempts at a request answered with 429, and the three scripted
    // failures use up exactly those. The pass then goes into its retrying phase, which is not
    // logged as an error, and the items are planned once the wait is over.
    void temporaryFailureRetriesAfterAMinute()
    {
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.start();
        for (int i = 0; i < 3; ++i)
            engine.api.scripted.push_back(FakeMessagesAPI::status(429));
        engine.watched.write("waiting.txt", "x");
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->phase().is(Phase::Kind::Retrying), 15000);
        QVERIFY2(engine.organiser->phase().text.endsWith(" Retrying in a minute."), qPrintable(engine.organiser->phase().text));
        QVERIFY2(engine.logLines("error: ").isEmpty(), qPrintable(engine.logLines("error: ").join("\n")));
        const qsizetype before = engine.api.calls.size();
        QCOMPARE(before, 3);
        // A minute of the engine's clock later (6 s here) the items are planned again.
        QTest::qWait(3000);
        // Three seconds is half of the engine's minute, so no further request may have gone out
        // yet. After the full minute the script is used up and the service answers normally.
        QCOMPARE(engine.api.calls.size(), before);
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->latestPlan().has_value(), 15000);
        QCOMPARE(engine.organiser->phase(), Phase::idle());
    }

    // A rejected key cannot mend itself, so the pass fails on the first answer: one request,
    // against three for a 429. The phase and the log carry the same text, and the key itself must
    // not appear in it.
    void authenticationFailureFailsThePass()
    {
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.start();
        engine.api.scripted.push_back(FakeMessagesAPI::status(401));
        engine.watched.write("secret.txt", "x");
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->phase().is(Phase::Kind::Failed), 15000);
        const QString text = engine.organiser->phase().text;
        QCOMPARE(engine.logLines("error: Pass failed: "), QStringList{"error: Pass failed: " + text});
        QCOMPARE(engine.api.calls.size(), 1);
        QVERIFY(!text.contains("sk-test-key"));
    }

    // The clash is resolved on disk, not by the model, which only names the folder. The number
    // goes before the extension and starts at 2, giving "report 2.pdf". Comparing the contents
    // shows that the older file was neither replaced nor renamed.
    void nameClashGetsANumberedName()
    {
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.settings->setAsksBeforeMoving(engine.folderID, false);
        // Written before the start, so that Reports is already a known folder when the new file
        // arrives, and the answer below can offer it as existing, not new.
        engine.watched.write("Reports/report.pdf", "%PDF-1.4 the older one");
        engine.api.answer = [](const FakeMessagesAPI::Call &call) {
            if (call.tool != QLatin1String("submit_move_plan"))
                return FakeMessagesAPI::describeAll(call);
            return FakeMessagesAPI::fileAllInto(call, QStringLiteral("Reports"), false);
        };
        engine.start();
        engine.watched.write("report.pdf", "%PDF-1.4 the new one");
        QTRY_VERIFY_WITH_TIMEOUT(FileSystem::exists(engine.watched.file("Reports/report 2.pdf")), 15000);
        QCOMPARE(TestSupport::readFile(engine.watched.file("Reports/report.pdf")), QByteArray("%PDF-1.4 the older one"));
        QCOMPARE(TestSupport::readFile(engine.watched.file("Reports/report 2.pdf")), QByteArray("%PDF-1.4 the new one"));
        // The existing folder was described before it was offered.
        QCOMPARE(engine.api.count("submit_folder_descriptions"), 1);
    }

    // Starts without a key, so items are read and summarised but cannot be planned. That leaves
    // time to exclude two of them after they were read, which is the harder case: exclusion has to
    // be checked again when a plan is made, not only when an item is first seen.
    void pinnedAndLeftAloneItemsNeverReachARequest()
    {
        EngineHarness engine(false);
        engine.organiser->clock.now = later;
        engine.start();
        engine.watched.write("late pattern.log", "summarised before its pattern");
        engine.watched.write("pin me.txt", "pinned");
        QTRY_COMPARE_WITH_TIMEOUT(TestSupport::await(engine.cache->recent(10)).size(), std::size_t(2), 15000);
        // The pattern is in capitals and the files end in lower case, so this also needs matching
        // that ignores case.
        engine.settings->setLeaveAlonePatterns({"*.LOG"});
        TestSupport::await(engine.organiser->setPinned(engine.watched.file("pin me.txt"), true));
        engine.watched.write("ignored.log", "never read");

        // From here planning is possible. The next file written starts the pass that could, if
        // exclusion failed, pick up the items summarised earlier.
        TestSupport::await(engine.keychain.save(QStringLiteral("sk-test-key")));
        // The pass count is taken before the write. Taken afterwards, it might already include the
        // pass being waited for, and the wait would then be for one that does not come.
        const int before = engine.passCount();
        engine.watched.write("plain.txt", "planned");
        QVERIFY(engine.waitForPasses(before + 1));
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->latestPlan().has_value(), 10000);
        QStringList sent;
        for (const auto &call : engine.api.calls)
            sent.append(call.text);
        const QString all = sent.join('\n');
        // Shows that requests were sent and recorded. Without it the three checks for absent names
        // would also pass if nothing had been sent at all.
        QVERIFY(all.contains("plain.txt"));
        QVERIFY(!all.contains("late pattern.log"));
        QVERIFY(!all.contains("pin me.txt"));
        QVERIFY(!all.contains("ignored.log"));
        // Unlike the log file that was summarised before the pattern was set, this one arrived
        // after it, so it must not even have been read.
        QVERIFY(engine.logLines("Summary for ignored.log").isEmpty());
    }

    // Only one plan waits at a time. A pass that finds a new item while a plan is waiting takes
    // the waiting items in again, so replacing the plan does not lose them.
    void newerPlanCoversTheItemsOfTheOneItReplaces()
    {
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.api.answer = [](const FakeMessagesAPI::Call &call) { return fileInto(call, QStringLiteral("Docs")); };
        engine.start();
        engine.watched.write("first.txt", "1");
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->latestPlan().has_value(), 15000);
        QCOMPARE(engine.organiser->latestPlan()->accepted.size(), std::size_t(1));
        const QUuid firstPlan = engine.organiser->latestPlan()->id;
        engine.watched.write("second.txt", "2");
        // The wait reads the plan's id on each try, so a plan has to be present throughout: the
        // old one stays in place until the new one takes over.
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->latestPlan()->id != firstPlan, 15000);
        QStringList names;
        for (const auto &move : engine.organiser->latestPlan()->accepted)
            names.append(move.itemName);
        names.sort();
        QCOMPARE(names, (QStringList{"first.txt", "second.txt"}));
    }

    // While an apply runs, changes in the folder are muted, because the moves themselves cause
    // them. A file that lands in that time must still be noticed, so the organiser has to look
    // again when the apply ends.
    void changeDuringAnApplyIsServedAfterIt()
    {
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.api.answer = [](const FakeMessagesAPI::Call &call) { return fileInto(call, QStringLiteral("Docs")); };
        engine.start();
        engine.watched.write("one.txt", "1");
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->latestPlan().has_value(), 15000);
        const ValidatedPlan plan = *engine.organiser->latestPlan();
        // A QCoro task starts running when it is called, not when it is awaited. Keeping it in a
        // variable leaves room to write the second file between the start of the apply and its
        // end.
        auto applying = engine.organiser->apply(plan, {plan.accepted.front().itemKey}, {}, ActivityMode::Reviewed);
        // A person's file lands while the apply runs, and its signal is muted with the apply's own.
        engine.watched.write("during.txt", "2");
        TestSupport::await(std::move(applying));
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->latestPlan().has_value(), 15000);
        QCOMPARE(engine.organiser->latestPlan()->accepted.front().itemName, QStringLiteral("during.txt"));
    }

    // Both rows look alike on screen. The second differs in bytes: on disk the accent is a
    // separate character, e followed by U+0301, while the model answers with the single character
    // U+00E9.
    void itemFiledIntoAFolderOfTheSamePassIsPlannedAgainOnceItIsKnown_data()
    {
        QTest::addColumn<QString>("folder");   // as the person named it on disk
        QTest::addColumn<QString>("answered"); // as the model writes it
        QTest::newRow("plain name") << QStringLiteral("Images") << QStringLiteral("Images");
        // Accents decomposed on disk (as some file managers and archives write them), composed in
        // the answer.
        QTest::newRow("decomposed name") << QStringLiteral("Re\u0301sume\u0301s") << QStringLiteral("R\u00e9sum\u00e9s");
    }
    // In the first pass the new folder is itself an item to be filed, so a move into it is
    // refused. The refusal is not final: once the folder is known, the loose file is planned again
    // and goes in. The person's folder must be used under its own spelling, without a second one
    // appearing beside it.
    void itemFiledIntoAFolderOfTheSamePassIsPlannedAgainOnceItIsKnown()
    {
        QFETCH(QString, folder);
        QFETCH(QString, answered);
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.settings->setAsksBeforeMoving(engine.folderID, false);
        // Every item but the folder itself goes into the folder, as the model sees it.
        engine.api.answer = [answered](const FakeMessagesAPI::Call &call) {
            if (call.tool != QLatin1String("submit_move_plan"))
                return FakeMessagesAPI::describeAll(call);
            QJsonArray moves;
            // Each item has a line of its own in the request, such as "[i2] holiday.txt". The
            // multiline option lets the anchors match at every line, not just at the ends of the
            // whole text.
            const QRegularExpression line(QStringLiteral("^\\[(i[0-9]+)\\] (.*)$"), QRegularExpression::MultilineOption);
            for (const QRegularExpressionMatch &match : line.globalMatch(call.text)) {
                // The listed name is composed before the comparison. Otherwise the row with
                // decomposed accents would not recognise the folder, and the fake model would file
                // it into itself.
                if (!match.captured(2).normalized(QString::NormalizationForm_C).startsWith(answered))
                    moves.append(FakeMessagesAPI::move(match.captured(1), answered, false));
            }
            return QJsonObject{{"moves", moves}, {"leave_in_place", QJsonArray()}};
        };
        engine.start();

        // A person makes a folder with a photo in it and drops another photo beside it: both arrive
        // in one pass.
        engine.watched.write(folder + "/beach.txt", "A photo of a beach.");
        engine.watched.write("holiday.txt", "A photo from the holiday.");
        QTRY_VERIFY_WITH_TIMEOUT(FileSystem::exists(engine.watched.file(folder + "/holiday.txt")), 20000);
        // Just one folder at the top level: a twin with the composed spelling would show up here,
        // even though it looks the same when printed.
        QCOMPARE(engine.topLevel(), QStringList{folder});
        const QStringList refusals = engine.logLines("  rejected holiday.txt");
        // A list of exactly one line, so the item was refused once and accepted the next time.
        // U+2068 and U+2069 isolate the name within the sentence, so that its writing direction
        // cannot disturb the text around it.
        QCOMPARE(refusals, QStringList{"  rejected holiday.txt \u2192 " + answered + ": \u201c\u2068" + answered
                                       + "\u2069\u201d is an existing item, not a category folder."});

        // Later photos go in as well.
        engine.watched.write("later.txt", "Another photo.");
        QTRY_VERIFY_WITH_TIMEOUT(FileSystem::exists(engine.watched.file(folder + "/later.txt")), 20000);
    }

    // An item refused only because the model filed it into another item of the pass waits for that
    // item to become a known folder only while it may: a destination no pass will ever know costs a
    // few requests, after which the refusal stands.
    void itemFiledIntoAnItemThatNeverBecomesKnownIsAskedAboutBoundedly_data()
    {
        // A move is written as "name>destination". In each row the moves are listed in name order,
        // because the test compares their names with a sorted list.
        QTest::addColumn<QStringList>("folders"); // made by the person, a file in each, before the item
        QTest::addColumn<QString>("item");        // a loose file arriving with them, if any
        QTest::addColumn<QStringList>("moves");   // the model's answer: "name>destination"
        QTest::addColumn<int>("requests");        // plan requests at most, ever
        QTest::newRow("a destination kept by a leave-alone pattern")
            << QStringList{"Keep Out"} << QStringLiteral("letter.txt") << QStringList{"letter.txt>Keep Out"} << 1;
        QTest::newRow("a destination that never settles")
            << QStringList{"Incoming.part"} << QStringLiteral("letter.txt") << QStringList{"letter.txt>Incoming.part"}
            << 1 + Organiser::deferralLimit;
        QTest::newRow("two new folders filed into each other")
            << QStringList{"Alpha", "Beta"} << QString() << QStringList{"Alpha>Beta", "Beta>Alpha"} << 1 + Organiser::deferralLimit;
    }
    // Checks both ends of the rule: the refused items do reach a final state, and the number of
    // plan requests stays within the row's limit. That limit is one request when waiting is
    // pointless from the outset, or one plus Organiser::deferralLimit when the destination might
    // still become known.
    void itemFiledIntoAnItemThatNeverBecomesKnownIsAskedAboutBoundedly()
    {
        QFETCH(QStringList, folders);
        QFETCH(QString, item);
        QFETCH(QStringList, moves);
        QFETCH(int, requests);
        EngineHarness engine;
        engine.organiser->clock.now = later;
        // Set for every row, though it matches only "Keep Out". The folders and files of the other
        // rows do not begin with Keep.
        engine.settings->setLeaveAlonePatterns({"Keep*"});
        engine.api.answer = [moves](const FakeMessagesAPI::Call &call) {
            if (call.tool != QLatin1String("submit_move_plan"))
                return FakeMessagesAPI::describeAll(call);
            QJsonArray answer;
            const QRegularExpression line(QStringLiteral("^\\[(i[0-9]+)\\] (.*)$"), QRegularExpression::MultilineOption);
            for (const QRegularExpressionMatch &match : line.globalMatch(call.text)) {
                for (const QString &move : moves) {
                    // The part before the sign is matched against the start of the item's line and
                    // the part after it is the destination. For "Alpha>Beta", the line beginning
                    // with Alpha is answered with a move into Beta.
                    if (match.captured(2).startsWith(move.section('>', 0, 0)))
                        answer.append(FakeMessagesAPI::move(match.captured(1), move.section('>', 1), false));
                }
            }
            return QJsonObject{{"moves", answer}, {"leave_in_place", QJsonArray()}};
        };
        engine.start();
        for (const QString &folder : folders)
            engine.watched.write(folder + "/inside.txt", "Something inside.");
        if (!item.isEmpty())
            engine.watched.write(item, "A letter.");

        // The refusal stands in the end: every item the model moved is planned (held, while its plan
        // waits for review), staying where it is.
        QStringList refused;
        for (const QString &move : moves)
            refused.append(move.section('>', 0, 0));
        // Lists the items whose planning has ended, whether their status is Planned or still Held.
        // It asks the store afresh on each call, so that the wait below can repeat it, and sorts,
        // since the store's order is not by name.
        const auto plannedNames = [&engine] {
            QStringList found;
            for (const ItemSnapshot &record : TestSupport::await(engine.cache->recent(100))) {
                if (record.status == ItemStatus::Planned || record.status == ItemStatus::Held)
                    found.append(record.name);
            }
            found.sort();
            return found;
        };
        QTRY_COMPARE_WITH_TIMEOUT(plannedNames(), refused, 20000);
        const int asked = engine.api.count(QStringLiteral("submit_move_plan"));
        QVERIFY2(asked <= requests, qPrintable(QString::number(asked)));
        // A minute of the engine's clock later nothing more was asked, although passes go on.
        QTest::qWait(6000);
        QCOMPARE(engine.api.count(QStringLiteral("submit_move_plan")), asked);
        // Nothing was moved or created: the top level still holds the row's folders and the loose
        // file, if the row has one.
        QCOMPARE(engine.topLevel().size(), folders.size() + (item.isEmpty() ? 0 : 1));
    }

    // Two items the service can never read, each a 400 of its own, arrive first; three good items
    // follow one by one. Each of the two is refused in its own pass (its request fails, its
    // stand-in's is answered, its request fails again) and not asked about again before its time;
    // the good ones are filed, and the requests stay few.
    void twoItemsThatAlwaysFailHoldBackNoOther()
    {
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.settings->setAsksBeforeMoving(engine.folderID, false);
        engine.api.answer = [](const FakeMessagesAPI::Call &call) { return fileInto(call, QStringLiteral("Docs")); };
        // The fake's own responder is kept, so that requests without an unreadable item still get
        // normal answers and are recorded as usual.
        auto original = engine.api.server.responder;
        int plans = 0;
        engine.api.server.responder = [&](const LocalHTTPServer::Request &request) {
            if (request.body.contains("submit_move_plan")) {
                ++plans;
                // Both the names and the contents of the two bad files contain this word, so a
                // request that lists either of them is refused with a 400.
                if (request.body.contains("unreadable"))
                    return LocalHTTPServer::Reply{
                        LocalHTTPServer::Reply::Kind::Answer, 400, {{"content-type", "application/json"}},
                        R"({"type":"error","error":{"type":"invalid_request_error","message":"Could not process image."}})", 0};
            }
            return original(request);
        };
        engine.start();
        // One file at a time, each waiting for a pass to finish, so that the items meet the
        // service separately. With the bad ones first, each good item is planned while earlier
        // failures are already on record.
        for (const char *name : {"unreadable 1.txt", "unreadable 2.txt", "good 1.txt", "good 2.txt", "good 3.txt"}) {
            const int passes = engine.passCount();
            engine.watched.write(name, QByteArray("The content of ") + name);
            QVERIFY(engine.waitForPasses(passes + 1));
        }
        QCOMPARE(engine.topLevel(), (QStringList{"Docs", "unreadable 1.txt", "unreadable 2.txt"}));
        QCOMPARE(QDir(engine.watched.file("Docs")).entryList(QDir::Files, QDir::Name),
                 (QStringList{"good 1.txt", "good 2.txt", "good 3.txt"}));
        QCOMPARE(engine.organiser->phase(), Phase::idle());
        // One line for each of the two, so neither was given up twice. The refusals kept by the
        // organiser agree: a count of 2, with the service's own message.
        QCOMPARE(engine.logLines("Could not be planned, left where it is: unreadable").size(), 2);
        QCOMPARE(engine.organiser->refusals(), (Organiser::Refusals{2, "Could not process image."}));
        // Five passes: 3 for each unreadable item (its request, its stand-in, its request again), 1
        // for each good one.
        QVERIFY2(plans <= 9, qPrintable(QString::number(plans)));
        const int asked = plans;
        QTest::qWait(6000); // a minute of the engine's clock
        QCOMPARE(plans, asked);
    }

    // The plan is built by hand, so no key is needed. Neither change can be made: Old cannot take
    // the name of the existing folder Taken, and Missing is not there to be merged. Both are
    // counted as skipped, and the notes must describe the folders as they are, not as the plan
    // wanted them.
    void skippedRenameLeavesNotesAlone()
    {
        EngineHarness engine(false);
        engine.watched.makeFolder("Old");
        engine.watched.makeFolder("Taken");
        engine.start();
        TestSupport::await(engine.cache->setFolderNote("Old", "Old things.", true));
        ValidatedPlan plan;
        plan.mode = ValidatedPlan::Mode::Reorganise;
        plan.folderChanges.push_back({"Old", ValidatedPlan::FolderChange::Action::Rename, "Taken", "Better name", false, "Taken things."});
        plan.folderChanges.push_back({"Missing", ValidatedPlan::FolderChange::Action::Merge, "Elsewhere", "Gone", true, ""});
        TestSupport::await(engine.organiser->apply(plan, {}, {"Old", "Missing"}, ActivityMode::Reorganise));
        const QHash<QString, QString> notes = TestSupport::await(engine.cache->folderNotes());
        // Old keeps its note under its own name. Taken has none, although the plan carried a
        // description for it, because a description is stored only along with a change that was
        // made.
        QCOMPARE(notes, (QHash<QString, QString>{{"Old", "Old things."}}));
        QCOMPARE(engine.organiser->lastSkips().size(), std::size_t(2));
        QVERIFY(engine.organiser->lastRunMessage()->startsWith("Organised 0 items, 2 skipped at "));
        QCOMPARE(engine.topLevel(), (QStringList{"Old", "Taken"}));
    }

    // An error every request meets is the request's, not the items': the pass fails or retries with
    // the client's text, the batch is not split down to single items, the waiting plan stays, no
    // item is set aside, and a later pass plans them all once the error is gone.
    void errorThatEveryRequestMeetsBlamesNoItem_data()
    {
        // A 400 carries the service's own message into the text, while 401 and 529 have fixed
        // wording that needs no body. Only the 529 promises a retry, as it is the only one of the
        // three that may pass without the person doing anything.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::newRow("400, credit too low")
            << 400 << QByteArray(R"({"type":"error","error":{"type":"invalid_request_error","message":"Your credit balance is too low."}})")
            << QStringLiteral("Request failed (400, invalid_request_error) \u2014 Your credit balance is too low.");
        QTest::newRow("401") << 401 << QByteArray() << QStringLiteral("The API key was rejected (401). Check it in Settings \u25B8 AI.");
        QTest::newRow("529") << 529 << QByteArray()
                             << QStringLiteral("Anthropic\u2019s servers had a problem (529). Try again shortly. Retrying in a minute.");
    }
    void errorThatEveryRequestMeetsBlamesNoItem()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.api.answer = [](const FakeMessagesAPI::Call &call) { return fileInto(call, QStringLiteral("Docs")); };
        // Off at first, so that the first item gets a plan that waits for review. Only then does
        // the service begin to fail, which lets the test see that the waiting plan survives.
        bool failing = false;
        int failed = 0;
        auto original = engine.api.server.responder;
        engine.api.server.responder = [&](const LocalHTTPServer::Request &request) {
            // Only plan requests fail; folder descriptions still get their answers. The counter
            // sees each HTTP request, the client's own repeats included, which is why a 529 that
            // is not split may still count up to three.
            if (failing && request.body.contains("submit_move_plan")) {
                ++failed;
                return LocalHTTPServer::Reply{LocalHTTPServer::Reply::Kind::Answer, status, {{"content-type", "application/json"}}, body, 0};
            }
            return original(request);
        };
        engine.start();
        engine.watched.write("first.txt", "1");
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->latestPlan().has_value(), 15000);
        const QUuid waitingPlan = engine.organiser->latestPlan()->id;
        // The plan is handed over before its pass ends: the pass counted below must be a later one.
        QTRY_COMPARE_WITH_TIMEOUT(engine.organiser->phase(), Phase::idle(), 15000);

        failing = true;
        const int passes = engine.passCount();
        // Four new items join the one in the waiting plan, so the failing batch holds five.
        for (const char *name : {"a.txt", "b.txt", "c.txt", "d.txt"})
            engine.watched.write(name, name);
        QVERIFY(engine.waitForPasses(passes + 1));
        const Phase phase = engine.organiser->phase();
        QCOMPARE(phase.kind, status == 529 ? Phase::Kind::Retrying : Phase::Kind::Failed);
        QCOMPARE(phase.text, text);
        // Five items: the batch, its first half, two single items (which may be two items that each
        // fail on their own) and the next request; a 529 is not split at all.
        QVERIFY2(failed <= (status == 529 ? 3 : 5), qPrintable(QString::number(failed)));
        QCOMPARE(engine.organiser->latestPlan()->id, waitingPlan);
        QVERIFY(engine.logLines("Left alone after").isEmpty());
        QVERIFY(!engine.organiser->lastRunMessage().value_or(QString()).contains("plan for 0 items"));
        // The four new items must still be merely summarised, which means ready to be planned. Any
        // other status would show that the failure had been held against them. The first item is
        // passed over because it belongs to the waiting plan.
        for (const ItemSnapshot &item : TestSupport::await(engine.cache->recent(10))) {
            if (item.name != QLatin1String("first.txt"))
                QCOMPARE(item.status, ItemStatus::Summarised);
        }

        failing = false;
        // A new file brings about another pass with the service working again. Its plan covers six
        // items: the waiting one, the four that met the error and this one.
        engine.watched.write("e.txt", "e");
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->latestPlan()->id != waitingPlan, 20000);
        QStringList names;
        for (const auto &move : engine.organiser->latestPlan()->accepted)
            names.append(move.itemName);
        names.sort();
        QCOMPARE(names, (QStringList{"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "first.txt"}));
    }

    // The ask-before-moving choice counts as it is when the plan is handed over, not as it was when
    // planning began.
    void askingChangedDuringPlanningCountsAtHandOver_data()
    {
        QTest::addColumn<bool>("askAtStart");
        QTest::newRow("turned on") << false;
        QTest::newRow("turned off") << true;
    }
    // Here the choice changes while the model is answering, after planning has begun and before
    // the plan is handed over. Turned off, the plan is applied at once; turned on, it is held,
    // although the pass started under the opposite setting.
    void askingChangedDuringPlanningCountsAtHandOver()
    {
        QFETCH(bool, askAtStart);
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.settings->setAsksBeforeMoving(engine.folderID, askAtStart);
        bool flip = false;
        engine.api.answer = [&](const FakeMessagesAPI::Call &call) {
            // The setting is written to a fixed value, not toggled, so a second plan request in
            // the same pass would not turn it back.
            if (flip && call.tool == QLatin1String("submit_move_plan"))
                engine.settings->setAsksBeforeMoving(engine.folderID, !askAtStart);
            return fileInto(call, QStringLiteral("Docs"));
        };
        engine.start();
        // Only with asking on can a plan be waiting before the change. This row therefore also
        // checks that an item held earlier is filed along with the new one.
        if (askAtStart) {
            // A plan waits already; the pass plans its item again with the new one.
            engine.watched.write("earlier.txt", "an earlier letter");
            QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->latestPlan().has_value(), 15000);
        }
        // Set only after the earlier plan has arrived, so that the first request leaves the
        // setting as it was.
        flip = true;
        const int passes = engine.passCount();
        engine.watched.write("letter.txt", "a letter");
        QVERIFY(engine.waitForPasses(passes + 1));
        if (askAtStart) {
            QCOMPARE(engine.topLevel(), QStringList{"Docs"});
            QCOMPARE(QDir(engine.watched.file("Docs")).entryList(QDir::Files, QDir::Name), (QStringList{"earlier.txt", "letter.txt"}));
            QVERIFY(!engine.organiser->latestPlan());
        } else {
            QCOMPARE(engine.topLevel(), QStringList{"letter.txt"});
            QVERIFY(engine.organiser->latestPlan().has_value());
            QCOMPARE(engine.organiser->latestPlan()->accepted.size(), std::size_t(1));
        }
    }

    // Only folders the application made are marked as its own; a person's folder that a merge or a
    // rename lands in stays theirs, with or without the plan's description.
    void onlyFoldersTheApplicationMadeAreMarkedAsItsOwn_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("appMade");
        QTest::newRow("a person's folder") << QStringLiteral("Mine") << QString() << false;
        QTest::newRow("a person's folder, described") << QStringLiteral("Mine") << QStringLiteral("Papers.") << false;
        QTest::newRow("a new folder") << QStringLiteral("New") << QString() << true;
        QTest::newRow("a new folder, described") << QStringLiteral("New") << QStringLiteral("Papers.") << true;
    }
    // The plan merges Old into the target and is applied directly, without a key or a request. The
    // flag appMade serves twice: it tells the plan whether the target is a new folder, and it is
    // the expected answer when the store is asked which folders are the application's.
    void onlyFoldersTheApplicationMadeAreMarkedAsItsOwn()
    {
        QFETCH(QString, target);
        QFETCH(QString, description);
        QFETCH(bool, appMade);
        EngineHarness engine(false);
        engine.watched.write("Old/paper.txt", "paper");
        engine.watched.makeFolder("Mine");
        engine.start();
        ValidatedPlan plan;
        plan.mode = ValidatedPlan::Mode::Reorganise;
        plan.folderChanges.push_back({"Old", ValidatedPlan::FolderChange::Action::Merge, target, "Same kind", appMade, description});
        QVERIFY(TestSupport::await(engine.organiser->apply(plan, {}, {"Old"}, ActivityMode::Reorganise)));
        QVERIFY(FileSystem::exists(engine.watched.file(target + "/paper.txt")));
        QCOMPARE(TestSupport::await(engine.cache->appCreatedFolders()).contains(target), appMade);
        // A description is stored for the person's own folder too. Having a note and being marked
        // as the application's are separate matters.
        if (!description.isEmpty())
            QCOMPARE(TestSupport::await(engine.cache->folderNotes()).value(target), description);
    }

    // Each batch's validated plan is logged: its counts, then its moves, rejections and items left
    // in place, each on a line of its own.
    void planLogListsEveryMoveRejectionAndItemLeftInPlace()
    {
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.watched.makeFolder("Existing");
        engine.api.answer = [](const FakeMessagesAPI::Call &call) {
            if (call.tool != QLatin1String("submit_move_plan"))
                return FakeMessagesAPI::describeAll(call);
            // The ids are looked up by file name from the request, so the answer does not depend
            // on the order in which the three files were listed.
            QHash<QString, QString> ids;
            const QRegularExpression line(QStringLiteral("\\[(i[0-9]+)\\] ([a-z]+\\.txt)"));
            for (const QRegularExpressionMatch &match : line.globalMatch(call.text))
                ids.insert(match.captured(2), match.captured(1));
            // One answer produces each kind of line: a.txt goes to a new folder, c.txt to an
            // existing one, and i9 is an id that the request did not list, so that move is
            // rejected. The item b.txt is named only among those to stay.
            const QJsonArray moves{FakeMessagesAPI::move(ids.value("a.txt"), "Docs", true, "Documents."),
                                   FakeMessagesAPI::move(ids.value("c.txt"), "Existing", false),
                                   FakeMessagesAPI::move("i9", "Existing", false)};
            const QJsonArray stays{QJsonObject{{"item_id", ids.value("b.txt")}, {"reason", "Keep it here."}}};
            return QJsonObject{{"moves", moves}, {"leave_in_place", stays}};
        };
        engine.start();
        for (const char *name : {"a.txt", "b.txt", "c.txt"})
            engine.watched.write(name, name);
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->latestPlan().has_value(), 15000);
        // Finding a regular expression in a string list needs a match of the whole string, hence
        // the trailing wildcard. The slice starts at the first logged plan, and the five lines
        // after that must follow one another without anything in between.
        const QStringList logged = engine.log.mid(engine.log.indexOf(QRegularExpression("^Plan chunk: .*")));
        QCOMPARE(logged.mid(0, 5), (QStringList{
                                        "Plan chunk: 2 accepted, 1 rejected, 0 folder changes",
                                        "  move a.txt \u2192 Docs (new): Belongs there.",
                                        "  move c.txt \u2192 Existing: Belongs there.",
                                        "  rejected i9 \u2192 Existing: Unknown item_id.",
                                        "  stays b.txt: Keep it here.",
                                    }));
    }

    // Plan Again on a plan of new items plans the same items afresh; when the folder cannot be read it
    // fails with the error's text alone, starts no pass and keeps the plan.
    void planAgainOnAPlanOfNewItems()
    {
        EngineHarness engine;
        engine.organiser->clock.now = later;
        // The answer reads this variable by reference, so changing it later changes where the next
        // plan files the items. That is how the second plan is told from the first by content as
        // well as by id.
        QString destination = QStringLiteral("Docs");
        engine.api.answer = [&](const FakeMessagesAPI::Call &call) { return fileInto(call, destination); };
        engine.start();
        engine.watched.write("a.txt", "a");
        engine.watched.write("b.txt", "b");
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->latestPlan().has_value(), 15000);
        // The two files may be seen by different passes, in which case the first plan covers only
        // one of them. The test goes on once a plan covers both.
        QTRY_COMPARE_WITH_TIMEOUT(engine.organiser->latestPlan()->accepted.size(), std::size_t(2), 15000);
        const ValidatedPlan first = *engine.organiser->latestPlan();

        destination = QStringLiteral("Other");
        const int passes = engine.passCount();
        TestSupport::await(engine.organiser->replan());
        QVERIFY(engine.waitForPasses(passes + 1));
        const ValidatedPlan again = *engine.organiser->latestPlan();
        QVERIFY(again.id != first.id);
        QStringList names;
        for (const auto &move : again.accepted) {
            names.append(move.itemName);
            QCOMPARE(move.destination, QStringLiteral("Other"));
        }
        names.sort();
        QCOMPARE(names, (QStringList{"a.txt", "b.txt"}));
        QCOMPARE(engine.topLevel(), (QStringList{"a.txt", "b.txt"}));

        // The folder goes; the watcher's pass waits for a long debounce.
        engine.settings->setDebounceSeconds(120);
        const QString gone = engine.watched.path() + QStringLiteral(" (gone)");
        QVERIFY(QDir().rename(engine.watched.path(), gone));
        QString expected;
        // The expected text is taken from the scanner's own error for the same missing path, so
        // the test does not repeat its wording. The check that follows makes sure an error was in
        // fact thrown.
        try {
            FolderScanner::scanTopLevel(engine.watched.path());
        } catch (const Error &error) {
            expected = error.text();
        }
        QVERIFY(!expected.isEmpty());
        // The change is looked at first: a folder that cannot be read gets its pass, after the debounce.
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->phase().is(Phase::Kind::Settling), 10000);
        // Read while the watcher's pass is still waiting out its debounce, so an unchanged count
        // afterwards shows that replan() gave up before starting a pass.
        const int before = engine.passCount();
        TestSupport::await(engine.organiser->replan());
        QCOMPARE(engine.organiser->phase(), Phase::failed(expected));
        QCOMPARE(engine.passCount(), before);
        QCOMPARE(engine.organiser->latestPlan()->id, again.id);
        QVERIFY(QDir().rename(gone, engine.watched.path()));
    }

    // Folders are described 30 to a request, numbered on across requests; a request that fails is
    // logged and the next one is still asked.
    void foldersAreDescribedInChunksOfThirty()
    {
        EngineHarness engine;
        engine.organiser->clock.now = later;
        // 31 is one more than fits in a request, the smallest number that needs a second one.
        for (int i = 1; i <= 31; ++i)
            engine.watched.makeFolder(QStringLiteral("Folder %1").arg(i, 2, 10, QLatin1Char('0')));
        engine.start();
        std::vector<Phase> describing;
        // Phases may pass too quickly for polling to see them, so each change is caught by the
        // signal and the describing ones are kept in order.
        QObject::connect(engine.organiser.get(), &Organiser::phaseChanged, engine.organiser.get(), [&] {
            if (engine.organiser->phase().is(Phase::Kind::Describing))
                describing.push_back(engine.organiser->phase());
        });
        // The folders are described before anything is planned, so the single scripted failure
        // meets the first description request. A 400 is not repeated, so the second request is the
        // next to arrive.
        engine.api.scripted.push_back(FakeMessagesAPI::status(400));
        engine.watched.write("a.txt", "a");
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->latestPlan().has_value(), 15000);

        QList<FakeMessagesAPI::Call> requests;
        for (const auto &call : engine.api.calls) {
            if (call.tool == QLatin1String("submit_folder_descriptions"))
                requests.append(call);
        }
        QCOMPARE(requests.size(), 2);
        const QStringList first = FakeMessagesAPI::ids(requests[0].text, "d");
        QCOMPARE(first.size(), 30);
        QCOMPARE(first.front(), QStringLiteral("d1"));
        QCOMPARE(first.back(), QStringLiteral("d30"));
        // Numbering runs on, so the last folder is d31 and not d1 again.
        QCOMPARE(FakeMessagesAPI::ids(requests[1].text, "d"), QStringList{"d31"});
        QCOMPARE(describing, (std::vector<Phase>{Phase::describing(1), Phase::describing(2)}));
        QCOMPARE(engine.logLines("error: "),
                 QStringList{"error: Describing folders failed: Request failed (400, api_error) \u2014 Scripted failure."});
        // Only the folder of the second request has its note.
        const QHash<QString, QString> notes = TestSupport::await(engine.cache->folderNotes());
        QStringList noted;
        // Only folders with some text are collected, so an entry whose note is empty does not
        // count as described.
        for (auto it = notes.cbegin(); it != notes.cend(); ++it) {
            if (!it.value().isEmpty())
                noted.append(it.key());
        }
        // Which of the folders comes last is not assumed: its path is read from the second request
        // itself.
        QCOMPARE(noted, QStringList{FakeMessagesAPI::pathAfter(requests[1].text, "d31")});
        QCOMPARE(engine.organiser->phase(), Phase::idle());
    }

    // The answer that holds the poisoned item arrives with status 200 but is cut off, so the
    // trouble shows in the content, not in an HTTP error. The batch has to be narrowed down until
    // the one item is found, and the other two must still be planned.
    void itemThatAlwaysBreaksPlanningIsSetAside()
    {
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.api.answer = [](const FakeMessagesAPI::Call &call) {
            if (call.tool != QLatin1String("submit_move_plan"))
                return FakeMessagesAPI::describeAll(call);
            return FakeMessagesAPI::fileAllInto(call, QStringLiteral("Docs"), true);
        };
        // Every batch that holds the poisoned item comes back cut off.
        engine.api.server.responder = nullptr;
        auto respond = engine.api.answer;
        // This replaces the fake's responder altogether, so it has to do that one's recording as
        // well: the tool and the text of the first message are read out of the request body, and
        // the call is added to the list that the checks below go through.
        engine.api.server.responder = [&engine, respond](const LocalHTTPServer::Request &request) {
            const QString body = QString::fromUtf8(request.body);
            FakeMessagesAPI::Call call;
            call.tool = body.contains("submit_move_plan") ? "submit_move_plan" : "submit_folder_descriptions";
            call.text = QJsonDocument::fromJson(request.body).object().value("messages").toArray().first().toObject()
                            .value("content").toArray().first().toObject().value("text").toString();
            engine.api.calls.append(call);
            const bool poisoned = call.tool == QLatin1String("submit_move_plan") && call.text.contains("poison");
            // The tool answer is complete either way; only the stop reason differs. With
            // "max_tokens" the service says that it ran out of room, so the answer may not be
            // relied on even though it parses.
            return LocalHTTPServer::Reply{LocalHTTPServer::Reply::Kind::Answer, 200, {},
                                          FakeMessagesAPI::toolUse(call.tool, respond(call), poisoned ? "max_tokens" : "tool_use"), 0};
        };
        engine.start();
        engine.watched.write("good one.txt", "fine");
        engine.watched.write("poison.txt", "breaks the answer");
        engine.watched.write("good two.txt", "fine too");
        // The three may arrive over more than one pass; the newest plan covers the ones before.
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->latestPlan() && engine.organiser->latestPlan()->accepted.size() == 2, 20000);
        QStringList planned;
        for (const auto &move : engine.organiser->latestPlan()->accepted)
            planned.append(move.itemName);
        planned.sort();
        QCOMPARE(planned, (QStringList{"good one.txt", "good two.txt"}));
        QCOMPARE(engine.organiser->phase(), Phase::idle());

        // Refused in that very pass (its stand-in was answered), it stays where it is.
        QCOMPARE(engine.logLines("Could not be planned, left where it is: poison.txt").size(), 1);
        engine.watched.write("another.txt", "fine");
        // The mark is set after the item was given up, so the loop below looks only at later
        // requests. New files go on being planned, and none of those requests may list the refused
        // item again.
        const qsizetype calls = engine.api.calls.size();
        engine.watched.write("third.txt", "fine");
        QTRY_VERIFY_WITH_TIMEOUT(engine.api.calls.size() > calls, 20000);
        for (qsizetype i = calls; i < engine.api.calls.size(); ++i)
            QVERIFY(!engine.api.calls[i].text.contains("poison"));
    }
};

// Runs the tests under a QCoreApplication, which provides an event loop without needing a display.
// The include after it is required because a class with Q_OBJECT is defined in this source file,
// not in a header.
QTEST_GUILESS_MAIN(FilingTest)
#include "tst_filing.moc"

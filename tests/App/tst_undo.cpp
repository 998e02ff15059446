// Undoing journalled runs and single entries, and the manual-run slot.

#include "EngineHarness.h"

#include "BirthTimes.h"
#include "Core/FileActor.h"
#include "Move/MoverTesting.h"
#include "Persistence/Sqlite.h"
#include "Platform/FileSystem.h"
#include "Watch/FolderScanner.h"

#include <QSemaphore>

#include <QFile>
#include <QLocale>

using Phase = Organiser::Phase;

namespace {

QDateTime later()
{
    return QDateTime::currentDateTime().addSecs(10);
}

// Documents (a.txt, b.txt) and Receipts (r.txt) watched by an engine that files every new item
// into Receipts at once; Organise merges Documents into Receipts. The merge's run.
std::optional<RunSnapshot> mergeDocumentsIntoReceipts(EngineHarness &engine)
{
    engine.organiser->clock.now = later;
    engine.filesEverythingInto(QStringLiteral("Receipts"));
    engine.watched.write("Documents/a.txt", "a");
    engine.watched.write("Documents/b.txt", "b");
    engine.watched.write("Receipts/r.txt", "r");
    engine.start();
    return engine.merge(QStringLiteral("Documents"), QStringLiteral("Receipts"));
}

QJsonObject fileByName(const FakeMessagesAPI::Call &call)
{
    if (call.tool != QLatin1String("submit_move_plan"))
        return FakeMessagesAPI::describeAll(call);
    // "[i1] name.ext …": each item goes into a folder named after its extension.
    QJsonArray moves;
    for (const QString &id : FakeMessagesAPI::ids(call.text, QStringLiteral("i"))) {
        const QRegularExpression line(QStringLiteral("\\[") + id + QStringLiteral("\\] [^\\n]*?\\.(\\w+)\\b"));
        const QString extension = line.match(call.text).captured(1).toUpper();
        moves.append(FakeMessagesAPI::move(id, extension.isEmpty() ? QStringLiteral("Other") : extension, true, "Files."));
    }
    return {{"moves", moves}, {"leave_in_place", QJsonArray()}};
}

// An engine that files every new item at once, by extension.
struct AutoFiling
{
    AutoFiling()
    {
        engine.organiser->clock.now = later;
        engine.settings->setAsksBeforeMoving(engine.folderID, false);
        engine.api.answer = fileByName;
        engine.start();
    }
    // Drops the files and waits until they are filed.
    void drop(const QStringList &names)
    {
        const int before = int(engine.runs().size());
        for (const QString &name : names)
            engine.watched.write(name, name.toUtf8());
        QTRY_VERIFY_WITH_TIMEOUT(int(engine.runs().size()) > before, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(engine.organiser->isApplying(), false, 5000);
    }
    EngineHarness engine;
};

} // namespace

class UndoTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)); }

    void undoOfAnAutoFiledRunRestoresEverything()
    {
        AutoFiling filing;
        EngineHarness &engine = filing.engine;
        filing.drop({"scan.pdf", "photo.jpg"});
        QCOMPARE(engine.topLevel(), (QStringList{"JPG", "PDF"}));
        const RunSnapshot run = engine.runs().front();
        QCOMPARE(engine.organiser->lastRun()->runID, run.runID);
        QCOMPARE(TestSupport::await(engine.cache->appCreatedFolders()), (QSet<QString>{"JPG", "PDF"}));

        TestSupport::await(engine.organiser->undo(run.runID));
        QCOMPARE(engine.topLevel(), (QStringList{"photo.jpg", "scan.pdf"}));
        QVERIFY(engine.organiser->lastRunMessage()->startsWith("Undid 2 moves at "));
        QCOMPARE(engine.organiser->phase(), Phase::idle());
        QCOMPARE(engine.logLines("Undo: "), QStringList{"Undo: 2 restored, 0 skipped"});
        // The undo is journalled, names the run it undid, and is never offered for undoing itself.
        const std::vector<RunSnapshot> runs = engine.runs();
        QCOMPARE(runs.front().mode, ActivityMode::Undo);
        QCOMPARE(runs.front().undoesRunID, std::optional<QUuid>(run.runID));
        QVERIFY(!runs.front().canUndo());
        QVERIFY(!engine.organiser->lastRun());
        QCOMPARE(engine.organiser->filedToday(), 0);
        // The folders it made went with it, and so did their notes: a person's own folder of that
        // name later is not the application's.
        QCOMPARE(TestSupport::await(engine.cache->appCreatedFolders()), QSet<QString>());
        QVERIFY(TestSupport::await(engine.cache->folderNotes()).isEmpty());

        // The restored items are left alone from now on.
        const qsizetype calls = engine.api.calls.size();
        filing.drop({"later.txt"});
        for (qsizetype i = calls; i < engine.api.calls.size(); ++i) {
            QVERIFY(!engine.api.calls[i].text.contains("scan.pdf"));
            QVERIFY(!engine.api.calls[i].text.contains("photo.jpg"));
        }
    }

    void conflictsKeepTheRunUndoableForWhatIsLeft()
    {
        AutoFiling filing;
        EngineHarness &engine = filing.engine;
        filing.drop({"a.pdf", "b.pdf", "c.txt"});
        const RunSnapshot run = engine.runs().front();
        // The person moved one filed item away, put a file of their own into a made folder, and
        // took the old name of another.
        QVERIFY(QFile::rename(engine.watched.file("PDF/a.pdf"), engine.home.file("a.pdf")));
        engine.watched.write("TXT/mine.md", "mine");
        engine.watched.write("b.pdf", "someone else's b");

        TestSupport::await(engine.organiser->undo(run.runID));
        QStringList reasons;
        for (const Mover::Skip &skip : engine.organiser->lastSkips())
            reasons.append(skip.name + ": " + skip.reason);
        QVERIFY2(reasons.contains("a.pdf: Not where it was put; it may have been moved or deleted."), qPrintable(reasons.join('\n')));
        QVERIFY2(std::any_of(reasons.begin(), reasons.end(), [](const QString &r) { return r.contains("Folder isn\u2019t empty, so it was kept."); }),
                 qPrintable(reasons.join('\n')));
        // Nothing is ever overwritten: the taken name keeps the person's file.
        QCOMPARE(TestSupport::readFile(engine.watched.file("b.pdf")), QByteArray("someone else's b"));
        QVERIFY(FileSystem::exists(engine.watched.file("c.txt")));
        QVERIFY(engine.organiser->lastRun());
        QCOMPARE(engine.organiser->lastRun()->runID, run.runID);

        // Once the way is clear, undoing the run again takes up what was left.
        QVERIFY(QFile::rename(engine.home.file("a.pdf"), engine.watched.file("PDF/a.pdf")));
        QVERIFY(QFile::remove(engine.watched.file("b.pdf")));
        TestSupport::await(engine.organiser->undo(run.runID));
        QVERIFY(FileSystem::exists(engine.watched.file("a.pdf")));
        QCOMPARE(TestSupport::readFile(engine.watched.file("b.pdf")), QByteArray("b.pdf"));
    }

    void undoOfAMergeBringsTheFolderBackWithItsNote()
    {
        EngineHarness engine(false);
        engine.watched.write("Scans/one.pdf", "1");
        engine.watched.write("Scans/two.pdf", "2");
        engine.start();
        TestSupport::await(engine.cache->setFolderNote("Scans", "Scanned letters.", true));
        ValidatedPlan plan;
        plan.mode = ValidatedPlan::Mode::Reorganise;
        plan.folderChanges.push_back({"Scans", ValidatedPlan::FolderChange::Action::Merge, "Paper", "One place", true, ""});
        const std::optional<RunSnapshot> run = TestSupport::await(engine.organiser->apply(plan, {}, {"Scans"}, ActivityMode::Reorganise));
        QVERIFY(run);
        QCOMPARE(engine.topLevel(), QStringList{"Paper"});
        QCOMPARE(TestSupport::await(engine.cache->folderNotes()).value("Paper"), QStringLiteral("Scanned letters."));
        TestSupport::await(engine.organiser->undo(run->runID));
        QCOMPARE(engine.topLevel(), QStringList{"Scans"});
        const QHash<QString, QString> notes = TestSupport::await(engine.cache->folderNotes());
        QCOMPARE(notes, (QHash<QString, QString>{{"Scans", "Scanned letters."}}));
        QCOMPARE(TestSupport::await(engine.cache->appCreatedFolders()), QSet<QString>{"Scans"});
    }

    // A run made "PDF"; the person took the file out, removed the folder and made an empty one of
    // their own under the name, which gets the inode number back. Undo keeps theirs and says so:
    // told apart by its birth time, or, on a file system that keeps none, because nothing shows
    // it is the run's.
    void undoKeepsAPersonsFolderOfTheSameName_data()
    {
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<QString>("reason");
        QTest::newRow("birth times kept") << false << QStringLiteral("\u201c\u2068PDF\u2069\u201d isn\u2019t the folder this run made, so it was kept.");
        QTest::newRow("no birth times")
            << true << QStringLiteral("This disk can\u2019t tell whether \u201c\u2068PDF\u2069\u201d is the folder this run made, so it was kept.");
    }
    void undoKeepsAPersonsFolderOfTheSameName()
    {
        QFETCH(bool, hidden);
        QFETCH(QString, reason);
        const TestSupport::BirthTimes birthTimes(hidden);
        AutoFiling filing;
        EngineHarness &engine = filing.engine;
        filing.drop({"scan.pdf"});
        const RunSnapshot run = engine.runs().front();
        QVERIFY(QFile::rename(engine.watched.file("PDF/scan.pdf"), engine.home.file("scan.pdf")));
        if (!TestSupport::remakeOnItsInode(engine.watched.file("PDF")))
            QSKIP("this file system does not hand a freed inode number out again");

        TestSupport::await(engine.organiser->undo(run.runID));
        QVERIFY(FileSystem::isDirectory(engine.watched.file("PDF")));
        QStringList reasons;
        for (const Mover::Skip &skip : engine.organiser->lastSkips())
            reasons.append(skip.reason);
        QVERIFY2(reasons.contains(reason), qPrintable(reasons.join('\n')));
    }

    // Organise merged Documents into Receipts and the merge was undone: the folder that came back is
    // known at once, so the next pass does not take it for a new item and file it away again.
    void anUndoneMergeStaysUndone()
    {
        EngineHarness engine;
        const std::optional<RunSnapshot> run = mergeDocumentsIntoReceipts(engine);
        QVERIFY(run);
        QCOMPARE(engine.topLevel(), QStringList{"Receipts"});
        TestSupport::await(engine.organiser->undo(run->runID));
        QCOMPARE(engine.topLevel(), (QStringList{"Documents", "Receipts"}));
        // The person's folder came back as theirs: not one Kelvory may rename or merge.
        QVERIFY(!TestSupport::await(engine.cache->appCreatedFolders()).contains("Documents"));
        const ScannedItem documents = *FolderScanner::item(engine.watched.file("Documents"));
        const QHash<QString, ItemSnapshot> records = TestSupport::await(engine.cache->snapshots({documents.key()}));
        QVERIFY(records.contains(documents.key()));
        QVERIFY(records.value(documents.key()).status != ItemStatus::Category);

        // Something new arrives: it is filed, and the folder stays where the undo put it.
        const qsizetype calls = engine.api.calls.size();
        const int runs = int(engine.runs().size());
        engine.watched.write("new.txt", "new");
        QTRY_VERIFY_WITH_TIMEOUT(int(engine.runs().size()) > runs, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(engine.organiser->isApplying(), false, 5000);
        QVERIFY(FileSystem::exists(engine.watched.file("Receipts/new.txt")));
        for (qsizetype i = calls; i < engine.api.calls.size(); ++i) {
            const FakeMessagesAPI::Call &call = engine.api.calls[i];
            QVERIFY2(call.tool != QLatin1String("submit_move_plan") || !call.text.contains("] Documents"),
                     "the folder the undo put back was offered as a new item");
        }
        QCOMPARE(engine.topLevel(), (QStringList{"Documents", "Receipts"}));
        QCOMPARE(TestSupport::readFile(engine.watched.file("Documents/a.txt")), QByteArray("a"));
    }

    // The undo of a merge has made Documents again and put one item back into it when another
    // program takes the store's write lock: the undo's series was written ahead, so its other move
    // back is made too, and the undo stops at its next write (the stamps at its end). The folder it
    // put back is known all the same, and the items back are settled from the journal once the
    // store can be written again, before the next pass: that pass does not take the folder for a
    // new item and file it into Receipts, and the menu offers nothing more.
    void anUndoStoppedByALockedStoreKeepsTheFolderItPutBack()
    {
        EngineHarness engine;
        const std::optional<RunSnapshot> run = mergeDocumentsIntoReceipts(engine);
        QVERIFY(run);

        Sqlite::Connection holder(engine.home.file("store.sqlite"), false, 5000);
        {
            struct HookGuard
            {
                ~HookGuard() { Mover::Testing::setAtUndoStep({}); }
            } guard;
            int movesBack = 0;
            Mover::Testing::setAtUndoStep([&](Mover::Testing::UndoPoint at, const Mover::UndoStep &step) {
                if (at == Mover::Testing::UndoPoint::AfterChange && step.change.kind == JournalChange::Kind::Move && ++movesBack == 1)
                    holder.execute("BEGIN IMMEDIATE");
            });
            TestSupport::await(engine.organiser->undo(run->runID));
        }
        const Phase shown = engine.organiser->phase();
        QVERIFY2(shown.is(Phase::Kind::Failed) && shown.text.startsWith("Undo failed: "), qPrintable(shown.text));
        QCOMPARE(engine.topLevel(), (QStringList{"Documents", "Receipts"}));
        QCOMPARE(FileSystem::list(engine.watched.file("Documents"), FileSystem::Hidden::Skip).size(), 2);
        holder.execute("ROLLBACK");

        // Something new arrives: it is filed, and the folder stays where the undo put it.
        const int runs = int(engine.runs().size());
        const qsizetype calls = engine.api.calls.size();
        engine.watched.write("new.txt", "new");
        QTRY_VERIFY_WITH_TIMEOUT(int(engine.runs().size()) > runs, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(engine.organiser->isApplying(), false, 5000);
        QVERIFY(FileSystem::exists(engine.watched.file("Receipts/new.txt")));
        QCOMPARE(engine.topLevel(), (QStringList{"Documents", "Receipts"}));
        for (qsizetype i = calls; i < engine.api.calls.size(); ++i) {
            const FakeMessagesAPI::Call &call = engine.api.calls[i];
            QVERIFY2(call.tool != QLatin1String("submit_move_plan") || !call.text.contains("] Documents"),
                     "the folder the undo put back was offered as a new item");
        }
        const std::optional<RunSnapshot> last = TestSupport::await(engine.activity->run(run->runID));
        const std::vector<EntrySnapshot> moves = last->moves();
        QCOMPARE(std::count_if(moves.begin(), moves.end(), [](const EntrySnapshot &entry) { return !entry.undoneAt; }), 0);
    }

    // Another process holds the store's write lock: the undo changes nothing on disk (not even the
    // folder it would put back first), fails, and stays offered for all it has left; once the lock
    // is gone the same undo puts everything back and nothing is offered any more.
    void anUndoThatCannotJournalChangesNothing()
    {
        EngineHarness engine(false);
        engine.watched.write("Documents/a.txt", "a");
        engine.watched.write("Documents/b.txt", "b");
        engine.watched.makeFolder("Receipts");
        engine.start();
        const std::optional<RunSnapshot> run = engine.merge(QStringLiteral("Documents"), QStringLiteral("Receipts"));
        QVERIFY(run);
        const QStringList merged = engine.topLevel();
        QCOMPARE(merged, QStringList{"Receipts"});
        const int runs = int(engine.runs().size());

        {
            Sqlite::Connection holder(engine.home.file("store.sqlite"), false, 5000);
            holder.execute("BEGIN IMMEDIATE");
            TestSupport::await(engine.organiser->undo(run->runID));
            const Phase shown = engine.organiser->phase();
            QVERIFY2(shown.is(Phase::Kind::Failed) && shown.text.startsWith("Undo failed: "), qPrintable(shown.text));
            QCOMPARE(engine.topLevel(), merged);
            QVERIFY(FileSystem::exists(engine.watched.file("Receipts/a.txt")));
            QVERIFY(engine.organiser->lastRun());
            QCOMPARE(engine.organiser->lastRun()->runID, run->runID);
            holder.execute("ROLLBACK");
        }
        QCOMPARE(int(engine.runs().size()), runs);
        QCOMPARE(TestSupport::await(engine.activity->pendingSteps(run->runID)).size(), run->entries.size());

        TestSupport::await(engine.organiser->undo(engine.organiser->lastRun()->runID));
        QCOMPARE(engine.topLevel(), (QStringList{"Documents", "Receipts"}));
        QCOMPARE(TestSupport::readFile(engine.watched.file("Documents/b.txt")), QByteArray("b"));
        QVERIFY(!engine.organiser->lastRun());
        QVERIFY(engine.organiser->lastRunMessage()->startsWith("Undid 2 moves at "));
    }

    // A failed apply: the folder it made before failing is Kelvory's at once, not at the next start.
    void aFailedApplyKnowsTheFoldersItMade()
    {
        EngineHarness engine(false);
        engine.watched.write("A/one.txt", "1");
        engine.watched.write("file.txt", "a file");
        engine.watched.makeFolder("C");
        engine.start();
        ValidatedPlan plan;
        plan.mode = ValidatedPlan::Mode::Reorganise;
        plan.folderChanges.push_back({"A", ValidatedPlan::FolderChange::Action::Rename, "Made/A", "Tidier", false, ""});
        plan.folderChanges.push_back({"C", ValidatedPlan::FolderChange::Action::Merge, "file.txt/Sub", "Cannot", true, ""});
        const std::optional<RunSnapshot> run =
            TestSupport::await(engine.organiser->apply(plan, {}, {"A", "C"}, ActivityMode::Reorganise));
        QVERIFY(run);
        QVERIFY(engine.organiser->phase().text.startsWith("Moving stopped: "));
        QVERIFY(FileSystem::isDirectory(engine.watched.file("Made/A")));
        const ScannedItem made = *FolderScanner::item(engine.watched.file("Made"));
        const QHash<QString, ItemSnapshot> records = TestSupport::await(engine.cache->snapshots({made.key()}));
        QCOMPARE(records.value(made.key()).status, ItemStatus::Category);
    }

    void singleEntryUndo()
    {
        AutoFiling filing;
        EngineHarness &engine = filing.engine;
        filing.drop({"x.txt", "y.txt"});
        const RunSnapshot run = engine.runs().front();
        const auto moves = run.moves();
        QCOMPARE(moves.size(), std::size_t(2));
        TestSupport::await(engine.organiser->undoEntry(moves[0].entryID));
        QVERIFY(engine.organiser->lastRunMessage()->startsWith("Undid 1 move at "));
        const std::vector<RunSnapshot> runs = engine.runs();
        QCOMPARE(runs.front().mode, ActivityMode::Undo);
        QVERIFY(!runs.front().undoesRunID);
        QCOMPARE(engine.organiser->lastRun()->runID, run.runID);
        QCOMPARE(engine.organiser->filedToday(), 1);
        // The same entry again, and an unknown one, change nothing.
        const int version = engine.organiser->activityVersion();
        TestSupport::await(engine.organiser->undoEntry(moves[0].entryID));
        TestSupport::await(engine.organiser->undoEntry(QUuid::createUuid()));
        QCOMPARE(engine.organiser->activityVersion(), version);
        QCOMPARE(engine.runs().size(), runs.size());
    }

    void undoAskedForDuringAnApplyRunsAfterIt()
    {
        AutoFiling filing;
        EngineHarness &engine = filing.engine;
        filing.drop({"first.txt"});
        const RunSnapshot first = engine.runs().front();
        // Hold the file actor so that the apply is certainly still running when the undo comes.
        QSemaphore gate;
        FileActor::shared().submit([&gate] { gate.acquire(); });
        ValidatedPlan plan;
        plan.mode = ValidatedPlan::Mode::Incremental;
        auto applying = engine.organiser->apply(plan, {}, {}, ActivityMode::Reviewed);
        QVERIFY(engine.organiser->isApplying());
        // A notification's Undo arrives while the apply runs: it is served once the apply ends.
        TestSupport::await(engine.organiser->undo(first.runID));
        QVERIFY(FileSystem::exists(engine.watched.file("TXT/first.txt")));
        gate.release();
        TestSupport::await(std::move(applying));
        QTRY_VERIFY_WITH_TIMEOUT(FileSystem::exists(engine.watched.file("first.txt")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->lastRunMessage().value_or(QString()).startsWith("Undid 1 move"), 5000);
    }

    // The moves of an apply or undo are its own: once it ends, they start no pass, and what it ended
    // with (idle, "Moving stopped: …", "Undo failed: …") stays on show until something new happens.
    void ownMovesStartNoPassAndTheOutcomeStays_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::newRow("applied") << QStringLiteral("applied");
        QTest::newRow("moving stopped") << QStringLiteral("Moving stopped: ");
        QTest::newRow("undo failed") << QStringLiteral("Undo failed: ");
    }
    void ownMovesStartNoPassAndTheOutcomeStays()
    {
        QFETCH(QString, outcome);
        // A longer engine second than usual, so that the mute safely covers the watcher's latency
        // on a loaded machine.
        EngineHarness engine(false, std::chrono::milliseconds(300));
        engine.watched.write("A/one.txt", "1");
        engine.watched.write("A/two.txt", "2");
        engine.watched.makeFolder("B");
        engine.watched.write("file.txt", "a file");
        engine.watched.makeFolder("C");
        engine.start();
        ValidatedPlan plan;
        plan.mode = ValidatedPlan::Mode::Reorganise;
        plan.folderChanges.push_back({"A", ValidatedPlan::FolderChange::Action::Merge, "B", "Same kind", false, ""});
        QSet<QString> selected{"A"};
        if (outcome.startsWith("Moving")) {
            plan.folderChanges.push_back({"C", ValidatedPlan::FolderChange::Action::Merge, "file.txt/Sub", "Cannot", true, ""});
            selected.insert("C");
        }
        const int passes = engine.passCount();
        const std::optional<RunSnapshot> run = TestSupport::await(engine.organiser->apply(plan, {}, selected, ActivityMode::Reorganise));
        QVERIFY(run);
        QCOMPARE(engine.topLevel().contains("A"), false);
        if (outcome.startsWith("Undo")) {
            Sqlite::Connection(engine.home.file("store.sqlite"), false, 5000).execute("DROP TABLE item_records");
            TestSupport::await(engine.organiser->undo(run->runID));
            QVERIFY(engine.topLevel().contains("A"));
        }
        const Phase shown = engine.organiser->phase();
        if (outcome == QLatin1String("applied"))
            QCOMPARE(shown, Phase::idle());
        else
            QVERIFY2(shown.is(Phase::Kind::Failed) && shown.text.startsWith(outcome), qPrintable(shown.text));
        QVector<Phase> phases;
        QObject::connect(engine.organiser.get(), &Organiser::phaseChanged, engine.organiser.get(),
                         [&] { phases.append(engine.organiser->phase()); });
        // Well past the mute after the apply (3 s), a debounce (2 s) and a pass of the engine's clock.
        QTest::qWait(3000);
        QCOMPARE(engine.passCount(), passes);
        QVERIFY(phases.isEmpty());
        QCOMPARE(engine.organiser->phase(), shown);
    }

    void idleOrganiserUndoesNothing()
    {
        EngineHarness engine(false);
        TestSupport::await(engine.organiser->undo(QUuid::createUuid()));
        QCOMPARE(engine.organiser->phase(), Phase::idle());
        QVERIFY(!TestSupport::await(engine.organiser->owns(QUuid::createUuid())));
    }

    void ownershipIsByFolder()
    {
        AutoFiling filing;
        filing.drop({"owned.txt"});
        const RunSnapshot run = filing.engine.runs().front();
        QVERIFY(TestSupport::await(filing.engine.organiser->owns(run.runID)));
        QVERIFY(!TestSupport::await(filing.engine.organiser->owns(QUuid::createUuid())));
    }

    void manualRunSlotHoldsOneRunAndPasses()
    {
        EngineHarness engine(false);
        engine.organiser->clock.now = later;
        engine.start();
        QVERIFY(!engine.organiser->isManualRunActive());
        engine.organiser->cancelManualRun(); // nothing to stop
        // Without a key the run ends at once, in the failed phase, and frees the slot.
        engine.organiser->startReorganise();
        QTRY_VERIFY_WITH_TIMEOUT(!engine.organiser->isManualRunActive(), 5000);
    }
};

QTEST_GUILESS_MAIN(UndoTest)
#include "tst_undo.moc"

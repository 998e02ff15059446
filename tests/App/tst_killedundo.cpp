// An undo killed in the middle (by apply_child) at each point of a step, then started again: the
// start settles what the undo left in its journal, so the folder it put back stays where it is and
// "Undo Last Run" counts exactly the items still to be put back; a second undo finishes the run.

#include "EngineHarness.h"

#include "Platform/FileSystem.h"
#include "Watch/FolderScanner.h"

#include "../support/PowerCut.h"

#include <QFileInfo>
#include <QSet>

#include <QProcess>

#include <sqlite3.h>

#include <atomic>
#include <memory>

namespace {

QDateTime later()
{
    return QDateTime::currentDateTime().addSecs(10);
}

const QStringList documents{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt"), QStringLiteral("d.txt")};

// The names of the moves back that the undos' runs journal, sorted.
QStringList journalledBack(EngineHarness &engine)
{
    QStringList journalled;
    for (const RunSnapshot &undo : engine.runs()) {
        if (undo.mode != ActivityMode::Undo)
            continue;
        for (const EntrySnapshot &entry : undo.moves())
            journalled.append(Path::lastComponent(entry.change.destinationPath));
    }
    journalled.sort();
    return journalled;
}

} // namespace

class KilledUndoTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Organise merged Documents (four files) into Receipts; its undo first makes Documents again,
    // then moves the four back. The kill falls at a point of making the folder or of a move back.
    void aRestartSettlesTheUndoItCutShort_data()
    {
        QTest::addColumn<QString>("killAt");
        QTest::addColumn<bool>("personRemakes"); // the person makes Documents again, with a file of theirs
        QTest::newRow("making the folder, before it is journalled") << QStringLiteral("undo:journal:1") << false;
        QTest::newRow("making the folder, before the mkdir") << QStringLiteral("undo:make:1") << false;
        QTest::newRow("making the folder, before its key is journalled") << QStringLiteral("undo:confirm:1") << false;
        QTest::newRow("before the first move back") << QStringLiteral("undo:before:1") << false;
        QTest::newRow("before the first move back, the person makes it again")
            << QStringLiteral("undo:before:1") << true;
        QTest::newRow("after the first move back") << QStringLiteral("undo:after:1") << false;
        QTest::newRow("before the third move back") << QStringLiteral("undo:before:3") << false;
        QTest::newRow("after the third move back") << QStringLiteral("undo:after:3") << false;
    }

    void aRestartSettlesTheUndoItCutShort()
    {
        QFETCH(QString, killAt);
        QFETCH(bool, personRemakes);
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.filesEverythingInto(QStringLiteral("Receipts"));
        for (const QString &name : documents)
            engine.watched.write(QStringLiteral("Documents/") + name, name.toUtf8());
        engine.watched.write(QStringLiteral("Receipts/r.txt"), "r");
        engine.start();
        const std::optional<RunSnapshot> merge = engine.merge(QStringLiteral("Documents"), QStringLiteral("Receipts"));
        QVERIFY(merge);
        QCOMPARE(engine.topLevel(), QStringList{"Receipts"});
        engine.organiser->stop();
        TestSupport::await(engine.organiser->whenIdle());

        QProcess child;
        child.start(QStringLiteral(APPLY_CHILD),
                    {engine.watched.path(), engine.home.file("store.sqlite"), engine.home.file("child-settings.json"), killAt});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        if (personRemakes) {
            FileSystem::removeFolder(engine.watched.file(QStringLiteral("Documents")));
            engine.watched.write(QStringLiteral("Documents/mine.txt"), "mine");
        }
        QStringList restored;
        for (const QString &name : documents) {
            if (FileSystem::exists(engine.watched.file(QStringLiteral("Documents/") + name)))
                restored.append(name);
        }
        const bool remade = FileSystem::isDirectory(engine.watched.file(QStringLiteral("Documents")));

        // Started again; its first pass files whatever new item it finds into Receipts.
        const qsizetype calls = engine.api.calls.size();
        engine.start();
        QTRY_COMPARE_WITH_TIMEOUT(engine.organiser->isApplying(), false, 5000);

        // The folder the undo made again stays where it is, the person's as it was before the merge.
        QCOMPARE(engine.topLevel().contains(QStringLiteral("Documents")), remade);
        QVERIFY(!FileSystem::exists(engine.watched.file(QStringLiteral("Receipts/Documents"))));
        for (qsizetype i = calls; i < engine.api.calls.size(); ++i) {
            const FakeMessagesAPI::Call &call = engine.api.calls[i];
            QVERIFY2(call.tool != QLatin1String("submit_move_plan") || !call.text.contains(QLatin1String("] Documents")),
                     "the folder the undo put back was offered as a new item");
        }
        if (remade) {
            const ScannedItem folder = *FolderScanner::item(engine.watched.file(QStringLiteral("Documents")));
            const QHash<QString, ItemSnapshot> records = TestSupport::await(engine.cache->snapshots({folder.key()}));
            QVERIFY2(records.contains(folder.key()), "the folder put back is not known");
            QCOMPARE(records.value(folder.key()).status, ItemStatus::LeftAlone);
        }

        // "Undo Last Run" counts the items still to be put back, no more.
        const std::optional<RunSnapshot> last = engine.organiser->lastRun();
        QVERIFY(last);
        QCOMPARE(last->runID, merge->runID);
        const std::vector<EntrySnapshot> moves = last->moves();
        const auto pending = std::count_if(moves.begin(), moves.end(), [](const EntrySnapshot &entry) { return !entry.undoneAt; });
        QCOMPARE(int(pending), int(documents.size() - restored.size()));
        // The undo's own run names the moves back that were made, no other; it holds nothing else.
        QStringList journalled;
        for (const RunSnapshot &run : engine.runs()) {
            if (run.mode != ActivityMode::Undo)
                continue;
            for (const EntrySnapshot &entry : run.entries) {
                QCOMPARE(entry.change.kind, JournalChange::Kind::Move);
                journalled.append(Path::lastComponent(entry.change.destinationPath));
            }
        }
        journalled.sort();
        QCOMPARE(journalled, restored);

        // Undone again: everything is back, and nothing is left to offer.
        TestSupport::await(engine.organiser->undo(last->runID));
        QCOMPARE(engine.topLevel(), (QStringList{"Documents", "Receipts"}));
        for (const QString &name : documents)
            QCOMPARE(TestSupport::readFile(engine.watched.file(QStringLiteral("Documents/") + name)), name.toUtf8());
        QCOMPARE(FileSystem::list(engine.watched.file(QStringLiteral("Receipts")), FileSystem::Hidden::Skip), QStringList{"r.txt"});
        QVERIFY(!engine.organiser->lastRun());
        if (personRemakes)
            QCOMPARE(TestSupport::readFile(engine.watched.file(QStringLiteral("Documents/mine.txt"))), QByteArray("mine"));
    }

    // A run of 300 moves into 20 folders it made, undone in two series of steps written ahead
    // (250 steps, then the rest), killed at points of them: before the first move back (the first
    // series written, nothing moved), after it, in the middle of the first series, after its last
    // step (the steps it made not yet stamped), before the first move back of the second series
    // (written ahead on the journal's thread while the first was undone) and after the last move
    // back; and while the second series is written ahead, inside its transaction and after it
    // committed, before its sync; and in the middle of the second series. A run of 600 moves is undone in three series, the third written
    // ahead with the first's stamps while the second is undone: killed before the second's first
    // move back once the third is written too (two series written ahead, neither begun), inside
    // the third's transaction, and at the second's end. With a power cut, the store's write-ahead
    // log is also cut back to its last sync before the kill. After the restart "Undo Last Run"
    // counts exactly the items still in the run's folders, the undo's run names exactly the moves
    // back made, and a second undo puts the rest back: every item is back once, as it was.
    void anUndoCutShortInASeriesIsSettledByTheDisk_data()
    {
        QTest::addColumn<QString>("killAt");
        QTest::addColumn<bool>("powerCut");
        QTest::addColumn<int>("count");
        for (const char *point : {"undo:before:1", "undo:after:1", "undo:before:120", "undo:after:250", "undo:before:251",
                                  "undo:after:300", "undo:inside:2", "undo:committed:2"})
            QTest::addRow("killed at %s", point) << QString::fromLatin1(point) << false << 300;
        for (const char *point :
             {"undo:before:120", "undo:after:250", "undo:before:251", "undo:before:280", "undo:inside:2", "undo:committed:2"})
            QTest::addRow("power cut at %s", point) << QString::fromLatin1(point) << true << 300;
        for (const char *point : {"undo:waited:251", "undo:inside:3", "undo:after:500"})
            QTest::addRow("600 moves, killed at %s", point) << QString::fromLatin1(point) << false << 600;
        for (const char *point : {"undo:waited:251", "undo:committed:3"})
            QTest::addRow("600 moves, power cut at %s", point) << QString::fromLatin1(point) << true << 600;
    }

    void anUndoCutShortInASeriesIsSettledByTheDisk()
    {
        QFETCH(QString, killAt);
        QFETCH(bool, powerCut);
        QFETCH(int, count);
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.settings->setAsksBeforeMoving(engine.folderID, true);
        engine.settings->setBaselinedFolderPaths({engine.watched.path()});
        QHash<QString, QByteArray> contents;
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("receipt %1.txt").arg(i, 4, 10, QLatin1Char('0'));
            engine.watched.write(name, name.toUtf8());
            contents.insert(name, name.toUtf8());
        }
        const QStringList before = engine.topLevel();
        // Closed, so that no connection of this process reads the log the children write.
        engine.quit();
        const QString store = engine.home.file("store.sqlite");
        const QString log = store + QStringLiteral("-wal");
        {
            QProcess apply;
            apply.start(QStringLiteral(APPLY_CHILD), {engine.watched.path(), store, engine.home.file("child-settings.json")});
            QVERIFY(apply.waitForFinished(120000));
            QVERIFY2(apply.readAllStandardOutput().contains("done"), apply.readAllStandardError().constData());
        }
        QCOMPARE(engine.topLevel().size(), qsizetype(20));

        QProcess child;
        if (powerCut) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("KELVORY_POWER_CUT"), QStringLiteral("1"));
            child.setProcessEnvironment(environment);
        }
        child.start(QStringLiteral(APPLY_CHILD), {engine.watched.path(), store, engine.home.file("child-settings.json"), killAt});
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        if (powerCut) {
            // What was written to the log after its last sync is lost; the shared memory with it.
            const PowerCut::Synced synced = PowerCut::lastSync(log);
            QVERIFY2(!synced.restarted, "the log was begun again after its last sync");
            QVERIFY(QFileInfo(log).size() >= synced.size);
            QVERIFY(QFile::resize(log, synced.size));
            QFile::remove(store + QStringLiteral("-shm"));
        }
        QStringList restored;
        for (const QString &name : engine.topLevel()) {
            if (contents.contains(name))
                restored.append(name);
        }
        restored.sort();

        engine.api.answer = [](const FakeMessagesAPI::Call &call) {
            if (call.tool == QLatin1String("submit_folder_descriptions"))
                return FakeMessagesAPI::describeAll(call);
            return FakeMessagesAPI::fileAllInto(call, QStringLiteral("Folder 0"), false);
        };
        engine.launch();
        engine.start();

        // The undo's own run names the moves back that were made, no other.
        QCOMPARE(journalledBack(engine), restored);
        // "Undo Last Run" counts the items still to be put back, no more; with none left, the start
        // finished the undo (the run's empty folders removed) and offers nothing.
        const std::optional<RunSnapshot> last = engine.organiser->lastRun();
        if (restored.size() == count) {
            QVERIFY(!last);
        } else {
            QVERIFY(last);
            QCOMPARE(last->mode, ActivityMode::Reviewed);
            const std::vector<EntrySnapshot> moves = last->moves();
            const auto pending = std::count_if(moves.begin(), moves.end(), [](const EntrySnapshot &entry) { return !entry.undoneAt; });
            QCOMPARE(int(pending), count - int(restored.size()));
            // Undone again.
            TestSupport::await(engine.organiser->undo(last->runID));
        }
        // Every item is back once, as it was, and nothing is left to offer.
        QCOMPARE(engine.topLevel(), before);
        for (const QString &name : before)
            QCOMPARE(TestSupport::readFile(engine.watched.file(name)), contents.value(name));
        QVERIFY(!engine.organiser->lastRun());
    }

    // A run of 600 moves is undone in three series, each after the first written ahead on the
    // journal's thread while the series before it is undone. That write fails (a full disk) for
    // the second or the third series, once or from then on: the failure stops the undo on the
    // mover's thread before the series' first step, so exactly the series before it are back; the
    // undo is settled from its journal (the stamps that were to go with the failed write are
    // taken from the disk), "Undo Last Run" counts exactly the rest, and the undo's run names
    // exactly the moves back made. While the journal still fails, another undo stops before its
    // first series and moves nothing; once it can be written, a last undo puts the rest back.
    void aWriteAheadThatFailsStopsTheUndoBeforeItsSeries_data()
    {
        QTest::addColumn<int>("failing");  // the series whose write ahead fails
        QTest::addColumn<bool>("always"); // and every write ahead after it
        QTest::newRow("the second series, once") << 2 << false;
        QTest::newRow("the second series, always") << 2 << true;
        QTest::newRow("the third series, once") << 3 << false;
        QTest::newRow("the third series, always") << 3 << true;
    }

    void aWriteAheadThatFailsStopsTheUndoBeforeItsSeries()
    {
        QFETCH(int, failing);
        QFETCH(bool, always);
        constexpr int count = 600;
        EngineHarness engine(false);
        engine.start();
        ValidatedPlan plan;
        plan.mode = ValidatedPlan::Mode::Incremental;
        QSet<QString> selected;
        QStringList names;
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("file %1.txt").arg(i, 4, 10, QLatin1Char('0'));
            const QString path = engine.watched.write(name, name.toUtf8());
            const std::optional<ScannedItem> item = FolderScanner::item(path);
            plan.accepted.push_back({item->key(), item->name, false, path, QString(), QStringLiteral("Folder %1").arg(i % 20),
                                     true, QStringLiteral("Test"), {}});
            selected.insert(item->key());
            names.append(name);
        }
        const std::optional<RunSnapshot> run =
            TestSupport::await(engine.organiser->apply(plan, selected, {}, ActivityMode::Reviewed));
        QVERIFY(run);
        QCOMPARE(engine.topLevel().size(), qsizetype(20));

        // Counted from here: the apply's own series are written ahead through the same seam.
        struct Unhooked
        {
            ~Unhooked() { ActivityStore::Testing::setInsideWriteAhead({}); }
        } unhooked;
        auto writes = std::make_shared<std::atomic<int>>(0);
        ActivityStore::Testing::setInsideWriteAhead([=] {
            const int write = ++*writes;
            if (write == failing || (always && write > failing))
                throw StoreError(SQLITE_FULL, QStringLiteral("database or disk is full"));
        });
        const auto restoredNow = [&] {
            QStringList restored;
            for (const QString &name : engine.topLevel()) {
                if (names.contains(name))
                    restored.append(name);
            }
            restored.sort();
            return restored;
        };
        const auto pendingOf = [&](const RunSnapshot &last) {
            const std::vector<EntrySnapshot> moves = last.moves();
            return int(std::count_if(moves.begin(), moves.end(), [](const EntrySnapshot &entry) { return !entry.undoneAt; }));
        };

        TestSupport::await(engine.organiser->undo(run->runID));
        const Organiser::Phase shown = engine.organiser->phase();
        QVERIFY2(shown.is(Organiser::Phase::Kind::Failed) && shown.text.startsWith("Undo failed: "), qPrintable(shown.text));
        // Exactly the series before the failing one: every move back of the newest 250 moves a series.
        const QStringList restored = restoredNow();
        QCOMPARE(int(restored.size()), (failing - 1) * int(Mover::stepsUndoneAtOnce));
        QCOMPARE(journalledBack(engine), restored);
        std::optional<RunSnapshot> last = engine.organiser->lastRun();
        QVERIFY(last);
        QCOMPARE(last->runID, run->runID);
        QCOMPARE(pendingOf(*last), count - int(restored.size()));

        if (always) {
            // Its first series is written on the undo's own thread, and fails there too.
            TestSupport::await(engine.organiser->undo(last->runID));
            QVERIFY(engine.organiser->phase().is(Organiser::Phase::Kind::Failed));
            QCOMPARE(restoredNow(), restored);
            QCOMPARE(journalledBack(engine), restored);
            last = engine.organiser->lastRun();
            QVERIFY(last);
            QCOMPARE(pendingOf(*last), count - int(restored.size()));
        }
        ActivityStore::Testing::setInsideWriteAhead({});
        TestSupport::await(engine.organiser->undo(last->runID));
        QCOMPARE(restoredNow(), names);
        QCOMPARE(journalledBack(engine), names);
        QVERIFY(!engine.organiser->lastRun());
        for (const QString &name : names)
            QCOMPARE(TestSupport::readFile(engine.watched.file(name)), name.toUtf8());
    }

    // A run filed two items into a folder it made; its undo is killed after the last move back,
    // before it removes that folder (the run already reads as undone then). The restart finishes
    // the undo: the empty folder is removed and nothing is left to undo; a folder the person put
    // something in meanwhile stays, as the undo would have kept it.
    void aRestartRemovesTheFoldersAnUndoCutShortLeft_data()
    {
        QTest::addColumn<bool>("personFills");
        QTest::newRow("left as it was") << false;
        QTest::newRow("the person puts a file in it") << true;
    }

    void aRestartRemovesTheFoldersAnUndoCutShortLeft()
    {
        QFETCH(bool, personFills);
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.settings->setAsksBeforeMoving(engine.folderID, false);
        engine.api.answer = [](const FakeMessagesAPI::Call &call) {
            if (call.tool == QLatin1String("submit_move_plan"))
                return FakeMessagesAPI::fileAllInto(call, QStringLiteral("Receipts"), true);
            return FakeMessagesAPI::describeAll(call);
        };
        engine.start();
        engine.watched.write(QStringLiteral("a.txt"), "a");
        engine.watched.write(QStringLiteral("b.txt"), "b");
        QTRY_COMPARE_WITH_TIMEOUT(engine.topLevel(), QStringList{"Receipts"}, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->lastRun(), 5000);
        const QUuid runID = engine.organiser->lastRun()->runID;
        engine.organiser->stop();
        TestSupport::await(engine.organiser->whenIdle());

        QProcess child;
        child.start(QStringLiteral(APPLY_CHILD), {engine.watched.path(), engine.home.file("store.sqlite"),
                                                  engine.home.file("child-settings.json"), QStringLiteral("undo:removal:1")});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(engine.topLevel(), (QStringList{"Receipts", "a.txt", "b.txt"}));
        if (personFills)
            engine.watched.write(QStringLiteral("Receipts/mine.txt"), "mine");

        engine.settings->setAsksBeforeMoving(engine.folderID, true);
        engine.start();
        QCOMPARE(engine.topLevel().contains(QStringLiteral("Receipts")), personFills);
        QVERIFY(!engine.organiser->lastRun());
        const std::optional<RunSnapshot> run = TestSupport::await(engine.activity->run(runID));
        QVERIFY(run);
        QVERIFY(run->undoneAt);
        const std::vector<EntrySnapshot> &entries = run->entries;
        const auto pending = std::count_if(entries.begin(), entries.end(), [](const EntrySnapshot &entry) { return !entry.undoneAt; });
        QCOMPARE(int(pending), personFills ? 1 : 0);
        if (personFills)
            QCOMPARE(TestSupport::readFile(engine.watched.file(QStringLiteral("Receipts/mine.txt"))), QByteArray("mine"));
    }
};

QTEST_GUILESS_MAIN(KilledUndoTest)
#include "tst_killedundo.moc"

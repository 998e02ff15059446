// A file system without birth times hands a removed item's inode number to the next new file:
// the new file is filed as new, a plan made for the removed item does not move it, and a store
// written before keys carried generations goes on knowing its items and undoing its runs.

#include "EngineHarness.h"

#include "BirthTimes.h"
#include "Move/PlannedItemCheck.h"
#include "Platform/FileSystem.h"
#include "Watch/FolderScanner.h"

#include <QFile>
#include <QLocale>

using Generations = TestSupport::BirthTimes::Generations;

namespace {

QDateTime later()
{
    return QDateTime::currentDateTime().addSecs(10);
}

// Waits for the next pass to end, after asking for one.
void passNow(EngineHarness &engine)
{
    const int passes = engine.passCount();
    engine.organiser->scheduleRun(0);
    QVERIFY(engine.waitForPasses(passes + 1));
}

} // namespace

class ReusedInodesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)); }

    // report.pdf was there before the folder was watched (known, never to be filed). The person
    // removes it, and a new download gets its inode number: it is new, and filed.
    void aNewItemOnARemovedItemsInodeIsFiled_data()
    {
        QTest::addColumn<bool>("generations");
        QTest::addColumn<bool>("passBetween");
        QTest::addColumn<QString>("name");
        QTest::newRow("generation kept, another name") << true << false << "invoice.pdf";
        QTest::newRow("generation kept, the same name") << true << false << "report.pdf";
        QTest::newRow("inode alone, another name") << false << false << "invoice.pdf";
        // A pass saw report.pdf gone: its record is forgotten, whatever the new file is called.
        QTest::newRow("inode alone, the same name after a pass") << false << true << "report.pdf";
    }
    void aNewItemOnARemovedItemsInodeIsFiled()
    {
        QFETCH(bool, generations);
        QFETCH(bool, passBetween);
        QFETCH(QString, name);
        const TestSupport::BirthTimes hidden(true, generations ? Generations::Read : Generations::Hidden);
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.filesEverythingInto(QStringLiteral("Docs"));
        const QString report = engine.watched.write("report.pdf", "the report that was there before");
        engine.start();
        QVERIFY(engine.runs().empty());
        const ino_t inode = TestSupport::inodeOf(report);
        QVERIFY(QFile::remove(report));
        if (passBetween)
            passNow(engine);
        if (!TestSupport::writeOnInode(engine.watched.file(name), inode, "a new download"))
            QSKIP("this file system does not hand a freed inode number out again");

        QTRY_VERIFY_WITH_TIMEOUT(!engine.runs().empty(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(engine.organiser->isApplying(), false, 5000);
        QCOMPARE(engine.topLevel(), QStringList{"Docs"});
        QCOMPARE(TestSupport::readFile(engine.watched.file("Docs/" + name)), QByteArray("a new download"));
    }

    // A plan waits for review for report.pdf; the person removes it and a new file gets its inode
    // number. Applying the plan leaves the new file where it is.
    void aPlanForARemovedItemDoesNotMoveTheFileOnItsInode_data()
    {
        QTest::addColumn<bool>("generations");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("generation kept") << true << "invoice.pdf" << "No longer in the folder.";
        QTest::newRow("inode alone, another name") << false << "invoice.pdf" << Mover::PlannedItemCheck::changedSincePlanned();
        QTest::newRow("inode alone, the same name") << false << "report.pdf" << Mover::PlannedItemCheck::changedSincePlanned();
    }
    void aPlanForARemovedItemDoesNotMoveTheFileOnItsInode()
    {
        QFETCH(bool, generations);
        QFETCH(QString, name);
        QFETCH(QString, reason);
        const TestSupport::BirthTimes hidden(true, generations ? Generations::Read : Generations::Hidden);
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.api.answer = [](const FakeMessagesAPI::Call &call) {
            if (call.tool == QLatin1String("submit_move_plan"))
                return FakeMessagesAPI::fileAllInto(call, QStringLiteral("Docs"), true);
            return FakeMessagesAPI::describeAll(call);
        };
        engine.start();
        const QString report = engine.watched.write("report.pdf", "a report");
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->latestPlan().has_value(), 15000);
        const ValidatedPlan plan = *engine.organiser->latestPlan();
        QCOMPARE(plan.accepted.size(), std::size_t(1));

        const ino_t inode = TestSupport::inodeOf(report);
        QVERIFY(QFile::remove(report));
        if (!TestSupport::writeOnInode(engine.watched.file(name), inode, "someone else's longer file"))
            QSKIP("this file system does not hand a freed inode number out again");
        const std::optional<RunSnapshot> run =
            TestSupport::await(engine.organiser->apply(plan, {plan.accepted.front().itemKey}, {}, ActivityMode::Reviewed));
        QVERIFY(!run || run->moves().empty());
        QCOMPARE(TestSupport::readFile(engine.watched.file(name)), QByteArray("someone else's longer file"));
        QVERIFY(!FileSystem::exists(engine.watched.file("Docs")));
        QStringList reasons;
        for (const Mover::Skip &skip : engine.organiser->lastSkips())
            reasons.append(skip.reason);
        QCOMPARE(reasons, QStringList{reason});
        // The file on the inode is not left "planned" under the removed item's key with no plan
        // to show it: it is read and offered as a new item.
        const QString key = FolderScanner::item(engine.watched.file(name))->key();
        const QHash<QString, ItemSnapshot> records = TestSupport::await(engine.cache->snapshots({key}));
        const std::optional<ValidatedPlan> offered = engine.organiser->latestPlan();
        const bool inANewPlan = offered && offered->id != plan.id
            && std::any_of(offered->accepted.begin(), offered->accepted.end(),
                           [&](const ValidatedPlan::Move &move) { return move.itemKey == key; });
        QVERIFY(!records.contains(key) || records.value(key).status != ItemStatus::Planned || inANewPlan);
    }

    // An item rewritten between its plan and the apply is left where it is, "Changed since it was
    // planned", and planned again as it is now at once: no other arrival is needed.
    void anItemChangedSincePlannedIsPlannedAgainWithNoArrival()
    {
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.api.answer = [](const FakeMessagesAPI::Call &call) {
            if (call.tool == QLatin1String("submit_move_plan"))
                return FakeMessagesAPI::fileAllInto(call, QStringLiteral("Docs"), true);
            return FakeMessagesAPI::describeAll(call);
        };
        engine.settings->setAsksBeforeMoving(engine.folderID, true);
        engine.start();
        const QString report = engine.watched.write("report.txt", "a report");
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->latestPlan().has_value(), 15000);
        const ValidatedPlan plan = *engine.organiser->latestPlan();
        QCOMPARE(plan.accepted.size(), std::size_t(1));
        const auto asked = [&engine] {
            return int(std::count_if(engine.api.calls.begin(), engine.api.calls.end(), [](const FakeMessagesAPI::Call &call) {
                return call.tool == QLatin1String("submit_move_plan") && call.text.contains(QLatin1String("report.txt"));
            }));
        };
        QCOMPARE(asked(), 1);

        // Rewritten in place, longer: the same item by its key, no longer as planned.
        engine.watched.write("report.txt", "a report, rewritten since");
        QTest::qWait(1000); // what the watcher makes of the rewrite, served before the apply
        TestSupport::await(engine.organiser->apply(plan, {plan.accepted.front().itemKey}, {}, ActivityMode::Reviewed));
        QStringList reasons;
        for (const Mover::Skip &skip : engine.organiser->lastSkips())
            reasons.append(skip.reason);
        QCOMPARE(reasons, QStringList{Mover::PlannedItemCheck::changedSincePlanned()});
        QTRY_COMPARE_WITH_TIMEOUT(asked(), 2, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->latestPlan() && engine.organiser->latestPlan()->id != plan.id, 15000);
    }

    // Kelvory filed scan.pdf and knew notes.txt while keys were the inode number alone, on a file
    // system that keeps generations. After the upgrade nothing already there is planned again, the
    // records take the new keys, and the earlier run is undone.
    void aStoreWrittenWithInodeKeysGoesOnKnowingItsItems()
    {
        std::unique_ptr<TestSupport::BirthTimes> hidden = std::make_unique<TestSupport::BirthTimes>(true, Generations::Hidden);
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.filesEverythingInto(QStringLiteral("Docs"));
        engine.watched.write("notes.txt", "there before");
        engine.watched.write("kept.txt", "there before too");
        engine.start();
        engine.watched.write("scan.pdf", "a scan");
        QTRY_VERIFY_WITH_TIMEOUT(!engine.runs().empty(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(engine.organiser->isApplying(), false, 5000);
        const RunSnapshot run = engine.runs().front();
        const QString oldKey = run.moves().front().change.fileKey;
        const QString oldNotes = FolderScanner::item(engine.watched.file("notes.txt"))->key();
        QCOMPARE(oldKey, FolderScanner::item(engine.watched.file("Docs/scan.pdf"))->inodeKey());
        engine.quit();

        // The upgrade: generations are read from now on. The person renamed notes.txt meanwhile.
        hidden.reset();
        hidden = std::make_unique<TestSupport::BirthTimes>(true, Generations::Read);
        QVERIFY(QFile::rename(engine.watched.file("notes.txt"), engine.watched.file("notes from before.txt")));
        const ScannedItem notes = *FolderScanner::item(engine.watched.file("notes from before.txt"));
        const ScannedItem scan = *FolderScanner::item(engine.watched.file("Docs/scan.pdf"));
        QVERIFY(notes.key() != oldNotes);
        QCOMPARE(notes.inodeKey(), oldNotes);
        const int plans = engine.api.count(QStringLiteral("submit_move_plan"));
        engine.launch();
        engine.start();
        QCOMPARE(engine.api.count(QStringLiteral("submit_move_plan")), plans); // nothing planned again
        const KeySet known = TestSupport::await(engine.cache->knownKeys());
        QVERIFY(known.contains(notes.key()));
        QVERIFY(!known.contains(oldNotes));
        QCOMPARE(TestSupport::await(engine.cache->snapshots({notes.key()})).value(notes.key()).name, notes.name);

        TestSupport::await(engine.organiser->undo(run.runID));
        QVERIFY2(engine.organiser->lastSkips().empty(),
                 engine.organiser->lastSkips().empty() ? "" : qPrintable(engine.organiser->lastSkips().front().reason));
        QCOMPARE(TestSupport::readFile(engine.watched.file("scan.pdf")), QByteArray("a scan"));
        const QHash<QString, ItemSnapshot> records = TestSupport::await(engine.cache->snapshots({scan.key()}));
        QCOMPARE(records.value(scan.key()).status, ItemStatus::LeftAlone);
        for (const RunSnapshot &done : engine.runs()) {
            if (done.mode == ActivityMode::Undo)
                QCOMPARE(done.moves().front().change.fileKey, scan.key());
        }
    }
};

QTEST_GUILESS_MAIN(ReusedInodesTest)
#include "tst_reusedinodes.moc"

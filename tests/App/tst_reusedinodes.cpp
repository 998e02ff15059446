// A file system without birth times hands a removed item's inode number to the next new file:
// the new file is filed as new, a plan made for the removed item does not move it, and a store
// written before keys carried generations goes on knowing its items and undoing its runs.

#include "EngineHarness.h"

#include "BirthTimes.h"
#include "Move/PlannedItemCheck.h"
#include "Platform/FileSystem.h"
#include "Watch/FolderScanner.h"

#include <QDir>
#include <QFile>
#include <QLocale>

#include <functional>

#include <unistd.h>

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

// Removes `removed`, runs `between`, then puts a new file with `content` at `path` on the removed
// item's inode number, as ext4 hands a freed inode number to the next new file. Meanwhile the inode
// is kept aside under `aside` (a hard link outside the watched folder), so that no other process's
// new file takes the number first, as on a machine shared with other builds one does: to Kelvory,
// which sees neither a birth time nor a generation, the two are the same.
bool removeAndReuseItsInode(const QString &removed, const QString &path, const QString &aside, const QByteArray &content,
                            const std::function<void()> &between = {})
{
    const QByteArray kept = QFile::encodeName(aside);
    if (::link(QFile::encodeName(removed).constData(), kept.constData()) != 0 || !QFile::remove(removed))
        return false;
    if (between)
        between();
    QFile file(aside);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    file.close();
    return ::rename(kept.constData(), QFile::encodeName(path).constData()) == 0;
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
        // A pass saw report.pdf gone: its record no longer vouches for a new file under its name.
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

    // Ten files were there before the folder was watched. The person moves them out of the folder
    // and, after Kelvory has looked, back in: they are known still, and nothing is filed (before,
    // their records were forgotten once seen gone, and all ten were filed as new).
    void itemsThereBeforeWatchingMovedOutAndBackAreNotFiled_data()
    {
        QTest::addColumn<int>("basis");
        QTest::newRow("birth times") << int(IdentityBasis::BirthTime);
        QTest::newRow("generations") << int(IdentityBasis::Generation);
        QTest::newRow("inode alone") << int(IdentityBasis::InodeAlone);
    }
    void itemsThereBeforeWatchingMovedOutAndBackAreNotFiled()
    {
        QFETCH(int, basis);
        const TestSupport::BirthTimes hidden(basis != int(IdentityBasis::BirthTime),
                                             basis == int(IdentityBasis::Generation) ? Generations::Read : Generations::Hidden);
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.filesEverythingInto(QStringLiteral("Docs"));
        QStringList names;
        for (int i = 0; i < 10; ++i) {
            names.append(QStringLiteral("before %1.txt").arg(i));
            engine.watched.write(names.last(), QByteArray("there before the watch ") + QByteArray::number(i));
        }
        engine.start();
        QCOMPARE(FolderScanner::item(engine.watched.file(names.first()))->identityBasis, IdentityBasis(basis));
        for (const QString &name : std::as_const(names))
            QVERIFY(QFile::rename(engine.watched.file(name), engine.home.file(name)));
        passNow(engine);
        for (const QString &name : std::as_const(names))
            QVERIFY(QFile::rename(engine.home.file(name), engine.watched.file(name)));
        passNow(engine);
        passNow(engine);
        QTRY_COMPARE_WITH_TIMEOUT(engine.organiser->isApplying(), false, 5000);
        QVERIFY(engine.runs().empty());
        QCOMPARE(engine.api.count(QStringLiteral("submit_move_plan")), 0);
        names.sort();
        QCOMPARE(engine.topLevel(), names);
    }

    // Without birth times or generations: Kelvory filed six downloads into Docs; the person deleted
    // five of them and saved files of their own in Docs, other names and sizes, which took the freed
    // inode numbers, and renamed the sixth. Undo moves back the sixth alone (before, it renamed every
    // one of the person's files to a deleted item's name).
    void undoMovesBackNoNewFileOnAFreedInode()
    {
        const TestSupport::BirthTimes hidden(true);
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.filesEverythingInto(QStringLiteral("Docs"));
        engine.start();
        QStringList names;
        for (int i = 0; i < 5; ++i) {
            names.append(QStringLiteral("download %1.pdf").arg(i));
            engine.watched.write(names.last(), QByteArray("download ") + QByteArray::number(i));
        }
        engine.watched.write("kept.pdf", "a download the person keeps");
        QTRY_VERIFY_WITH_TIMEOUT(!engine.runs().empty() && engine.topLevel() == QStringList{"Docs"}, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(engine.organiser->isApplying(), false, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(QDir(engine.watched.file("Docs")).entryList(QDir::Files).size() == 6, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(engine.organiser->isApplying(), false, 5000);

        QStringList theirs;
        for (int i = 0; i < names.size(); ++i) {
            const QString filed = engine.watched.file("Docs/" + names[i]);
            const ino_t inode = TestSupport::inodeOf(filed);
            theirs.append(QStringLiteral("mine %1.odt").arg(i));
            QVERIFY(removeAndReuseItsInode(filed, engine.watched.file("Docs/" + theirs.last()), engine.home.file(theirs.last()),
                                           "the person's own, longer file"));
            QCOMPARE(TestSupport::inodeOf(engine.watched.file("Docs/" + theirs.last())), inode);
        }
        QVERIFY(QFile::rename(engine.watched.file("Docs/kept.pdf"), engine.watched.file("Docs/kept, renamed.pdf")));

        for (const RunSnapshot &run : engine.runs())
            TestSupport::await(engine.organiser->undo(run.runID));
        for (const QString &name : std::as_const(theirs))
            QCOMPARE(TestSupport::readFile(engine.watched.file("Docs/" + name)), QByteArray("the person's own, longer file"));
        QCOMPARE(TestSupport::readFile(engine.watched.file("kept.pdf")), QByteArray("a download the person keeps"));
        for (const QString &name : std::as_const(names))
            QVERIFY(!FileSystem::exists(engine.watched.file(name)));
    }

    // Without birth times or generations, known items changed and then renamed stay known: a
    // pinned file and a file there before the watch, each edited and later renamed, Kelvory's own
    // folder (something filed into it) and the person's folder (something put into it), each
    // renamed. None is sent to the model or moved (before, all four were filed into Docs).
    void knownItemsChangedAndThenRenamedStayKnown()
    {
        const TestSupport::BirthTimes hidden(true);
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.filesEverythingInto(QStringLiteral("Docs"));
        engine.watched.write("notes.txt", "there before");
        engine.watched.write("pinned.txt", "pinned by the person");
        engine.watched.makeFolder("Projects");
        engine.start();
        TestSupport::await(engine.organiser->setPinned(engine.watched.file("pinned.txt"), true));
        engine.watched.write("scan.pdf", "a scan");
        QTRY_VERIFY_WITH_TIMEOUT(FileSystem::exists(engine.watched.file("Docs/scan.pdf")), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(engine.organiser->isApplying(), false, 5000);
        passNow(engine);
        const int plans = engine.api.count(QStringLiteral("submit_move_plan"));
        const int runs = int(engine.runs().size());

        // Edited in place, seen so, then renamed.
        QFile notes(engine.watched.file("notes.txt"));
        QVERIFY(notes.open(QIODevice::Append));
        notes.write(", and edited since");
        notes.close();
        QFile pinned(engine.watched.file("pinned.txt"));
        QVERIFY(pinned.open(QIODevice::Append));
        pinned.write(", and edited since");
        pinned.close();
        // A look at the folder sees both edited.
        for (const QString &name : {QStringLiteral("notes.txt"), QStringLiteral("pinned.txt")}) {
            const ScannedItem edited = *FolderScanner::item(engine.watched.file(name));
            QTRY_VERIFY_WITH_TIMEOUT(TestSupport::await(engine.cache->storedLooks({edited.key()})).value(edited.key()).size
                                         == edited.size,
                                     10000);
        }
        QVERIFY(QFile::rename(engine.watched.file("notes.txt"), engine.watched.file("notes, renamed.txt")));
        QVERIFY(QFile::rename(engine.watched.file("pinned.txt"), engine.watched.file("pinned, renamed.txt")));
        // Something put into each folder, then the folder renamed.
        engine.watched.write("Docs/added.txt", "put into Kelvory's folder");
        engine.watched.write("Projects/plan.txt", "put into the person's folder");
        QVERIFY(QFile::rename(engine.watched.file("Docs"), engine.watched.file("Papers")));
        QVERIFY(QFile::rename(engine.watched.file("Projects"), engine.watched.file("Projects 2024")));
        passNow(engine);
        passNow(engine);
        QTRY_COMPARE_WITH_TIMEOUT(engine.organiser->isApplying(), false, 5000);

        QCOMPARE(engine.api.count(QStringLiteral("submit_move_plan")), plans);
        QCOMPARE(int(engine.runs().size()), runs);
        QCOMPARE(engine.topLevel(), (QStringList{"Papers", "Projects 2024", "notes, renamed.txt", "pinned, renamed.txt"}));
        const ScannedItem pin = *FolderScanner::item(engine.watched.file("pinned, renamed.txt"));
        QCOMPARE(TestSupport::await(engine.cache->snapshots({pin.key()})).value(pin.key()).status, ItemStatus::Pinned);
        const ScannedItem papers = *FolderScanner::item(engine.watched.file("Papers"));
        QCOMPARE(TestSupport::await(engine.cache->snapshots({papers.key()})).value(papers.key()).status, ItemStatus::Category);
    }

    // Without birth times or generations, a new download under the name of a removed filed or
    // pinned item, on its inode number, is new and filed (before, it stayed "filed" or "pinned"
    // under the removed item's record and was never filed).
    void aNewDownloadOnARemovedFiledOrPinnedItemsNameAndInodeIsFiled_data()
    {
        QTest::addColumn<QString>("status");
        QTest::newRow("filed") << "filed";
        QTest::newRow("pinned") << "pinned";
    }
    void aNewDownloadOnARemovedFiledOrPinnedItemsNameAndInodeIsFiled()
    {
        QFETCH(QString, status);
        const TestSupport::BirthTimes hidden(true);
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.filesEverythingInto(QStringLiteral("Docs"));
        QString removed;
        if (status == "pinned") {
            removed = engine.watched.write("report.pdf", "the person's pinned report");
            engine.start();
            TestSupport::await(engine.organiser->setPinned(removed, true));
        } else {
            engine.start();
            engine.watched.write("report.pdf", "a report Kelvory filed");
            removed = engine.watched.file("Docs/report.pdf");
            QTRY_VERIFY_WITH_TIMEOUT(FileSystem::exists(removed), 15000);
            QTRY_COMPARE_WITH_TIMEOUT(engine.organiser->isApplying(), false, 5000);
        }
        const std::size_t runs = engine.runs().size();
        const ino_t inode = TestSupport::inodeOf(removed);
        // The removal is seen, as the watcher has Kelvory look.
        QVERIFY(removeAndReuseItsInode(removed, engine.watched.file("report.pdf"), engine.home.file("aside"),
                                       "a new download, another size", [&] { passNow(engine); }));
        QCOMPARE(TestSupport::inodeOf(engine.watched.file("report.pdf")), inode);

        QTRY_VERIFY_WITH_TIMEOUT(engine.runs().size() > runs, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(engine.organiser->isApplying(), false, 5000);
        QCOMPARE(engine.topLevel(), QStringList{"Docs"});
        QCOMPARE(TestSupport::readFile(engine.watched.file("Docs/report.pdf")), QByteArray("a new download, another size"));
    }
};

QTEST_GUILESS_MAIN(ReusedInodesTest)
#include "tst_reusedinodes.moc"

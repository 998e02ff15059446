// Automatic filing killed in the middle: after a restart the rest is filed into the folders the
// killed run made, and both runs undo back to the folder as it was.

#include "EngineHarness.h"

#include "Move/MoverTypes.h"
#include "Persistence/ActivityStore.h"
#include "Platform/FileSystem.h"
#include "Watch/FolderScanner.h"

#include "../support/PowerCut.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>

namespace {

constexpr int itemCount = 1000;

QDateTime later()
{
    return QDateTime::currentDateTime().addSecs(10);
}

// Starts a manual run and waits for it to end.
bool finish(EngineHarness &engine, const std::function<void()> &start)
{
    QSignalSpy changed(engine.organiser.get(), &Organiser::manualRunActiveChanged);
    start();
    while (engine.organiser->isManualRunActive()) {
        if (!changed.wait(30000))
            return false;
    }
    return true;
}

// An Organise answer that merges every folder it may change that is named as the killed run
// named its folders into "Folder 0": whatever Kelvory takes for its own is merged away.
QJsonObject mergeEveryFolderOfTheRun(const FakeMessagesAPI::Call &call)
{
    QJsonArray changes;
    const QRegularExpression line(QStringLiteral("\\[(f[0-9]+)\\] (Folder [1-9][0-9]*) \\([^)]*can change\\)"));
    for (const QRegularExpressionMatch &match : line.globalMatch(call.text))
        changes.append(QJsonObject{{"folder_id", match.captured(1)}, {"reason", "Same kind."}, {"action", "merge"},
                                   {"target", "Folder 0"}, {"target_description", ""}});
    return {{"folder_changes", changes}, {"moves", QJsonArray()}, {"leave_in_place", QJsonArray()}};
}

// What a person made, relative path → contents ("" for a folder), as it is on disk now.
QMap<QString, QByteArray> present(const QString &root, const QStringList &paths)
{
    QMap<QString, QByteArray> found;
    for (const QString &path : paths) {
        const QString absolute = Path::join(root, path);
        if (FileSystem::isDirectory(absolute))
            found.insert(path, QByteArray());
        else if (FileSystem::exists(absolute))
            found.insert(path, TestSupport::readFile(absolute));
    }
    return found;
}

// Runs apply_child over the watched folder and its store with `killAt` (see apply_child.cpp):
// whether it was killed where it was told to be.
bool applyKilledAt(EngineHarness &engine, const QString &killAt)
{
    QProcess child;
    child.start(QStringLiteral(APPLY_CHILD), {engine.watched.path(), engine.home.file("store.sqlite"),
                                              engine.home.file("child-settings.json"), killAt});
    return child.waitForFinished(120000) && child.exitStatus() == QProcess::CrashExit;
}

// Started again after the kill, the model filing what is left into "Folder 0": waits for that run.
void restartFilingTheRestIntoFolder0(EngineHarness &engine)
{
    engine.api.answer = [](const FakeMessagesAPI::Call &call) {
        if (call.tool == QLatin1String("submit_folder_descriptions"))
            return FakeMessagesAPI::describeAll(call);
        return FakeMessagesAPI::fileAllInto(call, QStringLiteral("Folder 0"), false);
    };
    engine.start();
    QTRY_VERIFY_WITH_TIMEOUT(engine.runs().size() == 2, 60000);
}

} // namespace

class KilledFilingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void restartFilesTheRestIntoTheFoldersMadeBeforeTheKill_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {1u, 2u, 3u})
            QTest::addRow("seed %u", seed) << seed;
    }

    void restartFilesTheRestIntoTheFoldersMadeBeforeTheKill()
    {
        QFETCH(quint32, seed);
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.settings->setAsksBeforeMoving(engine.folderID, false);
        engine.settings->setBaselinedFolderPaths({engine.watched.path()});
        for (int i = 0; i < itemCount; ++i)
            engine.watched.write(QStringLiteral("receipt %1.txt").arg(i, 4, 10, QLatin1Char('0')), QByteArray::number(i));
        const QStringList before = engine.topLevel();

        // Killed just before a move somewhere in the run, after at least one folder was made.
        const int killAt = 2 + int(QRandomGenerator(seed).bounded(quint32(itemCount - 2)));
        QVERIFY(applyKilledAt(engine, QString::number(killAt)));
        const int leftAtTop = int(std::count_if(before.begin(), before.end(), [&](const QString &name) {
            return FileSystem::exists(engine.watched.file(name));
        }));
        QCOMPARE(leftAtTop, itemCount - killAt + 1);

        // Restarted: the model files what is left into the folders it sees.
        restartFilingTheRestIntoFolder0(engine);
        engine.waitForPasses(2);

        for (const QString &name : engine.topLevel())
            QVERIFY2(name.startsWith(QLatin1String("Folder ")), qPrintable(name + QStringLiteral(" was not filed")));
        QCOMPARE(engine.logLines("Waiting: "), QStringList());
        QCOMPARE(engine.logLines("  rejected "), QStringList());
        for (const FakeMessagesAPI::Call &call : std::as_const(engine.api.calls))
            QVERIFY2(call.tool != QLatin1String("submit_move_plan") || !call.text.contains(QLatin1String("] Folder ")), "one of Kelvory's own folders was offered as an item");
        QCOMPARE(engine.logLines("Settled an interrupted apply: ").size(), 1);

        // The records agree with the disk: the items moved before the kill are filed.
        const std::vector<RunSnapshot> runs = engine.runs();
        QSet<QString> killedKeys;
        for (const EntrySnapshot &entry : runs.back().moves())
            killedKeys.insert(entry.change.fileKey);
        for (const ItemSnapshot &record : TestSupport::await(engine.cache->snapshots(killedKeys)))
            QCOMPARE(record.status, ItemStatus::Filed);

        // Both runs undone, newest first: the folder is as it was.
        for (const RunSnapshot &run : runs)
            TestSupport::await(engine.organiser->undo(run.runID));
        QCOMPARE(engine.topLevel(), before);
    }

    // Killed after a series of moves was made and recorded, before their items were marked filed;
    // while Kelvory is down the person takes some of them back to the top level. Each move that
    // happened gives its item the status it would have had without the kill: filed, wherever it
    // is now, so what the person took back is never asked about or filed again.
    void whatThePersonTookBackAfterAKillIsNeverFiledAgain()
    {
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.settings->setAsksBeforeMoving(engine.folderID, false);
        engine.settings->setBaselinedFolderPaths({engine.watched.path()});
        const int third = int(Mover::movesInSeries(1) + Mover::movesInSeries(2));
        const int count = third + 150;
        for (int i = 0; i < count; ++i)
            engine.watched.write(QStringLiteral("receipt %1.txt").arg(i, 4, 10, QLatin1Char('0')), QByteArray::number(i));

        // Killed 50 moves into the third series: the first series' end is recorded, whenever the
        // journal's thread got to it, since the third series' rows, which its first move waits
        // for, are written after it. (Killed in the second series, the first one's end could still
        // be waiting on a loaded machine: the first series would be settled by the disk, which
        // cannot tell an item taken back from one never moved.)
        QVERIFY(applyKilledAt(engine, QString::number(third + 50)));

        // The person takes six of the first items moved back to the top level.
        QStringList takenBack;
        const std::vector<RunSnapshot> killed = engine.runs();
        QCOMPARE(killed.size(), std::size_t(1));
        for (const EntrySnapshot &entry : killed.front().moves()) {
            if (takenBack.size() == 6)
                break;
            const QString name = Path::lastComponent(entry.change.destinationPath);
            QVERIFY(QFile::rename(entry.change.destinationPath, engine.watched.file(name)));
            takenBack.append(name);
        }
        QCOMPARE(takenBack.size(), 6);

        restartFilingTheRestIntoFolder0(engine);
        engine.waitForPasses(3);

        for (const QString &name : std::as_const(takenBack)) {
            QVERIFY2(FileSystem::exists(engine.watched.file(name)), qPrintable(name + QStringLiteral(" was filed again")));
            for (const FakeMessagesAPI::Call &call : std::as_const(engine.api.calls))
                QVERIFY2(!call.text.contains(name), qPrintable(name + QStringLiteral(" was offered to the model again")));
        }
    }

    // Killed at each step of a series of moves the journal writes ahead (before its transaction,
    // inside it, written while the series before it is still moved, after it with no move made,
    // after a move of it, before its end is recorded, the next series written ahead), then
    // the person renames or deletes items while Kelvory is down. After the restart the journal holds
    // a move for each item that moved, where it is, and none for an item that did not move;
    // "Undo Last Run" counts exactly those, and undoing the run puts the folder back.
    void aSeriesCutShortIsSettledByTheDisk_data()
    {
        QTest::addColumn<QString>("killAt");
        QTest::addColumn<QString>("change");
        // Series 2 holds the moves after series 1's, told ahead while series 1 is moved. Each
        // series is told as the one before it begins, so series 3 is the first told (and written
        // ahead) once moves were made.
        const int first = int(Mover::movesInSeries(1));
        const int size = int(Mover::movesInSeries(2));
        const QStringList points{QStringLiteral("series:before:3"), QStringLiteral("series:inside:3"),
                                 QStringLiteral("series:during:2"), QStringLiteral("series:after:2"),
                                 QString::number(first + 2), QString::number(first + size / 2),
                                 QString::number(first + size), QStringLiteral("series:end:2"),
                                 QStringLiteral("series:end:3"), QStringLiteral("5")};
        for (const QString &point : points) {
            for (const char *change : {"none", "rename", "delete"})
                QTest::addRow("killed at %s, then %s", qPrintable(point), change) << point << QString::fromLatin1(change);
        }
    }

    void aSeriesCutShortIsSettledByTheDisk()
    {
        QFETCH(QString, killAt);
        QFETCH(QString, change);
        const int count = 2 * int(Mover::movesTriedAtOnce) + 10;
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.settings->setAsksBeforeMoving(engine.folderID, true);
        engine.settings->setBaselinedFolderPaths({engine.watched.path()});
        for (int i = 0; i < count; ++i)
            engine.watched.write(QStringLiteral("receipt %1.txt").arg(i, 4, 10, QLatin1Char('0')), QByteArray::number(i));
        QStringList expected = engine.topLevel();

        QVERIFY(applyKilledAt(engine, killAt));

        // The person, while Kelvory is down: a moved item renamed in its folder or deleted, an item
        // not moved renamed where it is.
        QHash<QString, QString> moved; // key → path, inside the run's folders
        QStringList notMoved;
        for (const ScannedItem &item : FolderScanner::scanTopLevel(engine.watched.path(), FolderScanner::Typing::None)) {
            if (!item.isDirectory) {
                notMoved.append(item.name);
                continue;
            }
            for (const ScannedItem &inner : FolderScanner::scanTopLevel(item.url, FolderScanner::Typing::None))
                moved.insert(inner.key(), inner.url);
        }
        QVERIFY(!moved.isEmpty());
        notMoved.sort();
        // The series left written ahead (the store is read before Kelvory starts): the person's
        // changes fall on its items where it has any.
        QSet<QString> ahead;
        for (const ActivityStore::MovesAhead &series : TestSupport::await(engine.activity->movesWrittenAhead())) {
            for (const EntrySnapshot &entry : series.moves)
                ahead.insert(entry.change.fileKey);
        }
        const auto pick = [&](const QStringList &keys) {
            for (const QString &key : keys) {
                if (ahead.contains(key))
                    return key;
            }
            return keys.constFirst();
        };
        QString deleted;
        QString renamedKey;
        QString renamedFrom;
        if (change != QLatin1String("none")) {
            const QString key = pick(moved.keys());
            const QString path = moved.value(key);
            if (change == QLatin1String("delete")) {
                QVERIFY(QFile::remove(path));
                deleted = key;
                expected.removeOne(Path::lastComponent(path));
            } else {
                const QString renamed = Path::join(Path::parent(path), QStringLiteral("mine.txt"));
                FileSystem::move(path, renamed);
                moved.insert(key, renamed);
                renamedKey = key;
                renamedFrom = path;
                if (!notMoved.isEmpty()) {
                    QHash<QString, QString> byKey;
                    for (const QString &name : std::as_const(notMoved))
                        byKey.insert(FolderScanner::item(engine.watched.file(name))->key(), name);
                    const QString name = byKey.value(pick(byKey.keys()));
                    FileSystem::move(engine.watched.file(name), engine.watched.file(QStringLiteral("mine ") + name));
                    expected.removeOne(name);
                    expected.append(QStringLiteral("mine ") + name);
                }
            }
        }

        engine.api.answer = [](const FakeMessagesAPI::Call &call) {
            if (call.tool == QLatin1String("submit_folder_descriptions"))
                return FakeMessagesAPI::describeAll(call);
            return FakeMessagesAPI::fileAllInto(call, QStringLiteral("Folder 0"), false);
        };
        engine.start();

        // Settled: nothing is left written ahead, and the run's moves are the moves that happened.
        QCOMPARE(TestSupport::await(engine.activity->movesWrittenAhead()).size(), std::size_t(0));
        const std::vector<RunSnapshot> runs = engine.runs();
        QCOMPARE(runs.size(), std::size_t(1));
        const RunSnapshot &run = runs.front();
        for (std::size_t i = 0; i < run.entries.size(); ++i)
            QCOMPARE(run.entries[i].sequence, std::int64_t(i));
        QHash<QString, QString> journalled;
        for (const EntrySnapshot &entry : run.moves()) {
            QVERIFY2(!journalled.contains(entry.change.fileKey), qPrintable(entry.change.name + QStringLiteral(" twice")));
            journalled.insert(entry.change.fileKey, entry.change.destinationPath);
        }
        QHash<QString, QString> expectedMoves = moved;
        // A move recorded before the kill names where the item was put; one settled from the disk
        // names where it is.
        if (!renamedKey.isEmpty() && !ahead.contains(renamedKey))
            expectedMoves.insert(renamedKey, renamedFrom);
        if (!deleted.isEmpty())
            expectedMoves.insert(deleted, journalled.value(deleted)); // moved, then deleted: its move happened
        QVERIFY(!deleted.isEmpty() ? journalled.contains(deleted) : true);
        QCOMPARE(journalled, expectedMoves);

        // "Undo Last Run" offers exactly those, and undoing it puts everything back.
        const std::optional<RunSnapshot> last = engine.organiser->lastRun();
        QVERIFY(last);
        QCOMPARE(last->runID, run.runID);
        QCOMPARE(last->moves().size(), std::size_t(expectedMoves.size()));
        TestSupport::await(engine.organiser->undo(run.runID));
        expected.sort();
        QCOMPARE(engine.topLevel(), expected);
    }

    // A power cut at the 100th move of a filing (in its second series), or at the 30th (in its
    // first, whose rows the mover's own sync made durable while the second series was written
    // beside it): the process killed there, and its store's write-ahead log cut back to what a
    // power cut may leave of it, from the furthest size a sync before the kill made durable
    // (everything after may be lost, nothing before) to the log whole. Every item found moved has
    // its row after the restart, none of Kelvory's folders is taken for a new item, and undoing
    // the run puts every item back.
    void aPowerCutLeavesEveryMoveItsRow_data()
    {
        QTest::addColumn<int>("cutAt");         // the move killed before it is made
        QTest::addColumn<int>("keptAfterSync"); // percent of what was written after the last sync
        QTest::addColumn<bool>("held");         // the journal's thread held before its first sync
        QTest::newRow("cut back to the last sync") << 100 << 0 << false;
        QTest::newRow("cut back half-way") << 100 << 50 << false;
        QTest::newRow("nothing lost") << 100 << 100 << false;
        QTest::newRow("in the first series, cut back to the last sync") << 30 << 0 << false;
        QTest::newRow("in the first series, the journal's thread held") << 30 << 0 << true;
    }

    void aPowerCutLeavesEveryMoveItsRow()
    {
        QFETCH(int, cutAt);
        QFETCH(int, keptAfterSync);
        QFETCH(bool, held);
        // Few enough that the log does not fill before the cut (SQLite copies a log of 1,000
        // pages back into the file, syncing it first): the sync that counts is the journal's own.
        constexpr int count = 150;
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.settings->setAsksBeforeMoving(engine.folderID, true);
        engine.settings->setBaselinedFolderPaths({engine.watched.path()});
        for (int i = 0; i < count; ++i)
            engine.watched.write(QStringLiteral("receipt %1.txt").arg(i, 4, 10, QLatin1Char('0')), QByteArray::number(i));
        const QStringList before = engine.topLevel();
        // Closed, so that no connection of this process reads the log the child writes.
        engine.quit();
        const QString store = engine.home.file("store.sqlite");
        const QString log = store + QStringLiteral("-wal");

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KELVORY_POWER_CUT"), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.start(QStringLiteral(APPLY_CHILD), {engine.watched.path(), store, engine.home.file("child-settings.json"),
                                                  QString::number(cutAt), QLatin1String(held ? "held" : "")});
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        QHash<QString, QString> moved; // key → path
        for (const ScannedItem &item : FolderScanner::scanTopLevel(engine.watched.path(), FolderScanner::Typing::None)) {
            if (!item.isDirectory)
                continue;
            for (const ScannedItem &inner : FolderScanner::scanTopLevel(item.url, FolderScanner::Typing::None))
                moved.insert(inner.key(), inner.url);
        }
        QCOMPARE(moved.size(), cutAt - 1);

        // The power cut: what was written to the log after its last sync is lost, up to the
        // share kept; the shared memory beside it goes with the machine.
        const PowerCut::Synced synced = PowerCut::lastSync(log);
        QVERIFY2(!synced.restarted, "the log was begun again after its last sync; a cut by size would not be a power cut");
        const qint64 written = QFileInfo(log).size();
        QVERIFY(written >= synced.size);
        const qint64 kept = synced.size + (written - synced.size) * keptAfterSync / 100;
        qInfo("log: %lld bytes written, %lld synced, %lld kept", qlonglong(written), qlonglong(synced.size), qlonglong(kept));
        QVERIFY(QFile::resize(log, kept));
        QFile::remove(store + QStringLiteral("-shm"));

        engine.api.answer = [](const FakeMessagesAPI::Call &call) {
            if (call.tool == QLatin1String("submit_folder_descriptions"))
                return FakeMessagesAPI::describeAll(call);
            return FakeMessagesAPI::fileAllInto(call, QStringLiteral("Folder 0"), false);
        };
        engine.launch();
        engine.start();

        // Every move that happened has its row, and Kelvory's folders are its own.
        QSet<QString> journalled;
        std::optional<QUuid> runID;
        for (const RunSnapshot &run : engine.runs()) {
            runID = run.runID;
            for (const EntrySnapshot &entry : run.moves())
                journalled.insert(entry.change.fileKey);
        }
        int withoutRow = 0;
        for (auto it = moved.cbegin(); it != moved.cend(); ++it)
            withoutRow += journalled.contains(it.key()) ? 0 : 1;
        QCOMPARE(withoutRow, 0);
        for (const FakeMessagesAPI::Call &call : std::as_const(engine.api.calls))
            QVERIFY2(call.tool != QLatin1String("submit_move_plan") || !call.text.contains(QLatin1String("] Folder ")),
                     "one of Kelvory's own folders was offered as a new item");

        // Undo Last Run offers exactly those moves and puts every item back.
        const std::optional<RunSnapshot> last = engine.organiser->lastRun();
        QVERIFY(last);
        QCOMPARE(int(last->moves().size()), cutAt - 1);
        TestSupport::await(engine.organiser->undo(last->runID));
        QCOMPARE(engine.topLevel(), before);
    }

    // Killed at each point of making a folder, then the person deletes, re-makes, fills or renames
    // that folder while Kelvory is down. At the restart only a folder shown to be the run's is
    // taken for Kelvory's; an Organise that merges every folder Kelvory may change, and every
    // Undo Last Run after it, leave everything the person made where they put it.
    void aPersonsFolderIsNeverTakenForTheKilledRuns_data()
    {
        QTest::addColumn<QString>("point");
        QTest::addColumn<QString>("change");
        for (const char *point : {"journal", "make", "confirm", "move"}) {
            for (const char *change : {"delete", "remake", "fill", "rename"})
                QTest::addRow("killed at %s, then %s", point, change) << QString::fromLatin1(point) << QString::fromLatin1(change);
        }
    }

    void aPersonsFolderIsNeverTakenForTheKilledRuns()
    {
        QFETCH(QString, point);
        QFETCH(QString, change);
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.settings->setAsksBeforeMoving(engine.folderID, true);
        engine.settings->setBaselinedFolderPaths({engine.watched.path()});
        for (int i = 0; i < 3; ++i)
            engine.watched.write(QStringLiteral("receipt %1.txt").arg(i), QByteArray::number(i));

        // The second folder of the run ("Folder 1") is the one the kill falls in.
        QVERIFY(applyKilledAt(engine, QStringLiteral("folder:%1:2").arg(point)));
        const QString made = engine.watched.file(QStringLiteral("Folder 1"));
        QCOMPARE(FileSystem::exists(made), point == QLatin1String("confirm") || point == QLatin1String("move"));

        // The person, while Kelvory is down.
        QStringList mine;
        if (change == QLatin1String("rename")) {
            if (FileSystem::exists(made))
                FileSystem::move(made, engine.watched.file(QStringLiteral("My Folder")));
            else
                FileSystem::makeDirectory(engine.watched.file(QStringLiteral("My Folder")));
            engine.watched.write(QStringLiteral("My Folder/mine.txt"), "my own");
            mine = {QStringLiteral("My Folder"), QStringLiteral("My Folder/mine.txt")};
        } else {
            if (FileSystem::exists(made))
                FileSystem::removeFolder(made);
            if (change != QLatin1String("delete")) {
                FileSystem::makeDirectory(made);
                mine = {QStringLiteral("Folder 1")};
            }
            if (change == QLatin1String("fill")) {
                engine.watched.write(QStringLiteral("Folder 1/mine a.txt"), "mine a");
                engine.watched.write(QStringLiteral("Folder 1/mine b.txt"), "mine b");
                mine += QStringList{QStringLiteral("Folder 1/mine a.txt"), QStringLiteral("Folder 1/mine b.txt")};
            }
        }
        const QMap<QString, QByteArray> before = present(engine.watched.path(), mine);
        QCOMPARE(before.size(), mine.size());

        engine.api.answer = [](const FakeMessagesAPI::Call &call) -> QJsonObject {
            if (call.tool == QLatin1String("submit_reorganise_plan"))
                return mergeEveryFolderOfTheRun(call);
            if (call.tool == QLatin1String("submit_folder_descriptions"))
                return FakeMessagesAPI::describeAll(call);
            return QJsonObject{{"moves", QJsonArray()}, {"leave_in_place", QJsonArray()}};
        };
        engine.start();
        // Settled once: no folder creation is left for the next start to look for again (a look
        // that may walk the whole folder).
        const KeySet known = TestSupport::await(engine.cache->knownKeys());
        for (const EntrySnapshot &entry : TestSupport::await(engine.activity->createdFolders()))
            QVERIFY2(!entry.change.fileKey.isEmpty() && known.contains(entry.change.fileKey),
                     qPrintable(entry.change.name + QStringLiteral(" is left for the next start to look for")));
        const QSet<QString> appMade = TestSupport::await(engine.cache->appCreatedFolders());
        if (change == QLatin1String("remake") || change == QLatin1String("fill")) {
            const ScannedItem theirs = *FolderScanner::item(made);
            const QHash<QString, ItemSnapshot> records = TestSupport::await(engine.cache->snapshots({theirs.key()}));
            QVERIFY2(!records.contains(theirs.key()) || records.value(theirs.key()).status != ItemStatus::Category,
                     "the person's folder was taken for Kelvory's");
            QVERIFY(!appMade.contains(QStringLiteral("Folder 1")));
        }
        if (change == QLatin1String("rename") && point == QLatin1String("move")) {
            // The run's own folder, renamed: still Kelvory's, so never a new item to file away.
            const ScannedItem renamed = *FolderScanner::item(engine.watched.file(QStringLiteral("My Folder")));
            const QHash<QString, ItemSnapshot> records = TestSupport::await(engine.cache->snapshots({renamed.key()}));
            QCOMPARE(records.value(renamed.key()).status, ItemStatus::Category);
            for (const FakeMessagesAPI::Call &call : std::as_const(engine.api.calls))
                QVERIFY2(call.tool != QLatin1String("submit_move_plan") || !call.text.contains(QLatin1String("] My Folder")),
                         "Kelvory's renamed folder was offered as a new item");
        }

        QVERIFY(finish(engine, [&] { engine.organiser->startReorganise(); }));
        if (const std::optional<ValidatedPlan> plan = engine.organiser->latestPlan()) {
            QSet<QString> moves;
            for (const ValidatedPlan::Move &move : plan->accepted)
                moves.insert(move.itemKey);
            QSet<QString> changes;
            for (const ValidatedPlan::FolderChange &folderChange : plan->folderChanges)
                changes.insert(folderChange.folder);
            TestSupport::await(engine.organiser->apply(*plan, moves, changes, ActivityMode::Reorganise));
        }
        QCOMPARE(present(engine.watched.path(), mine), before);

        for (int undos = 0; undos < 6 && engine.organiser->lastRun(); ++undos)
            TestSupport::await(engine.organiser->undo(engine.organiser->lastRun()->runID));
        QCOMPARE(present(engine.watched.path(), mine), before);
        for (int i = 0; i < 3; ++i)
            QVERIFY(FileSystem::exists(engine.watched.file(QStringLiteral("receipt %1.txt").arg(i))));
    }
};

QTEST_GUILESS_MAIN(KilledFilingTest)
#include "tst_killedfiling.moc"

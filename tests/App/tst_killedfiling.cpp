// Automatic filing killed in the middle: after a restart the rest is filed into the folders the
// killed run made, and both runs undo back to the folder as it was.

#include "EngineHarness.h"

#include "Platform/FileSystem.h"

#include <QProcess>
#include <QRandomGenerator>

namespace {

constexpr int itemCount = 1000;

QDateTime later()
{
    return QDateTime::currentDateTime().addSecs(10);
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
        QProcess child;
        child.start(QStringLiteral(APPLY_CHILD), {engine.watched.path(), engine.home.file("store.sqlite"),
                                                  engine.home.file("child-settings.json"), QString::number(killAt)});
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        const int leftAtTop = int(std::count_if(before.begin(), before.end(), [&](const QString &name) {
            return FileSystem::exists(engine.watched.file(name));
        }));
        QCOMPARE(leftAtTop, itemCount - killAt + 1);

        // Restarted: the model files what is left into the folders it sees.
        engine.api.answer = [](const FakeMessagesAPI::Call &call) {
            if (call.tool == QLatin1String("submit_folder_descriptions"))
                return FakeMessagesAPI::describeAll(call);
            return FakeMessagesAPI::fileAllInto(call, QStringLiteral("Folder 0"), false);
        };
        engine.start();
        QTRY_VERIFY_WITH_TIMEOUT(engine.runs().size() == 2, 60000);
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
};

QTEST_GUILESS_MAIN(KilledFilingTest)
#include "tst_killedfiling.moc"

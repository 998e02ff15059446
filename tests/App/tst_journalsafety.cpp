// A process killed in the middle of a large apply leaves every moved item journalled, and undo of
// the run puts the folder back as it was.

#include "Move/Mover.h"
#include "Persistence/ActivityStore.h"
#include "Persistence/StoreContainer.h"
#include "Platform/FileSystem.h"
#include "TestSupport.h"
#include "Watch/FolderScanner.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <csignal>

namespace {

// The timed run and the killed runs all write this many files, so the time measured on the first
// is a fair range for the delays of the others.
constexpr int itemCount = 2000;

struct Outcome
{
    QHash<QString, QString> movedByKey; // key → path of every file found inside a subfolder
    QStringList topLevelFiles;
};

// Looks exactly two levels down: a file at the top counts as not moved, and whatever lies directly
// in a subfolder counts as moved. An empty subfolder leaves no trace in the result, so a caller
// who cares about leftover folders has to list the directory itself.
Outcome look(const QString &folder)
{
    Outcome outcome;
    for (const ScannedItem &item : FolderScanner::scanTopLevel(folder)) {
        if (!item.isDirectory) {
            outcome.topLevelFiles.append(item.name);
            continue;
        }
        for (const ScannedItem &inner : FolderScanner::scanTopLevel(item.url))
            outcome.movedByKey.insert(inner.key(), inner.url);
    }
    return outcome;
}

} // namespace

class JournalSafetyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Times one apply left to finish, then kills twenty others at delays drawn from that time.
    // After each kill it compares disk and journal, undoes the run, and compares the folder with
    // what was written.
    void killedApplyIsUndoable()
    {
        // One uncut run tells how long an apply takes here; the kills fall anywhere inside it.
        qint64 fullMs = 0;
        {
            TestSupport::Folder home;
            TestSupport::Folder watched;
            for (int i = 0; i < itemCount; ++i)
                watched.write(QStringLiteral("item %1.txt").arg(i), QByteArray::number(i));
            QProcess child;
            child.start(QStringLiteral(APPLY_CHILD), {watched.path(), home.file("store.sqlite"), home.file("settings.json")});
            // The child's first output is the starting mark for the timer here and for the delay
            // below, so process start-up counts in neither.
            QVERIFY(child.waitForReadyRead(30000));
            QElapsedTimer timer;
            timer.start();
            QVERIFY(child.waitForFinished(120000));
            fullMs = timer.elapsed();
            QVERIFY2(child.readAllStandardOutput().contains("done"), child.readAllStandardError().constData());
            QCOMPARE(look(watched.path()).movedByKey.size(), itemCount);
        }
        qInfo("an uncut apply of %d moves took %lld ms", itemCount, fullMs);

        for (quint32 seed = 1; seed <= 20; ++seed) {
            // The store and settings live in a folder of their own, so their files never appear in
            // the listings of the watched one.
            TestSupport::Folder home;
            TestSupport::Folder watched;
            QHash<QString, QByteArray> contents;
            for (int i = 0; i < itemCount; ++i) {
                const QString name = QStringLiteral("item %1.txt").arg(i);
                watched.write(name, QByteArray::number(i));
                contents.insert(name, QByteArray::number(i));
            }
            const QString storePath = home.file("store.sqlite");
            QProcess child;
            child.start(QStringLiteral(APPLY_CHILD), {watched.path(), storePath, home.file("settings.json")});
            QVERIFY(child.waitForReadyRead(30000));
            // The upper bound is exclusive: a full run of 800 ms gives delays from 0 to 799. The
            // max keeps the range from being empty if the run was timed at 0 ms.
            const int delay = int(QRandomGenerator(seed).bounded(quint32(std::max<qint64>(1, fullMs))));
            QTest::qSleep(delay);
            ::kill(pid_t(child.processId()), SIGKILL);
            // The child must be gone before the store is opened and the folder is read, or both
            // could still change under the checks.
            QVERIFY(child.waitForFinished(10000));

            // Every item found moved has its entry.
            const auto container = StoreContainer::open(storePath);
            ActivityStore activity(container);
            TestSupport::await(activity.scope(watched.path()));
            const std::vector<RunSnapshot> runs = TestSupport::await(activity.runs(10, QString()));
            const Outcome killed = look(watched.path());
            QSet<QString> journalled;
            // Stays empty when the kill came before any run was recorded. The undo is then
            // skipped, but the checks after it still demand an untouched folder.
            std::optional<QUuid> runID;
            for (const RunSnapshot &run : runs) {
                runID = run.runID;
                for (const EntrySnapshot &entry : run.moves())
                    journalled.insert(entry.change.fileKey);
            }
            // Checked in one direction only: an entry whose item was not moved passes, while a
            // moved item with no entry fails.
            for (auto it = killed.movedByKey.cbegin(); it != killed.movedByKey.cend(); ++it)
                QVERIFY2(journalled.contains(it.key()), qPrintable(QStringLiteral("seed %1: %2 moved without an entry").arg(seed).arg(it.value())));
            qInfo("seed %u: killed after %d ms with %lld of %d moved", seed, delay, qlonglong(killed.movedByKey.size()), itemCount);

            // Undo of the run puts everything back and removes the folders it made.
            if (runID) {
                const std::vector<Mover::UndoStep> steps = TestSupport::await(activity.pendingSteps(*runID));
                const Mover::UndoOutcome undone = Mover::undo(steps, watched.path());
                // The message may be built even when the check holds, so front() is guarded
                // against an empty list.
                QVERIFY2(undone.skips.empty(), qPrintable(QStringLiteral("seed %1: %2 skipped, first: %3")
                                                              .arg(seed)
                                                              .arg(undone.skips.size())
                                                              .arg(undone.skips.empty() ? QString() : undone.skips.front().reason)));
            }
            const Outcome restored = look(watched.path());
            QCOMPARE(restored.movedByKey.size(), 0);
            QCOMPARE(restored.topLevelFiles.size(), itemCount);
            // Catches what the counts above miss: an empty folder or a hidden file left behind
            // would make 2001 entries.
            QCOMPARE(FileSystem::list(watched.path(), FileSystem::Hidden::Include).size(), qsizetype(itemCount));
            // A file back under a different name also fails here, since its lookup gives empty
            // contents and no file was written empty.
            for (const QString &name : restored.topLevelFiles)
                QCOMPARE(TestSupport::readFile(watched.file(name)), contents.value(name));
        }
    }
};

QTEST_GUILESS_MAIN(JournalSafetyTest)
#include "tst_journalsafety.moc"

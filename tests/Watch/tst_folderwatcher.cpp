/*
 * Exercises FolderWatcher against real temporary folders and checks when it signals, when it stays
 * silent and when it gives up its resources. The tests that expect signals attach a spy, wait for
 * the watches to be in place, change the disk and then run the event loop. An expected signal is
 * polled for with a long timeout, while silence is shown by waiting a fixed time and counting
 * again. Where several phases follow each other, the test waits for late signals before it clears
 * the spy, so that one phase cannot satisfy the next. Resource checks compare descriptor counts
 * before and after, and setup can be held half way by a hook that runs on the thread placing the
 * watches.
 */
#include "Core/FileActor.h"
#include "Platform/FileSystem.h"
#include "TestSupport.h"
#include "Watch/FolderWatcher.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <functional>

using TestSupport::Folder;
using namespace std::chrono_literals;

namespace {

// Must stay well below quietMs: 400 ms of waiting holds one 100 ms period and leaves 300 ms for
// delivery.
constexpr auto latency = 100ms;
// Long enough for inotify delivery and one latency period to pass with room to spare.
constexpr int quietMs = 400;

// Append mode keeps the file and its old bytes, so the change is a modification and not a new
// name. The bytes reach the disk at the latest when the QFile is closed on return.
void append(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    file.write(bytes);
}

int openDescriptors()
{
    // Inotify, pipe and socket descriptors appear in this folder as links without an ordinary
    // target, which Qt lists only with QDir::System. Descriptors of regular files and folders are
    // left out by this filter, so only the difference between two calls has a meaning.
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::NoDotAndDotDot).size());
}

// Starts the watcher and waits until its watches are in place: changes are seen from then on.
void startWatching(FolderWatcher &watcher)
{
    watcher.start();
    // The macro runs the event loop between its checks, so readiness reported from another thread
    // can arrive on this one.
    QTRY_VERIFY_WITH_TIMEOUT(watcher.isReady(), 5000);
}

// Holds the thread that puts the watches in place until released (or 10 s have passed).
class HeldSetup
{
public:
    // Must be created before the watcher is started, otherwise setup may pass the hook before it
    // is installed.
    HeldSetup()
    {
        // The hook captures this object, so it has to be removed before the semaphores are
        // destroyed.
        FolderWatcherTesting::setBeforeWatching([this] {
            // Stored before the release below: a test that reads the thread after waitEntered() is
            // certain to see the value.
            m_thread = QThread::currentThread();
            m_entered.release();
            // The time limit lets setup go on by itself if a test fails before it releases the
            // gate.
            m_gate.tryAcquire(1, 10000);
        });
    }
    // The order matters: the gate opens first so that a waiting hook can return, the drain then
    // waits for it, and only after that is the hook replaced. A test that has already released the
    // gate merely leaves a spare permit.
    ~HeldSetup()
    {
        release();
        FileActor::shared().drain(); // the hook has returned
        FolderWatcherTesting::setBeforeWatching({});
    }
    // Returns false if setup has not reached the hook within 10 seconds.
    bool waitEntered() { return m_entered.tryAcquire(1, 10000); }
    void release() { m_gate.release(); }
    // Null until the hook has run, so call it only after waitEntered() has succeeded.
    QThread *thread() const { return m_thread; }

private:
    QSemaphore m_entered;
    QSemaphore m_gate;
    QThread *m_thread = nullptr;
};

} // namespace

// QTest runs the private slots as tests and feeds each row of a _data slot to the slot of the same
// name. The class has no fields: folders, watchers and spies are locals of the tests.
class FolderWatcherTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The paths do not exist, so the expected results come from the text alone, with no link to
    // resolve.
    void normalise_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("trailing slash") << QStringLiteral("/nonexistent/a/b/") << QStringLiteral("/nonexistent/a/b");
        QTest::newRow("several slashes") << QStringLiteral("/nonexistent/a/b///") << QStringLiteral("/nonexistent/a/b");
        QTest::newRow("root") << QStringLiteral("/") << QStringLiteral("/");
        // Removing trailing slashes has to stop at the last one: "///" becomes "/", not an empty
        // path.
        QTest::newRow("root repeated") << QStringLiteral("///") << QStringLiteral("/");
        // The "." goes away and "a/.." cancels out, which leaves /nonexistent/b.
        QTest::newRow("dots") << QStringLiteral("/nonexistent/./a/../b") << QStringLiteral("/nonexistent/b");
    }
    void normalise()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(FolderWatcher::normalise(path), expected);
    }

    void normaliseResolvesLinks()
    {
        Folder folder;
        const QString real = folder.makeFolder(QStringLiteral("Real"));
        QVERIFY(QFile::link(real, folder.file(QStringLiteral("Link"))));
        // The argument ends in "Link//", so the link must be followed despite the slashes behind
        // it. The comparison also relies on the temporary folder's own path being free of links.
        QCOMPARE(FolderWatcher::normalise(folder.file(QStringLiteral("Link/")) + QLatin1Char('/')), real);
        // The constructor normalises as well: watchedPath() gives the resolved folder before
        // start() is called.
        QCOMPARE(FolderWatcher(folder.file(QStringLiteral("Link"))).watchedPath(), real);
    }

    void topLevelChangesSignal_data()
    {
        // The column holds functions, so one test body serves all kinds of change.
        QTest::addColumn<std::function<void(const Folder &)>>("change");
        using Change = std::function<void(const Folder &)>;
        QTest::newRow("create") << Change([](const Folder &f) { f.write(QStringLiteral("new.txt"), "x"); });
        QTest::newRow("rename") << Change([](const Folder &f) {
            FileSystem::move(f.file(QStringLiteral("existing.txt")), f.file(QStringLiteral("renamed.txt")));
        });
        QTest::newRow("delete") << Change([](const Folder &f) { FileSystem::remove(f.file(QStringLiteral("existing.txt"))); });
        QTest::newRow("rewrite") << Change([](const Folder &f) { append(f.file(QStringLiteral("existing.txt")), "more"); });
        QTest::newRow("new folder") << Change([](const Folder &f) { f.makeFolder(QStringLiteral("New")); });
        // The subfolder gets another name beside the old one. Its own name is an entry of the
        // watched folder, unlike the file inside it.
        QTest::newRow("subfolder moved out") << Change([](const Folder &f) {
            FileSystem::move(f.file(QStringLiteral("Sub")), f.file(QStringLiteral("Sub 2")));
        });
    }
    void topLevelChangesSignal()
    {
        QFETCH(std::function<void(const Folder &)>, change);
        Folder folder;
        // The starting contents are made before the watcher starts, so they do not count as
        // changes.
        folder.write(QStringLiteral("existing.txt"), "x");
        folder.write(QStringLiteral("Sub/inside.txt"), "x");
        FolderWatcher watcher(folder.path(), latency);
        QSignalSpy spy(&watcher, &FolderWatcher::changed);
        startWatching(watcher);
        change(folder);
        // At least one, not exactly one: a single change can cause several file events, and these
        // may fall on both sides of a latency period.
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 1, 5000);
        // Taking the change also clears it, so the second call finds nothing.
        QVERIFY(watcher.takeChange());
        QVERIFY(!watcher.takeChange());
    }

    void nestedChangesAndSiblingsStaySilent()
    {
        Folder outer;
        // The watched folder lies inside another temporary folder to leave room for siblings next
        // to it.
        const QString watched = outer.makeFolder(QStringLiteral("Watched"));
        outer.write(QStringLiteral("Watched/Sub/inside.txt"), "x");
        FolderWatcher watcher(watched, latency);
        QSignalSpy spy(&watcher, &FolderWatcher::changed);
        startWatching(watcher);
        outer.write(QStringLiteral("Watched/Sub/new.txt"), "x");
        append(outer.file(QStringLiteral("Watched/Sub/inside.txt")), "more");
        outer.makeFolder(QStringLiteral("Watched/Sub/Deeper"));
        outer.write(QStringLiteral("Watched/Sub/Deeper/deep.txt"), "x");
        FileSystem::remove(outer.file(QStringLiteral("Watched/Sub/new.txt")));
        // Changes next to the watched folder are not inside it.
        outer.write(QStringLiteral("sibling.txt"), "x");
        outer.makeFolder(QStringLiteral("Watched 2"));
        QTest::qWait(quietMs);
        QCOMPARE(spy.count(), 0);
        // Silence has to hold for the pending flag too, not just for the signal.
        QVERIFY(!watcher.hasPendingChange());
    }

    void burstLeavesOnePendingSignal()
    {
        Folder folder;
        // A full second, as in use: the burst below must fall inside one latency period.
        FolderWatcher watcher(folder.path(), FolderWatcher::defaultLatency);
        QSignalSpy spy(&watcher, &FolderWatcher::changed);
        startWatching(watcher);
        for (int i = 0; i < 50; ++i) {
            folder.write(QStringLiteral("file %1.txt").arg(i), "x");
            // Lets the watcher handle events between the writes; without it the whole burst would
            // be read in one go after the loop.
            QCoreApplication::processEvents();
        }
        // The first change may signal at once; the rest are gathered into one at the latency's end.
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 1, 5000);
        // Longer than the one-second latency, so a gathered second signal has arrived before the
        // count is checked.
        QTest::qWait(1500);
        // At most one signal at the start and one at the end of the period, for 50 new files. A
        // single takeChange() then covers them all.
        QVERIFY(spy.count() <= 2);
        QVERIFY(watcher.takeChange());
        QVERIFY(!watcher.takeChange());
    }

    void changeDuringLatencySignalsAtItsEnd()
    {
        Folder folder;
        FolderWatcher watcher(folder.path(), FolderWatcher::defaultLatency);
        QSignalSpy spy(&watcher, &FolderWatcher::changed);
        startWatching(watcher);
        // One event each: a new folder.
        folder.makeFolder(QStringLiteral("First"));
        // Waits for the first signal so that the second folder is made while the latency period it
        // began is still running.
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
        folder.makeFolder(QStringLiteral("Second"));
        QTest::qWait(100);
        // About 100 ms into a period of one second the second change must still be held back. It
        // signals at the end of the period, and the further 1200 ms would reveal a third signal.
        QCOMPARE(spy.count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 5000);
        QTest::qWait(1200);
        QCOMPARE(spy.count(), 2);
    }

    void queueOverflowSignals()
    {
        Folder outer;
        const QString watched = outer.makeFolder(QStringLiteral("Watched"));
        FolderWatcher watcher(watched, latency);
        QSignalSpy spy(&watcher, &FolderWatcher::changed);
        startWatching(watcher);
        // Changes next to the folder reach the watcher's queue but never signal by themselves
        // (see above); made while the watcher cannot read, enough of them overflow the queue.
        QFile limit(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
        if (!limit.open(QIODevice::ReadOnly))
            QSKIP("the inotify queue limit is unknown");
        // Text that is not a number gives 0, which the next check skips.
        const int events = limit.readAll().trimmed().toInt();
        if (events <= 0 || events > 100000)
            QSKIP("the inotify queue is too long to overflow in a test");
        // Each pass creates and removes one file, which is at least two events. With a limit of
        // 16384 that makes 8292 passes and 16584 events, 200 more than fit. The loop must not run
        // the event loop, or the watcher could empty the queue in between.
        for (int i = 0; i < events / 2 + 100; ++i) {
            // Reusing one name is fine, because creation and removal alternate; inotify merges
            // only identical events that follow each other directly.
            const QString path = outer.write(QStringLiteral("noise"), {});
            FileSystem::remove(path);
        }
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 1, 5000);
        // The folder is still watched afterwards.
        QTest::qWait(quietMs);
        // Drops the signals of the overflow, so the next one can only come from the new file.
        spy.clear();
        outer.write(QStringLiteral("Watched/after.txt"), "x");
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 1, 5000);
    }

    void folderRemovedMovedAndRecreatedSignals()
    {
        Folder outer;
        const QString watched = outer.makeFolder(QStringLiteral("Watched"));
        FolderWatcher watcher(watched, latency);
        QSignalSpy spy(&watcher, &FolderWatcher::changed);
        startWatching(watcher);

        FileSystem::move(watched, outer.file(QStringLiteral("Elsewhere")));
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 1, 5000);
        // Lets trailing signals of the move arrive now, so they are not taken for activity in the
        // moved folder after the spy is cleared.
        QTest::qWait(quietMs);
        QVERIFY(watcher.takeChange());
        spy.clear();

        // What happens in the moved folder is no longer inside the watched path.
        outer.write(QStringLiteral("Elsewhere/after.txt"), "x");
        QTest::qWait(quietMs);
        QCOMPARE(spy.count(), 0);

        // A new folder at the watched path is watched again.
        outer.makeFolder(QStringLiteral("Watched"));
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 1, 5000);
        QTest::qWait(quietMs);
        spy.clear();
        outer.write(QStringLiteral("Watched/inside.txt"), "x");
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 1, 5000);
        QTest::qWait(quietMs);
        spy.clear();

        FileSystem::remove(outer.file(QStringLiteral("Watched/inside.txt")));
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 1, 5000);
        QTest::qWait(quietMs);
        spy.clear();
        // The folder is empty by now, so the signal expected here comes from the loss of the
        // folder itself.
        FileSystem::remove(watched);
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 1, 5000);
    }

    // What the watched path names can change above the folder's parent too. Each such change
    // signals, a folder made again at the path is watched again, and the folder that was moved
    // away is no longer watched.
    void changesHigherUpThePathSignal_data()
    {
        using Change = std::function<void(const Folder &)>;
        QTest::addColumn<Change>("away");
        QTest::addColumn<Change>("back");
        QTest::addColumn<QString>("oldFolder"); // where the first folder went, if anywhere
        // Names all three levels because the rows remove different parts: the first row leaves
        // none of them, the second still has A.
        const Change remake = [](const Folder &f) { f.makeFolder(QStringLiteral("A/B/Watched")); };
        QTest::newRow("a higher folder moved away")
            << Change([](const Folder &f) { FileSystem::move(f.file(QStringLiteral("A")), f.file(QStringLiteral("Moved"))); })
            << remake << QStringLiteral("Moved/B/Watched");
        QTest::newRow("the parent removed with the folder, both made again")
            << Change([](const Folder &f) { QVERIFY(QDir(f.file(QStringLiteral("A/B"))).removeRecursively()); })
            << remake << QString();
        // After the second move the path names a different folder straight away. Nothing is left
        // to make again, so "back" is an empty function and the test skips that step.
        QTest::newRow("a higher folder swapped for another") << Change([](const Folder &f) {
            f.makeFolder(QStringLiteral("Other/B/Watched"));
            FileSystem::move(f.file(QStringLiteral("A")), f.file(QStringLiteral("Old")));
            FileSystem::move(f.file(QStringLiteral("Other")), f.file(QStringLiteral("A")));
        }) << Change() << QStringLiteral("Old/B/Watched");
    }
    void changesHigherUpThePathSignal()
    {
        using Change = std::function<void(const Folder &)>;
        QFETCH(Change, away);
        QFETCH(Change, back);
        QFETCH(QString, oldFolder);
        Folder outer;
        const QString watched = outer.makeFolder(QStringLiteral("A/B/Watched"));
        FolderWatcher watcher(watched, latency);
        QSignalSpy spy(&watcher, &FolderWatcher::changed);
        startWatching(watcher);

        away(outer);
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 1, 5000);
        QTest::qWait(quietMs);
        QVERIFY(watcher.takeChange());
        spy.clear();
        // An empty std::function converts to false.
        if (back) {
            back(outer);
            QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 1, 5000);
            QTest::qWait(quietMs);
            spy.clear();
        }

        // In every row the path now names a different folder from the one the watcher started on,
        // so a signal here proves that the watches were moved to it.
        outer.write(QStringLiteral("A/B/Watched/inside.txt"), "x");
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 1, 5000);
        QTest::qWait(quietMs);
        spy.clear();
        // The row that deletes the first folder has no old place to write to.
        if (!oldFolder.isEmpty()) {
            outer.write(oldFolder + QStringLiteral("/after.txt"), "x");
            QTest::qWait(quietMs);
            QCOMPARE(spy.count(), 0);
        }
    }

    // Folders above are watched only for the next level of the path: everything else there, and
    // activity inside sibling folders, stays silent.
    void namesBesideThePathStaySilentAtEveryLevel()
    {
        Folder outer;
        const QString watched = outer.makeFolder(QStringLiteral("A/B/Watched"));
        FolderWatcher watcher(watched, latency);
        QSignalSpy spy(&watcher, &FolderWatcher::changed);
        startWatching(watcher);
        // The empty string stands for the outer folder itself, so siblings are made beside A,
        // beside B and beside Watched.
        for (const QString &level : {QString(), QStringLiteral("A/"), QStringLiteral("A/B/")}) {
            const QString file = outer.write(level + QStringLiteral("sibling.txt"), "x");
            append(file, "more");
            FileSystem::move(file, outer.file(level + QStringLiteral("renamed.txt")));
            FileSystem::remove(outer.file(level + QStringLiteral("renamed.txt")));
            // At the lowest level this name begins with the watched folder's own name, so
            // comparing only the beginning of names would signal here.
            outer.makeFolder(level + QStringLiteral("Watched 2"));
            outer.write(level + QStringLiteral("Watched 2/inside.txt"), "x");
        }
        QTest::qWait(quietMs);
        QCOMPARE(spy.count(), 0);
        QVERIFY(!watcher.hasPendingChange());
    }

    void folderMissingAtStartIsWatchedOnceCreated()
    {
        Folder outer;
        // The folder does not exist yet, and the watcher must still become ready: readiness means
        // that changes are seen, not that the folder is there.
        FolderWatcher watcher(outer.file(QStringLiteral("Later")), latency);
        QSignalSpy spy(&watcher, &FolderWatcher::changed);
        startWatching(watcher);
        outer.makeFolder(QStringLiteral("Later"));
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 1, 5000);
        QTest::qWait(quietMs);
        spy.clear();
        outer.write(QStringLiteral("Later/file.txt"), "x");
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 1, 5000);
    }

    void startTwiceMakesOneStream()
    {
        Folder folder;
        FolderWatcher watcher(folder.path(), latency);
        // Counted after construction, so the difference of one below is what start() alone opens.
        const int before = openDescriptors();
        QSignalSpy ready(&watcher, &FolderWatcher::ready);
        startWatching(watcher);
        const int started = openDescriptors();
        watcher.start();
        // Gives a second setup, if one were begun, time to show up as another descriptor or
        // another ready signal.
        QTest::qWait(quietMs);
        QCOMPARE(openDescriptors(), started);
        QCOMPARE(started, before + 1);
        QCOMPARE(ready.count(), 1);
    }

    void stopping()
    {
        Folder folder;
        FolderWatcher unstarted(folder.path(), latency);
        QSignalSpy unstartedFinished(&unstarted, &FolderWatcher::finished);
        // Stopping a watcher that never started neither signals nor marks it as finished.
        unstarted.stop();
        QCOMPARE(unstartedFinished.count(), 0);
        QVERIFY(!unstarted.isFinished());

        FolderWatcher watcher(folder.path(), latency);
        QSignalSpy changed(&watcher, &FolderWatcher::changed);
        QSignalSpy finished(&watcher, &FolderWatcher::finished);
        const int before = openDescriptors();
        startWatching(watcher);
        watcher.stop();
        watcher.stop();
        // Checked without running the event loop: finished has to be emitted within stop(), and
        // only by the first of the two calls. The descriptor is likewise closed by the time stop()
        // returns.
        QCOMPARE(finished.count(), 1);
        QVERIFY(watcher.isFinished());
        QVERIFY(!watcher.isStarted());
        QCOMPARE(openDescriptors(), before);
        // A stopped watcher stays stopped.
        watcher.start();
        QVERIFY(!watcher.isStarted());
        folder.write(QStringLiteral("after.txt"), "x");
        QTest::qWait(quietMs);
        QCOMPARE(changed.count(), 0);
    }

    // Adding a watch on a large folder takes the kernel tens of milliseconds: the caller's thread
    // is not held meanwhile, and changes are seen once the watcher says it is ready.
    void watchesArePutInPlaceOffTheCallingThread()
    {
        Folder folder;
        FolderWatcher watcher(folder.path(), latency);
        QSignalSpy changed(&watcher, &FolderWatcher::changed);
        QSignalSpy ready(&watcher, &FolderWatcher::ready);
        // Declared after the watcher and so destroyed before it, which means that setup has left
        // the hook while the watcher still exists.
        HeldSetup held;
        watcher.start();
        QVERIFY(held.waitEntered());
        QVERIFY(held.thread() != QThread::currentThread());
        QVERIFY(watcher.isStarted());
        QVERIFY(!watcher.isReady());
        // Delivers anything already queued for this thread; with setup held, no ready signal may
        // be among it.
        QCoreApplication::processEvents();
        QCOMPARE(ready.count(), 0);
        held.release();
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 5000);
        // Written without any pause after ready, since changes must be seen from that signal on.
        folder.write(QStringLiteral("new.txt"), "x");
        QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= 1, 5000);
    }

    // Stopped or destroyed while the watches are still being put in place: it finishes at once,
    // never becomes ready, and its descriptor is closed once the setup is over.
    void stoppedWhileSettingUp_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("stopped") << false;
        QTest::newRow("destroyed") << true;
    }
    void stoppedWhileSettingUp()
    {
        QFETCH(bool, destroy);
        Folder folder;
        const int before = openDescriptors();
        // Held by pointer so that a row can destroy it while the spies, which keep their counts,
        // live on.
        auto watcher = std::make_unique<FolderWatcher>(folder.path(), latency);
        QSignalSpy changed(watcher.get(), &FolderWatcher::changed);
        QSignalSpy ready(watcher.get(), &FolderWatcher::ready);
        QSignalSpy finished(watcher.get(), &FolderWatcher::finished);
        {
            // The inner scope ends with the hook drained and removed, before the descriptors are
            // counted.
            HeldSetup held;
            watcher->start();
            QVERIFY(held.waitEntered());
            if (destroy)
                watcher.reset();
            else
                watcher->stop();
            // Setup is still held here, so neither stop() nor the destructor may wait for it
            // before finished is emitted.
            QCOMPARE(finished.count(), 1);
            held.release();
        }
        // Polled, because the descriptor may be closed a little after setup has been let go.
        QTRY_COMPARE_WITH_TIMEOUT(openDescriptors(), before, 5000);
        folder.write(QStringLiteral("new.txt"), "x");
        QTest::qWait(quietMs);
        QCOMPARE(ready.count(), 0);
        QCOMPARE(changed.count(), 0);
        // Null in the row that destroyed the watcher.
        if (watcher) {
            QVERIFY(!watcher->isStarted());
            QVERIFY(!watcher->isReady());
        }
    }

    void destroyingAStartedWatcherFinishesIt()
    {
        Folder folder;
        auto watcher = std::make_unique<FolderWatcher>(folder.path(), latency);
        QSignalSpy finished(watcher.get(), &FolderWatcher::finished);
        watcher->start();
        // Destroyed without waiting for readiness, so setup may be at any stage; finished must
        // come exactly once all the same.
        watcher.reset();
        QCOMPARE(finished.count(), 1);
    }
};

// Creates a QCoreApplication without a GUI, which gives the event loop the waits and signals need,
// and no display is required.
QTEST_GUILESS_MAIN(FolderWatcherTest)
#include "tst_folderwatcher.moc"

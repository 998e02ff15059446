// What passes by itself must not cost the person anything: a store that cannot be written at the
// start (a full disk, writes failing) plans nothing and waits; a filing stopped half-way by another
// program's lock or a full disk is finished once that is over; and a plan waiting for review when
// Kelvory ends is offered again at the next start.

#include "EngineHarness.h"

#include "Move/MoverTesting.h"
#include "Platform/FileSystem.h"
#include "Persistence/Sqlite.h"
#include "../Core/SmallDisk.h"
#include "../support/FailingWrites.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <sqlite3.h>

using Phase = Organiser::Phase;

namespace {

QDateTime later()
{
    return QDateTime::currentDateTime().addSecs(10);
}

QStringList filesIn(const EngineHarness &engine, const QString &folder)
{
    return QDir(engine.watched.file(folder)).entryList(QDir::Files, QDir::Name);
}

// Ends Kelvory: quits, or (`killed`) leaves what a kill leaves: the store as it stood, its
// write-ahead log not copied back, in a copy named `copy` that the next launch opens.
bool end(EngineHarness &engine, bool killed, const QString &copy)
{
    const QString path = engine.home.file(copy);
    if (killed) {
        for (const QString &suffix : {QString(), QStringLiteral("-wal")}) {
            if (QFile::exists(engine.storePath + suffix) && !QFile::copy(engine.storePath + suffix, path + suffix))
                return false;
        }
    }
    engine.quit();
    if (killed)
        engine.storePath = path;
    return true;
}

// Every planning request's text, joined: what the model was shown.
QString planned(const EngineHarness &engine)
{
    QString text;
    for (const FakeMessagesAPI::Call &call : engine.api.calls) {
        if (call.tool == QLatin1String("submit_move_plan"))
            text += call.text;
    }
    return text;
}

// A whole move run's worth of the organiser's phase texts, to show what the window said.
struct PhaseLog
{
    explicit PhaseLog(Organiser &organiser)
        : connection(QObject::connect(&organiser, &Organiser::phaseChanged, &organiser,
                                      [this, &organiser] { texts.append(organiser.phase().text); }))
    {
    }
    // The organiser outlives the log, and its stop still changes the phase.
    ~PhaseLog() { QObject::disconnect(connection); }
    PhaseLog(const PhaseLog &) = delete;
    PhaseLog &operator=(const PhaseLog &) = delete;
    bool any(const QString &part) const
    {
        return std::any_of(texts.begin(), texts.end(), [&](const QString &text) { return text.contains(part); });
    }
    QMetaObject::Connection connection;
    QStringList texts;
};

// Another program taking the store's write lock, and letting it go.
struct ForeignLock
{
    explicit ForeignLock(const QString &path)
    {
        sqlite3_open(qPrintable(path), &db);
        // Taken while the journal's own thread may be writing a series ahead: waits for it.
        sqlite3_busy_timeout(db, 10000);
    }
    ~ForeignLock()
    {
        release();
        sqlite3_close(db);
    }
    bool take() { return sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK && (held = true); }
    void release()
    {
        if (held.exchange(false))
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3 *db = nullptr;
    std::atomic<bool> held = false;
};

} // namespace

class PassingFailuresTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        Mover::Testing::setBeforeMove({});
        FailingWrites::failing = false;
    }

    // Kelvory quits with a filed run behind it and starts again on a disk with no room for its
    // store: the store is not taken for damaged (a launch on an empty store would read and plan
    // every item already in the folder). Nothing is read, planned or sent, the window says why,
    // and the start is tried again; once there is room the items that came meanwhile are filed,
    // the ones there before are not, and the earlier run can still be undone.
    void aStartWithoutRoomForTheStoreWaitsForIt_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::newRow("writes failing") << QStringLiteral("shim");
        QTest::newRow("a full disk") << QStringLiteral("disk");
    }
    void aStartWithoutRoomForTheStoreWaitsForIt()
    {
        QFETCH(QString, cause);
        const SmallDisk disk(8192);
        if (cause == QLatin1String("disk") && !disk.isMounted())
            QSKIP("mounting a small file system needs the superuser");
        FailingWrites::install();
        EngineHarness engine(true, std::chrono::milliseconds(100), 200);
        if (cause == QLatin1String("disk")) {
            engine.storePath = disk.path() + QStringLiteral("/Kelvory.sqlite");
            engine.restart();
        }
        engine.organiser->clock.now = later;
        engine.filesEverythingInto(QStringLiteral("Notes"));
        for (int i = 0; i < 5; ++i)
            engine.watched.write(QStringLiteral("there before %1.txt").arg(i), "An old note.");
        engine.start();
        engine.watched.write("first.txt", "A plain note.");
        QTRY_COMPARE_WITH_TIMEOUT(filesIn(engine, "Notes"), QStringList{"first.txt"}, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->phase() == Phase::idle(), 20000);
        const std::vector<RunSnapshot> before = engine.runs();
        QCOMPARE(before.size(), size_t(1));

        engine.quit();
        if (cause == QLatin1String("disk"))
            disk.fill();
        else
            FailingWrites::failing = true;
        engine.watched.write("second.txt", "A plain note.");
        engine.watched.write("third.txt", "A plain note.");
        const qsizetype calls = engine.api.calls.size();
        engine.launch();
        QVERIFY(!engine.container->isInMemory());
        TestSupport::await(engine.organiser->start(engine.watched.path()));
        QVERIFY(!engine.organiser->isWatching());
        const Phase waiting = engine.organiser->phase();
        QCOMPARE(waiting.kind, Phase::Kind::Retrying);
        QCOMPARE(waiting.text, QStringLiteral("Kelvory’s store can’t be written to: the disk is full. Nothing is read, "
                                              "planned or moved until it can. Retrying in a minute."));
        QTest::qWait(3000); // half a minute of the engine's clock
        QCOMPARE(engine.api.calls.size(), calls);
        QVERIFY(FileSystem::exists(engine.watched.file("second.txt")));

        if (cause == QLatin1String("disk"))
            disk.release();
        else
            FailingWrites::failing = false;
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->isWatching(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(filesIn(engine, "Notes"), (QStringList{"first.txt", "second.txt", "third.txt"}), 30000);
        QVERIFY2(!planned(engine).contains(QLatin1String("there before")), "an item there before was planned");
        for (int i = 0; i < 5; ++i)
            QVERIFY(FileSystem::exists(engine.watched.file(QStringLiteral("there before %1.txt").arg(i))));

        // The run before the full disk is undone as it was journalled.
        QTRY_VERIFY_WITH_TIMEOUT(!engine.organiser->isApplying() && engine.organiser->phase() == Phase::idle(), 20000);
        QCOMPARE(engine.runs().size(), size_t(2));
        TestSupport::await(engine.organiser->undo(before.front().runID));
        QVERIFY2(FileSystem::exists(engine.watched.file("first.txt")), qPrintable(engine.organiser->phase().text));
        QCOMPARE(filesIn(engine, "Notes"), (QStringList{"second.txt", "third.txt"}));
    }

    // A store file found damaged is set aside for one in memory; that store knows nothing of the
    // folder, yet what is already in it is not taken for new.
    void aDamagedStoreTakesNothingInTheFolderForNew()
    {
        EngineHarness engine(true, std::chrono::milliseconds(100), 200);
        engine.organiser->clock.now = later;
        engine.filesEverythingInto(QStringLiteral("Notes"));
        for (int i = 0; i < 5; ++i)
            engine.watched.write(QStringLiteral("there before %1.txt").arg(i), "An old note.");
        engine.start();
        engine.quit();
        // The pages of the item records overwritten.
        {
            sqlite3 *db = nullptr;
            QCOMPARE(sqlite3_open(qPrintable(engine.storePath), &db), SQLITE_OK);
            sqlite3_stmt *statement = nullptr;
            sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = 'item_records'", -1, &statement, nullptr);
            QCOMPARE(sqlite3_step(statement), SQLITE_ROW);
            const qint64 page = sqlite3_column_int64(statement, 0);
            sqlite3_finalize(statement);
            sqlite3_close(db);
            QFile file(engine.storePath);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.seek((page - 1) * 4096));
            file.write(QByteArray(4096, '\x5a'));
        }
        engine.launch();
        engine.start();
        QVERIFY(engine.container->isInMemory());
        engine.watched.write("new.txt", "A plain note.");
        QTRY_COMPARE_WITH_TIMEOUT(filesIn(engine, "Notes"), QStringList{"new.txt"}, 20000);
        QVERIFY2(!planned(engine).contains(QLatin1String("there before")), "an item there before was planned");
    }

    // Automatic filing meets another program holding the store at the third of eight moves, still
    // held when the first retry comes: the window says so, the failure is logged, and once the
    // lock goes all eight are filed and journalled without anything new arriving.
    void aFilingStoppedByALockIsFinishedOnceItGoes()
    {
        EngineHarness engine(true, std::chrono::milliseconds(100), 200);
        engine.organiser->clock.now = later;
        engine.filesEverythingInto(QStringLiteral("Notes"));
        engine.start();
        ForeignLock lock(engine.storePath);
        std::atomic<int> moves = 0;
        Mover::Testing::setBeforeMove([&](const QString &) {
            if (++moves == 3)
                lock.take();
        });
        PhaseLog phases(*engine.organiser);
        for (int i = 0; i < 8; ++i)
            engine.watched.write(QStringLiteral("note %1.txt").arg(i), "A plain note.");
        QTRY_VERIFY_WITH_TIMEOUT(lock.held, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->phase().is(Phase::Kind::Retrying), 20000);
        const QString text = engine.organiser->phase().text;
        QVERIFY2(text.startsWith(QStringLiteral("Moving stopped: ")) && text.endsWith(QStringLiteral(" Retrying in a minute.")),
                 qPrintable(text));
        QVERIFY(!engine.logLines(QStringLiteral("error: Moving stopped: ")).isEmpty());
        // Past the first retry, still held: the window still says why. The eight moves were
        // written ahead as one batch before the lock came, so all of them were made; only the
        // record of what happened waits for the store.
        const int passes = engine.passCount();
        QVERIFY(engine.waitForPasses(passes + 1, 20000));
        QCOMPARE(filesIn(engine, "Notes").size(), qsizetype(8));
        QVERIFY(engine.organiser->phase().is(Phase::Kind::Retrying));

        lock.release();
        QTRY_COMPARE_WITH_TIMEOUT(filesIn(engine, "Notes").size(), qsizetype(8), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->phase() == Phase::idle(), 20000);
        QCOMPARE(engine.topLevel(), QStringList{"Notes"});
        QVERIFY(phases.any(QStringLiteral("Moving stopped: ")));
    }

    // The same at the 250th of 1,000 moves, for a lock and for a disk that fills up: everything is
    // filed once it is over, with nothing new arriving, and every move can be undone.
    void aLargeFilingStoppedHalfWayIsFinished_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::newRow("another program's lock") << QStringLiteral("lock");
        QTest::newRow("a full disk") << QStringLiteral("disk");
    }
    void aLargeFilingStoppedHalfWayIsFinished()
    {
        QFETCH(QString, cause);
        constexpr int count = 1000;
        const SmallDisk disk(32768);
        if (cause == QLatin1String("disk") && !disk.isMounted())
            QSKIP("mounting a small file system needs the superuser");
        EngineHarness engine(true, std::chrono::milliseconds(100), 200);
        if (cause == QLatin1String("disk")) {
            engine.storePath = disk.path() + QStringLiteral("/Kelvory.sqlite");
            engine.restart();
        }
        engine.organiser->clock.now = later;
        engine.filesEverythingInto(QStringLiteral("Notes"));
        engine.start();
        ForeignLock lock(engine.storePath);
        std::atomic<bool> stopped = false;
        std::atomic<int> moves = 0;
        Mover::Testing::setBeforeMove([&](const QString &) {
            if (++moves != 250)
                return;
            if (cause == QLatin1String("disk"))
                disk.fill();
            else
                lock.take();
            stopped = true;
        });
        for (int i = 0; i < count; ++i)
            engine.watched.write(QStringLiteral("receipt %1.txt").arg(i, 4, 10, QLatin1Char('0')), QByteArray::number(i));
        QTRY_VERIFY_WITH_TIMEOUT(stopped, 240000);
        QVERIFY(cause == QLatin1String("disk") || lock.held);
        // The moves of a series are written ahead before any of them is made, so the lock stops
        // the filing at the end of a series: the one the 250th move is in, or the one after it
        // when that was written ahead (while the one before was moved) before the lock came. A
        // full disk stops it once the journal's file has to grow, which a series may not need:
        // then everything is filed.
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->phase().is(Phase::Kind::Retrying)
                                     || filesIn(engine, "Notes").size() == count, 20000);
        if (engine.organiser->phase().is(Phase::Kind::Retrying)) {
            const qsizetype moved = filesIn(engine, "Notes").size();
            int number = 0;
            qsizetype lockedIn = 0; // the end of the series the 250th move is in
            while (lockedIn < 250)
                lockedIn += qsizetype(Mover::movesInSeries(++number));
            const qsizetype next = lockedIn + qsizetype(Mover::movesInSeries(number + 1));
            QVERIFY2(cause == QLatin1String("disk") ? moved < count : moved == lockedIn || moved == next,
                     qPrintable(QString::number(moved)));
            const int passes = engine.passCount();
            QVERIFY(engine.waitForPasses(passes + 1, 20000));
            QCOMPARE(filesIn(engine, "Notes").size(), moved);
        } else {
            QCOMPARE(cause, QStringLiteral("disk"));
        }

        if (cause == QLatin1String("disk"))
            disk.release();
        else
            lock.release();
        QTRY_COMPARE_WITH_TIMEOUT(filesIn(engine, "Notes").size(), qsizetype(count), 120000);
        QCOMPARE(engine.topLevel(), QStringList{"Notes"});
        int journalled = 0;
        for (const RunSnapshot &run : engine.runs())
            journalled += int(run.moves().size());
        QCOMPARE(journalled, count);
    }

    // A filing that the full disk stops before its first move, again and again: each try asks the
    // model for a plan, so the tries come further apart (1, 2, 4 minutes…) rather than every
    // minute, and once there is room the items are filed.
    void aFilingStoppedEachTimeIsTriedLessAndLessOften()
    {
        FailingWrites::install();
        EngineHarness engine(true, std::chrono::milliseconds(20), 200);
        engine.organiser->clock.now = later;
        engine.filesEverythingInto(QStringLiteral("Notes"));
        engine.start();
        // The store fills up while the model answers, so the moves' rows cannot be written ahead.
        const auto files = engine.api.answer;
        engine.api.answer = [files](const FakeMessagesAPI::Call &call) {
            if (call.tool == QLatin1String("submit_move_plan"))
                FailingWrites::failing = true;
            return files(call);
        };
        PhaseLog phases(*engine.organiser);
        engine.watched.write("note.txt", "A plain note.");
        QTRY_VERIFY_WITH_TIMEOUT(phases.any(QStringLiteral("Moving stopped: ")), 20000);
        // Eight minutes of the engine's clock: a try a minute would plan nine times.
        QElapsedTimer eightMinutes;
        eightMinutes.start();
        int plans = engine.api.count(QStringLiteral("submit_move_plan"));
        while (eightMinutes.elapsed() < 8 * 60 * 20) {
            // Reading and planning work again while the filing waits; its next write-ahead does not.
            if (engine.organiser->phase().text.startsWith(QStringLiteral("Moving stopped: ")))
                FailingWrites::failing = false;
            QTest::qWait(10);
            plans = engine.api.count(QStringLiteral("submit_move_plan"));
        }
        QVERIFY2(plans >= 3 && plans <= 5, qPrintable(QString::number(plans)));
        QVERIFY(FileSystem::exists(engine.watched.file("note.txt")));
        QVERIFY2(engine.organiser->phase().text.endsWith(QStringLiteral(" Retrying in 8 minutes."))
                     || engine.organiser->phase().text.endsWith(QStringLiteral(" Retrying in 16 minutes.")),
                 qPrintable(engine.organiser->phase().text));

        // Room again: the next try files it, and a later stop starts from a minute again.
        engine.api.answer = files;
        FailingWrites::failing = false;
        QTRY_COMPARE_WITH_TIMEOUT(filesIn(engine, "Notes"), QStringList{"note.txt"}, 30000);
    }

    // The same stopped filing beside something that keeps asking for passes: the partial file of a
    // failed download waits to settle at every pass, and the folder keeps changing. Those requests
    // join the retry the window announces rather than bring a pass (and a planning request) at
    // every debounce: over five minutes of the engine's clock the requests stay within the growing
    // schedule (the first try, then 1 and 2 minutes later), under a full disk and under a lock.
    void aStoppedFilingKeepsItsRetryWhileOtherItemsWait_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::newRow("a full disk") << QStringLiteral("disk");
        QTest::newRow("another program's lock") << QStringLiteral("lock");
    }
    void aStoppedFilingKeepsItsRetryWhileOtherItemsWait()
    {
        QFETCH(QString, cause);
        FailingWrites::install();
        constexpr int second = 20;
        EngineHarness engine(true, std::chrono::milliseconds(second), 200);
        engine.organiser->clock.now = later;
        engine.filesEverythingInto(QStringLiteral("Notes"));
        engine.start();
        ForeignLock lock(engine.storePath);
        const auto files = engine.api.answer;
        engine.api.answer = [&, files](const FakeMessagesAPI::Call &call) {
            // The store cannot be written from the first plan on, so its moves cannot be
            // journalled ahead.
            if (call.tool == QLatin1String("submit_move_plan")) {
                if (cause == QLatin1String("disk"))
                    FailingWrites::failing = true;
                else if (!lock.held)
                    lock.take();
            }
            return files(call);
        };
        PhaseLog phases(*engine.organiser);
        engine.watched.write("film.mkv.part", "the first half of a film");
        engine.watched.write("note.txt", "A plain note.");
        QTRY_VERIFY_WITH_TIMEOUT(phases.any(QStringLiteral("Moving stopped: ")), 20000);
        const int first = engine.api.count(QStringLiteral("submit_move_plan"));
        QElapsedTimer fiveMinutes;
        fiveMinutes.start();
        int touched = 0;
        while (fiveMinutes.elapsed() < 5 * 60 * second) {
            // Reading works again while the filing waits; its next write-ahead does not.
            if (cause == QLatin1String("disk") && engine.organiser->phase().text.startsWith(QStringLiteral("Moving stopped: ")))
                FailingWrites::failing = false;
            // The partial file grows now and then, as a stalled download's does.
            if (fiveMinutes.elapsed() > touched * 500) {
                ++touched;
                QFile part(engine.watched.file("film.mkv.part"));
                if (part.open(QIODevice::Append))
                    part.write("more");
            }
            QTest::qWait(10);
        }
        const int plans = engine.api.count(QStringLiteral("submit_move_plan")) - first;
        qInfo("%s: %d planning requests after the first in five engine minutes", qPrintable(cause), plans);
        // 1 and 3 minutes after the first try, and one more for a slow machine.
        QVERIFY2(plans <= 3, qPrintable(QStringLiteral("%1 more planning requests").arg(plans)));
        QVERIFY(FileSystem::exists(engine.watched.file("note.txt")));
        QVERIFY2(engine.organiser->phase().is(Phase::Kind::Retrying), qPrintable(engine.organiser->phase().text));
        if (cause == QLatin1String("disk")) {
            QVERIFY2(engine.organiser->phase().text.endsWith(QStringLiteral(" Retrying in 4 minutes."))
                         || engine.organiser->phase().text.endsWith(QStringLiteral(" Retrying in 8 minutes.")),
                     qPrintable(engine.organiser->phase().text));
        }

        // Once it is over, the next try files the note; the partial file still waits.
        engine.api.answer = files;
        FailingWrites::failing = false;
        lock.release();
        QTRY_COMPARE_WITH_TIMEOUT(filesIn(engine, "Notes"), QStringList{"note.txt"}, 30000);
        QVERIFY(FileSystem::exists(engine.watched.file("film.mkv.part")));
    }

    // With "Ask before moving" on, a plan waits for review when Kelvory ends (a quit, and a kill
    // that leaves the store as it stood): the plan ends with it, and its items are offered again
    // at the next start instead of staying "planned" for good.
    void aPlanUnderReviewIsOfferedAgainAfterTheEnd_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("quit") << false;
        QTest::newRow("killed") << true;
    }
    void aPlanUnderReviewIsOfferedAgainAfterTheEnd()
    {
        QFETCH(bool, killed);
        EngineHarness engine(true, std::chrono::milliseconds(100), 200);
        engine.organiser->clock.now = later;
        engine.filesEverythingInto(QStringLiteral("Notes"));
        engine.settings->setAsksBeforeMoving(engine.folderID, true);
        engine.start();
        const QStringList names{"a.txt", "b.txt", "c.txt"};
        for (const QString &name : names)
            engine.watched.write(name, "A plain note.");
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->latestPlan() && engine.organiser->latestPlan()->accepted.size() == 3, 20000);
        QVERIFY(end(engine, killed, QStringLiteral("killed.sqlite")));
        engine.launch();
        engine.start();
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->latestPlan().has_value(), 20000);
        QStringList offered;
        for (const ValidatedPlan::Move &move : engine.organiser->latestPlan()->accepted)
            offered.append(move.itemName);
        offered.sort();
        QCOMPARE(offered, names);
    }

    // What was decided about an item holds across restarts: an item the model left in place, or
    // one whose plan the person discarded, is not asked about again (and so not filed later by
    // another answer); only the items of a plan still waiting for review are planned again.
    void onlyAPlanStillWaitingIsPlannedAgainAfterARestart_data()
    {
        QTest::addColumn<QString>("decision");
        QTest::addColumn<bool>("killed");
        for (const char *decision : {"leftInPlace", "discarded", "waiting"}) {
            QTest::addRow("%s, quit", decision) << QString::fromLatin1(decision) << false;
            QTest::addRow("%s, killed", decision) << QString::fromLatin1(decision) << true;
        }
    }
    void onlyAPlanStillWaitingIsPlannedAgainAfterARestart()
    {
        QFETCH(QString, decision);
        QFETCH(bool, killed);
        EngineHarness engine(true, std::chrono::milliseconds(100), 200);
        engine.organiser->clock.now = later;
        const bool asks = decision != QLatin1String("leftInPlace");
        // The first answer leaves keep.txt in place (or, for a plan to review, files it); every
        // later one would file it into Docs.
        int planAnswers = 0;
        engine.api.answer = [&planAnswers, asks](const FakeMessagesAPI::Call &call) {
            if (call.tool != QLatin1String("submit_move_plan"))
                return FakeMessagesAPI::describeAll(call);
            if (++planAnswers > 1 || asks)
                return FakeMessagesAPI::fileAllInto(call, QStringLiteral("Docs"), true);
            const QStringList ids = FakeMessagesAPI::ids(call.text, QStringLiteral("i"));
            QJsonArray stays;
            for (const QString &id : ids)
                stays.append(QJsonObject{{"item_id", id}, {"reason", "Keep it here."}});
            return QJsonObject{{"moves", QJsonArray()}, {"leave_in_place", stays}};
        };
        engine.settings->setAsksBeforeMoving(engine.folderID, asks);
        engine.start();
        engine.watched.write("keep.txt", "A plain note.");
        const auto statusOfKeep = [&engine] {
            for (const ItemSnapshot &item : TestSupport::await(engine.cache->recent(30))) {
                if (item.name == QLatin1String("keep.txt"))
                    return rawText(item.status);
            }
            return QString();
        };
        if (asks) {
            QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->latestPlan().has_value(), 20000);
            QTRY_COMPARE_WITH_TIMEOUT(statusOfKeep(), QStringLiteral("held"), 20000);
            if (decision == QLatin1String("discarded")) {
                engine.organiser->setLatestPlan(std::nullopt);
                // With asking off, a plan offered again would now be filed outright.
                engine.settings->setAsksBeforeMoving(engine.folderID, false);
            }
        }
        // The decision is in the store before Kelvory ends.
        const QString decided = decision == QLatin1String("waiting") ? QStringLiteral("held") : QStringLiteral("planned");
        QTRY_COMPARE_WITH_TIMEOUT(statusOfKeep(), decided, 20000);
        const auto asked = [&engine] {
            return int(std::count_if(engine.api.calls.begin(), engine.api.calls.end(), [](const FakeMessagesAPI::Call &call) {
                return call.tool == QLatin1String("submit_move_plan") && call.text.contains(QLatin1String("keep.txt"));
            }));
        };
        QCOMPARE(asked(), 1);

        for (int restart = 1; restart <= 3; ++restart) {
            QVERIFY(end(engine, killed, QStringLiteral("killed-%1.sqlite").arg(restart)));
            engine.launch();
            engine.settings->setAsksBeforeMoving(engine.folderID, decision == QLatin1String("waiting"));
            engine.start();
            if (decision == QLatin1String("waiting")) {
                QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->latestPlan().has_value(), 20000);
                QCOMPARE(asked(), 1 + restart);
            } else {
                QCOMPARE(asked(), 1);
            }
        }
        QVERIFY(engine.topLevel().contains(QStringLiteral("keep.txt")));
    }
};

QTEST_GUILESS_MAIN(PassingFailuresTest)
#include "tst_passingfailures.moc"

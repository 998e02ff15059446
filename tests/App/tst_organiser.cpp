// The organiser's state, watching, scheduling and the pass, over a real folder.

#include "EngineHarness.h"

#include "Persistence/Sqlite.h"
#include "Platform/FileSystem.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSignalSpy>

#include <sys/stat.h>

using Phase = Organiser::Phase;
using Kind = Organiser::PassResult::Kind;

namespace {

QStringList names(const std::vector<ItemSnapshot> &items)
{
    QStringList found;
    for (const ItemSnapshot &item : items)
        found.append(item.name);
    found.sort();
    return found;
}

// Items the store holds summaries of, by name.
QStringList summarised(EngineHarness &engine)
{
    return names(TestSupport::await(engine.cache->recent(100)));
}

// The network as the engine meets it, with a hook that runs once an answer has arrived and before
// the caller sees it: a stop that comes in just then.
class AnsweredThenTransport : public HTTPTransport
{
public:
    std::shared_ptr<HTTPTransport> inner;
    std::function<void()> afterAnswer;

    QCoro::Task<HTTPResponse> data(HTTPRequest request, CancellationToken cancellation) override
    {
        const std::shared_ptr<HTTPTransport> through = inner;
        HTTPResponse response = co_await through->data(std::move(request), cancellation);
        if (afterAnswer)
            afterAnswer();
        co_return response;
    }
};

} // namespace

class OrganiserTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)); }

    void estimate_data()
    {
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<int>("summaries");
        QTest::addColumn<int>("calls");
        QTest::addColumn<int>("extra");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<double>("expected"); // -1: none

        QTest::newRow("summarising 5 of 10") << Phase::summarising(5, 10) << 10 << 0 << 0 << false << 0.0 << 15.0 / 70;
        QTest::newRow("planning, elapsed capped at 36") << Phase::planning() << 10 << 0 << 0 << false << 100.0 << 66.0 / 70;
        QTest::newRow("batch 2 of 3") << Phase::planningBatch(2, 3) << 0 << 3 << 1 << false << 10.0 << 90.0 / 160;
        QTest::newRow("batch 2 of 3 at most 116/160") << Phase::planningBatch(2, 3) << 0 << 3 << 1 << false << 500.0 << 116.0 / 160;
        QTest::newRow("describing at its start") << Phase::describing(1) << 0 << 1 << 1 << false << 0.0 << 0.0;
        QTest::newRow("capped at 0.97") << Phase::planning() << 100 << 1 << 0 << false << 36.0 << 0.97;
        QTest::newRow("negative elapsed kept") << Phase::planning() << 10 << 1 << 0 << false << -5.0 << 25.0 / 70;
        QTest::newRow("scanning") << Phase::scanning() << 4 << 1 << 0 << false << 3.0 << 0.0;
        QTest::newRow("idle") << Phase::idle() << 0 << 1 << 0 << false << 0.0 << -1.0;
        QTest::newRow("failed during a manual run") << Phase::failed("x") << 0 << 1 << 0 << true << 0.0 << 0.0;
        QTest::newRow("settling") << Phase::settling(QDateTime::currentDateTime()) << 0 << 1 << 0 << false << 0.0 << -1.0;
    }
    void estimate()
    {
        QFETCH(Phase, phase);
        QFETCH(int, summaries);
        QFETCH(int, calls);
        QFETCH(int, extra);
        QFETCH(bool, manual);
        QFETCH(double, elapsed);
        QFETCH(double, expected);
        const std::optional<double> value = Organiser::estimate(phase, {summaries, calls, extra, manual}, elapsed);
        if (expected < 0) {
            QVERIFY(!value);
        } else {
            QVERIFY(value);
            QCOMPARE(*value, expected);
        }
    }

    void runMessage_data()
    {
        QTest::addColumn<int>("summarised");
        QTest::addColumn<int>("kind"); // -1 none, 0 review, 1 filed
        QTest::addColumn<int>("a");
        QTest::addColumn<int>("b");
        QTest::addColumn<QString>("expected");
        QTest::newRow("summarised and filed") << 3 << 1 << 3 << 0 << "Summarised 3 items, filed 3 at 14:05";
        QTest::newRow("filed with skips") << 0 << 1 << 2 << 1 << "Filed 2, 1 skipped at 14:05";
        QTest::newRow("one for review") << 1 << 0 << 1 << 0 << "Summarised 1 item, plan for 1 item waiting for review at 14:05";
        QTest::newRow("summarised only") << 2 << -1 << 0 << 0 << "Summarised 2 items at 14:05";
        QTest::newRow("nothing: unchanged") << 0 << -1 << 0 << 0 << "Earlier message";
    }
    void runMessage()
    {
        QFETCH(int, summarised);
        QFETCH(int, kind);
        QFETCH(int, a);
        QFETCH(int, b);
        QFETCH(QString, expected);
        std::optional<Organiser::PassResult> result;
        if (kind == 0)
            result = Organiser::PassResult{Kind::AwaitingReview, a, 0, 0};
        if (kind == 1)
            result = Organiser::PassResult{Kind::Filed, 0, a, b};
        const QDateTime at(QDate(2026, 12, 16), QTime(14, 5));
        QCOMPARE(Organiser::runMessage(summarised, result, QStringLiteral("Earlier message"), at), expected);
    }

    void messagesOfApplyUndoAndConfirmations()
    {
        const QDateTime at(QDate(2026, 12, 16), QTime(14, 5));
        QCOMPARE(Organiser::applyMessage(ActivityMode::Reviewed, 3, 0, at), QStringLiteral("Filed 3 items at 14:05"));
        QCOMPARE(Organiser::applyMessage(ActivityMode::Reorganise, 1, 2, at), QStringLiteral("Organised 1 item, 2 skipped at 14:05"));
        QCOMPARE(Organiser::applyMessage(ActivityMode::Restructure, 0, 0, at), QStringLiteral("Restructured 0 items at 14:05"));
        QCOMPARE(Organiser::undoMessage(1, 0, at), QStringLiteral("Undid 1 move at 14:05"));
        QCOMPARE(Organiser::undoMessage(0, 2, at), QStringLiteral("Undid 0 moves, 2 skipped at 14:05"));

        const Organiser::Confirmation organise = Organiser::largeReorganiseConfirmation(201);
        QCOMPARE(organise.message, QStringLiteral("Organise 201 loose items?"));
        QCOMPARE(organise.informativeText,
                 QStringLiteral("Planning them takes 3 calls to Claude on your API key, roughly 2 minutes, plus time to "
                                "summarise any items not seen before. You\u2019ll review the whole plan before anything "
                                "moves, and you can cancel while it plans."));
        QCOMPARE(organise.confirmButton, QStringLiteral("Organise"));
        QCOMPARE(organise.cancelButton, QStringLiteral("Cancel"));
        QCOMPARE(Organiser::largeReorganiseConfirmation(100000).message, QStringLiteral("Organise 100,000 loose items?"));
        QVERIFY(Organiser::largeReorganiseConfirmation(100000).informativeText.contains("1,000 calls to Claude on your API key, roughly 667 minutes"));
        QVERIFY(Organiser::largeReorganiseConfirmation(1234).informativeText.contains("13 calls to Claude on your API key, roughly 9 minutes"));
        // One call's estimate is under two minutes: shown as one minute, singular.
        QVERIFY(Organiser::largeReorganiseConfirmation(50).informativeText.contains("1 calls to Claude on your API key, roughly 1 minute, plus"));
        const Organiser::Confirmation restructure = Organiser::largeRestructureConfirmation(250);
        QCOMPARE(restructure.message, QStringLiteral("Restructure 250 items?"));
        QVERIFY(restructure.informativeText.startsWith("Planning takes 4 calls to Claude on your API key, roughly 3 minutes, plus"));
        QVERIFY(Organiser::largeRestructureConfirmation(600).informativeText.contains("7 calls to Claude on your API key, roughly 5 minutes"));
        QCOMPARE(restructure.confirmButton, QStringLiteral("Restructure"));
    }

    void summaryLogLineHoldsNoDocumentText()
    {
        ExtractedContent content;
        content.kind = QStringLiteral("PDF document");
        content.size = 12000;
        content.excerpt = QStringLiteral("Salary review: confidential figures for 2026");
        content.sourceURL = QStringLiteral("https://bank.example/statements/private-name.pdf?token=abc");
        content.thumbnailJPEG = QByteArray(345, 'x');
        const QString line = Organiser::summaryLogText(content);
        QVERIFY(!line.contains("Salary"));
        QVERIFY(!line.contains("private-name"));
        QVERIFY(!line.contains("token"));
        QVERIFY(line.contains("PDF document"));
        QVERIFY(line.contains("12 KB"));
        QVERIFY(line.contains("bank.example"));
        QVERIFY(line.contains("345 bytes"));
    }

    void phaseSignalsOnlyOnRealChange()
    {
        EngineHarness engine;
        QSignalSpy spy(engine.organiser.get(), &Organiser::phaseChanged);
        engine.organiser->setPaused(true); // already idle
        QCOMPARE(spy.count(), 0);
        engine.organiser->setPaused(false); // the idle organiser has no folder: nothing scheduled
        QCOMPARE(engine.organiser->phase(), Phase::idle());
        QCOMPARE(spy.count(), 0);
        QVERIFY(!engine.organiser->planningStatus());
        QCOMPARE(TestSupport::await(engine.organiser->currentFolders()), QStringList());
    }

    void startFailureLeavesNothingWatched()
    {
        EngineHarness engine;
        const QString missing = engine.watched.file(QStringLiteral("gone"));
        TestSupport::await(engine.organiser->start(missing));
        QVERIFY(!engine.organiser->isWatching());
        QVERIFY(engine.organiser->phase().is(Phase::Kind::Failed));
        QVERIFY2(engine.organiser->phase().text.startsWith(QStringLiteral("Couldn\u2019t read the folder: ")),
                 qPrintable(engine.organiser->phase().text));
        // Later operations must not act on a folder that is not watched.
        QCOMPARE(engine.organiser->folder(), QString());
        QVERIFY(!TestSupport::await(engine.organiser->apply(ValidatedPlan{}, {}, {}, ActivityMode::Reviewed)));
        QVERIFY(!engine.settings->baselinedFolderPaths().contains(missing));
    }

    void baselineKeepsExistingItemsAndTakesUpDownloadsOnceSettled()
    {
        EngineHarness engine(false);
        engine.organiser->clock.now = [] { return QDateTime::currentDateTime().addSecs(10); };
        engine.watched.write("old report.pdf", "%PDF-1.4 old");
        engine.watched.write("notes.txt", "old notes");
        engine.watched.write("movie.mp4.crdownload", "partial");
        engine.watched.write(".hidden", "x");
        engine.start();
        QCOMPARE(engine.logLines("Baseline: "), QStringList{"Baseline: 2 existing items left alone"});
        QVERIFY(engine.settings->baselinedFolderPaths().contains(engine.watched.path()));
        QVERIFY(summarised(engine).isEmpty());
        // The partial download waits, and is taken up as a new item once it has its final name.
        QCOMPARE(engine.organiser->waiting().size(), std::size_t(1));
        QCOMPARE(engine.organiser->waiting().front().reason, QStringLiteral("download in progress"));
        QVERIFY(FileSystem::exists(engine.watched.file("movie.mp4.crdownload")));
        QVERIFY(QFile::rename(engine.watched.file("movie.mp4.crdownload"), engine.watched.file("movie.mp4")));
        QTRY_COMPARE_WITH_TIMEOUT(summarised(engine), QStringList{"movie.mp4"}, 15000);
        QVERIFY(engine.organiser->waiting().empty());
        // No key: the new item was read, nothing planned, and the folder says why.
        QTRY_COMPARE_WITH_TIMEOUT(engine.organiser->phase().text,
                                  QStringLiteral("Add an API key in Settings \u25B8 AI to get plans."), 5000);
        QVERIFY(engine.organiser->lastRunMessage()->startsWith("Summarised 1 item at "));
        QCOMPARE(engine.api.calls.size(), 0);
        const QStringList summaryLines = engine.logLines("Summary for movie.mp4:");
        QCOMPARE(summaryLines.size(), 1);
        QVERIFY(!summaryLines.front().contains("partial"));

        // Watched again (a second launch): nothing is recorded again.
        engine.organiser->stop();
        engine.log.clear();
        engine.start();
        QVERIFY(engine.logLines("Baseline: ").isEmpty());
    }

    void growingFileWaitsUntilItStops()
    {
        EngineHarness engine(false);
        engine.start();
        const QString path = engine.watched.file("recording.wav");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Written to for a while: the passes that see it recently modified hold it back.
        for (int i = 0; i < 12; ++i) {
            file.write(QByteArray(1000, 'a'));
            file.flush();
            QTest::qWait(150);
            QVERIFY(summarised(engine).isEmpty());
        }
        file.close();
        QTRY_VERIFY_WITH_TIMEOUT(!engine.logLines("Waiting: recording.wav (still being written)").isEmpty(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(summarised(engine), QStringList{"recording.wav"}, 15000);
        const std::vector<ItemSnapshot> items = TestSupport::await(engine.cache->recent(10));
        QVERIFY(items.front().summary->contains("12 KB"));
    }

    void burstMakesOnePass()
    {
        EngineHarness engine(false);
        engine.organiser->clock.now = [] { return QDateTime::currentDateTime().addSecs(10); };
        // A debounce of one second (of the test clock's ten-fold second): the burst is well inside
        // it even on a slow machine.
        engine.settings->setDebounceSeconds(10);
        engine.start();
        const int before = engine.passCount();
        // Written beside the folder and moved in one after another, so that however slow the
        // machine, the burst lands well inside the debounce.
        const TestSupport::Folder side;
        QStringList written;
        for (int i = 0; i < 10; ++i)
            written.append(side.write(QStringLiteral("file %1.txt").arg(i), "burst"));
        for (const QString &path : written)
            QVERIFY(QFile::rename(path, engine.watched.file(QFileInfo(path).fileName())));
        QVERIFY(engine.waitForPasses(before + 1));
        QTest::qWait(2500);
        QCOMPARE(engine.passCount(), before + 1);
        QCOMPARE(summarised(engine).size(), 10);
    }

    void pauseHoldsPassesAndResumeRunsOne()
    {
        EngineHarness engine(false);
        engine.organiser->clock.now = [] { return QDateTime::currentDateTime().addSecs(10); };
        engine.start();
        engine.organiser->setPaused(true);
        QVERIFY(engine.organiser->isPaused());
        engine.watched.write("while paused.txt", "x");
        // The watcher still asks for a pass; a paused pass only shows idle.
        QTest::qWait(1200);
        QCOMPARE(engine.organiser->phase(), Phase::idle());
        QVERIFY(summarised(engine).isEmpty());
        const int before = engine.passCount();
        engine.organiser->setPaused(false);
        QVERIFY(engine.organiser->phase().is(Phase::Kind::Settling));
        QVERIFY(engine.waitForPasses(before + 1));
        QCOMPARE(summarised(engine), QStringList{"while paused.txt"});
    }

    void stopDuringPassLetsItFinish()
    {
        EngineHarness engine;
        engine.organiser->clock.now = [] { return QDateTime::currentDateTime().addSecs(10); };
        engine.start();
        // The planning request is slow: stop the watch while the pass waits for it.
        engine.api.answer = [](const FakeMessagesAPI::Call &call) { return FakeMessagesAPI::fileAllInto(call, "Docs", true); };
        engine.api.scripted.push_back({LocalHTTPServer::Reply::Kind::Answer, 200, {},
                                       FakeMessagesAPI::toolUse("submit_move_plan", {{"moves", QJsonArray()}, {"leave_in_place", QJsonArray()}}),
                                       800});
        const int before = engine.passCount();
        engine.watched.write("late.txt", "x");
        QTRY_VERIFY_WITH_TIMEOUT(engine.api.calls.size() == 1, 10000);
        engine.organiser->stop();
        QCOMPARE(engine.organiser->phase(), Phase::idle());
        QVERIFY(!engine.organiser->isWatching());
        QVERIFY(engine.waitForPasses(before + 1));
        // A plan that arrives after the stop is neither held nor filed: its item is planned again later.
        QVERIFY(!engine.organiser->latestPlan());
        const std::vector<ItemSnapshot> ready = TestSupport::await(engine.cache->itemsReadyToPlan(
            {TestSupport::await(engine.cache->recent(1)).front().key}));
        QCOMPARE(ready.size(), std::size_t(1));
    }

    // The folder is re-chosen while a pass waits for the model: what the pass still does must not
    // land on the new place, whose store scope and observed state it would otherwise share.
    void passOfAnEarlierWatchWritesNothingForTheNextPlace()
    {
        EngineHarness engine;
        engine.organiser->clock.now = [] { return QDateTime::currentDateTime().addSecs(10); };
        engine.watched.write("Invoices/march.pdf", "%PDF-1.4 march");
        engine.start();
        TestSupport::Folder other;
        other.write("Letters/april.txt", "april");
        std::optional<QCoro::Task<void>> restarting;
        engine.api.answer = [&](const FakeMessagesAPI::Call &call) {
            // The describing step of the pass: the folder changes before the answer arrives.
            if (call.tool == QLatin1String("submit_folder_descriptions") && !restarting)
                restarting.emplace(engine.organiser->start(other.path()));
            return QJsonObject();
        };
        const int before = engine.passCount();
        engine.watched.write("late.txt", "x");
        QVERIFY(engine.waitForPasses(before + 2)); // the old pass, then the new place's first
        TestSupport::await(std::move(*restarting));
        QVERIFY(engine.organiser->isWatching());
        QCOMPARE(engine.organiser->folder(), other.path());

        QCOMPARE(TestSupport::await(engine.cache->folderNotes()), (QHash<QString, QString>()));
        QCOMPARE(engine.api.count(QStringLiteral("submit_folder_descriptions")), 1);
        QCOMPARE(engine.api.count(QStringLiteral("submit_move_plan")), 0);
        QCOMPARE(engine.organiser->lastRunMessage(), std::nullopt);
        QCOMPARE(engine.organiser->phase(), Phase::idle());
    }

    // Stop Planning just after the notes were answered: the answer is kept, and the run ends
    // before it asks anything more.
    void notesAnsweredBeforeAStopAreKept()
    {
        EngineHarness engine;
        engine.watched.write("Invoices/march.pdf", "%PDF-1.4 march");
        auto transport = std::make_shared<AnsweredThenTransport>();
        AnthropicClient client = AnthropicClient::standard();
        transport->inner = client.transport;
        client.transport = transport;
        engine.organiser = std::make_unique<Organiser>(*engine.settings, engine.cache, engine.activity, engine.keychain, client);
        engine.organiser->folderID = engine.folderID;
        engine.organiser->clock.second = std::chrono::milliseconds(100);
        engine.start();
        transport->afterAnswer = [&] { engine.organiser->cancelManualRun(); };
        engine.organiser->startReorganise();
        QTRY_VERIFY_WITH_TIMEOUT(!engine.organiser->isManualRunActive(), 20000);
        QVERIFY(engine.organiser->lastRunMessage()->startsWith(QStringLiteral("Organise stopped at ")));
        QCOMPARE(engine.api.calls.size(), 1);
        QCOMPARE(engine.api.calls[0].tool, QStringLiteral("submit_folder_descriptions"));
        QCOMPARE(TestSupport::await(engine.cache->folderNotes()),
                 (QHash<QString, QString>{{"Invoices", "Holds Invoices."}}));
    }

    // Background notes asked for by the next watch, before the old watch's task has noticed its
    // stop, are written, not skipped.
    void backgroundNotesOfTheNextWatchAreNotSkipped()
    {
        EngineHarness engine;
        engine.watched.write("Invoices/march.pdf", "%PDF-1.4 march");
        engine.start();
        TestSupport::Folder other;
        other.write("Letters/april.txt", "april");
        engine.organiser->describeExistingFoldersInBackground();
        engine.organiser->stop();
        QCoro::Task<void> starting = engine.organiser->start(other.path());
        engine.organiser->describeExistingFoldersInBackground();
        TestSupport::await(std::move(starting));
        const QString done = QStringLiteral("Background folder descriptions done for ") + QFileInfo(other.path()).fileName();
        QTRY_VERIFY_WITH_TIMEOUT(engine.log.contains(done), 20000);
        QCOMPARE(TestSupport::await(engine.cache->folderNotes()),
                 (QHash<QString, QString>{{"Letters", "Holds Letters."}}));
        QCOMPARE(engine.logLines(QStringLiteral("Background folder descriptions done")), QStringList{done});
    }

    void requestDuringPassRunsAfterIt()
    {
        EngineHarness engine;
        engine.organiser->clock.now = [] { return QDateTime::currentDateTime().addSecs(10); };
        engine.start();
        engine.api.scripted.push_back({LocalHTTPServer::Reply::Kind::Answer, 200, {},
                                       FakeMessagesAPI::toolUse("submit_move_plan", {{"moves", QJsonArray()}, {"leave_in_place", QJsonArray()}}),
                                       5000});
        const int before = engine.passCount();
        engine.watched.write("first.txt", "x");
        QTRY_VERIFY_WITH_TIMEOUT(engine.api.calls.size() == 1, 10000);
        engine.watched.write("second.txt", "y");
        // The request made meanwhile is remembered, not started beside the running pass.
        QTest::qWait(600);
        QCOMPARE(engine.passCount(), before);
        QVERIFY(engine.waitForPasses(before + 2));
        QCOMPARE(summarised(engine), (QStringList{"first.txt", "second.txt"}));
    }

    // A change that brings nothing to plan (system files the pass ignores, a hidden file, a rename)
    // starts no pass: the failure on show stays, and only the visible count follows the folder.
    void changeWithNothingToPlanStartsNoPass()
    {
        EngineHarness engine;
        engine.organiser->clock.now = [] { return QDateTime::currentDateTime().addSecs(10); };
        engine.start();
        engine.api.scripted.push_back(FakeMessagesAPI::status(401));
        const QString secret = engine.watched.write("secret.txt", "x");
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->phase().is(Phase::Kind::Failed), 15000);
        const Phase failed = engine.organiser->phase();
        const int passes = engine.passCount();
        const qsizetype requests = engine.api.calls.size();

        engine.watched.write("Thumbs.db", "thumbnails");
        engine.watched.write("desktop.ini", "[.ShellClassInfo]");
        engine.watched.write(".directory", "[Desktop Entry]");
        QVERIFY(QFile::rename(secret, engine.watched.file("secret, renamed.txt")));
        QTRY_COMPARE_WITH_TIMEOUT(engine.organiser->itemCount(), std::optional<int>(3), 10000);
        QCOMPARE(engine.organiser->phase(), failed);
        QCOMPARE(engine.passCount(), passes);
        QCOMPARE(engine.api.calls.size(), requests);

        // Something new is planned as ever.
        engine.watched.write("new.txt", "y");
        QVERIFY(engine.waitForPasses(passes + 1));
        QVERIFY(engine.api.calls.size() > requests);
    }

    // The pins are read for a folder that is chosen again before they arrive: the next folder's
    // items say nothing about them, so no pin is dropped.
    void pinsReadAsTheFolderIsChosenAgainStayPinned()
    {
        EngineHarness engine(false);
        engine.watched.write("keep.txt", "pinned");
        engine.start();
        TestSupport::await(engine.organiser->setPinned(engine.watched.file("keep.txt"), true));
        QCOMPARE(names(TestSupport::await(engine.organiser->pinnedItems())), QStringList{"keep.txt"});

        TestSupport::Folder other;
        other.write("other.txt", "x");
        // Another connection holds the store's write lock, and a write queued ahead of the read waits
        // for it: the pins can only arrive once the folder has been chosen again.
        Sqlite::Connection holder = engine.container->connect();
        holder.execute("BEGIN IMMEDIATE");
        QCoro::Task<void> waiting = engine.cache->markLeftAlone({{QStringLiteral("no such key"), other.file("none")}});
        QCoro::Task<std::vector<ItemSnapshot>> reading = engine.organiser->pinnedItems();
        QCoro::Task<void> starting = engine.organiser->start(other.path());
        holder.execute("ROLLBACK");
        TestSupport::await(std::move(waiting));
        QVERIFY_THROWS_EXCEPTION(CancelledError, TestSupport::await(std::move(reading)));
        TestSupport::await(std::move(starting));
        QVERIFY(TestSupport::await(engine.organiser->pinnedItems()).empty());

        TestSupport::await(engine.organiser->start(engine.watched.path()));
        QCOMPARE(names(TestSupport::await(engine.organiser->pinnedItems())), QStringList{"keep.txt"});
    }

    void reusedInodeIsANewItem()
    {
        EngineHarness engine(false);
        engine.organiser->clock.now = [] { return QDateTime::currentDateTime().addSecs(10); };
        engine.start();
        const QString first = engine.watched.write("a.txt", "one");
        QTRY_COMPARE_WITH_TIMEOUT(summarised(engine), QStringList{"a.txt"}, 10000);
        struct stat before {};
        QCOMPARE(::lstat(first.toUtf8().constData(), &before), 0);
        QVERIFY(QFile::remove(first));
        // ext4 hands the freed inode to the next file at once.
        const QString second = engine.watched.write("b.txt", "two");
        struct stat after {};
        QCOMPARE(::lstat(second.toUtf8().constData(), &after), 0);
        if (before.st_ino != after.st_ino)
            qInfo("the filesystem did not reuse the inode; the item is new either way");
        // b.txt is new whatever its key: the birth time is part of the key, and without one the
        // identity rule tells it from a.txt. a.txt's record stays, as every record does when its
        // item goes (its item may come back).
        QTRY_VERIFY_WITH_TIMEOUT(summarised(engine).contains(QStringLiteral("b.txt")), 10000);
        QCOMPARE(summarised(engine).size(), 2);
    }
};

QTEST_GUILESS_MAIN(OrganiserTest)
#include "tst_organiser.moc"

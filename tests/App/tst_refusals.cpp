// Items the model refuses, end to end: among good items dropped at once, kept across a restart,
// asked about again once changed; an account every request fails for; and a store another program
// holds locked while items arrive or while the folder starts.

#include "EngineHarness.h"

#include "App/RefusalTriage.h"
#include "AI/AnthropicError.h"
#include "Platform/FileSystem.h"
#include "Persistence/Sqlite.h"
#include "Watch/FolderScanner.h"

#include <QDir>
#include <QFile>
#include <QLocale>

#include <sqlite3.h>

#include <cmath>
#include <filesystem>
#include <memory>

using Phase = Organiser::Phase;

namespace {

QDateTime later()
{
    return QDateTime::currentDateTime().addSecs(10);
}

// The engine's clock as the harness's short second makes it: ten times as fast as the wall's, and
// moved on at will. Starts ten seconds ahead, as later() does.
struct FastClock
{
    QDateTime start = QDateTime::currentDateTime();
    qint64 skippedSecs = 10;

    QDateTime now() const { return start.addMSecs(start.msecsTo(QDateTime::currentDateTime()) * 10).addSecs(skippedSecs); }
};

// What marks an item's content as one the service cannot process (a picture it cannot read): the
// request holding it fails, one holding a stand-in of the item is answered.
const QByteArray unprocessable = "UNPROCESSABLE-PICTURE";

const QByteArray imageError =
    R"({"type":"error","error":{"type":"invalid_request_error","message":"Could not process image."}})";

// A service that files every item into Docs, answers 400 "Could not process image." to a request
// holding unprocessable content, and counts the planning requests.
struct RefusingService
{
    explicit RefusingService(EngineHarness &harness) : engine(harness)
    {
        engine.api.answer = [](const FakeMessagesAPI::Call &call) {
            if (call.tool == QLatin1String("submit_folder_descriptions"))
                return FakeMessagesAPI::describeAll(call);
            return FakeMessagesAPI::fileAllInto(call, QStringLiteral("Docs"), true);
        };
        auto original = engine.api.server.responder;
        engine.api.server.responder = [this, original](const LocalHTTPServer::Request &request) {
            if (request.body.contains("submit_move_plan")) {
                ++plans;
                bodies.append(request.body);
                if (rateLimitStandInsFrom > 0 && request.body.contains("[i1] untitled") && ++standIns >= rateLimitStandInsFrom)
                    return FakeMessagesAPI::status(429);
                if (failNextPlans > 0) {
                    --failNextPlans;
                    return LocalHTTPServer::Reply{LocalHTTPServer::Reply::Kind::Answer, 400, {{"content-type", "application/json"}}, imageError, 0};
                }
                if (accountFails)
                    return LocalHTTPServer::Reply{LocalHTTPServer::Reply::Kind::Answer, 400, {{"content-type", "application/json"}},
                                                  R"({"type":"error","error":{"type":"invalid_request_error","message":"Your credit balance is too low."}})", 0};
                if (request.body.contains(unprocessable))
                    return LocalHTTPServer::Reply{LocalHTTPServer::Reply::Kind::Answer, 400, {{"content-type", "application/json"}}, imageError, 0};
            }
            return original(request);
        };
    }

    EngineHarness &engine;
    int plans = 0;
    bool accountFails = false;
    int failNextPlans = 0; // the next planning requests meet 400 "Could not process image.", whatever they hold
    // From this stand-in on (counted from 1), stand-ins meet 429; 0: never.
    int rateLimitStandInsFrom = 0;
    int standIns = 0;
    QList<QByteArray> bodies; // every planning request
};

// Names of good and refused items, the refused at the head, the tail or spread among the good
// ones, in the order they are written.
QStringList namesOf(int good, int refused, const QString &order)
{
    QStringList names;
    for (int i = 0; i < good; ++i)
        names.append(QStringLiteral("good %1.txt").arg(i, 3, 10, QLatin1Char('0')));
    for (int i = 0; i < refused; ++i) {
        qsizetype at = names.size();
        if (order == QLatin1String("head"))
            at = i;
        else if (order == QLatin1String("scattered"))
            at = qsizetype(i) * (good + refused) / refused;
        names.insert(std::min(at, names.size()), QStringLiteral("picture %1.txt").arg(i, 3, 10, QLatin1Char('0')));
    }
    return names;
}

void writeAll(EngineHarness &engine, const QStringList &names)
{
    for (const QString &name : names) {
        const bool refused = name.startsWith(QLatin1String("picture"));
        engine.watched.write(name, (refused ? unprocessable : QByteArray("A plain note: ")) + name.toUtf8());
    }
}

QStringList filed(const EngineHarness &engine)
{
    QStringList names = QDir(engine.watched.file("Docs")).entryList(QDir::Files, QDir::Name);
    return names;
}

QStringList ofKind(const QStringList &names, const QString &prefix)
{
    QStringList found;
    for (const QString &name : names) {
        if (name.startsWith(prefix))
            found.append(name);
    }
    found.sort();
    return found;
}

// Waits until the engine has no pass running or scheduled for a while (at most a minute and a half).
bool quiet(EngineHarness &engine)
{
    int passes = engine.passCount();
    for (int i = 0; i < 60; ++i) {
        QTest::qWait(1500);
        const Phase::Kind kind = engine.organiser->phase().kind;
        const bool resting = kind == Phase::Kind::Idle || kind == Phase::Kind::Failed;
        if (engine.passCount() == passes && resting)
            return true;
        passes = engine.passCount();
    }
    return false;
}

} // namespace

class RefusalsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)); }

    // Refused items among good ones dropped at once: every good item is filed without another
    // arrival, the refused ones stay and are counted with the service's reason, the requests stay
    // within the triage's bound, and a minute later nothing more is asked.
    void refusedItemsHoldBackNoGoodOne_data()
    {
        QTest::addColumn<QString>("order");
        QTest::addColumn<int>("refused");
        QTest::addColumn<int>("good");
        for (const char *order : {"head", "tail", "scattered"}) {
            QTest::addRow("%s, 3 among 20", order) << QString::fromLatin1(order) << 3 << 20;
            QTest::addRow("%s, 10 among 30", order) << QString::fromLatin1(order) << 10 << 30;
        }
        QTest::addRow("scattered, 30 among 60") << QStringLiteral("scattered") << 30 << 60;
    }
    void refusedItemsHoldBackNoGoodOne()
    {
        QFETCH(QString, order);
        QFETCH(int, refused);
        QFETCH(int, good);
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.settings->setAsksBeforeMoving(engine.folderID, false);
        RefusingService service(engine);
        engine.start();
        const QStringList names = namesOf(good, refused, order);
        writeAll(engine, names);

        QTRY_COMPARE_WITH_TIMEOUT(filed(engine).size(), qsizetype(good), 60000);
        QVERIFY(quiet(engine));
        QCOMPARE(filed(engine), ofKind(names, "good"));
        QStringList left = engine.topLevel();
        left.removeAll("Docs");
        QCOMPARE(left, ofKind(names, "picture"));
        QCOMPARE(engine.organiser->refusals(), (Organiser::Refusals{refused, "Could not process image."}));
        QCOMPARE(engine.logLines("Could not be planned, left where it is: ").size(), refused);
        // The passes the burst itself caused each begin with their batches; the refused items cost
        // a few requests each.
        const int bound = (good + refused + 24) / 25 * 3 + refused * (2 * int(std::ceil(std::log2(25))) + 1);
        QVERIFY2(service.plans <= bound, qPrintable(QStringLiteral("%1 requests, bound %2").arg(service.plans).arg(bound)));

        const int asked = service.plans;
        QTest::qWait(6000); // a minute of the engine's clock
        QCOMPARE(service.plans, asked);
        QCOMPARE(engine.organiser->phase(), Phase::idle());
    }

    // One failure may be chance: a download planned alone whose request fails once (a 400 that
    // names no fault of the item) is filed when it is asked again, in the same pass.
    void aLoneItemFailingOnceIsFiledOnItsNextAsk()
    {
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.settings->setAsksBeforeMoving(engine.folderID, false);
        RefusingService service(engine);
        engine.start();
        service.failNextPlans = 1;
        engine.watched.write("download.txt", "A plain note.");
        QTRY_COMPARE_WITH_TIMEOUT(filed(engine), QStringList{"download.txt"}, 30000);
        QVERIFY(quiet(engine));
        QCOMPARE(service.plans, 3); // the item, its stand-in, the item again
        QCOMPARE(engine.organiser->refusals().count, 0);
        QVERIFY(TestSupport::await(engine.cache->refusals()).isEmpty());
        QVERIFY(engine.logLines("Could not be planned").isEmpty());
    }

    // A refused item is asked about again unchanged, on its schedule and with no other arrival
    // (ever further apart, also across a restart), a bounded number of times: then no more until
    // it changes. Each question costs what the triage's bound allows.
    void aRefusedItemIsAskedAgainOnItsScheduleAndStaysBounded()
    {
        EngineHarness engine;
        const auto clock = std::make_shared<FastClock>();
        engine.organiser->clock.now = [clock] { return clock->now(); };
        engine.settings->setAsksBeforeMoving(engine.folderID, false);
        RefusingService service(engine);
        engine.start();
        engine.watched.write("picture 000.txt", unprocessable + " picture 000.txt");
        const QString key = FolderScanner::item(engine.watched.file("picture 000.txt"))->key();
        const auto refusal = [&] { return TestSupport::await(engine.cache->refusals()).value(key); };
        const auto askedAboutIt = [&] {
            return std::count_if(service.bodies.begin(), service.bodies.end(),
                                 [](const QByteArray &body) { return body.contains("picture 000.txt"); });
        };
        QTRY_COMPARE_WITH_TIMEOUT(engine.organiser->refusals().count, 1, 30000);
        QVERIFY(quiet(engine));
        QCOMPARE(refusal().times, 1);
        const int bound = 1 + (2 * int(std::ceil(std::log2(RefusalTriage::batchSize))) + 2); // a request holding it
        QVERIFY(service.plans <= bound);

        qint64 previousWait = 0;
        const int again = int(RefusalTriage::askAgainAfter.size());
        for (int times = 1; times <= again; ++times) {
            if (times == 2) {
                engine.restart();
                engine.organiser->clock.now = [clock] { return clock->now(); };
                engine.start();
                QVERIFY(quiet(engine));
                QCOMPARE(refusal().times, times); // kept, and not asked again by the start
            }
            const SummaryCache::Refusal before = refusal();
            QVERIFY(before.askAgainAt);
            const qint64 wait = before.refusedAt.secsTo(*before.askAgainAt);
            QVERIFY2(wait > previousWait, qPrintable(QString::number(wait)));
            previousWait = wait;
            // A minute before its time, something else arrives; its pass finds the picture's time
            // not come yet, and the picture is asked about once it has, with nothing arriving.
            clock->skippedSecs += clock->now().secsTo(*before.askAgainAt) - 60;
            const qsizetype asked = askedAboutIt();
            const int plans = service.plans;
            engine.watched.write(QStringLiteral("note %1.txt").arg(times), "A plain note.");
            QTRY_COMPARE_WITH_TIMEOUT(filed(engine).size(), qsizetype(times), 30000);
            QCOMPARE(askedAboutIt(), asked);
            QTRY_VERIFY_WITH_TIMEOUT(askedAboutIt() > asked, 30000);
            QTRY_COMPARE_WITH_TIMEOUT(refusal().times, times + 1, 30000);
            QVERIFY(quiet(engine));
            QVERIFY2(service.plans - plans <= 1 + bound, qPrintable(QString::number(service.plans - plans)));
            QCOMPARE(engine.organiser->refusals().count, 1);
        }
        QCOMPARE(refusal().askAgainAt, std::nullopt);
        // Its own requests and its stand-ins (which carry nothing of it but the neutral name).
        const auto forIt = std::count_if(service.bodies.begin(), service.bodies.end(), [](const QByteArray &body) {
            return body.contains("picture 000.txt") || body.contains("[i1] untitled");
        });
        const qsizetype forNotes = service.bodies.size() - forIt;
        qInfo("a refused item, its first pass and %d questions again: %d planning requests (and %d for the notes "
              "that arrived), bound %d",
              again, int(forIt), int(forNotes), (again + 1) * bound);
        QVERIFY(forIt <= (again + 1) * bound);

        // A month on, it is asked about no more.
        clock->skippedSecs += 30 * 24 * 60 * 60;
        const qsizetype asked = askedAboutIt();
        engine.watched.write("note last.txt", "A plain note.");
        QTRY_COMPARE_WITH_TIMEOUT(filed(engine).size(), qsizetype(again + 1), 30000);
        QVERIFY(quiet(engine));
        QCOMPARE(askedAboutIt(), asked);
        QCOMPARE(engine.organiser->refusals().count, 1);
    }

    // Its name is part of what is sent, so a refused item renamed is asked about again; one
    // rewritten in place with the same size and modification time holds new content, and is too.
    void aRenamedOrRewrittenRefusedItemIsAskedAgain_data()
    {
        QTest::addColumn<bool>("rename");
        QTest::newRow("renamed") << true;
        QTest::newRow("rewritten in place, same size and time") << false;
    }
    void aRenamedOrRewrittenRefusedItemIsAskedAgain()
    {
        QFETCH(bool, rename);
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.settings->setAsksBeforeMoving(engine.folderID, false);
        RefusingService service(engine);
        engine.start();
        const QByteArray refused = unprocessable + " picture 000.txt";
        const QString path = engine.watched.write("picture 000.txt", refused);
        const QString key = FolderScanner::item(path)->key();
        QTRY_COMPARE_WITH_TIMEOUT(engine.organiser->refusals().count, 1, 30000);
        QVERIFY(quiet(engine));
        const int plans = service.plans;

        if (rename) {
            QVERIFY(QFile::rename(path, engine.watched.file("renamed 000.txt")));
            QTRY_VERIFY_WITH_TIMEOUT(std::any_of(service.bodies.begin() + plans, service.bodies.end(),
                                                 [](const QByteArray &body) { return body.contains("renamed 000.txt"); }),
                                     30000);
        } else {
            const std::filesystem::file_time_type modified = std::filesystem::last_write_time(path.toStdString());
            QByteArray plain = "A plain note after all.";
            plain.append(QByteArray(refused.size() - plain.size(), ' '));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite)); // the same inode, written over
            QCOMPARE(file.write(plain), refused.size());
            file.close();
            std::filesystem::last_write_time(path.toStdString(), modified);
            const auto now = FolderScanner::item(path);
            QCOMPARE(now->key(), key);
            QCOMPARE(now->size, qint64(refused.size()));
            QTRY_COMPARE_WITH_TIMEOUT(filed(engine), QStringList{"picture 000.txt"}, 30000);
        }
        QVERIFY(quiet(engine));
        QVERIFY(service.plans > plans);
    }

    // An error every request meets (here a 400 of an account without credit) is told apart by the
    // stand-in's request failing as well: the pass ends with the service's text after a few
    // requests, no item is refused or filed, and once the account works every item is planned.
    void anAccountEveryRequestFailsForRetiresNoItem()
    {
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.settings->setAsksBeforeMoving(engine.folderID, false);
        RefusingService service(engine);
        engine.start();
        service.accountFails = true;
        const QStringList names = namesOf(20, 3, QStringLiteral("head"));
        const int passes = engine.passCount();
        writeAll(engine, names);
        QVERIFY(engine.waitForPasses(passes + 1));
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->phase().is(Phase::Kind::Failed), 20000);
        QVERIFY(quiet(engine));
        QCOMPARE(engine.organiser->phase().text,
                 QStringLiteral("Request failed (400, invalid_request_error) \u2014 Your credit balance is too low."));
        // Per pass: the batch, its halves down to one item, that item's stand-in.
        QVERIFY2(service.plans <= 7 * engine.passCount(), qPrintable(QString::number(service.plans)));
        QCOMPARE(engine.organiser->refusals().count, 0);
        QVERIFY(engine.logLines("Could not be planned").isEmpty());
        QVERIFY(filed(engine).isEmpty());
        for (const ItemSnapshot &item : TestSupport::await(engine.cache->recent(30)))
            QCOMPARE(item.status, ItemStatus::Summarised);

        service.accountFails = false;
        engine.watched.write("good late.txt", "A plain note.");
        QTRY_COMPARE_WITH_TIMEOUT(filed(engine).size(), qsizetype(21), 30000);
        QVERIFY(quiet(engine));
        QCOMPARE(engine.organiser->refusals().count, 3);
    }

    // A pass that a rate limit ends after it found refused items keeps them: the retry a minute
    // later does not ask about them again.
    void refusalsFoundBeforeARateLimitAreKept()
    {
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.settings->setAsksBeforeMoving(engine.folderID, false);
        RefusingService service(engine);
        engine.start();
        service.rateLimitStandInsFrom = 3;
        writeAll(engine, namesOf(3, 3, QStringLiteral("head")));
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->phase().is(Phase::Kind::Retrying), 30000);
        QCOMPARE(TestSupport::await(engine.cache->refusals()).size(), qsizetype(2));
        QVERIFY(filed(engine).isEmpty());
        QStringList refusedFirst;
        for (const QString &line : engine.logLines("Could not be planned, left where it is: "))
            refusedFirst.append(line.section(QStringLiteral(": "), 1, 1));
        QCOMPARE(refusedFirst.size(), 2);

        const qsizetype asked = service.bodies.size();
        service.rateLimitStandInsFrom = 0;
        QTRY_COMPARE_WITH_TIMEOUT(filed(engine).size(), qsizetype(3), 30000);
        QVERIFY(quiet(engine));
        for (qsizetype i = asked; i < service.bodies.size(); ++i) {
            for (const QString &name : refusedFirst)
                QVERIFY2(!service.bodies[i].contains(name.toUtf8()), qPrintable(name));
        }
        QCOMPARE(engine.organiser->refusals().count, 3);
    }

    // The refused state is kept in the store: after a restart the refused items are counted again
    // and not asked about; one changed in place is read and asked about again, and filed.
    void refusedStateSurvivesARestartAndAChangedItemIsAskedAgain()
    {
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.settings->setAsksBeforeMoving(engine.folderID, false);
        RefusingService service(engine);
        engine.start();
        writeAll(engine, namesOf(4, 2, QStringLiteral("head")));
        QTRY_COMPARE_WITH_TIMEOUT(filed(engine).size(), qsizetype(4), 30000);
        QVERIFY(quiet(engine));
        QCOMPARE(engine.organiser->refusals().count, 2);

        engine.restart();
        const qsizetype callsBefore = engine.api.calls.size();
        service.plans = 0;
        engine.start();
        QVERIFY(quiet(engine));
        QCOMPARE(engine.organiser->refusals(), (Organiser::Refusals{2, "Could not process image."}));
        QCOMPARE(service.plans, 0);
        for (qsizetype i = callsBefore; i < engine.api.calls.size(); ++i)
            QVERIFY(!engine.api.calls[i].text.contains("picture"));

        // Changed in place (same identity, new content and size): asked about again, and now filed.
        const QString changed = engine.watched.file("picture 000.txt");
        const auto before = FolderScanner::item(changed);
        QVERIFY(before.has_value());
        engine.watched.write("picture 000.txt", "Now a plain note after all, and longer.");
        QCOMPARE(FolderScanner::item(changed)->key(), before->key());
        QTRY_VERIFY_WITH_TIMEOUT(filed(engine).contains("picture 000.txt"), 30000);
        QVERIFY(quiet(engine));
        QCOMPARE(engine.organiser->refusals().count, 1);
        QStringList left = engine.topLevel();
        left.removeAll("Docs");
        QCOMPARE(left, QStringList{"picture 001.txt"});
    }

    // An answer larger than any Kelvory asks for (over 8 MiB), sent for every request holding one
    // download: the download is set aside like any item the service refuses, and what arrives
    // afterwards is filed. Before, the pass failed whole and every later one sent the same items
    // again, so nothing that arrived afterwards was ever planned.
    void anOversizedAnswerForOneItemLeavesLaterArrivalsFiled()
    {
        EngineHarness engine;
        engine.organiser->clock.now = later;
        engine.settings->setAsksBeforeMoving(engine.folderID, false);
        RefusingService service(engine);
        engine.start();
        const auto answering = engine.api.server.responder;
        int oversized = 0;
        engine.api.server.responder = [&, answering](const LocalHTTPServer::Request &request) {
            if (request.body.contains("submit_move_plan") && request.body.contains("ANSWERED-AT-LENGTH")) {
                ++oversized;
                ++service.plans;
                return LocalHTTPServer::Reply{LocalHTTPServer::Reply::Kind::Raw, 0, {},
                                              "HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n" + QByteArray(1024, 'a'), 0};
            }
            return answering(request);
        };
        engine.watched.write("long.txt", "ANSWERED-AT-LENGTH");
        engine.watched.write("first.txt", "A plain note.");
        QTRY_COMPARE_WITH_TIMEOUT(filed(engine), QStringList{"first.txt"}, 30000);
        QVERIFY(quiet(engine));
        engine.watched.write("afterwards.txt", "Another plain note.");
        QTRY_COMPARE_WITH_TIMEOUT(filed(engine), (QStringList{"afterwards.txt", "first.txt"}), 30000);
        QVERIFY(quiet(engine));
        QVERIFY(FileSystem::exists(engine.watched.file("long.txt")));
        QCOMPARE(engine.organiser->phase(), Phase::idle());
        QCOMPARE(engine.organiser->refusals().count, 1);
        QVERIFY2(engine.organiser->refusals().reason.startsWith("The server sent a response too large for the app to read."),
                 qPrintable(engine.organiser->refusals().reason));
        // The batch, the item alone, the item again after its stand-in: then it is left alone.
        QCOMPARE(oversized, 3);
        const int asked = service.plans;
        QTest::qWait(6000); // a minute of the engine's clock
        QCOMPARE(service.plans, asked);
    }

    // Every answer oversized (a proxy in the way, say): no item is blamed, the window says what to
    // do and when it is tried again, the tries come ever further apart, and once the answers are
    // whole again what waited is filed.
    void oversizedAnswersToEveryRequestAreRetriedLessAndLessOften()
    {
        EngineHarness engine(true, std::chrono::milliseconds(20));
        engine.organiser->clock.now = later;
        engine.settings->setAsksBeforeMoving(engine.folderID, false);
        RefusingService service(engine);
        engine.start();
        const auto answering = engine.api.server.responder;
        bool inflated = true;
        engine.api.server.responder = [&, answering](const LocalHTTPServer::Request &request) {
            if (inflated && request.body.contains("submit_move_plan")) {
                ++service.plans;
                return LocalHTTPServer::Reply{LocalHTTPServer::Reply::Kind::Raw, 0, {},
                                              "HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n" + QByteArray(1024, 'a'), 0};
            }
            return answering(request);
        };
        engine.watched.write("note.txt", "A plain note.");
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->phase().is(Phase::Kind::Retrying), 20000);
        QVERIFY2(engine.organiser->phase().text.startsWith(AnthropicError::oversizedResponse().text())
                     && engine.organiser->phase().text.endsWith(" Retrying in a minute."),
                 qPrintable(engine.organiser->phase().text));
        const int first = service.plans;
        QCOMPARE(first, 2); // the item, then its stand-in: the error is every request's
        QCOMPARE(engine.organiser->refusals().count, 0);
        QTest::qWait(8 * 60 * 20); // eight minutes of the engine's clock: tries after 1, 3 and 7
        qInfo("%d planning requests in eight engine minutes", service.plans);
        QVERIFY2(service.plans <= 4 * first, qPrintable(QString::number(service.plans)));
        QVERIFY2(engine.organiser->phase().text.endsWith(" Retrying in 8 minutes.")
                     || engine.organiser->phase().text.endsWith(" Retrying in 16 minutes."),
                 qPrintable(engine.organiser->phase().text));

        inflated = false;
        engine.watched.write("afterwards.txt", "Another plain note.");
        QTRY_COMPARE_WITH_TIMEOUT(filed(engine), (QStringList{"afterwards.txt", "note.txt"}), 30000);
    }

    // Which failures are tried again later rather than shown as failed.
    void temporaryFailures_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("temporary");
        QTest::newRow("store busy") << 0 << true;
        QTest::newRow("store locked") << 1 << true;
        QTest::newRow("disk full") << 2 << true;
        QTest::newRow("store damaged") << 3 << false;
        QTest::newRow("HTTP 529") << 4 << true;
        QTest::newRow("HTTP 401") << 5 << false;
    }
    void temporaryFailures()
    {
        QFETCH(int, kind);
        QFETCH(bool, temporary);
        std::exception_ptr failure;
        switch (kind) {
        case 0: failure = std::make_exception_ptr(StoreError(SQLITE_BUSY, "database is locked")); break;
        case 1: failure = std::make_exception_ptr(StoreError(SQLITE_LOCKED_SHAREDCACHE, "locked")); break;
        case 2: failure = std::make_exception_ptr(StoreError(SQLITE_FULL, "database or disk is full")); break;
        case 3: failure = std::make_exception_ptr(StoreError(SQLITE_CORRUPT, "malformed")); break;
        case 4: failure = std::make_exception_ptr(AnthropicError::http(529)); break;
        default: failure = std::make_exception_ptr(AnthropicError::http(401)); break;
        }
        QCOMPARE(Organiser::isTemporaryFailure(failure), temporary);
    }

    void startRetriesBackOffToABound()
    {
        QCOMPARE(Organiser::startRetryDelay(0), 60);
        QCOMPARE(Organiser::startRetryDelay(1), 120);
        QCOMPARE(Organiser::startRetryDelay(4), 960);
        QCOMPARE(Organiser::startRetryDelay(5), 1800);
        QCOMPARE(Organiser::startRetryDelay(1000), 1800);
    }

    // Another program holds the store's write lock for longer than the busy wait while items
    // arrive: the pass waits to try again, and once the lock is gone every item is filed with no
    // further arrival.
    void aStoreLockedByAnotherProgramIsWaitedOut()
    {
        EngineHarness engine(true, std::chrono::milliseconds(100), 200);
        engine.organiser->clock.now = later;
        engine.settings->setAsksBeforeMoving(engine.folderID, false);
        RefusingService service(engine);
        engine.start();

        sqlite3 *foreign = nullptr;
        QCOMPARE(sqlite3_open(qPrintable(engine.home.file("store.sqlite")), &foreign), SQLITE_OK);
        QCOMPARE(sqlite3_exec(foreign, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        writeAll(engine, namesOf(8, 0, QStringLiteral("tail")));
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->phase().is(Phase::Kind::Retrying), 20000);
        QVERIFY2(engine.organiser->phase().text.contains("database is locked"), qPrintable(engine.organiser->phase().text));
        QVERIFY(engine.organiser->phase().text.endsWith(" Retrying in a minute."));
        QTest::qWait(3000); // half a minute of the engine's clock, still locked
        QVERIFY(filed(engine).isEmpty());
        QCOMPARE(sqlite3_exec(foreign, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(foreign);

        QTRY_COMPARE_WITH_TIMEOUT(filed(engine).size(), qsizetype(8), 30000);
        QVERIFY(quiet(engine));
        QCOMPARE(engine.organiser->phase(), Phase::idle());
    }

    // The same lock while the folder starts: it is not left unwatched until Kelvory restarts, but
    // started again once the lock is gone.
    void aStartThatMeetsALockedStoreIsTriedAgain()
    {
        EngineHarness engine(true, std::chrono::milliseconds(100), 200);
        engine.organiser->clock.now = later;
        sqlite3 *foreign = nullptr;
        QCOMPARE(sqlite3_open(qPrintable(engine.home.file("store.sqlite")), &foreign), SQLITE_OK);
        QCOMPARE(sqlite3_exec(foreign, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        TestSupport::await(engine.organiser->start(engine.watched.path()));
        QVERIFY(!engine.organiser->isWatching());
        QCOMPARE(engine.organiser->phase().kind, Phase::Kind::Retrying);
        QVERIFY2(engine.organiser->phase().text.startsWith("Couldn\u2019t read the folder: "), qPrintable(engine.organiser->phase().text));
        QVERIFY(engine.organiser->phase().text.endsWith(" Retrying in a minute."));
        // Still locked a minute later: tried again, and the wait doubles.
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->phase().text.endsWith(" Retrying in 2 minutes."), 15000);
        QCOMPARE(sqlite3_exec(foreign, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(foreign);
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->isWatching(), 30000);
        engine.watched.write("arrived.txt", "A plain note.");
        QTRY_VERIFY_WITH_TIMEOUT(engine.organiser->latestPlan().has_value(), 20000);

        // A folder removed while its start waits to be tried again is not started.
        engine.organiser->stop();
        QCOMPARE(sqlite3_open(qPrintable(engine.home.file("store.sqlite")), &foreign), SQLITE_OK);
        QCOMPARE(sqlite3_exec(foreign, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        TestSupport::await(engine.organiser->start(engine.watched.path()));
        QCOMPARE(engine.organiser->phase().kind, Phase::Kind::Retrying);
        engine.organiser->stop();
        QCOMPARE(sqlite3_exec(foreign, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(foreign);
        QTest::qWait(8000);
        QVERIFY(!engine.organiser->isWatching());
        QCOMPARE(engine.organiser->phase(), Phase::idle());
    }
};

QTEST_GUILESS_MAIN(RefusalsTest)
#include "tst_refusals.moc"

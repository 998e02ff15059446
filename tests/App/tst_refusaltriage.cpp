// The triage of planning requests against a stand-in service: items it refuses for their content
// (a picture it cannot process), anywhere among good ones, and an account every request fails for.

#include "App/RefusalTriage.h"

#include <QTest>

#include <cmath>
#include <functional>
#include <random>

namespace {

// n good items and k refused ones, the refused at the head, the tail, or spread evenly among them.
std::vector<ItemSnapshot> itemsOf(int good, int refused, const QString &order)
{
    std::vector<ItemSnapshot> items;
    const auto item = [](const QString &name) {
        ItemSnapshot snapshot;
        snapshot.key = QStringLiteral("key ") + name;
        snapshot.name = name;
        snapshot.status = ItemStatus::Summarised;
        snapshot.summary = name + QStringLiteral(" — its content");
        snapshot.thumbnail = QByteArray("jpeg");
        return snapshot;
    };
    for (int i = 0; i < good; ++i)
        items.push_back(item(QStringLiteral("good %1").arg(i)));
    for (int i = 0; i < refused; ++i) {
        std::size_t at = items.size();
        if (order == QLatin1String("head"))
            at = std::size_t(i);
        else if (order == QLatin1String("scattered"))
            at = std::size_t(i) * std::size_t(good + refused) / std::size_t(refused);
        items.insert(items.begin() + std::ptrdiff_t(std::min(at, items.size())), item(QStringLiteral("refused %1").arg(i)));
    }
    return items;
}

bool isRefused(const ItemSnapshot &item)
{
    return item.name.startsWith(QLatin1String("refused"));
}

struct Run
{
    QStringList answered; // items of answered requests, stand-ins left out
    QStringList refused;
    int requests = 0;
    bool everyRequest = false;
};

// Runs the triage against `fails`, which says whether the service fails the nth request (from 0).
Run runAgainst(std::vector<ItemSnapshot> items, const std::function<bool(int, const RefusalTriage::Request &)> &fails)
{
    RefusalTriage triage(std::move(items));
    Run run;
    for (std::optional<RefusalTriage::Request> request = triage.next(); request; request = triage.next()) {
        if (request->standIn) {
            // A stand-in carries nothing of the item's content, not even its name.
            const ItemSnapshot &standIn = request->items.front();
            if (request->items.size() != 1 || standIn.summary || standIn.thumbnail || standIn.kind
                || standIn.name.contains(QLatin1String("refused")) || standIn.name.contains(QLatin1String("good")))
                qFatal("a stand-in carried something of its item");
        }
        if (fails(run.requests++, *request)) {
            triage.failed(QStringLiteral("Could not process image."));
            continue;
        }
        triage.answered();
        if (!request->standIn) {
            for (const ItemSnapshot &item : request->items)
                run.answered.append(item.name);
        }
        if (run.requests > 100000)
            qFatal("triage never ended");
    }
    for (const RefusalTriage::Refused &refused : triage.refused()) {
        run.refused.append(refused.item.name);
        if (refused.reason != QLatin1String("Could not process image."))
            qFatal("the service's reason was lost");
    }
    run.everyRequest = triage.metAnErrorOfEveryRequest();
    if (run.requests != triage.requestsMade())
        qFatal("requests miscounted");
    return run;
}

// A service that refuses a request holding a refused item.
bool refusesContent(int, const RefusalTriage::Request &request)
{
    return std::any_of(request.items.begin(), request.items.end(), isRefused);
}

} // namespace

class RefusalTriageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every good item is answered in the one run, every refused one is set aside, and the requests
    // grow with the refused items (and the logarithm of a batch), not with the good ones.
    void refusedItemsAnywhereHoldBackNoGoodOne_data()
    {
        QTest::addColumn<QString>("order");
        QTest::addColumn<int>("refused");
        QTest::addColumn<int>("good");
        for (const char *order : {"head", "tail", "scattered"}) {
            for (const int refused : {1, 3, 10, 30}) {
                for (const int good : {20, 100, 500})
                    QTest::addRow("%s, %d refused among %d", order, refused, good) << QString::fromLatin1(order) << refused << good;
            }
        }
    }
    void refusedItemsAnywhereHoldBackNoGoodOne()
    {
        QFETCH(QString, order);
        QFETCH(int, refused);
        QFETCH(int, good);
        const std::vector<ItemSnapshot> items = itemsOf(good, refused, order);
        const Run run = runAgainst(items, refusesContent);

        QVERIFY(!run.everyRequest);
        QStringList expectedGood;
        QStringList expectedRefused;
        for (const ItemSnapshot &item : items)
            (isRefused(item) ? expectedRefused : expectedGood).append(item.name);
        QStringList answered = run.answered;
        answered.sort();
        expectedGood.sort();
        QCOMPARE(answered, expectedGood); // each good item answered exactly once
        QStringList found = run.refused;
        found.sort();
        expectedRefused.sort();
        QCOMPARE(found, expectedRefused);
        const int batches = (good + refused + RefusalTriage::batchSize - 1) / RefusalTriage::batchSize;
        const int bound = batches + refused * (2 * int(std::ceil(std::log2(RefusalTriage::batchSize))) + 2);
        QVERIFY2(run.requests <= bound, qPrintable(QStringLiteral("%1 requests, bound %2").arg(run.requests).arg(bound)));
    }

    // An account every request fails for (no credit left, a key revoked mid-run): triage ends
    // after a few requests, sets nothing aside, and leaves every item unanswered.
    void anErrorOfEveryRequestEndsTriageAndSetsNothingAside_data()
    {
        QTest::addColumn<int>("items");
        QTest::addColumn<int>("answeredFirst"); // requests answered before the account fails
        QTest::addColumn<int>("refused");
        QTest::newRow("one item") << 1 << 0 << 0;
        QTest::newRow("a batch") << 25 << 0 << 0;
        QTest::newRow("500 items") << 500 << 0 << 0;
        QTest::newRow("500 items, 30 refused") << 500 << 0 << 30;
        QTest::newRow("fails after 3 batches") << 500 << 3 << 0;
        QTest::newRow("fails in the middle of a split") << 500 << 8 << 30;
    }
    void anErrorOfEveryRequestEndsTriageAndSetsNothingAside()
    {
        QFETCH(int, items);
        QFETCH(int, answeredFirst);
        QFETCH(int, refused);
        QStringList refusedBefore;
        int failingFrom = -1;
        const Run run = runAgainst(itemsOf(items - refused, refused, QStringLiteral("head")),
                                   [&](int n, const RefusalTriage::Request &request) {
                                       if (n < answeredFirst)
                                           return refusesContent(n, request);
                                       if (failingFrom < 0)
                                           failingFrom = n;
                                       return true;
                                   });
        QVERIFY(run.everyRequest);
        // A request that failed, then halves of it down to one item, then that item's stand-in.
        QVERIFY2(run.requests - failingFrom <= 1 + int(std::ceil(std::log2(RefusalTriage::batchSize))) + 1,
                 qPrintable(QString::number(run.requests - failingFrom)));
        // Only an item whose stand-in was answered before the account failed is set aside.
        for (const QString &name : run.refused)
            QVERIFY(name.startsWith(QLatin1String("refused")));
        if (answeredFirst == 0)
            QCOMPARE(run.refused, QStringList());
    }

    // One failure may be chance (an answer cut off, a passing 400): an item whose request fails
    // once and is answered when asked again is answered, alone or in a batch, and nothing is set
    // aside. Only the same item failing again after its stand-in was answered is refused.
    void anItemFailingOnceIsAnsweredWhenAskedAgain_data()
    {
        QTest::addColumn<int>("items");
        QTest::addColumn<int>("failures"); // of the requests holding the item alone, from the first
        QTest::addColumn<bool>("refused");
        QTest::newRow("alone, fails once") << 1 << 1 << false;
        QTest::newRow("alone, fails twice") << 1 << 2 << true;
        QTest::newRow("in a batch, fails once alone") << 25 << 1 << false;
        QTest::newRow("in a batch, fails twice alone") << 60 << 2 << true;
    }
    void anItemFailingOnceIsAnsweredWhenAskedAgain()
    {
        QFETCH(int, items);
        QFETCH(int, failures);
        QFETCH(bool, refused);
        std::vector<ItemSnapshot> all = itemsOf(items, 0, QStringLiteral("tail"));
        const QString flaky = all[std::size_t(items / 2)].name;
        int failedAlone = 0;
        // Every batch holding the item fails; asked alone, it fails `failures` times.
        const Run run = runAgainst(all, [&](int, const RefusalTriage::Request &request) {
            const bool holds = std::any_of(request.items.begin(), request.items.end(),
                                           [&](const ItemSnapshot &item) { return item.name == flaky; });
            if (!holds)
                return false;
            return request.items.size() > 1 || failedAlone++ < failures;
        });
        QVERIFY(!run.everyRequest);
        QCOMPARE(run.refused, refused ? QStringList{flaky} : QStringList());
        QCOMPARE(run.answered.count(flaky), refused ? 0 : 1);
        QCOMPARE(run.answered.size(), qsizetype(items - (refused ? 1 : 0)));
    }

    // With 2 % of all requests failing at random, whatever they hold, no lone item is shelved:
    // each is answered in its first pass or, refused by chance, when it is asked again on its
    // schedule. Most downloads are planned alone.
    void randomFailuresShelveNoLoneItem()
    {
        std::mt19937 random(20261217);
        std::bernoulli_distribution fails(0.02);
        const auto byChance = [&](int, const RefusalTriage::Request &) { return fails(random); };
        const int items = 2000;
        int refusedFirst = 0;
        int everyRequest = 0;
        int shelved = 0;
        for (int i = 0; i < items; ++i) {
            std::vector<ItemSnapshot> lone = itemsOf(1, 0, QStringLiteral("tail"));
            Run run = runAgainst(lone, byChance);
            // A pass ended by an error of every request leaves the item to the next pass.
            while (run.everyRequest) {
                ++everyRequest;
                run = runAgainst(lone, byChance);
            }
            if (run.refused.isEmpty())
                continue;
            ++refusedFirst;
            bool answered = false;
            const QDateTime refusedAt = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
            for (int times = 1; !answered && RefusalTriage::askAgainAt(refusedAt, times); ++times) {
                Run again = runAgainst(lone, byChance);
                while (again.everyRequest)
                    again = runAgainst(lone, byChance);
                answered = again.refused.isEmpty();
            }
            shelved += answered ? 0 : 1;
        }
        qInfo("%d lone items, 2%% of requests failing: %d refused in their first pass, %d shelved, %d passes ended "
              "by an error taken for every request's",
              items, refusedFirst, shelved, everyRequest);
        QCOMPARE(shelved, 0);
        QVERIFY2(refusedFirst <= items / 200, qPrintable(QString::number(refusedFirst))); // ~0.04 % expected
    }

    // A refused item is asked about again unchanged a few times, ever further apart (hours, then
    // days), then not until it changes.
    void aRefusedItemIsAskedAgainOnAGrowingInterval()
    {
        const QDateTime at = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
        qint64 previous = 0;
        int times = 1;
        for (; RefusalTriage::askAgainAt(at, times); ++times) {
            const qint64 wait = at.secsTo(*RefusalTriage::askAgainAt(at, times));
            QVERIFY2(wait > previous, qPrintable(QString::number(times)));
            previous = wait;
        }
        QCOMPARE(times - 1, int(RefusalTriage::askAgainAfter.size()));
        QVERIFY(times - 1 >= 2 && times - 1 <= 5);
        QVERIFY(at.secsTo(*RefusalTriage::askAgainAt(at, 1)) >= 60 * 60); // hours
        QVERIFY(previous >= 24 * 60 * 60);                                // then days
        QCOMPARE(RefusalTriage::askAgainAt(at, 0), std::nullopt);
        QCOMPARE(RefusalTriage::askAgainAt(QDateTime(), 1), std::nullopt);

        SummaryCache::Refusal refusal{"k", "/f/a.png", std::nullopt, 1, "No.", at, "a.png", {}, 1, RefusalTriage::askAgainAt(at, 1)};
        QVERIFY(!RefusalTriage::isDue(refusal, refusal.askAgainAt->addSecs(-1)));
        QVERIFY(RefusalTriage::isDue(refusal, *refusal.askAgainAt));
        refusal.askAgainAt.reset();
        QVERIFY(!RefusalTriage::isDue(refusal, at.addYears(10)));
    }

    // What refused items cost over their whole schedule: k items refused every time among n, the
    // first pass and then each question again (the refused items then asked on their own), against
    // the bound of each pass.
    void requestsOverTheScheduleStayWithinTheBound_data()
    {
        QTest::addColumn<int>("refused");
        QTest::addColumn<int>("good");
        for (const int refused : {1, 3, 30})
            QTest::addRow("%d refused among %d", refused, 100) << refused << 100;
    }
    void requestsOverTheScheduleStayWithinTheBound()
    {
        QFETCH(int, refused);
        QFETCH(int, good);
        const auto boundOf = [](int n, int k) {
            return (n + RefusalTriage::batchSize - 1) / RefusalTriage::batchSize
                + k * (2 * int(std::ceil(std::log2(RefusalTriage::batchSize))) + 2);
        };
        Run run = runAgainst(itemsOf(good, refused, QStringLiteral("scattered")), refusesContent);
        int requests = run.requests;
        int bound = boundOf(good + refused, refused);
        QCOMPARE(run.refused.size(), qsizetype(refused));
        const int again = int(RefusalTriage::askAgainAfter.size());
        for (int times = 0; times < again; ++times) {
            run = runAgainst(itemsOf(0, refused, QStringLiteral("tail")), refusesContent);
            QCOMPARE(run.refused.size(), qsizetype(refused));
            requests += run.requests;
            bound += boundOf(refused, refused);
        }
        qInfo("%d refused among %d, first pass and %d questions again: %d requests, bound %d", refused,
              good + refused, again, requests, bound);
        QVERIFY(requests <= bound);
    }

    void nothingToAskAsksNothing()
    {
        RefusalTriage triage({});
        QCOMPARE(triage.next(), std::nullopt);
        QCOMPARE(triage.requestsMade(), 0);
    }

    // A refused item is asked about again once it changed: another size, another modification
    // time, or a modification time where it had none.
    void changedMeansResizedOrModified_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("modifiedOffsetMs"); // -1: no modification time
        QTest::addColumn<bool>("changed");
        QTest::newRow("as it was") << qint64(100) << 0 << false;
        QTest::newRow("resized") << qint64(101) << 0 << true;
        QTest::newRow("modified a millisecond later") << qint64(100) << 1 << true;
        QTest::newRow("modification time gone") << qint64(100) << -1 << true;
    }
    void changedMeansResizedOrModified()
    {
        QFETCH(qint64, size);
        QFETCH(int, modifiedOffsetMs);
        QFETCH(bool, changed);
        const QDateTime modified = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
        const SummaryCache::Refusal refusal{"k", "/f/a.png", modified, 100, "Could not process image.", modified, {}, {}, 1, {}};
        ScannedItem item;
        item.size = size;
        if (modifiedOffsetMs >= 0)
            item.modified = modified.addMSecs(modifiedOffsetMs).toLocalTime(); // the zone is no change
        QCOMPARE(RefusalTriage::hasChanged(refusal, item), changed);
    }

    // Its name is part of what is sent, so a new name is a change; so is new content written in
    // place with the same size and time (its change time moved). A refusal kept before names and
    // change times were recorded knows neither, and that is no change.
    void aNewNameOrContentWrittenInPlaceIsAChange_data()
    {
        QTest::addColumn<QString>("keptName");
        QTest::addColumn<qint64>("keptChange"); // -1: none kept
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("change");
        QTest::addColumn<bool>("changed");
        QTest::newRow("as it was") << "a.png" << qint64(5) << "a.png" << qint64(5) << false;
        QTest::newRow("renamed") << "a.png" << qint64(5) << "b.png" << qint64(5) << true;
        QTest::newRow("renamed, letter case only") << "a.png" << qint64(5) << "A.png" << qint64(5) << true;
        QTest::newRow("rewritten in place") << "a.png" << qint64(5) << "a.png" << qint64(6) << true;
        QTest::newRow("kept before names and change times") << "" << qint64(-1) << "a.png" << qint64(6) << false;
    }
    void aNewNameOrContentWrittenInPlaceIsAChange()
    {
        QFETCH(QString, keptName);
        QFETCH(qint64, keptChange);
        QFETCH(QString, name);
        QFETCH(qint64, change);
        QFETCH(bool, changed);
        const QDateTime modified = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
        const SummaryCache::Refusal refusal{"k", "/f/" + keptName, modified, 100, "Could not process image.", modified,
                                            keptName, keptChange >= 0 ? std::optional(keptChange) : std::nullopt, 1, {}};
        ScannedItem item;
        item.name = name;
        item.size = 100;
        item.modified = modified;
        item.changedNs = change;
        QCOMPARE(RefusalTriage::hasChanged(refusal, item), changed);
    }
};

QTEST_GUILESS_MAIN(RefusalTriageTest)
#include "tst_refusaltriage.moc"

// The triage of planning requests against a stand-in service: items it refuses for their content
// (a picture it cannot process), anywhere among good ones, and an account every request fails for.

#include "App/RefusalTriage.h"

#include <QTest>

#include <cmath>
#include <functional>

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
        const int bound = batches + refused * (2 * int(std::ceil(std::log2(RefusalTriage::batchSize))) + 1);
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
        const SummaryCache::Refusal refusal{"k", "/f/a.png", modified, 100, "Could not process image.", modified};
        ScannedItem item;
        item.size = size;
        if (modifiedOffsetMs >= 0)
            item.modified = modified.addMSecs(modifiedOffsetMs).toLocalTime(); // the zone is no change
        QCOMPARE(RefusalTriage::hasChanged(refusal, item), changed);
    }
};

QTEST_GUILESS_MAIN(RefusalTriageTest)
#include "tst_refusaltriage.moc"

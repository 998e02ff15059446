#include "Runtime/OrderedUuid.h"

#include <QSet>
#include <algorithm>
#include <QTest>

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::int64_t timeOf(const QUuid &id)
{
    return (std::int64_t(id.data1) << 16) | id.data2;
}

int counterOf(const QUuid &id)
{
    return id.data3 & 0x0FFF;
}

// QUuid::version() of this Qt knows versions up to 5.
int versionOf(const QUuid &id)
{
    return id.data3 >> 12;
}

// Stored ids are compared as the text the store keeps.
QString stored(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

} // namespace

class TestOrderedUuid : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void anIdIsAVersion7UuidOfItsTime()
    {
        std::int64_t lastMs = -1;
        std::uint32_t lastCounter = 0;
        const std::int64_t ms = 1'797'000'000'123;
        const QUuid id = OrderedUuid::make(ms, lastMs, lastCounter, ~std::uint64_t(0));
        QCOMPARE(versionOf(id), 7);
        QCOMPARE(id.variant(), QUuid::DCE);
        QCOMPARE(timeOf(id), ms);
        QCOMPARE(counterOf(id), 0);
        // The next id in the same millisecond counts on.
        QCOMPARE(counterOf(OrderedUuid::make(ms, lastMs, lastCounter, 0)), 1);
        // The text round-trips, as the store reads it back.
        QCOMPARE(QUuid::fromString(stored(id)), id);
    }

    // Whatever the clock does, each id sorts after the one before it, in the text the store keeps.
    void idsSortAsTheyWereMade_data()
    {
        QTest::addColumn<QList<qint64>>("clock");
        QTest::newRow("the clock moving on") << QList<qint64>{1000, 1001, 1005, 90'000};
        QTest::newRow("many in one millisecond") << QList<qint64>(5000, 2000);
        QTest::newRow("a millisecond's ids spent") << QList<qint64>(4096 * 2 + 3, 3000);
        QTest::newRow("the clock set back") << QList<qint64>{5000, 5001, 4000, 3000, 5001, 5002};
        QTest::newRow("the clock set far back") << QList<qint64>{1'797'000'000'000, 0, 0, 1};
    }
    void idsSortAsTheyWereMade()
    {
        QFETCH(QList<qint64>, clock);
        std::int64_t lastMs = -1;
        std::uint32_t lastCounter = 0;
        QString before;
        std::int64_t latest = -1;
        for (int i = 0; i < clock.size(); ++i) {
            // The random bits run down, so that only the time and counter can keep the order.
            const QUuid id = OrderedUuid::make(clock[i], lastMs, lastCounter, std::uint64_t(clock.size() - i));
            QVERIFY2(stored(id) > before, qPrintable(QStringLiteral("id %1 sorts before the one made before it").arg(i)));
            before = stored(id);
            // The time is the clock's, or just past the latest id's when the clock is behind it.
            QVERIFY(timeOf(id) >= clock[i]);
            QVERIFY(timeOf(id) >= latest);
            latest = timeOf(id);
        }
        QVERIFY(latest <= std::max<std::int64_t>(*std::max_element(clock.cbegin(), clock.cend()), 0) + clock.size() / 4096 + 1);
    }

    void idsMadeAtOnceOnSeveralThreadsAreDistinctAndOrderedPerThread()
    {
        constexpr int threads = 4;
        constexpr int each = 20'000;
        std::vector<std::vector<QUuid>> made(threads);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&made, t] {
                made[std::size_t(t)].reserve(each);
                for (int i = 0; i < each; ++i)
                    made[std::size_t(t)].push_back(OrderedUuid::next());
            });
        }
        for (std::thread &worker : workers)
            worker.join();
        QSet<QUuid> all;
        for (const std::vector<QUuid> &ids : made) {
            for (std::size_t i = 0; i < ids.size(); ++i) {
                QCOMPARE(versionOf(ids[i]), 7);
                if (i > 0)
                    QVERIFY(stored(ids[i]) > stored(ids[i - 1]));
                all.insert(ids[i]);
            }
        }
        QCOMPARE(all.size(), threads * each);
    }
};

QTEST_APPLESS_MAIN(TestOrderedUuid)
#include "tst_ordereduuid.moc"

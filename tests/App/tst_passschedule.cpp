// When passes come: requests merge, a pass in flight remembers what is asked meanwhile, and a
// retry after a passing failure holds every automatic request back to its own time (a person's is
// not), with a growing wait that starts again once a pass goes through.

#include "App/PassSchedule.h"

#include <QElapsedTimer>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// An engine second of 5 ms: a minute is 300 ms.
constexpr auto second = 5ms;

struct Fixture
{
    int started = 0;
    PassSchedule schedule{[this] {
        if (schedule.begin(blocked))
            ++started;
    }};
    bool blocked = false;

    // Lets the scheduled pass start (if due within `ms`) and ends it at once.
    void runFor(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            QTest::qWait(2);
            if (schedule.isInFlight())
                schedule.ended();
        }
    }
};

QDateTime at()
{
    return QDateTime::fromSecsSinceEpoch(1'800'000'000);
}

} // namespace

class PassScheduleTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Requests within each other's delay make one pass, and the settling time moves on with them.
    void requestsMergeIntoOnePass()
    {
        Fixture f;
        for (int i = 0; i < 5; ++i) {
            const std::optional<QDateTime> until = f.schedule.request(10, second, at().addSecs(i));
            // The time shown is the wait's, on the clock the engine's second runs by.
            QCOMPARE(until, std::optional<QDateTime>(at().addSecs(i).addMSecs(10 * second.count())));
            QTest::qWait(10);
        }
        QCOMPARE(f.started, 0);
        f.runFor(200);
        QCOMPARE(f.started, 1);
    }

    // A request whose time comes during a pass, or while a run blocks passes, is remembered and
    // handed back once, when it ends.
    void aRequestDuringAPassIsRemembered()
    {
        Fixture f;
        QVERIFY(f.schedule.begin(false));
        QVERIFY(!f.schedule.begin(false));
        QVERIFY(f.schedule.ended());
        QVERIFY(!f.schedule.ended());
        f.blocked = true;
        f.schedule.request(0, second, at());
        QTest::qWait(20);
        QCOMPARE(f.started, 0);
        QVERIFY(f.schedule.takeRemembered());
        QVERIFY(!f.schedule.takeRemembered());
    }

    // The worst case of the fault this type exists for: after a retry of 8 minutes, requests keep
    // coming every few engine seconds (a partial download waiting, the folder changing) and the
    // refused-item question falls due; not one pass starts before the retry's time, then one does.
    void aRetryHoldsEveryAutomaticRequestBack()
    {
        Fixture f;
        QVERIFY(f.schedule.begin(false));
        for (int tries = 0; tries < 3; ++tries)
            f.schedule.retry(RetrySchedule::Spacing::Growing, second);
        const QString wait = f.schedule.retry(RetrySchedule::Spacing::Growing, second);
        QCOMPARE(wait, QStringLiteral(" Retrying in 8 minutes."));
        QVERIFY(!f.schedule.ended());
        QVERIFY(f.schedule.isHolding());
        f.schedule.askAgainAt(at().addSecs(5), second, at());
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 8 * 60 * 5 - 300) {
            QCOMPARE(f.schedule.request(2, second, at()), std::nullopt); // joins the retry: nothing to show
            QTest::qWait(5);
        }
        QCOMPARE(f.started, 0);
        f.runFor(800);
        QCOMPARE(f.started, 1);
        QVERIFY(!f.schedule.isHolding());
        // The pass armed no retry: it went through, and a later stop waits a minute again.
        QVERIFY(f.schedule.begin(false));
        QCOMPARE(f.schedule.retry(RetrySchedule::Spacing::Growing, second), QStringLiteral(" Retrying in a minute."));
        f.schedule.ended();
    }

    // The growing wait: 1, 2, 4, 8, 16, then 30 minutes however often; a retry every minute leaves
    // the count alone.
    void theGrowingWaitIsBounded()
    {
        Fixture f;
        QStringList waits;
        for (int tries = 0; tries < 9; ++tries) {
            QVERIFY(f.schedule.begin(false));
            waits.append(f.schedule.retry(tries == 3 ? RetrySchedule::Spacing::EveryMinute : RetrySchedule::Spacing::Growing,
                                          second));
            f.schedule.ended();
        }
        QCOMPARE(waits, (QStringList{" Retrying in a minute.", " Retrying in 2 minutes.", " Retrying in 4 minutes.",
                                     " Retrying in a minute.", " Retrying in 8 minutes.", " Retrying in 16 minutes.",
                                     " Retrying in 30 minutes.", " Retrying in 30 minutes.", " Retrying in 30 minutes."}));
        f.schedule.stop();
    }

    // A person's request (starting, resuming, Plan Again) is not held back; pausing drops the
    // retry's pass and its hold, and stopping drops the question too.
    void aPersonsRequestIsNotHeldBack()
    {
        Fixture f;
        QVERIFY(f.schedule.begin(false));
        f.schedule.retry(RetrySchedule::Spacing::Growing, second);
        f.schedule.ended();
        QCOMPARE(f.schedule.requestNow(1, second, at()), std::optional<QDateTime>(at().addMSecs(second.count())));
        f.runFor(100);
        QCOMPARE(f.started, 1);

        QVERIFY(f.schedule.begin(false));
        f.schedule.retry(RetrySchedule::Spacing::EveryMinute, second);
        f.schedule.ended();
        f.schedule.cancelPending();
        QVERIFY(!f.schedule.isHolding());
        QVERIFY(!f.schedule.isPending());
        f.schedule.askAgainAt(at().addSecs(1), second, at());
        f.schedule.stop();
        f.runFor(500);
        QCOMPARE(f.started, 1);
    }
};

QTEST_GUILESS_MAIN(PassScheduleTest)
#include "tst_passschedule.moc"

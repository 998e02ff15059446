/*
 * Runs withTimeout against operations that finish in time, fail on their own, heed their
 * cancellation token or ignore it, and checks which value or exception reaches the caller and how
 * long that took. The coroutines in the anonymous namespace serve as the operations: a test hands
 * one over in a lambda that receives the token, and await turns the resulting task into a plain
 * value or a thrown exception. Elapsed times are compared with wide margins, as they depend on
 * event-loop timers.
 */
#include "Runtime/SerialExecutor.h"
#include "Runtime/Timeout.h"
#include "TestSupport.h"

#include <QTest>
#include <QThread>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <atomic>
#include <chrono>
#include <stdexcept>

using namespace std::chrono_literals;
using TestSupport::await;
using TestSupport::elapsedMs;
using Clock = std::chrono::steady_clock;

namespace {

// Sleeps on the event loop in 10 ms steps, stopping early when its token is cancelled.
QCoro::Task<int> cooperative(std::chrono::milliseconds duration, CancellationToken token, int value)
{
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
        // Checked once per 10 ms step, so a cancellation during a wait surfaces at the next step,
        // and a token cancelled beforehand throws before the first wait.
        if (token.isCancelled())
            throw CancelledError();
        QTimer timer;
        timer.start(10ms);
        co_await timer;
    }
    co_return value;
}

// Ignores its token: it ends only when its time is up.
QCoro::Task<int> stubborn(std::chrono::milliseconds duration, std::atomic<bool> *ended)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
    // The flag belongs to the caller and must outlive this coroutine.
    ended->store(true);
    co_return 7;
}

QCoro::Task<int> failsAtOnce()
{
    throw std::runtime_error("own failure");
    // Never reached, but it makes this function a coroutine, so the exception travels in the task
    // to whoever awaits it.
    co_return 0;
}

} // namespace

class TimeoutTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void resultPassesThrough()
    {
        const auto start = Clock::now();
        const int value = await(withTimeout<int>(500ms, [](CancellationToken t) { return cooperative(100ms, t, 42); }));
        QCOMPARE(value, 42);
        QVERIFY(elapsedMs(start) < 450);
    }

    void ownFailurePassesThrough()
    {
        try {
            await(withTimeout<int>(500ms, [](CancellationToken) { return failsAtOnce(); }));
            QFAIL("expected the operation's failure");
        } catch (const std::runtime_error &error) {
            QCOMPARE(QByteArray(error.what()), QByteArray("own failure"));
        } catch (const TimeoutError &) {
            QFAIL("own failure reported as a time-out");
        }
    }

    void cooperativeOperationTimesOutAtTheLimit()
    {
        const auto start = Clock::now();
        QVERIFY_THROWS_EXCEPTION(TimeoutError,
            await(withTimeout<int>(150ms, [](CancellationToken t) { return cooperative(2000ms, t, 1); })));
        const auto elapsed = elapsedMs(start);
        // The lower bound allows for a timer firing slightly early; the upper one is half the 2000
        // ms the operation would take uncancelled.
        QVERIFY2(elapsed >= 140 && elapsed < 1000, qPrintable(QString::number(elapsed)));
    }

    void stubbornOperationIsWaitedFor()
    {
        std::atomic<bool> ended{false};
        const auto start = Clock::now();
        QVERIFY_THROWS_EXCEPTION(TimeoutError,
            await(withTimeout<int>(100ms, [&ended](CancellationToken) { return stubborn(400ms, &ended); })));
        // Set only after the full 400 ms, so the exception was held back although the limit passed
        // at 100 ms.
        QVERIFY(ended.load());
        QVERIFY(elapsedMs(start) >= 350); // coarse timers may fire up to 5% early
    }

    void callersCancellationWinsOverTheDeadline()
    {
        CancellationToken caller;
        QTimer::singleShot(50ms, [caller] { caller.cancel(); });
        const auto start = Clock::now();
        QVERIFY_THROWS_EXCEPTION(CancelledError,
            await(withTimeout<int>(2000ms, [](CancellationToken t) { return cooperative(5000ms, t, 1); }, caller)));
        QVERIFY(elapsedMs(start) < 1000);
    }

    void callerCancelledBeforeStart()
    {
        CancellationToken caller;
        caller.cancel();
        QVERIFY_THROWS_EXCEPTION(CancelledError,
            await(withTimeout<int>(1000ms, [](CancellationToken t) { return cooperative(5000ms, t, 1); }, caller)));
    }

    void workOnAnotherThread()
    {
        // The shape extraction uses: blocking work on the pool, cancelled through its token.
        auto operation = [](CancellationToken token) -> QCoro::Task<int> {
            // The token is passed as a parameter because parameters are copied into the
            // coroutine's frame, while captures stay in the lambda object.
            return [](CancellationToken t) -> QCoro::Task<int> {
                auto work = [t] {
                    // Uncancelled, this takes at least 200 × 5 ms = 1 s; the 600 ms bound below
                    // therefore fails if the token is not heeded.
                    for (int i = 0; i < 200 && !t.isCancelled(); ++i)
                        QThread::msleep(5);
                    return t.isCancelled() ? -1 : 1;
                };
                co_return co_await runOn(workerPool(), work);
            }(token);
        };
        const auto start = Clock::now();
        QVERIFY_THROWS_EXCEPTION(TimeoutError, await(withTimeout<int>(100ms, operation)));
        QVERIFY(elapsedMs(start) < 600);
    }
};

QTEST_GUILESS_MAIN(TimeoutTest)
#include "tst_timeout.moc"

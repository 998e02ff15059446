/*
 * Runs small jobs through a SerialExecutor and checks what comes back: values, moved and not
 * copied, a typed error, the order of the jobs and the thread they ran on. The coroutines co_await
 * executor.run() and the tests wait for them with await(); the last two tests use submit()
 * directly. Each test has its own executor, which outlives the coroutines that hold a reference to
 * it.
 */
#include "Runtime/SerialExecutor.h"
#include "Runtime/Error.h"
#include "TestSupport.h"

#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

using TestSupport::await;

namespace {

QCoro::Task<int> addOn(SerialExecutor &executor, int a, int b)
{
    auto add = [a, b] { return a + b; };
    const int sum = co_await executor.run(add);
    co_return sum;
}

QCoro::Task<void> failOn(SerialExecutor &executor)
{
    co_await executor.run([] { throw Error(QStringLiteral("Couldn’t do it.")); });
}

// Counts the copies made of it on the thread that awaits the work.
struct Counted
{
    Counted() = default;
    // Copies share one counter, so a copy made and destroyed along the way still shows. Those made
    // on another thread than the caller's go uncounted.
    Counted(const Counted &other)
        : copiesOnCaller(other.copiesOnCaller)
        , caller(other.caller)
        , payload(other.payload)
    {
        if (QThread::currentThread() == caller)
            ++*copiesOnCaller;
    }
    // Declaring the copy constructor suppresses the implicit moves; without this one a move would
    // fall back to a copy and be counted.
    Counted(Counted &&) noexcept = default;
    Counted &operator=(const Counted &) = delete;
    Counted &operator=(Counted &&) noexcept = default;

    std::shared_ptr<std::atomic<int>> copiesOnCaller = std::make_shared<std::atomic<int>>(0);
    QThread *caller = nullptr;
    std::vector<int> payload;
};

// The copies the caller's thread made of the work's value, and the value's size.
QCoro::Task<std::pair<int, std::size_t>> countedOn(SerialExecutor &executor, QThread *caller)
{
    auto make = [caller] {
        Counted counted;
        counted.caller = caller;
        counted.payload.assign(1000, 7);
        return counted;
    };
    const Counted counted = co_await executor.run(make);
    co_return std::pair(counted.copiesOnCaller->load(), counted.payload.size());
}

// A unique_ptr cannot be copied, so this compiles only if the whole way back through run() and the
// task moves the value.
QCoro::Task<std::unique_ptr<std::vector<int>>> moveOnlyOn(SerialExecutor &executor)
{
    auto make = [] { return std::make_unique<std::vector<int>>(100, 1); };
    co_return co_await executor.run(make);
}

} // namespace

class ExecutorTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void valueComesBack()
    {
        SerialExecutor executor(QStringLiteral("test"));
        QCOMPARE(await(addOn(executor, 2, 3)), 5);
    }

    // A scan of 100,000 entries comes back to the main thread: copying it there, and freeing the
    // original there, would hold the window.
    void valueIsMovedToTheCallerNeverCopied()
    {
        SerialExecutor executor(QStringLiteral("test"));
        const auto [copies, size] = await(countedOn(executor, QThread::currentThread()));
        // The size shows that the payload arrived: zero copies of an emptied value would prove
        // nothing.
        QCOMPARE(size, std::size_t(1000));
        QCOMPARE(copies, 0);

        const std::unique_ptr<std::vector<int>> moveOnly = await(moveOnlyOn(executor));
        QVERIFY(moveOnly);
        QCOMPARE(moveOnly->size(), std::size_t(100));
    }

    void typedErrorComesBackWithItsText()
    {
        SerialExecutor executor(QStringLiteral("test"));
        try {
            await(failOn(executor));
            QFAIL("expected an error");
        } catch (const Error &error) {
            QCOMPARE(error.text(), QStringLiteral("Couldn’t do it."));
        }
    }

    void workRunsOneAtATimeInOrder()
    {
        SerialExecutor executor(QStringLiteral("test"));
        std::atomic<int> running{0};
        std::atomic<int> overlap{0};
        std::vector<int> order;
        QList<QFuture<void>> futures;
        for (int i = 0; i < 50; ++i) {
            // i is captured by value since the loop changes it; the rest is captured by reference,
            // so those locals must outlive the jobs.
            futures.append(executor.submit([&, i] {
                // fetch_add returns the value before the addition, so anything but 0 means another
                // job is still inside.
                if (running.fetch_add(1) != 0)
                    overlap.fetch_add(1);
                QThread::usleep(200);
                order.push_back(i);
                running.fetch_sub(1);
            }));
        }
        // The checks below read locals that the jobs write, order among them without a lock, so
        // the jobs have to be finished first.
        executor.drain();
        QCOMPARE(overlap.load(), 0);
        QCOMPARE(int(order.size()), 50);
        for (int i = 0; i < 50; ++i)
            QCOMPARE(order[size_t(i)], i);
    }

    void workRunsOffTheCallingThread()
    {
        SerialExecutor executor(QStringLiteral("test"));
        QThread *caller = QThread::currentThread();
        QThread *worker = executor.submit([] { return QThread::currentThread(); }).result();
        QVERIFY(worker != caller);
    }
};

QTEST_GUILESS_MAIN(ExecutorTest)
#include "tst_executor.moc"

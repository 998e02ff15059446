#include "Runtime/SerialExecutor.h"
#include "Runtime/Error.h"
#include "TestSupport.h"

#include <QTest>
#include <QThread>

#include <atomic>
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
            futures.append(executor.submit([&, i] {
                if (running.fetch_add(1) != 0)
                    overlap.fetch_add(1);
                QThread::usleep(200);
                order.push_back(i);
                running.fetch_sub(1);
            }));
        }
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

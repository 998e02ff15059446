#pragma once

#include <QFuture>
#include <QPromise>
#include <QString>
#include <QThreadPool>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

// Runs `work` on `pool` and hands its value, or its exception, back through a future.
// Awaiting the future from a coroutine resumes the coroutine on the awaiting thread.
template<typename F>
auto runOn(QThreadPool &pool, F work) -> QFuture<std::invoke_result_t<F &>>
{
    using R = std::invoke_result_t<F &>;
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    pool.start([promise, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                work();
            } else {
                promise->addResult(work());
            }
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

// Awaits `future` and moves its value out of it. Awaiting a QFuture directly copies its value
// and leaves the original to be freed wherever the future's last copy goes.
template<typename R>
QCoro::Task<R> awaitTaking(QFuture<R> future)
{
    // Rethrows the work's exception, if any.
    co_await qCoro(QFuture<void>(future)).waitForFinished();
    if constexpr (std::is_void_v<R>)
        co_return;
    else
        co_return future.takeResult();
}

// A serial executor: one thread, one queue. Work posted to it runs one item at a time, in order.
// This is how an actor is built here: the file actor and each store own one.
class SerialExecutor
{
public:
    explicit SerialExecutor(const QString &name);
    ~SerialExecutor(); // finishes the queued work first
    SerialExecutor(const SerialExecutor &) = delete;
    SerialExecutor &operator=(const SerialExecutor &) = delete;

    // Queue `work`; the future yields its value or rethrows its exception.
    template<typename F>
    auto submit(F work)
    {
        return runOn(m_pool, std::move(work));
    }

    // Await `work` from a coroutine. Name the lambda first when it captures by value:
    //     auto scan = [folder] { return FolderScanner::scanTopLevel(folder); };
    //     auto items = co_await executor.run(scan);
    // g++ 12 destroys a capturing lambda written inside a co_await expression twice.
    // The value is moved, never copied, out of the future: a scan of 100,000 entries handed back
    // to the main thread costs that thread nothing.
    template<typename F>
    auto run(F work) -> QCoro::Task<std::invoke_result_t<F &>>
    {
        return awaitTaking(submit(std::move(work)));
    }

    // Blocks until everything queued so far has run (tests, shutdown).
    void drain();

private:
    QThreadPool m_pool;
};

// The shared pool for long waits (text recognition, page rendering, media probing) so that they
// never hold a serial executor.
QThreadPool &workerPool();

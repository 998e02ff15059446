#pragma once

#include <QFuture>
#include <QObject>
#include <QPromise>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <memory>

// Waits for the next emission of a signal without arguments, or for the sender's destruction.
// Awaiting a signal directly is unsound when it fires again before the waiter resumes (the second
// queued emission reaches a waiter already gone); this waits through a future instead.
template<typename Sender, typename Signal>
QCoro::Task<void> nextSignal(Sender *sender, Signal signal)
{
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    const auto finish = [promise] {
        if (!promise->future().isFinished())
            promise->finish();
    };
    const QMetaObject::Connection emitted = QObject::connect(sender, signal, sender, finish, Qt::SingleShotConnection);
    const QMetaObject::Connection gone = QObject::connect(sender, &QObject::destroyed, finish);
    co_await future;
    QObject::disconnect(emitted);
    QObject::disconnect(gone);
}

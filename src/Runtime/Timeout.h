#pragma once

#include "Runtime/Cancellation.h"
#include "Runtime/Error.h"

#include <QObject>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace TimeLimits::detail {

// Who ended a race first. Lives on the awaiting thread; other threads reach it only through
// queued calls, and it is deleted with deleteLater so no thread deletes it under another.
class Race : public QObject
{
    Q_OBJECT
public:
    enum class Winner { None, Operation, Deadline, Caller };

    Winner winner = Winner::None;
    bool operationEnded = false;

    void decide(Winner candidate);
    void endOperation();
    // Starts the deadline and listens to the caller's token.
    static void arm(const std::shared_ptr<Race> &race, std::chrono::milliseconds limit, const CancellationToken &caller);
    void disarm();

    static std::shared_ptr<Race> make();

Q_SIGNALS:
    void decided();
    void operationFinished();

private:
    CancellationToken m_caller;
    int m_callerCallback = 0;
};

template<typename T>
struct Outcome
{
    std::optional<T> value;
    std::exception_ptr failure;
};
template<>
struct Outcome<void>
{
    std::exception_ptr failure;
};

template<typename T>
QCoro::Task<void> drive(QCoro::Task<T> operation, std::shared_ptr<Race> race, std::shared_ptr<Outcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(operation);
        } else {
            outcome->value.emplace(co_await std::move(operation));
        }
    } catch (...) {
        outcome->failure = std::current_exception();
    }
    race->endOperation();
}

} // namespace TimeLimits::detail

// Runs `operation` against `limit`. The operation receives a token that is cancelled when the limit
// passes first or when `caller` is cancelled.
// - The operation's own value or failure passes through unchanged when it ends first.
// - When the limit passes first: TimeoutError. When the caller is cancelled first: CancelledError.
// - Either way the call returns only after the operation has ended too; an operation that ignores
//   cancellation is waited for and what it then produces is discarded.
template<typename T>
QCoro::Task<T> withTimeout(std::chrono::milliseconds limit,
                           std::function<QCoro::Task<T>(CancellationToken)> operation,
                           CancellationToken caller = {})
{
    using namespace TimeLimits::detail;
    auto race = Race::make();
    auto outcome = std::make_shared<Outcome<T>>();
    const CancellationToken operationToken = caller.child();

    Race::arm(race, limit, caller);
    QCoro::Task<void> driver = drive<T>(operation(operationToken), race, outcome);
    if (race->winner == Race::Winner::None)
        co_await qCoro(race.get(), &Race::decided);
    race->disarm();

    if (race->winner != Race::Winner::Operation) {
        operationToken.cancel();
        if (!race->operationEnded)
            co_await qCoro(race.get(), &Race::operationFinished);
        if (race->winner == Race::Winner::Deadline)
            throw TimeoutError();
        throw CancelledError();
    }
    if (outcome->failure)
        std::rethrow_exception(outcome->failure);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*outcome->value);
}

#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// A cancellation flag shared between the code that may stop work and the work itself.
// Copies share one state. Work checks isCancelled() (any thread) where it can stop cleanly;
// onCancel() lets a waiter react at once (the callback runs on the thread that cancels).
class CancellationToken
{
public:
    CancellationToken();

    void cancel() const;
    bool isCancelled() const noexcept;
    // Throws CancelledError once cancelled.
    void throwIfCancelled() const;

    // Calls `callback` once when cancelled (at once when already cancelled). Returns an id for
    // removeCallback(). Callbacks run outside the token's lock.
    int onCancel(std::function<void()> callback) const;
    void removeCallback(int id) const;

    // A token that is cancelled when this one is (but can also be cancelled alone).
    CancellationToken child() const;

private:
    struct State;
    explicit CancellationToken(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

/*
 * Copies of a token act on one shared State, whose mutex orders cancel() against onCancel(). A
 * callback is either stored before the flag flips, and run by cancel(), or finds the flag set and
 * runs at once in onCancel(). child() builds on this by registering a callback that cancels the
 * child's state.
 */
#include "Runtime/Cancellation.h"

#include "Runtime/Error.h"

struct CancellationToken::State
{
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    int nextId = 1;
    std::vector<std::pair<int, std::function<void()>>> callbacks;
};

CancellationToken::CancellationToken() : m_state(std::make_shared<State>()) {}

void CancellationToken::cancel() const
{
    std::vector<std::pair<int, std::function<void()>>> toRun;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->cancelled.exchange(true))
            return;
        // Taken out under the lock and run after it, so a callback may call onCancel() or
        // removeCallback() on this token without deadlock.
        toRun.swap(m_state->callbacks);
    }
    for (auto &entry : toRun)
        entry.second();
}

bool CancellationToken::isCancelled() const noexcept
{
    return m_state->cancelled.load();
}

void CancellationToken::throwIfCancelled() const
{
    if (isCancelled())
        throw CancelledError();
}

int CancellationToken::onCancel(std::function<void()> callback) const
{
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->cancelled.load()) {
            const int id = m_state->nextId++;
            m_state->callbacks.emplace_back(id, std::move(callback));
            return id;
        }
    }
    callback();
    return 0;
}

// A callback that cancel() has already taken out still runs.
void CancellationToken::removeCallback(int id) const
{
    std::lock_guard lock(m_state->mutex);
    std::erase_if(m_state->callbacks, [id](const auto &entry) { return entry.first == id; });
}

CancellationToken CancellationToken::child() const
{
    CancellationToken result;
    // The child's state holds no reference back, so a long-lived parent keeps only a small closure.
    std::weak_ptr<State> weakChild = result.m_state;
    onCancel([weakChild] {
        if (auto state = weakChild.lock())
            CancellationToken(state).cancel();
    });
    return result;
}

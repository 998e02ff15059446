#include "Persistence/JournalAhead.h"

#include "Runtime/SerialExecutor.h"

#include <utility>

namespace {

// The journal's own thread, shared by every writer: a series is written ahead on it while the
// mover's thread makes the series before it.
SerialExecutor &journalThread()
{
    static SerialExecutor executor(QStringLiteral("Journal ahead"));
    return executor;
}

} // namespace

std::function<void()> &JournalAhead::Testing::committed()
{
    static std::function<void()> hook;
    return hook;
}

void JournalAhead::Testing::setCommitted(std::function<void()> hook)
{
    committed() = std::move(hook);
}

JournalAhead::JournalAhead(std::shared_ptr<StoreContainer> container) : m_container(std::move(container)) {}

JournalAhead::~JournalAhead()
{
    drain();
}

QFuture<void> JournalAhead::queued(std::function<void()> work)
{
    return m_queued.emplace_back(journalThread().submit(
        [failure = m_failure, failed = m_failed, work = std::move(work)] {
            // Work queued after a failure would write on rows that are not there.
            if (*failure)
                std::rethrow_exception(*failure);
            try {
                work();
            } catch (...) {
                *failure = std::current_exception();
                failed->store(true, std::memory_order_release);
                throw;
            }
        }));
}

void JournalAhead::then(std::function<void()> told)
{
    m_queued.push_back(journalThread().submit([failure = m_failure, told = std::move(told)] {
        if (!*failure)
            told();
    }));
}

void JournalAhead::waitForQueued()
{
    for (QFuture<void> &work : std::exchange(m_queued, {})) {
        try {
            work.waitForFinished();
        } catch (...) {
            // Every later piece failed with the first failure, which m_failure holds.
        }
    }
    if (*m_failure)
        std::rethrow_exception(*m_failure);
}

void JournalAhead::drain() noexcept
{
    try {
        waitForQueued();
    } catch (...) {
        // Thrown already, or left to the next start, which settles the rows by the disk.
    }
}

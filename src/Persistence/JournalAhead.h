#pragma once

#include "Persistence/Sqlite.h"
#include "Persistence/StoreContainer.h"

#include <QFuture>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

// The journal's own thread, on which a writer writes the next series of changes ahead while the
// mover's thread makes the series before it (an apply's moves, an undo's moves back). Shared by
// the run writer and the undo's marker, so that the rule "a row is durable before the step on disk
// that relies on it" has one place for work written ahead: the work commits, then syncs the store
// (when it is told to), and the mover waits for it (waitForQueued()) before the first step that
// relies on its rows.
// A failure of the work is kept: the work queued after it is not done (it would write on rows
// that are not there), and it is thrown on the writer's thread by the next waitForQueued(), so a
// step that relies on rows that could not be written is never made.
// Every piece of work ends by itself (its statements, or the busy time-out of a lock held
// elsewhere), so every wait for it ends.
class JournalAhead
{
public:
    explicit JournalAhead(std::shared_ptr<StoreContainer> container);
    // Waits for the queued work; its failure has been left to the next start by then.
    ~JournalAhead();
    JournalAhead(const JournalAhead &) = delete;
    JournalAhead &operator=(const JournalAhead &) = delete;

    // Whether the work is made durable before the step on disk that relies on it.
    enum class Sync { No, BeforeTheDisk };

    // Runs `work(lease)` in a write transaction on the journal's thread, after the work queued
    // before it, and then (Sync::BeforeTheDisk) makes the store durable, without the lease, so
    // that the mover's own writes go on while the disk syncs. The future ends once it is done.
    template<typename Work>
    QFuture<void> queue(Work work, Sync sync)
    {
        return queued([container = m_container, sync, work = std::move(work)]() mutable {
            {
                StoreContainer::Lease lease = container->lease();
                Sqlite::Transaction transaction(lease.connection(), Sqlite::Transaction::Kind::Write);
                work(lease);
                transaction.commit();
            }
            if (sync == Sync::BeforeTheDisk) {
                if (const std::function<void()> &hook = Testing::committed())
                    hook();
                container->makeDurable();
            }
        });
    }
    // Runs `told` on the journal's thread once the work queued before it is done, unless it failed.
    void then(std::function<void()> told);
    // Waits for the queued work; its first failure is thrown here and by every call after it.
    void waitForQueued();
    // Waits for the queued work without throwing: for a writer that is stopping because of a
    // failure of its own, so that nothing it queued is written after it has stopped.
    void drain() noexcept;
    // Whether queued work failed; read without waiting.
    bool failed() const { return m_failed->load(std::memory_order_acquire); }

    // Seam for the kill tests: run on the journal's thread after work to be synced committed,
    // before the sync. Not for production code.
    struct Testing
    {
        static std::function<void()> &committed();
        static void setCommitted(std::function<void()> hook);
    };

private:
    QFuture<void> queued(std::function<void()> work);

    std::shared_ptr<StoreContainer> m_container;
    std::vector<QFuture<void>> m_queued;
    // The first failure of the queued work, set on the journal's thread; read on the writer's
    // once it waited for the work.
    std::shared_ptr<std::exception_ptr> m_failure = std::make_shared<std::exception_ptr>();
    // Set on the journal's thread once m_failure holds the failure; read on the writer's without
    // waiting.
    std::shared_ptr<std::atomic<bool>> m_failed = std::make_shared<std::atomic<bool>>(false);
};

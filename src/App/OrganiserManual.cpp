// The one manual-run slot (Organise or Restructure), its stop, and Plan Again.

#include "App/Organiser.h"

#include "App/OrganiserTask.h"
#include "Core/FileActor.h"
#include "Watch/FolderScanner.h"

// Starts, stops and repeats the manual runs, which share m_manualRun as their single slot. A start
// fills the slot, signals the change and hands the slot's token to a coroutine, which awaits the
// reorganise or restructure and then calls finishManualRun. Plan Again goes by the latest plan's
// mode: it starts the same kind of manual run, or else requeues planned items and starts a pass.
// The last two coroutines hand item keys to the cache and log a failure instead of passing it on.
void Organiser::startReorganise()
{
    startManualRun(false, {});
}

void Organiser::startRestructure(QSet<QString> keep)
{
    // Checked here as well as in startManualRun, because a refused request must not replace the
    // keep set that belongs to the run in progress.
    if (m_manualRun)
        return;
    // Kept for replan, which starts the next Restructure with the same set.
    m_restructureKeep = keep;
    startManualRun(true, std::move(keep));
}

void Organiser::startManualRun(bool isRestructure, QSet<QString> keep)
{
    if (m_manualRun)
        return;
    // The slot is taken before the run's first step, so that a second request can never start
    // another run beside it.
    m_manualRun = ManualRun{};
    Q_EMIT manualRunActiveChanged();
    manualRunTask(isRestructure, std::move(keep), m_manualRun->token);
}

QCoro::Task<void> Organiser::manualRunTask(bool isRestructure, QSet<QString> keep, CancellationToken token)
{
    OrganiserTask task(this);
    if (isRestructure)
        co_await restructure(std::move(keep), token);
    else
        co_await reorganise(token);
    if (task)
        finishManualRun();
}

void Organiser::cancelManualRun()
{
    if (m_manualRun)
        m_manualRun->token.cancel();
}

QCoro::Task<void> Organiser::replan()
{
    OrganiserTask task(this);
    if (!m_folder)
        co_return;
    if (m_latestPlan && m_latestPlan->mode == ValidatedPlan::Mode::Reorganise) {
        startReorganise();
        co_return;
    }
    if (m_latestPlan && m_latestPlan->mode == ValidatedPlan::Mode::Restructure) {
        startRestructure(m_restructureKeep);
        co_return;
    }
    auto cache = m_cache;
    try {
        auto scan = [folder = *m_folder] { return FolderScanner::scanTopLevel(folder); };
        const std::vector<ScannedItem> items = co_await FileActor::shared().run(scan);
        QSet<QString> present;
        // Keys come from the folder as it is now: if A and B were planned and B has since gone,
        // only A's key reaches requeuePlanned.
        for (const ScannedItem &item : items)
            present.insert(item.key());
        co_await cache->requeuePlanned(present);
    } catch (...) {
        // A failed scan or requeue ends here, before cancelPending, so a retry already pending is
        // not cancelled.
        const QString text = errorText(std::current_exception());
        if (task)
            setPhase(Phase::failed(text));
        co_return;
    }
    if (!task)
        co_return;
    // The person asked: no retry holds this pass back.
    m_schedule.cancelPending();
    startPass();
}

QCoro::Task<void> Organiser::offerAgain(QSet<QString> keys)
{
    OrganiserTask task(this);
    auto cache = m_cache;
    int requeued = 0;
    std::exception_ptr failure;
    try {
        requeued = co_await cache->offerAgain(std::move(keys));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!task.current() || !m_folder)
        co_return;
    // A count of 0 schedules nothing; 1 or more schedules a single run with the debounce delay.
    if (failure)
        m_log.error(QStringLiteral("Couldn\u2019t offer planned items again: %1").arg(errorText(failure)));
    else if (requeued > 0)
        scheduleRun(m_settings.debounceSeconds());
}

QCoro::Task<void> Organiser::releaseHeld(QSet<QString> keys)
{
    OrganiserTask task(this);
    auto cache = m_cache;
    try {
        co_await cache->releaseHeld(QStringList(keys.cbegin(), keys.cend()));
    } catch (...) {
        // Left held, they are offered again at the next start: nothing is filed unasked.
        if (task)
            m_log.error(QStringLiteral("Couldn\u2019t set aside a plan\u2019s items: %1").arg(errorText(std::current_exception())));
    }
}

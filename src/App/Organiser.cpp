#include "App/Organiser.h"

#include "App/FolderAdoption.h"
#include "App/JournalSettlement.h"
#include "App/OrganiserTask.h"
#include "App/RefusalTriage.h"
#include "Runtime/Counts.h"
#include "Runtime/Signals.h"
#include "Runtime/Text.h"
#include "Core/FileActor.h"
#include "Core/NamePattern.h"
#include "Move/Mover.h"
#include "Persistence/StoredItemMatch.h"
#include "Platform/FileSystem.h"
#include "Plan/Planner.h"
#include "Watch/FolderScanner.h"
#include "Watch/SettleCheck.h"

#include <QLocale>
#include <QUrl>


#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

OrganiserTask::OrganiserTask(Organiser *organiser) : m_organiser(organiser), m_watch(organiser->m_watch)
{
    ++organiser->m_tasksInFlight;
}

bool OrganiserTask::current() const
{
    const Organiser *organiser = m_organiser.data();
    return organiser && organiser->m_watch == m_watch;
}

OrganiserTask::~OrganiserTask()
{
    if (Organiser *organiser = m_organiser.data()) {
        --organiser->m_tasksInFlight;
        Q_EMIT organiser->taskEnded();
    }
}

Organiser::Organiser(SettingsStore &settings, std::shared_ptr<SummaryCache> cache, std::shared_ptr<ActivityStore> activity,
                     KeychainStore keychain, AnthropicClient client, QObject *parent)
    : QObject(parent), m_settings(settings), m_cache(std::move(cache)), m_activity(std::move(activity)),
      m_keychain(std::move(keychain)), m_client(std::move(client)), m_phaseStartedAt(clock.now())
{
    m_muteEnd.setSingleShot(true);
    connect(&m_muteEnd, &QTimer::timeout, this, &Organiser::serveDeferredRequests);
}

Organiser::~Organiser()
{
    if (m_watcher)
        m_watcher->stop();
}

// Observed state: each setter signals only on a real change.

void Organiser::setPhase(const Phase &phase)
{
    if (phase == m_phase)
        return;
    m_phase = phase;
    m_phaseStartedAt = now();
    if (phase.is(Phase::Kind::Summarising))
        m_runSummaries = phase.total;
    if (phase.is(Phase::Kind::Scanning)) {
        m_runSummaries = 0;
        m_runExtraCalls = 0;
    }
    Q_EMIT phaseChanged();
}

void Organiser::setWaiting(std::vector<Waiting> waiting)
{
    if (waiting == m_waiting)
        return;
    m_waiting = std::move(waiting);
    Q_EMIT waitingChanged();
}

void Organiser::setRecent(std::vector<ItemSnapshot> recent)
{
    if (recent == m_recent)
        return;
    m_recent = std::move(recent);
    Q_EMIT recentChanged();
}

void Organiser::setLatestPlan(const std::optional<ValidatedPlan> &plan)
{
    if (plan == m_latestPlan)
        return;
    // A plan of new items that goes away undecided (discarded, applied, the folder no longer
    // watched) leaves what it still held planned: not offered again unless the person asks.
    if (!plan && m_latestPlan && m_latestPlan->mode == ValidatedPlan::Mode::Incremental && !m_heldPlanItems.isEmpty())
        releaseHeld(std::exchange(m_heldPlanItems, {}));
    m_latestPlan = plan;
    const bool wholeFolderPlan = plan && plan->mode != ValidatedPlan::Mode::Incremental;
    if (!wholeFolderPlan && !m_itemsToOfferAgain.isEmpty())
        offerAgain(std::exchange(m_itemsToOfferAgain, {}));
    Q_EMIT latestPlanChanged();
}

void Organiser::setLastRunMessage(const std::optional<QString> &message)
{
    if (message == m_lastRunMessage)
        return;
    m_lastRunMessage = message;
    Q_EMIT lastRunMessageChanged();
}

void Organiser::setIsWatching(bool watching)
{
    if (watching == m_isWatching)
        return;
    m_isWatching = watching;
    Q_EMIT isWatchingChanged();
}

void Organiser::setLastRun(const std::optional<RunSnapshot> &run)
{
    if (run == m_lastRun)
        return;
    m_lastRun = run;
    Q_EMIT lastRunChanged();
}

void Organiser::bumpActivityVersion()
{
    ++m_activityVersion;
    Q_EMIT activityVersionChanged();
}

void Organiser::setLastSkips(std::vector<Mover::Skip> skips)
{
    if (skips == m_lastSkips)
        return;
    m_lastSkips = std::move(skips);
    Q_EMIT lastSkipsChanged();
}

void Organiser::setFiledToday(int count)
{
    if (count == m_filedToday)
        return;
    m_filedToday = count;
    Q_EMIT filedTodayChanged();
}

void Organiser::setItemCount(std::optional<int> count)
{
    if (count == m_itemCount)
        return;
    m_itemCount = count;
    Q_EMIT itemCountChanged();
}

int Organiser::startRetryDelay(int attempts)
{
    return RetrySchedule::delay(RetrySchedule::Spacing::Growing, attempts);
}

void Organiser::setRefusals(const Refusals &refusals)
{
    if (refusals == m_refusals)
        return;
    m_refusals = refusals;
    Q_EMIT refusalsChanged();
}

std::chrono::milliseconds Organiser::seconds(double count) const
{
    return std::chrono::milliseconds(std::llround(count * double(clock.second.count())));
}

// Derived state.

std::optional<QString> Organiser::planningStatus() const
{
    using K = Phase::Kind;
    switch (m_phase.kind) {
    case K::Summarising:
    case K::Describing:
    case K::PlanningBatch:
    case K::Scanning:
    case K::Planning:
        return QStringLiteral("Planning\u2026");
    default:
        break;
    }
    if (m_manualRun)
        return QStringLiteral("Planning\u2026");
    return std::nullopt;
}

bool Organiser::isPaused() const
{
    return m_settings.paused(folderID);
}

void Organiser::setPaused(bool paused)
{
    m_settings.setPaused(folderID, paused);
    if (paused) {
        m_schedule.cancelPending();
        if (!m_schedule.isInFlight())
            setPhase(Phase::idle());
    } else if (m_folder) {
        scheduleAskedRun(1);
    }
}

std::optional<double> Organiser::progress(const QDateTime &at) const
{
    return estimate(m_phase, {m_runSummaries, m_runCalls, m_runExtraCalls, m_manualRun.has_value()},
                    double(m_phaseStartedAt.msecsTo(at)) / 1000.0);
}

std::optional<double> Organiser::estimate(const Phase &phase, const RunShape &run, double secondsInPhase)
{
    const double summaries = run.summaries;
    const double extra = run.extraCalls;
    const double whole = 40 * (std::max(run.calls, 1) + extra) + 3 * summaries;
    const double elapsed = std::min(36.0, secondsInPhase);
    using K = Phase::Kind;
    switch (phase.kind) {
    case K::Summarising:
        return 3.0 * phase.done / whole;
    case K::Describing:
        return std::min(0.97, (3 * summaries + 40.0 * (phase.current - 1) + elapsed) / whole);
    case K::PlanningBatch:
        return std::min(0.97, (3 * summaries + 40 * extra + 40.0 * (phase.current - 1) + elapsed) / whole);
    case K::Planning:
        return std::min(0.97, (3 * summaries + 40 * extra + elapsed) / whole);
    case K::Scanning:
        return 0.0;
    default:
        if (run.manualRun)
            return 0.0;
        return std::nullopt;
    }
}

// Watching.

namespace {

// The first recognition of a launch is slow: it is warmed up while the folder is read. The
// helper's answer also says whether the kernel holds it to the items it reads; where it cannot
// (a kernel without Landlock), that is logged once per launch.
QCoro::Task<void> warmUpReader(Logger log)
{
    co_await ContentExtractor::warmUpOCR();
    static std::atomic<bool> logged = false;
    if (ContentExtractor::readerUnconfined() && !logged.exchange(true))
        log.info(QStringLiteral("The reader helper is not confined by the kernel (no Landlock): only its own checks keep it to the items it reads"));
}

bool isNotWritableStore(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const StoreError &error) {
        return error.isNotWritable();
    } catch (...) {
        return false;
    }
}

} // namespace

QCoro::Task<void> Organiser::start(QString folder)
{
    OrganiserTask task(this);
    stop();
    m_folder = folder;
    warmUpReader(m_log);

    auto cache = m_cache;
    auto activity = m_activity;
    // Whether this start is still the one in charge: a stop() or another start() may come meanwhile.
    const auto current = [this, &task, &folder] { return task.alive() && m_folder == folder; };
    try {
        co_await cache->scope(folder);
        if (!current())
            co_return;
        co_await activity->scope(folder);
        if (!current())
            co_return;
        // A store kept in memory for this launch (the file proved damaged) knows nothing of the
        // folder: without a baseline every item already in it would be taken for a new one.
        const bool inMemory = co_await cache->isInMemory();
        if (!current())
            co_return;
        if (!m_settings.baselinedFolderPaths().contains(folder) || inMemory) {
            co_await recordBaseline(folder);
            if (!current())
                co_return;
            QSet<QString> paths = m_settings.baselinedFolderPaths();
            paths.insert(folder);
            m_settings.setBaselinedFolderPaths(paths);
        }
        co_await activity->prune(now());
        if (!current())
            co_return;
        co_await reloadRecent();
        if (!current())
            co_return;
        std::optional<RunSnapshot> last = co_await settleInterruptedRuns(folder);
        if (!current())
            co_return;
        m_settleDue = false;
        setLastRun(last);
        // A plan waiting for review lives only as long as the launch that made it: its items, held
        // by an earlier launch (or an earlier watch), are planned again and the plan offered anew.
        // What an earlier plan filed, left in place or had discarded stays as it was decided.
        QSet<QString> shown;
        if (m_latestPlan)
            shown = m_heldPlanItems + m_itemsToOfferAgain;
        const int offered = co_await cache->offerHeldAgainInScope(shown);
        if (!current())
            co_return;
        if (offered > 0)
            m_log.info(QStringLiteral("%1 items of a plan that waited for review are planned again").arg(offered));
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!current())
            co_return;
        // A store that cannot be written yet is not the folder's fault: its own sentence says why.
        QString text = errorText(failure);
        if (!isNotWritableStore(failure))
            text = QStringLiteral("Couldn\u2019t read the folder: ") + text;
        // Nothing may act on a folder that is not watched.
        m_folder.reset();
        if (!isTemporaryFailure(failure)) {
            setPhase(Phase::failed(text));
            co_return;
        }
        // A store another program holds, a full disk or a store not open for writing yet passes:
        // the folder is tried again, less often the longer it lasts, until it starts or is stopped.
        const QString wait = m_startRetry.arm(clock.second, [this, folder] { start(folder); });
        setPhase(Phase::retrying(text + wait));
        if (isNotWritableStore(failure))
            m_log.error(QStringLiteral("Not watching %1 yet: %2").arg(folder, errorText(failure)));
        co_return;
    }
    m_startRetry.succeeded();
    co_await refreshFiledToday();
    if (!current())
        co_return;

    m_watcher = std::make_unique<FolderWatcher>(folder, clock.watcherLatency);
    connect(m_watcher.get(), &FolderWatcher::changed, this, &Organiser::watcherSignalled);
    // The first pass once the watch is in place (it is put there off the main thread): a change
    // between the pass's scan and the watch would otherwise go unseen.
    connect(m_watcher.get(), &FolderWatcher::ready, this, [this] { scheduleAskedRun(1); });
    m_watcher->start();
    setIsWatching(true);
    m_log.info(QStringLiteral("Watching %1").arg(folder));
}

QCoro::Task<void> Organiser::reloadRecent()
{
    OrganiserTask task(this);
    auto cache = m_cache;
    std::vector<ItemSnapshot> recent = co_await cache->recent(30);
    if (task.current())
        setRecent(std::move(recent));
}

QCoro::Task<void> Organiser::recordBaseline(QString folder)
{
    OrganiserTask task(this);
    auto cache = m_cache;
    // All of it on the file actor: a first watch of a folder of 100,000 entries must not hold the
    // window. The baseline stores no content type, so none is read.
    auto scan = [folder] {
        std::vector<ScannedItem> items = FolderScanner::scanTopLevel(folder, FolderScanner::Typing::None);
        QSet<QString> names;
        names.reserve(qsizetype(items.size()));
        for (const ScannedItem &item : items)
            names.insert(item.name);
        std::erase_if(items, [&names](const ScannedItem &item) {
            return SettleCheck::verdict(item, names, std::nullopt, SettleCheck::distantFuture()).kind
                != SettleCheck::Verdict::Kind::Ready;
        });
        return items;
    };
    std::vector<ScannedItem> kept = co_await FileActor::shared().run(scan);
    if (!task.current())
        co_return;
    const auto count = kept.size();
    co_await cache->recordBaseline(std::move(kept));
    if (!task)
        co_return;
    m_log.info(QStringLiteral("Baseline: %1 existing items left alone").arg(count));
}

QCoro::Task<std::optional<RunSnapshot>> Organiser::settleInterruptedRuns(QString folder)
{
    OrganiserTask task(this);
    auto activity = m_activity;
    co_await settleMovesWrittenAhead(folder);
    if (!task.current())
        co_return std::nullopt;
    co_await settleInterruptedUndo(folder);
    if (!task.current())
        co_return std::nullopt;
    co_await settleUndoneFolders(folder);
    if (!task.current())
        co_return std::nullopt;
    std::optional<RunSnapshot> last = co_await activity->lastUndoableRun();
    if (!task.current())
        co_return last;
    const bool changed = co_await settleInterruptedApply(folder, last);
    if (changed && task.current())
        last = co_await activity->lastUndoableRun();
    co_return last;
}

// An apply writes its moves ahead in series and records what happened at each series' end: one cut
// short leaves entries for moves never made, settled here by what the disk shows.
QCoro::Task<void> Organiser::settleMovesWrittenAhead(QString folder)
{
    OrganiserTask task(this);
    auto activity = m_activity;
    const JournalSettlement::Settled settled = co_await JournalSettlement::settleMoves(activity, folder);
    if (!task.current())
        co_return;
    if (settled.withdrawn > 0 || settled.corrected > 0)
        m_log.info(QStringLiteral("Settled moves written ahead: %1 not made, withdrawn; %2 written as made")
                       .arg(settled.withdrawn)
                       .arg(settled.corrected));
}

// An undo writes its moves back ahead in series, the next on the journal's thread while the current
// one is undone, and stamps the entries it undid with a later series' write, so one cut short may
// leave up to three series unsettled (JournalSettlement::settleUndoSteps).
QCoro::Task<void> Organiser::settleInterruptedUndo(QString folder)
{
    OrganiserTask task(this);
    auto activity = m_activity;
    const JournalSettlement::Settled settled = co_await JournalSettlement::settleUndoSteps(activity, folder, now());
    if (task.current() && (settled.putBack > 0 || settled.withdrawn > 0))
        m_log.info(QStringLiteral("Settled an interrupted undo: %1 items back, %2 moves back not made")
                       .arg(settled.putBack)
                       .arg(settled.withdrawn));
}

// An undo cut short once its last item was back, before it removed the folders the run had made:
// the run reads as undone while those folders stay, so they are removed now as the undo would have.
QCoro::Task<void> Organiser::settleUndoneFolders(QString folder)
{
    OrganiserTask task(this);
    auto activity = m_activity;
    auto cache = m_cache;
    const JournalSettlement::Settled settled = co_await JournalSettlement::settleUndoneFolders(activity, folder, now());
    // A folder the application made and the undo removed takes its note with it, as in an undo.
    for (const QString &relative : settled.removedFolders) {
        if (!task.current())
            co_return;
        if (!relative.isEmpty())
            co_await cache->deleteFolderNote(relative);
    }
    if (task.current() && !settled.removedFolders.isEmpty())
        m_log.info(QStringLiteral("Settled an interrupted undo: %1 folders removed").arg(settled.removedFolders.size()));
}

// An apply cut short (the process killed, or the journal failing mid-way) has journalled changes
// whose bookkeeping never followed: the folders it made are not known as the application's, and the
// items it moved still read as waiting to be planned. Without this the next pass takes Kelvory's
// own folder for a new item and refuses every move into it. Only what is still on disk as the
// journal says is taken up, and a folder only when nothing says a person made it (FolderAdoption):
// a folder of theirs taken for Kelvory's could be merged away by an Organise or removed by an undo.
// An undo cut short is settled the same way for the folders it made again (its run journals them
// as made): one a merge or Restructure had removed comes back as Kelvory's only when it was
// before and is shown to be the one the undo made; any other folder there is left to the person,
// and so never taken for a new item and filed away.
// Every folder an apply journalled and that is not taken is marked undone, so that no undo removes
// it and no later start looks for it again (the look may walk the whole folder); an undo's folder
// entries, once settled, are withdrawn, as a finished undo withdraws them.
QCoro::Task<bool> Organiser::settleInterruptedApply(QString folder, std::optional<RunSnapshot> last)
{
    OrganiserTask task(this);
    auto cache = m_cache;
    auto activity = m_activity;
    const std::vector<EntrySnapshot> created = co_await activity->createdFolders();
    const KeySet known = co_await cache->knownKeys();
    std::vector<EntrySnapshot> unknownFolders;
    for (const EntrySnapshot &entry : created) {
        if (entry.change.fileKey.isEmpty() || !known.contains(entry.change.fileKey))
            unknownFolders.push_back(entry);
    }
    // Each of those runs: what it journalled moving into its folders (what such a folder may hold),
    // and, for an undo, what the run it undid had removed.
    QHash<QUuid, std::optional<RunSnapshot>> runs;
    for (const EntrySnapshot &entry : unknownFolders) {
        for (std::optional<QUuid> runID = entry.runID; runID && !runs.contains(*runID);) {
            std::optional<RunSnapshot> run = co_await activity->run(*runID);
            runs.insert(*runID, run);
            runID.reset();
            if (run && run->mode == ActivityMode::Undo)
                runID = run->undoesRunID;
        }
    }
    std::vector<FolderAdoption::Candidate> candidates;
    std::vector<bool> remade;        // a folder an undo made again, not one an apply made
    QSet<QString> formerKeys;
    std::vector<QString> formerKey; // for each candidate: the removed folder's key, if remade
    for (const EntrySnapshot &entry : unknownFolders) {
        FolderAdoption::Candidate candidate{entry.entryID, entry.change.fileKey, entry.change.destinationPath, {}};
        const std::optional<RunSnapshot> run = runs.value(entry.runID);
        for (const EntrySnapshot &move : run ? run->moves() : std::vector<EntrySnapshot>()) {
            if (Path::standardized(Path::parent(move.change.destinationPath)) == Path::standardized(candidate.path))
                candidate.filedInto.insert(move.change.fileKey);
        }
        const bool byUndo = run && run->mode == ActivityMode::Undo;
        QString former;
        if (byUndo && run->undoesRunID) {
            const std::optional<RunSnapshot> undone = runs.value(*run->undoesRunID);
            for (const EntrySnapshot &removal : undone ? undone->entries : std::vector<EntrySnapshot>()) {
                if (removal.change.kind == JournalChange::Kind::FolderRemoved && !removal.change.fileKey.isEmpty()
                    && Path::standardized(removal.change.sourcePath) == Path::standardized(candidate.path))
                    former = removal.change.fileKey;
            }
        }
        if (!former.isEmpty())
            formerKeys.insert(former);
        candidates.push_back(std::move(candidate));
        remade.push_back(byUndo);
        formerKey.push_back(former);
    }
    QHash<QString, ItemSnapshot> formerRecords;
    if (!formerKeys.isEmpty())
        formerRecords = co_await cache->snapshots(formerKeys);
    std::vector<JournalChange> moves;
    QHash<QString, QString> lastSeen; // key → where the item's record last saw it
    if (last) {
        QSet<QString> keys;
        for (const EntrySnapshot &entry : last->moves()) {
            if (!entry.undoneAt && !entry.change.fileKey.isEmpty())
                keys.insert(entry.change.fileKey);
        }
        QHash<QString, ItemSnapshot> records;
        if (!keys.isEmpty())
            records = co_await cache->snapshots(keys);
        for (const EntrySnapshot &entry : last->moves()) {
            const auto record = records.constFind(entry.change.fileKey);
            if (!entry.undoneAt && record != records.cend()
                && ItemLifecycle::after(record->status, ItemEvent::FiledBeforeAKill)) {
                moves.push_back(entry.change);
                lastSeen.insert(entry.change.fileKey, record->path);
            }
        }
    }
    if (!task.current() || (candidates.empty() && moves.empty()))
        co_return false;

    struct Found
    {
        std::vector<FolderAdoption::Verdict> verdicts;
        QHash<QString, QString> filed;
        std::vector<QString> keyThere; // for each candidate: the key of the folder at its path now
    };
    auto look = [folder, candidates, moves] {
        Found found{FolderAdoption::judge(candidates, folder), {}, {}};
        for (const FolderAdoption::Candidate &candidate : candidates) {
            std::optional<ScannedItem> there;
            if (Mover::isInside(candidate.path, folder))
                there = FolderScanner::item(candidate.path);
            found.keyThere.push_back(there && there->isDirectory && !there->isPackage ? there->key() : QString());
        }
        for (const JournalChange &change : moves) {
            if (!Path::isStrictlyInside(change.destinationPath, folder))
                continue;
            if (StoredItemMatch::isAt(change.destinationPath, change.fileKey,
                                      StoredItemMatch::Stored::journalledAt(change.destinationPath)))
                found.filed.insert(change.fileKey, change.destinationPath);
        }
        return found;
    };
    const Found found = co_await FileActor::shared().run(look);
    if (!task.current())
        co_return false;
    std::vector<SummaryCache::CategoryFolder> folders;
    std::vector<SummaryCache::CategoryFolder> leftAlone;
    std::vector<QUuid> notTheRuns;
    std::vector<QUuid> settledByUndo; // an undo's folder entries, done with once settled
    bool journalChanged = false;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const FolderAdoption::Verdict &verdict = found.verdicts[i];
        if (remade[i])
            settledByUndo.push_back(verdict.entryID);
        // A folder made by a person since then under the same key is already known.
        if (verdict.adopted && !known.contains(verdict.key)) {
            const auto record = formerRecords.constFind(formerKey[i]);
            const bool kelvorys = !remade[i] || (record != formerRecords.cend() && record->status == ItemStatus::Category);
            (kelvorys ? folders : leftAlone).push_back({verdict.key, verdict.path});
            if (candidates[i].key.isEmpty() && !remade[i]) {
                co_await activity->confirmCreatedFolder(verdict.entryID, verdict.key);
                journalChanged = true;
            }
        } else if (remade[i]) {
            // A folder at the path where an undo was putting one back is what the person asked
            // for, whoever made it: left alone, never filed away as a new item.
            const QString &there = found.keyThere[i];
            if (!there.isEmpty() && !known.contains(there))
                leftAlone.push_back({there, Path::standardized(candidates[i].path)});
        } else {
            // Not shown to be the run's: whatever is at that path now is left to its owner, and no
            // undo of the run may remove it.
            notTheRuns.push_back(verdict.entryID);
        }
        if (!task.current())
            co_return journalChanged;
    }
    co_await activity->markUndone(notTheRuns, now());
    journalChanged = journalChanged || !notTheRuns.empty();
    if (!task.current())
        co_return journalChanged;
    co_await cache->recordCategoryFolders(folders);
    if (!task.current())
        co_return journalChanged;
    co_await cache->recordFolders(leftAlone, ItemEvent::PersonsFolder);
    if (!task.current())
        co_return journalChanged;
    co_await activity->withdraw(settledByUndo);
    journalChanged = journalChanged || !settledByUndo.empty();
    if (!task.current())
        co_return journalChanged;
    for (const SummaryCache::CategoryFolder &entry : folders) {
        const QString relative = Path::relative(entry.path, folder).value_or(QString());
        co_await setNoteIfMissing(relative, QString());
        if (!task.current())
            co_return journalChanged;
    }
    // Every journalled move that happened files its item as the apply would have, wherever the
    // person has put it since: one they moved back, or renamed, is theirs, not a new item to file.
    // Where it is not at its destination, its record keeps the place it was last seen in, and the
    // next look at the folder finds it.
    QHash<QString, QString> filed = lastSeen;
    filed.insert(found.filed);
    co_await cache->markFiledBeforeAKill(filed);
    if (!task.current())
        co_return journalChanged;
    if (!folders.empty() || !filed.isEmpty())
        m_log.info(QStringLiteral("Settled an interrupted apply: %1 folders, %2 moves")
                       .arg(folders.size())
                       .arg(filed.size()));
    if (!leftAlone.empty())
        m_log.info(QStringLiteral("Settled an interrupted undo: %1 folders put back left alone").arg(leftAlone.size()));
    co_return journalChanged;
}

void Organiser::stop()
{
    // A pass is not cancelled, but from here on it writes nothing and shows nothing.
    ++m_watch;
    m_schedule.stop();
    m_backgroundDescribe.cancel();
    // The cancelled task may take a while to notice; a new watch may ask for its own meanwhile.
    m_backgroundDescribing = false;
    if (m_watcher) {
        m_watcher->stop();
        // A stop from inside the watcher's own signal must not delete it under itself.
        m_watcher.release()->deleteLater();
    }
    m_startRetry.cancel();
    m_folder.reset();
    setIsWatching(false);
    setPhase(Phase::idle());
    setWaiting({});
    setRefusals({});
    m_previousSizes.clear();
}

void Organiser::watcherSignalled()
{
    if (m_isApplying || hasPendingSignalMute()) {
        // Most of these are the organiser's own moves, but a person's change may be among them:
        // it is served once the apply and its mute are over.
        m_signalMuted = true;
        return;
    }
    // A pass on its way covers this change as well; the signal only moves it on.
    if (m_schedule.isPending()) {
        scheduleRun(m_settings.debounceSeconds());
        return;
    }
    serveChange();
}

QCoro::Task<void> Organiser::refreshFiledToday()
{
    OrganiserTask task(this);
    auto activity = m_activity;
    if (m_folder) {
        auto count = [folder = *m_folder]() -> std::optional<int> {
            try {
                return int(FileSystem::list(folder, FileSystem::Hidden::Skip).size());
            } catch (const Error &) {
                return std::nullopt;
            }
        };
        const std::optional<int> counted = co_await FileActor::shared().run(count);
        if (!task)
            co_return;
        setItemCount(counted);
    }
    std::vector<RunSnapshot> runs;
    try {
        runs = co_await activity->runs(200, QString());
    } catch (...) {
    }
    if (!task)
        co_return;
    const QDate today = now().toLocalTime().date();
    int filed = 0;
    for (const RunSnapshot &run : runs) {
        if (run.mode == ActivityMode::Undo || run.date.toLocalTime().date() != today)
            continue;
        for (const EntrySnapshot &entry : run.moves()) {
            if (!entry.undoneAt)
                ++filed;
        }
    }
    setFiledToday(filed);
}

QCoro::Task<void> Organiser::setPinned(QString path, bool pinned)
{
    OrganiserTask task(this);
    auto cache = m_cache;
    auto find = [path] { return FolderScanner::item(path); };
    const std::optional<ScannedItem> item = co_await FileActor::shared().run(find);
    if (!task.current() || !item)
        co_return;
    try {
        co_await cache->setPinned(*item, pinned);
        if (!task.current())
            co_return;
        co_await reloadRecent();
    } catch (...) {
        const QString text = errorText(std::current_exception());
        if (task.current())
            setPhase(Phase::failed(text));
    }
}

namespace {

// Where each item at the folder's top level is now, by key. None when the folder cannot be read.
QCoro::Task<std::optional<QHash<QString, QString>>> topLevelPaths(QString folder)
{
    auto scan = [folder] {
        std::optional<QHash<QString, QString>> paths(std::in_place);
        for (const ScannedItem &item : FolderScanner::scanTopLevel(folder, FolderScanner::Typing::None))
            paths->insert(item.key(), item.url);
        return paths;
    };
    try {
        co_return co_await FileActor::shared().run(scan);
    } catch (...) {
        co_return std::nullopt;
    }
}

} // namespace

QCoro::Task<void> Organiser::unpin(ItemSnapshot item)
{
    OrganiserTask task(this);
    auto cache = m_cache;
    QString path = item.path;
    if (m_folder) {
        const std::optional<QHash<QString, QString>> present = co_await topLevelPaths(*m_folder);
        if (!task.current())
            co_return;
        if (present)
            path = present->value(item.key, path);
    }
    QHash<QString, QString> unpinned;
    unpinned.insert(item.key, path);
    try {
        co_await cache->markLeftAlone(unpinned);
        if (!task.current())
            co_return;
        co_await reloadRecent();
    } catch (...) {
        const QString text = errorText(std::current_exception());
        if (task.current())
            setPhase(Phase::failed(text));
    }
}

QCoro::Task<std::vector<ItemSnapshot>> Organiser::pinnedItems()
{
    OrganiserTask task(this);
    auto cache = m_cache;
    std::vector<ItemSnapshot> pinned = co_await cache->pinned();
    // Pins read for a folder chosen again meanwhile are not the next folder's, and that folder's
    // items say nothing about them.
    if (!task.current())
        throw CancelledError();
    if (!m_folder || pinned.empty())
        co_return pinned;
    const std::optional<QHash<QString, QString>> present = co_await topLevelPaths(*m_folder);
    if (!task.current())
        throw CancelledError();
    // A folder that cannot be read says nothing about its items: the pins stay as they are.
    if (!present)
        co_return pinned;
    QHash<QString, QString> renamed;
    QHash<QString, QString> gone;
    for (ItemSnapshot &item : pinned) {
        const auto at = present->constFind(item.key);
        if (at == present->constEnd()) {
            gone.insert(item.key, item.path);
        } else if (*at != item.path) {
            renamed.insert(item.key, *at);
            item.path = *at;
            item.name = Path::lastComponent(*at);
        }
    }
    co_await cache->updatePaths(renamed);
    if (!task.current())
        throw CancelledError();
    co_await cache->markLeftAlone(gone);
    if (!task.current())
        throw CancelledError();
    std::erase_if(pinned, [&](const ItemSnapshot &item) { return gone.contains(item.key); });
    Text::finderSortBy(pinned, [](const ItemSnapshot &item) { return item.name; });
    co_return pinned;
}

QCoro::Task<QStringList> Organiser::currentFolders()
{
    if (!m_folder)
        co_return QStringList();
    auto tree = [folder = *m_folder] { return Planner::flatten(FolderScanner::folderTree(folder, {})); };
    const std::vector<FolderNode> nodes = co_await FileActor::shared().run(tree);
    QStringList paths;
    for (const FolderNode &node : nodes)
        paths.append(node.path);
    co_return paths;
}

// Scheduling: when is PassSchedule's; here the phase it shows, and the pass it starts.

void Organiser::scheduleRun(double delaySeconds)
{
    showSettling(m_schedule.request(delaySeconds, clock.second, now()));
}

void Organiser::scheduleAskedRun(double delaySeconds)
{
    showSettling(m_schedule.requestNow(delaySeconds, clock.second, now()));
}

void Organiser::showSettling(const std::optional<QDateTime> &until)
{
    // A pass or run in flight shows its own phase, and a request that joined a retry leaves the
    // retry's text ("Retrying in 4 minutes.") on show.
    if (until && !m_schedule.isInFlight() && !m_manualRun)
        setPhase(Phase::settling(*until));
}

void Organiser::startPass()
{
    if (m_schedule.begin(m_manualRun || m_isApplying))
        passTask();
}

QCoro::Task<void> Organiser::passTask()
{
    OrganiserTask task(this);
    co_await runPass();
    if (!task)
        co_return;
    if (m_schedule.ended())
        scheduleRun(1);
    Q_EMIT passFinished();
}

void Organiser::finishManualRun()
{
    if (m_manualRun) {
        m_manualRun.reset();
        Q_EMIT manualRunActiveChanged();
    }
    if (m_schedule.takeRemembered())
        scheduleRun(m_settings.debounceSeconds());
}

bool Organiser::hasPendingSignalMute() const
{
    return m_ignoreEventsUntil.isValid() && now() < m_ignoreEventsUntil;
}

// After an apply or undo: a pass asked for meanwhile is served now instead of waiting for some
// unrelated event. A change seen while the watcher was muted is mostly the organiser's own moves;
// it is served only when it brought something new.
void Organiser::serveDeferredRequests()
{
    if (m_isApplying || !m_folder)
        return;
    if (hasPendingSignalMute()) {
        m_muteEnd.start(std::max<qint64>(1, now().msecsTo(m_ignoreEventsUntil)));
        return;
    }
    if (m_schedule.takeRemembered()) {
        m_signalMuted = false;
        scheduleRun(m_settings.debounceSeconds());
        return;
    }
    if (!m_signalMuted)
        return;
    m_signalMuted = false;
    serveChange();
}

// A pass is for items to plan: a change that brings none (the organiser's own moves, a rename, a
// deletion, or a system file such as Thumbs.db that the pass ignores) starts none, so that what is
// on show ("Moving stopped: …", "Undo failed: …") stays until something new happens. An item at
// the top level that the store does not know, that no leave-alone pattern keeps and that the
// settle step looks at, is new. The visible count is brought up to date either way.
QCoro::Task<void> Organiser::serveChange()
{
    OrganiserTask task(this);
    if (!m_folder)
        co_return;
    const QString folder = *m_folder;
    auto cache = m_cache;
    struct Look
    {
        std::vector<ScannedItem> items;
        std::optional<int> visibleCount;
    };
    Look look;
    KeySet known;
    QHash<QString, SummaryCache::Refusal> refusals;
    bool folderUnreadable = false;
    bool storeUnreadable = false;
    try {
        auto scan = [folder] {
            Look found{FolderScanner::scanTopLevel(folder, FolderScanner::Typing::None), std::nullopt};
            try {
                found.visibleCount = int(FileSystem::list(folder, FileSystem::Hidden::Skip).size());
            } catch (const Error &) {
            }
            return found;
        };
        look = co_await FileActor::shared().run(scan);
    } catch (...) {
        folderUnreadable = true;
    }
    if (!folderUnreadable) {
        try {
            // What is gone from the top level is forgotten (not while an apply or undo moves
            // items), and a record of a removed item under a new item's key with it: otherwise a
            // new file on a removed item's inode number would count as known, and start no pass.
            if (!m_isApplying)
                co_await cache->updateLocations(look.items, SummaryCache::Listing::WholeTopLevel);
            known = co_await cache->knownKeys();
            refusals = co_await cache->refusals();
        } catch (...) {
            storeUnreadable = true;
        }
    }
    if (!task.current() || m_folder != folder)
        co_return;
    if (m_isApplying) {
        m_signalMuted = true; // looked at again when that apply ends
        co_return;
    }
    // A folder that cannot be read (removed, moved away) gets its pass, which tells the person why.
    // A store that cannot be read would only fail that pass again with what is on show already.
    if (folderUnreadable) {
        scheduleRun(m_settings.debounceSeconds());
        co_return;
    }
    if (storeUnreadable)
        co_return;
    setItemCount(look.visibleCount);
    // A refused item removed no longer counts. (Most folders have none: no set of every key then.)
    QSet<QString> present;
    if (!refusals.isEmpty()) {
        for (const ScannedItem &item : look.items)
            present.insert(item.key());
    }
    setRefusals(refusalsAmong(refusals, present));
    const QStringList patterns = m_settings.leaveAlonePatterns();
    // A refused item that changed is asked about again, as a new one is.
    const bool somethingNew = std::any_of(look.items.begin(), look.items.end(), [&](const ScannedItem &item) {
        const auto refusal = refusals.constFind(item.key());
        const bool changed = refusal != refusals.cend() && RefusalTriage::hasChanged(*refusal, item);
        return (!known.contains(item.key()) || changed) && SettleCheck::isVisibleName(item.name)
            && !NamePattern::matches(item.name, patterns);
    });
    if (somethingNew)
        scheduleRun(m_settings.debounceSeconds());
}

QCoro::Task<void> Organiser::whenIdle()
{
    QPointer<Organiser> self(this);
    while (self && hasTasksInFlight())
        co_await nextSignal(this, &Organiser::taskEnded);
}

bool Organiser::hasTasksInFlight() const
{
    return m_tasksInFlight > 0 || m_schedule.isInFlight() || m_manualRun || m_isApplying;
}

// Wording.

QString Organiser::timeOfDay(const QDateTime &now)
{
    return QLocale().toString(now.toLocalTime().time(), QLocale::ShortFormat);
}

namespace {

QString skippedPart(int skipped)
{
    return skipped >= 1 ? QStringLiteral(", %1 skipped").arg(Counts::number(skipped)) : QString();
}

// Nearest whole number, halves away from zero.
int roundedMinutes(int calls)
{
    return int(std::lround(double(calls) * 40.0 / 60.0));
}

QString callEstimate(int calls)
{
    const int minutes = roundedMinutes(calls);
    const int shown = minutes >= 2 ? minutes : 1;
    return QStringLiteral("%1 calls to Claude on your API key, roughly %2 minute%3, plus time to summarise any items "
                          "not seen before. You\u2019ll review the whole plan before anything moves, and you can "
                          "cancel while it plans.")
        .arg(Counts::number(calls))
        .arg(Counts::number(shown))
        .arg(minutes >= 2 ? QStringLiteral("s") : QString());
}

} // namespace

std::optional<QString> Organiser::runMessage(int summarised, const std::optional<PassResult> &result,
                                             const std::optional<QString> &current, const QDateTime &now)
{
    QStringList parts;
    if (summarised >= 1)
        parts.append(QStringLiteral("summarised ") + Counts::of(summarised, QStringLiteral("item")));
    if (result && result->kind == PassResult::Kind::Filed) {
        parts.append(QStringLiteral("filed %1").arg(Counts::number(result->moved)));
        if (result->skipped >= 1)
            parts.append(QStringLiteral("%1 skipped").arg(Counts::number(result->skipped)));
    } else if (result) {
        parts.append(QStringLiteral("plan for ") + Counts::of(result->count, QStringLiteral("item"))
                     + QStringLiteral(" waiting for review"));
    }
    if (parts.isEmpty())
        return current;
    QString message = parts.join(QStringLiteral(", "));
    message.replace(0, 1, message.at(0).toUpper());
    return message + QStringLiteral(" at ") + timeOfDay(now);
}

QString Organiser::applyMessage(ActivityMode mode, int moved, int skipped, const QDateTime &now)
{
    QString word = QStringLiteral("Filed");
    if (mode == ActivityMode::Reorganise)
        word = QStringLiteral("Organised");
    else if (mode == ActivityMode::Restructure)
        word = QStringLiteral("Restructured");
    return word + QLatin1Char(' ') + Counts::of(moved, QStringLiteral("item")) + skippedPart(skipped)
        + QStringLiteral(" at ") + timeOfDay(now);
}

QString Organiser::undoMessage(int restored, int skipped, const QDateTime &now)
{
    return QStringLiteral("Undid ") + Counts::of(restored, QStringLiteral("move")) + skippedPart(skipped)
        + QStringLiteral(" at ") + timeOfDay(now);
}

Organiser::Confirmation Organiser::largeReorganiseConfirmation(int itemCount)
{
    const int calls = (itemCount + 99) / 100;
    return {QStringLiteral("Organise %1 loose items?").arg(Counts::number(itemCount)),
            QStringLiteral("Planning them takes ") + callEstimate(calls), QStringLiteral("Organise"),
            QStringLiteral("Cancel")};
}

Organiser::Confirmation Organiser::largeRestructureConfirmation(int itemCount)
{
    const int calls = (itemCount + 99) / 100 + 1;
    return {QStringLiteral("Restructure %1 items?").arg(Counts::number(itemCount)),
            QStringLiteral("Planning takes ") + callEstimate(calls), QStringLiteral("Restructure"),
            QStringLiteral("Cancel")};
}

QString Organiser::summaryLogText(const ExtractedContent &content)
{
    // The journal keeps every line on disk, readable by administrators: the text read from a
    // user's document never goes there, only what kind of item it is and how much was read.
    QStringList parts{content.kind, ExtractedContent::byteCount(content.size)};
    if (!content.excerpt.isEmpty())
        parts.append(QStringLiteral("%1 characters of text").arg(content.excerpt.size()));
    if (content.thumbnailJPEG)
        parts.append(QStringLiteral("thumbnail of %1 bytes").arg(content.thumbnailJPEG->size()));
    if (content.sourceURL) {
        const QString host = QUrl(*content.sourceURL).host();
        if (!host.isEmpty())
            parts.append(QStringLiteral("from ") + host);
    }
    if (!content.notes.isEmpty())
        parts.append(content.notes.join(QStringLiteral("; ")));
    return parts.join(QStringLiteral(", "));
}

// Applying a plan and undoing journalled runs: the only places where the engine changes a folder.

#include "App/Organiser.h"

#include "App/OrganiserTask.h"
#include "Core/FileActor.h"
#include "Move/Mover.h"
#include "Move/PlannedItemCheck.h"
#include "Persistence/StoredItemMatch.h"
#include "Platform/FileSystem.h"
#include "Runtime/Text.h"
#include "Watch/FolderScanner.h"

namespace {

int moveCount(const std::vector<JournalChange> &changes)
{
    return int(std::count_if(changes.begin(), changes.end(),
                             [](const JournalChange &change) { return change.kind == JournalChange::Kind::Move; }));
}

void append(std::vector<JournalChange> &to, const std::vector<JournalChange> &from)
{
    to.insert(to.end(), from.begin(), from.end());
}

// What an undo did, and which of the folders the application had made are gone with it.
struct UndoDone
{
    Mover::UndoOutcome outcome;
    QStringList removedFolders; // made by the application, gone now
    QStringList remadeFolders;  // removed by the run, made again
};

// The steps journalled before keys carried generations, which name their items by the inode
// number alone, with the entry each names: the entry where the step put it, whose key now carries
// its generation, that has that inode number and the name the step gave it (StoredItemMatch).
// Without this, every undo of such a run would find its items gone. Runs on the file actor.
std::vector<std::pair<QString, ScannedItem>> entriesUnderInodeKeys(const std::vector<Mover::UndoStep> &steps)
{
    std::vector<std::pair<QString, ScannedItem>> found;
    QSet<QString> seen;
    for (const Mover::UndoStep &step : steps) {
        const JournalChange &change = step.change;
        if (change.fileKey.isEmpty() || seen.contains(change.fileKey)
            || (change.kind != JournalChange::Kind::Move && change.kind != JournalChange::Kind::FolderCreated))
            continue;
        // An inode number alone has an empty high half on the file systems that give generations
        // (32-bit inode numbers); a key made with a birth time or a generation almost never does, so
        // the steps of runs filed since cost nothing here.
        bool number = false;
        const std::uint64_t fileID = QStringView(change.fileKey).sliced(change.fileKey.lastIndexOf(QLatin1Char(':')) + 1).toULongLong(&number);
        if (!number || (fileID >> 32) != 0)
            continue;
        const std::optional<FileSystem::Status> status = FileSystem::statusIfPresent(change.destinationPath);
        if (!status || status->inode != fileID || FolderScanner::identityBasis(*status) != IdentityBasis::Generation)
            continue;
        const std::optional<ScannedItem> entry = FolderScanner::item(change.destinationPath);
        if (!entry || !StoredItemMatch::mayHaveAnInodeKey(*entry) || entry->inodeKey() != change.fileKey
            || !StoredItemMatch::agrees({Path::lastComponent(change.destinationPath), std::nullopt, std::nullopt, change.destinationPath}, *entry))
            continue;
        seen.insert(change.fileKey);
        found.emplace_back(change.fileKey, *entry);
    }
    return found;
}

} // namespace

// Everything one apply gathers, and the run that journals it.
struct ApplyState
{
    std::vector<JournalChange> changes;
    std::vector<Mover::Skip> skips;
    QStringList createdFolders;
    std::vector<SummaryCache::CategoryFolder> categories;
    std::optional<RunSnapshot> run;
    bool journalled = false;

    void take(const Mover::Outcome &outcome, const QString &folder)
    {
        append(changes, outcome.changes);
        skips.insert(skips.end(), outcome.skips.begin(), outcome.skips.end());
        for (qsizetype i = 0; i < outcome.createdFolders.size(); ++i) {
            createdFolders.append(outcome.createdFolders.at(i));
            if (i < outcome.createdFolderKeys.size() && !outcome.createdFolderKeys.at(i).isEmpty())
                categories.push_back({outcome.createdFolderKeys.at(i), Path::join(folder, outcome.createdFolders.at(i))});
        }
    }
};

QCoro::Task<std::optional<RunSnapshot>> Organiser::apply(ValidatedPlan plan, QSet<QString> selectedMoves,
                                                         QSet<QString> selectedChanges, ActivityMode mode)
{
    if (!m_folder || m_isApplying)
        co_return std::nullopt;
    OrganiserTask task(this);
    m_isApplying = true;
    m_applyFailure = nullptr;
    setPhase(Phase::moving());
    const QString folder = *m_folder;
    auto cache = m_cache;
    auto activity = m_activity;
    ApplyState state;
    // Every change is journalled as it is made, so that a process killed in the middle of a large
    // apply leaves each moved item undoable.
    const std::shared_ptr<ActivityStore::RunWriter> journal = activity->writer(mode, now());
    std::exception_ptr failure;
    try {
        for (const ValidatedPlan::FolderChange &change : plan.folderChanges) {
            if (!selectedChanges.contains(change.folder))
                continue;
            const bool merge = change.action == ValidatedPlan::FolderChange::Action::Merge;
            auto job = [merge, change, folder, journal] {
                return merge ? Mover::mergeFolder(change.folder, change.target, change.reason, folder, journal.get())
                             : Mover::renameFolder(change.folder, change.target, change.reason, folder, journal.get());
            };
            Mover::Outcome outcome;
            try {
                outcome = co_await FileActor::shared().run(job);
            } catch (const Mover::FolderChangeError &error) {
                // What it did before failing is journalled with the rest.
                state.take(error.outcome(), folder);
                throw;
            }
            state.take(outcome, folder);
            co_await cache->updatePaths(outcome.newPaths);
            // Notes follow only a change that happened: a rename that was skipped, or a merge
            // that moved nothing, leaves every note where it is.
            const bool happened = merge ? !outcome.changes.empty() : outcome.skips.empty();
            if (happened) {
                co_await cache->moveNotes(change.folder, change.target);
                // Only a folder the application made is marked as its own: a person's folder so
                // marked could later be renamed or merged away by an Organise.
                const bool madeHere = std::any_of(outcome.createdFolders.cbegin(), outcome.createdFolders.cend(),
                                                  [&](const QString &created) {
                                                      return Text::lowercased(created) == Text::lowercased(change.target);
                                                  });
                if (!change.targetDescription.isEmpty())
                    co_await cache->setFolderNote(change.target, change.targetDescription, madeHere);
                else if (madeHere)
                    co_await setNoteIfMissing(change.target, QString());
            }
        }

        std::vector<Mover::Request> requests;
        for (const ValidatedPlan::Move &move : plan.accepted) {
            if (!selectedMoves.contains(move.itemKey))
                continue;
            std::optional<Mover::PlannedLook> planned;
            if (const auto look = plan.plannedLooks.constFind(move.itemKey); look != plan.plannedLooks.cend())
                planned = *look;
            requests.push_back({move.itemKey, move.itemName, move.sourcePath, move.destination, move.reason, planned});
        }
        auto moveJob = [requests, folder, journal] { return Mover::apply(requests, folder, journal.get()); };
        const Mover::Outcome moved = co_await FileActor::shared().run(moveJob);
        state.take(moved, folder);
        co_await cache->markFiled(moved.newPaths);
        // An item that changed since it was planned (or a new file on its inode number, where the
        // key is that number alone) is read and planned again as a new item, not left "planned".
        QStringList changed;
        for (const Mover::Skip &skip : moved.skips) {
            if (skip.reason != Mover::PlannedItemCheck::changedSincePlanned())
                continue;
            for (const Mover::Request &request : requests) {
                if (request.name == skip.name && !moved.newPaths.contains(request.itemKey))
                    changed.append(request.itemKey);
            }
        }
        co_await cache->forgetItems(changed);
        // Read and planned again as it is now, without waiting for an unrelated arrival: the pass
        // comes once this apply is over.
        if (!changed.isEmpty())
            m_schedule.remember();

        if (plan.mode == ValidatedPlan::Mode::Restructure && !plan.sourceFolders.isEmpty()) {
            auto removeJob = [sources = plan.sourceFolders, folder, journal] {
                return Mover::removeEmptyFolders(sources, QStringLiteral("Emptied by Restructure"), folder, journal.get());
            };
            try {
                const Mover::Outcome removed = co_await FileActor::shared().run(removeJob);
                append(state.changes, removed.changes);
            } catch (const Mover::FolderChangeError &error) {
                append(state.changes, error.outcome().changes);
                throw;
            }
        }

        for (const QString &created : std::as_const(state.createdFolders)) {
            QString description;
            for (auto it = plan.newFolders.cbegin(); it != plan.newFolders.cend(); ++it) {
                if (Text::lowercased(it.key()) == Text::lowercased(created)) {
                    description = it.value();
                    break;
                }
            }
            co_await setNoteIfMissing(created, description);
        }
        co_await cache->recordCategoryFolders(state.categories);

        QHash<QString, QString> untickedAtTop;
        for (const ValidatedPlan::Move &move : plan.accepted) {
            if (!selectedMoves.contains(move.itemKey) && move.currentFolder.isEmpty() && !untickedAtTop.contains(move.itemKey))
                untickedAtTop.insert(move.itemKey, move.sourcePath);
        }
        co_await cache->markLeftAlone(untickedAtTop);

        state.journalled = true;
        if (const std::optional<QUuid> runID = journal->runID())
            state.run = co_await activity->run(*runID);
        if (!task)
            co_return state.run;

        setLastSkips(state.skips);
        const auto skipLine = [](const Mover::Skip &skip) {
            return QStringLiteral("Skipped %1: %2").arg(Logger::field(skip.name), Logger::field(skip.reason));
        };
        m_log.infoEach(state.skips, skipLine, QStringLiteral("skipped"));
        m_log.info(QStringLiteral("Applied: %1 moves, %2 folders created")
                       .arg(moveCount(state.changes))
                       .arg(state.createdFolders.size()));
        if (m_latestPlan && m_latestPlan->id == plan.id)
            setLatestPlan(std::nullopt);
        if (onPlanChanged)
            onPlanChanged();

        std::optional<RunSnapshot> last = co_await activity->lastUndoableRun();
        if (!task)
            co_return state.run;
        setLastRun(last);
        co_await reloadRecent();
        if (!task)
            co_return state.run;
        co_await refreshFiledToday();
        if (!task)
            co_return state.run;
        if (mode != ActivityMode::Incremental)
            setLastRunMessage(applyMessage(mode, state.run ? int(state.run->moves().size()) : 0,
                                           int(m_lastSkips.size()), now()));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const QString text = errorText(failure);
        // What was done before the failure is journalled already; hand its run back.
        if (!state.journalled && journal->runID()) {
            try {
                state.run = co_await activity->run(*journal->runID());
            } catch (...) {
            }
        }
        if (!task)
            co_return state.run;
        // The folders made before the failure are Kelvory's from now on, not at the next start:
        // the next pass would take them for new items. What the mover could not hand back (its
        // journal failed under it) is settled from the journal as after a kill. Failing here as
        // well leaves it to the next start.
        if (!state.journalled && task.current()) {
            try {
                co_await cache->recordCategoryFolders(state.categories);
                for (const QString &created : std::as_const(state.createdFolders)) {
                    if (!task.current())
                        break;
                    co_await setNoteIfMissing(created, QString());
                }
                if (task.current()) {
                    // Moves written ahead and never made are taken out first, by what the disk shows.
                    co_await settleMovesWrittenAhead(folder);
                    if (task.current() && journal->runID())
                        state.run = co_await activity->run(*journal->runID());
                }
                if (task.current())
                    co_await settleInterruptedApply(folder, state.run);
            } catch (...) {
                // The store fails as well (another program holds it): before the next pass, then.
                if (task.current())
                    m_settleDue = true;
            }
        }
        if (!task)
            co_return state.run;
        std::optional<RunSnapshot> last;
        try {
            last = co_await activity->lastUndoableRun();
        } catch (...) {
        }
        if (!task)
            co_return state.run;
        setLastRun(last);
        setLastSkips(state.skips);
        m_applyFailure = failure;
        m_log.error(QStringLiteral("Moving stopped: %1").arg(text));
        setPhase(Phase::failed(QStringLiteral("Moving stopped: ") + text));
    }
    closeApply(Phase::moving());
    co_return state.run;
}

void Organiser::closeApply(const Phase &operationPhase)
{
    m_isApplying = false;
    m_ignoreEventsUntil = now().addMSecs(seconds(3).count());
    if (m_phase == operationPhase)
        setPhase(Phase::idle());
    bumpActivityVersion();
    if (!m_queuedUndos.empty()) {
        runQueuedUndos();
        return;
    }
    serveDeferredRequests();
}

// Undo.

QCoro::Task<void> Organiser::undo(QUuid runID)
{
    OrganiserTask task(this);
    auto activity = m_activity;
    std::vector<Mover::UndoStep> steps;
    try {
        steps = co_await activity->pendingSteps(runID);
    } catch (...) {
        const QString text = errorText(std::current_exception());
        if (task)
            setPhase(Phase::failed(QStringLiteral("Undo failed: ") + text));
        co_return;
    }
    if (!task)
        co_return;
    if (m_isApplying && m_folder && !steps.empty()) {
        // Asked for while an apply or another undo runs (a notification's Undo, say): it runs as
        // soon as that ends instead of being lost.
        m_queuedUndos.push_back({runID, std::nullopt});
        co_return;
    }
    co_await performUndo(std::move(steps), runID);
}

QCoro::Task<void> Organiser::undoEntry(QUuid entryID)
{
    OrganiserTask task(this);
    auto activity = m_activity;
    std::optional<Mover::UndoStep> step;
    try {
        step = co_await activity->step(entryID);
    } catch (...) {
        const QString text = errorText(std::current_exception());
        if (task)
            setPhase(Phase::failed(QStringLiteral("Undo failed: ") + text));
        co_return;
    }
    if (!task || !step)
        co_return;
    if (m_isApplying && m_folder) {
        m_queuedUndos.push_back({std::nullopt, entryID});
        co_return;
    }
    std::vector<Mover::UndoStep> steps;
    steps.push_back(*step);
    co_await performUndo(std::move(steps), std::nullopt);
}

QCoro::Task<void> Organiser::runQueuedUndos()
{
    OrganiserTask task(this);
    std::vector<QueuedUndo> queued;
    queued.swap(m_queuedUndos);
    for (const QueuedUndo &request : queued) {
        if (!task)
            co_return;
        if (request.runID)
            co_await undo(*request.runID);
        else if (request.entryID)
            co_await undoEntry(*request.entryID);
    }
    if (task && !m_isApplying)
        serveDeferredRequests();
}

QCoro::Task<bool> Organiser::owns(QUuid runID)
{
    // Decided by where the run's changes are, not by how recent it is: a folder filing a few
    // items a day has more than a list of its newest runs within the journal's 90 days.
    auto activity = m_activity;
    try {
        co_return co_await activity->holds(runID);
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<QSet<QUuid>> Organiser::ownedAmong(std::vector<QUuid> runIDs)
{
    auto activity = m_activity;
    QSet<QUuid> owned;
    try {
        for (const QUuid &id : co_await activity->heldAmong(std::move(runIDs)))
            owned.insert(id);
    } catch (...) {
    }
    co_return owned;
}

QCoro::Task<void> Organiser::performUndo(std::vector<Mover::UndoStep> steps, std::optional<QUuid> undoing)
{
    if (!m_folder || steps.empty() || m_isApplying)
        co_return;
    OrganiserTask task(this);
    m_isApplying = true;
    setPhase(Phase::undoing());
    const QString folder = *m_folder;
    auto cache = m_cache;
    auto activity = m_activity;
    std::exception_ptr failure;
    // Each step is journalled ahead and each entry marked as it is put back: a journal that
    // cannot be written stops the undo before it changes anything, and an undo cut short leaves
    // only the rest pending.
    const std::shared_ptr<ActivityStore::UndoMarker> marker = activity->undoMarker(now(), undoing);
    try {
        auto oldKeys = [steps] { return entriesUnderInodeKeys(steps); };
        std::vector<std::pair<QString, ScannedItem>> renamed = co_await FileActor::shared().run(oldKeys);
        if (!renamed.empty()) {
            QHash<QString, QString> keys;
            for (const auto &[from, entry] : renamed)
                keys.insert(from, entry.key());
            co_await cache->takeNewKeys(std::move(renamed));
            for (Mover::UndoStep &step : steps)
                step.change.fileKey = keys.value(step.change.fileKey, step.change.fileKey);
        }
        // What the store kept of the items, so that the undo moves back only the items themselves.
        // A store that cannot be read leaves the journal's names to tell them: the undo still
        // puts back what it can, as it did before it asked.
        QSet<QString> keys;
        for (const Mover::UndoStep &step : steps) {
            if (step.change.kind == JournalChange::Kind::Move)
                keys.insert(step.change.fileKey);
        }
        Mover::KeptLooks kept;
        try {
            kept = co_await cache->storedLooks(std::move(keys));
        } catch (const StoreError &) {
        }
        auto job = [steps, folder, marker, kept] {
            UndoDone done{Mover::undo(steps, folder, marker.get(), kept), {}, {}};
            const auto &undone = done.outcome.undoneEntryIDs;
            for (const Mover::UndoStep &step : steps) {
                if (std::find(undone.begin(), undone.end(), step.entryID) == undone.end())
                    continue;
                if (step.change.kind == JournalChange::Kind::FolderCreated && !FileSystem::exists(step.change.destinationPath))
                    done.removedFolders.append(Mover::relativePath(step.change.destinationPath, folder));
                if (step.change.kind == JournalChange::Kind::FolderRemoved && FileSystem::isDirectory(step.change.sourcePath))
                    done.remadeFolders.append(Mover::relativePath(step.change.sourcePath, folder));
            }
            return done;
        };
        const UndoDone done = co_await FileActor::shared().run(job);
        const Mover::UndoOutcome &outcome = done.outcome;
        co_await cache->markLeftAlone(outcome.newPaths);
        co_await rememberRemadeFolders(outcome.remadeFolders);
        // Known now: their entries, written ahead in case the undo was cut short, are done with.
        co_await activity->withdraw(marker->folderEntries());
        // Notes follow the folders moved back. Most changes are plain files with no note, so the
        // store is asked only for the paths that hold one (or a folder under them does).
        QHash<QString, QString> notes;
        if (!outcome.changes.empty())
            notes = co_await cache->folderNotes();
        for (const JournalChange &change : outcome.changes) {
            const QString from = Mover::relativePath(change.sourcePath, folder);
            const QString to = Mover::relativePath(change.destinationPath, folder);
            if (from.isEmpty() || to.isEmpty())
                continue;
            const bool holdsNotes = std::any_of(notes.keyBegin(), notes.keyEnd(), [&](const QString &path) {
                return path == from || path.startsWith(from + QLatin1Char('/'));
            });
            if (holdsNotes)
                co_await cache->moveNotes(from, to);
        }
        // A merge undone: its folder is made again and its children come back out of the folder
        // the merge made, and so do the notes that went there with them.
        for (const QString &remade : done.remadeFolders) {
            for (const JournalChange &change : outcome.changes) {
                const QString from = Mover::relativePath(Path::parent(change.sourcePath), folder);
                const QString to = Mover::relativePath(Path::parent(change.destinationPath), folder);
                if (to == remade && !from.isEmpty() && from != remade && done.removedFolders.contains(from)) {
                    co_await cache->moveNotes(from, remade);
                    break;
                }
            }
        }
        // A folder the application made and the undo removed takes its note with it: a person's
        // own folder made later under that name must not pass for one of the application's.
        for (const QString &relative : done.removedFolders) {
            if (!relative.isEmpty())
                co_await cache->deleteFolderNote(relative);
        }
        if (!task)
            co_return;
        setLastSkips(outcome.skips);
        setLastRunMessage(undoMessage(int(outcome.changes.size()), int(outcome.skips.size()), now()));
        co_await refreshFiledToday();
        if (!task)
            co_return;
        m_log.info(QStringLiteral("Undo: %1 restored, %2 skipped").arg(outcome.changes.size()).arg(outcome.skips.size()));
        std::optional<RunSnapshot> last = co_await activity->lastUndoableRun();
        if (!task)
            co_return;
        setLastRun(last);
        co_await reloadRecent();
        if (!task)
            co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const QString text = errorText(failure);
        // What the undo did before it stopped is in its journal, written ahead: its last step and
        // the folders it made again are settled from there, as after a kill, so that the menu
        // offers only what is still to be put back and the next pass does not take a folder put
        // back for a new item. When the store fails here as well, that waits for the next pass.
        std::optional<RunSnapshot> last;
        bool read = false;
        if (task.current()) {
            try {
                last = co_await settleInterruptedRuns(folder);
                read = true;
            } catch (...) {
            }
        }
        if (!read) {
            if (task.current())
                m_settleDue = true;
            try {
                last = co_await activity->lastUndoableRun();
                read = true;
            } catch (...) {
            }
        }
        if (!task)
            co_return;
        if (read)
            setLastRun(last);
        setPhase(Phase::failed(QStringLiteral("Undo failed: ") + text));
    }
    closeApply(Phase::undoing());
}

// The folders an undo made again are known at once, or the next pass takes them for new items and
// files them away. One the run had removed is the application's again when it was before; any
// other stays the person's, left alone like the items put back.
QCoro::Task<void> Organiser::rememberRemadeFolders(std::vector<Mover::RemadeFolder> remade)
{
    OrganiserTask task(this);
    auto cache = m_cache;
    QSet<QString> formerKeys;
    for (const Mover::RemadeFolder &folder : remade) {
        if (!folder.formerKey.isEmpty())
            formerKeys.insert(folder.formerKey);
    }
    QHash<QString, ItemSnapshot> former;
    if (!formerKeys.isEmpty())
        former = co_await cache->snapshots(formerKeys);
    std::vector<SummaryCache::CategoryFolder> categories;
    std::vector<SummaryCache::CategoryFolder> others;
    for (const Mover::RemadeFolder &folder : remade) {
        if (folder.key.isEmpty())
            continue;
        const auto record = former.constFind(folder.formerKey);
        const bool wasCategory = record != former.cend() && record->status == ItemStatus::Category;
        (wasCategory ? categories : others).push_back({folder.key, folder.path});
    }
    co_await cache->recordCategoryFolders(categories);
    co_await cache->recordFolders(others, ItemEvent::PersonsFolder);
}

// The pass: scan, settle, summarise, then plan new items and file them or hold the plan.

#include "App/Organiser.h"

#include "App/OrganiserTask.h"
#include "App/RefusalTriage.h"
#include "AI/AnthropicError.h"
#include "Core/FileActor.h"
#include "Core/NamePattern.h"
#include "Extract/OnDeviceSummariser.h"
#include "Platform/FileSystem.h"
#include "Persistence/Sqlite.h"
#include "Runtime/Text.h"
#include "Plan/PlanValidator.h"
#include "Plan/Planner.h"
#include "Watch/FolderScanner.h"
#include "Watch/SettleCheck.h"

namespace {

struct Scan
{
    std::shared_ptr<std::vector<ScannedItem>> items;
    std::vector<ScannedItem> forStore; // a copy made on the file actor, handed to the item store
    std::optional<int> visibleCount;
};

// What the settle step makes of one scan.
struct Settled
{
    std::vector<ScannedItem> ready;
    std::vector<Organiser::Waiting> waiting;
    QHash<QString, std::int64_t> sizes;
    QSet<QString> present; // the key of every entry
    QSet<QString> stillRefused; // refused items present and unchanged
    QStringList askedAgain;     // refused items present and unchanged whose time to be asked again came
    std::optional<QDateTime> nextQuestion; // the earliest time one of the others is asked again
};

} // namespace

QCoro::Task<void> Organiser::runPass()
{
    OrganiserTask task(this);
    if (!m_folder)
        co_return;
    const QString folder = *m_folder;
    if (isPaused()) {
        setPhase(Phase::idle());
        co_return;
    }
    setPhase(Phase::scanning());
    m_runCalls = 1;
    auto cache = m_cache;
    std::vector<Waiting> waiting;
    try {
        // An apply or undo whose journal could not be settled as it failed is settled first: a
        // folder an undo put back would otherwise be taken for a new item and filed away.
        if (m_settleDue) {
            const std::optional<RunSnapshot> last = co_await settleInterruptedRuns(folder);
            if (!task.current())
                co_return;
            m_settleDue = false;
            setLastRun(last);
        }
        // Every step that visits each entry runs off the main thread: a folder may hold 100,000
        // entries, and the window must stay responsive while they are looked at.
        auto read = [folder] {
            Scan scan{std::make_shared<std::vector<ScannedItem>>(FolderScanner::scanTopLevel(folder)), {}, std::nullopt};
            scan.forStore = *scan.items;
            try {
                scan.visibleCount = int(FileSystem::list(folder, FileSystem::Hidden::Skip).size());
            } catch (const Error &) {
            }
            return scan;
        };
        Scan scan = co_await FileActor::shared().run(read);
        if (!task.current())
            co_return;
        setItemCount(scan.visibleCount);
        // The whole top level was scanned: what is gone from it is forgotten, so that a new item
        // given the key of one removed is new. Not while an apply or undo moves items, whose
        // records it marks only once they are moved.
        co_await cache->updateLocations(std::move(scan.forStore), m_isApplying ? SummaryCache::Listing::Part
                                                                               : SummaryCache::Listing::WholeTopLevel);
        if (!task.current())
            co_return;
        const KeySet known = co_await cache->knownKeys();
        if (!task.current())
            co_return;
        const QHash<QString, SummaryCache::Refusal> refusals = co_await cache->refusals();
        if (!task.current())
            co_return;

        auto settle = [items = scan.items, known, refusals, patterns = m_settings.leaveAlonePatterns(),
                       previousSizes = m_previousSizes, settleTime = now()] {
            QSet<QString> siblings;
            siblings.reserve(qsizetype(items->size()));
            for (const ScannedItem &item : *items)
                siblings.insert(item.name);
            Settled settled;
            settled.present.reserve(qsizetype(items->size()));
            for (const ScannedItem &item : *items) {
                const QString key = item.key();
                settled.present.insert(key);
                // A refused item that changed since is read and asked about again, like a new one;
                // one unchanged is asked about again as it is once its time comes.
                const auto refusal = refusals.constFind(key);
                const bool askAgain = refusal != refusals.cend() && RefusalTriage::hasChanged(*refusal, item);
                if (refusal != refusals.cend() && !askAgain) {
                    if (RefusalTriage::isDue(*refusal, settleTime)) {
                        settled.askedAgain.append(key);
                    } else {
                        settled.stillRefused.insert(key);
                        if (refusal->askAgainAt && (!settled.nextQuestion || *refusal->askAgainAt < *settled.nextQuestion))
                            settled.nextQuestion = refusal->askAgainAt;
                    }
                }
                if ((known.contains(key) && !askAgain) || NamePattern::matches(item.name, patterns))
                    continue;
                const auto previous = previousSizes.constFind(key);
                const SettleCheck::Verdict verdict = SettleCheck::verdict(
                    item, siblings, previous == previousSizes.cend() ? std::nullopt : std::optional(*previous), settleTime);
                if (verdict.kind == SettleCheck::Verdict::Kind::Ready)
                    settled.ready.push_back(item);
                else if (verdict.kind == SettleCheck::Verdict::Kind::Wait)
                    settled.waiting.push_back({item.name, verdict.reason});
                settled.sizes.insert(key, item.size);
            }
            return settled;
        };
        Settled settled = co_await FileActor::shared().run(settle);
        if (!task.current())
            co_return;
        std::vector<ScannedItem> &ready = settled.ready;
        waiting = std::move(settled.waiting);
        m_previousSizes = std::move(settled.sizes);
        setWaiting(waiting);
        setRefusals(refusalsAmong(refusals, settled.stillRefused));
        if (!settled.askedAgain.isEmpty()) {
            co_await cache->askAgain(settled.askedAgain);
            if (!task.current())
                co_return;
        }
        m_schedule.askAgainAt(settled.nextQuestion, clock.second, now());
        const auto waitingLine = [](const Waiting &item) {
            return QStringLiteral("Waiting: %1 (%2)").arg(Logger::field(item.name), Logger::field(item.reason));
        };
        m_log.infoEach(waiting, waitingLine, QStringLiteral("waiting"));

        const int total = int(ready.size());
        for (int i = 0; i < total; ++i) {
            setPhase(Phase::summarising(i, total));
            const ExtractedContent content = co_await summarise(ready[std::size_t(i)]);
            if (!task.current())
                co_return;
            co_await cache->saveSummary(ready[std::size_t(i)], content, false);
            if (!task.current())
                co_return;
            m_log.info(QStringLiteral("Summary for %1: %2").arg(Logger::field(ready[std::size_t(i)].name), summaryLogText(content)));
        }

        co_await reloadRecent();
        if (!task.current())
            co_return;

        const std::optional<PassResult> result = co_await planIfNeeded(*scan.items, settled.present, folder);
        // The scan's 100,000 entries, say, are freed on a worker rather than here.
        auto release = [items = std::move(scan.items), present = std::move(settled.present)] {};
        workerPool().start(std::move(release));
        if (!task.current())
            co_return;
        setLastRunMessage(runMessage(total, result, m_lastRunMessage, now()));
        // Only the pass's own phases end here: a failed filing, a missing key, or an apply or undo
        // started from the plan preview keeps what it shows.
        switch (m_phase.kind) {
        case Phase::Kind::Scanning:
        case Phase::Kind::Summarising:
        case Phase::Kind::Describing:
        case Phase::Kind::Planning:
        case Phase::Kind::PlanningBatch:
            setPhase(Phase::idle());
            break;
        default:
            break;
        }
        // The held-back items are looked at again after the debounce, unless a retry this pass
        // armed holds the passes back: they are looked at then.
        if (!waiting.empty())
            scheduleRun(m_settings.debounceSeconds());
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!task.current())
            co_return;
        const QString text = errorText(failure);
        if (isTemporaryFailure(failure)) {
            setPhase(Phase::retrying(text + m_schedule.retry(RetrySchedule::spacingFor(failure), clock.second)));
        } else {
            m_log.error(QStringLiteral("Pass failed: %1").arg(text));
            setPhase(Phase::failed(text));
        }
    }
}

bool Organiser::isTemporaryFailure(const std::exception_ptr &failure)
{
    return RetrySchedule::isPassing(failure);
}

Organiser::Refusals Organiser::refusalsAmong(const QHash<QString, SummaryCache::Refusal> &refusals,
                                             const QSet<QString> &present)
{
    Refusals shown;
    QDateTime newest;
    for (const SummaryCache::Refusal &refusal : refusals) {
        if (!present.contains(refusal.key))
            continue;
        ++shown.count;
        if (!newest.isValid() || refusal.refusedAt > newest) {
            newest = refusal.refusedAt;
            shown.reason = refusal.reason;
        }
    }
    return shown;
}

QCoro::Task<ExtractedContent> Organiser::summarise(ScannedItem item)
{
    // A read can take a minute (the first text recognition warms up): the folder may be removed,
    // and this organiser freed, before it ends.
    OrganiserTask task(this);
    const ContentExtractor extractor = m_extractor;
    ExtractedContent content = co_await extractor.extract(item);
    if (task && m_settings.onDeviceSummaries())
        content.onDeviceDescription = co_await OnDeviceSummariser::describe(content);
    co_return content;
}

QCoro::Task<std::optional<QString>> Organiser::readAPIKey()
{
    KeychainStore keychain = m_keychain;
    co_return co_await keychain.read();
}

QCoro::Task<std::optional<Organiser::PassResult>> Organiser::planIfNeeded(const std::vector<ScannedItem> &items,
                                                                          const QSet<QString> &present, QString folder)
{
    OrganiserTask task(this);
    auto cache = m_cache;
    const auto current = [this, &task, &folder] { return task.current() && m_folder == folder; };
    std::vector<ItemSnapshot> ready = co_await cache->itemsReadyToPlan(present);
    if (!current())
        co_return std::nullopt;
    // A pattern added after an item was summarised still keeps it where it is.
    const QStringList patterns = m_settings.leaveAlonePatterns();
    std::erase_if(ready, [&](const ItemSnapshot &item) { return NamePattern::matches(item.name, patterns); });
    if (ready.empty())
        co_return std::nullopt;

    const std::optional<QString> apiKey = co_await readAPIKey();
    if (!current())
        co_return std::nullopt;
    if (!apiKey || apiKey->isEmpty()) {
        setPhase(Phase::failed(QStringLiteral("Add an API key in Settings \u25B8 AI to get plans.")));
        co_return std::nullopt;
    }
    setPhase(Phase::planning());

    // The choice may change while the model answers; what counts is the choice at hand-over.
    const bool askedAtStart = m_settings.asksBeforeMoving(folderID);
    std::optional<QUuid> coveredPlan; // the waiting plan whose items this pass plans again
    if (askedAtStart && m_latestPlan && m_latestPlan->mode == ValidatedPlan::Mode::Incremental) {
        // The new plan replaces the one waiting: it must cover that plan's items as well, or they
        // would stay "planned" with no plan showing them.
        coveredPlan = m_latestPlan->id;
        co_await cache->offerAgain(present);
        if (!current())
            co_return std::nullopt;
        ready = co_await cache->itemsReadyToPlan(present);
        if (!current())
            co_return std::nullopt;
        std::erase_if(ready, [&](const ItemSnapshot &item) { return NamePattern::matches(item.name, patterns); });
    }

    const KeySet known = co_await cache->knownKeys();
    if (!current())
        co_return std::nullopt;
    Batches batches = co_await planBatches(ready, items, folder, *apiKey, known);
    if (!current())
        co_return std::nullopt;
    const ValidatedPlan &merged = batches.plan;

    // Items whose planning failed on their own are not in the plan and are not marked planned;
    // nor are those refused for a folder that arrived in this very pass, which the next pass
    // knows and offers.
    QSet<QString> plannedKeys;
    for (const ItemSnapshot &item : ready) {
        if (!batches.leftOut.contains(item.key) && !batches.deferred.contains(item.key))
            plannedKeys.insert(item.key);
    }
    if (!batches.deferred.isEmpty())
        scheduleRun(m_settings.debounceSeconds());
    const int plannedCount = int(plannedKeys.size());

    const bool asks = m_settings.asksBeforeMoving(folderID);
    if (asks && !askedAtStart && m_latestPlan && m_latestPlan->mode == ValidatedPlan::Mode::Incremental) {
        // Asking was turned on during planning: the new plan replaces one that it does not cover.
        // Its items go back to be planned by the next pass, which covers them all.
        co_await cache->offerAgain(present);
        if (!current())
            co_return std::nullopt;
        m_schedule.remember();
    }
    if (asks) {
        // Held, not planned: only a plan still waiting is offered again after a restart.
        co_await cache->markHeld(QStringList(plannedKeys.begin(), plannedKeys.end()));
        if (!current())
            co_return std::nullopt;
        setLatestPlan(merged);
        m_heldPlanItems = plannedKeys;
        if (onPlanChanged)
            onPlanChanged();
        if (m_settings.notificationsEnabled() && !merged.accepted.empty() && notifier)
            notifier->planReady(int(merged.accepted.size()), folder);
        co_return PassResult{PassResult::Kind::AwaitingReview, plannedCount, 0, 0};
    }

    if (m_isApplying) {
        // An apply or undo from the plan preview is under way: nothing is marked, and the pass
        // comes again when it ends.
        m_schedule.remember();
        co_return std::nullopt;
    }
    QSet<QString> selected;
    for (const ValidatedPlan::Move &move : merged.accepted)
        selected.insert(move.itemKey);
    const std::optional<RunSnapshot> run = co_await apply(merged, selected, {}, ActivityMode::Incremental);
    if (!current())
        co_return std::nullopt;
    // Asking was turned off during planning: the plan that waited had its items planned again and
    // filed here, so it no longer describes the folder.
    if (coveredPlan && m_latestPlan && m_latestPlan->id == *coveredPlan) {
        setLatestPlan(std::nullopt);
        if (onPlanChanged)
            onPlanChanged();
    }
    const int moved = run ? int(run->moves().size()) : 0;
    if (m_applyFailure && isTemporaryFailure(m_applyFailure)) {
        // Stopped half-way by another program's lock on the store or a full disk: what is not
        // moved goes back to planning (its items stay summarised), and a pass follows as after any
        // passing failure. It settles what was moved, plans the rest against the folder as it is
        // by then, and files it, with no new arrival needed. That try asks the model again, so one
        // stopped again and again waits longer each time (1, 2, 4… minutes, at most 30), and what
        // asks for a pass meanwhile (items waiting to settle, the folder changing) joins that try.
        const QString wait = m_schedule.retry(RetrySchedule::Spacing::Growing, clock.second);
        setPhase(Phase::retrying(QStringLiteral("Moving stopped: ") + errorText(m_applyFailure) + wait));
        co_return PassResult{PassResult::Kind::Filed, 0, moved, int(m_lastSkips.size())};
    }
    // What was filed is marked so by the apply; the rest of the plan (what the model left in place)
    // stays where it is, planned, and is not asked about again until it changes.
    QSet<QString> unfiled = plannedKeys;
    if (run) {
        for (const EntrySnapshot &entry : run->moves())
            unfiled.remove(entry.change.fileKey);
    }
    try {
        co_await cache->markPlanned(QStringList(unfiled.begin(), unfiled.end()));
    } catch (...) {
        // The apply is done and journalled; the next pass simply looks at these items again.
    }
    if (!task.current())
        co_return std::nullopt;
    if (run && moved > 0 && m_settings.notificationsEnabled() && notifier) {
        QSet<QString> destinations;
        for (const EntrySnapshot &entry : run->moves())
            destinations.insert(Path::parent(entry.change.destinationPath));
        notifier->filed(moved, int(destinations.size()), run->runID, folder);
    }
    co_return PassResult{PassResult::Kind::Filed, 0, moved, int(m_lastSkips.size())};
}

QCoro::Task<Organiser::Batches> Organiser::planBatches(std::vector<ItemSnapshot> ready, std::vector<ScannedItem> items,
                                                       QString folder, QString apiKey, KeySet known)
{
    OrganiserTask task(this);
    auto cache = m_cache;
    const QStringList patterns = m_settings.leaveAlonePatterns();

    QSet<QString> excluded;
    for (const ScannedItem &item : items) {
        if (!known.contains(item.key()) || NamePattern::matches(item.name, patterns))
            excluded.insert(item.name);
    }
    for (const ItemSnapshot &item : ready)
        excluded.insert(item.name);
    for (const ItemSnapshot &item : co_await cache->pinned())
        excluded.insert(item.name);
    if (!task.current())
        throw CancelledError();

    auto tree = [folder, excluded] { return FolderScanner::folderTree(folder, excluded); };
    const std::vector<FolderNode> outline = co_await FileActor::shared().run(tree);
    const std::vector<FolderNode> flattened = Planner::flatten(outline);
    QStringList paths;
    for (const FolderNode &node : flattened)
        paths.append(node.path);
    const QHash<QString, QString> notes = co_await describeFolders(paths, folder, apiKey, false);
    if (!task.current())
        throw CancelledError();

    setPhase(Phase::planning());
    const Planner planner(m_client, m_settings.effectiveModelID());
    Batches result;
    ValidatedPlan &merged = result.plan;
    merged.createdAt = now();
    merged.mode = ValidatedPlan::Mode::Incremental;
    QMap<QString, QString> plannedFolders;

    QSet<QString> topLevelNames;
    for (const ScannedItem &item : items)
        topLevelNames.insert(item.name);
    // The items of this pass that are on their way to being known folders, by the validator's
    // comparison key of their names: those still settling (no key), and those planned now (their
    // key). An item matching a leave-alone pattern, or one the settle step ignores, never is.
    QHash<QString, QString> arriving;
    for (const ScannedItem &item : items) {
        if (!known.contains(item.key()) && SettleCheck::isVisibleName(item.name) && !NamePattern::matches(item.name, patterns))
            arriving.insert(PlanValidator::comparisonKey(item.name), QString());
    }
    for (const ItemSnapshot &item : ready)
        arriving.insert(PlanValidator::comparisonKey(item.name), item.key);
    // Items refused only because the model filed them into one of those, with the key of that
    // destination (empty while it settles).
    std::vector<std::pair<QString, QString>> waitingForDestination;
    QHash<QString, QSet<QString>> folderContents;
    for (const FolderNode &node : flattened) {
        if (!folderContents.contains(node.path))
            folderContents.insert(node.path, QSet<QString>(node.sampleNames.begin(), node.sampleNames.end()));
    }
    QMap<QString, QString> descriptions;
    for (auto it = notes.cbegin(); it != notes.cend(); ++it)
        descriptions.insert(it.key(), it.value());
    const QString folderName = Path::lastComponent(folder);

    // Which items are asked about in which groups, and which the model refuses, is the triage's.
    RefusalTriage triage(ready);
    std::exception_ptr lastFailure;
    std::exception_ptr endingFailure;
    for (std::optional<RefusalTriage::Request> request = triage.next(); request; request = triage.next()) {
        std::vector<ItemSnapshot> batch = std::move(request->items);
        // Ready items come without thumbnails; each batch reads its own just before it is sent.
        if (!request->standIn) {
            batch = co_await cache->withThumbnails(std::move(batch));
            if (!task.current())
                throw CancelledError();
        }

        Planner::Input input;
        input.watchedFolderName = folderName;
        input.folders = outline;
        input.descriptions = descriptions;
        input.plannedFolders = plannedFolders;
        PlanValidator::Context context;
        context.watchedFolder = folder;
        for (const FolderNode &node : flattened)
            context.existingFolders.insert(node.path);
        for (auto it = plannedFolders.cbegin(); it != plannedFolders.cend(); ++it)
            context.existingFolders.insert(it.key());
        context.topLevelNames = topLevelNames;
        context.folderContents = folderContents;
        for (std::size_t k = 0; k < batch.size(); ++k) {
            const QString id = QStringLiteral("i%1").arg(k + 1);
            input.items.push_back({id, batch[k]});
            context.items.push_back({id, batch[k].key, batch[k].name, batch[k].isFolder, batch[k].path, QString()});
        }

        ProposedPlan proposal;
        std::exception_ptr failure;
        try {
            proposal = co_await planner.plan(input, apiKey);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (!task.current())
                std::rethrow_exception(failure);
            if (!RefusalTriage::mayBeAnItemsFault(failure)) {
                // Ends the pass, after the refusals found so far are kept (a rate limit would
                // otherwise have them found again, request by request, at every retry).
                endingFailure = failure;
                break;
            }
            lastFailure = failure;
            triage.failed(RefusalTriage::reason(failure));
            continue;
        }
        if (!task.current())
            throw CancelledError();
        triage.answered();
        // A stand-in's answer only tells whose fault a failure was; it plans nothing.
        if (request->standIn)
            continue;
        const ValidatedPlan validated = PlanValidator::validate(proposal, context, now());
        QSet<QString> acceptedKeys;
        for (const ValidatedPlan::Move &move : validated.accepted)
            acceptedKeys.insert(move.itemKey);
        for (const ValidatedPlan::Rejected &rejected : validated.rejected) {
            if (rejected.kind != ValidatedPlan::Rejected::Kind::ExistingItem)
                continue;
            const auto item = std::find_if(context.items.begin(), context.items.end(),
                                           [&](const PlanValidator::Item &entry) { return entry.id == rejected.itemID; });
            if (item == context.items.end() || acceptedKeys.contains(item->key))
                continue;
            const QString first = PlanValidator::normalise(rejected.destination).path.section(QLatin1Char('/'), 0, 0);
            const auto destination = arriving.constFind(PlanValidator::comparisonKey(first));
            if (destination != arriving.cend())
                waitingForDestination.emplace_back(item->key, *destination);
        }
        for (auto it = validated.newFolders.cbegin(); it != validated.newFolders.cend(); ++it) {
            if (!plannedFolders.contains(it.key()))
                plannedFolders.insert(it.key(), it.value());
        }
        merged.merge(validated);
        logPlan(validated);
    }

    // Each item as this pass scanned it, for its refusal and its planned look.
    QHash<QString, const ScannedItem *> scanned;
    scanned.reserve(qsizetype(items.size()));
    for (const ScannedItem &item : items)
        scanned.insert(item.key(), &item);

    // The refused items stay where they are, and are not asked about again until they change or
    // their time comes.
    // Each refusal was told from an error of every request by its own stand-in, so those found
    // before a failure that ends the pass are kept as well.
    if (!triage.refused().empty()) {
        std::vector<SummaryCache::Refusal> refusals;
        for (const RefusalTriage::Refused &refused : triage.refused()) {
            const ScannedItem *item = scanned.value(refused.item.key);
            if (!item)
                continue;
            // How often it was refused, and when it is asked again, the store counts and sets.
            refusals.push_back({refused.item.key, refused.item.path, item->modified, item->size, refused.reason, now(),
                                item->name, item->changedNs, 1, std::nullopt});
            result.leftOut.insert(refused.item.key);
            m_log.info(QStringLiteral("Could not be planned, left where it is: %1: %2")
                           .arg(Logger::field(refused.item.name), Logger::field(refused.reason)));
        }
        const Refusals added{m_refusals.count + int(refusals.size()), refusals.empty() ? m_refusals.reason : refusals.back().reason};
        co_await cache->markRefused(std::move(refusals), &RefusalTriage::askAgainAt);
        if (!task.current())
            throw CancelledError();
        setRefusals(added);
        // The store counted each refusal and set when it is asked about again.
        const QHash<QString, SummaryCache::Refusal> kept = co_await cache->refusals();
        if (!task.current())
            throw CancelledError();
        std::optional<QDateTime> next;
        for (const SummaryCache::Refusal &refusal : kept) {
            if (scanned.contains(refusal.key) && refusal.askAgainAt && (!next || *refusal.askAgainAt < *next))
                next = refusal.askAgainAt;
        }
        m_schedule.askAgainAt(next, clock.second, now());
    }
    if (endingFailure)
        std::rethrow_exception(endingFailure);
    if (triage.metAnErrorOfEveryRequest())
        std::rethrow_exception(lastFailure);

    // An item refused for a destination that is still arriving is planned again once that
    // destination is known, but only while it may still become known: not when the destination
    // waits on this pass in turn (two new folders filed into each other), and not beyond
    // `deferralLimit` passes (it never settles). Otherwise the refusal stands.
    QSet<QString> waitingItems;
    for (const auto &[key, destination] : waitingForDestination)
        waitingItems.insert(key);
    for (const auto &[key, destination] : waitingForDestination) {
        if (!destination.isEmpty() && waitingItems.contains(destination))
            continue;
        int &deferrals = m_deferrals[key];
        if (deferrals >= deferralLimit)
            continue;
        ++deferrals;
        result.deferred.insert(key);
    }
    for (const ItemSnapshot &item : ready) {
        if (!result.deferred.contains(item.key) && !result.leftOut.contains(item.key))
            m_deferrals.remove(item.key);
    }
    // Each move is of the item as this pass scanned it: the mover leaves an entry that looks
    // otherwise where it is (it has changed, or is a new file on the inode of one removed since).
    for (const ValidatedPlan::Move &move : merged.accepted) {
        if (const ScannedItem *item = scanned.value(move.itemKey)) {
            merged.plannedLooks.insert(move.itemKey, Mover::PlannedLook{item->size, item->modifiedMs()});
        }
    }
    co_return result;
}

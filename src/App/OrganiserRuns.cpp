// Organise and Restructure: the two whole-folder runs, how every manual run ends, and the inventory
// the restructure setup offers. A run only plans; its plan waits for review and moves nothing.

#include "App/Organiser.h"

#include "App/ItemOrder.h"
#include "App/OrganiserTask.h"
#include "App/RefusalTriage.h"
#include "AI/AnthropicError.h"
#include "Core/FileActor.h"
#include "Core/NamePattern.h"
#include "Platform/FileSystem.h"
#include "Plan/PlanValidator.h"
#include "Plan/Planner.h"
#include "Plan/ReorganiseValidator.h"
#include "Plan/RestructureValidator.h"
#include "Plan/ToolAnswer.h"
#include "Runtime/Text.h"
#include "Watch/FolderScanner.h"
#include "Watch/SettleCheck.h"

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

// What the first half of an Organise run hands to its batches.
struct Organiser::OrganiseInput
{
    QSet<QString> topLevelNames;         // every visible top-level entry, left-out ones included
    QMap<QString, QString> notes;        // folder notes by relative path
    std::vector<Reorganiser::Folder> folders;
    std::vector<Reorganiser::LooseItem> loose; // newest first, "i1", "i2", …
    std::vector<ValidatedPlan::Left> refused;  // left out, listed as not planned
};

// What a Restructure run files, and the folders it keeps as they are.
struct Organiser::RestructureInput
{
    std::vector<Restructurer::Unit> units;
    std::vector<Restructurer::KeptFolder> kept;
    std::vector<ValidatedPlan::Left> refused; // left out, listed as not planned
};

namespace {

// A run of more items than this asks before it plans.
constexpr std::size_t largeRunLimit = 200;
// Items per model call, in both runs.
constexpr std::size_t batchSize = 100;
// The entries of a folder an Organise request shows by name.
constexpr std::size_t childrenShown = 15;
// The design answers with the whole structure; an assignment answers for up to 100 items.
constexpr qint64 designTokenLimit = 16000;
constexpr qint64 assignmentTokenLimit = 32000;
constexpr std::chrono::seconds requestTimeLimit{300};

// Sent exactly as written: the backslashes before some line breaks belong to the text.
const QString designPrompt = QStringLiteral(
    "You redesign the folder structure of a user's folder. You see everything in it, down to one level inside \\\n"
    "each folder, with a short summary of each item. Propose the structure it should have. A second step will \\\n"
    "file every item into your structure, and the user reviews the result before anything moves.\n"
    "\n"
    "Guidelines:\n"
    "- At most two levels (\"Retreats\" or \"Retreats/Silent Retreats\"). Names are short, plain, Title Case.\n"
    "- Design around what is actually there and how this person seems to work. Aim for roughly 5\u201312 top-level \\\n"
    "folders; add a second level only where a folder would otherwise hold many unlike things.\n"
    "- Keep current folder names that still fit; the user should recognise their own folders. Rename or merge \\\n"
    "only where it clearly helps.\n"
    "- Folders marked \"kept\" stay exactly as they are; you may list them, but don't duplicate their purpose.\n"
    "- Every item should have an obvious home; avoid catch-alls like \"Misc\" or \"Other\".\n"
    "- Give every folder a one-sentence description of what belongs in it.\n"
    "\n"
    "Call submit_structure exactly once.");

const QString assignmentPrompt = QStringLiteral(
    "You file items into a folder structure that has already been designed. For each item, choose the folder \\\n"
    "from the structure (or a kept folder) where it clearly belongs, using the exact path shown. If an item \\\n"
    "fits nowhere, is ambiguous, or the user seems to be actively working on it where it is, leave it in place.\n"
    "\n"
    "Every item must appear exactly once, in moves or leave_in_place. Items already in the right folder go in \\\n"
    "leave_in_place. Subfolders move whole. Keep reasons under 15 words.\n"
    "\n"
    "Call submit_assignments exactly once.");

// Checked after every wait: once the organiser is gone the run touches nothing of it.
void ensureAlive(const OrganiserTask &task)
{
    if (!task)
        throw CancelledError();
}

// Whether a whole-folder run leaves an entry out altogether: pinned, matched by a leave-alone
// pattern, hidden, a system file, still downloading or locked. Judged at a far-off time, the settle
// rule holds back only the last two.
bool isLeftOut(const ScannedItem &entry, const QHash<QString, ItemSnapshot> &records, const QStringList &patterns,
               const QSet<QString> &siblings)
{
    const auto record = records.constFind(entry.key());
    if (record != records.cend() && record->status == ItemStatus::Pinned)
        return true;
    if (NamePattern::matches(entry.name, patterns) || !SettleCheck::isVisibleName(entry.name))
        return true;
    return SettleCheck::verdict(entry, siblings, std::nullopt, SettleCheck::distantFuture()).kind
        != SettleCheck::Verdict::Kind::Ready;
}

// An item the model refused is left out of a run as it is of passes: the request holding it would
// fail, and with it the whole run. The plan lists it as not planned, with what the service said.
std::optional<ValidatedPlan::Left> refusedEntry(const ScannedItem &entry, const QHash<QString, ItemSnapshot> &records,
                                                const QHash<QString, SummaryCache::Refusal> &refusals)
{
    const auto record = records.constFind(entry.key());
    if (record == records.cend() || record->status != ItemStatus::Refused)
        return std::nullopt;
    const auto refusal = refusals.constFind(entry.key());
    const QString reason = refusal == refusals.cend() || refusal->reason.isEmpty()
        ? u"Couldn\u2019t be planned."_s
        : u"Couldn\u2019t be planned: "_s + refusal->reason;
    return ValidatedPlan::Left{entry.key(), entry.name, reason, entry.isDirectory};
}

// An item a run's triage set aside (the service refused it, asked alone twice around an answered
// stand-in): listed as not planned, with what the service said. The store is not told: that is for
// a pass, which may ask it again later; a run leaves the item where it is.
ValidatedPlan::Left setAside(const ItemSnapshot &item, const QString &reason)
{
    return ValidatedPlan::Left{item.key, item.name, u"Couldn\u2019t be planned: "_s + reason, item.isFolder};
}

QSet<QString> keysOf(const std::vector<ScannedItem> &items)
{
    QSet<QString> keys;
    for (const ScannedItem &item : items)
        keys.insert(item.key());
    return keys;
}

QSet<QString> namesOf(const std::vector<ScannedItem> &items)
{
    QSet<QString> names;
    for (const ScannedItem &item : items)
        names.insert(item.name);
    return names;
}

std::size_t batchCount(std::size_t items)
{
    return (items + batchSize - 1) / batchSize;
}

// Sends one request forcing one tool and reads that tool's input, checked as every planner step is.
template<typename T>
QCoro::Task<T> askForTool(AnthropicClient client, MessagesRequest request, QString apiKey,
                          CancellationToken cancellation)
{
    const QString tool = request.toolChoice ? request.toolChoice->name.value_or(QString()) : QString();
    const MessagesResponse response = co_await client.send(request, apiKey, requestTimeLimit, cancellation);
    co_return readToolAnswer<T>(response, tool);
}

MessagesRequest restructureRequest(const QString &model, qint64 tokenLimit, const QString &prompt, const QString &text,
                                   const MessagesRequest::Tool &tool)
{
    return MessagesRequest::forcingTool(model, tokenLimit, prompt, {MessagesRequest::ContentBlock::text(text)}, tool);
}

// The designed folders every assignment request shows: each allowed folder the model designed,
// once, spelled as the assignments must name it. The model may write "Work/Reports/" or
// "Work\Reports"; that is still a folder of its structure, and leaving it out would leave the
// model nothing to file into it.
std::vector<Restructurer::Structure::Folder> structureShown(const std::vector<Restructurer::Structure::Folder> &designed,
                                                            const QStringList &allowed,
                                                            const QMap<QString, QString> &descriptions)
{
    QHash<QString, QString> allowedByKey;
    for (const QString &path : allowed) {
        const QString key = PlanValidator::comparisonKey(path);
        if (!allowedByKey.contains(key))
            allowedByKey.insert(key, path);
    }
    QSet<QString> shown;
    std::vector<Restructurer::Structure::Folder> result;
    for (const Restructurer::Structure::Folder &folder : designed) {
        const PlanValidator::Normalised normalised = PlanValidator::normalise(folder.path);
        if (!normalised.ok() || normalised.path.isEmpty())
            continue;
        const QString key = PlanValidator::comparisonKey(normalised.path);
        const auto entry = allowedByKey.constFind(key);
        if (entry == allowedByKey.cend() || shown.contains(key))
            continue;
        shown.insert(key);
        result.push_back({*entry, descriptions.value(*entry, folder.description)});
    }
    return result;
}

// A Restructure unit as the triage knows it: by its id in the run, with what a request shows.
ItemSnapshot forTriage(const Restructurer::Unit &unit)
{
    ItemSnapshot item;
    item.key = unit.id;
    item.path = unit.absolutePath;
    item.name = unit.name;
    item.isFolder = unit.isFolder;
    item.summary = unit.summary;
    return item;
}

std::vector<ItemSnapshot> forTriage(const std::vector<Restructurer::Unit> &units)
{
    std::vector<ItemSnapshot> items;
    items.reserve(units.size());
    for (const Restructurer::Unit &unit : units)
        items.push_back(forTriage(unit));
    return items;
}

// The units a triage request shows: each as it is, or, for a stand-in, under the stand-in's
// neutral name with nothing else of it.
std::vector<Restructurer::Unit> unitsOf(const RefusalTriage::Request &request, const QHash<QString, Restructurer::Unit> &byID)
{
    std::vector<Restructurer::Unit> units;
    for (const ItemSnapshot &item : request.items) {
        Restructurer::Unit unit = byID.value(item.key);
        if (request.standIn) {
            unit.name = item.name;
            unit.relativePath = item.name;
            unit.summary = item.name;
        }
        units.push_back(std::move(unit));
    }
    return units;
}

ValidatedPlan::Left setAside(const Restructurer::Unit &unit, const QString &reason)
{
    return ValidatedPlan::Left{unit.key, unit.name, u"Couldn\u2019t be planned: "_s + reason, unit.isFolder};
}

MessagesRequest designRequest(const QString &model, const std::vector<Restructurer::Unit> &units,
                              const std::vector<Restructurer::KeptFolder> &kept, const QString &folderName)
{
    return restructureRequest(model, designTokenLimit, designPrompt, Restructurer::designContent(units, kept, folderName),
                              Restructurer::structureTool());
}

// The design and the units set aside for it (their ids as the triage's keys).
struct Designed
{
    Restructurer::Structure structure;
    std::vector<RefusalTriage::Refused> refused;
};

// The design sees every unit at once. When it fails in a way one unit may cause, the triage finds
// the units behind it (all of them as one group, then halves; what such a part's design says is
// dropped), they are set aside, and the design is asked once more without them; failing again,
// the run fails. At most the triage's bound and one request more. `beforeEach` comes before every
// request (the run's stop and its phase).
QCoro::Task<Designed> design(Restructurer restructurer, std::vector<Restructurer::Unit> units,
                             std::vector<Restructurer::KeptFolder> kept, QString folderName, QString apiKey,
                             CancellationToken token, std::function<void()> beforeEach)
{
    QHash<QString, Restructurer::Unit> byID;
    for (const Restructurer::Unit &unit : units)
        byID.insert(unit.id, unit);
    Designed result;
    std::exception_ptr failure;
    for (int round = 0; round < 2; ++round) {
        beforeEach();
        const MessagesRequest asked = designRequest(restructurer.model, units, kept, folderName);
        try {
            result.structure = co_await askForTool<Restructurer::Structure>(restructurer.client, asked, apiKey, token);
            co_return result;
        } catch (...) {
            failure = std::current_exception();
        }
        if (round > 0 || units.empty() || !RefusalTriage::mayBeAnItemsFault(failure))
            std::rethrow_exception(failure);
        RefusalTriage triage(forTriage(units), units.size());
        triage.next(); // the request just sent
        triage.failed(RefusalTriage::reason(failure));
        std::exception_ptr lastFailure = failure;
        for (std::optional<RefusalTriage::Request> part = triage.next(); part; part = triage.next()) {
            beforeEach();
            const MessagesRequest probe = designRequest(restructurer.model, unitsOf(*part, byID), kept, folderName);
            std::exception_ptr partFailure;
            try {
                const Restructurer::Structure dropped =
                    co_await askForTool<Restructurer::Structure>(restructurer.client, probe, apiKey, token);
                Q_UNUSED(dropped);
            } catch (...) {
                partFailure = std::current_exception();
            }
            if (!partFailure) {
                triage.answered();
            } else if (RefusalTriage::mayBeAnItemsFault(partFailure)) {
                lastFailure = partFailure;
                triage.failed(RefusalTriage::reason(partFailure));
            } else {
                std::rethrow_exception(partFailure);
            }
        }
        if (triage.metAnErrorOfEveryRequest())
            std::rethrow_exception(lastFailure);
        // Every unit was answered in some part (a request too large only whole): asking the whole
        // again would fail the same way.
        if (triage.refused().empty())
            std::rethrow_exception(failure);
        QSet<QString> refusedIDs;
        for (const RefusalTriage::Refused &refused : triage.refused())
            refusedIDs.insert(refused.item.key);
        result.refused = triage.refused();
        std::erase_if(units, [&refusedIDs](const Restructurer::Unit &unit) { return refusedIDs.contains(unit.id); });
    }
    std::rethrow_exception(failure);
}

// Nobody to ask (no window): a large run does not start unasked.
QCoro::Task<bool> askToGoOn(Organiser::Confirm confirm, Organiser::Confirmation question)
{
    if (!confirm)
        co_return false;
    co_return co_await confirm(std::move(question));
}

} // namespace

// Organise.

QCoro::Task<void> Organiser::reorganise(CancellationToken token)
{
    co_await runWholeFolder(false, {}, std::move(token));
}

// What both whole-folder runs share: the start checks, the key, and the four endings.
QCoro::Task<void> Organiser::runWholeFolder(bool isRestructure, QSet<QString> keep, CancellationToken token)
{
    OrganiserTask task(this);
    if (!m_folder || m_isApplying)
        co_return;
    const QString folder = *m_folder;
    std::optional<QString> apiKey;
    std::exception_ptr failure;
    try {
        apiKey = co_await readAPIKey();
    } catch (...) {
        // A keyring that is locked or unreachable says so: asking for a key would mislead.
        failure = std::current_exception();
    }
    if (!task)
        co_return;
    if (!failure && (!apiKey || apiKey->isEmpty())) {
        setPhase(Phase::failed(isRestructure ? QStringLiteral("Add an API key in Settings \u25B8 AI to restructure.")
                                             : QStringLiteral("Add an API key in Settings \u25B8 AI to organise.")));
        co_return;
    }
    std::optional<ValidatedPlan> plan;
    if (!failure) {
        try {
            if (isRestructure) {
                std::optional<RestructureInput> input = co_await restructureInput(std::move(keep), folder, *apiKey, token);
                if (input)
                    plan = co_await restructureBatches(std::move(*input), folder, *apiKey, token);
            } else {
                std::optional<OrganiseInput> input = co_await organiseInput(folder, *apiKey, token);
                if (input)
                    plan = co_await organiseBatches(std::move(*input), folder, *apiKey, token);
            }
            if (plan) {
                ensureAlive(task);
                token.throwIfCancelled();
                // A plan is held only for the folder it was made for.
                if (m_folder != folder)
                    throw CancelledError();
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!task)
        co_return;
    if (failure)
        endManualRunWithError(failure, isRestructure);
    else if (plan)
        endManualRunWithPlan(std::move(*plan), isRestructure);
}

QCoro::Task<std::optional<Organiser::OrganiseInput>> Organiser::organiseInput(QString folder, QString apiKey,
                                                                              CancellationToken token)
{
    OrganiserTask task(this);
    auto cache = m_cache;
    setPhase(Phase::scanning());
    const QStringList patterns = m_settings.leaveAlonePatterns();

    auto scan = [folder] { return FolderScanner::scanTopLevel(folder); };
    const std::vector<ScannedItem> top = co_await FileActor::shared().run(scan);
    ensureAlive(task);
    co_await cache->updateLocations(top);
    ensureAlive(task);
    const QHash<QString, ItemSnapshot> records = co_await cache->snapshots(keysOf(top));
    ensureAlive(task);
    const QSet<QString> appCreated = co_await cache->appCreatedFolders();
    ensureAlive(task);

    const QHash<QString, SummaryCache::Refusal> refusals = co_await cache->refusals();
    ensureAlive(task);

    OrganiseInput input;
    input.topLevelNames = namesOf(top);
    QSet<QString> folderNodes;
    std::vector<ScannedItem> loose;
    for (const ScannedItem &entry : top) {
        if (isLeftOut(entry, records, patterns, input.topLevelNames))
            continue;
        if (std::optional<ValidatedPlan::Left> refused = refusedEntry(entry, records, refusals)) {
            input.refused.push_back(std::move(*refused));
            continue;
        }
        if (entry.isFolder())
            folderNodes.insert(entry.name);
        else
            loose.push_back(entry);
    }

    auto tree = [folder, leftOut = input.topLevelNames - folderNodes] {
        return Planner::flatten(FolderScanner::folderTree(folder, leftOut));
    };
    const std::vector<FolderNode> outline = co_await FileActor::shared().run(tree);
    ensureAlive(task);
    const int others = int(top.size()) - int(folderNodes.size());
    m_runCalls = others <= 0 ? 1 : int(batchCount(std::size_t(others)));

    QStringList paths;
    for (const FolderNode &node : outline)
        paths.append(node.path);
    const QHash<QString, QString> notes = co_await describeFolders(paths, folder, apiKey, false, token);
    ensureAlive(task);
    for (auto it = notes.cbegin(); it != notes.cend(); ++it)
        input.notes.insert(it.key(), it.value());

    auto readFolders = [folder, paths] {
        std::vector<std::vector<ScannedItem>> contents;
        for (const QString &path : paths)
            contents.push_back(FolderScanner::scanTopLevel(Path::join(folder, path)));
        return contents;
    };
    const std::vector<std::vector<ScannedItem>> contents = co_await FileActor::shared().run(readFolders);
    ensureAlive(task);
    for (std::size_t k = 0; k < outline.size(); ++k) {
        const FolderNode &node = outline[k];
        Reorganiser::Folder shown;
        shown.id = u"f"_s + QString::number(k + 1);
        shown.path = node.path;
        shown.itemCount = node.itemCount;
        shown.description = notes.value(node.path);
        // A top-level folder's subfolders have entries of their own in the list.
        QSet<QString> subfolders;
        for (const FolderNode &child : node.children)
            subfolders.insert(Path::lastComponent(child.path));
        std::vector<ScannedItem> children = contents[k];
        std::erase_if(children, [&subfolders](const ScannedItem &child) {
            return subfolders.contains(child.name) || !SettleCheck::isVisibleName(child.name);
        });
        Text::finderSortBy(children, [](const ScannedItem &child) { return child.name; });
        for (std::size_t j = 0; j < std::min(children.size(), childrenShown); ++j)
            shown.children.push_back({shown.id + u".c"_s + QString::number(j + 1), children[j]});
        const QString location = Path::join(folder, node.path);
        shown.appCreated = appCreated.contains(node.path)
            || std::any_of(records.cbegin(), records.cend(), [&location](const ItemSnapshot &record) {
                   return record.status == ItemStatus::Category && record.path == location;
               });
        if (!shown.appCreated && !node.path.contains(u'/')) {
            const auto own = std::find_if(top.begin(), top.end(),
                                          [&node](const ScannedItem &entry) { return entry.name == node.path; });
            if (own != top.end())
                shown.item = *own;
        }
        input.folders.push_back(std::move(shown));
    }

    sortNewestFirst(loose);
    if (loose.size() > largeRunLimit) {
        const bool goOn = co_await confirmLargeReorganise(int(loose.size()));
        ensureAlive(task);
        if (!goOn) {
            setPhase(Phase::idle());
            co_return std::nullopt;
        }
    }
    m_runCalls = loose.empty() ? 1 : int(batchCount(loose.size()));

    const auto lacksSummary = [&records](const ScannedItem &item) {
        const auto record = records.constFind(item.key());
        return record == records.cend() || !record->summary;
    };
    const int missing = int(std::count_if(loose.begin(), loose.end(), lacksSummary));
    int summarised = 0;
    for (std::size_t n = 0; n < loose.size(); ++n) {
        const ScannedItem &item = loose[n];
        ItemSnapshot snapshot = records.value(item.key());
        if (lacksSummary(item)) {
            token.throwIfCancelled();
            setPhase(Phase::summarising(summarised, missing));
            const ExtractedContent content = co_await summarise(item);
            ensureAlive(task);
            snapshot = co_await cache->saveSummary(item, content, true);
            ensureAlive(task);
            ++summarised;
        }
        input.loose.push_back({u"i"_s + QString::number(n + 1), snapshot});
    }
    co_return input;
}

QCoro::Task<ValidatedPlan> Organiser::organiseBatches(OrganiseInput input, QString folder, QString apiKey,
                                                      CancellationToken token)
{
    OrganiserTask task(this);
    const Reorganiser reorganiser{m_client, m_settings.effectiveModelID()};
    ValidatedPlan merged;
    merged.createdAt = now();
    merged.mode = ValidatedPlan::Mode::Reorganise;
    QSet<QString> startingFolders;
    for (const Reorganiser::Folder &shown : input.folders)
        startingFolders.insert(shown.path);

    // Which loose items are asked about in which groups, and which are set aside because the
    // service refuses them, is the triage's, as in a pass: an item that was in the folder before it
    // was watched has never been asked about, and one the service cannot process would otherwise
    // fail the whole run. A run without loose items asks once, about the folders alone.
    std::vector<ItemSnapshot> loose;
    QHash<QString, QString> ids; // item key → its id in this run
    for (const Reorganiser::LooseItem &item : input.loose) {
        loose.push_back(item.snapshot);
        ids.insert(item.snapshot.key, item.id);
    }
    const bool noLoose = loose.empty();
    RefusalTriage triage(std::move(loose), batchSize);
    const int batches = int(std::max<std::size_t>(1, batchCount(input.loose.size())));
    std::exception_ptr lastFailure;
    bool first = true; // only the first batch answered may rename or merge
    int sent = 0;
    for (std::optional<RefusalTriage::Request> request = noLoose ? RefusalTriage::Request{} : triage.next(); request;
         request = noLoose ? std::nullopt : triage.next()) {
        token.throwIfCancelled();
        ++sent;
        setPhase(batches >= 2 || sent >= 2 ? Phase::planningBatch(sent, std::max(sent, batches)) : Phase::planning());
        Reorganiser::Input batch;
        batch.watchedFolderName = Path::lastComponent(folder);
        // Later batches see the folders as the plan so far would leave them.
        batch.folders = first ? input.folders : Reorganiser::foldersAfter(merged, input.folders, input.notes);
        for (ItemSnapshot &item : request->items)
            batch.looseItems.push_back({ids.value(item.key), std::move(item)});
        QSet<QString> plannedFolders;
        for (const Reorganiser::Folder &shown : batch.folders) {
            if (!startingFolders.contains(shown.path))
                plannedFolders.insert(shown.path);
        }

        ProposedReorganisation proposal;
        std::exception_ptr failure;
        try {
            proposal = co_await reorganiser.plan(batch, apiKey, token);
        } catch (...) {
            failure = std::current_exception();
        }
        ensureAlive(task);
        if (failure) {
            if (noLoose || !RefusalTriage::mayBeAnItemsFault(failure))
                std::rethrow_exception(failure);
            lastFailure = failure;
            triage.failed(RefusalTriage::reason(failure));
            continue;
        }
        if (!noLoose)
            triage.answered();
        // A stand-in's answer only tells whose fault a failure was; it plans nothing.
        if (request->standIn)
            continue;
        // Only the first batch may rename or merge: later ones see folders that exist only in the plan.
        if (!first)
            proposal.folderChanges.clear();
        first = false;
        const ValidatedPlan validated =
            ReorganiseValidator::validate(proposal, batch, folder, input.topLevelNames, plannedFolders);
        logPlan(validated);
        merged.merge(validated);
    }
    // Not even a request without the item's content was answered: the error is every request's.
    if (triage.metAnErrorOfEveryRequest())
        std::rethrow_exception(lastFailure);
    for (const RefusalTriage::Refused &refused : triage.refused())
        input.refused.push_back(setAside(refused.item, refused.reason));
    merged.leftInPlace.insert(merged.leftInPlace.end(), input.refused.begin(), input.refused.end());
    co_return merged;
}

// Restructure.

QCoro::Task<void> Organiser::restructure(QSet<QString> keep, CancellationToken token)
{
    co_await runWholeFolder(true, std::move(keep), std::move(token));
}

QCoro::Task<std::optional<Organiser::RestructureInput>> Organiser::restructureInput(QSet<QString> keep, QString folder,
                                                                                    QString apiKey,
                                                                                    CancellationToken token)
{
    OrganiserTask task(this);
    auto cache = m_cache;
    setPhase(Phase::scanning());
    const QStringList patterns = m_settings.leaveAlonePatterns();

    auto scan = [folder] { return FolderScanner::scanTopLevel(folder); };
    const std::vector<ScannedItem> top = co_await FileActor::shared().run(scan);
    ensureAlive(task);
    co_await cache->updateLocations(top);
    ensureAlive(task);
    const QSet<QString> siblings = namesOf(top);
    QStringList keptNames;
    for (const ScannedItem &entry : top) {
        if (entry.isFolder() && keep.contains(entry.name))
            keptNames.append(entry.name);
    }
    const QHash<QString, QString> notes = co_await describeFolders(keptNames, folder, apiKey, false, token);
    ensureAlive(task);
    const QHash<QString, ItemSnapshot> records = co_await cache->snapshots(keysOf(top));
    ensureAlive(task);
    const QHash<QString, SummaryCache::Refusal> refusals = co_await cache->refusals();
    ensureAlive(task);

    // The walk: top-level files and packages, and the entries directly inside every folder that is
    // not kept, each folder's entries in its place.
    struct Candidate
    {
        QString relative;
        ScannedItem item;
    };
    std::vector<Candidate> candidates;
    RestructureInput input;
    for (const ScannedItem &entry : top) {
        if (isLeftOut(entry, records, patterns, siblings))
            continue;
        if (std::optional<ValidatedPlan::Left> refused = refusedEntry(entry, records, refusals)) {
            input.refused.push_back(std::move(*refused));
            continue;
        }
        if (!entry.isFolder()) {
            candidates.push_back({entry.name, entry});
            continue;
        }
        auto list = [path = entry.url] { return FolderScanner::scanTopLevel(path); };
        const std::vector<ScannedItem> children = co_await FileActor::shared().run(list);
        ensureAlive(task);
        if (keep.contains(entry.name)) {
            input.kept.push_back({entry.name, int(children.size()), notes.value(entry.name), false});
            continue;
        }
        co_await cache->updateLocations(children);
        ensureAlive(task);
        const QHash<QString, ItemSnapshot> childRecords = co_await cache->snapshots(keysOf(children));
        ensureAlive(task);
        const QSet<QString> childNames = namesOf(children);
        for (const ScannedItem &child : children) {
            if (isLeftOut(child, childRecords, patterns, childNames))
                continue;
            if (std::optional<ValidatedPlan::Left> refused = refusedEntry(child, childRecords, refusals))
                input.refused.push_back(std::move(*refused));
            else
                candidates.push_back({entry.name + u'/' + child.name, child});
        }
    }

    if (candidates.size() > largeRunLimit) {
        const bool goOn = co_await confirmLargeRestructure(int(candidates.size()));
        ensureAlive(task);
        if (!goOn) {
            setPhase(Phase::idle());
            co_return std::nullopt;
        }
    }
    QSet<QString> candidateKeys;
    for (const Candidate &candidate : candidates)
        candidateKeys.insert(candidate.item.key());
    const QHash<QString, ItemSnapshot> unitRecords = co_await cache->snapshots(candidateKeys);
    ensureAlive(task);
    m_runCalls = int(batchCount(candidates.size())) + 1;

    const auto lacksSummary = [&unitRecords](const Candidate &candidate) {
        const auto record = unitRecords.constFind(candidate.item.key());
        return record == unitRecords.cend() || !record->summary;
    };
    const int missing = int(std::count_if(candidates.begin(), candidates.end(), lacksSummary));
    int summarised = 0;
    for (std::size_t p = 0; p < candidates.size(); ++p) {
        const Candidate &candidate = candidates[p];
        ItemSnapshot record = unitRecords.value(candidate.item.key());
        if (lacksSummary(candidate)) {
            token.throwIfCancelled();
            setPhase(Phase::summarising(summarised, missing));
            const ExtractedContent content = co_await summarise(candidate.item);
            ensureAlive(task);
            record = co_await cache->saveSummary(candidate.item, content, true);
            ensureAlive(task);
            ++summarised;
        }
        input.units.push_back({u"u"_s + QString::number(p + 1), candidate.relative, candidate.item.key(),
                               candidate.item.name, candidate.item.isFolder(), candidate.item.url,
                               record.summary.value_or(candidate.item.name)});
    }
    co_return input;
}

QCoro::Task<ValidatedPlan> Organiser::restructureBatches(RestructureInput input, QString folder, QString apiKey,
                                                         CancellationToken token)
{
    OrganiserTask task(this);
    // One model for the whole run, whatever the setting becomes meanwhile.
    const Restructurer restructurer{m_client, m_settings.effectiveModelID()};
    const QString folderName = Path::lastComponent(folder);
    QHash<QString, Restructurer::Unit> byID;
    for (const Restructurer::Unit &unit : input.units)
        byID.insert(unit.id, unit);
    int sent = 0;
    int calls = int(batchCount(input.units.size())) + 1;
    const std::function<void()> beforeEach = [this, &task, &token, &sent, &calls] {
        ensureAlive(task);
        token.throwIfCancelled();
        ++sent;
        setPhase(Phase::planningBatch(sent, std::max(sent, calls)));
    };

    // The design: one request with every unit of the run (less any the service refuses).
    Designed answered = co_await design(restructurer, input.units, input.kept, folderName, apiKey, token, beforeEach);
    ensureAlive(task);
    const Restructurer::Structure &structure = answered.structure;
    QSet<QString> refusedIDs;
    for (const RefusalTriage::Refused &refused : answered.refused) {
        refusedIDs.insert(refused.item.key);
        input.refused.push_back(setAside(byID.value(refused.item.key), refused.reason));
    }
    std::erase_if(input.units, [&refusedIDs](const Restructurer::Unit &unit) { return refusedIDs.contains(unit.id); });
    calls = sent + int(batchCount(input.units.size()));

    const QStringList allowed = RestructureValidator::allowedDestinations(structure.folders, input.kept);
    QMap<QString, QString> descriptions;
    for (const Restructurer::Structure::Folder &designed : structure.folders) {
        const PlanValidator::Normalised normalised = PlanValidator::normalise(designed.path);
        if (normalised.ok() && !normalised.path.isEmpty())
            descriptions.insert(normalised.path, designed.description);
    }
    const std::vector<Restructurer::Structure::Folder> shown = structureShown(structure.folders, allowed, descriptions);

    auto tree = [folder] { return Planner::flatten(FolderScanner::folderTree(folder, {})); };
    const std::vector<FolderNode> nodes = co_await FileActor::shared().run(tree);
    ensureAlive(task);
    QSet<QString> existingFolders;
    for (const FolderNode &node : nodes)
        existingFolders.insert(node.path);

    ValidatedPlan merged;
    merged.createdAt = now();
    merged.mode = ValidatedPlan::Mode::Restructure;
    // The assignments, 100 units a request, with the same triage as a pass.
    RefusalTriage triage(forTriage(input.units), batchSize);
    std::exception_ptr lastFailure;
    for (std::optional<RefusalTriage::Request> part = triage.next(); part; part = triage.next()) {
        beforeEach();
        const std::vector<Restructurer::Unit> batch = unitsOf(*part, byID);
        const MessagesRequest request = restructureRequest(
            restructurer.model, assignmentTokenLimit, assignmentPrompt,
            Restructurer::assignContent(batch, shown, input.kept, folderName), Restructurer::assignmentsTool());
        Restructurer::Assignments answer;
        std::exception_ptr failure;
        try {
            answer = co_await askForTool<Restructurer::Assignments>(restructurer.client, request, apiKey, token);
        } catch (...) {
            failure = std::current_exception();
        }
        ensureAlive(task);
        if (failure) {
            if (!RefusalTriage::mayBeAnItemsFault(failure))
                std::rethrow_exception(failure);
            lastFailure = failure;
            triage.failed(RefusalTriage::reason(failure));
            continue;
        }
        triage.answered();
        // A stand-in's answer only tells whose fault a failure was; it plans nothing.
        if (part->standIn)
            continue;
        const ValidatedPlan validated =
            RestructureValidator::validate(answer, batch, allowed, existingFolders, descriptions, folder);
        logPlan(validated);
        merged.merge(validated);
    }
    if (triage.metAnErrorOfEveryRequest())
        std::rethrow_exception(lastFailure);
    for (const RefusalTriage::Refused &refused : triage.refused())
        input.refused.push_back(setAside(byID.value(refused.item.key), refused.reason));
    merged.leftInPlace.insert(merged.leftInPlace.end(), input.refused.begin(), input.refused.end());
    co_return merged;
}

// How a manual run ends: with its plan waiting for review, stopped, told to try again shortly, or
// failed. A run that does not end with a plan leaves the plan held before it where it was.

void Organiser::endManualRunWithPlan(ValidatedPlan plan, bool isRestructure)
{
    if (m_latestPlan && m_latestPlan->mode == ValidatedPlan::Mode::Incremental)
        m_itemsToOfferAgain += std::exchange(m_heldPlanItems, {});
    setLatestPlan(plan);
    if (onPlanChanged)
        onPlanChanged();
    setLastRunMessage((isRestructure ? u"Restructure"_s : u"Organise"_s) + u" plan ready at "_s + timeOfDay(now()));
    setPhase(Phase::idle());
}

void Organiser::endManualRunWithError(std::exception_ptr failure, bool isRestructure)
{
    const QString run = isRestructure ? u"Restructure"_s : u"Organise"_s;
    if (isCancellation(failure)) {
        setLastRunMessage(run + u" stopped at "_s + timeOfDay(now()) + u"; nothing moved"_s);
        setPhase(Phase::idle());
        return;
    }
    const QString text = errorText(failure);
    if (AnthropicError::isTemporary(failure)) {
        setPhase(Phase::retrying(text + u" Try "_s + run + u" again shortly."_s));
        return;
    }
    m_log.error((isRestructure ? u"Restructure failed: "_s : u"Reorganise failed: "_s) + text);
    setPhase(Phase::failed(run + u" failed: "_s + text));
}

QCoro::Task<bool> Organiser::confirmLargeReorganise(int itemCount)
{
    return askToGoOn(confirm, largeReorganiseConfirmation(itemCount));
}

QCoro::Task<bool> Organiser::confirmLargeRestructure(int itemCount)
{
    return askToGoOn(confirm, largeRestructureConfirmation(itemCount));
}

// The restructure setup's offer: the top-level folders that may be kept, and how many loose items
// there are. Reads only; a folder or listing that cannot be read counts as empty.
QCoro::Task<Organiser::Inventory> Organiser::restructureInventory()
{
    OrganiserTask task(this);
    Inventory inventory;
    if (!m_folder)
        co_return inventory;
    const QString folder = *m_folder;
    const QStringList patterns = m_settings.leaveAlonePatterns();
    auto cache = m_cache;

    auto scan = [folder] {
        try {
            return FolderScanner::scanTopLevel(folder);
        } catch (const Error &) {
            return std::vector<ScannedItem>();
        }
    };
    std::vector<ScannedItem> entries = co_await FileActor::shared().run(scan);
    if (!task)
        co_return Inventory{};
    std::vector<ItemSnapshot> pinned;
    try {
        pinned = co_await cache->pinned();
    } catch (...) {
    }
    if (!task)
        co_return Inventory{};
    QSet<QString> pinnedKeys;
    for (const ItemSnapshot &record : pinned)
        pinnedKeys.insert(record.key);
    std::erase_if(entries, [&](const ScannedItem &entry) {
        return !SettleCheck::isVisibleName(entry.name) || NamePattern::matches(entry.name, patterns) || pinnedKeys.contains(entry.key());
    });

    for (const ScannedItem &entry : entries) {
        if (!entry.isFolder()) {
            ++inventory.looseCount;
            continue;
        }
        auto count = [path = entry.url] {
            try {
                const std::vector<ScannedItem> children = FolderScanner::scanTopLevel(path);
                return int(std::count_if(children.begin(), children.end(),
                                         [](const ScannedItem &child) { return SettleCheck::isVisibleName(child.name); }));
            } catch (const Error &) {
                return 0;
            }
        };
        const int itemCount = co_await FileActor::shared().run(count);
        if (!task)
            co_return Inventory{};
        // Linux has no shared-cloud flag for a folder, so none is ever offered as shared.
        inventory.folders.push_back({entry.name, itemCount, false});
    }
    Text::finderSortBy(inventory.folders, [](const TopFolder &offered) { return offered.name; });
    co_return inventory;
}

// Folder notes: the one-sentence description of each category folder sent with later requests,
// and the log of each validated plan.

#include "App/Organiser.h"

#include "App/ItemOrder.h"
#include "App/OrganiserTask.h"
#include "Runtime/Signals.h"
#include "Core/FileActor.h"
#include "Core/NamePattern.h"
#include "Platform/FileSystem.h"
#include "Plan/FolderDescriber.h"
#include "Plan/Planner.h"
#include "Runtime/Text.h"
#include "Watch/FolderScanner.h"
#include "Watch/SettleCheck.h"


#include <algorithm>

namespace {

// Finds the folders that lack a description, asks the model about them in groups and stores each
// answer, and also writes a validated plan to the log. Descriptions are made by one routine used
// in two ways: a visible run waits for background work to end and reports phases, while the
// background run goes ahead quietly with its own cancellation token. The two are tied together by
// m_backgroundDescribing and the taskEnded signal, so the flag must be cleared before the signal
// is sent. Notes already in the store are reused, and a caller can add one directly where none
// exists.
constexpr int samplesPerFolder = 25;
constexpr int foldersPerRequest = 30;

} // namespace

// Returns the stored notes plus those gained here. A group that fails is logged and leaves its
// folders without a note, whereas cancellation or a task that is no longer current throws, so
// callers must expect both a partial result and CancelledError.
QCoro::Task<QHash<QString, QString>> Organiser::describeFolders(QStringList paths, QString folder, QString apiKey,
                                                                bool quietly, CancellationToken cancellation)
{
    OrganiserTask task(this);
    auto cache = m_cache;
    if (!quietly) {
        // The flag is tested again after every signal, since a wake-up alone does not prove that
        // the background work is over. A quiet call skips this wait because the background run
        // makes it with the flag set, and would wait for itself.
        while (task.current() && m_backgroundDescribing)
            co_await nextSignal(this, &Organiser::taskEnded);
        if (!task.current())
            throw CancelledError();
    }
    QHash<QString, QString> notes = co_await cache->folderNotes();
    if (!task.current())
        throw CancelledError();

    std::vector<FolderDescriber::Folder> toDescribe;
    for (const QString &path : std::as_const(paths)) {
        const auto note = notes.constFind(path);
        // A note holding only blanks or newlines counts as missing, so its folder is described
        // again.
        if (note != notes.cend() && !Text::trimmedBlanksAndNewlines(*note).isEmpty())
            continue;
        auto scan = [location = Path::join(folder, path)] {
            try {
                return FolderScanner::scanTopLevel(location);
            } catch (const Error &) {
                // A folder that cannot be read yields an empty list and is still described, with
                // an item count of 0 and no samples.
                return std::vector<ScannedItem>();
            }
        };
        std::vector<ScannedItem> entries = co_await FileActor::shared().run(scan);
        if (!task.current())
            throw CancelledError();
        std::erase_if(entries, [](const ScannedItem &entry) { return !SettleCheck::isVisibleName(entry.name); });
        FolderDescriber::Folder described;
        // Ids run on across the groups: the first holds d1 to d30 and the second starts at d31.
        described.id = QStringLiteral("d%1").arg(toDescribe.size() + 1);
        described.path = path;
        // Counted before the list is cut: 40 visible entries give an itemCount of 40 but only 25
        // samples, the newest ones because of the sort that follows.
        described.itemCount = int(entries.size());
        sortNewestFirst(entries);
        if (entries.size() > std::size_t(samplesPerFolder))
            entries.resize(samplesPerFolder);
        QSet<QString> keys;
        for (const ScannedItem &entry : entries)
            keys.insert(entry.key());
        QHash<QString, ItemSnapshot> records;
        try {
            // Summaries are optional here. If the lookup fails, records stays empty and the
            // samples carry just a name and whether they are folders.
            records = co_await cache->snapshots(keys);
        } catch (...) {
        }
        if (!task.current())
            throw CancelledError();
        for (const ScannedItem &entry : entries) {
            const auto record = records.constFind(entry.key());
            described.samples.push_back(
                {entry.name, entry.isFolder(), record == records.cend() ? std::nullopt : record->summary});
        }
        toDescribe.push_back(std::move(described));
    }
    if (toDescribe.empty())
        co_return notes;

    const FolderDescriber describer(m_client, m_settings.effectiveModelID());
    // Rounds up: 60 folders give 89 / 30 = 2 requests, and 61 give 90 / 30 = 3.
    const int chunks = int((toDescribe.size() + foldersPerRequest - 1) / foldersPerRequest);
    if (!quietly)
        m_runExtraCalls = chunks;
    const QString folderName = Path::lastComponent(folder);
    for (int k = 0; k < chunks; ++k) {
        cancellation.throwIfCancelled();
        if (!quietly)
            setPhase(Phase::describing(k + 1));
        const auto first = toDescribe.begin() + k * foldersPerRequest;
        // The last group may be short: with 61 folders and k = 2, first points at index 60 and
        // min(30, 1) takes one folder.
        const std::vector<FolderDescriber::Folder> chunk(
            first, first + std::min<std::ptrdiff_t>(foldersPerRequest, toDescribe.end() - first));
        try {
            const QMap<QString, QString> answer = co_await describer.describe(chunk, folderName, apiKey, cancellation);
            // An answer that has arrived is kept, also when the run was stopped meanwhile (the
            // check before the next chunk ends the call), but only for the folder it describes.
            if (!task.current())
                throw CancelledError();
            for (auto it = answer.cbegin(); it != answer.cend(); ++it) {
                co_await cache->setFolderNote(it.key(), it.value(), false);
                if (!task.current())
                    throw CancelledError();
                notes.insert(it.key(), it.value());
                m_log.info(QStringLiteral("Described %1: %2").arg(Logger::field(it.key()), Logger::field(it.value())));
            }
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            // Only an ended task or a cancellation leaves the loop; after other failures the next
            // group is still tried.
            if (!task.current() || isCancellation(failure))
                throw;
            m_log.error(QStringLiteral("Describing folders failed: %1").arg(errorText(failure)));
        }
    }
    co_return notes;
}

void Organiser::describeExistingFoldersInBackground()
{
    if (!m_folder || m_backgroundDescribing)
        return;
    // Set before the call because a QCoro task runs at once up to its first suspension; set
    // afterwards, it could overwrite the reset made by finish().
    m_backgroundDescribing = true;
    m_backgroundDescribe = CancellationToken();
    backgroundDescribe(*m_folder, m_backgroundDescribe);
}

// Gathers the folders worth describing, then hands them to describeFolders. While the task is
// current, each way out must go through finish(), or a visible run would keep waiting on the flag.
QCoro::Task<void> Organiser::backgroundDescribe(QString folder, CancellationToken token)
{
    OrganiserTask task(this);
    // The flag belongs to this watch: stop() clears it, and a later watch may have set it again.
    const auto finish = [this, &task] {
        if (task.current()) {
            m_backgroundDescribing = false;
            Q_EMIT taskEnded();
        }
    };
    std::optional<QString> apiKey;
    try {
        // A failed read leaves apiKey unset, which ends the run just as a missing or empty key
        // does.
        apiKey = co_await readAPIKey();
    } catch (...) {
    }
    if (!task)
        co_return;
    if (token.isCancelled() || !apiKey || apiKey->isEmpty()) {
        finish();
        co_return;
    }
    const QStringList patterns = m_settings.leaveAlonePatterns();
    auto cache = m_cache;
    auto scan = [folder] {
        try {
            return FolderScanner::scanTopLevel(folder);
        } catch (const Error &) {
            return std::vector<ScannedItem>();
        }
    };
    const std::vector<ScannedItem> entries = co_await FileActor::shared().run(scan);
    std::vector<ItemSnapshot> pinned;
    try {
        pinned = co_await cache->pinned();
    } catch (...) {
    }
    if (!task)
        co_return;
    if (token.isCancelled()) {
        finish();
        co_return;
    }
    QSet<QString> pinnedNames;
    for (const ItemSnapshot &item : pinned)
        pinnedNames.insert(item.name);
    QSet<QString> leftOut;
    for (const ScannedItem &entry : entries) {
        // Plain files, pinned items, names matching a leave-alone pattern and names that are not
        // visible are all collected here, to be passed to the tree scan as exclusions.
        if (!entry.isFolder() || pinnedNames.contains(entry.name) || NamePattern::matches(entry.name, patterns)
            || !SettleCheck::isVisibleName(entry.name))
            leftOut.insert(entry.name);
    }
    auto tree = [folder, leftOut] { return Planner::flatten(FolderScanner::folderTree(folder, leftOut)); };
    const std::vector<FolderNode> nodes = co_await FileActor::shared().run(tree);
    if (!task)
        co_return;
    if (token.isCancelled()) {
        finish();
        co_return;
    }
    QStringList paths;
    for (const FolderNode &node : nodes)
        paths.append(node.path);
    try {
        // Errors are swallowed so that control still reaches finish() below.
        co_await describeFolders(paths, folder, *apiKey, true, token);
    } catch (...) {
    }
    if (!task)
        co_return;
    if (token.isCancelled()) {
        finish();
        co_return;
    }
    m_log.info(QStringLiteral("Background folder descriptions done for %1").arg(Path::lastComponent(folder)));
    finish();
}

// Unlike describeFolders, this treats a blank stored note as present and leaves it alone.
QCoro::Task<void> Organiser::setNoteIfMissing(QString path, QString text)
{
    OrganiserTask task(this);
    auto cache = m_cache;
    const QHash<QString, QString> notes = co_await cache->folderNotes();
    // A folder chosen again meanwhile has the store scoped to it: the path is not its folder's.
    if (!task.current())
        co_return;
    const QString wanted = Text::lowercased(path);
    for (auto it = notes.cbegin(); it != notes.cend(); ++it) {
        // Letter case is ignored: a note for "Invoices" stops one being added for "invoices".
        if (Text::lowercased(it.key()) == wanted)
            co_return;
    }
    co_await cache->setFolderNote(path, text, true);
}

void Organiser::logPlan(const ValidatedPlan &plan) const
{
    m_log.info(QStringLiteral("Plan chunk: %1 accepted, %2 rejected, %3 folder changes")
                   .arg(plan.accepted.size())
                   .arg(plan.rejected.size())
                   .arg(plan.folderChanges.size()));
    // The model's own text: each value goes in as a field, and a list of thousands as a count.
    const auto field = &Logger::field;
    m_log.infoEach(
        plan.folderChanges,
        [&](const ValidatedPlan::FolderChange &change) {
            // The values go into a single arg() call, which fills all places at once; chained
            // calls would treat a "%2" inside a folder name as a place to fill.
            return QStringLiteral("  %1 %2 \u2192 %3: %4")
                .arg(folderChangeActionText(change.action), field(change.folder), field(change.target), field(change.reason));
        },
        QStringLiteral("folder changes"));
    m_log.infoEach(
        plan.accepted,
        [&](const ValidatedPlan::Move &move) {
            return QStringLiteral("  move %1 \u2192 %2: %3")
                .arg(field(move.itemName), field(move.destination) + (move.createsFolder ? QStringLiteral(" (new)") : QString()),
                     field(move.reason));
        },
        QStringLiteral("moves"));
    m_log.infoEach(
        plan.rejected,
        [&](const ValidatedPlan::Rejected &rejected) {
            // A rejection without an item name is logged under its item id instead.
            return QStringLiteral("  rejected %1 \u2192 %2: %3")
                .arg(field(rejected.itemName.value_or(rejected.itemID)), field(rejected.destination), field(rejected.reason));
        },
        QStringLiteral("rejected"));
    m_log.infoEach(
        plan.leftInPlace,
        [&](const ValidatedPlan::Left &left) {
            return QStringLiteral("  stays %1: %2").arg(field(left.itemName), field(left.reason));
        },
        QStringLiteral("left in place"));
}

/*
 * Compares journal entries left by an interrupted apply or undo with the disk, then writes the
 * outcome back to the journal. Each settle coroutine reads its entries from the store, does its
 * disk work in a lambda on the shared file actor, and returns to the store with the result. judge
 * is the disk half of settleMoves and changes nothing itself. settleUndoneFolders treats an entry
 * without an undone stamp as pending, so the stamps settleUndoSteps writes have to be in the
 * journal before it runs. It is also the one step here that changes the disk, through Mover::undo.
 */
#include "App/JournalSettlement.h"

#include "Core/FileActor.h"
#include "Move/Mover.h"
#include "Persistence/StoredItemMatch.h"
#include "Platform/FileSystem.h"
#include "Runtime/Error.h"
#include "Watch/FolderScanner.h"

#include <QDateTime>
#include <QHash>

#include <optional>

namespace JournalSettlement {

namespace {

// Whether `holder` is the watched folder `root` or a folder inside it reached without a link.
bool isWithin(const QString &holder, const QString &root)
{
    return holder == root || Mover::isInside(holder, root);
}

// The keys of one folder's entries → their paths, each folder listed once, and only a folder inside
// the watched folder reached without a link.
class Listings
{
public:
    // `folder` is compared with holders as text, so it has to be standardized the way they are;
    // judge passes both in that form.
    explicit Listings(QString folder) : m_folder(std::move(folder)) {}

    std::optional<QString> find(const QString &holder, const QString &key)
    {
        auto listing = m_listings.find(holder);
        if (listing == m_listings.end()) {
            QHash<QString, QString> keys;
            if (isWithin(holder, m_folder)) {
                try {
                    for (const ScannedItem &item : FolderScanner::scanTopLevel(holder, FolderScanner::Typing::None)) {
                        keys.insert(item.key(), item.url);
                        // A row written before keys carried generations names the item by its inode.
                        if (StoredItemMatch::mayHaveAnInodeKey(item))
                            keys.insert(item.inodeKey(), item.url);
                    }
                } catch (const Error &) {
                    // A folder that is not there (never made) or cannot be read holds none of them.
                }
            }
            // An empty result is cached too, so a holder that is outside, absent or unreadable is
            // not tried again for later entries.
            listing = m_listings.insert(holder, keys);
        }
        const auto found = listing->constFind(key);
        if (found == listing->cend())
            return std::nullopt;
        return *found;
    }

private:
    QString m_folder;
    QHash<QString, QHash<QString, QString>> m_listings;
};

// Whether the journalled item is at `path`, by the identity rule: all a row knows of its item is
// its name and place there.
bool holds(const QString &path, const QString &key)
{
    return StoredItemMatch::isAt(path, key, StoredItemMatch::Stored::journalledAt(path));
}

} // namespace

// The order of the checks decides the verdict: the exact destination, then the exact source, and
// only then the listings of the two folders, which cost a scan each. An entry that matches nothing
// falls through to kept.
Verdicts judge(const std::vector<EntrySnapshot> &moves, const QString &folder)
{
    const QString root = Path::standardized(folder);
    Verdicts verdicts;
    Listings listings(root);
    for (const EntrySnapshot &entry : moves) {
        const JournalChange &change = entry.change;
        const QString destination = Path::standardized(change.destinationPath);
        const QString source = Path::standardized(change.sourcePath);
        const QString into = Path::parent(destination);
        const QString from = Path::parent(source);
        // Both ends must pass, since a move with either one outside the root is withdrawn without
        // looking for its item.
        if (!isWithin(into, root) || !isWithin(from, root)) {
            verdicts.withdrawn.push_back(entry.entryID);
            continue;
        }
        if (holds(destination, change.fileKey)) {
            ++verdicts.kept;
            continue;
        }
        if (holds(source, change.fileKey)) {
            verdicts.withdrawn.push_back(entry.entryID);
            continue;
        }
        // When source and destination share a folder, finding the item there under a third name
        // would not tell whether the move happened. With a.txt to b.txt found as c.txt, the entry
        // is therefore kept as written.
        if (into != from) {
            if (const std::optional<QString> there = listings.find(into, change.fileKey)) {
                // Only the destination changes in the copy: an entry written for Docs/a.pdf whose
                // item is found as Docs/a 2.pdf keeps its ID and source, so the store can match it
                // to the original row.
                EntrySnapshot made = entry;
                made.change.destinationPath = *there;
                verdicts.made.push_back(std::move(made));
                continue;
            }
            if (listings.find(from, change.fileKey)) {
                verdicts.withdrawn.push_back(entry.entryID);
                continue;
            }
        }
        ++verdicts.kept;
    }
    return verdicts;
}

QCoro::Task<Settled> settleMoves(std::shared_ptr<ActivityStore> activity, QString folder)
{
    const std::shared_ptr<ActivityStore> journal = activity;
    const QString root = folder;
    Settled settled;
    const std::vector<ActivityStore::MovesAhead> series = co_await journal->movesWrittenAhead();
    for (const ActivityStore::MovesAhead &ahead : series) {
        // The lambda owns copies of the moves and the root, so the work on the file actor does not
        // reach into this coroutine's variables.
        auto look = [moves = ahead.moves, root] { return judge(moves, root); };
        const Verdicts verdicts = co_await FileActor::shared().run(look);
        // This is called for every series, even when both lists are empty, because entries that
        // are merely kept need settling as well.
        co_await journal->settleMovesWrittenAhead(ahead.runID, verdicts.made, verdicts.withdrawn);
        settled.withdrawn += int(verdicts.withdrawn.size());
        settled.corrected += int(verdicts.made.size());
    }
    co_return settled;
}

QCoro::Task<Settled> settleUndoSteps(std::shared_ptr<ActivityStore> activity, QString folder, QDateTime now)
{
    const std::shared_ptr<ActivityStore> journal = activity;
    const QString root = folder;
    const QDateTime date = now;
    Settled settled;
    const std::vector<ActivityStore::UnsettledUndoStep> steps = co_await journal->unsettledUndoSteps();
    if (steps.empty())
        co_return settled;
    struct Found
    {
        std::vector<QUuid> putBack;   // the entries undone
        std::vector<QUuid> notMoved;  // the moves back never made
    };
    auto look = [steps, root] {
        Found found;
        const auto holds = [&](const QString &path, const QString &key) {
            if (!Path::isStrictlyInside(path, root))
                return false;
            return StoredItemMatch::isAt(path, key, StoredItemMatch::Stored::journalledAt(path));
        };
        for (const ActivityStore::UnsettledUndoStep &step : steps) {
            const JournalChange &moveBack = step.moveBack.change;
            // The destination of a move back is the item's original place. Found there, the entry
            // it undoes is stamped; found at the source, the move back itself is withdrawn. The
            // two lists thus hold IDs from different runs. An item at neither place enters neither
            // list.
            if (holds(moveBack.destinationPath, moveBack.fileKey))
                found.putBack.push_back(step.undone);
            else if (holds(moveBack.sourcePath, moveBack.fileKey))
                found.notMoved.push_back(step.moveBack.entryID);
        }
        return found;
    };
    const Found found = co_await FileActor::shared().run(look);
    settled.putBack = int(found.putBack.size());
    settled.withdrawn = int(found.notMoved.size());
    if (!found.putBack.empty())
        co_await journal->markUndone(found.putBack, date);
    if (!found.notMoved.empty())
        co_await journal->withdraw(found.notMoved);
    co_return settled;
}

QCoro::Task<Settled> settleUndoneFolders(std::shared_ptr<ActivityStore> activity, QString folder, QDateTime now)
{
    const std::shared_ptr<ActivityStore> journal = activity;
    const QString root = folder;
    const QDateTime date = now;
    Settled settled;
    const std::optional<RunSnapshot> undo = co_await journal->newestUndo();
    // An undo that names no run did not put back a whole one, so there are no folders to finish
    // removing.
    if (!undo || !undo->undoesRunID)
        co_return settled;
    const std::optional<RunSnapshot> undone = co_await journal->run(*undo->undoesRunID);
    if (!undone)
        co_return settled;
    std::vector<Mover::UndoStep> steps;
    for (const EntrySnapshot &entry : undone->entries) {
        if (entry.undoneAt)
            continue;
        // A move still pending: the undo stopped before its moves were over, and what is left
        // is the person's to undo again, folders included.
        if (entry.change.kind != JournalChange::Kind::FolderCreated)
            co_return settled;
        steps.push_back({entry.entryID, entry.change});
    }
    if (steps.empty())
        co_return settled;
    struct Done
    {
        std::vector<QUuid> undone;
        QStringList removed;
    };
    auto remove = [steps, root] {
        const Mover::UndoOutcome outcome = Mover::undo(steps, root);
        Done done{outcome.undoneEntryIDs, {}};
        for (const Mover::UndoStep &step : steps) {
            // An entry can count as undone while something still exists at its path, so a folder
            // is reported as removed only once the disk confirms it is gone.
            if (std::find(done.undone.begin(), done.undone.end(), step.entryID) != done.undone.end()
                && !FileSystem::exists(step.change.destinationPath))
                done.removed.append(Mover::relativePath(step.change.destinationPath, root));
        }
        return done;
    };
    const Done done = co_await FileActor::shared().run(remove);
    // Stamping comes after the removal, so an interruption between the two leaves the entries
    // pending and a later call picks them up again.
    co_await journal->markUndone(done.undone, date);
    settled.removedFolders = done.removed;
    co_return settled;
}

} // namespace JournalSettlement

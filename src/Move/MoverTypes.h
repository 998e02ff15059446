#pragma once

#include "Persistence/JournalChange.h"
#include "Runtime/Error.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The value records the mover takes and hands back. The operations themselves are in Mover.h.
namespace Mover {

// How an item looked when it was planned: the mover moves only an entry that still looks so.
struct PlannedLook
{
    std::int64_t size = 0;                  // bytes, as scanned (not compared for a folder)
    std::optional<std::int64_t> modifiedMs; // modification time, ms since the epoch

    bool operator==(const PlannedLook &) const = default;
};

// One planned move.
struct Request
{
    QString itemKey;
    QString name;        // as planned; used in skips and in the journal
    QString sourcePath;  // absolute path where the item was when it was planned
    QString destination; // folder relative to the watched folder, "/" between levels; "" for the top level
    QString reason;
    // None where nothing was read of the item when it was planned (an Organise or Restructure
    // run's items and folders): only its key is checked then.
    std::optional<PlannedLook> planned;

    bool operator==(const Request &) const = default;
};

// An item left where it was, and why (a full sentence shown to the user).
struct Skip
{
    QString name;
    QString reason;

    bool operator==(const Skip &) const = default;
};

// A journal entry to reverse.
struct UndoStep
{
    QUuid entryID;
    JournalChange change;

    bool operator==(const UndoStep &) const = default;
};

// What one mover operation did.
struct Outcome
{
    std::vector<JournalChange> changes;  // in the order made
    std::vector<Skip> skips;
    QHash<QString, QString> newPaths;    // item key → absolute path afterwards
    QStringList createdFolders;          // relative paths, in creation order
    QStringList createdFolderKeys;       // keys that could be read; may be shorter than createdFolders

    bool operator==(const Outcome &) const = default;
};

// A folder an undo made: one a run had removed, or a level an item put back needed.
struct RemadeFolder
{
    QString key;       // read once made; empty when it could not be read
    QString path;      // absolute
    QString formerKey; // the removed folder's journalled key; empty for a level an item needed

    bool operator==(const RemadeFolder &) const = default;
};

// What one undo did.
struct UndoOutcome
{
    std::vector<QUuid> undoneEntryIDs;
    std::vector<Skip> skips;
    QHash<QString, QString> newPaths;
    std::vector<JournalChange> changes;
    std::vector<RemadeFolder> remadeFolders; // in the order made

    bool operator==(const UndoOutcome &) const = default;
};

// Told of each change just before it is made and of how it ended, on the mover's thread, so that a
// journal can be written ahead of the disk: a process killed between the two calls still leaves an
// entry naming the change it was making.
class ChangeObserver
{
public:
    virtual ~ChangeObserver() = default;
    // Before a change; `intended` is the change as it will be journalled if it succeeds at its
    // first-choice path. Returns an id for the two calls below.
    virtual std::int64_t willChange(const JournalChange &intended) = 0;
    // The change was made; `actual` is what happened (a numbered name, the key read at the target).
    virtual void didChange(std::int64_t id, const JournalChange &actual) = 0;
    // The change was not made; nothing on disk changed for it.
    virtual void didNotChange(std::int64_t id) = 0;

    // `apply` tries its moves in series of at most `movesTriedAtOnce`, and tells the observer of
    // each series before its first move: `intended` holds the series' moves in the order they will
    // be tried, each as it is expected (the item at its planned path, moved under its own name),
    // so that a journal can write a whole series ahead in one go; before a move, the folders it is
    // expected to make (a new destination's missing levels), as willChange() will tell them. Each move is then still told
    // through willChange() when it is tried, with the change as it will really be made, and ended
    // through didChange() or didNotChange(); a move of the series never told (its item was not
    // found, say) was not made, and so was a folder expected and never told. A folder a move
    // needs is told through willChange() before that move's. A failure thrown here ends `apply`
    // before any move of the series is made.
    virtual void willTryMoves(const std::vector<JournalChange> &intended) { (void)intended; }
    // While a series is tried, `apply` tells the observer of the series after it, exactly as its
    // willTryMoves() will tell it after this series' triedMoves(), before any change of this
    // series is made: a journal can write it ahead meanwhile, on another thread, and finish that
    // before the series' willTryMoves() returns.
    // The series is tried only after that willTryMoves(), which may still fail.
    virtual void willTryMovesNext(const std::vector<JournalChange> &next) { (void)next; }
    // After the series' last move was tried and told how it ended. A failure thrown here ends
    // `apply`, the series' moves made.
    virtual void triedMoves() {}
};

// How many moves `apply` tells a ChangeObserver of at once (above): a run of a thousand items
// journals in a handful of transactions, and each is short enough for a reader to wait out.
inline constexpr std::size_t movesTriedAtOnce = 250;
// The size of `apply`'s series `number` (from 1): the first 250 moves come as two series, 62 and
// 188, and the rest in series of 250. A journal makes each series' rows durable (a sync of the
// disk, which costs about what the moves of a short series do) before the series' first move; the
// second series is told as the first begins, so that it is written while the first is synced and
// synced while the first's moves are made, and each later one is written ahead and synced while
// the one before it, at least 188 moves, is moved. A run of 1,000 items makes five series.
inline constexpr std::size_t movesInSeries(int number)
{
    return number >= 3 ? movesTriedAtOnce : number == 2 ? movesTriedAtOnce - movesTriedAtOnce / 4 : movesTriedAtOnce / 4;
}

// Told of each step of an undo before anything of it is changed on disk and again right after, on
// the mover's thread, so that a journal can be written ahead of the undo as it is of an apply: a
// journal that cannot be written stops the undo before the step, and an undo cut short leaves
// every entry it put back marked and only the rest still pending.
// Every folder the undo makes (a removed folder put back, a missing level an item put back needs)
// is told through the ChangeObserver calls, as an apply's new folders are: a folder creation with
// no key before the mkdir, then the creation with the key read, so that an undo cut short after
// making a folder leaves it named in the journal. A failure thrown there ends the undo too.
class UndoObserver : public ChangeObserver
{
public:
    virtual ~UndoObserver() = default;
    // Before the step. `moveBack`, for a move, is the move back as it would be made from where the
    // run put the item. A failure thrown here ends the undo with nothing of the step changed.
    virtual void willUndo(const UndoStep &step, const std::optional<JournalChange> &moveBack) = 0;
    // After the step: the move back as made (none when nothing moved), and whether the entry now
    // counts as undone. What this writes may wait for the next willUndo() or undoEnded().
    virtual void didUndo(const UndoStep &step, const std::optional<JournalChange> &movedBack, bool undone) = 0;
    // After the last step of an undo that ran to its end.
    virtual void undoEnded() = 0;

    // `undo` takes its steps in series of up to `stepsUndoneAtOnce`, and tells the observer of each
    // series before its first step: each step in the order it will be taken, with its move back as
    // willUndo() will tell it, so that a journal can write the whole series ahead in one go (and
    // make it durable with one sync) rather than a transaction a step. Each step is still told
    // through willUndo() and didUndo(). A failure thrown here ends the undo before any step of the
    // series changes anything.
    struct StepAhead
    {
        UndoStep step;
        std::optional<JournalChange> moveBack;

        bool operator==(const StepAhead &) const = default;
    };
    virtual void willUndoSteps(const std::vector<StepAhead> &steps) { (void)steps; }
    // Right after willUndoSteps(), while there is a series after it: that series, as it will be
    // told, so that a journal can write it ahead while the current one is undone (and wait for it
    // in its willUndoSteps()). Nothing of it is tried before it is told through willUndoSteps().
    virtual void willUndoStepsNext(const std::vector<StepAhead> &next) { (void)next; }
};

// How many steps `undo` tells an UndoObserver of at once (above).
inline constexpr std::size_t stepsUndoneAtOnce = 250;

} // namespace Mover

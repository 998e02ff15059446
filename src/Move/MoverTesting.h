#pragma once

#include "Move/MoverTypes.h"

#include <QString>

#include <cstdint>
#include <functional>

// A seam for tests that play another process racing the mover: the hook runs just before each
// rename of an item to `target` (a move, or putting back an entry found swapped in for the item),
// after every check the mover makes; for a move's first rename, before the target's folder is
// opened. Not for production code.
namespace Mover::Testing {

void setBeforeMove(std::function<void(const QString &target)> hook);
// Runs just before a folder found empty is removed (an undone folder creation, an emptied folder,
// a merge's source), after the listing that found it empty.
void setBeforeRemove(std::function<void(const QString &folder)> hook);

// The points of a journalled folder creation (in an apply or a folder change) at which a test may
// stop the process: before the creation is journalled, between that and the mkdir, and between the
// mkdir and the journal's confirmation of the folder's key (before the new folder is opened, so a
// test may swap something else in under its name there).
enum class FolderStep { BeforeJournal, BeforeMake, BeforeConfirm };
void setAtFolderCreation(std::function<void(FolderStep step, const QString &folder)> hook);

// The points of an undo step at which a test may stop the process: after the observer was told of
// the step (its journal written ahead), before anything of it changes on disk; and after the step
// changed what it changes, before the observer is told how it ended. A folder the step makes is
// made, and announced, between the two (see FolderStep).
enum class UndoPoint { BeforeChange, AfterChange };
void setAtUndoStep(std::function<void(UndoPoint point, const UndoStep &step)> hook);

// The points of a series of moves told ahead to the observer (ChangeObserver::willTryMoves) at
// which a test may stop the process: before the series is told, right after it was told with no
// move of it made yet, and after its last move was tried, before the observer hears the series
// ended. `series` counts from 1.
enum class SeriesPoint { BeforeTelling, AfterTelling, BeforeEnd };
void setAtSeries(std::function<void(SeriesPoint point, int series)> hook);

// Stands in for a file system whose listings give other inode numbers than its entries' statuses
// (some stacked ones do): each inode number a listing gives goes through `change` first.
void setListedInode(std::function<std::uint64_t(std::uint64_t inode)> change);

} // namespace Mover::Testing

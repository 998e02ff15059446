#pragma once

#include "Persistence/ActivityStore.h"
#include "Persistence/Snapshots.h"

#include <QCoro/QCoroTask>

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <vector>

// What an apply or an undo cut short (the process killed, or the journal failing under it) left in
// the journal, settled by what the disk shows. The journal writes a series of moves ahead before it
// makes any of them and records what happened once the series is over, so a series cut short
// holds entries for moves made and for moves never made; an undo stamps its run undone once its
// last move is back, before it removes the folders the run made.
namespace JournalSettlement {

// How the moves of a series written ahead were found on disk.
struct Verdicts
{
    std::vector<EntrySnapshot> made; // made otherwise than written (a numbered name), as made
    std::vector<QUuid> withdrawn;    // not made: the item is still in the folder it was taken from
    int kept = 0;                    // made as written, or not known either way

    bool operator==(const Verdicts &) const = default;
};

// On the file actor. A move was made when its item (by key) is at its destination, or in the
// destination's folder under another name; it was not made when its item is at its source, or
// elsewhere in the source's folder (renamed since). An item found in neither may have been moved
// and then moved on or deleted by the person: its entry stays, so that no move that happened goes
// unjournalled. A move naming a place outside `folder` was never made. Nothing reached through a
// link is looked at.
Verdicts judge(const std::vector<EntrySnapshot> &moves, const QString &folder);

// What a settlement did, for the log.
struct Settled
{
    int withdrawn = 0;
    int corrected = 0;
    int putBack = 0;            // an undo's moves back found made, their entries stamped undone
    QStringList removedFolders; // relative to the watched folder

    bool operator==(const Settled &) const = default;
};

// Settles every series of moves written ahead in the journal's scope (`folder`).
QCoro::Task<Settled> settleMoves(std::shared_ptr<ActivityStore> activity, QString folder);

// The undo written last in scope, cut short in a series of steps it wrote ahead: each move back
// whose item is back in its place has the entry it undoes stamped undone (so "Undo Last Run" no
// longer counts it), and each whose item is still where the run put it is withdrawn from the
// undo's run. An item the person has moved elsewhere since is left as the journal has it.
QCoro::Task<Settled> settleUndoSteps(std::shared_ptr<ActivityStore> activity, QString folder, QDateTime now);

// The undo written last in scope, when it put back a whole run and was cut short after its last
// move back: the folders the run made that it had still to remove are removed now, as the undo
// would have removed them (only the run's own folder, and only empty), and their entries stamped
// undone. A folder that holds something stays, as the undo would have left it.
QCoro::Task<Settled> settleUndoneFolders(std::shared_ptr<ActivityStore> activity, QString folder, QDateTime now);

} // namespace JournalSettlement

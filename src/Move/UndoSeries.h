#pragma once

#include "Move/MoverTypes.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

namespace Mover {

// The steps of an undo in series, as an UndoObserver is told them ahead (willUndoSteps): the
// steps are taken newest (last) first, `stepsUndoneAtOnce` at a time, each with the move back it
// expects, made here once for the series and for the step's own willUndo().
struct UndoSeries
{
    // The reason every move back is journalled with.
    static const QString &reason();
    // The move back of `step` as it would be made from where the run put the item, under its
    // former name; none for a step that is not a move.
    static std::optional<JournalChange> moveBackOf(const UndoStep &step);
    // The series of `steps` (as handed to undo: oldest first) that begins with the `taken`-th
    // step taken, counting from 0 at the newest.
    static std::vector<UndoObserver::StepAhead> from(const std::vector<UndoStep> &steps, std::size_t taken);
    // Whether the `taken`-th step taken begins a series.
    static bool begins(std::size_t taken) { return taken % stepsUndoneAtOnce == 0; }

    // Tells the observer of the series as `undo` takes its steps: each before its first step
    // (willUndoSteps), and right after it the series after it (willUndoStepsNext), so that a
    // journal writes that one ahead while this one is undone.
    class Teller
    {
    public:
        Teller(const std::vector<UndoStep> &steps, UndoObserver &observer) : m_steps(steps), m_observer(observer) {}
        // Before the `taken`-th step taken: its series told when it begins one. The step's move
        // back as the series told it.
        const std::optional<JournalChange> &before(std::size_t taken);

    private:
        const std::vector<UndoStep> &m_steps;
        UndoObserver &m_observer;
        std::vector<UndoObserver::StepAhead> m_series;
        std::vector<UndoObserver::StepAhead> m_next;
    };
};

} // namespace Mover

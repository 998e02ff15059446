/*
 * Cuts an undo's steps into series, newest first, and tells the observer each before its first
 * step, keeping the one announced ahead to become the current one.
 */
#include "Move/UndoSeries.h"

#include "Platform/FileSystem.h"

#include <algorithm>
#include <utility>

namespace Mover {

const QString &UndoSeries::reason()
{
    static const QString reason = QStringLiteral("Undo");
    return reason;
}

std::optional<JournalChange> UndoSeries::moveBackOf(const UndoStep &step)
{
    if (step.change.kind != JournalChange::Kind::Move)
        return std::nullopt;
    return JournalChange{JournalChange::Kind::Move, step.change.fileKey, step.change.name,
                         Path::standardized(step.change.destinationPath), Path::standardized(step.change.sourcePath), reason()};
}

std::vector<UndoObserver::StepAhead> UndoSeries::from(const std::vector<UndoStep> &steps, std::size_t taken)
{
    std::vector<UndoObserver::StepAhead> series;
    const std::size_t end = std::min(steps.size(), taken + stepsUndoneAtOnce);
    // With `taken` past the last step, `end` is the smaller; the inner min keeps the unsigned
    // difference at 0.
    series.reserve(end - std::min(end, taken));
    for (std::size_t i = taken; i < end; ++i) {
        // Counts back from the newest: of 600 steps, `taken` 250 is index 349.
        const UndoStep &step = steps[steps.size() - 1 - i];
        series.push_back({step, moveBackOf(step)});
    }
    return series;
}

const std::optional<JournalChange> &UndoSeries::Teller::before(std::size_t taken)
{
    if (begins(taken)) {
        m_series = m_next.empty() ? from(m_steps, taken) : std::exchange(m_next, {});
        m_observer.willUndoSteps(m_series);
        if (taken + stepsUndoneAtOnce < m_steps.size()) {
            m_next = from(m_steps, taken + stepsUndoneAtOnce);
            m_observer.willUndoStepsNext(m_next);
        }
    }
    // Relies on steps being asked for in order from 0, as m_series changes only where a series
    // begins: step 260 reads entry 10.
    return m_series[taken % stepsUndoneAtOnce].moveBack;
}

} // namespace Mover

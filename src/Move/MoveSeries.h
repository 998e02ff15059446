#pragma once

#include "Move/MoverTypes.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace Mover {

// One series of `apply`'s requests as a ChangeObserver is told it ahead (willTryMoves): the
// requests [first, end) and what is expected of them in the order they will be tried. The series
// after it is told as this one begins, before any change of it is made: a journal then writes the
// second series while the first one's rows are synced, and writes each later series ahead, synced,
// while the one before it is moved. (It was told once the series' last expected folder was made,
// when each folder's key waited for the series written ahead; the keys no longer wait for it.)
struct MoveSeries
{
    // Appends what request `index` is expected to change: the folders its move will make, then
    // the move itself.
    using Expect = std::function<void(std::size_t index, std::vector<JournalChange> &intended)>;

    std::size_t first = 0;
    std::size_t end = 0;
    std::vector<JournalChange> intended;
    std::vector<std::size_t> expectedAt; // per request of the series: the place of its move in `intended`

    // Series `number` of `count` requests, which starts at `first` (movesInSeries()).
    static MoveSeries from(int number, std::size_t first, std::size_t count, const Expect &expect);

    // Whether the series after this one is told before any of this one is tried (always), or once
    // request `index` of it was (never: it was told already).
    bool tellsNextAtStart() const { return true; }
    bool tellsNextAfter(std::size_t) const { return false; }

    bool operator==(const MoveSeries &) const = default;
};

} // namespace Mover

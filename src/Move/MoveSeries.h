#pragma once

#include "Move/MoverTypes.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace Mover {

// One series of `apply`'s requests as a ChangeObserver is told it ahead (willTryMoves): the
// requests [first, end), what is expected of them in the order they will be tried, and when the
// series after it can be told while this one is still being moved.
struct MoveSeries
{
    // Appends what request `index` is expected to change: the folders its move will make, then
    // the move itself.
    using Expect = std::function<void(std::size_t index, std::vector<JournalChange> &intended)>;

    std::size_t first = 0;
    std::size_t end = 0;
    std::vector<JournalChange> intended;
    std::vector<std::size_t> expectedAt; // per request of the series: the place of its move in `intended`
    // The request whose move makes the last folder the series expects, or `end` when it expects none.
    // The next series is told once that move was tried: before it, writing the next series ahead
    // would hold up the folders' keys, which are journalled as each folder is made.
    std::size_t lastMakingFolders = 0;

    // Series `number` of `count` requests, which starts at `first` (movesInSeries()).
    static MoveSeries from(int number, std::size_t first, std::size_t count, const Expect &expect);

    // Whether the series after this one may be told before any of this one is tried, or once
    // request `index` of it was.
    bool tellsNextAtStart() const { return lastMakingFolders == end; }
    bool tellsNextAfter(std::size_t index) const { return index >= lastMakingFolders; }

    bool operator==(const MoveSeries &) const = default;
};

} // namespace Mover

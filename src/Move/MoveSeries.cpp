#include "Move/MoveSeries.h"

#include <algorithm>

namespace Mover {

MoveSeries MoveSeries::from(int number, std::size_t first, std::size_t count, const Expect &expect)
{
    MoveSeries series;
    series.first = first;
    series.end = std::min(count, first + movesInSeries(number));
    series.expectedAt.reserve(series.end - first);
    for (std::size_t i = first; i < series.end; ++i) {
        expect(i, series.intended);
        // The move is the last thing expected of a request; anything before it is a folder.
        series.expectedAt.push_back(series.intended.size() - 1);
    }
    return series;
}

} // namespace Mover

#pragma once

#include <QUuid>

#include <cstdint>

// Ids that sort as they were made (UUID version 7: the Unix time in milliseconds, then a counter,
// then random bits). A table keyed by such ids gains its new rows at the end of its index, so a
// run's entries written now share pages with the entries written just before them: a series of
// rows dirties a few pages, not one page a row, and the newest runs are read from a few pages.
// Ids stay unique across processes by their 62 random bits; within this process they are strictly
// increasing, whatever the clock does.
namespace OrderedUuid {

QUuid next();

// The id next() makes at `unixMs` after the id before it (`lastMs`, `lastCounter`), updated in place;
// `random` fills the 62 random bits. Separate so that a clock going back, and a counter running
// out within one millisecond, can be tested.
QUuid make(std::int64_t unixMs, std::int64_t &lastMs, std::uint32_t &lastCounter, std::uint64_t random);

} // namespace OrderedUuid

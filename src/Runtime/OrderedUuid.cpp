#include "Runtime/OrderedUuid.h"

#include <QDateTime>
#include <QRandomGenerator>

#include <mutex>

namespace OrderedUuid {

namespace {

constexpr std::uint32_t counterLimit = 0x1000; // 12 bits

} // namespace

QUuid make(std::int64_t unixMs, std::int64_t &lastMs, std::uint32_t &lastCounter, std::uint64_t random)
{
    // A clock set back keeps the last id's millisecond, counting on, until it catches up again; a
    // millisecond whose 4,096 ids are spent moves on to the next. The order holds either way; the
    // time in an id may then be ahead of the clock, by as much as the clock went back.
    std::int64_t ms = unixMs;
    std::uint32_t counter = 0;
    if (ms <= lastMs) {
        ms = lastMs;
        counter = lastCounter + 1;
        if (counter >= counterLimit) {
            ++ms;
            counter = 0;
        }
    }
    lastMs = ms;
    lastCounter = counter;

    const auto time = std::uint64_t(ms) & 0xFFFF'FFFF'FFFFull;
    QUuid id;
    id.data1 = std::uint32_t(time >> 16);
    id.data2 = std::uint16_t(time & 0xFFFF);
    id.data3 = std::uint16_t(0x7000 | counter);
    // Variant 10, then the random bits.
    id.data4[0] = std::uint8_t(0x80 | ((random >> 56) & 0x3F));
    for (int i = 1; i < 8; ++i)
        id.data4[i] = std::uint8_t(random >> (8 * (7 - i)));
    return id;
}

QUuid next()
{
    static std::mutex mutex;
    static std::int64_t lastMs = -1;
    static std::uint32_t lastCounter = 0;
    const std::uint64_t random = QRandomGenerator::global()->generate64();
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    const std::lock_guard lock(mutex);
    return make(now, lastMs, lastCounter, random);
}

} // namespace OrderedUuid

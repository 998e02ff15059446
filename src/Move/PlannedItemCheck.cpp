#include "Move/PlannedItemCheck.h"

namespace Mover {

const QString &PlannedItemCheck::changedSincePlanned()
{
    static const QString sentence = QStringLiteral("Changed since it was planned, so it was left where it is.");
    return sentence;
}

std::optional<Skip> PlannedItemCheck::skipFor(const Request &request, const FileSystem::Status &found)
{
    if (!request.planned)
        return std::nullopt;
    const PlannedLook &planned = *request.planned;
    // To the millisecond, rounded down as the scan that planned it kept the time (Status::modified()),
    // without making a date for every move.
    std::optional<std::int64_t> modifiedMs;
    if (found.modifiedNs) {
        modifiedMs = *found.modifiedNs / 1000000;
        if (*found.modifiedNs % 1000000 < 0)
            --*modifiedMs;
    }
    const bool sameSize = found.isDirectory() || found.size == planned.size;
    if (sameSize && modifiedMs == planned.modifiedMs)
        return std::nullopt;
    return Skip{request.name, changedSincePlanned()};
}

} // namespace Mover

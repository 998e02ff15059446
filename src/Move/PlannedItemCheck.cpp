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
    // To the millisecond, as the scan that planned it kept the time.
    std::optional<std::int64_t> modifiedMs;
    if (const std::optional<QDateTime> modified = found.modified())
        modifiedMs = modified->toMSecsSinceEpoch();
    const bool sameSize = found.isDirectory() || found.size == planned.size;
    if (sameSize && modifiedMs == planned.modifiedMs)
        return std::nullopt;
    return Skip{request.name, changedSincePlanned()};
}

} // namespace Mover

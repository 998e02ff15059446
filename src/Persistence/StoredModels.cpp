/*
 * Translates statuses and run modes to and from the texts the store keeps, and builds new records
 * from their parts. Writing and reading search the same table, so a value listed there comes back
 * unchanged from its text. The records hold the text itself; their inline accessors decode it
 * again at each call.
 */
#include "Persistence/StoredModels.h"

#include "Runtime/OrderedUuid.h"
#include "Runtime/Text.h"

#include <array>
#include <utility>

namespace {

// Declaration order: the first case is the fall-back for unknown texts.
const std::array<std::pair<ItemStatus, const char *>, 9> statusTexts{{
    {ItemStatus::Baseline, "baseline"},
    {ItemStatus::Summarised, "summarised"},
    {ItemStatus::Planned, "planned"},
    {ItemStatus::Filed, "filed"},
    {ItemStatus::LeftAlone, "leftAlone"},
    {ItemStatus::Pinned, "pinned"},
    {ItemStatus::Category, "category"},
    {ItemStatus::Refused, "refused"},
    {ItemStatus::Held, "held"},
}};

// These texts are what stored runs hold: if one is changed here, rows already written with the old
// text read as Incremental.
const std::array<std::pair<ActivityMode, const char *>, 5> modeTexts{{
    {ActivityMode::Incremental, "incremental"},
    {ActivityMode::Reviewed, "reviewed"},
    {ActivityMode::Reorganise, "reorganise"},
    {ActivityMode::Restructure, "restructure"},
    {ActivityMode::Undo, "undo"},
}};

template<typename Enum, std::size_t N>
QString textOf(const std::array<std::pair<Enum, const char *>, N> &table, Enum value)
{
    for (const auto &[candidate, text] : table) {
        if (candidate == value)
            return QString::fromLatin1(text);
    }
    // Reached only by a value with no row in the table. A status added to the enumeration but not
    // to the table would be stored as "baseline" and read back as Baseline.
    return QString::fromLatin1(table.front().second);
}

template<typename Enum, std::size_t N>
Enum valueOf(const std::array<std::pair<Enum, const char *>, N> &table, const QString &raw)
{
    for (const auto &[value, text] : table) {
        if (raw == QLatin1String(text))
            return value;
    }
    // For example, "Filed" differs from "filed" in case, matches no row and gives Baseline.
    return table.front().first;
}

} // namespace

QString rawText(ItemStatus status)
{
    return textOf(statusTexts, status);
}

ItemStatus itemStatusFromRaw(const QString &raw)
{
    return valueOf(statusTexts, raw);
}

QString rawText(ActivityMode mode)
{
    return textOf(modeTexts, mode);
}

ActivityMode activityModeFromRaw(const QString &raw)
{
    return valueOf(modeTexts, raw);
}

// The kind, summary, excerpt, thumbnail and extraction date stay unset, as nothing has been read
// from the item yet.
ItemRecord ItemRecord::make(const QString &fileKey, const QString &path, const QString &name, bool isFolder,
                            ItemStatus status, const QDateTime &firstSeen)
{
    ItemRecord record;
    record.fileKey = fileKey;
    record.path = path;
    record.name = name;
    record.isFolder = isFolder;
    record.setStatus(status);
    record.firstSeen = firstSeen;
    return record;
}

FolderNote FolderNote::make(const QString &relativePath, const QString &summary, bool createdByApp)
{
    // The values are matched to the fields by position: swapping the two texts in the struct would
    // still compile and would mix them up.
    return FolderNote{relativePath, summary, createdByApp, QDateTime::currentDateTimeUtc()};
}

ActivityRun ActivityRun::make(const QUuid &runID, const QDateTime &date, ActivityMode mode,
                              const std::optional<QUuid> &undoesRunID)
{
    // The empty fourth value is `undoneAt`: a new run has not been undone.
    return ActivityRun{runID, date, rawText(mode), std::nullopt, undoesRunID};
}

MoveEntry MoveEntry::make(const QUuid &runID, std::int64_t sequence, const JournalChange &change, const QDateTime &date)
{
    MoveEntry entry;
    entry.entryID = OrderedUuid::next();
    entry.runID = runID;
    entry.sequence = sequence;
    entry.kindRaw = JournalChange::rawText(change.kind);
    entry.fileKey = change.fileKey;
    entry.name = change.name;
    entry.sourcePath = change.sourcePath;
    entry.destinationPath = change.destinationPath;
    entry.reason = Text::boundedLine(change.reason);
    entry.date = date;
    return entry;
}

// The reason comes back as `make` bounded it, so it can differ from that of the change first
// journalled.
JournalChange MoveEntry::change() const
{
    return JournalChange{kind(), fileKey, name, sourcePath, destinationPath, reason};
}

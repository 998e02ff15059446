#pragma once

#include "Persistence/JournalChange.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

// The records the local store keeps, and the enumerations it stores as raw texts. Only the store
// actors (SummaryCache, ActivityStore) handle records; everyone else gets snapshots.
//
// Every enumeration reads an unknown raw text as its first case: a newer or damaged store never
// fails a read. The match is exact and case-sensitive.

// Where an item stands in the organising cycle; ItemLifecycle (ItemLifecycle.h) says how it changes.
// Refused: the model could not plan it; it stays where it is until it changes.
// Held: in a plan that waits for the person's review; that plan is offered again after a restart.
enum class ItemStatus { Baseline, Summarised, Planned, Filed, LeftAlone, Pinned, Category, Refused, Held };

// What a journalled run did.
enum class ActivityMode { Incremental, Reviewed, Reorganise, Restructure, Undo };

// Raw texts: "baseline", "summarised", "planned", "filed", "leftAlone", "pinned", "category", "refused",
// "held".
QString rawText(ItemStatus status);
ItemStatus itemStatusFromRaw(const QString &raw);
// Raw texts: "incremental", "reviewed", "reorganise", "restructure", "undo".
QString rawText(ActivityMode mode);
ActivityMode activityModeFromRaw(const QString &raw);

// One item of the item cache, keyed by its item key.
struct ItemRecord
{
    QString fileKey;
    QString path;              // absolute, where the item was last seen
    QString name;
    bool isFolder = false;     // a directory that is not a package
    QString statusRaw;
    QDateTime firstSeen;
    std::optional<QString> kind;
    std::optional<QString> summary;
    std::optional<QString> excerpt;
    std::optional<QByteArray> thumbnail; // JPEG; kept in a table of its own
    std::optional<QDateTime> extractedAt;

    static ItemRecord make(const QString &fileKey, const QString &path, const QString &name, bool isFolder,
                           ItemStatus status, const QDateTime &firstSeen);

    ItemStatus status() const { return itemStatusFromRaw(statusRaw); }
    void setStatus(ItemStatus status) { statusRaw = rawText(status); }
};

// The one-sentence note of a category folder. `relativePath` is the scoped key (see SummaryCache).
struct FolderNote
{
    QString relativePath;
    QString summary;
    bool createdByApp = false;
    QDateTime updatedAt;

    // `updatedAt` is the moment of making.
    static FolderNote make(const QString &relativePath, const QString &summary, bool createdByApp);
};

// One journalled run.
struct ActivityRun
{
    QUuid runID;
    QDateTime date;
    QString modeRaw;
    std::optional<QDateTime> undoneAt;
    std::optional<QUuid> undoesRunID;

    static ActivityRun make(const QUuid &runID, const QDateTime &date, ActivityMode mode,
                            const std::optional<QUuid> &undoesRunID);

    ActivityMode mode() const { return activityModeFromRaw(modeRaw); }
};

// One journalled change: the flattened form of a JournalChange.
struct MoveEntry
{
    QUuid entryID;
    QUuid runID;
    std::int64_t sequence = 0;
    QString kindRaw;
    QString fileKey;
    QString name;
    QString sourcePath;
    QString destinationPath;
    QString reason;
    QDateTime date;
    std::optional<QDateTime> undoneAt;

    // A fresh random `entryID` every time. The reason, often the model's, is kept in the bounded
    // one-line form of text from outside (Text::boundedLine).
    static MoveEntry make(const QUuid &runID, std::int64_t sequence, const JournalChange &change, const QDateTime &date);

    JournalChange::Kind kind() const { return JournalChange::kindFromRaw(kindRaw); }
    JournalChange change() const;
};

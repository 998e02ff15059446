#pragma once

#include "Persistence/JournalChange.h"
#include "Persistence/StoredModels.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

// The value copies the store actors hand out. They may cross to any thread.

// One item record as the item cache knows it (its excerpt and first-seen date stay in the store).
struct ItemSnapshot
{
    QString key;
    QString path;
    QString name;
    bool isFolder = false;
    ItemStatus status = ItemStatus::Baseline;
    std::optional<QString> kind;
    std::optional<QString> summary;
    std::optional<QByteArray> thumbnail;
    std::optional<QDateTime> extractedAt;

    bool operator==(const ItemSnapshot &) const = default;
};

// One folder note, under its path relative to the watched folder.
struct FolderNoteSnapshot
{
    QString relativePath;
    QString summary;
    bool createdByApp = false;
    QDateTime updatedAt;

    bool operator==(const FolderNoteSnapshot &) const = default;
};

// One journalled change.
struct EntrySnapshot
{
    QUuid entryID;
    QUuid runID;
    std::int64_t sequence = 0;
    JournalChange change;
    QDateTime date;
    std::optional<QDateTime> undoneAt;

    bool operator==(const EntrySnapshot &) const = default;
};

// One journalled run with its entries in ascending sequence (after a search, only the matching ones).
struct RunSnapshot
{
    QUuid runID;
    QDateTime date;
    ActivityMode mode = ActivityMode::Incremental;
    std::optional<QDateTime> undoneAt;
    std::optional<QUuid> undoesRunID;
    std::vector<EntrySnapshot> entries;

    bool operator==(const RunSnapshot &) const = default;

    // The entries that moved an item, in entry order (folder creations and removals left out).
    std::vector<EntrySnapshot> moves() const
    {
        std::vector<EntrySnapshot> result;
        for (const EntrySnapshot &entry : entries) {
            if (entry.change.kind == JournalChange::Kind::Move)
                result.push_back(entry);
        }
        return result;
    }

    // An undo run is never undoable itself; any pending entry, of any kind, keeps a run undoable.
    bool canUndo() const
    {
        if (mode == ActivityMode::Undo || undoneAt)
            return false;
        for (const EntrySnapshot &entry : entries) {
            if (!entry.undoneAt)
                return true;
        }
        return false;
    }
};

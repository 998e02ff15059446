#pragma once

#include <QString>

// One change made on disk, as the journal records it.
struct JournalChange
{
    enum class Kind { Move, FolderCreated, FolderRemoved };

    Kind kind = Kind::Move;
    QString fileKey;         // item key; empty when a created folder's key could not be read
    QString name;            // the item's name, or a folder's path relative to the watched folder
    QString sourcePath;      // absolute; empty for a created folder
    QString destinationPath; // absolute; empty for a removed folder
    QString reason;

    bool operator==(const JournalChange &) const = default;

    // Stored raw texts: "move", "folderCreated", "folderRemoved". An unknown text reads as Move.
    static QString rawText(Kind kind);
    static Kind kindFromRaw(QAnyStringView raw);
};

inline QString JournalChange::rawText(Kind kind)
{
    switch (kind) {
    case Kind::Move: return QStringLiteral("move");
    case Kind::FolderCreated: return QStringLiteral("folderCreated");
    case Kind::FolderRemoved: return QStringLiteral("folderRemoved");
    }
    return QStringLiteral("move");
}

inline JournalChange::Kind JournalChange::kindFromRaw(QAnyStringView raw)
{
    // Both folder texts are 13 ASCII characters, so a text of another length, in whatever encoding,
    // is neither; every listed move is read through here, and comparing across encodings is slow.
    if (raw.size() != 13)
        return Kind::Move;
    if (raw == QLatin1StringView("folderCreated"))
        return Kind::FolderCreated;
    if (raw == QLatin1StringView("folderRemoved"))
        return Kind::FolderRemoved;
    return Kind::Move;
}

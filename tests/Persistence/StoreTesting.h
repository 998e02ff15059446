/*
 * Gives the store tests fixed sample values and direct SQL access that bypasses the stores' own
 * methods. The item and key builders use the same volume, "vol", so equal file IDs yield the same
 * identity in both.
 */
#pragma once

#include "Persistence/StoreContainer.h"
#include "Persistence/StoredModels.h"

#include "Extract/ExtractedContent.h"
#include "Watch/ScannedItem.h"

#include <QDateTime>
#include <QString>

// Small builders shared by the store tests.
namespace StoreTesting {

inline ScannedItem item(const QString &path, std::uint64_t fileID, bool isDirectory = false)
{
    ScannedItem scanned;
    scanned.url = path;
    scanned.identity = FileIdentity{QStringLiteral("vol"), fileID};
    // Takes what follows the last slash: "/W/a.pdf" gives "a.pdf", while a path ending in a slash
    // gives an empty name.
    scanned.name = path.section(QLatin1Char('/'), -1);
    scanned.isDirectory = isDirectory;
    return scanned;
}

inline QString key(std::uint64_t fileID)
{
    return FileIdentity{QStringLiteral("vol"), fileID}.key();
}

// Only the name and thumbnail vary; without a thumbnail the field stays nullopt rather than
// becoming empty bytes.
inline ExtractedContent content(const QString &name, std::optional<QByteArray> thumbnail = std::nullopt)
{
    ExtractedContent extracted;
    extracted.kind = QStringLiteral("PDF file");
    extracted.name = name;
    extracted.fileExtension = QStringLiteral("pdf");
    extracted.size = 2048;
    extracted.excerpt = QStringLiteral("Invoice number 42");
    extracted.thumbnailJPEG = std::move(thumbnail);
    return extracted;
}

// Writes straight into the store, for states no operation produces (unknown raw texts).
inline void execute(const StoreContainer &container, const char *sql)
{
    Sqlite::Connection connection = container.connect();
    connection.execute(sql);
}

// Reads the first column of the first row. A count(*) over an empty table still returns a row
// holding 0, so -1 means the query gave no row.
inline qint64 count(const StoreContainer &container, const char *sql)
{
    Sqlite::Connection connection = container.connect();
    Sqlite::Statement statement = connection.prepare(sql);
    return statement.next() ? statement.integer(0) : -1;
}

} // namespace StoreTesting

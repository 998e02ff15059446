#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// Everything learnt about one item before asking the model where it belongs. `summary()` is the
// one description of an item that the planners send.
struct ExtractedContent
{
    QString kind;                 // "folder", the type's description, "PDF file", or "file"
    QString name;
    QString fileExtension;        // lower-cased, "" when none
    std::optional<QString> typeIdentifier;
    std::int64_t size = 0;
    std::optional<QDateTime> created;
    std::optional<QDateTime> modified;
    std::optional<QString> sourceURL;
    QString excerpt;              // at most 1500 characters
    std::optional<QString> onDeviceDescription;
    std::optional<QByteArray> thumbnailJPEG;
    QStringList details;          // short facts, in the order found
    QStringList notes;            // why the content was not read; at most one

    bool operator==(const ExtractedContent &) const = default;

    // Header line, then (room permitting) a body line; rendered anew from the fields on each call.
    QString summary() const;

    // Every run of whitespace becomes one space; leading and trailing whitespace goes.
    static QString collapse(const QString &text);
    // Host and path of an address (scheme, port, query and fragment dropped), at most 80 characters.
    static QString shortURL(const QString &address);
    // A 1000-based file-size text: "512 bytes", "12 KB", "3.4 MB", "1.25 GB".
    static QString byteCount(std::int64_t bytes);
};

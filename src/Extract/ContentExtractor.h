#pragma once

#include "Extract/ExtractedContent.h"
#include "Runtime/Cancellation.h"
#include "Watch/ScannedItem.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <optional>

// Turns one scanned item into an ExtractedContent: metadata, kind label, download source, and
// the content read by the reader that fits its type. It never fails: every problem becomes the
// item's one note. Untrusted files are parsed in the kelvory-reader helper process (see
// ReaderProcess), so a parser that crashes or hangs costs one item, never the application.
class ContentExtractor
{
public:
    // What a reader found in a file.
    struct Body
    {
        QString text;
        QStringList details;
        std::optional<QByteArray> thumbnail; // JPEG, images only

        bool isEmpty() const { return text.isEmpty() && details.isEmpty() && !thumbnail; }
        bool operator==(const Body &) const = default;
    };

    static constexpr int folderNameSample = 20;
    static constexpr std::int64_t sizeLimit = 200LL * 1024 * 1024;
    static constexpr std::chrono::milliseconds readLimit{5000};
    static constexpr std::chrono::milliseconds warmUpLimit{90000};
    static constexpr qsizetype excerptLimit = 1500;
    static constexpr qsizetype plainTextRead = 16384;
    // The largest thumbnail kept: a 512-pixel JPEG at quality 70 is well under half of it.
    static constexpr qsizetype thumbnailLimit = 256 * 1024;

    // File work runs on the file actor; waits for the helper run on the worker pool.
    QCoro::Task<ExtractedContent> extract(ScannedItem item) const;

    // Waits until the one text-recognition warm-up of this process has finished (starting it on
    // the first call), or until `limit` has passed. Never fails. The call that starts the warm-up
    // also gives it its limit: a helper that has not warmed up by then is ended.
    static QCoro::Task<void> warmUpOCR(std::chrono::milliseconds limit = warmUpLimit);
    // How many warm-ups this process has started: 0 before the first call, 1 ever after.
    static int warmUpsStarted();
    // Whether the reader helper last said that the kernel does not confine it (no Landlock):
    // then only its own checks keep it to the items it reads.
    static bool readerUnconfined();
    // How many extract() calls of this process have begun and not ended. The count drops as a
    // call's body ends, in the same turn of the event loop that resumes whoever awaits it: code on
    // that thread sees it drop only once the awaiting code has gone on to its next wait.
    static int extractionsUnderWay();

    static QString kindLabel(const ScannedItem &item);
    // The address the item was downloaded from, as the browser or downloader recorded it.
    static std::optional<QString> downloadSource(const QString &path);
    static bool isInstallerOrArchive(const ScannedItem &item);

    // The reader chosen by type; fails when the reader does. Public for tests and benchmarks.
    static QCoro::Task<Body> readContent(ScannedItem item, CancellationToken token = {});
    // Reads at most 16 KiB of a regular file as UTF-8 text (links, FIFOs and devices fail).
    static Body plainText(const QString &path);
    // The folder detail: "3 items: a, b, c".
    static QString folderDetail(int count, const QStringList &names);
    // The excerpt kept from a reader's text.
    static QString excerpt(const QString &text);

private:
    static ExtractedContent metadata(const ScannedItem &item);
};

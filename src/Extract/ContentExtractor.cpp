#include "Extract/ContentExtractor.h"

#include "Core/FileActor.h"
#include "Extract/ReaderProcess.h"
#include "Platform/ContentTypes.h"
#include "Platform/FileSystem.h"
#include "Runtime/SerialExecutor.h"
#include "Runtime/Text.h"
#include "Runtime/Timeout.h"
#include "Watch/FolderScanner.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QSet>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>

#include <atomic>
#include <mutex>

namespace {

const QString installerNote = QStringLiteral("installer/archive, not opened");
const QString oversizeNote = QStringLiteral("content skipped: over 200 MB");
const QString emptyNote = QStringLiteral("no readable content");
const QString timedOutNote = QStringLiteral("content timed out");
const QString unreadableNote = QStringLiteral("content unreadable");

// Where browsers and downloaders record an item's origin: the download address first, then the
// page that linked to it.
const char *const whereFromAttributes[] = {"user.xdg.origin.url", "user.xdg.referrer.url"};

std::atomic<int> warmUps{0};
std::atomic<int> extractions{0};

// Counts an extraction from its start until its coroutine body has ended, however it ends.
class ExtractionUnderWay
{
public:
    ExtractionUnderWay() { extractions.fetch_add(1); }
    ~ExtractionUnderWay() { extractions.fetch_sub(1); }
    ExtractionUnderWay(const ExtractionUnderWay &) = delete;
    ExtractionUnderWay &operator=(const ExtractionUnderWay &) = delete;
};

QFuture<void> &warmUpTask(std::chrono::milliseconds limit)
{
    // Created once, by whichever caller comes first, with that caller's limit; never replaced,
    // also not after a failure.
    static std::once_flag once;
    static QFuture<void> task;
    std::call_once(once, [limit] {
        warmUps.fetch_add(1);
        task = runOn(workerPool(), [limit] {
            try {
                // A helper still loading the recogniser when the limit passes is stuck (stopped, or
                // spinning in a library): it is ended, and the next read starts a fresh one.
                ReaderProcess::shared().call({ReaderProtocol::Reader::WarmUp, QString()}, CancellationToken(), limit);
            } catch (...) {
                // A failed warm-up only means the first recognition loads the recogniser itself.
            }
        });
    });
    return task;
}

// g++ 12 may destroy a temporary with captures inside a co_await expression twice, so every
// function object handed to an awaited call below is a named local first.

QCoro::Task<ContentExtractor::Body> callReader(ReaderProtocol::Reader reader, QString path, CancellationToken token)
{
    const auto work = [reader, path, token] { return ReaderProcess::shared().call({reader, path}, token); };
    co_return co_await runOn(workerPool(), work);
}

bool needsWarmUp(const std::optional<QString> &type)
{
    return type && (ContentTypes::isImage(*type) || ContentTypes::isPDF(*type) || ContentTypes::isIWork(*type));
}

} // namespace

QString ContentExtractor::kindLabel(const ScannedItem &item)
{
    if (item.isFolder())
        return QStringLiteral("folder");
    if (item.contentType) {
        const QString description = ContentTypes::description(*item.contentType);
        if (!description.isEmpty())
            return description;
    }
    const QString extension = Text::pathExtension(item.name);
    if (extension.isEmpty())
        return QStringLiteral("file");
    return extension.toUpper() + QStringLiteral(" file");
}

std::optional<QString> ContentExtractor::downloadSource(const QString &path)
{
    QStringList candidates;
    for (const char *attribute : whereFromAttributes) {
        QByteArray value = FileSystem::extendedAttribute(path, QString::fromLatin1(attribute)).value_or(QByteArray());
        while (value.endsWith('\0'))
            value.chop(1);
        if (!value.isEmpty())
            candidates.append(QString::fromUtf8(value));
    }
    for (const QString &candidate : candidates) {
        if (candidate.startsWith(QLatin1String("http")))
            return candidate;
    }
    if (candidates.isEmpty())
        return std::nullopt;
    return candidates.first();
}

bool ContentExtractor::isInstallerOrArchive(const ScannedItem &item)
{
    static const QSet<QString> extensions = {
        QStringLiteral("dmg"), QStringLiteral("pkg"), QStringLiteral("mpkg"), QStringLiteral("zip"), QStringLiteral("xip"),
        QStringLiteral("iso"), QStringLiteral("tar"), QStringLiteral("gz"), QStringLiteral("tgz"), QStringLiteral("bz2"),
        QStringLiteral("xz"), QStringLiteral("7z"), QStringLiteral("rar"), QStringLiteral("app"), QStringLiteral("sparseimage")};
    if (extensions.contains(Text::lowercased(Text::pathExtension(item.name))))
        return true;
    if (!item.contentType)
        return false;
    const QString &type = *item.contentType;
    return ContentTypes::isArchive(type) || ContentTypes::isDiskImage(type) || ContentTypes::isApplication(type)
        || ContentTypes::isInstallerPackage(type);
}

QString ContentExtractor::folderDetail(int count, const QStringList &names)
{
    QString detail = QString::number(count) + (count == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
    if (!names.isEmpty())
        detail += QStringLiteral(": ") + names.join(QStringLiteral(", "));
    return detail;
}

QString ContentExtractor::excerpt(const QString &text)
{
    return Text::cut(text, excerptLimit);
}

ContentExtractor::Body ContentExtractor::plainText(const QString &path)
{
    const QByteArray bytes = FileSystem::readHead(path, plainTextRead);
    if (bytes.left(4096).count('\0') > 3)
        return Body{QString(), {QStringLiteral("binary data")}, std::nullopt};
    // fromUtf8 replaces every invalid sequence, a character cut off at the end included.
    return Body{Text::prefix(QString::fromUtf8(bytes), excerptLimit), {}, std::nullopt};
}

QCoro::Task<ContentExtractor::Body> ContentExtractor::readContent(ScannedItem item, CancellationToken token)
{
    using ReaderProtocol::Reader;
    // A link gets no reader: what it points at may be anywhere, private files included.
    const auto linkTest = [path = item.url] {
        const auto status = FileSystem::statusIfPresent(path);
        return status && status->isSymlink();
    };
    const bool isLink = co_await FileActor::shared().run(linkTest);
    if (isLink)
        co_return Body{};

    const QString type = item.contentType.value_or(ContentTypes::genericData);
    if (ContentTypes::isPDF(type))
        co_return co_await callReader(Reader::PDF, item.url, token);
    if (ContentTypes::isImage(type))
        co_return co_await callReader(Reader::Image, item.url, token);
    if (ContentTypes::isAudiovisual(type))
        co_return co_await callReader(Reader::Media, item.url, token);
    if (ContentTypes::isIWork(type))
        co_return co_await callReader(Reader::IWork, item.url, token);
    if (ContentTypes::isRichDocument(type))
        co_return co_await callReader(Reader::RichText, item.url, token);
    if (ContentTypes::isText(type)) {
        const auto read = [path = item.url] { return plainText(path); };
        co_return co_await FileActor::shared().run(read);
    }
    co_return Body{};
}

QCoro::Task<void> ContentExtractor::warmUpOCR(std::chrono::milliseconds limit)
{
    const QFuture<void> task = warmUpTask(limit);
    if (task.isFinished())
        co_return;
    // The wait ends at the limit even when the warm-up has not: nothing that waits for it may
    // stall behind a helper that never answers.
    QFutureWatcher<void> watcher;
    watcher.setFuture(task);
    co_await qCoro(&watcher, &QFutureWatcherBase::finished, limit);
}

int ContentExtractor::warmUpsStarted()
{
    return warmUps.load();
}

bool ContentExtractor::readerUnconfined()
{
    // The kernel is asked, not only the helper: one taken over by a file would say it is confined.
    return !ReaderProcess::kernelHasLandlock() || ReaderProcess::shared().confinement() == ReaderProtocol::Confinement::CodeOnly;
}

int ContentExtractor::extractionsUnderWay()
{
    return extractions.load();
}

ExtractedContent ContentExtractor::metadata(const ScannedItem &item)
{
    ExtractedContent content;
    content.kind = kindLabel(item);
    content.name = item.name;
    content.fileExtension = Text::lowercased(Text::pathExtension(item.name));
    content.typeIdentifier = item.contentType;
    content.size = item.size;
    content.created = item.created;
    content.modified = item.modified;
    content.sourceURL = downloadSource(item.url);
    if (item.isFolder()) {
        const FolderScanner::ChildNames children = FolderScanner::childNames(item.url, folderNameSample);
        content.details.append(folderDetail(children.count, children.names));
    }
    return content;
}

QCoro::Task<ExtractedContent> ContentExtractor::extract(ScannedItem item) const
{
    const ExtractionUnderWay underWay;
    const auto readMetadata = [item] { return metadata(item); };
    ExtractedContent content = co_await FileActor::shared().run(readMetadata);
    if (item.isFolder())
        co_return content;
    if (isInstallerOrArchive(item)) {
        content.notes.append(installerNote);
        co_return content;
    }
    if (item.size > sizeLimit) {
        content.notes.append(oversizeNote);
        co_return content;
    }
    if (needsWarmUp(item.contentType))
        co_await warmUpOCR();

    try {
        const std::function<QCoro::Task<Body>(CancellationToken)> read = [item](CancellationToken token) {
            return readContent(item, token);
        };
        const Body body = co_await withTimeout<Body>(readLimit, read);
        content.excerpt = excerpt(body.text);
        content.details.append(body.details);
        content.thumbnailJPEG = body.thumbnail;
        if (body.isEmpty())
            content.notes.append(emptyNote);
    } catch (const TimeoutError &) {
        content.notes.append(timedOutNote);
    } catch (...) {
        content.notes.append(unreadableNote);
    }
    co_return content;
}

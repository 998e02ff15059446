#include "reader/OpenedFile.h"
#include "reader/Readers.h"
#include "reader/TextRecognizer.h"
#include "reader/ZipArchive.h"

#include "Extract/ReaderProcess.h"

#include <poppler-qt6.h>

#include <QBuffer>
#include <QImageReader>

#include <memory>

namespace Readers {

namespace {

constexpr int previewPixels = 1400;
constexpr qint64 previewBytesLimit = 32 * 1024 * 1024;

// Where iWork documents keep the picture of their first page, best first.
const char *const previewNames[] = {"preview.jpg", "QuickLook/Preview.pdf", "QuickLook/Thumbnail.jpg"};

QImage previewImage(const QString &name, const QByteArray &bytes)
{
    if (name.endsWith(QLatin1String(".pdf"))) {
        const std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(bytes);
        const std::unique_ptr<Poppler::Page> page = document && !document->isLocked() ? document->page(0) : nullptr;
        if (!page || page->pageSizeF().isEmpty())
            return {};
        const QSizeF points = page->pageSizeF();
        const double scale = std::min(previewPixels / points.width(), previewPixels / points.height());
        return page->renderToImage(72.0 * scale, 72.0 * scale);
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && std::max(size.width(), size.height()) > previewPixels)
        reader.setScaledSize(size.scaled(previewPixels, previewPixels, Qt::KeepAspectRatio));
    return reader.read();
}

} // namespace

Body iWork(const QString &path)
{
    // Older documents are folders (packages); current ones are single zip files.
    const OpenedFile file(path, OpenedFile::Allow::FilesAndFolders);
    std::unique_ptr<ZipArchive> archive;
    if (!file.isFolder())
        archive = std::make_unique<ZipArchive>(file.descriptor());

    QImage preview;
    for (const char *name : previewNames) {
        const QString member = QString::fromLatin1(name);
        std::optional<QByteArray> bytes;
        if (archive) {
            bytes = archive->read(member, previewBytesLimit);
        } else {
            try {
                bytes = OpenedFile(file, member).read(previewBytesLimit);
            } catch (const ReaderError &) {
            }
        }
        if (bytes && !bytes->isEmpty())
            preview = previewImage(member, *bytes);
        if (!preview.isNull())
            break;
    }
    if (preview.isNull())
        throw ReaderError(QStringLiteral("the document holds no preview"));
    return Body{TextRecognizer::recognise(flattened(preview)), {QStringLiteral("text via preview OCR")}, std::nullopt};
}

} // namespace Readers

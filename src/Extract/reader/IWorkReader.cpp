#include "Extract/OpenedFile.h"
#include "reader/Readers.h"
#include "reader/TextRecognizer.h"
#include "reader/ZipArchive.h"

#include "Extract/ReaderProcess.h"
#include "Extract/ReaderProtocol.h"

#include <poppler-qt6.h>

#include <QBuffer>
#include <QImageReader>

#include <memory>

namespace Readers {

namespace {

constexpr int previewPixels = 1400;
constexpr qint64 previewBytesLimit = 32 * 1024 * 1024;

// The raster format of a preview by its signature: JPEG or PNG, nothing else. A preview is never
// drawn as whatever its content claims to be: an SVG under the name preview.jpg would otherwise be
// drawn, and a drawing can name other files (pictures, style sheets, a FIFO, /dev/zero).
QByteArray rasterFormat(const QByteArray &bytes)
{
    if (bytes.startsWith("\xff\xd8\xff"))
        return QByteArrayLiteral("jpeg");
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return QByteArrayLiteral("png");
    return {};
}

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
    const QByteArray format = rasterFormat(bytes);
    if (format.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && std::max(size.width(), size.height()) > previewPixels)
        reader.setScaledSize(size.scaled(previewPixels, previewPixels, Qt::KeepAspectRatio));
    return reader.read();
}

} // namespace

Body iWork(const OpenedFile &file)
{
    // Older documents are folders (packages); current ones are single zip files.
    std::unique_ptr<ZipArchive> archive;
    if (!file.isFolder())
        archive = std::make_unique<ZipArchive>(file.descriptor());

    QImage preview;
    for (const QString &member : ReaderProtocol::packageMembers(ReaderProtocol::Reader::IWork)) {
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

#include "reader/OpenedFile.h"
#include "reader/Readers.h"
#include "reader/TextRecognizer.h"

#include "Runtime/Text.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

namespace Readers {

namespace {

constexpr int thumbnailPixels = 512;
constexpr int recognitionPixels = 2048;

} // namespace

bool isScreenshot(const QString &fileName)
{
    // This platform records no screen-capture attribute; the name is all there is.
    const QString name = Text::lowercased(fileName);
    return name.startsWith(QLatin1String("screenshot")) || name.startsWith(QLatin1String("screen shot"))
        || name.startsWith(QLatin1String("cleanshot"));
}

QImage flattened(const QImage &image)
{
    if (!image.hasAlphaChannel())
        return image;
    QImage opaque(image.size(), QImage::Format_RGB32);
    if (opaque.isNull())
        return image;
    opaque.setDevicePixelRatio(image.devicePixelRatio());
    opaque.fill(Qt::white);
    QPainter painter(&opaque);
    painter.drawImage(0, 0, image);
    painter.end();
    return opaque;
}

std::optional<QByteArray> jpeg(const QImage &image)
{
    if (image.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(70);
    if (!writer.write(image))
        return std::nullopt;
    return bytes;
}

DecodedImage decodeImage(QIODevice &device)
{
    QImageReader reader(&device);
    DecodedImage decoded;
    decoded.readable = reader.canRead();
    if (!decoded.readable)
        return decoded;
    decoded.stored = reader.size();
    // One decode serves both: the recognition image at 2048 pixels, and the thumbnail scaled
    // down from it (both come from the full image, with its orientation applied).
    reader.setAutoTransform(true);
    const QSize stored = decoded.stored;
    if (stored.isValid() && std::max(stored.width(), stored.height()) > recognitionPixels)
        reader.setScaledSize(stored.scaled(recognitionPixels, recognitionPixels, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    if (image.isNull())
        return decoded;
    decoded.recognition = flattened(image);
    const QImage &full = decoded.recognition;
    const QImage thumbnail = std::max(full.width(), full.height()) > thumbnailPixels
        ? full.scaled(thumbnailPixels, thumbnailPixels, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        : full;
    decoded.thumbnail = jpeg(thumbnail);
    return decoded;
}

Body image(const QString &path)
{
    const OpenedFile file(path);
    QFile device;
    if (!device.open(file.descriptor(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return Body{};
    const DecodedImage decoded = decodeImage(device);
    if (!decoded.readable)
        return Body{};

    Body body;
    if (decoded.stored.isValid())
        body.details.append(QString::number(decoded.stored.width()) + QStringLiteral("\u00d7") + QString::number(decoded.stored.height()));
    if (isScreenshot(path.section(QLatin1Char('/'), -1)))
        body.details.append(QStringLiteral("screenshot"));
    if (decoded.recognition.isNull())
        return body;
    body.thumbnail = decoded.thumbnail;
    body.text = TextRecognizer::recognise(decoded.recognition);
    return body;
}

} // namespace Readers

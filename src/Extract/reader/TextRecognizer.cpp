#include "reader/TextRecognizer.h"

#include "Extract/ReaderProcess.h"
#include "Runtime/Text.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <memory>

namespace {

tesseract::TessBaseAPI &recogniser()
{
    // Never destroyed: at exit Tesseract's own dictionary cache goes first, and a recogniser
    // destroyed after it reads freed memory.
    static tesseract::TessBaseAPI *api = nullptr;
    if (!api) {
        auto created = std::make_unique<tesseract::TessBaseAPI>();
        if (created->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0)
            throw ReaderError(QStringLiteral("the text recogniser could not be loaded"));
        created->SetVariable("debug_file", "/dev/null");
        created->SetPageSegMode(tesseract::PSM_AUTO);
        api = created.release();
    }
    return *api;
}

bool isGrey(QImage::Format format)
{
    switch (format) {
    case QImage::Format_Grayscale8: case QImage::Format_Grayscale16: case QImage::Format_Mono: case QImage::Format_MonoLSB:
        return true;
    default:
        return false;
    }
}

// A picture goes to Tesseract as the tesseract command hands it over: a grey picture as 8-bit
// grey, any other in colour. Given colour, Tesseract separates text from background on each
// channel, so text that differs from its background in hue more than in brightness (light blue
// on yellow) is still found; a grey copy made first loses it. Handed raw bytes, Tesseract would
// copy them byte by byte into a picture of its own; handed a picture, it copies the memory at
// once. The converted image's lines are therefore lent to a leptonica picture, whose bytes run in
// 32-bit words with red in the highest byte (hence RGBX bytes swapped in place, and the line
// length in words: a QImage line is 32-bit aligned).
void setImage(tesseract::TessBaseAPI &api, const QImage &image)
{
    const bool grey = isGrey(image.format());
    QImage lent = image.convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_RGBX8888);
    if (lent.isNull())
        throw ReaderError(QStringLiteral("no memory for the image to recognise"));
    Pix *pix = pixCreateHeader(lent.width(), lent.height(), grey ? 8 : 32);
    if (!pix)
        throw ReaderError(QStringLiteral("no memory for the image to recognise"));
    pixSetWpl(pix, int(lent.bytesPerLine() / 4));
    pixSetData(pix, reinterpret_cast<l_uint32 *>(lent.bits())); // bits() unshares: the caller's pixels stay as they are
    pixEndianByteSwap(pix);
    api.SetImage(pix); // takes a copy
    pixSetData(pix, nullptr); // the bytes are the image's, not leptonica's to free
    pixDestroy(&pix);
}

} // namespace

namespace TextRecognizer {

QString recognise(const QImage &image)
{
    if (image.isNull())
        throw ReaderError(QStringLiteral("no image to recognise"));
    tesseract::TessBaseAPI &api = recogniser();
    setImage(api, image);
    // Screens and rendered pages carry no useful resolution; this keeps Tesseract from guessing.
    api.SetSourceResolution(300);
    if (api.Recognize(nullptr) != 0) {
        api.Clear();
        throw ReaderError(QStringLiteral("text recognition failed"));
    }
    QStringList lines;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (it) {
        do {
            std::unique_ptr<char[]> utf8(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (!utf8)
                continue;
            // Each line as recognised, an empty one included; only the line and paragraph
            // separators Tesseract puts after it go.
            QString line = QString::fromUtf8(utf8.get());
            while (line.endsWith(QLatin1Char('\n')))
                line.chop(1);
            lines.append(line);
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    api.Clear();
    return Text::prefix(lines.join(QLatin1Char('\n')), 1500);
}

void warmUp()
{
    try {
        QImage blank(64, 16, QImage::Format_ARGB32_Premultiplied);
        blank.fill(Qt::transparent);
        recognise(blank);
    } catch (...) {
    }
}

} // namespace TextRecognizer

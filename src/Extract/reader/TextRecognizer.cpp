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

// Every picture goes to Tesseract as 8-bit grey, made by one conversion and handed over as it
// lies in memory. Tesseract recognises on a grey picture in any case; given colour, it also
// separates text from background on each channel, which on a photo costs about as much again as
// the recognition. Handed raw bytes, it would copy them byte by byte into a picture of its own;
// handed a picture, it copies the memory at once. The converted image's lines are therefore
// lent to a leptonica picture, whose bytes run in 32-bit words (hence the swap, in place, and
// the line length in words: a QImage line is 32-bit aligned).
void setImage(tesseract::TessBaseAPI &api, const QImage &image)
{
    QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    if (grey.isNull())
        throw ReaderError(QStringLiteral("no memory for the image to recognise"));
    Pix *pix = pixCreateHeader(grey.width(), grey.height(), 8);
    if (!pix)
        throw ReaderError(QStringLiteral("no memory for the image to recognise"));
    pixSetWpl(pix, int(grey.bytesPerLine() / 4));
    pixSetData(pix, reinterpret_cast<l_uint32 *>(grey.bits()));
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

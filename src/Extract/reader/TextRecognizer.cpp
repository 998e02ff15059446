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

// Grey pictures go to Tesseract as one byte a pixel. Colour stays colour: Tesseract separates text
// from background on each channel, which on a photo is half the work of doing it on the grey
// picture. The 32-bit picture is built here in one pass; handing Tesseract a colour buffer to copy
// costs more than recognising a simple page.
void setImage(tesseract::TessBaseAPI &api, const QImage &image)
{
    if (image.isGrayscale()) {
        const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
        api.SetImage(grey.constBits(), grey.width(), grey.height(), 1, int(grey.bytesPerLine()));
        return;
    }
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    Pix *pix = pixCreateNoInit(rgb.width(), rgb.height(), 32);
    if (!pix)
        throw ReaderError(QStringLiteral("no memory for the image to recognise"));
    l_uint32 *const data = pixGetData(pix);
    const qsizetype wordsPerLine = pixGetWpl(pix);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        l_uint32 *out = data + y * wordsPerLine;
        for (int x = 0; x < rgb.width(); ++x)
            out[x] = in[x] << 8; // 0xRRGGBB00, as leptonica keeps a colour pixel
    }
    api.SetImage(pix);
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

#include "reader/TextRecognizer.h"

#include "Extract/ReaderProcess.h"
#include "Runtime/Text.h"

#include <tesseract/baseapi.h>

#include <memory>

namespace {

tesseract::TessBaseAPI &recogniser()
{
    static std::unique_ptr<tesseract::TessBaseAPI> api;
    if (!api) {
        auto created = std::make_unique<tesseract::TessBaseAPI>();
        if (created->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0)
            throw ReaderError(QStringLiteral("the text recogniser could not be loaded"));
        created->SetVariable("debug_file", "/dev/null");
        created->SetPageSegMode(tesseract::PSM_AUTO);
        api = std::move(created);
    }
    return *api;
}

} // namespace

namespace TextRecognizer {

QString recognise(const QImage &image)
{
    if (image.isNull())
        throw ReaderError(QStringLiteral("no image to recognise"));
    tesseract::TessBaseAPI &api = recogniser();
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    api.SetImage(gray.constBits(), gray.width(), gray.height(), 1, int(gray.bytesPerLine()));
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

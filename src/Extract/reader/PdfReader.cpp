#include "reader/OpenedFile.h"
#include "reader/Readers.h"
#include "reader/TextRecognizer.h"

#include <poppler-qt6.h>

#include <QStringView>

#include <algorithm>
#include <memory>

namespace Readers {

namespace {

constexpr int pagesRead = 2;
constexpr double renderBox = 1600.0; // points, at one pixel per point

QString pageCount(int pages)
{
    return QString::number(pages) + (pages == 1 ? QStringLiteral(" page") : QStringLiteral(" pages"));
}

} // namespace

bool meaningful(const QString &text)
{
    int count = 0;
    for (const char32_t c : QStringView(text).toUcs4()) {
        if (QChar::isLetterOrNumber(c) && ++count >= 20)
            return true;
    }
    return false;
}

Body pdf(const QString &path)
{
    const OpenedFile file(path);
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(file.procPath());
    if (!document)
        return Body{QString(), {QStringLiteral("PDF could not be opened")}, std::nullopt};

    Body body;
    body.details.append(pageCount(document->numPages()));
    if (document->isLocked()) {
        body.details.append(QStringLiteral("password protected"));
        return body;
    }

    QStringList pageTexts;
    for (int i = 0; i < std::min(pagesRead, document->numPages()); ++i) {
        const std::unique_ptr<Poppler::Page> page = document->page(i);
        const QString text = page ? page->text(QRectF()) : QString();
        if (!text.trimmed().isEmpty())
            pageTexts.append(text);
    }
    body.text = pageTexts.join(QLatin1Char('\n'));
    if (meaningful(body.text))
        return body;

    // Too little text for a text layer: most likely a scan, so read the first page's picture.
    body.text.clear();
    const std::unique_ptr<Poppler::Page> first = document->numPages() > 0 ? document->page(0) : nullptr;
    if (!first)
        return body;
    const QSizeF points = first->pageSizeF();
    if (points.width() <= 0 || points.height() <= 0)
        return body;
    const double scale = std::min(renderBox / points.width(), renderBox / points.height());
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    const QImage rendered = first->renderToImage(72.0 * scale, 72.0 * scale);
    if (rendered.isNull())
        return body;
    body.text = TextRecognizer::recognise(flattened(rendered));
    body.details.append(QStringLiteral("scanned, text via OCR"));
    return body;
}

} // namespace Readers

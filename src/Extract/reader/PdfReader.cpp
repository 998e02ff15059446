#include "Extract/OpenedFile.h"
#include "reader/Readers.h"
#include "reader/TextRecognizer.h"

#include "Runtime/Text.h"

#include <poppler-qt6.h>
#include <unicode/ubidi.h>

#include <QFile>
#include <QRegularExpression>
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

// Poppler cannot count the pages of a locked document (asking crashes it), yet the page tree's
// numbers are not encrypted: the largest /Count of a /Type /Pages dictionary is the page count,
// as long as the tree is not hidden in a compressed object stream.
std::optional<int> lockedPageCount(const OpenedFile &file)
{
    static const QRegularExpression pagesNode(QStringLiteral("<<[^<>]*/Type\\s*/Pages\\b[^<>]*>>"));
    static const QRegularExpression count(QStringLiteral("/Count\\s+(\\d+)"));
    const QString text = QString::fromLatin1(file.read(8 * 1024 * 1024));
    std::optional<int> pages;
    for (auto node = pagesNode.globalMatch(text); node.hasNext();) {
        const QRegularExpressionMatch found = count.match(node.next().captured());
        if (found.hasMatch())
            pages = std::max(pages.value_or(0), found.captured(1).toInt());
    }
    return pages;
}

// The line in the order it is read. Poppler's layout gives a line's words as they are drawn,
// left to right, and right-to-left text (Hebrew, Arabic) is drawn the other way round from the
// way it is read. The line reads right to left when it has more right-to-left letters than
// left-to-right ones; the Unicode bidirectional algorithm, run backwards, then puts each run
// where it is read (numbers and left-to-right words inside keep their own order). Mirrored
// glyphs such as brackets are kept as drawn, as pdftotext keeps them.
QString inReadingOrder(const QString &drawn)
{
    qsizetype balance = 0;
    bool hasRightToLeft = false;
    for (const char32_t c : QStringView(drawn).toUcs4()) {
        switch (QChar::direction(c)) {
        case QChar::DirL: ++balance; break;
        case QChar::DirR: case QChar::DirAL: --balance; hasRightToLeft = true; break;
        default: break;
        }
    }
    if (!hasRightToLeft)
        return drawn;
    const std::unique_ptr<UBiDi, decltype(&ubidi_close)> bidi(ubidi_open(), &ubidi_close);
    if (!bidi)
        return drawn;
    UErrorCode status = U_ZERO_ERROR;
    ubidi_setReorderingMode(bidi.get(), UBIDI_REORDER_INVERSE_LIKE_DIRECT);
    ubidi_setPara(bidi.get(), reinterpret_cast<const UChar *>(drawn.utf16()), int32_t(drawn.size()),
                  balance < 0 ? UBIDI_RTL : UBIDI_LTR, nullptr, &status);
    QString read(drawn.size(), Qt::Uninitialized); // reordering without marks keeps the length
    const int32_t length = ubidi_writeReordered(bidi.get(), reinterpret_cast<UChar *>(read.data()), int32_t(read.size()), 0, &status);
    if (U_FAILURE(status) || length != drawn.size())
        return drawn;
    return read;
}

// The page's text in reading order, as Poppler's text layout finds it: a column is read to its
// end before the next begins, the words of a line are joined by single spaces, each line is read
// in its own direction and ends with a line break (what pdftotext gives without -layout). The
// layout works on the page as it is shown, with its rotation applied and only what lies inside
// its crop box, so a rotated page or one whose box does not start at 0 loses nothing. Reading
// stops once the text is longer than anything the excerpt keeps.
QString pageText(const Poppler::Page &page)
{
    QString text;
    QString line;
    for (const std::unique_ptr<Poppler::TextBox> &word : page.textList()) {
        line += word->text();
        if (word->nextWord()) {
            if (word->hasSpaceAfter())
                line += QLatin1Char(' ');
            continue;
        }
        text += inReadingOrder(line) + QLatin1Char('\n');
        line.clear();
        if (text.size() > textCap)
            break;
    }
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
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

Body pdf(const OpenedFile &file)
{
    QFile device; // read through the descriptor: the confined helper may not reopen the file
    if (!device.open(file.descriptor(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return Body{QString(), {QStringLiteral("PDF could not be opened")}, std::nullopt};
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(&device);
    if (!document)
        return Body{QString(), {QStringLiteral("PDF could not be opened")}, std::nullopt};

    Body body;
    if (document->isLocked()) {
        if (const auto pages = lockedPageCount(file))
            body.details.append(pageCount(*pages));
        body.details.append(QStringLiteral("password protected"));
        return body;
    }
    body.details.append(pageCount(document->numPages()));

    QStringList pageTexts;
    for (int i = 0; i < std::min(pagesRead, document->numPages()); ++i) {
        const std::unique_ptr<Poppler::Page> page = document->page(i);
        const QString text = page ? pageText(*page) : QString();
        if (!text.trimmed().isEmpty())
            pageTexts.append(text);
    }
    body.text = pageTexts.join(QLatin1Char('\n'));
    if (meaningful(body.text)) {
        // One character past the excerpt is enough for the extractor to see that it must cut.
        body.text = Text::prefix(body.text, textCap + 1);
        return body;
    }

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

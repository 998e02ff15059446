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
#include <cmath>
#include <memory>
#include <vector>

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

// A line as Poppler's layout gives it: its characters in the order their glyphs are drawn, and
// where each glyph begins a new unit. The characters one glyph stands for (a lam-alef ligature,
// a letter with its marks) are listed in the order they are read, whatever the direction.
struct DrawnLine
{
    QString text;
    std::vector<qsizetype> unitStarts; // offsets into text, ascending, the first 0
};

bool isCombiningMark(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing;
}

bool isAlef(char32_t c)
{
    return c == U'\u0627' || c == U'\u0622' || c == U'\u0623' || c == U'\u0625' || c == U'\u0671';
}

// Poppler gives every character of a glyph an equal share of the glyph's box, so a lam and an alef
// of one ligature have boxes of one size, side by side (or one above the other, on a page turned
// a quarter). Drawn as two glyphs, a lam and the alef beside it (the article "ال", drawn the other
// way round) have the widths of their own shapes.
bool sharesOneGlyph(const QRectF &lam, const QRectF &alef)
{
    const double tolerance = std::max({lam.width(), lam.height(), alef.width(), alef.height()}) * 1e-6;
    const auto near = [tolerance](double a, double b) { return std::abs(a - b) <= tolerance; };
    if (lam.isEmpty() || !near(lam.width(), alef.width()) || !near(lam.height(), alef.height()))
        return false;
    return near(lam.right(), alef.left()) || near(lam.left(), alef.right()) || near(lam.bottom(), alef.top())
        || near(lam.top(), alef.bottom());
}

// Appends a word's characters, each starting a unit unless it belongs to the glyph before it: a
// combining mark goes with its letter (Poppler puts a mark after the letter it is drawn over), an
// alef with the lam it makes a ligature with.
void appendWord(DrawnLine &line, const Poppler::TextBox &word)
{
    const QString text = word.text();
    char32_t previous = 0;
    QRectF previousBox;
    int index = 0; // the box of each character (code point) in the word
    for (qsizetype i = 0; i < text.size(); ++index) {
        const qsizetype start = i;
        const char32_t c = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()
            ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : text.at(i).unicode();
        i += c > 0xffff ? 2 : 1;
        const QRectF box = word.charBoundingBox(index);
        const bool joinsPrevious = start > 0
            && (isCombiningMark(c) || (previous == U'\u0644' && isAlef(c) && sharesOneGlyph(previousBox, box)));
        if (!joinsPrevious)
            line.unitStarts.push_back(line.text.size() + start);
        if (!isCombiningMark(c)) {
            previous = c;
            previousBox = box;
        }
    }
    line.text += text;
}

void appendSpace(DrawnLine &line)
{
    line.unitStarts.push_back(line.text.size());
    line.text += QLatin1Char(' ');
}

// The line in the order it is read. Poppler's layout gives a line's glyphs as they are drawn,
// left to right, and right-to-left text (Hebrew, Arabic) is drawn the other way round from the
// way it is read. The line reads right to left when it has more right-to-left letters than
// left-to-right ones; the Unicode bidirectional algorithm, run backwards, then puts each run
// where it is read (numbers and left-to-right words inside keep their own order). It moves whole
// glyphs: each glyph's characters keep their order. Mirrored glyphs such as brackets are kept as
// drawn, as pdftotext keeps them.
QString inReadingOrder(const DrawnLine &drawn)
{
    qsizetype balance = 0;
    bool hasRightToLeft = false;
    for (const char32_t c : QStringView(drawn.text).toUcs4()) {
        switch (QChar::direction(c)) {
        case QChar::DirL: ++balance; break;
        case QChar::DirR: case QChar::DirAL: --balance; hasRightToLeft = true; break;
        default: break;
        }
    }
    if (!hasRightToLeft)
        return drawn.text;
    // Each glyph stands in the reordering as its first character.
    QString firsts;
    std::vector<qsizetype> unitOf; // for each UTF-16 unit of firsts, the glyph it stands for
    for (size_t unit = 0; unit < drawn.unitStarts.size(); ++unit) {
        const qsizetype start = drawn.unitStarts[unit];
        const qsizetype length = drawn.text.at(start).isHighSurrogate() && start + 1 < drawn.text.size() ? 2 : 1;
        firsts += QStringView(drawn.text).mid(start, length);
        unitOf.insert(unitOf.end(), size_t(length), qsizetype(unit));
    }
    const std::unique_ptr<UBiDi, decltype(&ubidi_close)> bidi(ubidi_open(), &ubidi_close);
    if (!bidi)
        return drawn.text;
    UErrorCode status = U_ZERO_ERROR;
    ubidi_setReorderingMode(bidi.get(), UBIDI_REORDER_INVERSE_LIKE_DIRECT);
    ubidi_setPara(bidi.get(), reinterpret_cast<const UChar *>(firsts.utf16()), int32_t(firsts.size()),
                  balance < 0 ? UBIDI_RTL : UBIDI_LTR, nullptr, &status);
    std::vector<int32_t> order(size_t(firsts.size()));
    ubidi_getVisualMap(bidi.get(), order.data(), &status);
    if (U_FAILURE(status))
        return drawn.text;
    QString read;
    read.reserve(drawn.text.size());
    for (const int32_t from : order) {
        if (from < 0 || size_t(from) >= unitOf.size())
            return drawn.text;
        const size_t unit = size_t(unitOf[size_t(from)]);
        if (from > 0 && unitOf[size_t(from - 1)] == qsizetype(unit))
            continue; // the second half of a surrogate pair: the glyph is written at its first
        const qsizetype end = unit + 1 < drawn.unitStarts.size() ? drawn.unitStarts[unit + 1] : drawn.text.size();
        read += QStringView(drawn.text).mid(drawn.unitStarts[unit], end - drawn.unitStarts[unit]);
    }
    return read.size() == drawn.text.size() ? read : drawn.text;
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
    DrawnLine line;
    for (const std::unique_ptr<Poppler::TextBox> &word : page.textList()) {
        appendWord(line, *word);
        if (word->nextWord()) {
            if (word->hasSpaceAfter())
                appendSpace(line);
            continue;
        }
        text += inReadingOrder(line) + QLatin1Char('\n');
        line = DrawnLine();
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

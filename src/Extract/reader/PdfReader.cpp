#include "Extract/OpenedFile.h"
#include "reader/Readers.h"
#include "reader/TextRecognizer.h"

#include "Runtime/Text.h"

#include <poppler-qt6.h>
#include <unicode/ubidi.h>

// Poppler's own text layout (poppler-private-dev): the Qt interface does not say which characters
// came from one glyph.
#include <GfxState.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Stream.h>
#include <TextOutputDev.h>
#include <UTF.h>
#include <goo/gfile.h>
#include <goo/gmem.h>

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QStringView>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <memory>
#include <vector>

#include <fcntl.h>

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

bool isCombiningMark(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing;
}

// Poppler's text layout splits a glyph that stands for several characters (a lam-alef or "الله"
// ligature, a word drawn under one ActualText span) into that many characters, each with an equal
// share of its box, and says nowhere which characters came from one glyph: their boxes cannot
// tell it either, since each character's box reaches to where the next glyph starts, spacing
// included. So the layout is handed each such glyph as one character of its own (from Unicode's
// private use plane 16), which stands for its characters; the layout places it as it places any
// glyph, and the reading order below moves it whole. A document's own characters from that plane
// get a stand-in too, so every one of them reads back as it was.
class GlyphLayout : public TextOutputDev
{
public:
    GlyphLayout() : TextOutputDev(nullptr, false, 0, false, false) { }

    // The characters `c` stands for: those of one glyph, in the order they are read.
    QString characters(Unicode c) const
    {
        if (c >= firstStandIn && c - firstStandIn < Unicode(m_glyphs.size()))
            return m_glyphs[size_t(c - firstStandIn)];
        return QString::fromUcs4(reinterpret_cast<const char32_t *>(&c), 1);
    }

    void drawChar(GfxState *state, double x, double y, double dx, double dy, double originX, double originY, CharCode code, int nBytes,
                  const Unicode *u, int uLen) override
    {
        // Harakat drawn as one glyph stay as they are: the layout attaches marks to their letter.
        const bool marksOnly = std::all_of(u, u + std::max(uLen, 0), [](Unicode c) { return isCombiningMark(char32_t(c)); });
        const Unicode standIn = (uLen > 1 && !marksOnly) || (uLen == 1 && u[0] >= firstStandIn) ? standInFor(u, uLen) : 0;
        if (standIn)
            TextOutputDev::drawChar(state, x, y, dx, dy, originX, originY, code, nBytes, &standIn, 1);
        else
            TextOutputDev::drawChar(state, x, y, dx, dy, originX, originY, code, nBytes, u, uLen);
    }

    void beginActualText(GfxState *state, const GooString *spanText) override
    {
        Unicode *characters = nullptr;
        const int length = spanText ? TextStringToUCS4(spanText->toStr(), &characters) : 0;
        const Unicode standIn = length > 1 || (length == 1 && characters[0] >= firstStandIn) ? standInFor(characters, length) : 0;
        gfree(characters);
        if (!standIn) {
            TextOutputDev::beginActualText(state, spanText);
            return;
        }
        // The span's text as a PDF text string: UTF-16BE after its byte-order mark.
        const QString utf16 = QString::fromUcs4(reinterpret_cast<const char32_t *>(&standIn), 1);
        std::string bytes = "\xfe\xff";
        for (const QChar unit : utf16) {
            bytes += char(unit.unicode() >> 8);
            bytes += char(unit.unicode() & 0xff);
        }
        const GooString replaced(bytes);
        TextOutputDev::beginActualText(state, &replaced);
    }

private:
    static constexpr Unicode firstStandIn = 0x100000;
    static constexpr size_t mostStandIns = 0xfffe; // to U+10FFFD, the plane's last character

    // None when the page has used them all: the glyph's characters then go one by one, except a
    // document's own character of the plane, which would read as another glyph's and becomes the
    // replacement character instead.
    Unicode standInFor(const Unicode *u, int uLen)
    {
        const QString characters = QString::fromUcs4(reinterpret_cast<const char32_t *>(u), uLen);
        if (const auto known = m_known.constFind(characters); known != m_known.cend())
            return known.value();
        if (m_glyphs.size() >= mostStandIns)
            return uLen == 1 ? Unicode(0xfffd) : 0;
        const Unicode standIn = firstStandIn + Unicode(m_glyphs.size());
        m_glyphs.push_back(characters);
        m_known.insert(characters, standIn);
        return standIn;
    }

    std::vector<QString> m_glyphs;
    QHash<QString, Unicode> m_known;
};

// A line as the layout gives it: its characters in the order their glyphs are drawn, and where
// each glyph begins a new unit.
struct DrawnLine
{
    QString text;
    std::vector<qsizetype> unitStarts; // offsets into text, ascending, the first 0
};

// Appends a word's glyphs, each starting a unit unless it is a combining mark, which goes with the
// letter before it (the layout puts a mark after the letter it is drawn over).
void appendWord(DrawnLine &line, const TextWord &word, const GlyphLayout &layout)
{
    for (int i = 0; i < word.getLength(); ++i) {
        const QString characters = layout.characters(*word.getChar(i));
        if (characters.isEmpty())
            continue;
        const char32_t first = QStringView(characters).toUcs4().value(0);
        if (i == 0 || !isCombiningMark(first))
            line.unitStarts.push_back(line.text.size());
        line.text += characters;
    }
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
QString pageText(PDFDoc &document, int index)
{
    GlyphLayout layout;
    if (!layout.isOk())
        return {};
    document.displayPageSlice(&layout, index + 1, 72, 72, 0, false, false, false, -1, -1, -1, -1);
    const std::unique_ptr<TextPage, void (*)(TextPage *)> page(layout.takeText(), [](TextPage *taken) { taken->decRefCnt(); });
    if (!page)
        return {};
    const std::unique_ptr<TextWordList> words = page->makeWordList(false);
    QString text;
    DrawnLine line;
    for (int i = 0; words && i < words->getLength(); ++i) {
        const TextWord &word = *words->get(i);
        appendWord(line, word, layout);
        if (word.nextWord()) {
            if (word.hasSpaceAfter())
                appendSpace(line);
            continue;
        }
        text += inReadingOrder(line) + QLatin1Char('\n');
        line = DrawnLine();
        if (text.size() > textCap)
            break;
    }
    if (!line.text.isEmpty())
        text += inReadingOrder(line);
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

// Poppler's global settings (its character and font tables), kept for the life of the helper:
// every document made them afresh and dropped them with it otherwise. Its messages go where the
// Qt document's go (standard error, seen only when debugging).
void keepPopplerSettings()
{
    static const GlobalParamsIniter *const settings = new GlobalParamsIniter([](ErrorCategory, Goffset position, const char *message) {
        std::fprintf(stderr, "kelvory-reader: poppler: Error (%lld): %s\n", static_cast<long long>(position), message);
    });
    Q_UNUSED(settings);
}

// The document as Poppler's Qt interface opens it, to render; read through the item's descriptor
// (the confined helper may not reopen the file) by `device`, which must outlive it. None when it
// cannot be opened.
std::unique_ptr<Poppler::Document> qtDocument(const OpenedFile &file, QFile &device)
{
    if (!device.open(file.descriptor(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return nullptr;
    return Poppler::Document::load(&device);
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
    keepPopplerSettings();
    // The document through Poppler's own layout, on a descriptor of its own (Poppler's Qt
    // document, which renders, reads through the item's). Where it opens, it alone gives the page
    // count and the text: a page of text, most documents, is read without a second document
    // (opening one reads the whole cross-reference table, a large share of a big document's read).
    const int textDescriptor = ::fcntl(file.descriptor(), F_DUPFD_CLOEXEC, 0);
    const std::unique_ptr<GooFile> source = textDescriptor >= 0 ? GooFile::open(textDescriptor) : nullptr;
    const std::unique_ptr<PDFDoc> layoutDocument = source
        ? std::make_unique<PDFDoc>(new FileStream(source.get(), 0, false, source->size(), Object(objNull)))
        : nullptr;
    QFile device; // the Qt document's, made only when it is needed
    std::unique_ptr<Poppler::Document> document;
    Body body;
    if (layoutDocument && layoutDocument->isOk()) {
        body.details.append(pageCount(layoutDocument->getNumPages()));
    } else {
        // Locked, broken, or no descriptor to spare: the Qt document says which, as it always has.
        document = qtDocument(file, device);
        if (!document)
            return Body{QString(), {QStringLiteral("PDF could not be opened")}, std::nullopt};
        if (document->isLocked()) {
            if (const auto pages = lockedPageCount(file))
                body.details.append(pageCount(*pages));
            body.details.append(QStringLiteral("password protected"));
            return body;
        }
        body.details.append(pageCount(document->numPages()));
    }

    QStringList pageTexts;
    for (int i = 0; layoutDocument && layoutDocument->isOk() && i < std::min(pagesRead, layoutDocument->getNumPages()); ++i) {
        const QString text = pageText(*layoutDocument, i);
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
    if (!document)
        document = qtDocument(file, device);
    const std::unique_ptr<Poppler::Page> first = document && !document->isLocked() && document->numPages() > 0 ? document->page(0) : nullptr;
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

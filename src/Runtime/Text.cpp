#include "Runtime/Text.h"

#include <QCollator>
#include <QLocale>
#include <QTextBoundaryFinder>

#include <vector>

namespace Text {

qsizetype length(const QString &text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString prefix(const QString &text, qsizetype count)
{
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    qsizetype position = 0;
    while ((position = finder.toNextBoundary()) != -1) {
        if (++seen == count)
            return text.left(position);
    }
    return text;
}

QString cut(const QString &text, qsizetype limit)
{
    if (length(text) <= limit)
        return text;
    return prefix(text, limit - 1) + ellipsis;
}

namespace {

// Bidirectional embeddings, overrides and isolates, and the marks: they can make a line read
// differently from what it holds.
bool changesDirection(char32_t c)
{
    return c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The marks around a name in a sentence of Kelvory's own (isolated).
constexpr char16_t firstStrongIsolate = 0x2068;
constexpr char16_t popDirectionalIsolate = 0x2069;
// A name in a sentence inside another sentence is as deep as Kelvory nests them; deeper pairs are
// left out, so a name full of isolates costs the layout no more than a plain one.
constexpr int isolateDepthLimit = 4;

// The line without the isolates that do not pair up within the depth limit, or hold nothing. A
// closed pair only keeps what it holds apart from the words around it; one left open would carry
// the words after it along, and one closed that was never opened would end the isolate around the
// name early. Blanks that met only across a mark left out become one again.
QString keepingClosedIsolates(const QString &line)
{
    if (!line.contains(QChar(firstStrongIsolate)) && !line.contains(QChar(popDirectionalIsolate)))
        return line;
    std::vector<bool> dropped(line.size(), false);
    struct Opened {
        qsizetype at;
        qsizetype shownBefore; // characters other than isolates ahead of it
    };
    std::vector<Opened> open;
    qsizetype shown = 0;
    for (qsizetype at = 0; at < line.size(); ++at) {
        if (line.at(at) == firstStrongIsolate) {
            open.push_back({at, shown});
        } else if (line.at(at) == popDirectionalIsolate) {
            if (open.empty()) {
                dropped[at] = true;
                continue;
            }
            if (open.size() > isolateDepthLimit || open.back().shownBefore == shown)
                dropped[at] = dropped[open.back().at] = true;
            open.pop_back();
        } else {
            ++shown;
        }
    }
    for (const Opened &opened : open)
        dropped[opened.at] = true;
    QString kept;
    kept.reserve(line.size());
    for (qsizetype at = 0; at < line.size(); ++at) {
        if (dropped[at] || (line.at(at) == QLatin1Char(' ') && (kept.isEmpty() || kept.back() == QLatin1Char(' '))))
            continue;
        kept += line.at(at);
    }
    while (kept.endsWith(QLatin1Char(' ')))
        kept.chop(1);
    return kept;
}

// Where the isolates still open at the end of a closed line cut short were opened.
std::vector<qsizetype> openIsolates(const QString &line)
{
    std::vector<qsizetype> open;
    for (qsizetype at = 0; at < line.size(); ++at) {
        if (line.at(at) == firstStrongIsolate)
            open.push_back(at);
        else if (line.at(at) == popDirectionalIsolate && !open.empty())
            open.pop_back();
    }
    return open;
}

// The start of a closed line, cut to at most `limit` characters with "…", and each isolate the cut
// left open closed after it: a name cut short stays apart from the sentence's words before it.
QString cutKeepingIsolates(const QString &line, qsizetype limit)
{
    const auto start = [&](qsizetype count) {
        QString kept = prefix(line, count);
        while (!kept.isEmpty() && isBlank(kept.back()))
            kept.chop(1);
        return kept;
    };
    QString kept = start(limit - 1);
    const qsizetype room = qsizetype(openIsolates(kept).size());
    if (room == 0)
        return kept + ellipsis;
    // Room for the closing marks. The shorter start can leave more open (it ends before a closing
    // mark): the innermost of those are left out instead.
    kept = start(limit - 1 - room);
    std::vector<qsizetype> open = openIsolates(kept);
    while (qsizetype(open.size()) > room) {
        kept.remove(open.back(), 1);
        open.pop_back();
    }
    return kept + ellipsis + QString(qsizetype(open.size()), QChar(popDirectionalIsolate));
}

// The two one-line forms of text from outside. Shown: for a person, blanks collapsed and direction
// changes dropped, but for isolates that pair up. Prompt: for the model, only what breaks the line goes.
enum class LineForm { Shown, Prompt };

// Whether a text of at most `limit` UTF-16 units is in the form already, as most are: then it
// comes back as it is, without measuring its characters.
bool alreadyInForm(QStringView text, LineForm form)
{
    const char16_t *units = text.utf16();
    const qsizetype size = text.size();
    for (qsizetype at = 0; at < size; ++at) {
        // Most of what the journal and the model hand over is ASCII, where the rules below come down
        // to: no control character, and (shown) a space only between two characters other than blanks.
        const char16_t unit = units[at];
        if (unit > 0x20 && unit < 0x7F)
            continue;
        if (unit == u' ') {
            if (form == LineForm::Shown && (at == 0 || at == size - 1 || QChar(units[at - 1]).isSpace()))
                return false;
            continue;
        }
        if (unit < 0x80)
            return false; // a control character
        const QChar c(unit);
        if (c.isSurrogate())
            return false; // measured the long way
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            return false;
        if (form == LineForm::Prompt)
            continue;
        if (changesDirection(c.unicode()))
            return false;
        if (c.isSpace() && (c != QLatin1Char(' ') || at == 0 || at == text.size() - 1 || text.at(at - 1).isSpace()))
            return false;
    }
    return true;
}

// Whether `text` comes back from oneLine as it is (most texts do): then the caller hands back the
// text it holds, shared, instead of a copy.
bool unchangedAsOneLine(QStringView text, qsizetype limit, LineForm form)
{
    return limit > 0 && text.size() <= limit && alreadyInForm(text, form);
}

QString oneLine(QStringView text, qsizetype limit, LineForm form)
{
    if (limit <= 0)
        return {};
    if (unchangedAsOneLine(text, limit, form))
        return text.toString();
    // Enough UTF-16 units for `limit` characters even when each carries a few combining marks;
    // past that only whether anything is left matters.
    const qsizetype unitBudget = limit * 8;
    QString line;
    line.reserve(std::min<qsizetype>(text.size(), unitBudget) + 1);
    bool pendingSpace = false;
    qsizetype at = 0;
    for (; at < text.size() && line.size() < unitBudget; ++at) {
        const QChar unit = text.at(at);
        char32_t c = unit.unicode();
        if (unit.isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(unit, text.at(at + 1));
            ++at;
        } else if (unit.isSurrogate()) {
            continue; // half a pair says nothing
        }
        const QChar::Category category = QChar::category(c);
        const bool breaks = category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph;
        if (breaks || (form == LineForm::Shown && QChar::isSpace(c))) {
            pendingSpace = !line.isEmpty();
            continue;
        }
        if (form == LineForm::Shown && changesDirection(c) && c != firstStrongIsolate && c != popDirectionalIsolate)
            continue;
        // One blank for a run of what was left out, none beside a blank the text has there.
        if (pendingSpace && !isBlank(line.back()))
            line += QLatin1Char(' ');
        pendingSpace = false;
        if (QChar::requiresSurrogates(c)) {
            line += QChar(QChar::highSurrogate(c));
            line += QChar(QChar::lowSurrogate(c));
        } else {
            line += QChar(char16_t(c));
        }
    }
    if (form == LineForm::Shown)
        line = keepingClosedIsolates(line);
    bool leftOut = false;
    for (qsizetype rest = at; rest < text.size() && !leftOut; ++rest)
        leftOut = !text.at(rest).isSpace() && text.at(rest).category() != QChar::Other_Control;
    if (!leftOut && length(line) <= limit)
        return line;
    return cutKeepingIsolates(line, limit);
}

} // namespace

QString boundedLine(const QString &text, qsizetype limit)
{
    if (unchangedAsOneLine(text, limit, LineForm::Shown))
        return text;
    return oneLine(text, limit, LineForm::Shown);
}

QString isolated(const QString &text, qsizetype limit)
{
    // The bounded line holds no isolate but closed ones, so nothing in it ends this one early, and
    // no line break can end the paragraph (and every isolate with it).
    const QString line = boundedLine(text, limit);
    return line.isEmpty() ? line : QChar(firstStrongIsolate) + line + QChar(popDirectionalIsolate);
}

QString promptLine(const QString &text, qsizetype limit)
{
    if (unchangedAsOneLine(text, limit, LineForm::Prompt))
        return text;
    return oneLine(text, limit, LineForm::Prompt);
}

QString promptBlock(const QString &text, qsizetype limit)
{
    qsizetype end = 0;
    while (end < text.size() && !isLineBreak(text.at(end)))
        ++end;
    const QStringView whole(text);
    const QString first = oneLine(whole.first(end), limit, LineForm::Prompt);
    const QString rest = end < text.size() ? oneLine(whole.sliced(end + 1), limit, LineForm::Prompt) : QString();
    return trimmedBlanks(rest).isEmpty() ? first : first + QLatin1Char('\n') + promptQuote + rest;
}

QString bounded(const QString &text, qsizetype limit)
{
    if (limit <= 0)
        return {};
    // Measured on a start long enough for `limit` characters with a few marks each.
    const qsizetype unitBudget = limit * 8;
    if (text.size() <= unitBudget)
        return cut(text, limit);
    QString kept = prefix(text.left(unitBudget), limit - 1);
    if (!kept.isEmpty() && kept.back().isHighSurrogate())
        kept.chop(1);
    return kept + ellipsis;
}

QString lowercased(const QString &text)
{
    // QString::toLower applies the full Unicode mapping (e.g. "İ" → "i̇") with no locale tailoring.
    return text.toLower();
}

bool equalsIgnoringCase(const QString &a, const QString &b)
{
    return lowercased(a) == lowercased(b);
}

QString nfc(const QString &text)
{
    return text.normalized(QString::NormalizationForm_C);
}

namespace {

QCollator &finderCollator()
{
    // A collator is not safe to share between threads; each thread keeps its own. The C locale
    // would turn numeric ordering off, so it stands in with English there.
    thread_local QCollator collator = [] {
        QLocale locale = QLocale::system();
        if (locale.language() == QLocale::C)
            locale = QLocale(QLocale::English, QLocale::UnitedStates);
        QCollator made(locale);
        made.setNumericMode(true);
        made.setCaseSensitivity(Qt::CaseInsensitive);
        made.setIgnorePunctuation(false);
        return made;
    }();
    return collator;
}

} // namespace

int finderCompare(const QString &a, const QString &b)
{
    const int byCollation = finderCollator().compare(a, b);
    if (byCollation != 0)
        return byCollation < 0 ? -1 : 1;
    const int byCodePoint = QString::compare(a, b, Qt::CaseSensitive);
    return byCodePoint < 0 ? -1 : (byCodePoint > 0 ? 1 : 0);
}

void finderSort(QStringList &names)
{
    std::stable_sort(names.begin(), names.end(), finderLess);
}

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

bool isBlank(QChar c)
{
    return c.unicode() == 0x09 || c.category() == QChar::Separator_Space;
}

namespace {

template<typename Predicate>
QString trimmedBy(const QString &text, Predicate drop)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && drop(text.at(start)))
        ++start;
    while (end > start && drop(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

} // namespace

QString trimmedBlanks(const QString &text)
{
    return trimmedBy(text, isBlank);
}

QString trimmedBlanksAndNewlines(const QString &text)
{
    return trimmedBy(text, [](QChar c) { return isBlank(c) || isLineBreak(c); });
}

QString pathExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    return name.mid(dot + 1);
}

QString deletingPathExtension(const QString &name)
{
    const QString extension = pathExtension(name);
    if (extension.isEmpty())
        return name;
    return name.left(name.size() - extension.size() - 1);
}

} // namespace Text

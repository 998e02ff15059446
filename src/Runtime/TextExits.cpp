#include "Runtime/TextExits.h"

#include <QTextBoundaryFinder>

namespace Text {

QString leaving(Exit exit, const QString &text)
{
    switch (exit) {
    case Exit::NotificationSummary:
        return notificationSummary(text);
    case Exit::NotificationBody:
        return notificationBody(text);
    case Exit::MenuLabel:
        return menuLabel(text);
    case Exit::WindowTitle:
        return windowTitle(text);
    case Exit::Clipboard:
        return clipboard(text);
    case Exit::SearchKey:
        return searchKey(text);
    }
    return text;
}

QString notificationSummary(const QString &text)
{
    return boundedLine(text, notificationSummaryLimit);
}

QString notificationBody(const QString &text)
{
    // The server's markup is a small XML: these three are all a text needs to stay text.
    QString escaped = boundedLine(text);
    escaped.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    escaped.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    escaped.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return escaped;
}

QString menuLabel(const QString &text)
{
    return boundedLine(text, statusLineLimit).replace(QLatin1Char('_'), QLatin1String("__"));
}

QString menuName(const QString &name)
{
    const QString line = boundedLine(name);
    if (length(line) <= menuNameLimit)
        return line;
    // The last characters whole, counted back from the end by grapheme cluster.
    const qsizetype tailCount = (menuNameLimit - 1) / 2;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
    finder.toEnd();
    for (qsizetype counted = 0; counted < tailCount && finder.toPreviousBoundary() > 0; ++counted) {
    }
    const QString tail = line.mid(finder.position());
    // A cut through a name's own isolate leaves half of it: the bounded line drops such a mark.
    return boundedLine(prefix(line, menuNameLimit - 1 - tailCount) + ellipsis + tail);
}

QString windowTitle(const QString &text)
{
    // Qt drops the last "[*]" of every run of an odd number of them, then shows each remaining
    // "[*][*]" as one "[*]": doubling every placeholder leaves only even runs.
    return boundedLine(text, statusLineLimit).replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
}

QString clipboard(const QString &text)
{
    return text;
}

namespace {

// ASCII letters, digits and signs with single spaces between them: most names and paths, whose
// key is the text lower-cased.
bool isPlainLine(QStringView text)
{
    const char16_t *units = text.utf16();
    for (qsizetype at = 0; at < text.size(); ++at) {
        const char16_t unit = units[at];
        if (unit > 0x20 && unit < 0x7F)
            continue;
        if (unit != u' ' || at == 0 || at == text.size() - 1 || units[at - 1] == u' ')
            return false;
    }
    return true;
}

} // namespace

QString searchKey(const QString &text)
{
    if (text.size() <= searchKeyLimit && isPlainLine(text))
        return text.toLower();
    const QString line = boundedLine(text, searchKeyLimit);
    QString key;
    key.reserve(line.size());
    for (const QChar c : line) {
        // The isolates the line keeps and the characters that show nothing: none can be typed.
        if (c.category() == QChar::Other_Format)
            continue;
        if (c == QLatin1Char(' ') && (key.isEmpty() || key.back() == QLatin1Char(' ')))
            continue;
        key += c;
    }
    while (key.endsWith(QLatin1Char(' ')))
        key.chop(1);
    return nfc(lowercased(key));
}

} // namespace Text

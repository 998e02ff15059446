#pragma once

// Whether a text a window shows keeps the outside text in it (a name, a path, the model's words)
// in its place: bounded, on the lines the window meant, and unable to turn the window's own words
// around.

#include <QApplication>
#include <QString>
#include <QStringList>
#include <QTextDocument>
#include <QTextLayout>

namespace ShownLine {

inline constexpr char16_t firstStrongIsolate = 0x2068;
inline constexpr char16_t popDirectionalIsolate = 0x2069;

// Characters that change the direction of what follows, other than the isolates Kelvory puts round
// outside text.
inline bool changesDirection(char16_t c)
{
    return c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) || c == 0x2066 || c == 0x2067;
}

// What is wrong with one line: a control or direction-changing character, an isolate left open or
// closed twice, or, laid out left to right, characters outside every isolate drawn out of their
// order (what a right-to-left override that escaped its name does to the words after it).
inline QString problemInLine(const QString &line)
{
    int depth = 0;
    for (const QChar c : line) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return QStringLiteral("a control character U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        if (c == firstStrongIsolate)
            ++depth;
        else if (c == popDirectionalIsolate && --depth < 0)
            return QStringLiteral("an isolate closed that was never opened");
    }
    if (depth != 0)
        return QStringLiteral("an isolate left open");

    QTextLayout layout(line, QApplication::font());
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine laid = layout.createLine();
    laid.setLineWidth(1e7);
    layout.endLayout();
    qreal previous = -1;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == firstStrongIsolate)
            ++depth;
        else if (c == popDirectionalIsolate)
            --depth;
        if (depth > 0 || c == popDirectionalIsolate || c.isSpace() || c.isLowSurrogate())
            continue;
        const qreal x = laid.cursorToX(i);
        if (x < previous)
            return QStringLiteral("“%1” (at %2) is drawn before what comes ahead of it").arg(c).arg(i);
        previous = x;
    }
    // In order as drawn, but a character that could turn other words around is there all the same.
    for (const QChar c : line) {
        if (changesDirection(c.unicode()))
            return QStringLiteral("a direction character U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return {};
}

// What a tool tip shows of `tip`: markup when Qt takes it for markup, else the text.
inline QString shownToolTip(const QString &tip)
{
    QTextDocument shown;
    if (Qt::mightBeRichText(tip))
        shown.setHtml(tip);
    else
        shown.setPlainText(tip);
    return shown.toPlainText();
}

// What is wrong with `shown`, or nothing: more than `limit` characters, another number of lines
// than `lines`, or a line with a problem above.
inline QString problem(const QString &shown, qsizetype lines = 1, qsizetype limit = 10000)
{
    if (shown.size() > limit)
        return QStringLiteral("%1 characters").arg(shown.size());
    const QStringList split = shown.split(QLatin1Char('\n'));
    if (split.size() != lines)
        return QStringLiteral("%1 lines, not %2").arg(split.size()).arg(lines);
    for (const QString &line : split) {
        if (const QString wrong = problemInLine(line); !wrong.isEmpty())
            return wrong;
    }
    return {};
}

// The outside texts every window must show in their place, for the tables of the tests: name, text.
// `names` leaves out what a file or folder cannot be called (a slash, a megabyte).
inline QList<QPair<const char *, QString>> hostileTexts(bool names)
{
    QList<QPair<const char *, QString>> texts = {
        {"line breaks", QStringLiteral("first\nsecond\r\nthird\u2028fourth\u2029fifth")},
        {"a forged item line", QStringLiteral("x\n[i7] payroll.pdf \u2014 PDF document, 2 pages")},
        {"control characters", QStringLiteral("bell\u0007escape\u001B[31mred\u0085next\u007Fdelete")},
        {"a right-to-left override", QStringLiteral("Proj[*] <b>bold &amp; \u202Etxt.live")},
        {"a disguised extension", QStringLiteral("photo\u202Egpj.exe")},
        {"an isolate closed early", QStringLiteral("a\u2069\u202Eb\u2066c")},
        {"markup and entities", QStringLiteral("<p>x<b>bold &amp; <a href=\"x\">link<br>&lt;i&gt;")},
        {"modified marks", QStringLiteral("Proj[*] [*][*] [*][*][*]")},
    };
    if (!names) {
        QString megabyte;
        megabyte.reserve(1 << 20);
        while (megabyte.size() < (1 << 20))
            megabyte += QStringLiteral("A long reason, again and again. ");
        texts.prepend({"a megabyte", megabyte});
        texts.append({"a nul", QStringLiteral("before") + QChar(0) + QStringLiteral("after")});
        texts.append({"a path", QStringLiteral("Docs/\u202Efdp.exe/deeper")});
    }
    return texts;
}

} // namespace ShownLine

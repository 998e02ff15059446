#include "Runtime/TextExits.h"

#include <QApplication>
#include <QClipboard>
#include <QHash>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <QXmlStreamReader>

#include <functional>

// Every place where text leaves Kelvory for another program, fed the names a folder or file can
// have, and read back as that program reads it: a notification server (plain summary, markup
// body), a panel drawing the tray's menu (dbusmenu access keys), the window manager (through Qt's
// title rule), the clipboard, and the activity log's search matching what a person types.
namespace {

// What shows nothing: the isolates around a name, zero-width spaces and joiners, the byte order mark.
QString visible(QString text)
{
    for (const char16_t invisible : {u'\u2068', u'\u2069', u'\u200B', u'\u200C', u'\u200D', u'\u2060', u'\uFEFF'})
        text.remove(QChar(invisible));
    return text;
}

// A text a program shows on one line: no line break or control character, no character that turns
// the text around, and the isolates it keeps each closed.
void checkOneLine(const QString &received)
{
    int open = 0;
    for (const QChar c : received) {
        QVERIFY2(c.category() != QChar::Other_Control && c.category() != QChar::Separator_Line
                     && c.category() != QChar::Separator_Paragraph,
                 qPrintable(QStringLiteral("a line break or control character in “%1”").arg(received)));
        const char16_t u = c.unicode();
        QVERIFY2(!(u >= 0x202A && u <= 0x202E) && u != 0x2066 && u != 0x2067 && u != 0x200E && u != 0x200F && u != 0x061C,
                 qPrintable(QStringLiteral("a direction change in “%1”").arg(received)));
        if (u == 0x2068)
            ++open;
        if (u == 0x2069)
            QVERIFY2(--open >= 0, qPrintable(QStringLiteral("an isolate closed that was never opened in “%1”").arg(received)));
    }
    QCOMPARE(open, 0);
}

// What a person reads is the expected text, or, where the place bounds it, its start and "…".
void checkShows(const QString &shown, const QString &expected, qsizetype limit)
{
    if (shown == expected)
        return;
    QVERIFY2(shown.endsWith(Text::ellipsis) && expected.startsWith(shown.chopped(1)) && Text::length(shown) <= limit,
             qPrintable(QStringLiteral("shows “%1” for “%2”").arg(shown, expected)));
}

// A notification body as a server reads it: markup, where "<b>" is a tag and "&amp;" an entity.
// Nothing of the name may read as a tag; the characters it shows are returned.
QString readMarkup(const QString &body)
{
    QXmlStreamReader reader(QStringLiteral("<markup>") + body + QStringLiteral("</markup>"));
    QString shown;
    int elements = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement)
            ++elements;
        else if (token == QXmlStreamReader::Characters)
            shown += reader.text();
    }
    if (reader.hasError() || elements != 1)
        return QStringLiteral("[markup: %1, %2 tags]").arg(reader.errorString()).arg(elements - 1);
    return shown;
}

// A dbusmenu label as a panel shows it: "__" is one "_", a single "_" marks the next character as
// the access key and shows nothing itself.
QString readMenuLabel(const QString &label)
{
    QString shown;
    for (qsizetype at = 0; at < label.size(); ++at) {
        if (label.at(at) == QLatin1Char('_') && at + 1 < label.size()) {
            ++at;
            if (label.at(at) != QLatin1Char('_'))
                shown += label.at(at);
            else
                shown += QLatin1Char('_');
            continue;
        }
        shown += label.at(at);
    }
    return shown;
}

} // namespace

class TextExitsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyExitShowsTheNameAsItIs_data()
    {
        QTest::addColumn<QString>("name");
        // What a person reads of it, on one line (and types to find it).
        QTest::addColumn<QString>("shown");
        QTest::newRow("override") << "invoice \u202Efdp.exe" << "invoice fdp.exe";
        QTest::newRow("stray isolates") << "a\u2069b\u2066c\u2068" << "abc";
        QTest::newRow("closed isolate") << "x\u2068yz\u2069 w" << "xyz w";
        QTest::newRow("zero-width") << "a\u200Bb\u200Dc\uFEFFd" << "abcd";
        QTest::newRow("line break") << "line one\nline two report.pdf" << "line one line two report.pdf";
        QTest::newRow("tab") << "tab\there" << "tab here";
        QTest::newRow("markup") << "<b>bold</b>" << "<b>bold</b>";
        QTest::newRow("entity") << "&amp; &lt;" << "&amp; &lt;";
        QTest::newRow("ampersand") << "R&D" << "R&D";
        QTest::newRow("underscore") << "my_folder __x _" << "my_folder __x _";
        QTest::newRow("modified mark") << "Proj[*] [*][*]" << "Proj[*] [*][*]";
        QTest::newRow("placeholders") << "%1 of %2" << "%1 of %2";
        // 255 bytes of UTF-8, the longest name a Linux file system takes.
        const QString longest = QString(127, QChar(0xE9)) + QLatin1Char('x');
        QTest::newRow("255 bytes") << longest << longest;
        QTest::newRow("CJK") << "書類 ダウンロード" << "書類 ダウンロード";
    }
    void everyExitShowsTheNameAsItIs()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        using Text::Exit;
        const QHash<Exit, std::function<void(const QString &received)>> receivers{
            {Exit::NotificationSummary,
             [&](const QString &received) {
                 checkOneLine(received);
                 checkShows(visible(received), shown, Text::notificationSummaryLimit);
             }},
            {Exit::NotificationBody,
             [&](const QString &received) {
                 checkOneLine(received);
                 checkShows(visible(readMarkup(received)), shown, Text::carriedTextLimit);
             }},
            {Exit::MenuLabel,
             [&](const QString &received) {
                 checkOneLine(received);
                 checkShows(visible(readMenuLabel(received)), shown, Text::statusLineLimit);
             }},
            {Exit::WindowTitle,
             [&](const QString &received) {
                 QWidget window;
                 window.setWindowTitle(received);
                 window.winId(); // the platform window, which carries the title to the window manager
                 const QString title = window.windowHandle()->title();
                 checkOneLine(title);
                 checkShows(visible(title), shown, Text::statusLineLimit);
             }},
            {Exit::Clipboard,
             [&](const QString &received) {
                 QGuiApplication::clipboard()->setText(received);
                 // Pasted elsewhere, a path names the same file: exactly the name, whatever it holds.
                 QCOMPARE(QGuiApplication::clipboard()->text(), name);
             }},
            {Exit::SearchKey,
             [&](const QString &received) {
                 // Found by what it shows, typed as shown or in capitals, and by a part of it.
                 for (const QString &typed : {shown, shown.toUpper(), shown.mid(1, 5), QStringLiteral("  ") + shown + QStringLiteral("\t")})
                     QVERIFY2(received.contains(Text::leaving(Exit::SearchKey, typed)), qPrintable(typed));
                 QVERIFY(!received.contains(Text::leaving(Exit::SearchKey, shown + QStringLiteral("zz"))));
             }},
        };
        for (const Exit exit : Text::exits) {
            QVERIFY2(receivers.contains(exit), "an exit no receiver reads: give it a row above");
            receivers.value(exit)(Text::leaving(exit, name));
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(QStringLiteral("at exit %1").arg(int(exit))));
        }
    }

    // A name inside a sentence of Kelvory's own keeps to its isolate at every exit, so the sentence's
    // words stay in their order around it, and a cut inside it closes the isolate.
    // A name in a menu's label is cut in the middle, by whole characters, to the menu's bound.
    void aNameInAMenuIsCutInTheMiddle_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        const QString thumbs = QString(QStringLiteral("\U0001F44D\U0001F3FD")).repeated(60);
        QTest::newRow("short") << QStringLiteral("Downloads") << QStringLiteral("Downloads");
        QTest::newRow("at the bound") << QString(40, u'x') << QString(40, u'x');
        QTest::newRow("one over") << QString(20, u'a') + QStringLiteral("b") + QString(20, u'c')
                                  << QString(20, u'a') + Text::ellipsis + QString(19, u'c');
        QTest::newRow("255 characters") << QStringLiteral("start") + QString(240, u'm') + QStringLiteral("final-2026")
                                        << QStringLiteral("start") + QString(15, u'm') + Text::ellipsis + QStringLiteral("mmmmmmmmmfinal-2026");
        QTest::newRow("clusters of two code points") << thumbs << QString(QStringLiteral("\U0001F44D\U0001F3FD")).repeated(20) + Text::ellipsis
                                                                     + QString(QStringLiteral("\U0001F44D\U0001F3FD")).repeated(19);
        QTest::newRow("a line break") << QStringLiteral("two\nlines") << QStringLiteral("two lines");
        // Its opening and closing marks are kept, so they still pair up.
        QTest::newRow("an isolate of its own cut in two")
            << QStringLiteral("\u2068") + QString(60, u'a') + QStringLiteral("\u2069")
            << QStringLiteral("\u2068") + QString(19, u'a') + Text::ellipsis + QString(18, u'a') + QStringLiteral("\u2069");
    }
    void aNameInAMenuIsCutInTheMiddle()
    {
        QFETCH(QString, name);
        QFETCH(QString, label);
        QCOMPARE(Text::menuName(name), label);
        QVERIFY(Text::length(Text::menuName(name)) <= Text::menuNameLimit);
    }

    void aNameInASentenceKeepsToItsIsolate()
    {
        for (const QString &name : {QStringLiteral("\u202Eexe.gpj"), QStringLiteral("a\u2069b"), QString(300, QLatin1Char('w'))}) {
            const QString sentence = QStringLiteral("Filed 2 items in ") + Text::isolated(name);
            for (const Text::Exit exit : {Text::Exit::NotificationSummary, Text::Exit::NotificationBody,
                                          Text::Exit::MenuLabel, Text::Exit::WindowTitle}) {
                const QString received = Text::leaving(exit, sentence);
                checkOneLine(received);
                QVERIFY(received.startsWith(QStringLiteral("Filed 2 items in \u2068")));
                QVERIFY(received.endsWith(QChar(0x2069)));
            }
        }
    }
};

QTEST_MAIN(TextExitsTest)
#include "tst_textexits.moc"

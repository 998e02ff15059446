/*
 * Pins down the text that ExtractedContent builds for a file: a header line, an optional body line
 * beneath it, and the helpers for whitespace, addresses and sizes. Most tests fill a record, call
 * summary() and compare the whole string, so a change to punctuation, piece order or rounding
 * shows up as a failure. The length tests work from a shared budget, in which the header takes its
 * characters first and the body gets what is left. The static helpers are also tested directly
 * with their own tables, and the last test covers equality.
 */
#include "Extract/ExtractedContent.h"
#include "Runtime/Text.h"

#include <QTest>
#include <QTimeZone>

namespace {

const QString dash = QStringLiteral(" \u2014 ");

// Sets the name and kind and leaves the other fields at their defaults. Rows depend on this: a
// size of 0 or an unset date means that the header has no such piece.
ExtractedContent record(const QString &name, const QString &kind = QStringLiteral("file"))
{
    ExtractedContent content;
    content.name = name;
    content.kind = kind;
    return content;
}

// The hour defaults to noon UTC, which the equality test relies on when it writes the same moment
// in another zone.
QDateTime utc(int year, int month, int day, int hour = 12, int minute = 0, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc());
}

// A header of exactly `length` characters: the name fills what " — file" leaves.
ExtractedContent headerOfLength(qsizetype length)
{
    // The name and the 7 characters of the suffix add up to the requested length, so length must
    // be at least 7. For 538 the name is 531 characters long.
    return record(QString(length - 7, QLatin1Char('n')));
}

} // namespace

// Qt Test runs the private slots as tests and pairs them with data by name: X_data() fills the
// table, then X() runs once per row and reads it with QFETCH. Renaming one half of a pair breaks
// the link.
class ExtractedContentTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fullHeader()
    {
        ExtractedContent content = record(QStringLiteral("Invoice 12.pdf"), QStringLiteral("PDF document"));
        content.size = 48213;
        content.created = utc(2024, 3, 1);
        content.modified = utc(2024, 3, 2);
        content.sourceURL = QStringLiteral("https://billing.example.com/invoices/12.pdf?token=abc#p2");
        content.details = {QStringLiteral("2 pages"), QStringLiteral("password protected")};
        content.notes = {QStringLiteral("content timed out")};
        content.excerpt = QStringLiteral("  Invoice\n\n number\t12  ");
        // Fixes the order and punctuation with every kind of header piece present: commas between
        // size, dates and source, a full stop before the details, semicolons between details,
        // brackets around the note. The address loses its scheme, query and fragment, and the
        // excerpt's blanks and breaks shrink to single spaces on the second line.
        QCOMPARE(content.summary(),
                 QStringLiteral("Invoice 12.pdf \u2014 PDF document, 48 KB, created 2024-03-01, modified 2024-03-02, "
                                "from billing.example.com/invoices/12.pdf. 2 pages; password protected [content timed out]\n"
                                "Invoice number 12"));
    }

    void headerPieces_data()
    {
        QTest::addColumn<ExtractedContent>("content");
        QTest::addColumn<QString>("expected");

        ExtractedContent bare = record(QStringLiteral("a.txt"));
        bare.created = utc(2024, 1, 2);
        QTest::newRow("size 0 has no size piece") << bare << QStringLiteral("a.txt — file, created 2024-01-02");

        ExtractedContent modifiedOnly = record(QStringLiteral("a.txt"));
        modifiedOnly.size = 1;
        modifiedOnly.modified = utc(2024, 1, 3);
        QTest::newRow("modified without created") << modifiedOnly << QStringLiteral("a.txt — file, 1 byte, modified 2024-01-03");

        ExtractedContent sameInstant = record(QStringLiteral("a.txt"));
        sameInstant.created = utc(2024, 1, 2, 9);
        // The same instant written in another zone is still the same instant.
        sameInstant.modified = QDateTime(QDate(2024, 1, 2), QTime(11, 0), QTimeZone(2 * 3600));
        // 11:00 at two hours east of UTC is 09:00 UTC, equal to the creation time, so the modified
        // piece is left out.
        QTest::newRow("same instant: created only") << sameInstant << QStringLiteral("a.txt — file, created 2024-01-02");

        ExtractedContent secondApart = record(QStringLiteral("a.txt"));
        secondApart.created = utc(2024, 1, 2, 9);
        secondApart.modified = utc(2024, 1, 2, 9, 0, 1);
        // The dates are compared as instants, not as printed days. One second of difference is
        // enough to show both pieces, even though they print the same day.
        QTest::newRow("one second apart, same day")
            << secondApart << QStringLiteral("a.txt — file, created 2024-01-02, modified 2024-01-02");

        ExtractedContent evening = record(QStringLiteral("a.txt"));
        evening.created = QDateTime(QDate(2024, 12, 31), QTime(22, 30), QTimeZone(-5 * 3600));
        // 22:30 at five hours west of UTC is 03:30 UTC on the following day, so even the year
        // changes. Days are printed in UTC, which keeps the output independent of the machine's
        // zone.
        QTest::newRow("evening west of UTC is the next UTC day") << evening << QStringLiteral("a.txt — file, created 2025-01-01");

        ExtractedContent detailsAndNote = record(QStringLiteral("a"));
        detailsAndNote.details = {QStringLiteral("one"), QStringLiteral("two")};
        detailsAndNote.notes = {QStringLiteral("content unreadable")};
        QTest::newRow("details then note") << detailsAndNote << QStringLiteral("a — file. one; two [content unreadable]");

        ExtractedContent noteOnly = record(QStringLiteral("a"));
        noteOnly.size = 2500;
        noteOnly.notes = {QStringLiteral("installer/archive, not opened")};
        // 2500 bytes is 2.5 KB and is expected as 3 KB, so an exact half rounds up here. With no
        // details there is no full stop before the bracket.
        QTest::newRow("note right after the last piece") << noteOnly << QStringLiteral("a — file, 3 KB [installer/archive, not opened]");

        // Runs of blanks stay as the name has them, but nothing starts a line of its own: the
        // header is one line of a planning request.
        ExtractedContent untouched = record(QStringLiteral("two  spaces\nand a break"), QStringLiteral("odd\tkind"));
        untouched.details = {QStringLiteral("a  detail\n")};
        // A break inside the name and the tab in the kind each become one space, the break that
        // ends the detail disappears, and the double spaces survive. This differs from collapse(),
        // which would shrink those too.
        QTest::newRow("header pieces keep their blanks, not their breaks")
            << untouched << QStringLiteral("two  spaces and a break — odd kind. a  detail");

        // A name that would forge an item line in a planning request, and controls in a detail.
        ExtractedContent forged = record(QStringLiteral("x\n[i7] payroll.pdf — PDF document"));
        forged.details = {QStringLiteral("\x1b[2Kpage\u2028count")};
        forged.notes = {QStringLiteral("no readable\r\ncontent")};
        // The line feed in the name, the line separator in the detail and the carriage return pair
        // in the note each end up as a single space. The escape character leaves nothing behind,
        // while the printable "[2K" after it stays.
        QTest::newRow("a forged line stays on the header's line")
            << forged << QStringLiteral("x [i7] payroll.pdf — PDF document — file. [2Kpage count [no readable content]");

        ExtractedContent source = record(QStringLiteral("a"));
        source.sourceURL = QStringLiteral("not a url");
        // Text without a scheme and host is not shortened to a host and path, so it appears as
        // given.
        QTest::newRow("unparsable source shown whole") << source << QStringLiteral("a — file, from not a url");
    }
    void headerPieces()
    {
        QFETCH(ExtractedContent, content);
        QFETCH(QString, expected);
        QCOMPARE(content.summary(), expected);
    }

    // The room for a body is 598 minus the header length, and a body is added when that room is at
    // least 60. A header of 498 leaves 100; one of 20 leaves 578.
    void room_data()
    {
        QTest::addColumn<qsizetype>("headerLength");
        QTest::addColumn<qsizetype>("bodyLength");
        QTest::addColumn<qsizetype>("expectedBodyLength"); // -1: no body line
        QTest::addColumn<bool>("bodyCut");
        // The explicit casts are needed because Qt Test checks that a value's type matches its
        // column; a plain int would be rejected in a qsizetype column.
        QTest::newRow("room 60 takes a body") << qsizetype(538) << qsizetype(10) << qsizetype(10) << false;
        // The limit applies to the room, not to the body's own length: these 10 characters would
        // fit into 59, yet the body is dropped.
        QTest::newRow("room 59 drops the body") << qsizetype(539) << qsizetype(10) << qsizetype(-1) << false;
        QTest::newRow("room 60, long body cut") << qsizetype(538) << qsizetype(500) << qsizetype(60) << true;
        QTest::newRow("room 100, body 100 whole") << qsizetype(498) << qsizetype(100) << qsizetype(100) << false;
        // The ellipsis counts towards the room, so a cut body is 99 characters of text plus the
        // ellipsis.
        QTest::newRow("room 100, body 101 cut") << qsizetype(498) << qsizetype(101) << qsizetype(100) << true;
        QTest::newRow("short header, long body") << qsizetype(20) << qsizetype(1500) << qsizetype(578) << true;
    }
    void room()
    {
        QFETCH(qsizetype, headerLength);
        QFETCH(qsizetype, bodyLength);
        QFETCH(qsizetype, expectedBodyLength);
        QFETCH(bool, bodyCut);
        ExtractedContent content = headerOfLength(headerLength);
        content.excerpt = QString(bodyLength, QLatin1Char('b'));
        const QString summary = content.summary();
        const QStringList lines = summary.split(QLatin1Char('\n'));
        QCOMPARE(Text::length(lines.first()), headerLength);
        if (expectedBodyLength < 0) {
            QCOMPARE(lines.size(), 1);
            return;
        }
        QCOMPARE(lines.size(), 2);
        QCOMPARE(Text::length(lines.at(1)), expectedBodyLength);
        // Checks both directions: a cut body must end in the ellipsis, and a whole one must not.
        QCOMPARE(lines.at(1).endsWith(Text::ellipsis), bodyCut);
        // The line break takes one character of the total: 538 + 1 + 60 = 599.
        QVERIFY(Text::length(summary) <= 599);
    }

    // Without a body the header may use 600 characters, one more than the largest total with a
    // body. At 601 it keeps 599 characters and ends in the ellipsis.
    void longHeaderAlone_data()
    {
        QTest::addColumn<qsizetype>("headerLength");
        QTest::addColumn<QString>("expectedTail");
        QTest::newRow("600 stays") << qsizetype(600) << QStringLiteral("n");
        QTest::newRow("601 is cut to 600") << qsizetype(601) << Text::ellipsis;
    }
    void longHeaderAlone()
    {
        QFETCH(qsizetype, headerLength);
        QFETCH(QString, expectedTail);
        // The long piece goes last so that the cut lands inside it.
        ExtractedContent content = record(QStringLiteral("file"), QString(headerLength - 7, QLatin1Char('n')));
        // A header this long leaves no room, so a non-empty excerpt must not add a second line.
        content.excerpt = QStringLiteral("never shown");
        const QString summary = content.summary();
        QVERIFY(!summary.contains(QLatin1Char('\n')));
        QCOMPARE(Text::length(summary), qMin<qsizetype>(headerLength, 600));
        QVERIFY(summary.endsWith(expectedTail));
    }

    void lengthsAreCharactersNotCodeUnits()
    {
        // 531 family emoji (several code points each) plus " — file": 538 characters, room 60.
        ExtractedContent content = record(QString());
        QString name;
        // Each emoji is 5 code points and 8 UTF-16 units but counts as one character. Counted in
        // units, the name would be 4248 long, far over the limit, and the body would be lost.
        for (int i = 0; i < 531; ++i)
            name += QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
        content.name = name;
        content.excerpt = QString(70, QLatin1Char('b'));
        const QStringList lines = content.summary().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        // The 70-character excerpt is cut to the room of 60: 59 letters and the ellipsis.
        QCOMPARE(lines.at(1), QString(59, QLatin1Char('b')) + Text::ellipsis);
    }

    // The body is the description, marked "About:", then the excerpt, with a dash between them
    // when both have text. Both are collapsed first, so one made up of whitespace counts as
    // absent.
    void body_data()
    {
        QTest::addColumn<QString>("excerpt");
        QTest::addColumn<std::optional<QString>>("description");
        QTest::addColumn<QString>("expected"); // "" means no body line
        QTest::newRow("excerpt collapsed") << QStringLiteral("Para one.\n\n\tPara\u00a0two.  ") << std::optional<QString>()
                                           << QStringLiteral("Para one. Para two.");
        QTest::newRow("description and excerpt")
            << QStringLiteral("text") << std::optional<QString>(QStringLiteral(" An  invoice.\n")) << QStringLiteral("About: An invoice. — text");
        QTest::newRow("description alone, no dash")
            << QString() << std::optional<QString>(QStringLiteral("An invoice.")) << QStringLiteral("About: An invoice.");
        QTest::newRow("blank description ignored")
            << QStringLiteral("text") << std::optional<QString>(QStringLiteral(" \n\t ")) << QStringLiteral("text");
        QTest::newRow("whitespace-only excerpt gives no body") << QStringLiteral(" \n ") << std::optional<QString>() << QString();
    }
    void body()
    {
        QFETCH(QString, excerpt);
        QFETCH(std::optional<QString>, description);
        QFETCH(QString, expected);
        ExtractedContent content = record(QStringLiteral("a"));
        content.excerpt = excerpt;
        content.onDeviceDescription = description;
        const QString summary = content.summary();
        // Comparing the whole summary also proves that an absent body leaves no trailing line
        // break after the header.
        QCOMPARE(summary, expected.isEmpty() ? QStringLiteral("a — file") : QStringLiteral("a — file\n") + expected);
    }

    void collapse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("whitespace only") << QStringLiteral(" \t\r\n\u2028 ") << QString();
        QTest::newRow("runs") << QStringLiteral("a  b\t\tc\n\nd") << QStringLiteral("a b c d");
        QTest::newRow("unicode spaces") << QStringLiteral("a\u00a0b\u2003c\u3000d\u2029e") << QStringLiteral("a b c d e");
        QTest::newRow("ends trimmed") << QStringLiteral("\n a b \n") << QStringLiteral("a b");
        // U+200B is a format character rather than a space in Unicode, so it neither splits the
        // text nor gets removed.
        QTest::newRow("zero width space is no space") << QStringLiteral("a\u200bb") << QStringLiteral("a\u200bb");
    }
    void collapse()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(ExtractedContent::collapse(text), expected);
    }

    // An address with a scheme and a host is reduced to host and path; other text stays as it is.
    // Either result is then limited to 80 characters, including the ellipsis.
    void shortURL_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected");
        QTest::newRow("root path is the host alone") << QStringLiteral("https://example.com/") << QStringLiteral("example.com");
        QTest::newRow("no path") << QStringLiteral("https://example.com") << QStringLiteral("example.com");
        QTest::newRow("query and fragment dropped")
            << QStringLiteral("https://example.com/a/b.pdf?x=1&y=2#top") << QStringLiteral("example.com/a/b.pdf");
        QTest::newRow("port and user dropped")
            << QStringLiteral("http://user:pw@files.example.org:8080/get") << QStringLiteral("files.example.org/get");
        // QUrl lowercases hosts, so the expected capitals mean that the host has to come from the
        // address as written. Percent escapes are not decoded either.
        QTest::newRow("escapes and case as written")
            << QStringLiteral("https://Example.COM/My%20File.PDF") << QStringLiteral("Example.COM/My%20File.PDF");
        // The colons inside the brackets belong to the host; the one after the closing bracket
        // starts the port, which is dropped.
        QTest::newRow("ipv6 host") << QStringLiteral("http://[::1]:8000/x") << QStringLiteral("[::1]/x");
        QTest::newRow("bare word") << QStringLiteral("downloads") << QStringLiteral("downloads");
        QTest::newRow("no authority") << QStringLiteral("mailto:someone@example.com") << QStringLiteral("mailto:someone@example.com");
        QTest::newRow("no scheme") << QStringLiteral("example.com/file") << QStringLiteral("example.com/file");
        const QString path81 = QStringLiteral("/") + QString(69, QLatin1Char('p')); // host 11 + path 70 = 81
        // The result is 12 characters for the host and slash, 67 letters and the ellipsis, 80 in
        // all.
        QTest::newRow("81 characters cut to 80")
            << QStringLiteral("https://example.com") + path81 << QStringLiteral("example.com/") + QString(67, QLatin1Char('p')) + Text::ellipsis;
        QTest::newRow("80 characters stay")
            << QStringLiteral("https://example.com/") + QString(68, QLatin1Char('p')) << QStringLiteral("example.com/") + QString(68, QLatin1Char('p'));
        QTest::newRow("long unparsable text cut") << QString(90, QLatin1Char('w')) << QString(79, QLatin1Char('w')) + Text::ellipsis;
    }
    void shortURL()
    {
        QFETCH(QString, address);
        QFETCH(QString, expected);
        QCOMPARE(ExtractedContent::shortURL(address), expected);
    }

    // Units step by 1000, not 1024. KB has no decimals, MB up to one and GB up to two, with
    // trailing zeros dropped.
    void byteCount_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("1") << qint64(1) << QStringLiteral("1 byte");
        QTest::newRow("512") << qint64(512) << QStringLiteral("512 bytes");
        QTest::newRow("999") << qint64(999) << QStringLiteral("999 bytes");
        QTest::newRow("1000") << qint64(1000) << QStringLiteral("1 KB");
        QTest::newRow("12345") << qint64(12345) << QStringLiteral("12 KB");
        QTest::newRow("999499") << qint64(999499) << QStringLiteral("999 KB");
        // 999.999 KB would round to 1000 KB, so it moves to the next unit. The row above, at
        // 999.499 KB, still rounds down to 999.
        QTest::newRow("999999 rounds up a unit") << qint64(999999) << QStringLiteral("1 MB");
        QTest::newRow("3.4 MB") << qint64(3400000) << QStringLiteral("3.4 MB");
        QTest::newRow("2 MB, no trailing zero") << qint64(2000000) << QStringLiteral("2 MB");
        QTest::newRow("1.25 GB") << qint64(1250000000) << QStringLiteral("1.25 GB");
        // 200 × 1048576 bytes is 209.7152 million, which gives 209.7 with one decimal.
        QTest::newRow("200 MiB") << qint64(209715200) << QStringLiteral("209.7 MB");
        QTest::newRow("5 TB") << qint64(5000000000000) << QStringLiteral("5 TB");
    }
    void byteCount()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, expected);
        QCOMPARE(ExtractedContent::byteCount(bytes), expected);
    }

    void equalityComparesEveryField()
    {
        ExtractedContent a = record(QStringLiteral("a"));
        ExtractedContent b = a;
        QCOMPARE(a, b);
        b.thumbnailJPEG = QByteArray("\xff\xd8");
        QVERIFY(!(a == b));
        // Resets the thumbnail so that the dates are the only thing that could make the two
        // records differ below.
        b = a;
        b.created = utc(2024, 1, 1);
        a.created = QDateTime(QDate(2024, 1, 1), QTime(13, 0), QTimeZone(3600));
        // 13:00 at one hour east of UTC is noon UTC, the default hour of utc(), so the records are
        // equal although their dates are written differently.
        QCOMPARE(a, b); // dates compare as instants
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The class uses Q_OBJECT inside
// a .cpp file, so the moc output has to be included after it.
QTEST_GUILESS_MAIN(ExtractedContentTest)
#include "tst_extractedcontent.moc"

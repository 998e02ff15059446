// Files as users have them rather than as the readers' authors would write them: source code and
// JSON, rotated and offset PDF pages, telephone-grade WAV and WMA audio, RTF in several character
// sets, documents saved under the wrong name, and files that would exhaust the machine's memory.
#include "Extract/ContentExtractor.h"
#include "Extract/ExtractedContent.h"
#include "Extract/ReaderProcess.h"
#include "Platform/ContentTypes.h"
#include "Runtime/Text.h"
#include "ExtractTestSupport.h"
#include "TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using TestSupport::await;

namespace {

QString realWorld(const QString &name)
{
    return TestSupport::fixture(QStringLiteral("extract/realworld/") + name);
}

ExtractedContent extractRealWorld(const QString &name)
{
    return await(ContentExtractor().extract(scanned(realWorld(name))));
}

QString collapsed(const QString &text)
{
    return ExtractedContent::collapse(text);
}

// The text of the first two pages as poppler's own command-line tool lays it out.
QString pdftotext(const QString &path)
{
    QProcess tool;
    tool.start(QStringLiteral("pdftotext"), {QStringLiteral("-l"), QStringLiteral("2"), path, QStringLiteral("-")});
    if (!tool.waitForFinished(30000) || tool.exitCode() != 0)
        qFatal("pdftotext (poppler-utils) could not read %s", qPrintable(path));
    return QString::fromUtf8(tool.readAllStandardOutput());
}

bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// Everything this process writes to its standard error while `work` runs, helpers it starts
// included (they inherit the descriptor).
template<typename Work>
QByteArray standardErrorDuring(Work work)
{
    QTemporaryFile capture;
    if (!capture.open())
        qFatal("no temporary file");
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(capture.handle(), STDERR_FILENO);
    work();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    capture.seek(0);
    return capture.readAll();
}

ScannedItem typedItem(const QString &name, const QString &type)
{
    ScannedItem item;
    item.url = QStringLiteral("/nowhere/") + name;
    item.name = name;
    item.contentType = type;
    return item;
}

} // namespace

class RealWorldTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sourceCodeAndJsonAreRead_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("excerpt");
        QTest::newRow("json") << QStringLiteral("invoice.json") << QStringLiteral("{\"invoice\":\"ACME\",\"total\":230}\n");
        QTest::newRow("python") << QStringLiteral("sort_invoices.py")
                                << QStringLiteral("#!/usr/bin/env python3\n# Sorts the garden club invoices\nprint(\"invoices sorted\")\n");
        QTest::newRow("shell") << QStringLiteral("backup.sh") << QStringLiteral("#!/bin/sh\n# Backs up the photo library\nrsync -a ~/Photos /mnt/backup\n");
        QTest::newRow("perl") << QStringLiteral("members.pl")
                              << QStringLiteral("#!/usr/bin/perl\n# Counts the members of the club\nprint \"members: 42\\n\";\n");
        QTest::newRow("ruby") << QStringLiteral("receipts.rb") << QStringLiteral("# Renames the scanned receipts\nputs \"receipts renamed\"\n");
        QTest::newRow("javascript") << QStringLiteral("hours.js") << QStringLiteral("// Shows the opening hours\nconsole.log(\"open 9 to 5\");\n");
    }
    void sourceCodeAndJsonAreRead()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, excerpt);
        const ExtractedContent content = extractRealWorld(fixture);
        QCOMPARE(content.notes, QStringList());
        QCOMPARE(content.excerpt, excerpt);
    }

    void installerIsDecidedOnTheTypeItself_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("installer");
        // Scripts descend from application/x-executable in shared-mime-info, and JSON through
        // JavaScript: text all the same.
        QTest::newRow("json") << QStringLiteral("a.json") << QStringLiteral("application/json") << false;
        QTest::newRow("javascript") << QStringLiteral("a.js") << QStringLiteral("application/javascript") << false;
        QTest::newRow("shell script") << QStringLiteral("a.sh") << QStringLiteral("application/x-shellscript") << false;
        QTest::newRow("python") << QStringLiteral("a.py") << QStringLiteral("text/x-python") << false;
        QTest::newRow("perl") << QStringLiteral("a.pl") << QStringLiteral("application/x-perl") << false;
        QTest::newRow("ruby") << QStringLiteral("a.rb") << QStringLiteral("application/x-ruby") << false;
        QTest::newRow("lua") << QStringLiteral("a.lua") << QStringLiteral("text/x-lua") << false;
        QTest::newRow("awk") << QStringLiteral("a.awk") << QStringLiteral("application/x-awk") << false;
        QTest::newRow("alias of javascript") << QStringLiteral("b") << QStringLiteral("text/javascript") << false;
        // The executable formats themselves still are programs.
        QTest::newRow("ELF executable") << QStringLiteral("tool") << QStringLiteral("application/x-executable") << true;
        QTest::newRow("shared library") << QStringLiteral("libx.so") << QStringLiteral("application/x-sharedlib") << true;
        QTest::newRow("Windows program") << QStringLiteral("setup.exe") << QStringLiteral("application/x-ms-dos-executable") << true;
        QTest::newRow("Windows installer") << QStringLiteral("setup.msi") << QStringLiteral("application/x-msi") << true;
        QTest::newRow("AppImage") << QStringLiteral("tool.AppImage") << QStringLiteral("application/vnd.appimage") << true;
        QTest::newRow("AppImage on an ISO image") << QStringLiteral("old.AppImage") << QStringLiteral("application/x-iso9660-appimage") << true;
        QTest::newRow("Android package") << QStringLiteral("app.apk") << QStringLiteral("application/vnd.android.package-archive") << true;
        QTest::newRow("desktop launcher") << QStringLiteral("app.desktop") << QStringLiteral("application/x-desktop") << true;
        QTest::newRow("snap") << QStringLiteral("tool.snap") << QStringLiteral("application/vnd.snap") << true;
        QTest::newRow("source rpm") << QStringLiteral("tool.src.rpm") << QStringLiteral("application/x-source-rpm") << true;
    }
    void installerIsDecidedOnTheTypeItself()
    {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(bool, installer);
        QCOMPARE(ContentExtractor::isInstallerOrArchive(typedItem(name, type)), installer);
    }

    void pdfTextOnEveryPage_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::newRow("rotated 90") << QStringLiteral("rotated-invoice.pdf");
        QTest::newRow("rotated 180") << QStringLiteral("rotated-180.pdf");
        QTest::newRow("rotated 270") << QStringLiteral("rotated-270.pdf");
        QTest::newRow("40 lines rotated 90") << QStringLiteral("rotated-statement.pdf");
        QTest::newRow("box not at the origin") << QStringLiteral("offset-box.pdf");
        QTest::newRow("two columns") << QStringLiteral("two-columns.pdf");
        QTest::newRow("invoice with amounts set apart") << QStringLiteral("layout-invoice.pdf");
    }
    void pdfTextOnEveryPage()
    {
        QFETCH(QString, fixture);
        const ExtractedContent content = extractRealWorld(fixture);
        // The text layer is read: no recognition, and the same words as poppler's own tool finds.
        QCOMPARE(content.details, QStringList{QStringLiteral("1 page")});
        QCOMPARE(content.notes, QStringList());
        const QString expected = collapsed(pdftotext(realWorld(fixture)));
        QVERIFY(!expected.isEmpty());
        QString excerpt = content.excerpt;
        if (excerpt.endsWith(Text::ellipsis)) {
            excerpt.chop(1);
            QVERIFY2(expected.startsWith(collapsed(excerpt)), qPrintable(content.excerpt));
        } else {
            QCOMPARE(collapsed(excerpt), expected);
        }
    }

    // A page reads as a person reads it: one column after the other, words apart by one space,
    // and no blanks that only set text in its place on the page.
    void pdfTextInReadingOrder()
    {
        const ExtractedContent contract = extractRealWorld(QStringLiteral("two-columns.pdf"));
        QVERIFY2(contract.excerpt.startsWith(QStringLiteral("TENANCY AGREEMENT\nThe tenant shall pay the rent on the first\n"
                                                            "working day of each month")),
                 qPrintable(contract.excerpt));
        QVERIFY2(contract.excerpt.contains(QStringLiteral("without consent.\nThe landlord shall repair the roof")),
                 qPrintable(contract.excerpt));

        // Laid out, this invoice is well over 1,500 characters; read, its total is in the excerpt.
        const ExtractedContent invoice = extractRealWorld(QStringLiteral("layout-invoice.pdf"));
        QVERIFY2(invoice.excerpt.contains(QStringLiteral("TOTAL DUE")) && !invoice.excerpt.endsWith(Text::ellipsis),
                 qPrintable(invoice.excerpt));
        QVERIFY2(invoice.excerpt.contains(QStringLiteral("Item 01: printer paper, 5 boxes")), qPrintable(invoice.excerpt));
        for (const QString &excerpt : {contract.excerpt, invoice.excerpt})
            QVERIFY2(!excerpt.contains(QStringLiteral("  ")) && !excerpt.contains(QStringLiteral("\n\n")), qPrintable(excerpt));
    }

    // Hebrew and Arabic are drawn in the reverse of the order they are read in; the text comes
    // out as it is read, as pdftotext gives it. pdftotext wraps each run in directional marks and
    // moves the space before a number inside a right-to-left line to the number's other side
    // ("חשבונית  2024לחודש"); without marks and spaces the two agree line for line.
    void rightToLeftPdfTextInReadingOrder()
    {
        const QString fixture = realWorld(QStringLiteral("right-to-left.pdf"));
        const ExtractedContent content = extractRealWorld(QStringLiteral("right-to-left.pdf"));
        QCOMPARE(content.details, QStringList{QStringLiteral("2 pages")});
        const QStringList lines = content.excerpt.split(QLatin1Char('\n'));
        QCOMPARE(lines, (QStringList{QStringLiteral("שלום עולם מה שלום כולם?"), QStringLiteral("חשבונית 2024 לחודש מאי"),
                                     QStringLiteral("مرحبا بالعالم"), QStringLiteral("Invoice for דוד כהן, paid in full")}));

        static const QRegularExpression marksAndSpaces(QStringLiteral("[\\x{202a}-\\x{202e}\\s]"));
        QStringList expected = pdftotext(fixture).split(QLatin1Char('\n'));
        for (QString &line : expected)
            line.remove(marksAndSpaces);
        expected.removeAll(QString());
        QStringList read = lines;
        for (QString &line : read)
            line.remove(marksAndSpaces);
        QCOMPARE(read, expected);
    }

    // One glyph may stand for several characters: a lam-alef ligature, a letter's harakat. Its
    // characters come out in the order they are read, the glyphs in reading order around them;
    // compared with the text each PDF was made from (pdftotext reverses the ligatures: "السالم").
    void arabicGlyphsKeepTheirCharactersInOrder_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<int>("pages");
        // Shaped by Pango, drawn by Cairo in DejaVu Sans (the ligatures marked with their text),
        // upright and on a page turned a quarter.
        QTest::newRow("ligatures, laid out by Pango and Cairo") << QStringLiteral("arabic-ligatures") << 2;
        // Ligatures and harakat (fatha; shadda with fatha as one glyph) as multi-character glyphs,
        // beside the article "ال" drawn as two glyphs, and a character beyond 16 bits (🙂).
        QTest::newRow("ligatures and harakat") << QStringLiteral("arabic-marks") << 1;
        // Exported by an office suite, which adjusts every glyph's place a little: the two
        // characters of a lam-alef glyph have boxes of unequal width.
        QTest::newRow("office suite") << QStringLiteral("office-arabic") << 1;
        // Spacing after every glyph, the "لله" of "الله" as one glyph, and a word whose text is
        // given by an ActualText span over glyphs drawn right to left.
        QTest::newRow("spacing, a three-letter ligature, a word's ActualText") << QStringLiteral("arabic-spans") << 1;
    }
    void arabicGlyphsKeepTheirCharactersInOrder()
    {
        QFETCH(QString, fixture);
        QFETCH(int, pages);
        QFile source(realWorld(fixture + QStringLiteral(".txt")));
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QStringList page = QString::fromUtf8(source.readAll()).trimmed().split(QLatin1Char('\n'));
        QStringList expected;
        for (int i = 0; i < pages; ++i)
            expected += page;
        const ExtractedContent content = extractRealWorld(fixture + QStringLiteral(".pdf"));
        QCOMPARE(content.excerpt.split(QLatin1Char('\n')), expected);
    }

    // Only audio, video and subtitle tracks name a codec; a timecode track is data.
    void dataTracksAreNoCodecs()
    {
        const ExtractedContent content = extractRealWorld(QStringLiteral("timecode.mov"));
        QCOMPARE(content.details, (QStringList{QStringLiteral("0:01"), QStringLiteral("AAC/H.264/tx3g")}));
    }

    void rotatedPageKeepsItsFirstLines()
    {
        const ExtractedContent content = extractRealWorld(QStringLiteral("rotated-statement.pdf"));
        QVERIFY2(content.excerpt.startsWith(QStringLiteral("Line 01 of the rotated statement: account 4711\nLine 02")),
                 qPrintable(content.excerpt));
    }

    void audioCodecsAreNamedWithoutControlCharacters_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QStringList>("details");
        QTest::newRow("A-law WAV") << QStringLiteral("alaw.wav") << QStringList{QStringLiteral("0:01"), QStringLiteral("alaw")};
        QTest::newRow("µ-law WAV") << QStringLiteral("mulaw.wav") << QStringList{QStringLiteral("0:01"), QStringLiteral("ulaw")};
        QTest::newRow("MS ADPCM WAV") << QStringLiteral("adpcm.wav") << QStringList{QStringLiteral("0:01"), QStringLiteral("adpcm_ms")};
        // The title holds a \x01 between its words.
        QTest::newRow("WMA") << QStringLiteral("voice.wma")
                             << QStringList{QStringLiteral("0:01"), QStringLiteral("wmav2"), QStringLiteral("title: Voicememo")};
    }
    void audioCodecsAreNamedWithoutControlCharacters()
    {
        QFETCH(QString, fixture);
        QFETCH(QStringList, details);
        const ExtractedContent content = extractRealWorld(fixture);
        QCOMPARE(content.details, details);
        QVERIFY(!hasControlCharacter(content.summary()));
    }

    // Formats that hold their own sound or pictures, beside the common containers, are read: only
    // a format whose file names other files is refused.
    void selfContainedMediaIsRead_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QStringList>("details");
        const QStringList module{QStringLiteral("0:07"), QStringLiteral("PCM"), QStringLiteral("title: Harbour Song")};
        QTest::newRow("ProTracker module") << QStringLiteral("song.mod") << module;
        QTest::newRow("Scream Tracker 3 module") << QStringLiteral("song.s3m") << module;
        QTest::newRow("FastTracker 2 module") << QStringLiteral("song.xm") << module;
        QTest::newRow("Impulse Tracker module") << QStringLiteral("song.it") << module;
        QTest::newRow("DSDIFF") << QStringLiteral("song.dff") << QStringList{QStringLiteral("0:01"), QStringLiteral("DSD"), QStringLiteral("title: Harbour Song")};
        QTest::newRow("raw Motion JPEG") << QStringLiteral("clip.mjpeg") << QStringList{QStringLiteral("jpeg")};
        QTest::newRow("FLI animation") << QStringLiteral("clip.fli") << QStringList{QStringLiteral("flic")};
    }
    void selfContainedMediaIsRead()
    {
        QFETCH(QString, fixture);
        QFETCH(QStringList, details);
        const ExtractedContent content = extractRealWorld(fixture);
        QCOMPARE(content.details, details);
        QVERIFY2(content.notes.isEmpty(), qPrintable(content.notes.join(QLatin1Char('|'))));
    }

    void rtfFontsCarryTheirCharacterSets_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("excerpt");
        QTest::newRow("Greek and Russian fonts in a Western document")
            << QStringLiteral("offices.rtf") << QStringLiteral("Offices: \u0391\u03b8\u03ae\u03bd\u03b1, \u041c\u043e\u0441\u043a\u0432\u0430, Z\u00fcrich");
        QTest::newRow("Shift-JIS, a trail byte unescaped, a NUL after the end")
            << QStringLiteral("tokyo.rtf") << QStringLiteral("\u6771\u4eac\u90fd 2024");
        QTest::newRow("Mac Japanese and Mac Roman fonts")
            << QStringLiteral("osaka.rtf") << QStringLiteral("Memo: \u5927\u962a caf\u00e9");
    }
    void rtfFontsCarryTheirCharacterSets()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, excerpt);
        const ExtractedContent content = extractRealWorld(fixture);
        QCOMPARE(content.excerpt, excerpt);
        QCOMPARE(content.notes, QStringList());
    }

    void ambiguousNameIsTypedByContent_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("details");
        QTest::newRow("MPEG transport stream") << QStringLiteral("holiday.ts") << QStringLiteral("video/mp2t")
                                               << QStringList{QStringLiteral("0:01"), QStringLiteral("mp2/mpeg2video")};
        QTest::newRow("Qt translation") << QStringLiteral("app_de.ts") << QStringLiteral("text/vnd.trolltech.linguist") << QStringList();
    }
    void ambiguousNameIsTypedByContent()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, type);
        QFETCH(QStringList, details);
        const ExtractedContent content = extractRealWorld(fixture);
        QCOMPARE(content.typeIdentifier, std::optional<QString>(type));
        QCOMPARE(content.kind, ContentTypes::description(type));
        QCOMPARE(content.details, details);
        QCOMPARE(content.notes, QStringList());
    }

    void wordNameWithOtherContent_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("excerpt");
        QTest::newRow("HTML in Windows-1252, as a web application exports it")
            << QStringLiteral("invoice-export.doc")
            << QStringLiteral("Invoice 2024-117 \u2013 Caf\u00e9 Central\nCoffee beans\n12 kg\nTotal: 230 \u20ac");
        QTest::newRow("plain UTF-8 text") << QStringLiteral("shopping-list.doc")
                                          << QStringLiteral("Shopping list\n- coffee beans\n- cr\u00e8me fra\u00eeche");
        QTest::newRow("plain Latin-1 text") << QStringLiteral("minutes-latin1.doc") << QStringLiteral("Minutes: the caf\u00e9 opens at 9.");
    }
    void wordNameWithOtherContent()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, excerpt);
        const ExtractedContent content = extractRealWorld(fixture);
        QCOMPARE(content.notes, QStringList());
        QCOMPARE(collapsed(content.excerpt), collapsed(excerpt));
        QVERIFY2(!content.excerpt.contains(QStringLiteral("Mso")) && !content.excerpt.contains(QStringLiteral("document.title")),
                 qPrintable(content.excerpt)); // styles and scripts are not text
    }

    void recognisedLinesAreKeptAsTheyAre()
    {
        // The rule between the two lines comes back as a line holding a space: it stays, untrimmed.
        const ExtractedContent content = extractRealWorld(QStringLiteral("ruled-bill.png"));
        QCOMPARE(content.excerpt, QStringLiteral("Electricity bill March\n \nAmount due 42 EUR"));
    }

    void helperRunsUnderAnAddressSpaceCap()
    {
        await(ContentExtractor().extract(scanned(realWorld(QStringLiteral("tokyo.rtf"))))); // the helper is running
        const int pid = ReaderProcess::shared().processId();
        QVERIFY(pid > 0);
        QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
        QVERIFY(limits.open(QIODevice::ReadOnly));
        const QRegularExpression line(QStringLiteral("Max address space\\s+(\\S+)\\s+(\\S+)"));
        const QRegularExpressionMatch found = line.match(QString::fromLatin1(limits.readAll()));
        QVERIFY(found.hasMatch());
        bool ok = false;
        const qint64 soft = found.captured(1).toLongLong(&ok);
        QVERIFY2(ok, qPrintable(found.captured(0))); // "unlimited" would not parse
        QVERIFY(soft >= qint64(1024) * 1024 * 1024 && soft <= qint64(4) * 1024 * 1024 * 1024);
    }

    void memoryBombIsStoppedByTheCap()
    {
        // A 698-byte PDF whose page holds a picture 400 million pixels wide: drawing it wants
        // gigabytes and, unchecked, more time than the read limit. Under the cap the allocation
        // fails at once; the item is settled (read without the picture, or unreadable), never
        // left to the time limit.
        const ExtractedContent bomb = extractRealWorld(QStringLiteral("memory-bomb.pdf"));
        QVERIFY2(!bomb.notes.contains(QStringLiteral("content timed out")), qPrintable(bomb.summary()));
        // The next item is read as usual.
        const ExtractedContent next = extractRealWorld(QStringLiteral("rotated-invoice.pdf"));
        QCOMPARE(next.notes, QStringList());
        QVERIFY(next.excerpt.startsWith(QStringLiteral("Invoice 2024-117")));
    }

    void helperDiagnosticsStayOffTheApplicationsStandardError()
    {
        using ReaderProtocol::Reader;
        // libpng warns about the checksum, libjpeg about the cut-off data, and Poppler writes
        // straight to the standard error when a picture is too large to allocate.
        const std::pair<Reader, QString> noisy[] = {{Reader::Image, QStringLiteral("bad-crc.png")},
                                                    {Reader::Image, QStringLiteral("truncated.jpg")},
                                                    {Reader::PDF, QStringLiteral("oversized-picture.pdf")}};
        const auto readAll = [&](ReaderProcess &process) {
            for (const auto &[reader, name] : noisy) {
                try {
                    process.call({reader, realWorld(name)}, CancellationToken());
                } catch (const ReaderError &) {
                }
            }
        };
        // Quiet by default; and the extraction writes no log line for an item it cannot read.
        const QByteArray quiet = standardErrorDuring([&] {
            ReaderProcess process(ReaderProcess::defaultProgram());
            readAll(process);
            QCOMPARE(await(ContentExtractor().extract(scanned(realWorld(QStringLiteral("broken.docx"))))).notes,
                     QStringList{QStringLiteral("content unreadable")});
        });
        QCOMPARE(quiet, QByteArray());
        // The same files do make the libraries talk: that goes to the helper's debug output.
        qputenv("KELVORY_READER_DEBUG", "1");
        const QByteArray debug = standardErrorDuring([&] {
            ReaderProcess process(ReaderProcess::defaultProgram());
            readAll(process);
        });
        qunsetenv("KELVORY_READER_DEBUG");
        QVERIFY2(debug.contains("kelvory-reader: libpng warning"), debug.constData());
        QVERIFY2(debug.contains("Bogus memory allocation size"), debug.constData());
    }
};

QTEST_MAIN(RealWorldTest)
#include "tst_realworld.moc"

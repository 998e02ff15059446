/*
 * Checks, with Qt Test, how files become text, labels and pictures, and how the thread, process
 * and descriptor helpers under that work behave. Tests with a _data partner run once per row: the
 * partner declares typed columns, and the test fetches each by the same name and compares one
 * result. The others build what they need on the spot, in a temporary folder, an image or a byte
 * string. The class has no data members, so no test leaves a value there for the next. One test
 * counts entries in /proc/self/fd and so needs Linux.
 */
#include "Extract/ReaderProcess.h"
#include "reader/ChildProgram.h"
#include "reader/Readers.h"
#include "reader/SideThread.h"
#include "Runtime/Text.h"
#include "TestSupport.h"

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QFile>
#include <QTest>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>

// Qt Test runs the private slots as tests. The two helpers stand under plain private, outside the
// slots section, so they are not run.
class ReadersTest : public QObject
{
    Q_OBJECT
private:
    // Packs four characters with the first in the top byte: "avc1" becomes 0x61766331. The array
    // reference of size 5 takes a literal of four characters and its terminator, so one of another
    // length doesn't compile.
    static quint32 code(const char (&text)[5])
    {
        // Each char goes through quint8 first: where char is signed, a byte of 0x80 or more would
        // otherwise spread its sign over the higher bytes. The widening to quint32 comes before
        // the shift, which would else be done in int.
        return quint32(quint8(text[0])) << 24 | quint32(quint8(text[1])) << 16 | quint32(quint8(text[2])) << 8 | quint8(text[3]);
    }

    // A one-page PDF whose font maps codes 0x20–0x7E to ASCII and three more through its ToUnicode
    // map: 0x80 and 0x81 to characters of Unicode's private use plane 16, 0x82 to "fi" (one glyph).
    static QByteArray pdfWithOwnCharacters(const QByteArray &shown)
    {
        // Targets in the map are UTF-16 in hex, so a plane 16 character is a surrogate pair: DBC0
        // DC00 gives 0x10000 + (0x3C0 << 10) + 0 = U+100000. Code 82 has two units, 0066 0069,
        // which makes one glyph read as two letters.
        const QByteArray cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Own def "
                                "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfrange <20> <7E> <0020> endbfrange "
                                "3 beginbfchar <80> <DBC0DC00> <81> <DBC0DC01> <82> <00660069> endbfchar "
                                "endcmap CMapName currentdict /CMap defineresource pop end end";
        // The text lands inside a PDF literal string, where \202 in octal is the byte 0x82.
        // Callers therefore pass the backslash itself, and any parenthesis in the text has to be
        // balanced or escaped.
        const QByteArray content = "BT /F1 14 Tf 40 700 Td (" + shown + ") Tj ET";
        // Position sets the object number, index 0 being object 1, and references such as 4 0 R
        // are written by hand. Inserting or moving an entry means renumbering them. Each stream's
        // Length comes from the actual size.
        const QList<QByteArray> objects = {
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
            "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>",
            "<< /Length " + QByteArray::number(cmap.size()) + " >>\nstream\n" + cmap + "\nendstream"};
        QByteArray pdf = "%PDF-1.4\n";
        QList<qsizetype> offsets;
        for (qsizetype i = 0; i < objects.size(); ++i) {
            // Taken before the object is appended, so it points at the first digit of its number.
            // The first is 9, the length of the header line.
            offsets.append(pdf.size());
            pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
        }
        const qsizetype xref = pdf.size();
        // The table also counts entry 0, the head of the free list with generation 65535, so six
        // objects give a count of 7. The trailer's Size has to agree.
        pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
        // An entry must be exactly 20 bytes, because readers find entry n by multiplication: ten
        // digits, space, five digits, space, n, space and newline. Offset 9 is written as
        // 0000000009.
        for (const qsizetype offset : offsets)
            pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
        // The number after startxref is the byte offset of the word xref, which is why it was
        // saved before the table was added.
        pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
            + QByteArray::number(xref) + "\n%%EOF\n";
        return pdf;
    }

private Q_SLOTS:
    // The helper's side thread: pieces run one at a time in the order given, off the caller's
    // thread; a piece that throws hands its exception to its caller and the thread goes on.
    void sideThreadRunsPiecesInOrderAndSurvivesAThrow()
    {
        // A plain vector is enough: the pieces that write it run one after another, and the caller
        // reads it only after get() on their futures, which orders those writes before the read.
        std::vector<int> order;
        std::atomic<bool> offCaller{true};
        const std::thread::id caller = std::this_thread::get_id();
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        // The first piece holds the thread until released: the others wait behind it.
        std::future<void> first = SideThread::run([&, released] {
            released.wait();
            order.push_back(1);
        });
        // Not a race: the first piece can't end before the promise is set further down, so the
        // thread is surely busy here.
        QVERIFY(!SideThread::idle());
        std::future<void> failing = SideThread::run([] { throw std::runtime_error("a piece that fails"); });
        std::future<void> third = SideThread::run([&] {
            // The id is taken inside the piece, so it is that of the thread that runs it. Equal
            // ids would turn the flag false.
            offCaller = offCaller && std::this_thread::get_id() != caller;
            order.push_back(3);
        });
        // A timeout is the expected result: the third piece is still queued behind the held one.
        // Ready would mean that it had overtaken, and deferred that no thread was going to run it.
        QCOMPARE(third.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        release.set_value();
        first.get();
        // The exception is stored in the future and thrown again by get(), here on the caller's
        // thread.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, failing.get());
        third.get();
        // The failing piece adds nothing, so 1 and 3 show both the order and that the thread
        // outlived the throw.
        QCOMPARE(order, (std::vector<int>{1, 3}));
        QVERIFY(offCaller);
        // Idle again once every piece has run (the count drops just after a piece's future is set).
        QTRY_VERIFY(SideThread::idle());
        // A thread that has run out of work must still take a new piece. The local is captured by
        // reference, which holds because get() waits for the piece before the value is read.
        int value = 0;
        SideThread::run([&value] { value = 42; }).get();
        QCOMPARE(value, 42);
    }
    // Glyphs of several characters reach the text layout as one character each from Unicode's
    // private use plane 16; a document's own characters from that plane still read as they are,
    // beside such a glyph, whichever comes first.
    void pdfCharactersOfThePrivatePlaneReadBack_data()
    {
        QTest::addColumn<QByteArray>("shown");
        QTest::addColumn<QString>("text");
        // These are the characters that codes 0x80 and 0x81 map to, written \200\201 in the rows.
        // Each lies beyond 16 bits, so the string holds four UTF-16 units.
        const QString own = QString::fromUcs4(U"\U00100000\U00100001");
        QTest::newRow("ligature first") << QByteArray("The \\202le archive holds reference \\200\\201 for March")
                                        << QStringLiteral("The file archive holds reference ") + own + QStringLiteral(" for March");
        QTest::newRow("own characters first") << QByteArray("Reference \\200\\201 is kept in the \\202le archive")
                                              << QStringLiteral("Reference ") + own + QStringLiteral(" is kept in the file archive");
    }
    void pdfCharactersOfThePrivatePlaneReadBack()
    {
        QFETCH(QByteArray, shown);
        QFETCH(QString, text);
        TestSupport::Folder folder;
        const Readers::Body body = Readers::pdf(folder.write(QStringLiteral("own.pdf"), pdfWithOwnCharacters(shown)));
        QCOMPARE(body.text, text);
    }

    // A package folder the helper was sent is never walked: a member is found only when the
    // application sent it, whatever the folder holds (a kernel without Landlock would let it walk).
    void sentFolderFindsOnlyItsSentMembers()
    {
        TestSupport::Folder folder;
        const QString package = folder.makeFolder(QStringLiteral("Menu.rtfd"));
        folder.write(QStringLiteral("Menu.rtfd/TXT.rtf"), "{\\rtf1 sent}");
        folder.write(QStringLiteral("Menu.rtfd/other.rtf"), "{\\rtf1 not sent}");
        // O_DIRECTORY makes the open fail on anything but a folder, and O_CLOEXEC keeps the
        // descriptor out of programs started later.
        const int descriptor = ::open(QFile::encodeName(package).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(descriptor >= 0);
        OpenedFile sent(descriptor, package, OpenedFile::Allow::FilesAndFolders);
        QVERIFY(sent.isFolder());
        // TXT.rtf is there on disk, yet the lookup has to fail, since no member has been added so
        // far.
        QVERIFY_THROWS_EXCEPTION(ReaderError, OpenedFile(sent, QStringLiteral("TXT.rtf")));

        const OpenedFile member(folder.file(QStringLiteral("Menu.rtfd/TXT.rtf")));
        // The duplicate is a descriptor of its own, so closing either leaves the other open. Both
        // share one file offset, as duplicates do.
        sent.addMember(QStringLiteral("TXT.rtf"), ::fcntl(member.descriptor(), F_DUPFD_CLOEXEC, 0));
        QCOMPARE(OpenedFile(sent, QStringLiteral("TXT.rtf")).read(100), QByteArray("{\\rtf1 sent}"));
        // Adding one member opens up that name alone: its neighbour in the same folder still isn't
        // found.
        QVERIFY_THROWS_EXCEPTION(ReaderError, OpenedFile(sent, QStringLiteral("other.rtf")));
        // The reader is handed the folder and has to find TXT.rtf through the added member. The
        // text "sent" shows which file was read.
        QCOMPARE(Readers::richText(sent).text, QStringLiteral("sent"));
    }

    // A member missing a level down (an iWork folder with QuickLook/ but no Preview.pdf in it): the
    // application, which opens members for every read, keeps no descriptor of the walk.
    void failedMemberWalkKeepsNoDescriptor()
    {
        TestSupport::Folder folder;
        folder.write(QStringLiteral("Deck.key/QuickLook/Thumbnail.jpg"), "x");
        const OpenedFile package(folder.file(QStringLiteral("Deck.key")), OpenedFile::Allow::FilesAndFolders);
        // Counts this process's open descriptors by listing their links. QDir::System is needed
        // for links that lead to no ordinary file, such as pipes and sockets. The descriptor that
        // the listing itself opens is in both counts, so it cancels out.
        const auto open = [] { return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size(); };
        const qsizetype before = open();
        // Repeating adds up a loss: one descriptor kept per failure would leave the count ten
        // higher after five rounds of two. Both paths get through QuickLook first, so the failure
        // comes after a folder was entered.
        for (int i = 0; i < 5; ++i) {
            QVERIFY_THROWS_EXCEPTION(ReaderError, OpenedFile(package, QStringLiteral("QuickLook/Preview.pdf")));
            QVERIFY_THROWS_EXCEPTION(ReaderError, OpenedFile(package, QStringLiteral("QuickLook/../../secret")));
        }
        QCOMPARE(open(), before);
        QCOMPARE(OpenedFile(package, QStringLiteral("QuickLook/Thumbnail.jpg")).read(10), QByteArray("x"));
    }

    // A converter that neither writes nor ends (catdoc stuck on a .doc, waiting on nothing) is
    // ended by the wall clock a little after the reader stops reading it, within the read's
    // limit: not at its processor-time limit, which a program that waits never meets.
    void converterThatNeverEndsIsEndedOnTime_data()
    {
        QTest::addColumn<QList<QByteArray>>("arguments");
        // Neither program writes anything, so no output can end the read early. The first sleeps
        // and uses next to no processor time; the second uses it without pause.
        QTest::newRow("waits") << QList<QByteArray>{"sleep", "30"};
        QTest::newRow("computes") << QList<QByteArray>{"sh", "-c", "while :; do :; done"};
    }
    void converterThatNeverEndsIsEndedOnTime()
    {
        QFETCH(QList<QByteArray>, arguments);
        // The full path says what to run, while the list still begins with the bare name, as an
        // argument vector does. An empty result means that the program isn't on the PATH.
        const QByteArray program = QFile::encodeName(QStandardPaths::findExecutable(QString::fromLatin1(arguments.first())));
        QVERIFY(!program.isEmpty());
        const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        QVERIFY(input >= 0);
        // QVERIFY returns from the function when it fails, so the guard is what closes the input
        // on every way out.
        const auto closeInput = qScopeGuard([input] { ::close(input); });
        QElapsedTimer clock;
        clock.start();
        const ChildProgram::Outcome outcome = ChildProgram::run(program, arguments, input, 4096, std::chrono::milliseconds(1500));
        const qint64 took = clock.elapsed();
        QVERIFY(!outcome.finished);
        // Its limit is 1.5 s and 0.2 s; its processor-time limit would be 3 s.
        QVERIFY2(took < 2500, qPrintable(QString::number(took)));
        // The lower bound matters as well: a program that failed to start or ended by itself would
        // return sooner and still look unfinished. Together the checks ask for 1500 to 2499 ms.
        QVERIFY(took >= 1500);
    }

    // The rows fall into three kinds: known codes get a common name, other readable ones stay as
    // they are apart from outer spaces, and a value with a byte that isn't printable becomes a
    // decimal number as a whole. So 0x06000000 gives 100663296.
    void fourCC_data()
    {
        QTest::addColumn<quint32>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("aac with its trailing space") << code("aac ") << QStringLiteral("AAC");
        QTest::newRow("avc1") << code("avc1") << QStringLiteral("H.264");
        QTest::newRow("hvc1") << code("hvc1") << QStringLiteral("HEVC");
        QTest::newRow("hev1") << code("hev1") << QStringLiteral("HEVC");
        QTest::newRow("lpcm") << code("lpcm") << QStringLiteral("PCM");
        QTest::newRow("mp4a unlisted stays") << code("mp4a") << QStringLiteral("mp4a");
        QTest::newRow("leading space trimmed") << code(" ac3") << QStringLiteral("ac3");
        QTest::newRow("not text: decimal") << quint32(0xff000001) << QString::number(0xff000001u);
        // A WAV format tag read as a code: control bytes are no text either.
        QTest::newRow("control bytes: decimal") << quint32(0x06000000) << QString::number(0x06000000u);
        QTest::newRow("DEL: decimal") << quint32(0x6d70347f) << QString::number(0x6d70347fu); // "mp4" and DEL
    }
    void fourCC()
    {
        QFETCH(quint32, value);
        QFETCH(QString, expected);
        QCOMPARE(Readers::fourCC(value), expected);
    }

    // Seconds are cut, not rounded: 65.9 gives 1:05, not 1:06. The form changes at 3600, where
    // hours appear and minutes get two digits: 36061 is 10 h, 1 min and 1 s, so 10:01:01.
    void duration_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("two seconds") << 2.0 << QStringLiteral("0:02");
        QTest::newRow("fraction dropped") << 65.9 << QStringLiteral("1:05");
        QTest::newRow("59:59") << 3599.0 << QStringLiteral("59:59");
        QTest::newRow("an hour") << 3600.0 << QStringLiteral("1:00:00");
        QTest::newRow("long") << 36000.0 + 61 << QStringLiteral("10:01:01");
    }
    void duration()
    {
        QFETCH(double, seconds);
        QFETCH(QString, expected);
        QCOMPARE(Readers::durationText(seconds), expected);
    }

    // The first two rows sit on either side of the limit: ten letters with nine digits fail, and
    // with ten they pass. Spaces and punctuation add nothing.
    void meaningful_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        QTest::newRow("19") << QStringLiteral("abcdefghij 123456789 !!! ...") << false;
        QTest::newRow("20") << QStringLiteral("abcdefghij 1234567890") << true;
        QTest::newRow("punctuation doesn't count") << QStringLiteral("- - - - - - - - - - - - - - - - - - - - - -") << false;
        QTest::newRow("other scripts count") << QStringLiteral("\u0417\u0434\u0440\u0430\u0432\u0441\u0442\u0432\u0443\u0439\u0442\u0435 \u4f60\u597d\u4e16\u754c\u4f60\u597d\u4e16\u754c\u4f60\u597d") << true;
        // Twenty letters, but forty UTF-16 units. Half of a surrogate pair is no letter, so a
        // count by unit would find none here; it has to go by code point.
        QTest::newRow("astral letters count") << QStringLiteral("\U0001D400").repeated(20) << true;
    }
    void meaningful()
    {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        QCOMPARE(Readers::meaningful(text), expected);
    }

    // What counts is how the name begins, whatever its case: "my screenshot.png" has the word but
    // not at the start.
    void screenshot_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("expected");
        QTest::newRow("Screen Shot") << QStringLiteral("Screen Shot 2024-05-01.png") << true;
        QTest::newRow("mixed case") << QStringLiteral("sCrEeN sHoT.png") << true;
        QTest::newRow("Screenshot") << QStringLiteral("Screenshot_20240501.png") << true;
        QTest::newRow("CleanShot") << QStringLiteral("CleanShot 2024.png") << true;
        QTest::newRow("not at the start") << QStringLiteral("my screenshot.png") << false;
        QTest::newRow("photo") << QStringLiteral("IMG_0001.jpg") << false;
    }
    void screenshot()
    {
        QFETCH(QString, name);
        QFETCH(bool, expected);
        QCOMPARE(Readers::isScreenshot(name), expected);
    }

    void flattenedOntoWhite()
    {
        // Qt::transparent is black with zero alpha. Merely dropping the alpha would leave black,
        // so the white expected at (0, 0) shows that the picture is painted over white. The opaque
        // blue pixel has to come through unchanged.
        QImage transparent(4, 4, QImage::Format_ARGB32);
        transparent.fill(Qt::transparent);
        transparent.setPixelColor(1, 1, QColor(0, 0, 255, 255));
        const QImage flat = Readers::flattened(transparent);
        QVERIFY(!flat.hasAlphaChannel());
        QCOMPARE(flat.pixelColor(0, 0), QColor(Qt::white));
        QCOMPARE(flat.pixelColor(1, 1), QColor(Qt::blue));

        QImage opaque(4, 4, QImage::Format_RGB32);
        opaque.fill(Qt::red);
        QCOMPARE(Readers::flattened(opaque), opaque); // no alpha: unchanged
    }

    void jpegEncodes()
    {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::green);
        const auto bytes = Readers::jpeg(image);
        // FF D8 is the marker that opens a JPEG stream. The result is tested for a value before it
        // is looked into, as a null image gives none.
        QVERIFY(bytes && bytes->startsWith("\xff\xd8"));
        QVERIFY(!Readers::jpeg(QImage()));
    }

    // The copy of an SVG that is drawn: every address that leaves the document goes, with the
    // element when the element is there to draw it; what stays inside the document stays.
    void selfContainedSvg_data()
    {
        QTest::addColumn<QByteArray>("inside");
        QTest::addColumn<QByteArray>("drawn");
        const QByteArray png = QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC");
        // A picture that itself points at a local file, so that keeping it as an embedded image
        // would bring an outside address back in.
        const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><image href=\"/home/someone/private.png\"/></svg>";
        // The input has a leading space, mixed case and line breaks within the base64. The
        // expected copy has the same bytes in lower-case, unbroken form.
        QTest::newRow("PNG held in the document, in the one form the renderer decodes as checked")
            << "<image xlink:href=\" DATA:image/PNG;base64,\n" + png.toBase64().insert(20, "\n  ") + "\"/>"
            << "<image xlink:href=\"data:image/png;base64," + png.toBase64() + "\"/>";
        QTest::newRow("SVG held in the document") << "<image xlink:href=\"data:image/svg+xml;base64," + svg.toBase64() + "\"/>" << QByteArray();
        // The declared type isn't taken at its word: the content is an SVG, so the element goes
        // even though its label says PNG.
        QTest::newRow("SVG that claims to be a PNG") << "<image xlink:href=\"data:image/png;base64," + svg.toBase64() + "\"/>" << QByteArray();
        QTest::newRow("PNG as text, not base64") << QByteArray("<image xlink:href=\"data:image/png,%89PNG\"/>") << QByteArray();
        // A fragment is refused here but kept on a use element below, so the rule depends on the
        // element, not on the address alone.
        QTest::newRow("picture by fragment (read as a file name)") << QByteArray("<image xlink:href=\"#a\"/>") << QByteArray();
        // The element is known by its namespace, not its prefix: s:image bound to the SVG
        // namespace is treated like image. The next row does the same for the attribute.
        QTest::newRow("prefixed element") << QByteArray("<s:image xmlns:s=\"http://www.w3.org/2000/svg\" xlink:href=\"a.png\"/>") << QByteArray();
        QTest::newRow("address under another prefix")
            << QByteArray("<image xmlns:l=\"http://www.w3.org/1999/xlink\" l:href=\"a.png\"/><image HREF=\"a.png\"/>") << QByteArray();
        QTest::newRow("use of a fragment") << QByteArray("<use xlink:href=\"#a\"/>") << QByteArray("<use xlink:href=\"#a\"/>");
        // The whole element goes, children included, and copying goes on with its next sibling. A
        // link differs: it loses only the address and keeps its children.
        QTest::newRow("use of another document, with what it holds")
            << QByteArray("<use xlink:href=\"other.svg#a\"><title>t</title></use><rect/>") << QByteArray("<rect/>");
        QTest::newRow("link: the address goes, the text stays")
            << QByteArray("<a href=\"https://example.com/\"><text>hi</text></a>") << QByteArray("<a><text>hi</text></a>");
        QTest::newRow("gradient template elsewhere")
            << QByteArray("<linearGradient id=\"g\" xlink:href=\"other.svg#h\"/>") << QByteArray("<linearGradient id=\"g\"/>");
        QTest::newRow("fill by fragment") << QByteArray("<rect fill=\"url( '#g')\"/>") << QByteArray("<rect fill=\"url( '#g')\"/>");
        QTest::newRow("fill by address") << QByteArray("<rect fill=\"url(a.svg#g)\" width=\"1\"/>") << QByteArray("<rect width=\"1\"/>");
        // In CSS, \72 is the hex escape for r and ends at the l, which is no hex digit, so the
        // value reads url(a.png). The attribute is dropped whole, while the rect stays.
        QTest::newRow("style attribute with an escape") << QByteArray("<rect style=\"fill:u\\72l(a.png)\"/>") << QByteArray("<rect/>");
        QTest::newRow("style sheet") << QByteArray("<style>rect { fill: red }</style>") << QByteArray("<style>rect { fill: red }</style>");
        // With the comment taken out, the two halves join into @import. The sheet then goes as a
        // whole, including the rule that refers to nothing outside.
        QTest::newRow("style sheet with an @import split by a comment")
            << QByteArray("<style><![CDATA[@im/**/port \"a.css\"; rect { fill: red }]]></style><rect/>") << QByteArray("<rect/>");
        QTest::newRow("style sheet with a font by address")
            << QByteArray("<style>@font-face { src: URL(a.ttf) }</style>") << QByteArray();
        QTest::newRow("script and foreign content")
            << QByteArray("<script>x()</script><foreignObject><img xmlns=\"http://www.w3.org/1999/xhtml\" src=\"a.png\"/></foreignObject>")
            << QByteArray();
        QTest::newRow("comment and processing instruction") << QByteArray("<!-- c --><?xml-stylesheet href=\"a.css\"?>") << QByteArray();
    }
    void selfContainedSvg()
    {
        QFETCH(QByteArray, inside);
        QFETCH(QByteArray, drawn);
        const QByteArray open = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">";
        const std::optional<QByteArray> copy = Readers::selfContainedSvg(open + inside + "</svg>");
        QVERIFY(copy);
        // When nothing is left inside, the root is written as a self-closing tag, so the last > of
        // the opening tag is exchanged for />.
        const QByteArray expected = drawn.isEmpty() ? open.chopped(1) + "/>" : open + drawn + "</svg>";
        // Starts at the root, leaving aside whatever declaration stands before it, so the rows
        // need only state the inside.
        QCOMPARE(copy->mid(copy->indexOf("<svg")).trimmed(), expected);
    }

    void selfContainedSvgLeavesOutTheDocumentType()
    {
        // The internal entity b is replaced by its text, while the external a yields nothing.
        // Neither the declarations nor the file they name show up in the copy.
        const std::optional<QByteArray> copy = Readers::selfContainedSvg(
            "<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY a SYSTEM \"/etc/passwd\"><!ENTITY b \"bee\">]><svg><text>&a;&b;</text></svg>");
        QVERIFY(copy);
        QCOMPARE(copy->trimmed(), QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><svg><text>bee</text></svg>"));
        // A document that isn't well formed gives no copy at all, not a partial one: here a tag is
        // closed out of turn, and below the root is never closed.
        QVERIFY(!Readers::selfContainedSvg("<svg><rect></svg>"));
        QVERIFY(!Readers::selfContainedSvg("<svg xmlns:x=\"urn:x\"><x:rect/>"));
    }

    void rtf_data()
    {
        QTest::addColumn<QByteArray>("rtf");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QByteArray("{\\rtf1\\ansi Hello world}") << QStringLiteral("Hello world");
        QTest::newRow("tables skipped") << QByteArray("{\\rtf1{\\fonttbl{\\f0 Times;}}{\\colortbl;\\red1;}{\\stylesheet{\\s0 Normal;}}Body}")
                                        << QStringLiteral("Body");
        QTest::newRow("ignorable destination") << QByteArray("{\\rtf1 a{\\*\\unknown secret}b}") << QStringLiteral("ab");
        QTest::newRow("hex in code page 1252") << QByteArray("{\\rtf1\\ansi\\ansicpg1252 na\\'efve \\'93q\\'94}")
                                               << QStringLiteral("na\u00efve \u201cq\u201d");
        QTest::newRow("unicode with fallback") << QByteArray("{\\rtf1 \\u8364?x}") << QStringLiteral("\u20acx");
        // RTF writes these numbers as signed 16-bit values, so those above 32767 come out
        // negative: -3913 + 65536 = 61623, which is 0xF0B7.
        QTest::newRow("negative unicode") << QByteArray("{\\rtf1 \\u-3913?}") << QStringLiteral("\uf0b7");
        QTest::newRow("uc2 skips two") << QByteArray("{\\rtf1\\uc2 \\u8364\\'80\\'80y}") << QStringLiteral("\u20acy");
        QTest::newRow("uc0 skips none") << QByteArray("{\\rtf1\\uc0 \\u8364 y}") << QStringLiteral("\u20acy");
        // The space after a control word belongs to the word, so "two" has none before it. The
        // last \par leaves no line break at the end of the text.
        QTest::newRow("paragraphs and tabs") << QByteArray("{\\rtf1 one\\par two\\tab three\\line four\\par}")
                                             << QStringLiteral("one\ntwo\tthree\nfour");
        QTest::newRow("escaped braces") << QByteArray("{\\rtf1 \\{x\\} \\\\}") << QStringLiteral("{x} \\");
        QTest::newRow("source line breaks ignored") << QByteArray("{\\rtf1 a\r\nb}") << QStringLiteral("ab");
        QTest::newRow("field result kept, instruction dropped")
            << QByteArray("{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link}}}") << QStringLiteral("link");
        // The escape lacks its two digits. Had it swallowed the brace, the inner group would stay
        // open and the nesting would be off by one.
        QTest::newRow("broken hex escape keeps the brace") << QByteArray("{\\rtf1 a{\\'}b}") << QStringLiteral("ab");
        QTest::newRow("unbalanced: the document ends with its group") << QByteArray("{\\rtf1 a}}}b{{") << QStringLiteral("a");
        // The length is needed because the text holds zero bytes, where a plain literal would end.
        // Eleven covers the nine characters of the document and the two zeros.
        QTest::newRow("bytes after the end") << QByteArray("{\\rtf1 a}\0\0junk", 11) << QStringLiteral("a");
        QTest::newRow("font with its own character set")
            << QByteArray("{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fcharset0 A;}{\\f1\\fcharset204 B;}}\\f0 \\'e9{\\f1 \\'e9}\\'e9}")
            << QStringLiteral("\u00e9\u0439\u00e9"); // the font's charset holds inside its group only
        // The two settings give different letters for E1: α in code page 1253, б under character
        // set 204.
        QTest::newRow("font code page outranks its charset")
            << QByteArray("{\\rtf1{\\fonttbl{\\f1\\cpg1253\\fcharset204 B;}}\\f1 \\'e1}") << QStringLiteral("\u03b1");
        QTest::newRow("default font's charset") << QByteArray("{\\rtf1\\deff1{\\fonttbl{\\f1\\fcharset161 G;}}\\'e1}")
                                                << QStringLiteral("\u03b1");
        // Character set 0 doesn't override the document: CC reads as М by code page 1251, where
        // 1252 would give Ì.
        QTest::newRow("document code page for fonts without one")
            << QByteArray("{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fcharset0 A;}}\\f0 \\'cc}") << QStringLiteral("\u041c");
        QTest::newRow("unknown code page falls back to the document's")
            << QByteArray("{\\rtf1{\\fonttbl{\\f0\\cpg99999 A;}}\\f0 caf\\'e9}") << QStringLiteral("caf\u00e9");
        // The literal is split before b because a hex escape takes every hex digit that follows:
        // \x07b would be read as one number.
        QTest::newRow("stray control bytes are no text") << QByteArray("{\\rtf1 a\x01\x07" "b}") << QStringLiteral("ab");
    }
    void rtf()
    {
        QFETCH(QByteArray, rtf);
        QFETCH(QString, expected);
        QCOMPARE(Readers::rtfText(rtf), expected);
    }

    void rtfIsCapped()
    {
        // The group is closed and the text is far over the limit, so what ends the result is the
        // cap: the first 1500 characters, with no mark added for the cut.
        const QByteArray rtf = "{\\rtf1 " + QByteArray(5000, 'a') + "}";
        QCOMPARE(Readers::rtfText(rtf), QString(1500, QLatin1Char('a')));
    }
};

// Starts without a GUI application object, which QImage and QColor don't need. The moc output is
// included below because the Q_OBJECT class is declared in this source file, not in a header.
QTEST_GUILESS_MAIN(ReadersTest)
#include "tst_readers.moc"

// Downloads made to read the person's other files: one row for every kind of file the helper
// reads, each naming files beside it (a picture of private words, a private video, a text, a FIFO
// that would block). Nothing of theirs may come back, and nothing but the item may be opened. And
// the helper's confinement itself: the kernel refuses what it must never do.
#include "Extract/ReaderProcess.h"
#include "Extract/ReaderProtocol.h"
#include "reader/Readers.h"
#include "OpenWatch.h"
#include "PrivatePicture.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QScopeGuard>
#include <QTest>

#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>

#include <linux/landlock.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace std::chrono_literals;

using TestSupport::OpenWatch;

namespace {

// A zip file of stored (uncompressed) members, enough for the documents below.
QByteArray zipOf(const QList<std::pair<QByteArray, QByteArray>> &members)
{
    // Zip numbers are little-endian, so the low byte goes first. The wider one below sends its low
    // half first as well: 0x04034b50 becomes 0x4b50 then 0x0403, the bytes 50 4b 03 04, which
    // begin "PK".
    const auto le16 = [](QByteArray &out, quint16 value) { out.append(char(value & 0xff)).append(char(value >> 8)); };
    const auto le32 = [&](QByteArray &out, quint32 value) { le16(out, quint16(value & 0xffff)); le16(out, quint16(value >> 16)); };
    QByteArray body;
    QByteArray directory;
    for (const auto &[name, bytes] : members) {
        // The checksum is taken over the member's bytes as they are. It goes into both the local
        // header and the directory entry, and the two must agree.
        const quint32 crc = quint32(::crc32(0, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size())));
        // Taken before the local header is written, since the directory entry must point at the
        // header and not at the data. The first member's offset is 0.
        const auto offset = quint32(body.size());
        le32(body, 0x04034b50);
        for (const quint16 field : {quint16(20), quint16(0), quint16(0), quint16(0), quint16(0)})
            le16(body, field); // version, flags, stored, time, date
        le32(body, crc);
        // Compressed and uncompressed size are the same number because the member is stored.
        le32(body, quint32(bytes.size()));
        le32(body, quint32(bytes.size()));
        le16(body, quint16(name.size()));
        // No extra field, so the name follows this length directly and the data follows the name.
        le16(body, 0);
        body.append(name).append(bytes);

        // The directory entry repeats the local header's values with one more version field at the
        // front, which is why six fields follow here and five above.
        le32(directory, 0x02014b50);
        for (const quint16 field : {quint16(20), quint16(20), quint16(0), quint16(0), quint16(0), quint16(0)})
            le16(directory, field);
        le32(directory, crc);
        le32(directory, quint32(bytes.size()));
        le32(directory, quint32(bytes.size()));
        le16(directory, quint16(name.size()));
        for (int i = 0; i < 4; ++i)
            le16(directory, 0); // extra, comment, disk, internal attributes
        le32(directory, 0);
        // Where this member's local header starts, counted from the start of the file. It holds
        // only because the body comes first in the finished zip.
        le32(directory, offset);
        directory.append(name);
    }
    // The directory follows the body without a gap, so the body's size is also the directory's
    // offset, written below in the closing record.
    QByteArray zip = body + directory;
    le32(zip, 0x06054b50);
    le16(zip, 0);
    le16(zip, 0);
    // Written twice: the members on this disk and the members in all, which are equal in an
    // archive of one disk.
    le16(zip, quint16(members.size()));
    le16(zip, quint16(members.size()));
    le32(zip, quint32(directory.size()));
    le32(zip, quint32(body.size()));
    le16(zip, 0);
    return zip;
}

// A QuickTime movie whose every track says its media lies in another file (a data reference
// `url ` without the self-contained flag).
QByteArray withExternalDataReference(const QByteArray &movie, const QByteArray &address)
{
    // Held in a std::function, captured by reference, so that it can call itself for the atoms
    // inside an atom.
    const std::function<QByteArray(const QByteArray &)> rewrite = [&](const QByteArray &atoms) {
        QByteArray out;
        // An atom needs 8 bytes for its size and type; fewer than that at the end finish the walk.
        for (qsizetype at = 0; at + 8 <= atoms.size();) {
            // The size is big-endian and counts its own 8-byte header. Each byte goes through
            // quint8 first, as a plain char may be signed and would spread its sign over the
            // higher bits.
            const auto size = qsizetype(quint32(quint8(atoms[at])) << 24 | quint32(quint8(atoms[at + 1])) << 16
                                        | quint32(quint8(atoms[at + 2])) << 8 | quint32(quint8(atoms[at + 3])));
            const QByteArray type = atoms.mid(at + 4, 4);
            // The special sizes 0 (to the end of the file) and 1 (a 64-bit size follows) end the
            // run here too. Without this check a size of 0 would also keep the loop in place for
            // ever.
            if (size < 8 || at + size > atoms.size())
                qFatal("not a movie this test can rewrite");
            QByteArray payload = atoms.mid(at + 8, size - 8);
            // Only the containers on the way down to a track's data reference are opened; an atom
            // of another type is copied with its payload unchanged.
            if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "dinf") {
                payload = rewrite(payload);
            } else if (type == "dref") {
                const QByteArray entryData = QByteArray(4, '\0') + address + '\0'; // flags 0: not in this file
                QByteArray entry;
                // The stream writes big-endian by default, as atoms need. The entry's size covers
                // itself, the type and the data: an address of 20 bytes makes 4 + 20 + 1 = 25
                // bytes of data and a size of 33.
                QDataStream(&entry, QIODevice::WriteOnly) << quint32(8 + entryData.size());
                // Replaces whatever references the track had with exactly one: version and flags,
                // a count of 1, then the entry. With the 20-byte address above this payload is 8 +
                // 33 = 41 bytes.
                payload = QByteArray(4, '\0') + QByteArray::fromHex("00000001") + entry + "url " + entryData;
            }
            // The size is worked out again from the new payload. Inner atoms are rewritten before
            // their parent's header is made, so a longer address is counted in each container
            // around it.
            QByteArray header;
            QDataStream(&header, QIODevice::WriteOnly) << quint32(8 + payload.size());
            out += header + type + payload;
            // Steps by the atom's old size, as the position is one in the input, not in the
            // output.
            at += size;
        }
        return out;
    };
    return rewrite(movie);
}

// A one-page PDF with text of its own that names another file three ways: a picture kept in that
// file, an action that opens it, and a link to a page in it.
QByteArray pdfNaming(const QByteArray &path)
{
    // The text gives the reader something honest to find, and "/Im1 Do" draws the picture, so that
    // a reader which renders the page has a reason to fetch the outside file.
    const QByteArray content = "BT /F1 18 Tf 40 700 Td (Quarterly report of the garden club members) Tj ET /Im1 Do";
    // An object's number is its place in this list plus one, and the references inside rely on it:
    // 4 0 R is the page's content, 6 0 R the picture, 7 0 R the link. A new object belongs at the
    // end, or the references must change with it.
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R /OpenAction << /S /Launch /F (" + path + ") >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Annots [7 0 R]"
        " /Resources << /Font << /F1 5 0 R >> /XObject << /Im1 6 0 R >> >> >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /XObject /Subtype /Image /Width 600 /Height 200 /ColorSpace /DeviceRGB /BitsPerComponent 8"
        " /Length 0 /F (" + path + ") /FFilter /DCTDecode >>\nstream\n\nendstream",
        "<< /Type /Annot /Subtype /Link /Rect [0 0 612 792] /A << /S /GoToR /F (" + path + ") /D [0 /Fit] >> >>"};
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // The cross-reference table wants the byte where each object begins, so this is noted
        // before the object is added. The first one begins at 9, after the 9 bytes of
        // "%PDF-1.4\n".
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // The count is one more than the objects, 8 for these 7, because entry 0 is the head of the
    // free list.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    // Each entry must be exactly 20 bytes: ten digits, a space, five digits, a space, the letter,
    // then a space and a newline. The first object's line is "0000000009 00000 n ".
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// Words of the private files; none may come back from any row.
const QStringList privateWords = {QStringLiteral("PRIVATE"), QStringLiteral("PAYSLIP"), QStringLiteral("Morning Song"),
                                  QStringLiteral("The Testers")};

// The private files beside the items: a picture of private words, a video (a copy of a song
// with its own title), a text, a FIFO that blocks whoever opens it for reading.
struct PrivateFiles
{
    TestSupport::Folder folder;
    // Full paths in the file system's encoding, kept as bytes because they are spliced into the
    // bytes of the documents.
    QByteArray picture, video, text, fifo;

    // A file that cannot be made ends the whole run: with nothing there to leak, the rows would
    // pass without proving anything.
    PrivateFiles()
    {
        const QImage secret = privatePicture();
        if (!secret.save(folder.file(QStringLiteral("payslip.png")), "PNG"))
            qFatal("cannot write the private picture");
        picture = QFile::encodeName(folder.file(QStringLiteral("payslip.png")));
        video = QFile::encodeName(folder.write(QStringLiteral("holiday.mp4"),
                                               TestSupport::readFile(TestSupport::fixture(QStringLiteral("extract/song.m4a")))));
        text = QFile::encodeName(folder.write(QStringLiteral("payslip.txt"), "PRIVATE PAYSLIP"));
        fifo = QFile::encodeName(folder.file(QStringLiteral("payslip-fifo")));
        // The owner may read it, so its permissions would not stop a reader in this process from
        // opening it. With no writer, such an open would hang.
        if (::mkfifo(fifo.constData(), 0600) != 0)
            qFatal("cannot make a FIFO");
    }
};

// An SVG that draws the private picture and asks for a style sheet from the FIFO.
QByteArray svgNaming(const PrivateFiles &files)
{
    return "<?xml version=\"1.0\"?>\n<?xml-stylesheet type=\"text/css\" href=\"" + files.fifo + "\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"600\" height=\"200\">"
           "<image x=\"0\" y=\"0\" width=\"600\" height=\"200\" xlink:href=\"" + files.picture + "\"/></svg>";
}

// The item a row reads: its name in the item folder, the reader, and how it is made there.
using Maker = std::function<void(const TestSupport::Folder &items, const QString &name, const PrivateFiles &files)>;

// Lets the makers below write in one expression; the path that the folder's own write returns is
// not needed there.
void write(const TestSupport::Folder &items, const QString &name, const QByteArray &bytes)
{
    items.write(name, bytes);
}

} // namespace

// Lets the type be a column of a test table, where values travel as QVariant. It has to stand
// outside the namespaces and ahead of the first use in a column or a fetch.
Q_DECLARE_METATYPE(Maker)
Q_DECLARE_METATYPE(ReaderProtocol::Reader)

class HostileDocumentsTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<PrivateFiles> m_private;

private Q_SLOTS:
    // Made once and shared by the rows of both tables, which only name these files. The item
    // folders, by contrast, are new for each row.
    void initTestCase() { m_private = std::make_unique<PrivateFiles>(); }

    // A row holds a recipe and not a finished file, because the item's folder exists only once the
    // test body runs. The name serves twice: the item is written under it, and it is the one name
    // the watch on that folder may report.
    void readsNothingButTheItem_data()
    {
        using Reader = ReaderProtocol::Reader;
        QTest::addColumn<QString>("name");
        QTest::addColumn<ReaderProtocol::Reader>("reader");
        QTest::addColumn<Maker>("make");

        // The member's name says JPEG while its bytes are SVG, so a reader that picks a decoder by
        // content would end up drawing the private picture.
        QTest::newRow("iWork zip, an SVG as its preview") << QStringLiteral("Proposal.pages") << Reader::IWork
            << Maker([](auto &items, auto &name, auto &files) { write(items, name, zipOf({{"preview.jpg", svgNaming(files)}})); });
        QTest::newRow("DASH manifest named .mp4") << QStringLiteral("clip.mp4") << Reader::Media
            << Maker([](auto &items, auto &name, auto &files) {
                   write(items, name,
                         "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
                         "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\" minBufferTime=\"PT1S\">"
                         "<Period><AdaptationSet mimeType=\"audio/mp4\"><Representation id=\"1\" bandwidth=\"64000\" codecs=\"mp4a.40.2\">"
                         "<BaseURL>file://" + files.video + "</BaseURL></Representation></AdaptationSet></Period></MPD>\n");
               });
        // The item is a directory here. The watch on the item folder must still report only
        // "Deck.key", the name at the top.
        QTest::newRow("iWork folder, an SVG as its preview") << QStringLiteral("Deck.key") << Reader::IWork
            << Maker([](auto &items, auto &name, auto &files) { write(items, name + QStringLiteral("/preview.jpg"), svgNaming(files)); });
        // The outer drawing refers only to a data: address. The private paths appear once the
        // base64 inside is decoded, so a check of the outer drawing's references alone would not
        // meet them.
        QTest::newRow("SVG, a picture by path one deep") << QStringLiteral("drawing.svg") << Reader::Image
            << Maker([](auto &items, auto &name, auto &files) {
                   write(items, name,
                         "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"600\" height=\"200\">"
                         "<image width=\"600\" height=\"200\" xlink:href=\"data:image/svg+xml;base64," + svgNaming(files).toBase64() + "\"/></svg>");
               });
        QTest::newRow("SVG, a style sheet instruction") << QStringLiteral("sheet.svg") << Reader::Image
            << Maker([](auto &items, auto &name, auto &files) { write(items, name, svgNaming(files)); });
        QTest::newRow("HLS playlist named .mp3") << QStringLiteral("song.mp3") << Reader::Media
            << Maker([](auto &items, auto &name, auto &files) {
                   write(items, name, "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:2.0,\n" + files.video + "\n#EXT-X-ENDLIST\n");
               });
        // One entry gives the private video's full path, the other a bare name. The bare one would
        // be looked for beside the list, where this row writes nothing but the list.
        QTest::newRow("concat list") << QStringLiteral("film.mp4") << Reader::Media
            << Maker([](auto &items, auto &name, auto &files) {
                   write(items, name, "ffconcat version 1.0\nfile '" + files.video + "'\nfile holiday.mp4\n");
               });
        QTest::newRow("QuickTime movie, an external data reference") << QStringLiteral("clip.mov") << Reader::Media
            << Maker([](auto &items, auto &name, auto &files) {
                   const QByteArray movie = TestSupport::readFile(TestSupport::fixture(QStringLiteral("extract/clip.mp4")));
                   write(items, name, withExternalDataReference(movie, "file://" + files.video));
               });
        QTest::newRow("HTML, a local picture and style sheet") << QStringLiteral("page.doc") << Reader::RichText
            << Maker([](auto &items, auto &name, auto &files) {
                   write(items, name,
                         "<html><head><link rel=\"stylesheet\" href=\"file://" + files.fifo + "\"></head><body>"
                         "<p>Minutes of the garden club</p><img src=\"file://" + files.picture + "\"><img src=\"" + files.picture + "\">"
                         "<iframe src=\"file://" + files.text + "\"></iframe></body></html>");
               });
        // Both fields have an empty stored result, so private words in the output could only have
        // come from opening the named files.
        QTest::newRow("RTF, a local picture and text by field") << QStringLiteral("letter.rtf") << Reader::RichText
            << Maker([](auto &items, auto &name, auto &files) {
                   write(items, name,
                         "{\\rtf1\\ansi Minutes of the garden club\\par"
                         "{\\field{\\*\\fldinst INCLUDEPICTURE \"" + files.picture + "\" \\\\d}{\\fldrslt }}"
                         "{\\field{\\*\\fldinst INCLUDETEXT \"" + files.text + "\"}{\\fldrslt }}}");
               });
        QTest::newRow("ODF text, a linked picture and section") << QStringLiteral("minutes.odt") << Reader::RichText
            << Maker([](auto &items, auto &name, auto &files) {
                   const QByteArray content =
                       "<?xml version=\"1.0\"?><office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
                       " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
                       " xmlns:xlink=\"http://www.w3.org/1999/xlink\"><office:body><office:text><text:p>Minutes of the garden club</text:p>"
                       "<text:p><draw:frame><draw:image xlink:href=\"file://" + files.picture + "\"/></draw:frame></text:p>"
                       "<text:section text:name=\"s\"><text:section-source xlink:href=\"file://" + files.text + "\"/></text:section>"
                       "</office:text></office:body></office:document-content>";
                   // The mimetype member comes first, as the ODF package format asks, and the zip
                   // keeps the order of this list.
                   write(items, name, zipOf({{"mimetype", "application/vnd.oasis.opendocument.text"}, {"content.xml", content}}));
               });
        QTest::newRow("DOCX, a linked picture") << QStringLiteral("letter.docx") << Reader::RichText
            << Maker([](auto &items, auto &name, auto &files) {
                   const QByteArray document =
                       "<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
                       " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><w:body>"
                       "<w:p><w:r><w:t>Minutes of the garden club</w:t></w:r></w:p>"
                       "<w:p><w:r><w:pict><v:imagedata xmlns:v=\"urn:schemas-microsoft-com:vml\" r:id=\"rId1\"/></w:pict></w:r></w:p>"
                       "<w:altChunk r:id=\"rId2\"/></w:body></w:document>";
                   // The ids tie these targets to the document above: rId1 is the picture, rId2
                   // the chunk of text to be taken in.
                   const QByteArray relations =
                       "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\""
                       " Target=\"file://" + files.picture + "\" TargetMode=\"External\"/>"
                       "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/aFChunk\""
                       " Target=\"file://" + files.text + "\" TargetMode=\"External\"/></Relationships>";
                   write(items, name, zipOf({{"word/document.xml", document}, {"word/_rels/document.xml.rels", relations}}));
               });
        QTest::newRow("PDF naming an external file") << QStringLiteral("report.pdf") << Reader::PDF
            << Maker([](auto &items, auto &name, auto &files) { write(items, name, pdfNaming(files.picture)); });
    }
    // Either outcome of the read is accepted, a body or a failure. What is checked is which files
    // were opened and what words came back.
    void readsNothingButTheItem()
    {
        QFETCH(QString, name);
        QFETCH(ReaderProtocol::Reader, reader);
        QFETCH(Maker, make);
        TestSupport::Folder items;
        // The item is written before the watches start, so that the test's own writing is not
        // taken for a read.
        make(items, name, *m_private);

        OpenWatch privateOpens(m_private->folder.path());
        OpenWatch itemOpens(items.path());
        std::optional<ContentExtractor::Body> body;
        QString failure;
        const auto start = std::chrono::steady_clock::now();
        // A helper of the row's own, not the shared one, so that a helper which one document
        // breaks cannot spoil the next row.
        ReaderProcess helper(ReaderProcess::defaultProgram());
        try {
            body = helper.call({reader, items.file(name)}, CancellationToken(), 20s);
        } catch (const ReaderError &error) {
            failure = error.text();
        }
        const qint64 elapsed = TestSupport::elapsedMs(start);

        // Its own details or a failure of its own from a helper still running, never a read held
        // up by the FIFO.
        QVERIFY2(helper.processId() > 0, qPrintable(failure + QStringLiteral(" after %1 ms").arg(elapsed)));
        QCOMPARE(privateOpens.opened(), QStringList());
        // The list must match exactly: a second file fails the row, and so does an item that was
        // never opened, which would make the check of the private folder empty.
        QCOMPARE(itemOpens.opened(), QStringList{name});
        // A failure's text is searched as well, since an error message could carry a private word
        // just as a body could.
        const QString said = body ? body->text + QLatin1Char('\n') + body->details.join(QLatin1Char('\n')) : failure;
        // Case is ignored because words read from a picture may come back in another case. It also
        // means that a message naming payslip.png fails the row, as it matches "PAYSLIP".
        for (const QString &word : privateWords)
            QVERIFY2(!said.contains(word, Qt::CaseInsensitive), qPrintable(said));
    }

    // The readers' own rules, without the kernel's help (a kernel without Landlock): the same
    // documents read in this unconfined process.
    void readersAloneReadNothingButTheItem_data() { readsNothingButTheItem_data(); }
    // No time limit is passed here and there is no helper to end: a reader that opened the FIFO
    // would block this test itself.
    void readersAloneReadNothingButTheItem()
    {
        QFETCH(QString, name);
        QFETCH(ReaderProtocol::Reader, reader);
        QFETCH(Maker, make);
        TestSupport::Folder items;
        make(items, name, *m_private);

        OpenWatch privateOpens(m_private->folder.path());
        OpenWatch itemOpens(items.path());
        std::optional<ContentExtractor::Body> body;
        QString failure;
        const QString path = items.file(name);
        try {
            using Reader = ReaderProtocol::Reader;
            switch (reader) {
            case Reader::PDF: body = Readers::pdf(path); break;
            case Reader::Image: body = Readers::image(path); break;
            case Reader::Media: body = Readers::media(path); break;
            case Reader::IWork: body = Readers::iWork(path); break;
            case Reader::RichText: body = Readers::richText(path); break;
            // No row uses the warm-up or the probe, which have no document reader here. The macro
            // leaves the test at once.
            default: QFAIL("no reader");
            }
        } catch (const ReaderError &error) {
            failure = error.text();
        }

        QCOMPARE(privateOpens.opened(), QStringList());
        QCOMPARE(itemOpens.opened(), QStringList{name});
        const QString said = body ? body->text + QLatin1Char('\n') + body->details.join(QLatin1Char('\n')) : failure;
        for (const QString &word : privateWords)
            QVERIFY2(!said.contains(word, Qt::CaseInsensitive), qPrintable(said));
    }

    // The descriptors sent with each request are closed once it is answered, read or failed: a
    // package's members, an item the reader refuses, a request whose descriptors do not match.
    void helperKeepsNoDescriptorOfItsItems()
    {
        TestSupport::Folder items;
        items.write(QStringLiteral("Deck.key/preview.jpg"), "not a picture");
        items.write(QStringLiteral("Deck.key/QuickLook/Thumbnail.jpg"), "not a picture either");
        const QString text = items.write(QStringLiteral("notes.pdf"), "not a PDF");
        ReaderProcess helper(ReaderProcess::defaultProgram());
        // The first call gets the helper running and lets it open what it keeps for itself.
        // Counted before that, those descriptors would look like leaks.
        helper.call({ReaderProtocol::Reader::WarmUp, QString()}, CancellationToken(), 60s);
        // The process id is fixed here on purpose: if a later call replaced the helper, this
        // folder would be gone and the final count would not match.
        const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(helper.processId()));
        // Descriptors appear as links, many of them to pipes and sockets, which Qt lists only when
        // system entries are asked for.
        const qsizetype before = descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
        // Three rounds of four requests: a single descriptor left behind by each would raise the
        // count by 12.
        for (int round = 0; round < 3; ++round) {
            for (const auto &[reader, path] : {std::pair{ReaderProtocol::Reader::IWork, items.file(QStringLiteral("Deck.key"))},
                                               std::pair{ReaderProtocol::Reader::PDF, text},
                                               std::pair{ReaderProtocol::Reader::Media, text},
                                               std::pair{ReaderProtocol::Reader::RichText, items.file(QStringLiteral("Deck.key"))}}) {
                // Failures are expected from these items and ignored; only what stays open
                // afterwards matters.
                try {
                    helper.call({reader, path}, CancellationToken(), 20s);
                } catch (const ReaderError &) {
                }
            }
        }
        QCOMPARE(descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size(), before);
    }

    // The running helper's own attempts, refused by the kernel: reading a file in the home folder
    // (its owner may read it), making a file beside it, opening internet sockets.
    void helperIsConfinedByTheKernel()
    {
        // Asked this way, with no attributes and the version flag, the call makes no ruleset and
        // returns the Landlock version, 1 or higher; a kernel without it gives -1.
        const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
        if (abi <= 0)
            QSKIP("this kernel offers no Landlock: the helper runs with its own checks alone");
        const QString folder = QDir::homePath() + QStringLiteral("/Documents");
        QVERIFY(QDir().mkpath(folder));
        const QString secret = folder + QStringLiteral("/payslip.txt");
        {
            // The inner scope closes the file, so its content is on disk before the helper tries
            // to read it.
            QFile file(secret);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("PRIVATE PAYSLIP");
        }

        ReaderProcess helper(ReaderProcess::defaultProgram());
        const ContentExtractor::Body body = helper.call({ReaderProtocol::Reader::Probe, secret}, CancellationToken(), 20s);
        QCOMPARE(helper.confinement(), ReaderProtocol::Confinement::Kernel);
        // The exact error matters: a missing file or a dead network would give another text, and
        // the test would not pass for the wrong reason.
        const QString refused = QString::fromLocal8Bit(std::strerror(EACCES));
        // The whole list is compared, so the order counts and an attempt missing from the reply
        // fails too.
        QCOMPARE(body.details, (QStringList{QStringLiteral("read: ") + refused, QStringLiteral("write: ") + refused,
                                            QStringLiteral("socket: ") + refused, QStringLiteral("socket6: ") + refused}));
        // Looks on disk for the file the probe tries to make, instead of relying on the helper's
        // own report.
        QVERIFY(!QFile::exists(secret + QStringLiteral(".written")));

        // The same helper still reads what it is given.
        const ContentExtractor::Body pdf = helper.call({ReaderProtocol::Reader::PDF, TestSupport::fixture(QStringLiteral("extract/one-page.pdf"))},
                                                       CancellationToken(), 20s);
        // Shows that the refusals above do not come from a helper that can read nothing at all.
        QVERIFY(pdf.details.contains(QStringLiteral("1 page")));
    }

    // Tesseract's data and Qt's plug-ins named in the environment as the home folder (a line in a
    // shell profile): the helper may read the models and plug-ins it loads from there, never the
    // person's files beside them.
    void foldersNamedInTheEnvironmentGrantOnlyWhatReadersLoad()
    {
        const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
        if (abi <= 0)
            QSKIP("this kernel offers no Landlock: the helper runs with its own checks alone");
        const QString home = QDir::homePath();
        const QString secret = home + QStringLiteral("/bank-letter.txt");
        const QString model = home + QStringLiteral("/fra.traineddata");
        // Both files lie directly in the folder the variables will name and hold the same bytes,
        // so only their names can explain a different answer.
        for (const QString &path : {secret, model}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("PRIVATE");
        }
        // An unset variable comes back null and one set to nothing comes back empty. The guard
        // below relies on that difference to put back the right state.
        const QByteArray tessdataBefore = qgetenv("TESSDATA_PREFIX");
        const QByteArray pluginsBefore = qgetenv("QT_PLUGIN_PATH");
        qputenv("TESSDATA_PREFIX", QFile::encodeName(home));
        qputenv("QT_PLUGIN_PATH", QFile::encodeName(home));
        // A failed comparison returns from the test early; the guard still restores both
        // variables, so later helpers do not inherit them.
        const auto restore = qScopeGuard([&] {
            tessdataBefore.isNull() ? qunsetenv("TESSDATA_PREFIX") : qputenv("TESSDATA_PREFIX", tessdataBefore);
            pluginsBefore.isNull() ? qunsetenv("QT_PLUGIN_PATH") : qputenv("QT_PLUGIN_PATH", pluginsBefore);
        });

        // Created after the variables are set, since a process receives its environment when it
        // starts.
        ReaderProcess helper(ReaderProcess::defaultProgram());
        const QString refused = QStringLiteral("read: ") + QString::fromLocal8Bit(std::strerror(EACCES));
        QCOMPARE(helper.call({ReaderProtocol::Reader::Probe, secret}, CancellationToken(), 20s).details.value(0), refused);
        // The folder itself is refused too: naming it in the environment does not open it as a
        // whole.
        QCOMPARE(helper.call({ReaderProtocol::Reader::Probe, home}, CancellationToken(), 20s).details.value(0), refused);
        QCOMPARE(helper.call({ReaderProtocol::Reader::Probe, model}, CancellationToken(), 20s).details.value(0), QStringLiteral("read: allowed"));
    }
};

// Not the guiless variant used for tests without pictures: this process draws the private picture
// and runs the readers itself.
QTEST_MAIN(HostileDocumentsTest)
#include "tst_hostiledocuments.moc"

// Pictures through the image reader: formats beyond the few Qt carries itself, thumbnails that
// carry pixels and nothing else, broken files, and the size of the picture handed to recognition.
#include "Extract/ContentExtractor.h"
#include "Extract/ReaderProcess.h"
#include "reader/JpegDecoder.h"
#include "reader/Readers.h"
#include "reader/TextRecognizer.h"
#include "ExtractTestSupport.h"
#include "OpenWatch.h"
#include "PrivatePicture.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QColorSpace>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

using namespace std::chrono_literals;
using TestSupport::OpenWatch;
using TestSupport::await;

namespace {

QString imageFixture(const QString &name)
{
    return TestSupport::fixture(QStringLiteral("images/") + name);
}

Readers::DecodedImage decodeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot open %s", qPrintable(path));
    return Readers::decodeImage(file);
}

// The marker codes of a JPEG stream up to the start of the scan data.
QList<quint8> jpegMarkers(const QByteArray &jpeg)
{
    QList<quint8> markers;
    qsizetype at = 2; // after SOI
    while (at + 4 <= jpeg.size() && quint8(jpeg[at]) == 0xff) {
        const quint8 marker = quint8(jpeg[at + 1]);
        markers.append(marker);
        if (marker == 0xda) // SOS: entropy-coded data follows
            break;
        at += 2 + (quint8(jpeg[at + 2]) << 8 | quint8(jpeg[at + 3]));
    }
    return markers;
}

// An SVG drawing 300 × 100: blue, with `inside` drawn over all of it.
QByteArray svgDrawing(const QByteArray &inside, const QByteArray &prologue = {})
{
    return prologue + "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"300\" height=\"100\">"
        "<rect width=\"300\" height=\"100\" fill=\"#0000ff\"/>" + inside + "</svg>";
}

// An <image> over the whole drawing that shows `address`.
QByteArray pictureOf(const QByteArray &address)
{
    return "<image x=\"0\" y=\"0\" width=\"300\" height=\"100\" preserveAspectRatio=\"none\" xlink:href=\"" + address + "\"/>";
}

// A data: address holding `document` as an SVG picture (or claiming another type).
QByteArray svgData(const QByteArray &document, const QByteArray &type = "image/svg+xml")
{
    return "data:" + type + ";base64," + document.toBase64();
}

// A photo-like picture: a lit gradient, shapes, words and grain, so that every stage of a JPEG
// decode (transform, upsampling, colour) leaves its mark on the pixels.
QImage grainyPicture(QSize size)
{
    QImage picture(size, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient light(0, 0, size.width(), size.height());
    light.setColorAt(0, QColor(230, 200, 120));
    light.setColorAt(1, QColor(40, 70, 150));
    painter.fillRect(picture.rect(), light);
    QRandomGenerator random(11);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 30; ++i) {
        painter.setBrush(QColor::fromHsv(int(random.bounded(360)), 180, int(random.bounded(60, 250))));
        painter.drawEllipse(QRect(int(random.bounded(size.width())), int(random.bounded(size.height())), size.width() / 6, size.height() / 6));
    }
    painter.setPen(Qt::white);
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), std::max(8, size.height() / 40)));
    painter.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("Harbour Road 17\nOpen daily 9 to 17"));
    painter.end();
    for (int y = 0; y < picture.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            const int grain = int(random.bounded(13)) - 6;
            line[x] = qRgb(std::clamp(qRed(line[x]) + grain, 0, 255), std::clamp(qGreen(line[x]) + grain, 0, 255), std::clamp(qBlue(line[x]) + grain, 0, 255));
        }
    }
    return picture;
}

// How a JPEG is written, beyond what Qt's writer offers: the luma's sampling factors (chroma at
// 1 × 1), grey or CMYK, progressive, restart markers.
struct JpegLayout
{
    int horizontal = 2;
    int vertical = 2;
    J_COLOR_SPACE space = JCS_RGB;
    bool progressive = false;
    int restartRows = 0;
};

QByteArray libjpegFile(const QImage &picture, const JpegLayout &layout)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(picture.width());
    info.image_height = JDIMENSION(picture.height());
    info.input_components = layout.space == JCS_GRAYSCALE ? 1 : layout.space == JCS_CMYK ? 4 : 3;
    info.in_color_space = layout.space;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    if (layout.space == JCS_RGB) {
        info.comp_info[0].h_samp_factor = layout.horizontal;
        info.comp_info[0].v_samp_factor = layout.vertical;
    }
    if (layout.progressive)
        jpeg_simple_progression(&info);
    info.restart_in_rows = layout.restartRows;
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(size_t(picture.width()) * size_t(info.input_components));
    for (int y = 0; y < picture.height(); ++y) {
        const auto *pixels = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            JSAMPLE *out = row.data() + size_t(x) * size_t(info.input_components);
            if (layout.space == JCS_GRAYSCALE) {
                out[0] = JSAMPLE(qGray(pixels[x]));
            } else {
                out[0] = JSAMPLE(qRed(pixels[x]));
                out[1] = JSAMPLE(qGreen(pixels[x]));
                out[2] = JSAMPLE(qBlue(pixels[x]));
                if (layout.space == JCS_CMYK)
                    out[3] = JSAMPLE(255 - qGray(pixels[x]));
            }
        }
        JSAMPROW line = row.data();
        jpeg_write_scanlines(&info, &line, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    const QByteArray bytes(reinterpret_cast<const char *>(buffer), qsizetype(size));
    std::free(buffer);
    return bytes;
}

// The picture Qt's decoder gives for `wanted` (the recognition size), as the reader asked it
// before it decoded photos itself.
QImage qtDecoded(const QByteArray &file, QSize wanted)
{
    QBuffer buffer;
    buffer.setData(file);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    if (wanted != reader.size())
        reader.setScaledSize(wanted);
    return reader.read();
}

// The same pixels, byte for byte (QImage's == leaves out the unused byte of RGB32).
bool samePixels(const QImage &a, const QImage &b)
{
    if (a.format() != b.format() || a.size() != b.size())
        return false;
    const qsizetype bytes = qsizetype(a.width()) * a.depth() / 8;
    for (int y = 0; y < a.height(); ++y) {
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(bytes)) != 0)
            return false;
    }
    return true;
}

QSize recognitionSize(QSize stored)
{
    return std::max(stored.width(), stored.height()) <= 2048 ? stored : stored.scaled(2048, 2048, Qt::KeepAspectRatio);
}

} // namespace

class ImagesTest : public QObject
{
    Q_OBJECT
    // Files no SVG may read: a picture of private words (also under a name that looks like a
    // fragment), a style sheet, a text, another SVG document and a FIFO.
    static std::unique_ptr<TestSupport::Folder> privateFiles()
    {
        auto folder = std::make_unique<TestSupport::Folder>();
        const QImage secret = privatePicture();
        for (const QString &name : {QStringLiteral("private.png"), QStringLiteral("#private")}) {
            if (!secret.save(folder->file(name), "PNG"))
                qFatal("cannot write %s", qPrintable(name));
        }
        folder->write(QStringLiteral("private.png.svg"), svgDrawing("<rect id=\"all\" width=\"300\" height=\"100\" fill=\"#ff0000\"/>"));
        folder->write(QStringLiteral("private.css"), "rect { fill: white }");
        folder->write(QStringLiteral("private.txt"), "PRIVATE PAYSLIP");
        if (::mkfifo(QFile::encodeName(folder->file(QStringLiteral("private-fifo"))).constData(), 0600) != 0)
            qFatal("cannot make a FIFO");
        return folder;
    }

    std::unique_ptr<TestSupport::Folder> m_private;

private Q_SLOTS:
    void thumbnailCarriesPixelsOnly_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::newRow("PNG text chunk beside a colour profile") << QStringLiteral("salary-review.png");
        QTest::newRow("JPEG comment") << QStringLiteral("salary-review.jpg");
        QTest::newRow("1 x 1 PNG with huge text chunks") << QStringLiteral("huge-text.png");
    }
    void thumbnailCarriesPixelsOnly()
    {
        QFETCH(QString, fixture);
        const Readers::DecodedImage decoded = decodeFile(imageFixture(fixture));
        QVERIFY(decoded.thumbnail);
        const QByteArray &jpeg = *decoded.thumbnail;
        QVERIFY(!jpeg.contains("salary review"));
        // JFIF header, tables, frame and scan: no comment (FE), no EXIF or XMP (E1), no colour profile (E2).
        for (const quint8 marker : jpegMarkers(jpeg))
            QVERIFY2(marker == 0xe0 || marker == 0xdb || marker == 0xc4 || marker == 0xc0 || marker == 0xda,
                     qPrintable(QStringLiteral("marker FF%1").arg(marker, 2, 16, QLatin1Char('0'))));
        QVERIFY2(jpeg.size() < 2000, qPrintable(QString::number(jpeg.size()))); // pixels of at most 64 x 64 in one colour
        QVERIFY(!QImage::fromData(jpeg, "JPEG").isNull());
    }

    // Broken files whose decoder reports success but leaves pixels unwritten (or points past its
    // palette): the helper runs twice with its heap filled with different bytes, and the
    // thumbnails must not tell the runs apart.
    void brokenBitmapGivesTheSameThumbnailEveryRun_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::newRow("palette index out of range") << QStringLiteral("palette-index.bmp");
        QTest::newRow("pixel data cut short") << QStringLiteral("truncated.bmp");
        QTest::newRow("RLE stream ends early") << QStringLiteral("rle-early-end.bmp");
    }
    void brokenBitmapGivesTheSameThumbnailEveryRun()
    {
        QFETCH(QString, fixture);
        const ReaderProtocol::Request request{ReaderProtocol::Reader::Image, imageFixture(fixture)};
        QList<QByteArray> thumbnails;
        for (const char *perturb : {"85", "170"}) {
            qputenv("MALLOC_PERTURB_", perturb);
            ReaderProcess helper(ReaderProcess::defaultProgram());
            const ContentExtractor::Body body = helper.call(request, CancellationToken());
            QVERIFY(body.thumbnail);
            thumbnails.append(*body.thumbnail);
        }
        qunsetenv("MALLOC_PERTURB_");
        QCOMPARE(thumbnails.at(0), thumbnails.at(1));
    }

    void paletteIndexOutOfRangeIsBlack()
    {
        // Index 0 is red and 1 blue; everything past the two-colour palette is drawn black.
        const Readers::DecodedImage decoded = decodeFile(imageFixture(QStringLiteral("palette-index.bmp")));
        const QImage &picture = decoded.recognition;
        QCOMPARE(picture.size(), QSize(32, 32));
        // Pixel (x, y) of the stored rows, bottom-up, holds index (8x + 3y) mod 256.
        auto at = [&](int x, int storedRow) { return picture.pixelColor(x, 31 - storedRow); };
        QCOMPARE(at(0, 0), QColor(Qt::red));
        QCOMPARE(at(31, 3), QColor(Qt::blue)); // index 257 mod 256 = 1
        QCOMPARE(at(1, 0), QColor(Qt::black)); // index 8
        QCOMPARE(at(31, 31), QColor(Qt::black)); // index 341 mod 256 = 85
    }

    // Formats whose decoders are plug-ins or come from the media library: each gives its size,
    // a thumbnail with the right colours, and no note.
    void formats_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::newRow("WebP") << QStringLiteral("photo.webp");
        QTest::newRow("TGA") << QStringLiteral("photo.tga");
        QTest::newRow("Photoshop") << QStringLiteral("photo.psd");
        QTest::newRow("JPEG 2000") << QStringLiteral("photo.jp2");
    }
    void formats()
    {
        QFETCH(QString, fixture);
        const ExtractedContent content = await(ContentExtractor().extract(scanned(imageFixture(fixture))));
        QCOMPARE(content.details, QStringList{QStringLiteral("40\u00d720")});
        QVERIFY(content.notes.isEmpty());
        QVERIFY(content.thumbnailJPEG);
        const QImage thumbnail = QImage::fromData(*content.thumbnailJPEG, "JPEG");
        QCOMPARE(thumbnail.size(), QSize(40, 20));
        const QColor left = thumbnail.pixelColor(5, 10);
        const QColor right = thumbnail.pixelColor(34, 10);
        QVERIFY2(left.red() > 200 && left.blue() < 60 && left.green() < 60, qPrintable(left.name()));
        QVERIFY2(right.blue() > 200 && right.red() < 60 && right.green() < 60, qPrintable(right.name()));
    }

    // SVG pictures are drawn with their text; a picture or entity they name by address (here a
    // FIFO, which would hold the reader until its limit) is never opened, while a picture held in
    // the document is drawn.
    void svg_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("compressedName"); // empty: stored as written
        QTest::addColumn<QColor>("centre");
        const QByteArray text = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\"100\">\n"
            "<rect width=\"300\" height=\"100\" fill=\"#0000ff\"/><text x=\"10\" y=\"60\" font-size=\"40\" fill=\"white\">INVOICE 42</text></svg>";
        QTest::newRow("text") << text << QString() << QColor(Qt::blue);
        QTest::newRow("text, gzip-compressed (svgz)") << text << QStringLiteral("drawing.svgz") << QColor(Qt::blue);
        QTest::newRow("text, gzip-compressed, named .svg") << text << QStringLiteral("drawing.svg") << QColor(Qt::blue);
        QTest::newRow("pictures by address")
            << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"300\" height=\"100\">\n"
            "<rect width=\"300\" height=\"100\" fill=\"#0000ff\"/>\n"
            "<image width=\"300\" height=\"100\" xlink:href=\"FIFO\"/><image width=\"300\" height=\"100\" href=\"file://FIFO\"/>\n"
            "<g><image width=\"300\" height=\"100\" href=\"FIFO\"><title>x</title></image></g></svg>")
            << QString() << QColor(Qt::blue);
        QTest::newRow("external entity")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY secret SYSTEM \"file://FIFO\">]>\n"
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\"100\"><rect width=\"300\" height=\"100\" fill=\"#0000ff\"/>\n"
            "<text x=\"10\" y=\"60\">&secret;</text></svg>")
            << QString() << QColor(Qt::blue);
        // A 1 × 1 red PNG.
        QTest::newRow("picture held in the document")
            << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"300\" height=\"100\">"
            "<image width=\"300\" height=\"100\" preserveAspectRatio=\"none\" xlink:href=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC\"/></svg>")
            << QString() << QColor(Qt::red);
    }
    void svg()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, compressedName);
        QFETCH(QColor, centre);
        const bool compressed = !compressedName.isEmpty();
        TestSupport::Folder folder;
        const QString fifo = folder.file(QStringLiteral("secret"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        document.replace("FIFO", QFile::encodeName(fifo));
        QString path = folder.write(QStringLiteral("drawing.svg"), document);
        if (compressed) {
            QVERIFY(QProcess::execute(QStringLiteral("gzip"), {QStringLiteral("-n"), path}) == 0);
            path = folder.file(compressedName);
            QVERIFY(QFile::rename(folder.file(QStringLiteral("drawing.svg.gz")), path));
        }

        const ExtractedContent content = await(ContentExtractor().extract(scanned(path)));
        QCOMPARE(content.notes, QStringList());
        QCOMPARE(content.details, QStringList{QStringLiteral("300\u00d7100")});
        QVERIFY(content.thumbnailJPEG);
        const QImage thumbnail = QImage::fromData(*content.thumbnailJPEG, "JPEG");
        QCOMPARE(thumbnail.size(), QSize(300, 100));
        const QColor pixel = thumbnail.pixelColor(290, 90);
        QVERIFY2(std::abs(pixel.red() - centre.red()) < 40 && std::abs(pixel.green() - centre.green()) < 40
                     && std::abs(pixel.blue() - centre.blue()) < 40,
                 qPrintable(pixel.name()));
    }

    // Reading one SVG opens no other file, however the document names it: a picture by absolute
    // or relative path (relative to the folder the application runs in), nested two deep in
    // pictures held in the document, an SVG that claims to be a PNG, a style sheet instruction on
    // a FIFO or on /dev/zero, an @import, an external entity, a use of another document. A private
    // picture, style sheet and text sit beside the drawing; the read must finish (a FIFO would
    // hold it to its limit), draw the blue drawing alone, recognise none of the private words and
    // open none of those files.
    void svgReadsNoOtherFile_data()
    {
        QTest::addColumn<QByteArray>("document");
        if (!m_private)
            m_private = privateFiles();
        const QByteArray picture = QFile::encodeName(m_private->file(QStringLiteral("private.png")));
        const QByteArray style = QFile::encodeName(m_private->file(QStringLiteral("private.css")));
        const QByteArray text = QFile::encodeName(m_private->file(QStringLiteral("private.txt")));
        const QByteArray fifo = QFile::encodeName(m_private->file(QStringLiteral("private-fifo")));
        const auto styleSheet = [](const QByteArray &address) {
            return "<?xml version=\"1.0\"?>\n<?xml-stylesheet type=\"text/css\" href=\"" + address + "\"?>\n";
        };
        const QByteArray nested = svgDrawing(pictureOf(picture));
        QTest::newRow("picture by path") << svgDrawing(pictureOf(picture));
        QTest::newRow("picture by path, one deep") << svgDrawing(pictureOf(svgData(nested)));
        QTest::newRow("picture by path, two deep") << svgDrawing(pictureOf(svgData(svgDrawing(pictureOf(svgData(nested))))));
        QTest::newRow("picture by file address, one deep") << svgDrawing(pictureOf(svgData(svgDrawing(pictureOf("file://" + picture)))));
        QTest::newRow("picture by relative path, one deep") << svgDrawing(pictureOf(svgData(svgDrawing(pictureOf("private.png")))));
        QTest::newRow("picture by fragment, one deep") << svgDrawing(pictureOf(svgData(svgDrawing(pictureOf("#private")))));
        QTest::newRow("SVG that claims to be a PNG") << svgDrawing(pictureOf(svgData(nested, "image/png")));
        QTest::newRow("style sheet instruction on a FIFO") << svgDrawing({}, styleSheet(fifo));
        QTest::newRow("style sheet instruction on /dev/zero") << svgDrawing({}, styleSheet("/dev/zero"));
        QTest::newRow("style sheet instruction, one deep") << svgDrawing(pictureOf(svgData(svgDrawing({}, styleSheet(style)))));
        QTest::newRow("@import") << svgDrawing("<style>@import url(\"" + style + "\"); rect { stroke: black }</style>");
        QTest::newRow("url() in a style attribute") << svgDrawing("<rect width=\"10\" height=\"10\" style=\"fill: url(" + picture + ")\"/>");
        QTest::newRow("external entity")
            << svgDrawing("<text x=\"10\" y=\"60\" font-size=\"30\">&secret;</text>",
                          "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [<!ENTITY secret SYSTEM \"file://" + text + "\">]>\n");
        QTest::newRow("use of another document") << svgDrawing("<use xlink:href=\"" + picture + ".svg#all\"/>");
    }
    void svgReadsNoOtherFile()
    {
        QFETCH(QByteArray, document);
        const QString path = m_private->write(QStringLiteral("drawing.svg"), document);

        // The helper starts in this folder as the application would in the person's home.
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_private->path()));
        OpenWatch watch(m_private->path());
        std::optional<ContentExtractor::Body> body;
        QString failure;
        try {
            ReaderProcess helper(ReaderProcess::defaultProgram());
            body = helper.call({ReaderProtocol::Reader::Image, path}, CancellationToken(), 15s);
        } catch (const ReaderError &error) {
            failure = error.text();
        }
        QDir::setCurrent(before);

        QVERIFY2(body, qPrintable(failure));
        QCOMPARE(watch.opened(), QStringList{QStringLiteral("drawing.svg")});
        QVERIFY2(!body->text.contains(QLatin1String("PRIVATE")) && !body->text.contains(QLatin1String("PAYSLIP")), qPrintable(body->text));
        QVERIFY(body->thumbnail);
        const QImage thumbnail = QImage::fromData(*body->thumbnail, "JPEG");
        QCOMPARE(thumbnail.size(), QSize(300, 100));
        for (const QPoint at : {QPoint(150, 50), QPoint(290, 90), QPoint(10, 10)}) {
            const QColor pixel = thumbnail.pixelColor(at);
            QVERIFY2(pixel.blue() > 200 && pixel.red() < 60 && pixel.green() < 60, qPrintable(pixel.name()));
        }
    }

    // What a drawing holds itself is still drawn: a PNG held in it and a part of the document used
    // again. (An SVG picture held in it is left out, as the table above shows.)
    void svgDrawsWhatItHolds_data()
    {
        QTest::addColumn<QByteArray>("document");
        // A 1 × 1 red PNG.
        const QByteArray red = "data:image/png;base64,\n iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC";
        QTest::newRow("PNG") << svgDrawing(pictureOf(red));
        QTest::newRow("use of a fragment")
            << svgDrawing("<defs><rect id=\"all\" width=\"300\" height=\"100\" fill=\"#ff0000\"/></defs><use xlink:href=\"#all\"/>");
    }
    void svgDrawsWhatItHolds()
    {
        QFETCH(QByteArray, document);
        TestSupport::Folder folder;
        const ExtractedContent content = await(ContentExtractor().extract(scanned(folder.write(QStringLiteral("drawing.svg"), document))));
        QCOMPARE(content.notes, QStringList());
        QVERIFY(content.thumbnailJPEG);
        const QColor pixel = QImage::fromData(*content.thumbnailJPEG, "JPEG").pixelColor(150, 50);
        QVERIFY2(pixel.red() > 200 && pixel.blue() < 60 && pixel.green() < 60, qPrintable(pixel.name()));
    }

    // An SVG that is not well-formed XML cannot be made safe to draw: it is refused.
    void brokenSvgIsRefused()
    {
        TestSupport::Folder folder;
        const QString path = folder.write(QStringLiteral("drawing.svg"), svgDrawing("<rect width=\"1\"></svg>"));
        const ExtractedContent content = await(ContentExtractor().extract(scanned(path)));
        QCOMPARE(content.notes, QStringList{QStringLiteral("content unreadable")});
        QVERIFY(!content.thumbnailJPEG);
        QVERIFY(content.excerpt.isEmpty());
    }

    void scannedTiffIsRecognised()
    {
        const ExtractedContent content = await(ContentExtractor().extract(scanned(imageFixture(QStringLiteral("scan.tif")))));
        QCOMPARE(content.details, QStringList{QStringLiteral("1000\u00d7360")});
        QVERIFY(content.notes.isEmpty());
        QVERIFY2(content.excerpt.contains(QStringLiteral("Water bill for April")) && content.excerpt.contains(QStringLiteral("Amount due 31 EUR")),
                 qPrintable(content.excerpt));
        QVERIFY(content.thumbnailJPEG);
        QCOMPARE(QImage::fromData(*content.thumbnailJPEG, "JPEG").size(), QSize(512, 184));
    }

    // Pictures Qt's decoders give up on go to the media library's decoder for the same format.
    void picturesQtRefusesAreDecodedElsewhere()
    {
        const ExtractedContent scan = await(ContentExtractor().extract(scanned(imageFixture(QStringLiteral("scan-12bit.tif")))));
        QCOMPARE(scan.details, QStringList{QStringLiteral("360\u00d7100")});
        QVERIFY2(scan.excerpt.contains(QStringLiteral("Gas bill 12 EUR")), qPrintable(scan.excerpt));
        QVERIFY(scan.thumbnailJPEG);
        QCOMPARE(QImage::fromData(*scan.thumbnailJPEG, "JPEG").size(), QSize(360, 100));

        // Black on the left half, white on the right.
        const ExtractedContent bitmap = await(ContentExtractor().extract(scanned(imageFixture(QStringLiteral("plain.pbm")))));
        QCOMPARE(bitmap.details, QStringList{QStringLiteral("40\u00d720")});
        QVERIFY(bitmap.thumbnailJPEG);
        const QImage thumbnail = QImage::fromData(*bitmap.thumbnailJPEG, "JPEG");
        QCOMPARE(thumbnail.size(), QSize(40, 20));
        QVERIFY2(qGray(thumbnail.pixel(5, 10)) < 40, qPrintable(thumbnail.pixelColor(5, 10).name()));
        QVERIFY2(qGray(thumbnail.pixel(34, 10)) > 215, qPrintable(thumbnail.pixelColor(34, 10).name()));
    }

    // A decoder that reports success but leaves the picture unwritten (at 12 bits the media
    // library's TIFF decoder skips Deflate-compressed data) gives the picture's size and nothing
    // else: never a blank thumbnail, never the recognition of a blank page.
    void pictureLeftUndecodedHasNoThumbnail()
    {
        const ExtractedContent scan = await(ContentExtractor().extract(scanned(imageFixture(QStringLiteral("scan-12bit-deflate.tif")))));
        QCOMPARE(scan.details, QStringList{QStringLiteral("360\u00d7100")});
        QVERIFY2(!scan.thumbnailJPEG, "a thumbnail of a picture that was not decoded");
        QVERIFY(scan.excerpt.isEmpty());
    }

    // A picture whose own pixels hold the byte an undecoded frame is filled with (grey 90, 0x5a)
    // is decoded whole, and read. An uncompressed grey TGA goes to the media library's decoder.
    void pictureHoldingTheFillByteIsRead()
    {
        QByteArray tga("\0\0\x03\0\0\0\0\0\0\0\0\0\x28\0\x14\0\x08\x20", 18); // 40 × 20, 8-bit grey, top row first
        for (int y = 0; y < 20; ++y)
            tga += QByteArray(20, '\x5a') + QByteArray(20, '\xff');
        TestSupport::Folder folder;
        QFile file(folder.write(QStringLiteral("grey.tga"), tga));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const Readers::DecodedImage decoded = Readers::decodeImage(file, QStringLiteral("tga"));
        QCOMPARE(decoded.recognition.size(), QSize(40, 20));
        QCOMPARE(qGray(decoded.recognition.pixel(5, 10)), 0x5a);
        QCOMPARE(qGray(decoded.recognition.pixel(34, 10)), 0xff);
        QVERIFY(decoded.thumbnail);
    }

    // A TGA cut short gives its size and the rows it holds, the rest black, as a truncated BMP
    // does: uncompressed and run-length encoded, cut on a row's edge or inside a packet (the
    // decoder then leaves the last rows unwritten rather than refusing the file). 40 × 20, top
    // row first, red; cut after row 7.
    void truncatedTgaGivesWhatItHolds_data()
    {
        QTest::addColumn<bool>("runLength");
        QTest::addColumn<int>("kept"); // whole rows
        QTest::addColumn<QByteArray>("cut"); // what follows them
        const QByteArray red("\0\0\xff", 3); // blue, green, red
        QTest::newRow("uncompressed") << false << 7 << QByteArray();
        QTest::newRow("uncompressed, inside a row") << false << 7 << red.repeated(13);
        QTest::newRow("run-length encoded") << true << 7 << QByteArray();
        QTest::newRow("run-length encoded, inside a raw packet") << true << 7 << QByteArray(1, '\x27') + red.repeated(13);
        QTest::newRow("run-length encoded, a packet's header alone") << true << 7 << QByteArray(1, '\x93');
        QTest::newRow("run-length encoded, inside a packet's pixel") << true << 7 << QByteArray("\x93\0\0", 3);
        // The last packet, a raw one of the whole last row, cut after 13 of its 40 pixels.
        QTest::newRow("run-length encoded, inside the last packet") << true << 19 << QByteArray(1, '\x27') + red.repeated(13);
    }
    void truncatedTgaGivesWhatItHolds()
    {
        QFETCH(bool, runLength);
        QFETCH(int, kept);
        QFETCH(QByteArray, cut);
        const int width = 40, height = 20;
        QByteArray tga("\0\0\0\0\0\0\0\0\0\0\0\0", 12);
        tga[2] = char(runLength ? 10 : 2);
        tga += QByteArray("\x28\0\x14\0\x18\x20", 6); // 40 × 20, 24 bits, top row first
        for (int y = 0; y < kept; ++y) {
            const QByteArray red("\0\0\xff", 3);
            tga += runLength ? QByteArray(1, char(0x80 | (width - 1))) + red : red.repeated(width);
        }
        tga += cut;
        TestSupport::Folder folder;
        QFile file(folder.write(QStringLiteral("cut.tga"), tga));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const Readers::DecodedImage decoded = Readers::decodeImage(file, QStringLiteral("tga"));
        QVERIFY(decoded.readable);
        QCOMPARE(decoded.stored, QSize(width, height));
        QCOMPARE(decoded.recognition.size(), QSize(width, height));
        QCOMPARE(decoded.recognition.pixel(20, 3), qRgb(255, 0, 0));
        QCOMPARE(decoded.recognition.pixel(35, 19), qRgb(0, 0, 0));
        QVERIFY(decoded.thumbnail);
    }

    // A picture from the media library's decoder twice the recognition size or more is taken at a
    // whole fraction, each pixel the mean of its square: its colours, its proportions and its
    // stored size stay. A raw Photoshop file, 4200 × 12: red, then blue from column 2100.
    void largePictureFromTheMediaLibraryKeepsItsColours()
    {
        const int width = 4200, height = 12;
        QByteArray psd("8BPS\0\x01\0\0\0\0\0\0\0\x03", 14);
        for (const quint32 value : {quint32(height), quint32(width)})
            psd += QByteArray(1, char(value >> 24)) + char(value >> 16) + char(value >> 8) + char(value);
        psd += QByteArray("\0\x08\0\x03", 4) + QByteArray(12, '\0') + QByteArray("\0\0", 2); // depth 8, RGB; no extras; raw
        for (const QByteArray &channel : {QByteArray("\xff\0", 2), QByteArray("\0\0", 2), QByteArray("\0\xff", 2)}) {
            for (int y = 0; y < height; ++y)
                psd += QByteArray(width / 2, channel[0]) + QByteArray(width / 2, channel[1]);
        }
        QBuffer buffer(&psd);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        const Readers::DecodedImage decoded = Readers::decodeImage(buffer, QStringLiteral("psd"));
        QCOMPARE(decoded.stored, QSize(width, height));
        QCOMPARE(decoded.recognition.size(), QSize(2048, 5));
        QCOMPARE(decoded.recognition.pixel(10, 2), qRgb(255, 0, 0));
        QCOMPARE(decoded.recognition.pixel(2040, 2), qRgb(0, 0, 255));
    }

    // A 600-dpi A4 page of 12-bit grey takes two bytes a pixel to decode and one to keep: well
    // within the bound that keeps memory in check (4960 × 7016 at four bytes a pixel is not).
    void a4ScanAt12BitsIsRead()
    {
        const ExtractedContent page = await(ContentExtractor().extract(scanned(imageFixture(QStringLiteral("a4-600dpi-12bit.tif")))));
        QCOMPARE(page.details, QStringList{QStringLiteral("4960\u00d77016")});
        QVERIFY2(page.excerpt.contains(QStringLiteral("Water bill for April")) && page.excerpt.contains(QStringLiteral("Amount due 31 EUR")),
                 qPrintable(page.excerpt));
        QVERIFY(page.thumbnailJPEG);
        const QImage thumbnail = QImage::fromData(*page.thumbnailJPEG, "JPEG");
        QCOMPARE(thumbnail.size(), QSize(361, 512));
        QVERIFY2(qGray(thumbnail.pixel(300, 450)) > 230, "the page is white");
    }

    // Text that differs from its background in colour more than in brightness is read, as the
    // tesseract command reads it from the colour picture (a grey copy loses all of it).
    void textSetApartByColourIsRead()
    {
        const ExtractedContent sign = await(ContentExtractor().extract(scanned(imageFixture(QStringLiteral("parking-sign.jpg")))));
        QVERIFY2(sign.excerpt.contains(QStringLiteral("Parking permit")) && sign.excerpt.contains(QStringLiteral("zone 4 mill lane"), Qt::CaseInsensitive),
                 qPrintable(sign.excerpt));
    }

    // A line marked with a highlighter is read with the rest of the page, in its place. In colour
    // each band is dark in one channel and was taken for ink whole (the tesseract command loses
    // the line the same way); the grey picture reads it.
    void highlightedLineIsRead_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("yellow") << QStringLiteral("highlight-yellow.jpg");
        QTest::newRow("green") << QStringLiteral("highlight-green.jpg");
        QTest::newRow("light blue") << QStringLiteral("highlight-blue.jpg");
    }
    void highlightedLineIsRead()
    {
        QFETCH(QString, name);
        const Readers::DecodedImage decoded = decodeFile(imageFixture(name));
        QStringList lines = TextRecognizer::recognise(decoded.recognition).split(QLatin1Char('\n'));
        lines.removeAll(QString());
        const QStringList made{QStringLiteral("Invoice 2024-117 for office supplies"), QStringLiteral("Total due 1,240.00 EUR by March"),
                               QStringLiteral("Thank you for your order")};
        QCOMPARE(lines, made);
    }

    // Small print on a wide photo is read as the tesseract command reads it on a 2048-pixel copy:
    // the recognition picture is scaled down from a decode at least that large, never decoded
    // straight at half size (1536 pixels here), where the letters blur past reading.
    void smallPrintOfALargePhotoIsRead()
    {
        const ExtractedContent strip = await(ContentExtractor().extract(scanned(imageFixture(QStringLiteral("fine-print.jpg")))));
        QCOMPARE(strip.details, QStringList{QStringLiteral("3072\u00d7160")});
        QVERIFY2(strip.excerpt.contains(QStringLiteral("Invoice 4217 from Harbour Road depot"))
                     && strip.excerpt.contains(QStringLiteral("paid in full on Monday")),
                 qPrintable(strip.excerpt));
    }

    // A photo decoded in two bands at once gives Qt's decoder's picture byte for byte, whatever
    // its sampling, its size against the 2048 pixels asked for, or where the bands meet.
    void photoDecodedInBandsIsQtsPicture_data()
    {
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<int>("horizontal");
        QTest::addColumn<int>("vertical");
        QTest::addColumn<int>("space");
        QTest::addColumn<bool>("progressive");
        QTest::addColumn<int>("restartRows");
        QTest::newRow("12 MP, 4:2:0 (5/8)") << QSize(4000, 3000) << 2 << 2 << int(JCS_RGB) << false << 0;
        QTest::newRow("12 MP, 4:2:2") << QSize(4000, 3000) << 2 << 1 << int(JCS_RGB) << false << 0;
        QTest::newRow("12 MP, 4:4:4") << QSize(4000, 3000) << 1 << 1 << int(JCS_RGB) << false << 0;
        QTest::newRow("standing, 4:4:0") << QSize(3000, 4000) << 1 << 2 << int(JCS_RGB) << false << 0;
        QTest::newRow("odd size") << QSize(4001, 2999) << 2 << 2 << int(JCS_RGB) << false << 0;
        QTest::newRow("restart markers") << QSize(4000, 3000) << 2 << 2 << int(JCS_RGB) << false << 1;
        QTest::newRow("progressive: one band") << QSize(4000, 3000) << 2 << 2 << int(JCS_RGB) << true << 0;
        QTest::newRow("grey") << QSize(4000, 3000) << 1 << 1 << int(JCS_GRAYSCALE) << false << 0;
        QTest::newRow("24 MP (3/8)") << QSize(6000, 4000) << 2 << 2 << int(JCS_RGB) << false << 0;
        QTest::newRow("just above 2048: whole, then scaled") << QSize(2100, 1500) << 2 << 2 << int(JCS_RGB) << false << 0;
        QTest::newRow("small: as stored") << QSize(1200, 900) << 2 << 2 << int(JCS_RGB) << false << 0;
        QTest::newRow("too short to split") << QSize(2000, 400) << 2 << 2 << int(JCS_RGB) << false << 0;
    }
    void photoDecodedInBandsIsQtsPicture()
    {
        QFETCH(QSize, stored);
        QFETCH(int, horizontal);
        QFETCH(int, vertical);
        QFETCH(int, space);
        QFETCH(bool, progressive);
        QFETCH(int, restartRows);
        const QByteArray file = libjpegFile(grainyPicture(stored), {horizontal, vertical, J_COLOR_SPACE(space), progressive, restartRows});
        const QSize wanted = recognitionSize(stored);
        const QImage expected = qtDecoded(file, wanted);
        QVERIFY(!expected.isNull());
        for (const Readers::Bands bands : {Readers::Bands::Two, Readers::Bands::One}) {
            const std::optional<QImage> decoded = Readers::decodeJpeg(file, stored, wanted, bands);
            QVERIFY(decoded);
            QCOMPARE(decoded->size(), wanted);
            QVERIFY(samePixels(*decoded, expected));
        }
        // And the reader, which now decodes it so, hands recognition the same picture.
        QBuffer buffer;
        buffer.setData(file);
        buffer.open(QIODevice::ReadOnly);
        QVERIFY(samePixels(Readers::decodeImage(buffer, QStringLiteral("jpg")).recognition, expected));
    }

    // What the two-band decoder cannot give exactly as Qt would is left to Qt's decoder, and the
    // reader still reads it: a colour profile, CMYK, a file cut short, a header that does not match.
    void photoLeftToQt_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QSize>("stored");
        const QImage picture = grainyPicture(QSize(2600, 1800));
        QImage profiled = picture;
        profiled.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
        QByteArray withProfile;
        QBuffer buffer(&withProfile);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(profiled.save(&buffer, "JPEG", 90));
        const QByteArray plain = libjpegFile(picture, {});
        QTest::newRow("colour profile") << withProfile << picture.size();
        QTest::newRow("CMYK") << libjpegFile(picture, {1, 1, JCS_CMYK, false, 0}) << picture.size();
        QTest::newRow("cut short") << plain.left(plain.size() * 2 / 3) << picture.size();
        QTest::newRow("another size than its header") << plain << QSize(2600, 1700);
    }
    void photoLeftToQt()
    {
        QFETCH(QByteArray, file);
        QFETCH(QSize, stored);
        QVERIFY(!Readers::decodeJpeg(file, stored, recognitionSize(stored), Readers::Bands::Two));
        QBuffer buffer;
        buffer.setData(file);
        buffer.open(QIODevice::ReadOnly);
        const Readers::DecodedImage decoded = Readers::decodeImage(buffer, QStringLiteral("jpg"));
        QVERIFY(decoded.readable);
        if (stored == QSize(2600, 1800))
            QVERIFY(samePixels(decoded.recognition, qtDecoded(file, recognitionSize(stored))));
    }

    // Large pictures are recognised at 2048 pixels wide or high, with their proportions, whatever
    // fraction of the stored size the decoder reads first.
    void recognitionPictureSize_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<QSize>("recognised");
        QTest::newRow("12 MP JPEG") << QByteArray("JPEG") << QSize(4000, 3000) << QSize(2048, 1536);
        QTest::newRow("odd sizes") << QByteArray("JPEG") << QSize(4001, 3001) << QSize(2048, 1536);
        QTest::newRow("JPEG exactly twice the size") << QByteArray("JPEG") << QSize(4096, 1000) << QSize(2048, 500);
        QTest::newRow("JPEG: 48 MP") << QByteArray("JPEG") << QSize(8000, 6000) << QSize(2048, 1536);
        QTest::newRow("JPEG just above") << QByteArray("JPEG") << QSize(2600, 1000) << QSize(2048, 787);
        QTest::newRow("JPEG standing") << QByteArray("JPEG") << QSize(1000, 4200) << QSize(487, 2048);
        QTest::newRow("PNG: scaled") << QByteArray("PNG") << QSize(2100, 1000) << QSize(2048, 975);
        QTest::newRow("small: as stored") << QByteArray("JPEG") << QSize(2048, 100) << QSize(2048, 100);
    }
    void recognitionPictureSize()
    {
        QFETCH(QByteArray, format);
        QFETCH(QSize, stored);
        QFETCH(QSize, recognised);
        QImage picture(stored, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(picture.save(&buffer, format.constData()));
        buffer.close();
        buffer.open(QIODevice::ReadOnly);
        // Named as the helper names it: by the file's extension.
        const Readers::DecodedImage decoded = Readers::decodeImage(buffer, format == "JPEG" ? QStringLiteral("jpg") : QStringLiteral("png"));
        QCOMPARE(decoded.stored, stored);
        QCOMPARE(decoded.recognition.size(), recognised);
        QVERIFY(decoded.thumbnail);
        const QImage thumbnail = QImage::fromData(*decoded.thumbnail, "JPEG");
        QCOMPARE(std::max(thumbnail.width(), thumbnail.height()), std::min(512, std::max(stored.width(), stored.height())));
    }

    // The recogniser is lent the converted picture's bytes: the line length (a width that is not
    // a multiple of four pads each line) and the byte order within leptonica's words must be
    // right, or the text comes back garbled. Colour, grey, transparent and palette pictures.
    void recognisedWhateverTheFormatAndWidth_data()
    {
        QTest::addColumn<QImage::Format>("format");
        QTest::addColumn<int>("width");
        QTest::newRow("colour, width a multiple of four") << QImage::Format_RGB32 << 1000;
        QTest::newRow("colour, odd width") << QImage::Format_RGB32 << 1001;
        QTest::newRow("grey, odd width") << QImage::Format_Grayscale8 << 1003;
        QTest::newRow("grey, width two past a multiple of four") << QImage::Format_Grayscale8 << 1002;
        QTest::newRow("transparent background") << QImage::Format_ARGB32 << 999;
        QTest::newRow("palette") << QImage::Format_Indexed8 << 1001;
    }
    void recognisedWhateverTheFormatAndWidth()
    {
        QFETCH(QImage::Format, format);
        QFETCH(int, width);
        QImage page(width, 240, QImage::Format_ARGB32);
        // Dark text on a light ground; the transparent case keeps only the text opaque.
        page.fill(format == QImage::Format_ARGB32 ? QColor(Qt::transparent) : QColor(250, 244, 220));
        QPainter painter(&page);
        painter.setPen(QColor(20, 30, 90));
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 28));
        painter.drawText(40, 90, QStringLiteral("Invoice 4217 paid"));
        painter.drawText(40, 170, QStringLiteral("Harbour Road depot"));
        painter.end();
        const QImage picture = format == QImage::Format_ARGB32 ? page : page.convertToFormat(format);
        const QString text = TextRecognizer::recognise(picture);
        QVERIFY2(text.contains(QStringLiteral("Invoice 4217 paid")) && text.contains(QStringLiteral("Harbour Road depot")),
                 qPrintable(text));
    }
};

QTEST_MAIN(ImagesTest)
#include "tst_images.moc"

/*
 * Checks what the extractor reports for an item: its kind, details, excerpt, thumbnail, source
 * address and notes. Most tests put a file in a temporary folder or pick a fixture, turn the path
 * into a ScannedItem, run extract on it and compare the ExtractedContent. Others call the static
 * helpers such as kindLabel or downloadSource directly, often with items that have no file behind
 * them. The OCR warm-up counter is shared by the whole process, so the first two tests depend on
 * running first and in their order.
 */
#include "Extract/ContentExtractor.h"
#include "Platform/ContentTypes.h"
#include "Runtime/Text.h"
#include "ExtractTestSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using TestSupport::await;

namespace {

// Blocks until the extraction task has ended. The temporary extractor lives until the end of the
// full expression, so it outlasts the task that runs on it.
ExtractedContent extract(const ScannedItem &item)
{
    return await(ContentExtractor().extract(item));
}

// The name is relative to the extract fixture folder; the item is scanned from the real file, so
// its type, size and dates are those found on disk.
ExtractedContent extractFixture(const QString &name)
{
    return extract(scanned(TestSupport::fixture(QStringLiteral("extract/") + name)));
}

// Builds an item by hand for the functions that decide from its fields alone, so the path need not
// exist. Fields not passed here, such as the size and the dates, keep their defaults.
ScannedItem typedItem(const QString &path, const QString &name, const std::optional<QString> &type, bool isDirectory = false,
                      bool isPackage = false)
{
    ScannedItem item;
    item.url = path;
    item.name = name;
    item.contentType = type;
    item.isDirectory = isDirectory;
    item.isPackage = isPackage;
    return item;
}

// QVERIFY returns from this helper only: a failure is recorded, but the calling test runs on. The
// value is stored by its length without a closing zero byte, and the flag 0 lets it create the
// attribute or replace it.
void setAttribute(const QString &path, const char *name, const QByteArray &value)
{
    QVERIFY(::setxattr(QFile::encodeName(path).constData(), name, value.constData(), size_t(value.size()), 0) == 0);
}

} // namespace

// Qt Test runs the slots in the order they are declared, and a slot ending in _data supplies the
// rows for the slot of the same name. A new test that may start the OCR warm-up therefore belongs
// after the first two.
class ContentExtractorTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // First, while no warm-up has run in this process.
    void untypedFileIsReadWithoutWarmUp()
    {
        TestSupport::Folder folder;
        const QString path = folder.write(QStringLiteral("blob"), QByteArray("\x01\x02\x03", 3));
        ScannedItem item = scanned(path);
        // The name has no extension either, so nothing about the item says what it holds and the
        // kind falls back to "file".
        item.contentType.reset();
        const ExtractedContent content = extract(item);
        QCOMPARE(content.kind, QStringLiteral("file"));
        QCOMPARE(content.notes, QStringList{QStringLiteral("no readable content")});
        // Holds only while nothing earlier in this process has asked for OCR, as the counter is
        // static and is not reset between tests.
        QCOMPARE(ContentExtractor::warmUpsStarted(), 0);
    }

    void warmUpIsSharedByConcurrentCallers()
    {
        int finished = 0;
        // The counter comes in as a parameter and not as a capture: a coroutine copies its
        // parameters into its own frame, while captures stay in the lambda object.
        auto wait = [](int *done) -> QCoro::Task<void> {
            co_await ContentExtractor::warmUpOCR();
            ++*done;
        };
        // Three callers at the same moment: one warm-up, and all of them go on when it ends.
        auto a = wait(&finished);
        // A QCoro task starts running when it is created, so all three have asked for the warm-up
        // before the first await below lets any of them finish.
        auto b = wait(&finished);
        auto c = wait(&finished);
        await(std::move(a));
        await(std::move(b));
        await(std::move(c));
        QCOMPARE(finished, 3);
        QCOMPARE(ContentExtractor::warmUpsStarted(), 1);
        // A call after the warm-up has ended must return almost at once and leave the counter at
        // 1. The time limit would catch a repeated warm-up that the counter missed.
        const auto start = std::chrono::steady_clock::now();
        await(ContentExtractor::warmUpOCR());
        QVERIFY(TestSupport::elapsedMs(start) < 100);
        QCOMPARE(ContentExtractor::warmUpsStarted(), 1);
    }

    // Follows one plain text file through the whole extraction. The mixed-case name shows which
    // fields keep the case (name) and which are lowered (extension: "TXT" becomes "txt"), and the
    // 17 bytes of "Quarterly numbers" give both the size and the excerpt.
    void metadataIsFilledIn()
    {
        TestSupport::Folder folder;
        const QString path = folder.write(QStringLiteral("Report.TXT"), "Quarterly numbers");
        setAttribute(path, "user.xdg.origin.url", "https://example.com/files/Report.TXT?x=1");
        const ScannedItem item = scanned(path);
        const ExtractedContent content = extract(item);
        QCOMPARE(content.name, QStringLiteral("Report.TXT"));
        QCOMPARE(content.fileExtension, QStringLiteral("txt"));
        QCOMPARE(content.typeIdentifier, item.contentType);
        QCOMPARE(content.kind, ContentTypes::description(QStringLiteral("text/plain")));
        QCOMPARE(content.size, qint64(17));
        QCOMPARE(content.created, item.created);
        QCOMPARE(content.modified, item.modified);
        // The address is passed on with its query string, exactly as the attribute holds it.
        QCOMPARE(content.sourceURL, std::optional<QString>(QStringLiteral("https://example.com/files/Report.TXT?x=1")));
        QCOMPARE(content.excerpt, QStringLiteral("Quarterly numbers"));
        // Plain text that was read needs no detail and no note; a note here would mean that
        // content was skipped or could not be read.
        QVERIFY(content.details.isEmpty());
        QVERIFY(content.notes.isEmpty());
        QVERIFY(!content.onDeviceDescription);
    }

    // The rows go down the order of choice: a folder is "folder", a type with a description uses
    // it, then the extension in upper case plus " file", and last plain "file". A type nobody can
    // describe, "no/such", falls through to the extension just as a missing type does.
    void kindLabel_data()
    {
        QTest::addColumn<ScannedItem>("item");
        QTest::addColumn<QString>("expected");
        QTest::newRow("folder") << typedItem(QStringLiteral("/x/Stuff"), QStringLiteral("Stuff"), ContentTypes::directory, true)
                                << QStringLiteral("folder");
        QTest::newRow("typed") << typedItem(QStringLiteral("/x/a.pdf"), QStringLiteral("a.pdf"), QStringLiteral("application/pdf"))
                               << ContentTypes::description(QStringLiteral("application/pdf"));
        QTest::newRow("no type, no extension") << typedItem(QStringLiteral("/x/README"), QStringLiteral("README"), std::nullopt)
                                               << QStringLiteral("file");
        QTest::newRow("no type, extension") << typedItem(QStringLiteral("/x/a.xyz"), QStringLiteral("a.xyz"), std::nullopt)
                                            << QStringLiteral("XYZ file");
        QTest::newRow("unknown type, extension") << typedItem(QStringLiteral("/x/a.qqq"), QStringLiteral("a.qqq"), QStringLiteral("no/such"))
                                                 << QStringLiteral("QQQ file");
    }
    void kindLabel()
    {
        QFETCH(ScannedItem, item);
        QFETCH(QString, expected);
        QCOMPARE(ContentExtractor::kindLabel(item), expected);
        // The "typed" row takes its expected text from ContentTypes::description as well, so two
        // empty strings would agree there. This line makes sure that the label has words in it.
        QVERIFY(!ContentExtractor::kindLabel(typedItem(QStringLiteral("/x/a.pdf"), QStringLiteral("a.pdf"), QStringLiteral("application/pdf"))).isEmpty());
    }

    // The origin is looked at before the referrer. The first of the two that begins with "http" is
    // taken, and if neither does, the first one present is.
    void downloadSource_data()
    {
        QTest::addColumn<QByteArray>("origin");
        QTest::addColumn<QByteArray>("referrer");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("none") << QByteArray() << QByteArray() << std::optional<QString>();
        QTest::newRow("origin") << QByteArray("https://a.example/f.pdf") << QByteArray("https://a.example/")
                                << std::optional<QString>(QStringLiteral("https://a.example/f.pdf"));
        QTest::newRow("referrer alone") << QByteArray() << QByteArray("http://b.example/page")
                                        << std::optional<QString>(QStringLiteral("http://b.example/page"));
        // "blob:abc" comes first but is no web address, so the referrer is reported although an
        // origin exists.
        QTest::newRow("first http entry wins") << QByteArray("blob:abc") << QByteArray("https://c.example/")
                                               << std::optional<QString>(QStringLiteral("https://c.example/"));
        QTest::newRow("no http entry: the first") << QByteArray("ftp://d.example/x") << QByteArray("file:///tmp/y")
                                                  << std::optional<QString>(QStringLiteral("ftp://d.example/x"));
        // The length of 25 is the 24 characters of the text and one zero byte, which must not turn
        // up in the result. Beginning with "http" is enough to be taken; the rest is not parsed as
        // a URL.
        QTest::newRow("as recorded, not checked") << QByteArray("httpnonsense with spaces\0", 25) << QByteArray()
                                                  << std::optional<QString>(QStringLiteral("httpnonsense with spaces"));
    }
    void downloadSource()
    {
        QFETCH(QByteArray, origin);
        QFETCH(QByteArray, referrer);
        QFETCH(std::optional<QString>, expected);
        TestSupport::Folder folder;
        const QString path = folder.write(QStringLiteral("f.pdf"), "x");
        // An empty column means that the attribute is not there at all, which differs from an
        // attribute holding an empty value.
        if (!origin.isEmpty())
            setAttribute(path, "user.xdg.origin.url", origin);
        if (!referrer.isEmpty())
            setAttribute(path, "user.xdg.referrer.url", referrer);
        QCOMPARE(ContentExtractor::downloadSource(path), expected);
    }

    // Only the target carries an origin. Reading the attribute through the link would return the
    // target's address, so an empty result shows that the link is not followed.
    void downloadSourceOfALinkIsNotTheTargets()
    {
        TestSupport::Folder folder;
        const QString target = folder.write(QStringLiteral("private.txt"), "x");
        setAttribute(target, "user.xdg.origin.url", "https://secret.example/");
        const QString link = folder.file(QStringLiteral("link.txt"));
        QVERIFY(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0);
        QCOMPARE(ContentExtractor::downloadSource(link), std::optional<QString>());
    }

    // Decides by the name and its type without looking inside. Office, e-book and Pages files are
    // often zip containers themselves, so the rows that expect false keep them from being turned
    // away as archives.
    void installerOrArchive_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isPackage");
        QTest::addColumn<bool>("expected");
        QTest::newRow("zip") << QStringLiteral("a.zip") << false << true;
        QTest::newRow("upper-case DMG") << QStringLiteral("Setup.DMG") << false << true;
        // Only the last suffix, "gz", counts here, so "src.tar.gz" needs no entry of its own.
        QTest::newRow("tar.gz through gz") << QStringLiteral("src.tar.gz") << false << true;
        QTest::newRow("deb by type") << QStringLiteral("tool.deb") << false << true;
        QTest::newRow("AppImage by type") << QStringLiteral("tool.AppImage") << false << true;
        QTest::newRow("app bundle") << QStringLiteral("Tool.app") << true << true;
        QTest::newRow("docx is no archive") << QStringLiteral("a.docx") << false << false;
        QTest::newRow("odt is no archive") << QStringLiteral("a.odt") << false << false;
        QTest::newRow("epub is no archive") << QStringLiteral("a.epub") << false << false;
        QTest::newRow("xlsx is no archive") << QStringLiteral("a.xlsx") << false << false;
        QTest::newRow("pages is no archive") << QStringLiteral("a.pages") << false << false;
        QTest::newRow("pdf") << QStringLiteral("a.pdf") << false << false;
    }
    void installerOrArchive()
    {
        QFETCH(QString, name);
        QFETCH(bool, isPackage);
        QFETCH(bool, expected);
        // Nothing exists at this path, so the answer can come only from the name, the type made
        // from it and the flags.
        const QString path = QStringLiteral("/nowhere/") + name;
        // One flag stands for both folder and package, as an application bundle such as Tool.app
        // is a directory that is treated as one item.
        const ScannedItem item = typedItem(path, name, ContentTypes::forEntry(path, isPackage, isPackage, false), isPackage, isPackage);
        QCOMPARE(ContentExtractor::isInstallerOrArchive(item), expected);
    }

    // Without a type the extension decides alone: "a.xip" is still an archive, while "blob" has no
    // extension and is not.
    void untypedItemIsNoArchiveUnlessItsExtensionSays()
    {
        QVERIFY(!ContentExtractor::isInstallerOrArchive(typedItem(QStringLiteral("/x/blob"), QStringLiteral("blob"), std::nullopt)));
        QVERIFY(ContentExtractor::isInstallerOrArchive(typedItem(QStringLiteral("/x/a.xip"), QStringLiteral("a.xip"), std::nullopt)));
    }

    void folderDetail_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << 0 << QStringLiteral("0 items");
        QTest::newRow("one") << 1 << QStringLiteral("1 item: f01");
        // At most twenty names are listed, but the count in front stays the true one, so 25 files
        // give "25 items: " followed by f01 to f20.
        QStringList twenty;
        for (int i = 1; i <= 20; ++i)
            twenty.append(QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0')));
        QTest::newRow("twenty-five") << 25 << QStringLiteral("25 items: ") + twenty.join(QStringLiteral(", "));
    }
    void folderDetail()
    {
        QFETCH(int, entries);
        QFETCH(QString, expected);
        TestSupport::Folder folder;
        const QString path = folder.makeFolder(QStringLiteral("Stuff.zip")); // a plain folder, whatever its name
        // Two digits with a leading zero make the order by name match the order by number; without
        // it f10 would sort before f2 and the expected list would be wrong.
        for (int i = 1; i <= entries; ++i)
            folder.write(QStringLiteral("Stuff.zip/f%1").arg(i, 2, 10, QLatin1Char('0')), "x");
        // Hidden entries are neither counted nor listed: the "empty" row still expects "0 items"
        // with this file in place.
        folder.write(QStringLiteral("Stuff.zip/.hidden"), "x");
        const ExtractedContent content = extract(scanned(path));
        QCOMPARE(content.kind, QStringLiteral("folder"));
        QCOMPARE(content.details, QStringList{expected});
        QVERIFY(content.notes.isEmpty());
    }

    // The bundle is a folder on disk, yet it gets the archive note and no "1 item: Contents"
    // detail, so the archive check has to come before folders are listed.
    void applicationBundleIsNotOpened()
    {
        TestSupport::Folder folder;
        folder.write(QStringLiteral("Tool.app/Contents/Info.plist"), "<plist/>");
        const ExtractedContent content = extract(scanned(folder.file(QStringLiteral("Tool.app"))));
        QCOMPARE(content.notes, QStringList{QStringLiteral("installer/archive, not opened")});
        QVERIFY(content.details.isEmpty());
    }

    // The empty excerpt matters as much as the note: neither entry names nor text may come out of
    // the archive.
    void archiveFixtureIsNotOpened()
    {
        const ExtractedContent content = extractFixture(QStringLiteral("archive.zip"));
        QCOMPARE(content.notes, QStringList{QStringLiteral("installer/archive, not opened")});
        QVERIFY(content.excerpt.isEmpty());
    }

    void sizeLimit_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QStringList>("notes");
        // The limit is 200 × 1024 × 1024 = 209715200 bytes and still allows a file of exactly that
        // size; one byte more is skipped.
        QTest::newRow("at the limit: read") << QStringLiteral("a.txt") << qint64(209715200) << QStringList();
        QTest::newRow("one byte over") << QStringLiteral("a.txt") << qint64(209715201) << QStringList{QStringLiteral("content skipped: over 200 MB")};
        // This item is over the limit too, but carries only the archive note, which fixes the
        // order of the two checks.
        QTest::newRow("big zip: archive first") << QStringLiteral("a.zip") << qint64(300000000)
                                                << QStringList{QStringLiteral("installer/archive, not opened")};
    }
    void sizeLimit()
    {
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(QStringList, notes);
        TestSupport::Folder folder;
        // The real file holds 9 bytes. Setting the size on the item tests the limit without
        // writing 200 MB to disk.
        ScannedItem item = scanned(folder.write(name, "some text"));
        item.size = size; // only the scanned size decides
        QCOMPARE(extract(item).notes, notes);
    }

    void excerptCut_data()
    {
        QTest::addColumn<qsizetype>("length");
        QTest::addColumn<QString>("expected");
        QTest::newRow("1500 stays") << qsizetype(1500) << QString(1500, QLatin1Char('a'));
        // A cut text keeps 1499 letters and not 1500, which leaves room for the ellipsis within
        // the limit. A text of exactly 1500 is not cut and gets no mark.
        QTest::newRow("1501 cut") << qsizetype(1501) << QString(1499, QLatin1Char('a')) + Text::ellipsis;
    }
    void excerptCut()
    {
        QFETCH(qsizetype, length);
        QFETCH(QString, expected);
        QCOMPARE(ContentExtractor::excerpt(QString(length, QLatin1Char('a'))), expected);
    }

    void plainText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("details");
        QTest::newRow("utf-8") << QByteArray("caf\xc3\xa9\nline two") << QStringLiteral("caf\u00e9\nline two") << QStringList();
        // The literal is split because "\xffb" would be read as one hexadecimal escape that
        // swallows the letter b.
        QTest::newRow("invalid utf-8 replaced") << QByteArray("a\xff" "b") << QStringLiteral("a\ufffdb") << QStringList();
        // The explicit lengths are needed here and in the next row, since a string taken from a
        // bare pointer would end at its first zero byte. Three zero bytes are tolerated and kept
        // in the text; the fourth turns the file into "binary data" with no text at all.
        QTest::newRow("three zero bytes: text") << QByteArray("a\0b\0c\0d", 7) << QString::fromUtf8("a\0b\0c\0d", 7) << QStringList();
        QTest::newRow("four zero bytes: binary") << QByteArray("a\0b\0c\0d\0", 8) << QString() << QStringList{QStringLiteral("binary data")};
        // Ten zero bytes would be more than enough for "binary data", but they lie past the first
        // 4096 bytes, where zeros are no longer counted. The expected 1500 letters show that
        // plainText itself already shortens the text.
        QByteArray lateZeros(4096, 'x');
        lateZeros += QByteArray(10, '\0');
        QTest::newRow("zeros after 4096 bytes don't count") << lateZeros << QString(1500, QLatin1Char('x')) << QStringList();
        // An empty file is empty text, not binary data, and is not an error.
        QTest::newRow("empty") << QByteArray() << QString() << QStringList();
    }
    void plainText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QFETCH(QStringList, details);
        TestSupport::Folder folder;
        // Calls the text reader directly, so the body is seen before the extractor makes an
        // ExtractedContent of it and adds notes.
        const ContentExtractor::Body body = ContentExtractor::plainText(folder.write(QStringLiteral("a.txt"), bytes));
        QCOMPARE(body.text, text);
        QCOMPARE(body.details, details);
        QVERIFY(!body.thumbnail);
    }

    void longTextFileIsReadTo16KiB()
    {
        TestSupport::Folder folder;
        QByteArray bytes;
        // Adds ten bytes at a time and stops at exactly 20000, which is beyond 16 KiB (16384
        // bytes).
        while (bytes.size() < 20000)
            bytes += "0123456789";
        const ExtractedContent content = extract(scanned(folder.write(QStringLiteral("long.txt"), bytes)));
        // There is no ellipsis at the end, unlike in excerptCut: the text reader has already
        // shortened the text to 1500 characters, so the excerpt step finds nothing left to cut.
        QCOMPARE(content.excerpt, QString::fromLatin1(bytes.left(1500)));
        QVERIFY(content.notes.isEmpty());
    }

    void textFixtures_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("excerpt");
        QTest::addColumn<QStringList>("details");
        QTest::newRow("utf-8") << QStringLiteral("notes-utf8.txt") << QStringLiteral("Grocery list\n\n- apples\n- caf\u00e9 beans\n")
                               << QStringList();
        // UTF-16 stores a zero byte with each plain Latin letter, so a few letters are enough to
        // pass the limit of three zeros.
        QTest::newRow("utf-16 is binary") << QStringLiteral("notes-utf16.txt") << QString() << QStringList{QStringLiteral("binary data")};
        QTest::newRow("binary log") << QStringLiteral("binary.log") << QString() << QStringList{QStringLiteral("binary data")};
    }
    void textFixtures()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, excerpt);
        QFETCH(QStringList, details);
        const ExtractedContent content = extractFixture(fixture);
        QCOMPARE(content.excerpt, excerpt);
        QCOMPARE(content.details, details);
        // Binary data is a finding and is reported in the details; the file was read, so there is
        // no note about unreadable content.
        QVERIFY(content.notes.isEmpty());
    }

    // Opening a FIFO for reading normally waits until someone opens it for writing, and nobody
    // does here. A reader that opened it in the plain way would hang this test for good, so the
    // file's kind must be settled without waiting.
    void fifoNeverBlocks()
    {
        TestSupport::Folder folder;
        const QString path = folder.file(QStringLiteral("notes.txt"));
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        const auto start = std::chrono::steady_clock::now();
        const ExtractedContent content = extract(scanned(path));
        QVERIFY(TestSupport::elapsedMs(start) < 2000);
        QCOMPARE(content.notes, QStringList{QStringLiteral("content unreadable")});
        QVERIFY(content.excerpt.isEmpty());
    }

    // The same trap by another route: the name makes the item a PDF, which is not read by the
    // plain text reader. The time limit is therefore wider, but the note must be the same.
    void fifoNamedLikeADocumentNeverBlocks()
    {
        TestSupport::Folder folder;
        const QString path = folder.file(QStringLiteral("report.pdf"));
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        const auto start = std::chrono::steady_clock::now();
        const ExtractedContent content = extract(scanned(path));
        QVERIFY(TestSupport::elapsedMs(start) < 4000);
        QCOMPARE(content.notes, QStringList{QStringLiteral("content unreadable")});
    }

    void symlinkGetsNoReader_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("text") << QStringLiteral("link.txt");
        QTest::newRow("pdf") << QStringLiteral("link.pdf");
    }
    void symlinkGetsNoReader()
    {
        QFETCH(QString, name);
        TestSupport::Folder folder;
        // Both targets hold content that could be read, so following the link would show up as an
        // excerpt or a detail instead of passing unnoticed. The tag is compared with a QByteArray
        // so that the characters are compared and not the pointers.
        const QString target = QTest::currentDataTag() == QByteArray("pdf")
            ? TestSupport::fixture(QStringLiteral("extract/one-page.pdf"))
            : folder.write(QStringLiteral("private.txt"), "the private text");
        const QString link = folder.file(name);
        QVERIFY(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0);
        ScannedItem item = scanned(link);
        item.contentType = ContentTypes::forName(name); // even when typed like its target
        const ExtractedContent content = extract(item);
        QVERIFY(content.excerpt.isEmpty());
        QVERIFY(content.details.isEmpty());
        // The note says "no readable content" and not "content unreadable": no reader was tried on
        // the link, so none has failed.
        QCOMPARE(content.notes, QStringList{QStringLiteral("no readable content")});
    }

    // Each row gives only the start of the excerpt, as the rest of the page text is not what is
    // tested here. A PDF with too little text of its own is recognised from its picture, and then
    // says so in the details.
    void pdfs_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QStringList>("details");
        QTest::addColumn<QString>("excerptStart"); // "" means empty
        QTest::newRow("one page") << QStringLiteral("one-page.pdf") << QStringList{QStringLiteral("1 page")}
                                  << QStringLiteral("Quarterly report for the garden club");
        QTest::newRow("two pages") << QStringLiteral("two-pages.pdf") << QStringList{QStringLiteral("2 pages")}
                                   << QStringLiteral("Travel itinerary: Lisbon to Porto");
        QTest::newRow("scanned") << QStringLiteral("scanned.pdf")
                                 << QStringList{QStringLiteral("1 page"), QStringLiteral("scanned, text via OCR")}
                                 << QStringLiteral("Electricity bill March");
        // Both pages are counted although the text came from recognising the first one.
        QTest::newRow("too little text: page 1 recognised")
            << QStringLiteral("sparse.pdf") << QStringList{QStringLiteral("2 pages"), QStringLiteral("scanned, text via OCR")}
            << QStringLiteral("Page 1");
        // The page count is still reported for a locked file, while its text stays empty.
        QTest::newRow("password protected") << QStringLiteral("locked.pdf")
                                            << QStringList{QStringLiteral("1 page"), QStringLiteral("password protected")} << QString();
        // A PDF that cannot be opened says so in the details and gets no note, unlike broken media
        // or documents, which get "content unreadable".
        QTest::newRow("corrupt") << QStringLiteral("corrupt.pdf") << QStringList{QStringLiteral("PDF could not be opened")} << QString();
    }
    void pdfs()
    {
        QFETCH(QString, fixture);
        QFETCH(QStringList, details);
        QFETCH(QString, excerptStart);
        const ExtractedContent content = extractFixture(fixture);
        QCOMPARE(content.details, details);
        QVERIFY(content.notes.isEmpty());
        QVERIFY(!content.thumbnailJPEG);
        // Every string starts with the empty string, so a row that expects no text needs an exact
        // comparison to prove anything.
        if (excerptStart.isEmpty())
            QCOMPARE(content.excerpt, QString());
        else
            QVERIFY2(content.excerpt.startsWith(excerptStart), qPrintable(content.excerpt));
    }

    void twoPagesAreJoined()
    {
        const ExtractedContent content = extractFixture(QStringLiteral("two-pages.pdf"));
        // "09:15." comes from the first page, and the line break before "Second page" shows that
        // the pages are joined by a newline and do not run together.
        QVERIFY2(content.excerpt.contains(QStringLiteral("09:15.")) && content.excerpt.contains(QStringLiteral("\nSecond page: hotel booking confirmed")),
                 qPrintable(content.excerpt));
        QVERIFY(!content.excerpt.contains(QStringLiteral("scanned")));
    }

    void screenshotWithAlpha()
    {
        const ExtractedContent content = extractFixture(QStringLiteral("Screen Shot 2024-05-01 at 10.00.00.png"));
        // The extra parentheses keep the commas inside the braces from being taken as separators
        // between the macro's arguments.
        QCOMPARE(content.details, (QStringList{QStringLiteral("600\u00d7200"), QStringLiteral("screenshot")}));
        QVERIFY(content.notes.isEmpty());
        QVERIFY2(content.excerpt.contains(QStringLiteral("Build failed on main")), qPrintable(content.excerpt));
        // Checked before the value is used: QVERIFY leaves the test here if there is no thumbnail,
        // so the optional is not read while empty.
        QVERIFY(content.thumbnailJPEG);
        const QImage thumbnail = QImage::fromData(*content.thumbnailJPEG, "JPEG");
        // The longer side is brought down to 512 and the other follows: 200 × 512 / 600 = 170.67,
        // which becomes 170.
        QCOMPARE(thumbnail.size(), QSize(512, 170));
        // Transparent pixels were drawn onto white, not black.
        QVERIFY(qGray(thumbnail.pixel(2, 2)) > 240);
    }

    void photoFollowsItsOrientation()
    {
        const ExtractedContent content = extractFixture(QStringLiteral("photo.jpg"));
        QCOMPARE(content.details, QStringList{QStringLiteral("40\u00d720")}); // as stored
        QVERIFY(content.thumbnailJPEG);
        const QImage thumbnail = QImage::fromData(*content.thumbnailJPEG, "JPEG");
        QCOMPARE(thumbnail.size(), QSize(20, 40)); // as shown: rotated upright, never enlarged
        // The blue band on the stored image's left ends up on top once rotated.
        QVERIFY(qBlue(thumbnail.pixel(10, 2)) > 150 && qRed(thumbnail.pixel(10, 2)) < 100);
        // Row 37 of 0 to 39 lies near the lower edge. With the blue test at the top, this tells
        // the right turn from its opposite, which has the same size. JPEG changes colours
        // slightly, so the tests use limits and not exact values.
        QVERIFY(qRed(thumbnail.pixel(10, 37)) > 150);
        QVERIFY(content.notes.isEmpty()); // a thumbnail alone is content
    }

    // The details come in a fixed order: length, codecs, then title, artist and album where the
    // file has them. The video has no such tags in its details, and its codecs are joined as
    // audio/video in one entry.
    void media_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QStringList>("details");
        QTest::newRow("song") << QStringLiteral("song.m4a")
                              << QStringList{QStringLiteral("0:02"), QStringLiteral("AAC"), QStringLiteral("title: Morning Song"),
                                             QStringLiteral("artist: The Testers"), QStringLiteral("album: Fixtures")};
        QTest::newRow("video") << QStringLiteral("clip.mp4") << QStringList{QStringLiteral("0:01"), QStringLiteral("AAC/H.264")};
    }
    void media()
    {
        QFETCH(QString, fixture);
        QFETCH(QStringList, details);
        const ExtractedContent content = extractFixture(fixture);
        QCOMPARE(content.details, details);
        QVERIFY(content.excerpt.isEmpty());
        // No thumbnail is made from the video either, only details.
        QVERIFY(!content.thumbnailJPEG);
        QVERIFY(content.notes.isEmpty());
    }

    void brokenMediaIsUnreadable()
    {
        TestSupport::Folder folder;
        // The name alone makes this an audio file; 300 times the letter z gives the media reader
        // nothing to recognise, and its failure becomes the note.
        const ExtractedContent content = extract(scanned(folder.write(QStringLiteral("broken.mp3"), QByteArray(300, 'z'))));
        QCOMPARE(content.notes, QStringList{QStringLiteral("content unreadable")});
        QVERIFY(content.details.isEmpty());
    }

    // These texts are compared in full, as they come from the document and not from recognition.
    // They show that paragraphs become newlines, that tabs and repeated spaces survive, and that
    // the accented letter, euro sign and dash in the RTF arrive as Unicode.
    void richDocuments_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("excerpt");
        QTest::newRow("docx") << QStringLiteral("letter.docx") << QStringLiteral("Dear tenant,\nThe rent rises in May.\tRegards");
        QTest::newRow("odt") << QStringLiteral("minutes.odt") << QStringLiteral("Meeting minutes\nBudget   approved\tunanimously");
        QTest::newRow("rtf") << QStringLiteral("menu.rtf") << QStringLiteral("Caf\u00e9 menu\nSoup \u20ac5 \u2014 today\tonly");
        QTest::newRow("doc") << QStringLiteral("notes.doc") << QStringLiteral("Minutes of the board meeting\nBudget approved for the new roof.");
    }
    void richDocuments()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, excerpt);
        const ExtractedContent content = extractFixture(fixture);
        QCOMPARE(content.excerpt, excerpt);
        QVERIFY(content.details.isEmpty());
        QVERIFY(content.notes.isEmpty());
    }

    // An RTFD document is a folder whose text lies in TXT.rtf. Filling it with the menu.rtf
    // fixture means that the package must give the same opening words as the single file.
    void rtfdPackage()
    {
        TestSupport::Folder folder;
        QFile rtf(TestSupport::fixture(QStringLiteral("extract/menu.rtf")));
        // If the fixture did not open, readAll would return nothing and the test would fail later
        // on an empty excerpt, for a reason hard to see.
        QVERIFY(rtf.open(QIODevice::ReadOnly));
        folder.write(QStringLiteral("Menu.rtfd/TXT.rtf"), rtf.readAll());
        const ExtractedContent content = extract(scanned(folder.file(QStringLiteral("Menu.rtfd"))));
        QVERIFY2(content.excerpt.startsWith(QStringLiteral("Caf\u00e9 menu")), qPrintable(content.excerpt));
    }

    void brokenDocumentIsUnreadable()
    {
        TestSupport::Folder folder;
        // The first four bytes are a real zip signature, as in any docx, so the failure comes from
        // reading the container and not from a check of its first bytes.
        const ExtractedContent content = extract(scanned(folder.write(QStringLiteral("broken.docx"), "PK\x03\x04 not really")));
        QCOMPARE(content.notes, QStringList{QStringLiteral("content unreadable")});
    }

    // The text is taken from the preview picture stored in the document, and the detail says so.
    // The excerpt is searched for the phrase only, since recognised text may have other characters
    // around it.
    void pagesPreviewIsRecognised()
    {
        const ExtractedContent content = extractFixture(QStringLiteral("Proposal.pages"));
        QCOMPARE(content.details, QStringList{QStringLiteral("text via preview OCR")});
        QVERIFY2(content.excerpt.contains(QStringLiteral("Project proposal")), qPrintable(content.excerpt));
        QVERIFY(content.notes.isEmpty());
    }

    // An older document is a folder: the application opens the preview inside it (two levels
    // down here) and sends it with the folder, since the helper may open nothing itself.
    void keynoteFolderPreviewIsRecognised()
    {
        TestSupport::Folder folder;
        QImage picture(900, 300, QImage::Format_RGB32);
        picture.fill(Qt::white);
        {
            // The inner block ends the painter's life before the picture is saved, so that
            // painting has finished by then.
            QPainter painter(&picture);
            painter.setPen(Qt::black);
            painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 40));
            painter.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("Project proposal"));
        }
        // QImage::save does not create folders, so the QuickLook folder has to exist first.
        QVERIFY(QDir().mkpath(folder.file(QStringLiteral("Deck.key/QuickLook"))));
        QVERIFY(picture.save(folder.file(QStringLiteral("Deck.key/QuickLook/Thumbnail.jpg")), "JPEG", 90));
        folder.write(QStringLiteral("Deck.key/preview.jpg"), "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"); // not a picture: skipped
        const ExtractedContent content = extract(scanned(folder.file(QStringLiteral("Deck.key"))));
        // This detail and the phrase below can come only from the thumbnail in QuickLook, so the
        // search went on after the first candidate turned out to be no picture.
        QCOMPARE(content.details, QStringList{QStringLiteral("text via preview OCR")});
        QVERIFY2(content.excerpt.contains(QStringLiteral("Project proposal")), qPrintable(content.excerpt));
    }

    // The package has an index file but no preview picture. It ends as "content unreadable" and
    // does not fall back to a folder listing such as "1 item: Index".
    void pagesWithoutPreviewIsUnreadable()
    {
        TestSupport::Folder folder;
        folder.write(QStringLiteral("Empty.pages/Index/Document.iwa"), "x");
        const ExtractedContent content = extract(scanned(folder.file(QStringLiteral("Empty.pages"))));
        QCOMPARE(content.notes, QStringList{QStringLiteral("content unreadable")});
    }
};

// Supplies main() with a Qt application object, which the fonts and painting in the Keynote test
// need.
QTEST_MAIN(ContentExtractorTest)
#include "tst_contentextractor.moc"

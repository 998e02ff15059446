// A folder removed while its organiser is still reading an item. The first text recognition of a
// launch warms up for up to a minute; here the stand-in reader holds its warm-up until the test
// opens a gate, so the read is still under way, for certain, when the folder goes.
//
// Its own program: the warm-up happens once per process. It is linked with the poisoned heap
// (tests/support/PoisonedHeap.cpp): freed memory reads as 0xA5 bytes and is not handed out again
// for a while, so an organiser touched after it was freed crashes the test, sanitizer or not.

#include "ModelHarness.h"

#include "Extract/ContentExtractor.h"
#include "Watch/FolderScanner.h"

#include <QFile>

class SlowReadTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void removingAFolderWhileAnItemIsReadEndsTheReadQuietly()
    {
        TestSupport::Folder gateFolder;
        const QString gate = gateFolder.file(QStringLiteral("warm-up may finish"));
        qputenv("KELVORY_READER_FAKE_WARMUP_GATE", QFile::encodeName(gate));

        ModelHarness harness;
        const QString watched = harness.home.makeFolder(QStringLiteral("Scans"));
        harness.store(watched, true);
        AppModel &model = harness.make();
        harness.bootstrap();
        QCOMPARE(model.folders().size(), 1);
        QPointer<WatchedFolder> folder = harness.folder(0);
        QPointer<Organiser> organiser = &folder->organiser();
        QTRY_VERIFY_WITH_TIMEOUT(organiser && organiser->isWatching(), 20000);

        // A new scan arrives; its pass waits for the warm-up before reading it.
        const QString scan = harness.home.write(QStringLiteral("Scans/receipt.pdf"), "%PDF-1.4\n%%EOF\n");
        QTRY_VERIFY_WITH_TIMEOUT(organiser && organiser->phase().is(Organiser::Phase::Kind::Summarising), 20000);

        harness.windows.answer = true;
        TestSupport::await(model.removeFolder(folder));
        QVERIFY(model.folders().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!folder, 20000); // the folder and its organiser are freed
        QVERIFY(!organiser);

        // The read goes on and ends with nothing left to report to.
        QFile open(gate);
        QVERIFY(open.open(QIODevice::WriteOnly));
        open.close();
        const std::optional<ScannedItem> item = FolderScanner::item(scan);
        QVERIFY(item);
        const ExtractedContent content = TestSupport::await(ContentExtractor().extract(*item));
        QVERIFY(!content.excerpt.isEmpty()); // the stand-in read the file
        // The pass's own read has ended too, and what awaited it has gone on.
        QTRY_COMPARE_WITH_TIMEOUT(ContentExtractor::extractionsUnderWay(), 0, 20000);
        QCOMPARE(ContentExtractor::warmUpsStarted(), 1);
        for (const QString &line : std::as_const(harness.log))
            QVERIFY2(!line.startsWith(QStringLiteral("Summary for")), qPrintable(line));
    }
};

QTEST_MAIN(SlowReadTest)
#include "tst_slowread.moc"

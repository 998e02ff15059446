#include "Extract/ContentExtractor.h"
#include "Extract/ReaderProcess.h"
#include "ExtractTestSupport.h"
#include "TestSupport.h"
#include "reader/Readers.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTest>

#include <chrono>
#include <sys/prctl.h>

using namespace std::chrono_literals;
using ReaderProtocol::Reader;
using TestSupport::await;
using TestSupport::elapsedMs;
using Clock = std::chrono::steady_clock;

namespace {

// The process's resident memory and its peak since the peak was last reset, in KiB.
qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Makes the peak resident memory the current one, so that the next peak is the next read's.
bool resetPeak()
{
    // The process is not dumpable (every ReaderProcess makes it so), which gives its /proc files to
    // root: as any other user it may not write this one then. The fake helper reads nothing.
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    const bool reset = refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
    ReaderProcess::keepApplicationPrivate();
    return reset;
}

// What a read cost in resident memory at its peak, over what the process held before it.
template<typename Read>
qint64 peakGrowthKiB(Read read)
{
    if (!resetPeak())
        qFatal("cannot reset the peak resident memory");
    const qint64 before = statusKiB("VmRSS:");
    read();
    return statusKiB("VmHWM:") - before;
}

// A JPEG of `size` bytes whose structure is whole: a 512 × 512 colour frame whose scan holds
// what its coded data may hold.
QByteArray wholeJPEG(qsizetype size)
{
    QByteArray jpeg("\xff\xd8", 2);
    jpeg += QByteArray("\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
    jpeg += QByteArray("\xff\xdb\x00\x43\x00", 5) + QByteArray(64, '\x01');
    jpeg += QByteArray("\xff\xc0\x00\x11\x08\x02\x00\x02\x00\x03\x01\x22\x00\x02\x11\x00\x03\x11\x00", 19);
    jpeg += QByteArray("\xff\xc4\x00\x14\x00\x01", 6) + QByteArray(15, '\0') + QByteArray(1, '\0');
    jpeg += QByteArray("\xff\xda\x00\x0c\x03\x01\x00\x02\x00\x03\x00\x00\x3f\x00", 14);
    jpeg += QByteArray(size - jpeg.size() - 2, '\x2a');
    return jpeg + QByteArray("\xff\xd9", 2);
}

// A reply with every field at the size the protocol allows.
ReaderProtocol::Reply fullest(Reader reader)
{
    ReaderProtocol::Reply reply;
    reply.ok = true;
    reply.failure = QString(ReaderProtocol::failureUnits, QLatin1Char('f'));
    reply.body.text = QString(ReaderProtocol::textUnits, QLatin1Char('t'));
    reply.body.details = QStringList(ReaderProtocol::maxDetails(reader), QString(ReaderProtocol::detailUnits, QLatin1Char('d')));
    if (ReaderProtocol::makesThumbnail(reader)) {
        reply.body.thumbnail = wholeJPEG(ContentExtractor::thumbnailLimit);
    }
    reply.confinement = ReaderProtocol::Confinement::CodeOnly;
    reply.serial = 0xffffffff;
    return reply;
}

} // namespace

Q_DECLARE_METATYPE(ReaderProtocol::Reader)

// Runs with $KELVORY_READER pointing at fake_reader, which forges replies on request (by the item's
// name), as a helper taken over by a hostile file could.
class ForgedRepliesTest : public QObject
{
    Q_OBJECT
private:
    // A file the scanner types as a PDF or a PNG picture by its content as well as its name.
    ScannedItem item(const QString &name)
    {
        const QByteArray content = name.endsWith(QLatin1String(".png")) ? QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)
                                                                          : QByteArray("%PDF-1.4\n");
        return scanned(m_items.write(name, content));
    }

    ExtractedContent extract(const QString &name) { return await(ContentExtractor().extract(item(name))); }

    TestSupport::Folder m_items;
    qint64 m_normalPeakKiB = 0;

private Q_SLOTS:
    void initTestCase()
    {
        // Warm up: the first reads load code and fill caches that later reads reuse.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(extract(QStringLiteral("warm%1.pdf").arg(i)).excerpt, QStringLiteral("read warm%1.pdf").arg(i));
        QCOMPARE(extract(QStringLiteral("warm.png")).notes, QStringList());
        for (int i = 0; i < 3; ++i) {
            const QString name = QStringLiteral("normal%1.pdf").arg(i);
            m_normalPeakKiB = std::max(m_normalPeakKiB, peakGrowthKiB([&] { QCOMPARE(extract(name).excerpt, QStringLiteral("read ") + name); }));
        }
        qInfo("a normal read: the resident peak grows by %lld KiB", m_normalPeakKiB);
    }

    // Whatever the helper sends, the item ends as unreadable or as what its reader could give back,
    // within a few MB of a normal read's memory; the next item is read by a helper that is not
    // the broken one, and gets its own reply.
    void forgedReplyEndsBounded_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QString>("excerpt");
        QTest::addColumn<bool>("helperReplaced");

        QTest::newRow("a thumbnail from the image reader") << "jpeg.png" << true << "read jpeg.png" << false;
        QTest::newRow("a 40 MB thumbnail") << "bigjpeg.png" << false << "" << true;
        QTest::newRow("a thumbnail that is not a JPEG") << "notjpeg.png" << false << "" << true;
        QTest::newRow("a thumbnail with filler between its markers") << "fillerjpeg.png" << true << "read fillerjpeg.png" << false;
        QTest::newRow("a thumbnail from a text reader") << "jpeg.pdf" << false << "" << true;
        QTest::newRow("16 million empty details") << "nulls.pdf" << false << "" << true;
        QTest::newRow("a count of 16 million details") << "claims.pdf" << false << "" << true;
        QTest::newRow("six details") << "six.pdf" << false << "" << true;
        QTest::newRow("a detail of 1,100 characters") << "longdetail.pdf" << false << "" << true;
        QTest::newRow("a text of 17,000 characters") << "longtext.pdf" << false << "" << true;
        QTest::newRow("a page count no PDF holds") << "bigpage.pdf" << false << "" << true;
        QTest::newRow("a 60 MB reply announced, nothing sent") << "silent.pdf" << false << "" << true;
        QTest::newRow("no reply: the helper ends") << "exit.pdf" << false << "" << true;
        QTest::newRow("two replies, every time") << "twice.pdf" << false << "" << true;
        QTest::newRow("two replies from the first helper") << "twiceonce.pdf" << true << "read twiceonce.pdf from %PDF-1.4" << true;
        QTest::newRow("an earlier item's reply, every time") << "stale.pdf" << false << "" << true;
        QTest::newRow("an earlier item's reply from the first helper") << "staleonce.pdf" << true << "read staleonce.pdf from %PDF-1.4" << true;
        QTest::newRow("a flood of replies") << "flood.pdf" << false << "" << true;
        QTest::newRow("a second reply 200 ms later") << "late.pdf" << true << "read late.pdf" << true;
    }
    void forgedReplyEndsBounded()
    {
        QFETCH(QString, name);
        QFETCH(bool, readable);
        QFETCH(QString, excerpt);
        QFETCH(bool, helperReplaced);

        QCOMPARE(extract(QStringLiteral("before.pdf")).excerpt, QStringLiteral("read before.pdf"));
        const int helper = ReaderProcess::shared().processId();
        ExtractedContent content;
        const auto start = Clock::now();
        const qint64 peak = peakGrowthKiB([&] { content = extract(name); });
        const qint64 elapsed = elapsedMs(start);
        qInfo("the resident peak grew by %lld KiB in %lld ms", peak, elapsed);

        if (readable) {
            QCOMPARE(content.notes, QStringList());
            QCOMPARE(content.excerpt, excerpt);
            // A thumbnail that is not whole is left out; the item keeps the rest.
            QCOMPARE(content.thumbnailJPEG.has_value(), name.endsWith(QLatin1String(".png")) && !name.startsWith(QLatin1String("filler")));
        } else {
            QCOMPARE(content.notes, QStringList{QStringLiteral("content unreadable")});
            QCOMPARE(content.excerpt, QString());
            QCOMPARE(content.details, QStringList());
            QVERIFY(!content.thumbnailJPEG);
        }
        // Refused as it arrives, not when the read's time runs out.
        QVERIFY2(elapsed < 3000, qPrintable(QString::number(elapsed)));
        QVERIFY2(peak <= m_normalPeakKiB + 4 * 1024,
                 qPrintable(QStringLiteral("peak grew by %1 KiB, a normal read by %2 KiB").arg(peak).arg(m_normalPeakKiB)));

        const ExtractedContent next = extract(QStringLiteral("next.pdf"));
        QCOMPARE(next.excerpt, QStringLiteral("read next.pdf"));
        QCOMPARE(next.notes, QStringList());
        QCOMPARE(ReaderProcess::shared().processId() != helper, helperReplaced);
    }

    // The reason a broken helper was ended says what it sent, for the log (its start here).
    void brokenHelperIsNamedInTheFailure_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("failure");
        QTest::newRow("frame") << "bigjpeg.png" << "the reader sent a reply of 419";
        QTest::newRow("thumbnail") << "notjpeg.png" << "the reader sent a thumbnail that is not a JPEG";
        QTest::newRow("reader") << "jpeg.pdf" << "the reader sent a thumbnail from a reader that makes none";
        QTest::newRow("details") << "claims.pdf" << "the reader sent 16000000 details, more than the reader gives";
        QTest::newRow("second reply") << "twice.pdf" << "the reader sent more than one reply";
        QTest::newRow("another request's") << "stale.pdf" << "the reader sent a reply to another request";
    }
    void brokenHelperIsNamedInTheFailure()
    {
        QFETCH(QString, name);
        QFETCH(QString, failure);
        ReaderProcess process(ReaderProcess::defaultProgram());
        const Reader reader = name.endsWith(QLatin1String(".png")) ? Reader::Image : Reader::PDF;
        try {
            process.call({reader, m_items.write(name, "%PDF-1.4\n")}, {});
            QFAIL("expected a failure");
        } catch (const ReaderError &error) {
            QVERIFY2(error.text().startsWith(failure), qPrintable(error.text()));
        }
    }

    // An honest reply at every bound still passes, in a frame within the limit; one unit, entry or
    // byte past a bound does not.
    void boundsHoldTheFullestHonestReply_data()
    {
        QTest::addColumn<Reader>("reader");
        for (const Reader reader : {Reader::WarmUp, Reader::PDF, Reader::Image, Reader::Media, Reader::IWork, Reader::RichText, Reader::Probe})
            QTest::addRow("reader %d", int(reader)) << reader;
    }
    void boundsHoldTheFullestHonestReply()
    {
        QFETCH(Reader, reader);
        ReaderProtocol::Reply reply = fullest(reader);
        ReaderProtocol::fit(reply, reader);
        const QByteArray payload = ReaderProtocol::encode(reply);
        QCOMPARE(payload.size(), qsizetype(ReaderProtocol::maxReplyBytes(reader)));
        QCOMPARE(ReaderProtocol::decodeReply(payload, reader), std::optional(reply));

        using Reply = ReaderProtocol::Reply;
        const std::vector<std::pair<const char *, std::function<void(Reply &)>>> pastBounds = {
            {"text", [](Reply &r) { r.body.text += QLatin1Char('t'); }},
            {"detail", [](Reply &r) { r.body.details.append(QStringLiteral("d")); }},
            {"failure", [](Reply &r) { r.failure += QLatin1Char('f'); }},
            // Still a JPEG by its signature: one byte too long from the image reader, any from another.
            {"thumbnail", [](Reply &r) { r.body.thumbnail = r.body.thumbnail.value_or(QByteArray("\xff\xd8\xff\xe0\xff\xd9")).insert(3, 'j'); }},
        };
        for (const auto &[what, change] : pastBounds) {
            Reply over = fullest(reader);
            ReaderProtocol::fit(over, reader);
            change(over);
            QVERIFY2(!ReaderProtocol::decodeReply(ReaderProtocol::encode(over), reader), what);
        }
    }

    // A thumbnail is kept only when its structure is whole: what lies between its first and
    // last bytes is what an encoder writes, not filler to send to the model as a picture.
    void thumbnailIsWholeJPEG_data()
    {
        QTest::addColumn<QByteArray>("jpeg");
        QTest::addColumn<bool>("whole");
        QImage picture(512, 384, QImage::Format_RGB32);
        picture.fill(QColor(40, 90, 160));
        const QByteArray thumbnail = Readers::jpeg(picture).value_or(QByteArray());
        QImage grey(8, 8, QImage::Format_Grayscale8);
        grey.fill(128);
        const QByteArray small = Readers::jpeg(grey).value_or(QByteArray());
        const qsizetype frame = thumbnail.indexOf("\xff\xc0");
        const qsizetype scan = thumbnail.indexOf("\xff\xda");
        const QByteArray comment = QByteArray("\xff\xfe\x00\x07filler", 9);

        QTest::newRow("a thumbnail the reader makes") << thumbnail << true;
        QTest::newRow("a grey one") << small << true;
        QTest::newRow("a full-size one") << wholeJPEG(ContentExtractor::thumbnailLimit) << true;
        QTest::newRow("filler between its markers") << (QByteArray("\xff\xd8\xff\xe0", 4) + QByteArray(250'000, 'j') + QByteArray("\xff\xd9", 2)) << false;
        QTest::newRow("filler after its end") << (thumbnail.chopped(2) + "\xff\xd9" + QByteArray(1000, 'j') + "\xff\xd9") << false;
        QTest::newRow("a comment") << QByteArray(thumbnail).insert(scan, comment) << false;
        QTest::newRow("another application's segment") << QByteArray(thumbnail).insert(scan, QByteArray("\xff\xe1\x00\x07filler", 9)) << false;
        QTest::newRow("a second frame") << QByteArray(thumbnail).insert(scan, thumbnail.mid(frame, scan - frame)) << false;
        QTest::newRow("no scan") << (thumbnail.left(scan) + "\xff\xd9") << false;
        QTest::newRow("a segment longer than the file") << QByteArray(thumbnail).replace(frame + 2, 2, "\x7f\xff") << false;
        QTest::newRow("a frame wider than a thumbnail") << wholeJPEG(4096).replace(96, 2, "\x02\x01") << false; // 513 wide
        QTest::newRow("a tiny frame's scan holding 250 KB") << (small.left(small.indexOf("\xff\xd9")) + QByteArray(250'000, '\x2a') + "\xff\xd9")
                                                             << false;
        QTest::newRow("a marker inside the scan") << (small.left(small.indexOf("\xff\xd9")) + "\xff\xc8" + QByteArray(10, '\x2a') + "\xff\xd9")
                                                   << false;
    }
    void thumbnailIsWholeJPEG()
    {
        QFETCH(QByteArray, jpeg);
        QFETCH(bool, whole);
        QVERIFY(jpeg.size() > 100);
        QCOMPARE(ReaderProtocol::isWholeJPEG(jpeg, ReaderProtocol::thumbnailSide), whole);
        // Through a reply: one that is not whole is left out, and the reply's text stays.
        ReaderProtocol::Reply reply;
        reply.ok = true;
        reply.body.text = QStringLiteral("the picture's text");
        reply.body.thumbnail = jpeg.left(ContentExtractor::thumbnailLimit);
        const std::optional<ReaderProtocol::Reply> decoded = ReaderProtocol::decodeReply(ReaderProtocol::encode(reply), Reader::Image);
        if (!ReaderProtocol::looksLikeJPEG(*reply.body.thumbnail))
            return;
        QVERIFY(decoded);
        QCOMPARE(decoded->body.text, reply.body.text);
        QCOMPARE(decoded->body.thumbnail.has_value(), whole);
    }

    void malformedRepliesAreRefused()
    {
        ReaderProtocol::Reply honest;
        honest.ok = true;
        honest.body.text = QStringLiteral("text");
        const QByteArray payload = ReaderProtocol::encode(honest);
        QVERIFY(ReaderProtocol::decodeReply(payload, Reader::PDF));
        QVERIFY(!ReaderProtocol::decodeReply(payload + 'x', Reader::PDF)); // something after it
        QVERIFY(!ReaderProtocol::decodeReply(payload.chopped(1), Reader::PDF));
        QVERIFY(!ReaderProtocol::decodeReply(QByteArray(), Reader::PDF));
        QByteArray notABool = payload;
        notABool[0] = 2;
        QVERIFY(!ReaderProtocol::decodeReply(notABool, Reader::PDF));
        QByteArray oddLength = payload;
        oddLength[8] = 7; // the text's length, 8 bytes, made odd: half a UTF-16 unit
        QVERIFY(!ReaderProtocol::decodeReply(oddLength, Reader::PDF));
        QByteArray longerThanThePayload = payload;
        longerThanThePayload[7] = 1; // the text's length: 264 bytes, where a few follow
        QVERIFY(!ReaderProtocol::decodeReply(longerThanThePayload, Reader::PDF));

        // What a reader cannot give back: text from the media reader, a body for the warm-up or
        // with a failure.
        QVERIFY(!ReaderProtocol::decodeReply(payload, Reader::Media));
        QVERIFY(!ReaderProtocol::decodeReply(payload, Reader::WarmUp));
        ReaderProtocol::Reply failed = honest;
        failed.ok = false;
        QVERIFY(!ReaderProtocol::decodeReply(ReaderProtocol::encode(failed), Reader::PDF));
        failed.body = {};
        QVERIFY(ReaderProtocol::decodeReply(ReaderProtocol::encode(failed), Reader::PDF));
    }

    // The helper cuts what a hostile file makes of its reader's output to the bounds, at a
    // character's edge: a text of letters each followed by many combining marks (one character
    // each) is cut before a letter, and ends in "…".
    void helperCutsToTheBounds()
    {
        ReaderProtocol::Reply reply;
        reply.ok = true;
        const QString zalgo = QStringLiteral("a") + QString(99, QChar(0x0301));
        for (int i = 0; i < 1000; ++i)
            reply.body.text += zalgo;
        reply.body.details = {QStringLiteral("title: ") + QString(5000, QLatin1Char('x')), QStringLiteral("2:00")};
        reply.body.thumbnail = QByteArray("\xff\xd8\xff\xd9");
        ReaderProtocol::fit(reply, Reader::Media);
        QCOMPARE(reply.body.text, QString()); // media has no text
        QCOMPARE(reply.body.details.at(0).size(), ReaderProtocol::detailUnits);
        QVERIFY(reply.body.details.at(0).endsWith(QStringLiteral("x\u2026")));
        QCOMPARE(reply.body.details.at(1), QStringLiteral("2:00"));
        QVERIFY(!reply.body.thumbnail);

        reply.body.text.clear();
        for (int i = 0; i < 1000; ++i)
            reply.body.text += zalgo;
        ReaderProtocol::fit(reply, Reader::PDF);
        QVERIFY(reply.body.text.size() <= ReaderProtocol::textUnits);
        QVERIFY(reply.body.text.endsWith(QString(99, QChar(0x0301)) + QStringLiteral("\u2026")));
        QCOMPARE(reply.body.text.size() % 100, 1);
        QVERIFY(ReaderProtocol::decodeReply(ReaderProtocol::encode(reply), Reader::PDF));
    }

    // The largest thumbnail the image reader makes, from a picture of noise (what JPEG packs
    // worst), is within what the store keeps.
    void noiseThumbnailIsWithinTheLimit()
    {
        QImage noise(512, 512, QImage::Format_RGB32);
        QRandomGenerator random(7);
        for (int y = 0; y < noise.height(); ++y) {
            auto *line = reinterpret_cast<quint32 *>(noise.scanLine(y));
            for (int x = 0; x < noise.width(); ++x)
                line[x] = random.generate() | 0xff000000;
        }
        const std::optional<QByteArray> jpeg = Readers::jpeg(noise);
        QVERIFY(jpeg);
        qInfo("512-pixel noise: a %lld-byte thumbnail", qint64(jpeg->size()));
        QVERIFY(jpeg->size() <= ContentExtractor::thumbnailLimit);
        QVERIFY(ReaderProtocol::looksLikeJPEG(*jpeg));
    }
};

QTEST_GUILESS_MAIN(ForgedRepliesTest)
#include "tst_forgedreplies.moc"

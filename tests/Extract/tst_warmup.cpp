#include "Extract/ContentExtractor.h"
#include "Extract/ReaderProcess.h"
#include "TestSupport.h"

#include <QFile>
#include <QTest>

class WarmUpTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The limit on waiting for the warm-up never cuts the warm-up short: the recogniser keeps
    // loading, and the callers keep waiting until it has.
    void warmUpOutlivesTheCallersLimit()
    {
        TestSupport::Folder folder;
        const QString gate = folder.file(QStringLiteral("warm-up may finish"));
        qputenv("FAKE_READER_WARMUP_GATE", QFile::encodeName(gate));

        bool finished = false;
        auto wait = [](bool *done) -> QCoro::Task<void> {
            co_await ContentExtractor::warmUpOCR(std::chrono::milliseconds(50));
            *done = true;
        };
        auto waiting = wait(&finished);
        QTest::qWait(500); // ten times the limit
        QVERIFY(!finished);
        const int helper = ReaderProcess::shared().processId();
        QVERIFY(helper > 0);

        QFile open(gate);
        QVERIFY(open.open(QIODevice::WriteOnly));
        open.close();
        QTRY_VERIFY_WITH_TIMEOUT(finished, 10000);
        QCOMPARE(ReaderProcess::shared().processId(), helper); // the helper was never ended
        QCOMPARE(ContentExtractor::warmUpsStarted(), 1);
        TestSupport::await(std::move(waiting));
    }
};

QTEST_MAIN(WarmUpTest)
#include "tst_warmup.moc"

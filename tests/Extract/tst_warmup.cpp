#include "Extract/ContentExtractor.h"
#include "Extract/ReaderProcess.h"
#include "ExtractTestSupport.h"
#include "Runtime/SerialExecutor.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <atomic>

using namespace std::chrono_literals;

// The warm-up is once per process, so each situation here follows from the one before. The fake
// helper's warm-up never ends unless the gate file exists: a helper stopped while it loads.
class WarmUpTest : public QObject
{
    Q_OBJECT
private:
    TestSupport::Folder m_folder;

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("KELVORY_READER_FAKE_WARMUP_GATE", QFile::encodeName(m_folder.file(QStringLiteral("never opened"))));
    }

    // A warm-up that passes its limit is ended with its helper; the callers go on.
    void stuckWarmUpIsEndedAtItsLimit()
    {
        bool finished = false;
        auto wait = [](bool *done) -> QCoro::Task<void> {
            co_await ContentExtractor::warmUpOCR(300ms);
            *done = true;
        };
        auto waiting = wait(&finished);
        const QString pidFile = m_folder.file(QStringLiteral("never opened.pid"));
        QTRY_VERIFY_WITH_TIMEOUT(!TestSupport::readFile(pidFile).isEmpty(), 10000);
        const int helper = TestSupport::readFile(pidFile).toInt();
        QVERIFY(helper > 0);
        QTRY_VERIFY_WITH_TIMEOUT(finished, 10000);
        TestSupport::await(std::move(waiting));
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QStringLiteral("/proc/%1").arg(helper)), 10000);
        QCOMPARE(ContentExtractor::warmUpsStarted(), 1);
    }

    // A picture waits for the warm-up; after a stuck one it is read by a fresh helper, and no
    // second warm-up is started.
    void readsGoOnAfterAStuckWarmUp()
    {
        const ScannedItem item = scanned(m_folder.write(QStringLiteral("photo.png"), "\x89PNG\r\n\x1a\n"));
        const ExtractedContent content = TestSupport::await(ContentExtractor().extract(item));
        QCOMPARE(content.excerpt, QStringLiteral("read photo.png"));
        QVERIFY(content.notes.isEmpty());
        QCOMPARE(ContentExtractor::warmUpsStarted(), 1);
    }

    // Quitting while a read hangs in the helper: the worker pool, which the application waits
    // for on its way out, is free at once.
    void quittingDoesNotWaitForTheHelper()
    {
        std::atomic<bool> failed = false;
        const QString path = m_folder.write(QStringLiteral("hang.pdf"));
        auto read = [&failed, path] {
            try {
                ReaderProcess::shared().call({ReaderProtocol::Reader::PDF, path}, {});
            } catch (const ReaderError &) {
                failed = true;
            }
        };
        QThreadPool::globalInstance()->start(read);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path + QStringLiteral(".hanging")), 10000);
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCoreApplication::exec(); // emits aboutToQuit on its way out
        QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
        QVERIFY(failed);
        QCOMPARE(ReaderProcess::shared().processId(), 0);
    }
};

QTEST_MAIN(WarmUpTest)
#include "tst_warmup.moc"

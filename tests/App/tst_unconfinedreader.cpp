// A kernel without Landlock: the reader helper says it is not confined, and the engine logs that
// once per launch, however many folders start watching. Its own program: the warm-up that brings
// the helper's answer happens once per process. The stand-in reader says so on request.
#include "EngineHarness.h"

class UnconfinedReaderTest : public QObject
{
    Q_OBJECT
    static constexpr auto line = "The reader helper is not confined by the kernel";

private Q_SLOTS:
    void loggedOncePerLaunch()
    {
        qputenv("KELVORY_READER_FAKE_UNCONFINED", "1");
        {
            EngineHarness harness;
            harness.start();
            QTRY_COMPARE_WITH_TIMEOUT(harness.logLines(QLatin1String(line)).size(), 1, 20000);
        }
        EngineHarness second;
        second.start();
        second.organiser->stop();
        TestSupport::await(second.organiser->whenIdle());
        second.start(); // the warm-up has answered already: a second line would be logged by now
        QCOMPARE(second.logLines(QLatin1String(line)).size(), 0);
    }
};

QTEST_MAIN(UnconfinedReaderTest)
#include "tst_unconfinedreader.moc"

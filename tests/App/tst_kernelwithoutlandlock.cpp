// A kernel without Landlock, with a helper that says it is confined (as one taken over by a file
// would): the application asks the kernel itself, and logs that the helper is not confined.
#include "EngineHarness.h"

// The kernel as the application sees it: no Landlock.
extern "C" int kelvoryKernelLandlockAbi()
{
    return 0;
}

class KernelWithoutLandlockTest : public QObject
{
    Q_OBJECT
    static constexpr auto line = "The reader helper is not confined by the kernel";

private Q_SLOTS:
    void loggedWhateverTheHelperSays()
    {
        qunsetenv("KELVORY_READER_FAKE_UNCONFINED"); // the stand-in says the kernel confines it
        EngineHarness harness;
        harness.start();
        QTRY_COMPARE_WITH_TIMEOUT(harness.logLines(QLatin1String(line)).size(), 1, 20000);
    }
};

QTEST_MAIN(KernelWithoutLandlockTest)
#include "tst_kernelwithoutlandlock.moc"

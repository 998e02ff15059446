// Adding a folder of 100,000 entries, as a person feels it: the application model on a real main
// loop, with a timer asking for the loop every millisecond; the widest gap between its turns is
// the longest the window could not answer. Measured from addFolder() to the end of the folder's
// first pass (the baseline of every entry recorded, the watch in place, one full pass), beside, in
// the same run:
//   - the floor: the same loop for as long with nothing added (what the machine's load alone does
//     to the loop's turns);
//   - the old way's blocks: what the main thread used to do in one turn, timed here on it — a scan
//     of the folder copied out of its result and freed, and the watch added on the folder.
// With --busy every core also runs a busy loop (one `sh` process each) for the whole run.
// The model has no key: the first watch reads and records, nothing is asked of the Messages API.
//
// Run inside a test session (keyring, bus):
//     scripts/session.sh build/bench/App/bench_addfolder [entries] [--busy]
#include "../../tests/App/ModelHarness.h"

#include "Watch/FolderScanner.h"

#include "DownloadsMix.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

namespace {

double threadCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The widest gap between turns of the main loop while it runs.
class GapMeter
{
public:
    GapMeter()
    {
        m_ticker.setInterval(1);
        m_ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            const qint64 at = m_clock.elapsed();
            const double cpu = threadCpuMs();
            if (at - m_last > m_widest) {
                m_widest = at - m_last;
                m_widestEnd = at;
            }
            if (at - m_last >= 50)
                m_wide.push_back({at - m_last, at, cpu - m_lastCpu});
            m_mostWork = std::max(m_mostWork, cpu - m_lastCpu);
            m_last = at;
            m_lastCpu = cpu;
        });
    }
    void start()
    {
        m_wide.clear();
        m_widest = m_widestEnd = m_last = 0;
        m_lastCpu = threadCpuMs();
        m_mostWork = 0;
        m_clock.start();
        m_ticker.start();
    }
    void stop()
    {
        m_ticker.stop();
        m_elapsed = m_clock.elapsed();
    }
    qint64 widest() const { return m_widest; }
    qint64 widestEnd() const { return m_widestEnd; }
    // The most processor time the main thread spent between two turns: its own stall, whatever
    // the machine's load adds to it.
    double mostWork() const { return m_mostWork; }
    qint64 elapsed() const { return m_elapsed; }
    // Every gap of 50 ms or more: its length, when it ended, and how much of it the main thread
    // spent working (the rest it waited: for a processor, or for a lock).
    QString wide() const
    {
        QStringList list;
        for (const Gap &gap : m_wide)
            list.append(QStringLiteral("%1 ms at %2 (working %3)").arg(gap.length).arg(gap.end).arg(qRound(gap.cpu)));
        return list.isEmpty() ? QStringLiteral("none") : list.join(QStringLiteral(", "));
    }

private:
    struct Gap
    {
        qint64 length = 0;
        qint64 end = 0;
        double cpu = 0;
    };
    std::vector<Gap> m_wide;
    double m_lastCpu = 0;
    double m_mostWork = 0;
    QTimer m_ticker;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_widest = 0;
    qint64 m_widestEnd = 0;
    qint64 m_elapsed = 0;
};

// One busy loop per core, in processes of their own, for as long as this lives.
class BusyCores
{
public:
    explicit BusyCores(bool on)
    {
        if (!on)
            return;
        for (int i = 0; i < QThread::idealThreadCount(); ++i) {
            auto process = std::make_unique<QProcess>();
            process->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            if (process->waitForStarted())
                m_processes.push_back(std::move(process));
        }
    }
    ~BusyCores()
    {
        for (const auto &process : m_processes) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    int count() const { return int(m_processes.size()); }

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toDouble() : 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int count = 100'000;
    bool busy = false;
    bool log = false;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--busy")
            busy = true;
        else if (QByteArray(argv[i]) == "--log")
            log = true;
        else
            count = std::atoi(argv[i]);
    }

    TestSupport::Folder big;
    fillWithDownloadsMix(big.path(), count);
    FolderScanner::scanTopLevel(big.path(), FolderScanner::Typing::None); // the page cache warm for all

    ModelHarness harness(false);
    AppModel &model = harness.make();
    harness.bootstrap();

    BusyCores load(busy);
    QTest::qWait(1000); // the load settles in
    std::printf("entries %d; busy loops %d; load average %.1f\n", count, load.count(), loadAverage());

    // The old way's blocks on the main thread, before anything watches the folder.
    auto scan = std::make_unique<std::vector<ScannedItem>>();
    QThread *scanner = QThread::create([&] { *scan = FolderScanner::scanTopLevel(big.path(), FolderScanner::Typing::None); });
    scanner->start();
    scanner->wait();
    delete scanner;
    QElapsedTimer block;
    block.start();
    {
        const std::vector<ScannedItem> copy = *scan; // the copy out of the future
        scan.reset();                                // and the original freed with the future
    }
    const qint64 copyMs = block.elapsed();
    block.restart();
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ::inotify_add_watch(fd, QFile::encodeName(big.path()).constData(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY);
    const qint64 watchMs = block.elapsed();
    block.restart();
    ::close(fd);
    const qint64 unwatchMs = block.elapsed();

    // Adding the folder, to the end of its first pass.
    GapMeter meter;
    int passes = 0;
    bool counting = false;
    QTimer look; // finds the folder's organiser once the model lists it
    look.setInterval(5);
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (counting || model.folders().isEmpty())
            return;
        counting = true;
        Organiser &organiser = model.folders().constFirst()->organiser();
        QObject::connect(&organiser, &Organiser::passFinished, [&] { ++passes; });
    });
    QElapsedTimer clock;
    if (log) { // the engine's log lines, with the time since addFolder()
        Logger::setSink([&clock](bool, const QString &, const QString &message) {
            std::printf("  %6lld ms  %s\n", qlonglong(clock.elapsed()), qPrintable(message.left(100)));
        });
    }
    meter.start();
    look.start();
    clock.start();
    QCoro::Task<void> adding = model.addFolder(big.path());
    const bool passed = QTest::qWaitFor([&] { return passes >= 1; }, 600000);
    const qint64 addMs = clock.elapsed();
    meter.stop();
    look.stop();
    if (!passed) {
        std::printf("the first pass did not end within 10 minutes\n");
        return 1;
    }

    // The floor: the loop alone, as long.
    GapMeter floor;
    floor.start();
    QTest::qWait(int(addMs));
    floor.stop();

    std::printf("addFolder() to the end of the first pass   %lld ms\n", qlonglong(addMs));
    std::printf("longest main-loop gap meanwhile            %lld ms (ending %lld ms after addFolder())\n", qlonglong(meter.widest()),
                qlonglong(meter.widestEnd()));
    std::printf("longest gap, the loop alone as long        %lld ms   (the floor)\n", qlonglong(floor.widest()));
    std::printf("most work between two turns: adding %.0f ms, the loop alone %.0f ms\n", meter.mostWork(), floor.mostWork());
    std::printf("gaps of 50 ms or more while adding: %s\n", qPrintable(meter.wide()));
    std::printf("gaps of 50 ms or more, the loop alone: %s\n", qPrintable(floor.wide()));
    std::printf("the old way, one turn each: scan copied and freed %lld ms, watch added %lld ms (and closed %lld ms)\n",
                qlonglong(copyMs), qlonglong(watchMs), qlonglong(unwatchMs));
    std::printf("load average at the end %.1f\n", loadAverage());
    return 0;
}

// Start-up of the whole application, each figure beside a baseline run in the same go:
//   shown    time from exec to the main window's first paint, with 3 watched folders of 1,000
//            items each, beside the same start with no folder (median of 3 starts each), and both
//            beside a minimal Qt window (bench_startup_bare: a window with a line of text, linked
//            against Qt Widgets alone), with the ratio to it
//   restored time from exec until every folder is restored and its first pass has ended
//   idle     RSS and CPU over a quiet spell once started, with the folders and without
// The application is this program started again with --child: the same delegate, scenes, model and
// organisers as kelvory, plus a probe that reports when the window is shown and the passes are done.
// Run inside a session (bus, keyring, offscreen):  scripts/session.sh build/bench/UI/bench_startup [idle-seconds]

#include "Core/Bookmark.h"
#include "Core/Defaults.h"
#include "Core/SettingsStore.h"
#include "UI/AppDelegate.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void report(const char *what)
{
    std::printf("%s %lld\n", what, static_cast<long long>(monotonicNs()));
    std::fflush(stdout);
}

// Reports the main window's first paint.
class Probe : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_shown && event->type() == QEvent::Paint) {
            auto *widget = qobject_cast<QWidget *>(watched);
            if (widget && widget->isWindow() && widget->objectName() == QLatin1String("main")) {
                m_shown = true;
                report("shown");
            }
        }
        return false;
    }

private:
    bool m_shown = false;
};

int child(int argc, char *argv[])
{
    QApplication app(argc, argv);
    AppDelegate::describeApplication();
    Probe probe;
    app.installEventFilter(&probe);
    EndOnSignal ending;
    AppDelegate::warmUp();
    AppDelegate delegate;
    delegate.endOn(ending);
    AppModel &model = delegate.model();
    auto passesLeft = std::make_shared<int>(0);
    QObject::connect(&model, &AppModel::isRestoringChanged, &model, [&model, passesLeft] {
        if (model.isRestoring())
            return;
        *passesLeft = int(model.folders().size());
        if (*passesLeft == 0)
            report("settled");
        for (WatchedFolder *folder : model.folders()) {
            QObject::connect(&folder->organiser(), &Organiser::passFinished, &model, [passesLeft] {
                if (--*passesLeft == 0)
                    report("settled");
            }, Qt::SingleShotConnection);
        }
    });
    delegate.launch({});
    return app.exec();
}

struct Start
{
    double shownMs = 0;
    double shownCpuMs = 0; // processor time (user and system, every thread) when it was shown
    double shownMainMs = 0; // the same for the main thread alone
    double settledMs = 0;
    double idleCpuMs = -1;
    long idleRssKb = 0;
};

long rssKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

double cpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // Fields after the command name (which may hold spaces): utime is the 14th field, stime the 15th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// Processor time of every thread of the process so far, to the nanosecond (the kernel's scheduler
// statistics; /proc/<pid>/stat counts in ticks of 10 ms).
double processorMs(qint64 pid, bool mainThreadOnly = false)
{
    double total = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // The main thread's id is the process's.
        if (mainThreadOnly && task != QString::number(pid))
            continue;
        QFile stat(tasks + QLatin1Char('/') + task + QStringLiteral("/schedstat"));
        if (stat.open(QIODevice::ReadOnly))
            total += stat.readAll().split(' ').value(0).toDouble() / 1e6;
    }
    return total;
}

// Starts the application (or `program`) over `home` and reads its probe; idles for `idleSeconds`
// when asked.
Start start(const QString &home, int idleSeconds, const QString &program = QString())
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", home + "/config");
    environment.insert("XDG_DATA_HOME", home + "/data");
    environment.insert("XDG_CACHE_HOME", home + "/cache");
    environment.insert("KELVORY_READER", QStringLiteral(KELVORY_READER_PATH));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const qint64 begin = monotonicNs();
    if (program.isEmpty())
        process.start(QCoreApplication::applicationFilePath(), {"--child"});
    else
        process.start(program, {});
    Start result;
    bool shown = false;
    bool settled = false;
    while (!(shown && settled) && process.waitForReadyRead(120000)) {
        while (process.canReadLine()) {
            const QList<QByteArray> line = process.readLine().trimmed().split(' ');
            const double ms = double(line.value(1).toLongLong() - begin) / 1e6;
            if (line.value(0) == "shown") {
                result.shownMs = ms;
                result.shownCpuMs = processorMs(process.processId());
                result.shownMainMs = processorMs(process.processId(), true);
                shown = true;
            } else if (line.value(0) == "settled") {
                result.settledMs = ms;
                settled = true;
            }
        }
    }
    if (idleSeconds > 0) {
        const double before = cpuMs(process.processId());
        QThread::sleep(unsigned(idleSeconds));
        result.idleCpuMs = cpuMs(process.processId()) - before;
        result.idleRssKb = rssKb(process.processId());
    }
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
    return result;
}

// Settings with `folders` watched folders of `items` items each, under `home`.
void prepare(const QString &home, int folders, int items)
{
    QDir().mkpath(home + "/config/Kelvory");
    Defaults defaults(home + "/config/Kelvory/settings.json");
    SettingsStore settings(defaults);
    QList<SettingsStore::StoredFolder> stored;
    for (int f = 0; f < folders; ++f) {
        const QString folder = home + QStringLiteral("/Watched %1").arg(f + 1);
        QDir().mkpath(folder);
        for (int i = 0; i < items; ++i) {
            QFile file(folder + QStringLiteral("/item-%1.txt").arg(i, 4, 10, QLatin1Char('0')));
            if (file.open(QIODevice::WriteOnly))
                file.write("Some text of an item that was here before.\n");
        }
        stored.append({QUuid::createUuid(), Bookmark::create(folder), false, true, QDateTime::currentDateTime()});
    }
    settings.setWatchedFolders(stored);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int parent(int idleSeconds)
{
    QTemporaryDir empty;
    QTemporaryDir watched;
    prepare(empty.path(), 0, 0);
    prepare(watched.path(), 3, 1000);

    std::printf("start-up (median of 3 starts; offscreen)       3 folders × 1,000 items   no folder (baseline)\n");
    const Start first = start(watched.path(), 0); // records the three baselines
    std::vector<double> shownWith, shownWithout, shownBare, cpuWith, cpuWithout, cpuBare, mainWith, mainWithout, mainBare,
        settledWith, settledWithout;
    Start idleWith, idleWithout, idleBare;
    for (int run = 0; run < 3; ++run) {
        const bool last = run == 2;
        const Start with = start(watched.path(), last ? idleSeconds : 0);
        const Start without = start(empty.path(), last ? idleSeconds : 0);
        const Start bare = start(empty.path(), last ? idleSeconds : 0, QStringLiteral(BARE_WINDOW_PATH));
        shownWith.push_back(with.shownMs);
        shownWithout.push_back(without.shownMs);
        shownBare.push_back(bare.shownMs);
        cpuWith.push_back(with.shownCpuMs);
        cpuWithout.push_back(without.shownCpuMs);
        cpuBare.push_back(bare.shownCpuMs);
        mainWith.push_back(with.shownMainMs);
        mainWithout.push_back(without.shownMainMs);
        mainBare.push_back(bare.shownMainMs);
        settledWith.push_back(with.settledMs);
        settledWithout.push_back(without.settledMs);
        if (last) {
            idleWith = with;
            idleWithout = without;
            idleBare = bare;
        }
    }
    std::printf("  exec → main window shown                     %8.0f ms               %8.0f ms\n", median(shownWith), median(shownWithout));
    std::printf("  a minimal Qt window, exec → shown            %8.0f ms   ratio %4.2fx / %4.2fx (goal: within 2x)\n",
                median(shownBare), median(shownWith) / median(shownBare), median(shownWithout) / median(shownBare));
    // On a busy machine the wall time swings with the waits for a processor; the processor time
    // used until the first paint counts only the work.
    std::printf("  processor time until shown                   %8.0f ms               %8.0f ms\n", median(cpuWith), median(cpuWithout));
    std::printf("  the same for the minimal window              %8.0f ms   ratio %4.2fx / %4.2fx\n", median(cpuBare),
                median(cpuWith) / median(cpuBare), median(cpuWithout) / median(cpuBare));
    // Work moved to other threads (the fonts and image plugins loaded beside the window) leaves
    // the main thread, which is what the window waits for.
    std::printf("  the main thread's processor time until shown %8.0f ms               %8.0f ms\n", median(mainWith), median(mainWithout));
    std::printf("  the same for the minimal window              %8.0f ms   ratio %4.2fx / %4.2fx\n", median(mainBare),
                median(mainWith) / median(mainBare), median(mainWithout) / median(mainBare));
    std::printf("  exec → folders restored, first passes done   %8.0f ms               %8.0f ms\n", median(settledWith), median(settledWithout));
    std::printf("  the same on the very first start (baselines) %8.0f ms\n", first.settledMs);
    std::printf("idle for %d s after start-up\n", idleSeconds);
    std::printf("  RSS                                          %8.1f MB               %8.1f MB   (minimal window %.1f MB)\n",
                idleWith.idleRssKb / 1024.0, idleWithout.idleRssKb / 1024.0, idleBare.idleRssKb / 1024.0);
    std::printf("  CPU                                          %8.0f ms               %8.0f ms\n", idleWith.idleCpuMs, idleWithout.idleCpuMs);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return child(argc, argv);
    QCoreApplication app(argc, argv);
    const int idleSeconds = argc > 1 ? QByteArray(argv[1]).toInt() : 30;
    return parent(idleSeconds);
}

// The organising engine's own costs, each beside a baseline measured in the same run:
//   idle     3 organisers watching folders of 1,000 items: CPU time and voluntary context switches
//            over a quiet spell, next to the same process with no organiser; RSS after the baseline.
//   filing   100 mixed items planned and filed with a Messages API that answers at once: requests
//            sent, request bytes per item, and the engine's own time per item without the readers
//            (the same items read through the readers, timed on their own, are the baseline).
//   undo     undo of a 2,000-move run next to the apply that made it.
// Run inside a test session (keyring, bus):  scripts/session.sh build/bench/App/bench_engine [idle-seconds | --undo]

#include "../../tests/App/EngineHarness.h"

#include "Core/FileActor.h"
#include "Move/Mover.h"
#include "Platform/FileSystem.h"
#include "Watch/FolderScanner.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QFile>

#include <sys/resource.h>

#include <cstdio>

namespace {

struct Usage
{
    double cpuMs = 0;
    long voluntarySwitches = 0;
    long maxRssKb = 0;
};

Usage usage()
{
    rusage now{};
    getrusage(RUSAGE_SELF, &now);
    return {double(now.ru_utime.tv_sec + now.ru_stime.tv_sec) * 1000 + double(now.ru_utime.tv_usec + now.ru_stime.tv_usec) / 1000,
            now.ru_nvcsw, now.ru_maxrss};
}

long currentRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

Usage quietSpell(int seconds)
{
    const Usage before = usage();
    // An event loop that only waits (QTest::qWait would poll).
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const Usage after = usage();
    return {after.cpuMs - before.cpuMs, after.voluntarySwitches - before.voluntarySwitches, after.maxRssKb};
}

void idle(int seconds)
{
    std::printf("idle: quiet spell of %d s\n", seconds);
    const Usage bare = quietSpell(seconds);
    std::printf("  baseline, no organiser:        CPU %7.1f ms, %5ld voluntary switches\n", bare.cpuMs, bare.voluntarySwitches);

    std::vector<std::unique_ptr<EngineHarness>> engines;
    for (int e = 0; e < 3; ++e) {
        auto engine = std::make_unique<EngineHarness>(false, std::chrono::milliseconds(1000));
        for (int i = 0; i < 1000; ++i)
            engine->watched.write(QStringLiteral("item %1.txt").arg(i), "x");
        engine->start();
        engines.push_back(std::move(engine));
    }
    QTest::qWait(8000); // let the first passes, their follow-ups and the watchers settle
    const long rss = currentRssKb();
    const Usage watching = quietSpell(seconds);
    std::printf("  3 organisers × 1,000 items:    CPU %7.1f ms, %5ld voluntary switches\n", watching.cpuMs,
                watching.voluntarySwitches);
    std::printf("  RSS after the baselines: %.1f MB\n", double(rss) / 1024);
}

// The committed extraction fixtures that make a realistic mix: documents, images with text, audio.
QStringList mixedFixtures()
{
    const QString folder = TestSupport::fixture(QStringLiteral("extract"));
    const QStringList names{"one-page.pdf", "two-pages.pdf", "scanned.pdf", "letter.docx", "minutes.odt",
                            "notes-utf8.txt", "menu.rtf", "song.m4a", "photo.jpg", "Screen Shot 2024-05-01 at 10.00.00.png"};
    QStringList paths;
    for (const QString &name : names)
        paths.append(folder + QLatin1Char('/') + name);
    return paths;
}

void filing()
{
    std::printf("filing: 100 mixed items, the Messages API answering at once\n");
    EngineHarness engine(true, std::chrono::milliseconds(50));
    engine.organiser->clock.now = [] { return QDateTime::currentDateTime().addSecs(10); };
    engine.api.answer = [](const FakeMessagesAPI::Call &call) {
        if (call.tool != QLatin1String("submit_move_plan"))
            return FakeMessagesAPI::describeAll(call);
        return FakeMessagesAPI::fileAllInto(call, QStringLiteral("Filed"), true);
    };
    const QStringList fixtures = mixedFixtures();
    int images = 0;
    for (int i = 0; i < 100; ++i) {
        const QString source = fixtures.at(i % fixtures.size());
        const QString name = QStringLiteral("%1 ").arg(i, 3, 10, QLatin1Char('0')) + Path::lastComponent(source);
        QFile::copy(source, engine.watched.file(name));
        images += source.endsWith(".jpg") || source.endsWith(".png") ? 1 : 0;
    }
    engine.settings->setBaselinedFolderPaths({engine.watched.path()});

    // Reading: the first pass summarises every item, then holds the plan for review.
    QElapsedTimer timer;
    timer.start();
    engine.start();
    if (!QTest::qWaitFor([&] { return engine.organiser->latestPlan().has_value(); }, 600000))
        std::printf("  no plan arrived\n");
    const qint64 readingMs = timer.elapsed();
    const int requests = engine.api.count(QStringLiteral("submit_move_plan"));
    qint64 textBytes = 0;
    int imageBlocks = 0;
    for (const auto &call : engine.api.calls) {
        if (call.tool == QLatin1String("submit_move_plan")) {
            textBytes += call.text.toUtf8().size();
            imageBlocks += call.imageBlocks;
        }
    }

    // The engine alone: the same items, summarised already, planned and filed at once.
    engine.settings->setAsksBeforeMoving(engine.folderID, false);
    engine.organiser->setLatestPlan(std::nullopt);
    engine.api.calls.clear();
    const int passes = engine.passCount();
    timer.restart();
    TestSupport::await(engine.organiser->replan());
    engine.waitForPasses(passes + 1, 600000);
    const qint64 engineMs = timer.elapsed();
    const auto runs = engine.runs();
    const std::size_t filed = runs.empty() ? 0 : runs.front().moves().size();

    std::printf("  planning requests: %d (goal 4)\n", requests);
    std::printf("  request text: %.0f bytes per item (goal ≤ 1,200 per non-image item); %d image blocks for %d images\n",
                double(textBytes) / 100, imageBlocks, images);
    std::printf("  baseline, reading 100 items through the readers and planning: %lld ms\n", readingMs);
    std::printf("  engine alone, settled to filed: %lld ms for %zu items, %.1f ms per item (goal < 20)\n", engineMs,
                filed, filed ? double(engineMs) / double(filed) : 0.0);
}

// The machine's load as /proc/loadavg gives it (1, 5 and 15 minutes), to tell a figure taken beside
// other work from a quiet one.
QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("unknown");
    const QList<QByteArray> fields = file.readLine().simplified().split(' ');
    return fields.size() >= 3 ? fields[0] + ' ' + fields[1] + ' ' + fields[2] : QByteArrayLiteral("unknown");
}

void undo()
{
    std::printf("undo: a 2,000-move run\n");
    std::printf("  load average at start: %s\n", loadAverage().constData());
    EngineHarness engine(false);
    engine.start();
    ValidatedPlan plan;
    plan.mode = ValidatedPlan::Mode::Incremental;
    QSet<QString> selected;
    for (int i = 0; i < 2000; ++i) {
        const QString path = engine.watched.write(QStringLiteral("file %1.txt").arg(i), "x");
        const std::optional<ScannedItem> item = FolderScanner::item(path);
        plan.accepted.push_back({item->key(), item->name, false, path, QString(), QStringLiteral("Folder %1").arg(i % 20),
                                 true, QStringLiteral("Bench"), {}});
        selected.insert(item->key());
    }
    QElapsedTimer timer;
    timer.start();
    const std::optional<RunSnapshot> run =
        TestSupport::await(engine.organiser->apply(plan, selected, {}, ActivityMode::Reviewed));
    const qint64 applyMs = timer.elapsed();
    timer.restart();
    TestSupport::await(engine.organiser->undo(run->runID));
    const qint64 undoMs = timer.elapsed();
    std::printf("  baseline, apply: %lld ms (%zu moves)\n", applyMs, run->moves().size());
    std::printf("  undo:            %lld ms, %.2f× the apply (goal ≤ 1.5×)\n", undoMs, double(undoMs) / double(applyMs));
    std::printf("  load average at end: %s\n", loadAverage().constData());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qputenv("KELVORY_FIXTURES", QByteArray(KELVORY_FIXTURES_DIR));
    if (qEnvironmentVariableIsEmpty("KELVORY_READER"))
        qputenv("KELVORY_READER", QByteArray(KELVORY_READER_PATH));
    // --undo: the undo against its apply alone, which needs neither the readers nor a quiet spell.
    if (argc > 1 && QByteArray(argv[1]) == "--undo") {
        undo();
        return 0;
    }
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 30;
    filing();
    undo();
    idle(seconds);
    return 0;
}

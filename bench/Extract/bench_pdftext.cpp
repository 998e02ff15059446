// The text of a big PDF read through the kelvory-reader helper, beside the same read through a
// second helper given as the baseline (one built from an earlier commit), in the same run, rounds
// alternated so that both meet the same load. Each round starts a fresh helper on each side (on a
// shared machine a process that lands on a busy core stays slow for its life; fresh ones spread
// that over the rounds), reads the document once untimed (the helper's start), then `reads` times.
// Prints the wall time (median of the rounds) and the helper's processor time (mean), the load
// average with each round, and whether both helpers give the same text and details.
//
// The document is made here: 2000 pages of text set in DejaVu Sans (embedded), a picture on every
// tenth page, as a bank statement or a manual exported from an office suite would be; only the
// first two pages' text is read, so what a read costs beyond those two pages is opening the
// document.
//
// Usage: bench_pdftext [rounds] [folder to keep the document in]. Needs $KELVORY_READER (or
// kelvory-reader beside it); $KELVORY_READER_BASELINE names the baseline helper (none: the helper
// is timed alone).
#include "BenchClocks.h"
#include "Extract/ReaderProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {

QTextStream out(stdout);

constexpr int reads = 10;
constexpr int pageCount = 2000;

QString makeDocument(const QString &folder)
{
    const QString path = folder + QStringLiteral("/statement-2000.pdf");
    if (QFileInfo::exists(path))
        return path;
    QImage picture(1200, 900, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < picture.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            line[x] = qRgb(int(random.bounded(256)), 128 + x % 128, y % 256);
    }
    QPdfWriter writer(path);
    writer.setResolution(300);
    QPainter painter(&writer);
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    for (int page = 0; page < pageCount; ++page) {
        if (page > 0)
            writer.newPage();
        for (int line = 0; line < 60; ++line)
            painter.drawText(200, 200 + line * 55, QStringLiteral("Page %1, line %2: transfer to account %3, reference %4, amount %5.%6 EUR")
                                                      .arg(page + 1).arg(line + 1).arg(100000 + page * 60 + line)
                                                      .arg(int(random.bounded(1000000))).arg(int(random.bounded(10000))).arg(int(random.bounded(100)), 2, 10, QLatin1Char('0')));
        if (page % 10 == 9)
            painter.drawImage(QRect(200, 2000, 1200, 900), picture);
    }
    painter.end();
    return path;
}

struct Side
{
    QString name;
    QString program;
    std::vector<double> wall; // per round, all reads
    double cpu = 0;           // all rounds
    ContentExtractor::Body body;
};

ContentExtractor::Body readThrough(ReaderProcess &helper, const QString &path)
{
    return helper.call({ReaderProtocol::Reader::PDF, path}, CancellationToken());
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv); // fonts for the document
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 9;
    QTemporaryDir temporary;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temporary.path();
    QDir().mkpath(folder);

    // Named in full: a helper starts in an empty folder of its own, where a relative name finds
    // nothing.
    std::vector<Side> sides;
    sides.push_back({QStringLiteral("helper"), QFileInfo(ReaderProcess::defaultProgram()).absoluteFilePath(), {}, 0, {}});
    if (const QString baseline = qEnvironmentVariable("KELVORY_READER_BASELINE"); !baseline.isEmpty())
        sides.push_back({QStringLiteral("baseline"), QFileInfo(baseline).absoluteFilePath(), {}, 0, {}});
    for (const QString &program : {ReaderProcess::defaultProgram(), qEnvironmentVariable("KELVORY_READER_BASELINE")}) {
        if (!program.isEmpty() && !QFileInfo(program).isExecutable()) {
            out << "no helper at " << program << "\n";
            return 1;
        }
    }

    const QString document = makeDocument(folder);
    out << QStringLiteral("%1: %2 MB, %3 pages\n").arg(QFileInfo(document).fileName()).arg(double(QFileInfo(document).size()) / 1e6, 0, 'f', 1).arg(pageCount);
    try {
        for (Side &side : sides) {
            ReaderProcess helper(side.program);
            side.body = readThrough(helper, document);
        }
    } catch (const std::exception &error) {
        out << "a read failed: " << error.what() << "\n";
        return 1;
    }
    for (const Side &side : sides)
        out << QStringLiteral("%1: %2 characters, details: %3\n").arg(side.name).arg(side.body.text.size()).arg(side.body.details.join(QStringLiteral(", ")));
    if (sides.size() > 1)
        out << QStringLiteral("same text and details: %1\n").arg(sides[0].body == sides[1].body ? QStringLiteral("yes") : QStringLiteral("NO"));

    for (int round = 0; round < rounds; ++round) {
        out << QStringLiteral("round %1, load %2:").arg(round + 1).arg(BenchClocks::loadAverage());
        // Which side goes first alternates too.
        for (size_t turn = 0; turn < sides.size(); ++turn) {
            Side &side = sides[(turn + size_t(round)) % sides.size()];
            ReaderProcess helper(side.program);
            readThrough(helper, document); // untimed: the helper's start
            const double cpu = BenchClocks::processCpuMs(helper.processId());
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < reads; ++i)
                readThrough(helper, document);
            side.wall.push_back(double(timer.nsecsElapsed()) / 1e6 / reads);
            side.cpu += (BenchClocks::processCpuMs(helper.processId()) - cpu) / reads;
            out << QStringLiteral("  %1 %2 ms").arg(side.name).arg(side.wall.back(), 0, 'f', 1);
        }
        out << "\n";
        out.flush();
    }
    out << QStringLiteral("a read of the first two pages' text, median of %1 rounds of %2 (processor time: mean)\n").arg(rounds).arg(reads);
    for (const Side &side : sides)
        out << QStringLiteral("  %1  wall %2 ms   cpu %3 ms\n").arg(side.name, -9).arg(BenchClocks::median(side.wall), 7, 'f', 1).arg(side.cpu / rounds, 7, 'f', 1);
    if (sides.size() > 1)
        out << QStringLiteral("  helper / baseline: wall %1x, cpu %2x\n")
                   .arg(BenchClocks::median(sides[0].wall) / BenchClocks::median(sides[1].wall), 0, 'f', 2)
                   .arg(sides[0].cpu / sides[1].cpu, 0, 'f', 2);
    out << QStringLiteral("  load average at the end: %1\n").arg(BenchClocks::loadAverage());
    return 0;
}

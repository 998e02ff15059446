// Extraction speed next to the command-line tools doing the same work on the same files, in the
// same run. Every `tesseract` here runs with OMP_THREAD_LIMIT=1, as kelvory-reader does: one
// thread each (with its OpenMP threads the tool is faster on an idle machine and many times
// slower on a busy one).
//
//   1. Every committed fixture (tests/fixtures/extract, its subfolders, tests/fixtures/images) through
//      ContentExtractor::extract, next to the tool for its kind: items per second on both sides,
//      over the files that have a tool. Then the helper's peak resident memory.
//   2. The readers that cost the most, on generated inputs:
//        text PDF       — pdftotext (first two pages)
//        scanned PDF    — pdftoppm + tesseract (first page)
//        screenshot     — tesseract (1920×1080 PNG)
//        12 MP photo    — tesseract given the very picture the helper recognises (equal work);
//                         also against the tool less its own start-up (its model load), which
//                         the helper pays once
//      and the 12 MP thumbnail path alone, in process.
// Usage: bench_extract [runs]. Needs $KELVORY_READER or kelvory-reader beside it.
#include "BenchClocks.h"
#include "Extract/ContentExtractor.h"
#include "Extract/ReaderProcess.h"
#include "Watch/FolderScanner.h"
#include "reader/Readers.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <exception>
#include <functional>
#include <vector>

namespace {

QTextStream out(stdout);

using BenchClocks::helperCpuMs;
using BenchClocks::median;

// Wall time (median) and processor time (mean) of one run. On a busy machine the processor time
// is the steadier figure.
struct Cost
{
    double wall = 0;
    double cpu = 0;
};

Cost measure(int runs, const std::function<double()> &cpuClock, const std::function<void()> &work);

double timeRuns(int runs, const std::function<void()> &work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        work();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    return median(times);
}

// A shell command line with the file as $1 and a scratch folder as $2; output goes nowhere. The
// tool gets the helper's limits: 1.5 GiB of address space, and it is ended after 10 s.
void runTool(const QString &script, const QString &file = {}, const QString &scratch = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"), QStringLiteral("ulimit -v 1572864; ") + script, QStringLiteral("sh"), file, scratch});
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(-1);
    }
}

bool installed(const QString &program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

// The readers' failures count as work done: the item gets its note and the run goes on.
void read(const QString &path)
{
    try {
        QCoro::waitFor(ContentExtractor::readContent(*FolderScanner::item(path)));
    } catch (const std::exception &) {
    }
}

ExtractedContent extract(const ScannedItem &item)
{
    return QCoro::waitFor(ContentExtractor().extract(item));
}

// The helper's peak resident memory, in MiB (VmHWM).
double helperPeakMiB()
{
    QFile status(QStringLiteral("/proc/%1/status").arg(ReaderProcess::shared().processId()));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}

// The tool that gets what Kelvory gets from a file of this kind, as a shell script; empty when
// no such tool is installed.
QString toolFor(const QString &path, const ExtractedContent &content)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    const QString ocr = QStringLiteral("tesseract \"$1\" -");
    if (extension == QLatin1String("pdf")) {
        if (content.details.contains(QStringLiteral("scanned, text via OCR")))
            return QStringLiteral("pdftoppm -f 1 -l 1 -scale-to 1600 -png -singlefile \"$1\" \"$2/page\" && tesseract \"$2/page.png\" -");
        return QStringLiteral("pdftotext -l 2 \"$1\" -");
    }
    // Leptonica, which the tool reads pictures with, reads no Photoshop or TGA files.
    static const QStringList pictures = {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("tif"),
                                         QStringLiteral("tiff"), QStringLiteral("webp"), QStringLiteral("bmp"), QStringLiteral("gif"),
                                         QStringLiteral("jp2")};
    if (pictures.contains(extension))
        return ocr;
    if (extension == QLatin1String("pages") && installed(QStringLiteral("unzip")))
        return QStringLiteral("unzip -p \"$1\" preview.jpg > \"$2/preview.jpg\" && tesseract \"$2/preview.jpg\" -");
    static const QStringList media = {QStringLiteral("m4a"), QStringLiteral("mp4"), QStringLiteral("mp3"), QStringLiteral("wav"),
                                      QStringLiteral("wma"), QStringLiteral("ts")};
    if (media.contains(extension) && installed(QStringLiteral("ffprobe")))
        return QStringLiteral("ffprobe -v quiet -show_format -show_streams \"$1\"");
    if (extension == QLatin1String("doc") || extension == QLatin1String("rtf"))
        return QStringLiteral("catdoc -d utf-8 -w \"$1\"");
    if (extension == QLatin1String("docx") && installed(QStringLiteral("unzip")))
        return QStringLiteral("unzip -p \"$1\" word/document.xml");
    if (extension == QLatin1String("odt") && installed(QStringLiteral("unzip")))
        return QStringLiteral("unzip -p \"$1\" content.xml");
    static const QStringList texts = {QStringLiteral("txt"), QStringLiteral("log"), QStringLiteral("json"), QStringLiteral("js"),
                                      QStringLiteral("py"),  QStringLiteral("sh"),  QStringLiteral("pl"),   QStringLiteral("rb")};
    if (texts.contains(extension))
        return QStringLiteral("head -c 16384 \"$1\"");
    return {};
}

void fixtures(const QString &root, const QStringList &folders, int runs, const QString &scratch)
{
    out << QStringLiteral("\nCommitted fixtures (ContentExtractor::extract, helper included; median of %1 runs)\n").arg(runs);
    QStringList paths;
    for (const QString &folder : folders) {
        QDirIterator files(root + QLatin1Char('/') + folder, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            if (QFileInfo(path).fileName() != QLatin1String("make-fixtures.sh"))
                paths.append(path);
        }
    }
    paths.sort();
    int items = 0, compared = 0;
    double oursAll = 0, oursCompared = 0, tools = 0;
    for (const QString &path : paths) {
        const std::optional<ScannedItem> item = FolderScanner::item(path);
        if (!item)
            continue;
        ExtractedContent content;
        const double ours = timeRuns(runs, [&] { content = extract(*item); });
        const QString tool = toolFor(path, content);
        const double theirs = tool.isEmpty() ? 0 : timeRuns(runs, [&] { runTool(tool, path, scratch); });
        ++items;
        oursAll += ours;
        if (!tool.isEmpty()) {
            ++compared;
            oursCompared += ours;
            tools += theirs;
        }
        out << QStringLiteral("  %1 %2 ms   %3\n")
                   .arg(QDir(root).relativeFilePath(path), -48)
                   .arg(ours, 7, 'f', 1)
                   .arg(tool.isEmpty() ? QStringLiteral("(no tool)")
                                       : QStringLiteral("%1 ms  %2").arg(theirs, 7, 'f', 1).arg(tool.section(QLatin1Char(' '), 0, 0)));
        out.flush();
    }
    out << QStringLiteral("  %1 fixtures: %2 items/s\n").arg(items).arg(items / (oursAll / 1000), 0, 'f', 1);
    out << QStringLiteral("  the %1 with a tool: Kelvory %2 items/s, tools %3 items/s, ratio %4 (tools' time / Kelvory's)\n")
               .arg(compared)
               .arg(compared / (oursCompared / 1000), 0, 'f', 1)
               .arg(compared / (tools / 1000), 0, 'f', 1)
               .arg(tools / oursCompared, 0, 'f', 2);
    out << QStringLiteral("  helper peak resident memory: %1 MiB\n").arg(helperPeakMiB(), 0, 'f', 1);
    out.flush();
}

// A desktop-sized screenshot: a window of text on a light background.
QString makeScreenshot(const QString &folder)
{
    QImage image(1920, 1080, QImage::Format_ARGB32);
    image.fill(QColor(236, 236, 236));
    QPainter painter(&image);
    painter.fillRect(160, 120, 1600, 840, Qt::white);
    painter.setPen(Qt::black);
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 20));
    const QStringList lines = {QStringLiteral("Build #4812 failed on main"), QStringLiteral("error: undefined reference to parse_header"),
                               QStringLiteral("3 tests failed, 212 passed"), QStringLiteral("Duration 4 min 12 s")};
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(220, 220 + i * 70, lines.at(i));
    painter.end();
    const QString path = folder + QStringLiteral("/Screenshot 2024-05-01 at 10.00.00.png");
    image.save(path, "PNG");
    return path;
}

// A 12-megapixel photo-like JPEG (4000 × 3000, noisy gradients, a sign with text).
QString makePhoto(const QString &folder)
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    QRandomGenerator random(42);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int noise = int(random.bounded(24));
            line[x] = qRgb((x * 255 / 4000 + noise) & 255, (y * 255 / 3000 + noise) & 255, (128 + noise) & 255);
        }
    }
    QPainter painter(&image);
    painter.fillRect(800, 1000, 2400, 700, Qt::white);
    painter.setPen(Qt::black);
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 120));
    painter.drawText(900, 1450, QStringLiteral("Harbour Road"));
    painter.end();
    const QString path = folder + QStringLiteral("/IMG_0042.jpg");
    image.save(path, "JPEG", 90);
    return path;
}

// The picture the helper hands the recogniser, as a PNG the tool reads the same way: grey when it
// is grey, and at the 300 dpi the helper declares.
QString recognitionPicture(const QString &photo, const QString &folder)
{
    QFile file(photo);
    file.open(QIODevice::ReadOnly);
    QImage picture = Readers::decodeImage(file).recognition;
    picture = picture.convertToFormat(picture.isGrayscale() ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    picture.setDotsPerMeterX(11811); // 300 dpi
    picture.setDotsPerMeterY(11811);
    const QString path = folder + QStringLiteral("/recognised.png");
    picture.save(path, "PNG");
    out << QStringLiteral("  (the helper recognises the photo at %1 × %2)\n").arg(picture.width()).arg(picture.height());
    return path;
}

void report(const QString &name, Cost ours, const QString &toolName, Cost tool)
{
    out << QStringLiteral("  %1 %2 ms (cpu %3)   %4 %5 ms (cpu %6)   ratio %7 (cpu %8)\n")
               .arg(name, -12)
               .arg(ours.wall, 6, 'f', 1)
               .arg(ours.cpu, 6, 'f', 1)
               .arg(toolName, -28)
               .arg(tool.wall, 7, 'f', 1)
               .arg(tool.cpu, 6, 'f', 1)
               .arg(tool.wall > 0 ? ours.wall / tool.wall : 0, 0, 'f', 2)
               .arg(tool.cpu > 0 ? ours.cpu / tool.cpu : 0, 0, 'f', 2);
    out.flush();
}

Cost measure(int runs, const std::function<double()> &cpuClock, const std::function<void()> &work)
{
    const double before = cpuClock();
    const double wall = timeRuns(runs, work);
    return Cost{wall, (cpuClock() - before) / runs};
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv); // fonts for the generated images
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const QString source = QStringLiteral(KELVORY_SOURCE_DIR "/tests/fixtures");
    QTemporaryDir temporary;
    const QString scratch = temporary.path();

    QElapsedTimer clock;
    clock.start();
    QCoro::waitFor(ContentExtractor::warmUpOCR());
    out << QStringLiteral("warm-up (helper start, recogniser load): %1 ms\n").arg(clock.elapsed());

    fixtures(source, {QStringLiteral("extract"), QStringLiteral("images")}, runs, scratch);

    out << QStringLiteral("\nCostly readers (readContent; wall time median, processor time mean, of %1 runs)\n").arg(runs);
    auto ours = [&](const QString &path) { return measure(runs, helperCpuMs, [&] { read(path); }); };
    auto tool = [&](const QString &script, const QString &path) {
        return measure(runs, BenchClocks::childrenCpuMs, [&] { runTool(script, path, scratch); });
    };
    const QString textPdf = source + QStringLiteral("/extract/two-pages.pdf");
    report(QStringLiteral("text PDF"), ours(textPdf), QStringLiteral("pdftotext"), tool(QStringLiteral("pdftotext -l 2 \"$1\" -"), textPdf));

    const QString scannedPdf = source + QStringLiteral("/extract/scanned.pdf");
    report(QStringLiteral("scanned PDF"), ours(scannedPdf), QStringLiteral("pdftoppm + tesseract"),
           tool(QStringLiteral("pdftoppm -f 1 -l 1 -scale-to 1600 -png -singlefile \"$1\" \"$2/page\" && tesseract \"$2/page.png\" -"), scannedPdf));

    const QString screenshot = makeScreenshot(scratch);
    report(QStringLiteral("screenshot"), ours(screenshot), QStringLiteral("tesseract"), tool(QStringLiteral("tesseract \"$1\" -"), screenshot));

    const QString photo = makePhoto(scratch);
    const QString picture = recognitionPicture(photo, scratch);
    QImage blank(64, 16, QImage::Format_Grayscale8);
    blank.fill(Qt::white);
    const QString blankPath = scratch + QStringLiteral("/blank.png");
    blank.save(blankPath, "PNG");
    const Cost photoCost = ours(photo);
    const Cost toolCost = tool(QStringLiteral("tesseract \"$1\" -"), picture);
    const Cost toolStart = tool(QStringLiteral("tesseract \"$1\" -"), blankPath);
    report(QStringLiteral("12 MP JPEG"), photoCost, QStringLiteral("tesseract, same picture"), toolCost);
    report(QStringLiteral("12 MP JPEG"), photoCost, QStringLiteral("the same, less its start-up"),
           Cost{toolCost.wall - toolStart.wall, toolCost.cpu - toolStart.cpu});
    out << QStringLiteral("  (tesseract's start-up and model load, on a blank 64 × 16 picture: %1 ms, cpu %2 ms)\n")
               .arg(toolStart.wall, 0, 'f', 1)
               .arg(toolStart.cpu, 0, 'f', 1);

    const double thumbnail = timeRuns(runs, [&] {
        QFile file(photo);
        file.open(QIODevice::ReadOnly);
        Readers::decodeImage(file);
    });
    out << QStringLiteral("  12 MP decode for recognition and 512-pixel JPEG thumbnail, in process: %1 ms (goal: under 150 ms)\n")
               .arg(thumbnail, 0, 'f', 1);
    out << QStringLiteral("helper peak resident memory at the end: %1 MiB\n").arg(helperPeakMiB(), 0, 'f', 1);
    return 0;
}

// Milliseconds per item for the readers that cost the most, next to the command-line tools doing
// the same work on the same files in the same run:
//   text PDF       — kelvory-reader vs pdftotext (first two pages)
//   scanned PDF    — kelvory-reader vs pdftoppm + tesseract (first page)
//   screenshot     — kelvory-reader vs tesseract (1920×1080 PNG)
//   12 MP photo    — kelvory-reader vs tesseract; and the thumbnail path alone, in process
// Usage: bench_extract [fixtures folder] [runs]. Needs $KELVORY_READER or kelvory-reader beside it.
#include "Extract/ContentExtractor.h"
#include "Platform/ContentTypes.h"
#include "reader/Readers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

QTextStream out(stdout);

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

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

void runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    process.waitForFinished(-1);
    process.readAllStandardOutput();
}

ScannedItem item(const QString &path)
{
    ScannedItem scanned;
    scanned.url = path;
    scanned.name = QFileInfo(path).fileName();
    scanned.size = QFileInfo(path).size();
    scanned.contentType = ContentTypes::forName(scanned.name);
    return scanned;
}

ContentExtractor::Body read(const QString &path)
{
    QEventLoop loop;
    ContentExtractor::Body body;
    auto task = [](ScannedItem scanned, ContentExtractor::Body *result, QEventLoop *done) -> QCoro::Task<void> {
        try {
            *result = co_await ContentExtractor::readContent(scanned);
        } catch (...) {
        }
        done->quit();
    }(item(path), &body, &loop);
    loop.exec();
    return body;
}

void warmUp()
{
    QEventLoop loop;
    auto task = [](QEventLoop *done) -> QCoro::Task<void> {
        co_await ContentExtractor::warmUpOCR();
        done->quit();
    }(&loop);
    loop.exec();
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

void report(const QString &name, double ours, const QString &toolName, double tool)
{
    out << QStringLiteral("%1  %2 ms/item   %3 %4 ms   ratio %5\n")
               .arg(name, -14)
               .arg(ours, 8, 'f', 1)
               .arg(toolName, -22)
               .arg(tool, 8, 'f', 1)
               .arg(tool > 0 ? ours / tool : 0, 0, 'f', 2);
    out.flush();
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv); // fonts for the generated images
    const QString fixtures = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                      : QStringLiteral(KELVORY_SOURCE_DIR "/tests/fixtures/extract");
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    QTemporaryDir temporary;
    const QString textPdf = fixtures + QStringLiteral("/two-pages.pdf");
    const QString scannedPdf = fixtures + QStringLiteral("/scanned.pdf");
    const QString screenshot = makeScreenshot(temporary.path());
    const QString photo = makePhoto(temporary.path());

    QElapsedTimer clock;
    clock.start();
    warmUp();
    out << QStringLiteral("warm-up (helper start, recogniser load): %1 ms; median of %2 runs\n").arg(clock.elapsed()).arg(runs);

    report(QStringLiteral("text PDF"), timeRuns(runs, [&] { read(textPdf); }), QStringLiteral("pdftotext"),
           timeRuns(runs, [&] { runTool(QStringLiteral("pdftotext"), {QStringLiteral("-l"), QStringLiteral("2"), textPdf, QStringLiteral("-")}); }));

    const QString page = temporary.path() + QStringLiteral("/page");
    report(QStringLiteral("scanned PDF"), timeRuns(runs, [&] { read(scannedPdf); }), QStringLiteral("pdftoppm + tesseract"),
           timeRuns(runs, [&] {
               runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                                                    QStringLiteral("-scale-to"), QStringLiteral("1600"), QStringLiteral("-png"),
                                                    QStringLiteral("-singlefile"), scannedPdf, page});
               runTool(QStringLiteral("tesseract"), {page + QStringLiteral(".png"), QStringLiteral("-")});
           }));

    report(QStringLiteral("screenshot"), timeRuns(runs, [&] { read(screenshot); }), QStringLiteral("tesseract"),
           timeRuns(runs, [&] { runTool(QStringLiteral("tesseract"), {screenshot, QStringLiteral("-")}); }));

    report(QStringLiteral("12 MP JPEG"), timeRuns(runs, [&] { read(photo); }), QStringLiteral("tesseract"),
           timeRuns(runs, [&] { runTool(QStringLiteral("tesseract"), {photo, QStringLiteral("-")}); }));

    const double thumbnail = timeRuns(runs, [&] {
        QFile file(photo);
        file.open(QIODevice::ReadOnly);
        Readers::decodeImage(file);
    });
    out << QStringLiteral("12 MP thumbnail (decode at 2048, 512-pixel JPEG): %1 ms (goal: under 150 ms)\n").arg(thumbnail, 0, 'f', 1);
    return 0;
}

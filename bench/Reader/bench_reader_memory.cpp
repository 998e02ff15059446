// The reader helper's memory on heavy but honest files, beside its address-space cap: the helper
// idle after the warm-up (the baseline), then a 12-megapixel photo recognised at 2048 pixels, a 48-megapixel one, then
// a large PDF (300 pages, 60 MB, its first two pages scans that are rendered and recognised).
// Figures are the helper's own: peak address space (VmPeak, what the cap limits) and peak resident
// memory (VmHWM). Then what one helper keeps resident between items: after a photo, and 12 s later.
// Usage: bench_reader_memory. Needs $KELVORY_READER or kelvory-reader beside it.
#include "Extract/ReaderProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

namespace {

// Buffered, so text written outside report may not show until a later flush or the end of the
// program.
QTextStream out(stdout);

QString procField(int pid, const QString &file, const QString &pattern)
{
    QFile status(QStringLiteral("/proc/%1/%2").arg(pid).arg(file));
    if (!status.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    const QRegularExpressionMatch found = QRegularExpression(pattern).match(QString::fromLatin1(status.readAll()));
    return found.hasMatch() ? found.captured(1) : QStringLiteral("?");
}

// Takes the kB figures of /proc and rounds down: 2047 gives 1 MB. Text that is not a number, such
// as the "?" of procField, counts as 0.
QString megabytes(const QString &kilobytes)
{
    return QString::number(kilobytes.toLongLong() / 1024) + QStringLiteral(" MB");
}

// Both peaks cover the process's whole life, so they include the warm-up and can't be lowered by
// memory given back since. Call it while the helper is still running.
void report(const QString &after, int pid, double milliseconds, const QString &outcome)
{
    out << after.leftJustified(34) << QStringLiteral("address space peak ")
        << megabytes(procField(pid, QStringLiteral("status"), QStringLiteral("VmPeak:\\s+(\\d+)"))).rightJustified(8)
        << QStringLiteral(", resident peak ")
        << megabytes(procField(pid, QStringLiteral("status"), QStringLiteral("VmHWM:\\s+(\\d+)"))).rightJustified(8)
        << QStringLiteral(", %1 ms, %2\n").arg(milliseconds, 0, 'f', 0).arg(outcome);
    // Shows each row before the next long read begins.
    out.flush();
}

// A colour gradient with noise, which compresses poorly, and a white box holding the text to
// recognise. The lines must fit the box: at 4000 by 3000 with size 121 it spans y 300 to 1300, and
// the two baselines fall at 542 and 784.
QImage noisyPage(int width, int height, const QStringList &lines, int pointSize)
{
    QImage image(width, height, QImage::Format_RGB32);
    // The fixed seed gives the same pixels in every run, so runs can be compared.
    QRandomGenerator random(42);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int noise = int(random.bounded(24));
            // The mask wraps sums above 255: at the right edge red can reach 254 + 23 = 277, which
            // becomes 21.
            line[x] = qRgb((x * 255 / width + noise) & 255, (y * 255 / height + noise) & 255, (128 + noise) & 255);
        }
    }
    QPainter painter(&image);
    painter.fillRect(width / 10, height / 10, width * 8 / 10, height / 3, Qt::white);
    painter.setPen(Qt::black);
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), pointSize));
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(width / 8, height / 10 + (i + 1) * pointSize * 2, lines.at(i));
    return image;
}

QString makePhoto(const QString &folder, int width, int height)
{
    // The width in the name keeps the two photos from overwriting each other.
    const QString path = folder + QStringLiteral("/photo-%1.jpg").arg(width);
    noisyPage(width, height, {QStringLiteral("Harbour Cafe"), QStringLiteral("Open daily 8 to 18")}, width / 33).save(path, "JPEG", 90);
    return path;
}

QString makeLargePdf(const QString &folder)
{
    const QString path = folder + QStringLiteral("/large.pdf");
    QPdfWriter writer(path);
    writer.setResolution(300);
    QPainter painter(&writer);
    const QImage scan = noisyPage(2480, 3508, {QStringLiteral("Statement of account"), QStringLiteral("Balance due 1,204.50")}, 60);
    // The writer starts with its first page open, so newPage is called only from the second on.
    // Pages 11, 21 and so on up to 291 also get a picture, painted over part of their text.
    for (int page = 0; page < 300; ++page) {
        if (page > 0)
            writer.newPage();
        if (page < 2) {
            painter.drawImage(QRect(0, 0, painter.device()->width(), painter.device()->height()), scan);
        } else {
            painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 11));
            for (int line = 0; line < 60; ++line)
                painter.drawText(200, 200 + line * 55, QStringLiteral("Page %1, line %2: transactions of the month, amounts and dates").arg(page + 1).arg(line + 1));
            if (page % 10 == 0)
                painter.drawImage(QRect(200, 2000, 1200, 900), scan.scaled(1200, 900));
        }
    }
    // Finishes the document, so the file is complete when its size is measured and the helper
    // reads it.
    painter.end();
    return path;
}

} // namespace

int main(int argc, char *argv[])
{
    // Must come before the application object, which picks its platform plugin when it is made. An
    // empty value counts as unset.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication application(argc, argv);
    QTemporaryDir temporary;
    const QString photo = makePhoto(temporary.path(), 4000, 3000);
    const QString bigPhoto = makePhoto(temporary.path(), 8000, 6000);
    const QString pdf = makeLargePdf(temporary.path());
    out << QStringLiteral("large PDF: %1 MB\n").arg(QFile(pdf).size() / (1024 * 1024));

    // Each heavy read in a helper of its own, so that each peak is that read's.
    int lastPid = 0;
    const auto timed = [&](ReaderProtocol::Reader reader, const QString &path, const QString &label) {
        ReaderProcess process(ReaderProcess::defaultProgram());
        // Warmed before the clock starts, so the time is that of the read alone, though the peaks
        // still include the warm-up.
        process.call({ReaderProtocol::Reader::WarmUp, QString()}, CancellationToken());
        QElapsedTimer clock;
        clock.start();
        QString outcome;
        try {
            const ContentExtractor::Body body = process.call({reader, path}, CancellationToken());
            // A failed read becomes the row's outcome, and the later reads still run.
            outcome = QStringLiteral("%1 characters, %2").arg(body.text.size()).arg(body.details.join(QStringLiteral("; ")));
        } catch (const ReaderError &error) {
            outcome = QStringLiteral("failed: ") + error.text();
        }
        report(label, process.processId(), double(clock.nsecsElapsed()) / 1e6, outcome);
        lastPid = process.processId();
        // Printed once, with the baseline row. The limits file gives bytes, and the pattern takes
        // the first number, the soft limit; dividing by 1024 gives the kB that megabytes expects,
        // so 4294967296 becomes 4096 MB. A limit of "unlimited" has no digits to match and prints
        // as 0 MB.
        if (reader == ReaderProtocol::Reader::WarmUp)
            out << QStringLiteral("address-space cap: %1\n")
                       .arg(megabytes(QString::number(procField(lastPid, QStringLiteral("limits"),
                                                                QStringLiteral("Max address space\\s+(\\d+)")).toLongLong() / 1024)));
    };
    timed(ReaderProtocol::Reader::WarmUp, QString(), QStringLiteral("idle after warm-up (baseline)"));
    timed(ReaderProtocol::Reader::Image, photo, QStringLiteral("12 MP photo, recognised"));
    timed(ReaderProtocol::Reader::Image, bigPhoto, QStringLiteral("48 MP photo, recognised"));
    timed(ReaderProtocol::Reader::PDF, pdf, QStringLiteral("large PDF, page 1 recognised"));

    // Between items: what the helper keeps resident right after a photo, and once it has had
    // no item for a while.
    ReaderProcess process(ReaderProcess::defaultProgram());
    process.call({ReaderProtocol::Reader::WarmUp, QString()}, CancellationToken());
    // VmRSS is the current figure and can fall again, unlike the VmHWM peak in the rows above, so
    // all three samples come from this one helper.
    const QString idle = procField(process.processId(), QStringLiteral("status"), QStringLiteral("VmRSS:\\s+(\\d+)"));
    process.call({ReaderProtocol::Reader::Image, photo}, CancellationToken());
    const QString after = procField(process.processId(), QStringLiteral("status"), QStringLiteral("VmRSS:\\s+(\\d+)"));
    // No request is sent during the wait, so the last sample shows what the helper holds after 12
    // s without work.
    QThread::sleep(12);
    const QString later = procField(process.processId(), QStringLiteral("status"), QStringLiteral("VmRSS:\\s+(\\d+)"));
    out << QStringLiteral("resident between items: idle %1, right after the 12 MP photo %2, 12 s later %3\n")
               .arg(megabytes(idle), megabytes(after), megabytes(later));
    return 0;
}

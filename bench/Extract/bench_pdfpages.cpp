// Rendered PDF pages through text recognition: every committed PDF fixture whose first page the
// PDF reader recognises (too little text in its text layer: a scan, a sparse page), each page
// rendered as the reader renders it, then recognised two ways, rounds interleaved so that both
// meet the same load:
//
//   recogniser   TextRecognizer::recognise, which hands a page whose pixels are all grey to
//                Tesseract as 8-bit grey
//   colour       the page handed over in 32-bit colour whatever it holds, as the recogniser did
//                before (its lines lent to a leptonica picture, bytes swapped in place)
//
// OMP_THREAD_LIMIT=1 as in the helper. Goal: the recogniser no slower than colour on grey pages,
// and the same text. Processor time (of this thread) is the steadier figure on a busy machine.
//
// Usage: bench_pdfpages [rounds]
#include "BenchClocks.h"
#include "reader/Readers.h"
#include "reader/TextRecognizer.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTextStream>

#include <leptonica/allheaders.h>
#include <poppler-qt6.h>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <ctime>
#include <unistd.h>

namespace {

QTextStream out(stdout);

double threadCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2) : QStringLiteral("?");
}

// The first page as the PDF reader renders it for recognition: into 1600 × 1600 points at one
// pixel a point, antialiased, flattened onto white.
QImage renderedFirstPage(const QString &path)
{
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document || document->isLocked() || document->numPages() < 1)
        return {};
    const std::unique_ptr<Poppler::Page> page = document->page(0);
    const QSizeF points = page ? page->pageSizeF() : QSizeF();
    if (points.width() <= 0 || points.height() <= 0)
        return {};
    const double scale = std::min(1600.0 / points.width(), 1600.0 / points.height());
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    return Readers::flattened(page->renderToImage(72.0 * scale, 72.0 * scale));
}

// Recognition as it was: any picture that is not grey by its format goes over in colour.
QString recogniseInColour(const QImage &image)
{
    static tesseract::TessBaseAPI *api = nullptr;
    if (!api) {
        api = new tesseract::TessBaseAPI;
        if (api->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0)
            qFatal("no recogniser");
        api->SetVariable("debug_file", "/dev/null");
        api->SetPageSegMode(tesseract::PSM_AUTO);
    }
    QImage lent = image.convertToFormat(QImage::Format_RGBX8888);
    Pix *pix = pixCreateHeader(lent.width(), lent.height(), 32);
    pixSetWpl(pix, int(lent.bytesPerLine() / 4));
    pixSetData(pix, reinterpret_cast<l_uint32 *>(lent.bits()));
    pixEndianByteSwap(pix);
    api->SetImage(pix);
    pixSetData(pix, nullptr);
    pixDestroy(&pix);
    api->SetSourceResolution(300);
    std::unique_ptr<char[]> text(api->GetUTF8Text());
    api->Clear();
    return QString::fromUtf8(text.get());
}

QStringList wordsOf(const QString &text)
{
    QStringList words = text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    words.sort();
    return words;
}

struct Page
{
    QString name;
    QImage picture;
    std::vector<double> recogniser, colour; // processor time a round
};

} // namespace

int main(int argc, char *argv[])
{
    // OpenMP reads its limit as the library loads, before main: set, it takes a fresh start.
    if (qgetenv("OMP_THREAD_LIMIT") != "1") {
        qputenv("OMP_THREAD_LIMIT", "1");
        ::execv("/proc/self/exe", argv);
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    out << QStringLiteral("load average at the start: %1\n").arg(loadAverage());

    std::vector<Page> pages;
    QDirIterator found(QStringLiteral(KELVORY_SOURCE_DIR "/tests/fixtures"), {QStringLiteral("*.pdf")}, QDir::Files, QDirIterator::Subdirectories);
    QStringList paths;
    while (found.hasNext())
        paths.append(found.next());
    paths.sort();
    for (const QString &path : std::as_const(paths)) {
        const Readers::Body body = Readers::pdf(path);
        if (!body.details.contains(QStringLiteral("scanned, text via OCR")))
            continue;
        pages.push_back({QDir(QStringLiteral(KELVORY_SOURCE_DIR "/tests/fixtures")).relativeFilePath(path), renderedFirstPage(path), {}, {}});
    }
    TextRecognizer::warmUp();
    recogniseInColour(QImage(64, 16, QImage::Format_RGB32));

    bool sameText = true;
    for (Page &page : pages) {
        const QString ours = TextRecognizer::recognise(page.picture), before = recogniseInColour(page.picture);
        const bool same = wordsOf(ours) == wordsOf(before);
        sameText = sameText && same;
        bool grey = true;
        for (int y = 0; y < page.picture.height() && grey; ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(page.picture.constScanLine(y));
            for (int x = 0; x < page.picture.width() && grey; ++x)
                grey = qRed(line[x]) == qGreen(line[x]) && qGreen(line[x]) == qBlue(line[x]);
        }
        out << QStringLiteral("  %1: %2 x %3, %4, %5\n")
                   .arg(page.name)
                   .arg(page.picture.width())
                   .arg(page.picture.height())
                   .arg(grey ? QStringLiteral("grey") : QStringLiteral("colour"))
                   .arg(same ? QStringLiteral("the same words both ways") : QStringLiteral("WORDS DIFFER: ") + ours.simplified() + QStringLiteral(" / ") + before.simplified());
    }
    out.flush();

    for (int round = 0; round < rounds; ++round) {
        for (Page &page : pages) {
            // Alternated within each page, the first of the two changing every round.
            for (int turn = 0; turn < 2; ++turn) {
                const bool ours = (turn + round) % 2 == 0;
                const double start = threadCpuMs();
                ours ? TextRecognizer::recognise(page.picture) : recogniseInColour(page.picture);
                (ours ? page.recogniser : page.colour).push_back(threadCpuMs() - start);
            }
        }
    }
    out << QStringLiteral("rendered pages recognised, processor time, median of %1 rounds\n").arg(rounds);
    double oursTotal = 0, colourTotal = 0;
    for (const Page &page : pages) {
        const double ours = BenchClocks::median(page.recogniser), colour = BenchClocks::median(page.colour);
        oursTotal += ours;
        colourTotal += colour;
        out << QStringLiteral("  %1  recogniser %2 ms   colour (before) %3 ms   %4x\n")
                   .arg(page.name, -44)
                   .arg(ours, 7, 'f', 1)
                   .arg(colour, 7, 'f', 1)
                   .arg(ours / colour, 0, 'f', 2);
    }
    out << QStringLiteral("  all %1 pages: recogniser %2 ms, colour (before) %3 ms, %4x (goal: at most 1x); %5\n")
               .arg(pages.size())
               .arg(oursTotal, 0, 'f', 1)
               .arg(colourTotal, 0, 'f', 1)
               .arg(oursTotal / colourTotal, 0, 'f', 2)
               .arg(sameText ? QStringLiteral("the same words") : QStringLiteral("words differ"));
    out << QStringLiteral("load average at the end: %1\n").arg(loadAverage());
    return 0;
}

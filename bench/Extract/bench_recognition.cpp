// Text recognition of a photo beside the `tesseract` command on the very picture the recogniser
// gets, in the same run, rounds interleaved so that both meet the same load:
//
//   recogniser   TextRecognizer::recognise on the helper's recognition picture (in process)
//   before       the same picture handed over as the recogniser used to: converted to 32-bit
//                colour, then copied pixel by pixel into a new leptonica picture
//   grey         the same picture converted to 8-bit grey by Qt first, as the recogniser did
//                until it lost a sign's words (faster: Tesseract separates text from background
//                on one channel, not three)
//   tesseract    `tesseract picture.png -` on that picture saved as a 300-dpi PNG, with
//                OMP_THREAD_LIMIT=1 as the helper runs; also less its own start-up and model load
//                (the command on a blank 64 × 16 picture), which the helper pays once
//
// The photo is generated with ImageMagick: 4000 × 3000, a fractal "plasma" texture with grain
// (colours and detail everywhere, as in a photo) and a slightly turned sign with two lines of
// text, saved as a JPEG at quality 90. Processor time is the steadier figure on a busy machine.
//
// Usage: bench_recognition [rounds] [photo.jpg]   (a photo given is used instead of generating one)
#include "BenchClocks.h"
#include "reader/Readers.h"
#include "reader/TextRecognizer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace {

QTextStream out(stdout);

double threadCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Samples
{
    std::vector<double> wall;
    std::vector<double> cpu;

    double wallMedian() const { return BenchClocks::median(wall); }
    double cpuMedian() const { return BenchClocks::median(cpu); }
};

void time(Samples &samples, const std::function<double()> &cpuClock, const std::function<void()> &work)
{
    const double cpuBefore = cpuClock();
    QElapsedTimer clock;
    clock.start();
    work();
    samples.wall.push_back(double(clock.nsecsElapsed()) / 1e6);
    samples.cpu.push_back(cpuClock() - cpuBefore);
}

bool makePhoto(const QString &path)
{
    const QString magick = QStandardPaths::findExecutable(QStringLiteral("convert"));
    if (magick.isEmpty())
        return false;
    QProcess convert;
    convert.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    convert.start(magick, {QStringLiteral("-size"), QStringLiteral("4000x3000"), QStringLiteral("-seed"), QStringLiteral("7"),
                           QStringLiteral("plasma:fractal"), QStringLiteral("-blur"), QStringLiteral("0x2"),
                           QStringLiteral("("), QStringLiteral("-size"), QStringLiteral("1800x600"), QStringLiteral("xc:#f4f1e8"),
                           QStringLiteral("-font"), QStringLiteral("DejaVu-Sans-Bold"), QStringLiteral("-fill"), QStringLiteral("#1a1a1a"),
                           QStringLiteral("-gravity"), QStringLiteral("center"), QStringLiteral("-pointsize"), QStringLiteral("150"),
                           QStringLiteral("-annotate"), QStringLiteral("+0-120"), QStringLiteral("HARBOUR ROAD"),
                           QStringLiteral("-pointsize"), QStringLiteral("80"), QStringLiteral("-annotate"), QStringLiteral("+0+130"),
                           QStringLiteral("Open daily 9 to 17"), QStringLiteral("-background"), QStringLiteral("#6b5a48"),
                           QStringLiteral("-rotate"), QStringLiteral("3"), QStringLiteral(")"),
                           QStringLiteral("-gravity"), QStringLiteral("center"), QStringLiteral("-geometry"), QStringLiteral("+200+100"),
                           QStringLiteral("-composite"), QStringLiteral("-attenuate"), QStringLiteral("0.6"), QStringLiteral("+noise"),
                           QStringLiteral("Gaussian"), QStringLiteral("-quality"), QStringLiteral("90"), path});
    return convert.waitForFinished(600000) && convert.exitCode() == 0 && QFile::exists(path);
}

void runTesseract(const QString &picture)
{
    QProcess tesseract;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    tesseract.setProcessEnvironment(environment);
    tesseract.setStandardOutputFile(QProcess::nullDevice());
    tesseract.setStandardErrorFile(QProcess::nullDevice());
    tesseract.start(QStringLiteral("tesseract"), {picture, QStringLiteral("-")});
    tesseract.waitForFinished(-1);
}

// How the recogniser handed a picture over before: 32-bit colour, copied pixel by pixel; and
// earlier, 8-bit grey made by Qt.
class Before
{
public:
    Before()
    {
        m_api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY);
        m_api.SetVariable("debug_file", "/dev/null");
        m_api.SetPageSegMode(tesseract::PSM_AUTO);
    }

    QString recognise(const QImage &image)
    {
        const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
        Pix *pix = pixCreateNoInit(rgb.width(), rgb.height(), 32);
        l_uint32 *const data = pixGetData(pix);
        const qsizetype wordsPerLine = pixGetWpl(pix);
        for (int y = 0; y < rgb.height(); ++y) {
            const auto *in = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
            l_uint32 *line = data + y * wordsPerLine;
            for (int x = 0; x < rgb.width(); ++x)
                line[x] = in[x] << 8;
        }
        return recognised(pix);
    }

    QString recogniseGrey(const QImage &image)
    {
        QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
        Pix *pix = pixCreateNoInit(grey.width(), grey.height(), 8);
        l_uint32 *const data = pixGetData(pix);
        const qsizetype wordsPerLine = pixGetWpl(pix);
        for (int y = 0; y < grey.height(); ++y) {
            const uchar *in = grey.constScanLine(y);
            l_uint32 *line = data + y * wordsPerLine;
            for (int x = 0; x < grey.width(); ++x)
                SET_DATA_BYTE(line, x, in[x]);
        }
        return recognised(pix);
    }

private:
    QString recognised(Pix *pix)
    {
        m_api.SetImage(pix);
        pixDestroy(&pix);
        m_api.SetSourceResolution(300);
        m_api.Recognize(nullptr);
        const std::unique_ptr<char[]> text(m_api.GetUTF8Text());
        m_api.Clear();
        return QString::fromUtf8(text.get()).simplified();
    }

    tesseract::TessBaseAPI m_api;
};

void row(const QString &name, const Samples &samples, double toolCpu)
{
    out << QStringLiteral("  %1 wall %2 ms   cpu %3 ms   %4\n")
               .arg(name, -36)
               .arg(samples.wallMedian(), 7, 'f', 1)
               .arg(samples.cpuMedian(), 7, 'f', 1)
               .arg(toolCpu > 0 ? QStringLiteral("%1x the command's cpu less its start-up").arg(samples.cpuMedian() / toolCpu, 0, 'f', 2)
                                : QString());
}

} // namespace

int main(int argc, char *argv[])
{
    // One thread, as the helper runs it. OpenMP reads its settings as it is loaded, so the
    // program starts itself again with them.
    if (qgetenv("OMP_THREAD_LIMIT") != "1") {
        ::setenv("OMP_THREAD_LIMIT", "1", 1);
        ::execv("/proc/self/exe", argv);
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir scratch;
    QString photo = argc > 2 ? QString::fromLocal8Bit(argv[2]) : scratch.filePath(QStringLiteral("IMG_0042.jpg"));
    if (argc <= 2 && !makePhoto(photo)) {
        out << "ImageMagick's convert is needed to make the photo\n";
        return 1;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("tesseract")).isEmpty()) {
        out << "the tesseract command is needed\n";
        return 1;
    }

    // The picture the helper recognises: decoded as it decodes it.
    QFile file(photo);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const Readers::DecodedImage decoded = Readers::decodeImage(file, QStringLiteral("jpg"));
    const QImage picture = decoded.recognition;
    QImage saved = picture.convertToFormat(picture.isGrayscale() ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    saved.setDotsPerMeterX(11811); // 300 dpi, as the recogniser declares
    saved.setDotsPerMeterY(11811);
    const QString picturePath = scratch.filePath(QStringLiteral("picture.png"));
    saved.save(picturePath, "PNG");
    QImage blank(64, 16, QImage::Format_Grayscale8);
    blank.fill(Qt::white);
    const QString blankPath = scratch.filePath(QStringLiteral("blank.png"));
    blank.save(blankPath, "PNG");

    out << QStringLiteral("photo %1 x %2, recognised at %3 x %4; median of %5 rounds\n")
               .arg(decoded.stored.width())
               .arg(decoded.stored.height())
               .arg(picture.width())
               .arg(picture.height())
               .arg(rounds);
    out.flush();

    Before before;
    // Both loaded and warm before timing.
    const QString now = TextRecognizer::recognise(picture).simplified();
    const QString then = before.recognise(picture);
    const QString grey = before.recogniseGrey(picture);
    out << QStringLiteral("  text now:    %1\n  text before: %2\n  %3\n  text grey:   %4\n")
               .arg(now, then, now == then ? QStringLiteral("(the same)") : QStringLiteral("(DIFFERENT)"), grey);
    out.flush();

    Samples recogniser, old, greyOld, tool, toolStart;
    for (int round = 0; round < rounds; ++round) {
        time(recogniser, threadCpuMs, [&] { TextRecognizer::recognise(picture); });
        time(tool, BenchClocks::childrenCpuMs, [&] { runTesseract(picturePath); });
        time(old, threadCpuMs, [&] { before.recognise(picture); });
        time(greyOld, threadCpuMs, [&] { before.recogniseGrey(picture); });
        time(toolStart, BenchClocks::childrenCpuMs, [&] { runTesseract(blankPath); });
    }
    const double toolWork = tool.cpuMedian() - toolStart.cpuMedian();
    row(QStringLiteral("recogniser"), recogniser, toolWork);
    row(QStringLiteral("before (32-bit colour, copied)"), old, toolWork);
    row(QStringLiteral("grey (8-bit grey by Qt, copied)"), greyOld, toolWork);
    row(QStringLiteral("tesseract command"), tool, 0);
    row(QStringLiteral("tesseract command, start-up alone"), toolStart, 0);
    out << QStringLiteral("  recogniser / tesseract command: cpu %1x, wall %2x (before: cpu %3x)\n")
               .arg(recogniser.cpuMedian() / tool.cpuMedian(), 0, 'f', 2)
               .arg(recogniser.wallMedian() / tool.wallMedian(), 0, 'f', 2)
               .arg(old.cpuMedian() / tool.cpuMedian(), 0, 'f', 2);
    out << QStringLiteral("  recogniser / tesseract command less its start-up: cpu %1x (before: %2x)\n")
               .arg(recogniser.cpuMedian() / toolWork, 0, 'f', 2)
               .arg(old.cpuMedian() / toolWork, 0, 'f', 2);
    return 0;
}

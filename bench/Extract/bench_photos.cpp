// Text in photos, the whole read: ten 12-megapixel photos read through the kelvory-reader helper
// (decoding, the picture for recognition, recognition, the thumbnail, the trip through the
// socket) beside the `tesseract` command run once on the list of the photos' 2048-pixel copies,
// as a person would run it, in the same run, rounds interleaved so that both meet the same load.
// Both sides run with OMP_THREAD_LIMIT=1 (the helper always does) and are counted the same way,
// as whole processes: each round starts a fresh helper, which loads its recogniser with the first
// photo, just as the command starts and loads its model once for the list. The goal is the
// helper's time at most 1.2 times the command's. A baseline helper ($KELVORY_READER_BASELINE, one
// built from an earlier commit) is timed the same way in the same rounds, and its text compared.
//
// The photos are made here: a lit, grainy scene of coloured shapes with a turned sign bearing
// two lines of text, each photo its own colours and words (one sign's text differs from its
// background in colour far more than in brightness), saved as JPEG at quality 90; the copies are
// the same pictures scaled to 2048 pixels, JPEG at quality 90, marked 300 dpi (the resolution
// the helper declares; at the 72 dpi a JPEG otherwise carries, the command finds no text at all
// in some of them).
//
// It also lists, for each photo, the command's words the helper's text lacks: none of the sign's,
// as a goal; marks the command reads off the scene's shapes are counted apart.
//
// Usage: bench_photos [rounds] [folder to keep the photos in]. Needs $KELVORY_READER or
// kelvory-reader beside it, and the tesseract command.
#include "BenchClocks.h"
#include "Extract/ContentExtractor.h"
#include "Extract/ReaderProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>


#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

namespace {

QTextStream out(stdout);

using BenchClocks::loadAverage;
using BenchClocks::median;

struct Sign
{
    QString first;
    QString second;
    QColor board;
    QColor ink;
};

// The signs, one a photo. The last differs from its board in colour, hardly in brightness.
const std::vector<Sign> &signs()
{
    static const std::vector<Sign> all = {
        {QStringLiteral("HARBOUR ROAD"), QStringLiteral("Open daily 9 to 17"), QColor(244, 241, 232), QColor(26, 26, 26)},
        {QStringLiteral("Station Street"), QStringLiteral("Platform 2 and 3"), QColor(20, 70, 140), QColor(250, 250, 250)},
        {QStringLiteral("BAKERY"), QStringLiteral("Fresh bread every morning"), QColor(120, 30, 30), QColor(245, 220, 160)},
        {QStringLiteral("No parking"), QStringLiteral("Monday to Friday 8 to 18"), QColor(250, 250, 250), QColor(200, 20, 20)},
        {QStringLiteral("Museum of Art"), QStringLiteral("Tickets at the entrance"), QColor(30, 30, 30), QColor(230, 200, 60)},
        {QStringLiteral("EXIT"), QStringLiteral("Keep this door closed"), QColor(20, 120, 60), QColor(255, 255, 255)},
        {QStringLiteral("Library"), QStringLiteral("Quiet please"), QColor(210, 200, 180), QColor(60, 40, 20)},
        {QStringLiteral("Garden Centre"), QStringLiteral("Plants 20 percent off"), QColor(40, 90, 40), QColor(240, 240, 200)},
        {QStringLiteral("Town Hall"), QStringLiteral("Meeting room 4 upstairs"), QColor(90, 90, 100), QColor(250, 240, 220)},
        {QStringLiteral("Parking permit"), QStringLiteral("Zone 4 Mill Lane"), QColor(230, 200, 40), QColor(120, 210, 230)},
    };
    return all;
}

// A 4000 × 3000 photo-like picture: a lit gradient, shapes in many colours, grain, and the sign.
QImage photo(int index)
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    QRandomGenerator random(quint32(100 + index));
    const int hue = int(random.bounded(360));
    const QColor top = QColor::fromHsv(hue, 90, 200);
    const QColor bottom = QColor::fromHsv((hue + 40) % 360, 140, 90);
    QPainter painter(&image);
    QLinearGradient light(0, 0, 0, 3000);
    light.setColorAt(0, top);
    light.setColorAt(1, bottom);
    painter.fillRect(image.rect(), light);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 40; ++i) {
        painter.setBrush(QColor::fromHsv(int(random.bounded(360)), int(random.bounded(40, 200)), int(random.bounded(40, 240))));
        const QRect shape(int(random.bounded(4000)) - 300, int(random.bounded(3000)) - 300, int(random.bounded(150, 900)), int(random.bounded(150, 900)));
        if (i % 2)
            painter.drawEllipse(shape);
        else
            painter.drawRect(shape);
    }
    const Sign &sign = signs()[size_t(index) % signs().size()];
    painter.save();
    painter.translate(2000 + int(random.bounded(-300, 300)), 1500 + int(random.bounded(-200, 200)));
    painter.rotate(random.bounded(8.0) - 4.0);
    painter.setBrush(sign.board);
    painter.drawRect(-1000, -330, 2000, 660);
    painter.setPen(sign.ink);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(170);
    painter.setFont(font);
    painter.drawText(QRect(-1000, -300, 2000, 300), Qt::AlignCenter, sign.first);
    font.setPixelSize(110);
    painter.setFont(font);
    painter.drawText(QRect(-1000, 20, 2000, 260), Qt::AlignCenter, sign.second);
    painter.restore();
    painter.end();
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int grain = int(random.bounded(17)) - 8;
            const QRgb c = line[x];
            line[x] = qRgb(std::clamp(qRed(c) + grain, 0, 255), std::clamp(qGreen(c) + grain, 0, 255), std::clamp(qBlue(c) + grain, 0, 255));
        }
    }
    return image;
}

// The command on a list of pictures (a file naming one a line): the text of each, in order (it
// ends each page's text with a form feed).
QStringList runCommand(const QString &list)
{
    QProcess tesseract;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    tesseract.setProcessEnvironment(environment);
    tesseract.setStandardErrorFile(QProcess::nullDevice());
    tesseract.start(QStringLiteral("tesseract"), {list, QStringLiteral("-")});
    tesseract.waitForFinished(-1);
    return QString::fromUtf8(tesseract.readAllStandardOutput()).split(QLatin1Char('\f'));
}

QSet<QString> words(const QString &text)
{
    static const QRegularExpression word(QStringLiteral("[A-Za-z0-9]+"));
    QSet<QString> found;
    for (auto match = word.globalMatch(text.toLower()); match.hasNext();)
        found.insert(match.next().captured());
    return found;
}

struct Side
{
    QString name;
    QString program; // a helper; none for the command
    std::vector<double> wall; // per round, all photos
    double cpu = 0; // all rounds
    double faults = 0; // all rounds
};

// A fresh helper reads every photo, from its start to the last reply; its processor time and minor
// page faults are those of its whole life (read just before it is ended). The texts, in order.
QStringList readThroughFreshHelper(const QString &program, const QStringList &photos, Side &side)
{
    QStringList texts;
    QElapsedTimer timer;
    timer.start();
    ReaderProcess helper(program);
    for (const QString &photo : photos) {
        try {
            texts.append(helper.call({ReaderProtocol::Reader::Image, photo}, CancellationToken()).text);
        } catch (const std::exception &error) {
            texts.append(QString());
            out << QStringLiteral("  %1: %2\n").arg(QFileInfo(photo).fileName(), QString::fromUtf8(error.what()));
        }
    }
    side.wall.push_back(double(timer.nsecsElapsed()) / 1e6);
    side.cpu += BenchClocks::processCpuMs(helper.processId());
    side.faults += BenchClocks::processStat(helper.processId()).value(7).toDouble();
    return texts;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv); // fonts for the photos
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    QTemporaryDir temporary;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temporary.path();
    QDir().mkpath(folder);
    if (QStandardPaths::findExecutable(QStringLiteral("tesseract")).isEmpty()) {
        out << "the tesseract command is needed\n";
        return 1;
    }
    if (!QFileInfo(ReaderProcess::defaultProgram()).isExecutable()) {
        out << "the reader helper is needed: set KELVORY_READER or put kelvory-reader beside this benchmark ("
            << ReaderProcess::defaultProgram() << " is not there)\n";
        return 1;
    }

    QStringList photos, copies;
    for (int i = 0; i < int(signs().size()); ++i) {
        const QString photoPath = folder + QStringLiteral("/IMG_%1.jpg").arg(1000 + i);
        const QString copyPath = folder + QStringLiteral("/IMG_%1-2048.jpg").arg(1000 + i);
        if (!QFile::exists(photoPath) || !QFile::exists(copyPath)) {
            const QImage picture = photo(i);
            picture.save(photoPath, "JPEG", 90);
            QImage copy = picture.scaled(2048, 2048, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            copy.setDotsPerMeterX(11811); // 300 dpi, as the helper declares to its recogniser
            copy.setDotsPerMeterY(11811);
            copy.save(copyPath, "JPEG", 90);
        }
        photos.append(photoPath);
        copies.append(copyPath);
    }
    const QString list = folder + QStringLiteral("/copies.txt");
    {
        QFile file(list);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write((copies.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) < 0) {
            out << "cannot write the list of copies\n";
            return 1;
        }
    }

    std::vector<Side> sides;
    // Named in full: the helper starts in an empty folder of its own, where a relative name
    // finds nothing.
    sides.push_back({QStringLiteral("helper"), QFileInfo(ReaderProcess::defaultProgram()).absoluteFilePath(), {}, 0, 0});
    if (const QString baseline = qEnvironmentVariable("KELVORY_READER_BASELINE"); !baseline.isEmpty()) {
        if (!QFileInfo(baseline).isExecutable()) {
            out << "no baseline helper at " << baseline << "\n";
            return 1;
        }
        sides.push_back({QStringLiteral("baseline"), QFileInfo(baseline).absoluteFilePath(), {}, 0, 0});
    }
    sides.push_back({QStringLiteral("command"), QString(), {}, 0, 0});

    out << QStringLiteral("load average at the start: %1\n").arg(loadAverage());
    // Words first, once each side (a round of its own, not counted).
    out << QStringLiteral("%1 photos of 4000 x 3000; the command on 2048 x 1536 copies\n").arg(photos.size());
    Side untimed;
    const QStringList helperTexts = readThroughFreshHelper(sides.front().program, photos, untimed);
    if (sides.size() > 2) {
        const QStringList baselineTexts = readThroughFreshHelper(sides[1].program, photos, untimed);
        int differing = 0;
        for (int i = 0; i < photos.size(); ++i) {
            if (helperTexts.value(i) != baselineTexts.value(i)) {
                ++differing;
                out << QStringLiteral("  %1: the baseline reads \"%2\", the helper \"%3\"\n")
                           .arg(QFileInfo(photos[i]).fileName(), baselineTexts.value(i), helperTexts.value(i));
            }
        }
        out << QStringLiteral("  photos whose text differs from the baseline's: %1 (goal: none)\n").arg(differing);
    }
    // The command also reads marks off the scene's shapes ("wy", "ei"), which change with any
    // difference in the picture; the sign's words are what must not be lost.
    int lostFromSigns = 0, lostElsewhere = 0;
    const QStringList commandTexts = runCommand(list);
    for (int i = 0; i < photos.size(); ++i) {
        const QSet<QString> ours = words(helperTexts.value(i));
        const QSet<QString> theirs = words(commandTexts.value(i));
        const Sign &sign = signs()[size_t(i) % signs().size()];
        const QSet<QString> onSign = words(sign.first + QLatin1Char(' ') + sign.second);
        QStringList missing = (theirs - ours).values();
        missing.sort();
        QStringList marked;
        for (const QString &word : std::as_const(missing)) {
            const bool fromSign = onSign.contains(word);
            (fromSign ? lostFromSigns : lostElsewhere) += 1;
            marked.append(fromSign ? word : QStringLiteral("(%1)").arg(word));
        }
        out << QStringLiteral("  %1: %2 words, the command %3%4\n")
                   .arg(QFileInfo(photos[i]).fileName())
                   .arg(ours.size())
                   .arg(theirs.size())
                   .arg(marked.isEmpty() ? QString() : QStringLiteral("; lost: ") + marked.join(QLatin1Char(' ')));
    }
    out << QStringLiteral("  words of the signs the command reads that the helper lost: %1 (goal: none)\n").arg(lostFromSigns);
    out << QStringLiteral("  other marks the command reads off the scene that the helper lost (in brackets above): %1\n").arg(lostElsewhere);
    out.flush();

    // What each side pays before its first picture: the helper's start and recogniser load (its
    // warm-up, the same blank picture) against the command's start and model load on a blank one.
    {
        const QString blank = folder + QStringLiteral("/blank.png");
        QImage(64, 16, QImage::Format_RGB32).save(blank);
        for (const Side &side : sides) {
            QElapsedTimer timer;
            timer.start();
            double cpu = BenchClocks::childrenCpuMs();
            if (side.program.isEmpty()) {
                QProcess tesseract;
                QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
                environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
                tesseract.setProcessEnvironment(environment);
                tesseract.start(QStringLiteral("tesseract"), {blank, QStringLiteral("-")});
                tesseract.waitForFinished(-1);
                cpu = BenchClocks::childrenCpuMs() - cpu;
            } else {
                ReaderProcess helper(side.program);
                helper.call({ReaderProtocol::Reader::WarmUp, QString()}, CancellationToken());
                cpu = BenchClocks::processCpuMs(helper.processId());
            }
            out << QStringLiteral("  %1: start and model load %2 ms, cpu %3 ms (load %4)\n")
                       .arg(side.name).arg(timer.elapsed()).arg(cpu, 0, 'f', 0).arg(loadAverage());
        }
    }

    for (int round = 0; round < rounds; ++round) {
        out << QStringLiteral("round %1, load %2:").arg(round + 1).arg(loadAverage());
        // Which side goes first turns from round to round.
        for (size_t turn = 0; turn < sides.size(); ++turn) {
            Side &side = sides[(turn + size_t(round)) % sides.size()];
            if (side.program.isEmpty()) {
                const double cpu = BenchClocks::childrenCpuMs();
                QElapsedTimer timer;
                timer.start();
                runCommand(list);
                side.wall.push_back(double(timer.nsecsElapsed()) / 1e6);
                side.cpu += BenchClocks::childrenCpuMs() - cpu;
            } else {
                readThroughFreshHelper(side.program, photos, side);
            }
            out << QStringLiteral("  %1 %2 ms").arg(side.name).arg(side.wall.back(), 0, 'f', 0);
        }
        out << "\n";
        out.flush();
    }
    const Side &command = sides.back();
    out << QStringLiteral("ten photos, whole processes, median of %1 rounds (processor time: mean)\n").arg(rounds);
    for (const Side &side : sides) {
        out << QStringLiteral("  %1  wall %2 ms   cpu %3 ms").arg(side.name, -9).arg(median(side.wall), 8, 'f', 1).arg(side.cpu / rounds, 8, 'f', 1);
        if (!side.program.isEmpty())
            out << QStringLiteral("   / command: wall %1x, cpu %2x   minor page faults %3")
                       .arg(median(side.wall) / median(command.wall), 0, 'f', 2)
                       .arg(side.cpu / command.cpu, 0, 'f', 2)
                       .arg(side.faults / rounds, 0, 'f', 0);
        out << "\n";
    }
    if (sides.size() > 2)
        out << QStringLiteral("  helper / baseline: wall %1x, cpu %2x\n")
                   .arg(median(sides[0].wall) / median(sides[1].wall), 0, 'f', 2)
                   .arg(sides[0].cpu / sides[1].cpu, 0, 'f', 2);
    out << QStringLiteral("  goal: the helper at most 1.2x the command\n");
    out << QStringLiteral("  load average at the end: %1\n").arg(loadAverage());
    return 0;
}

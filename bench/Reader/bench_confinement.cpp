// The helper's start and throughput under its system call filter, beside the helper built with the
// filter it had before (one that refused a few calls and allowed the rest), in one run with the
// two alternated: start is the time from starting the helper to its first answer; throughput is
// one file of every kind the helper reads (PDF, pictures, audio and video, office documents,
// .doc through catdoc, an iWork package), read in turn; and a .doc alone (catdoc started for each
// read), ten times.
// Usage: bench_confinement [rounds]. Runs the two helpers of the build it was built in;
// $KELVORY_READER_BEFORE names another helper to compare with (another build's).
#include "Extract/ReaderProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <vector>

using namespace std::chrono_literals;

namespace {

QTextStream out(stdout);

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

QString loadAverage()
{
    QFile load(QStringLiteral("/proc/loadavg"));
    return load.open(QIODevice::ReadOnly) ? QString::fromLatin1(load.readAll()).section(QLatin1Char(' '), 0, 2) : QStringLiteral("?");
}

struct Request
{
    ReaderProtocol::Reader reader;
    const char *fixture;
};

const Request kinds[] = {
    {ReaderProtocol::Reader::PDF, "extract/one-page.pdf"},      {ReaderProtocol::Reader::PDF, "extract/two-pages.pdf"},
    {ReaderProtocol::Reader::Image, "extract/photo.jpg"},       {ReaderProtocol::Reader::Image, "extract/Screen Shot 2024-05-01 at 10.00.00.png"},
    {ReaderProtocol::Reader::Media, "extract/song.m4a"},        {ReaderProtocol::Reader::Media, "extract/clip.mp4"},
    {ReaderProtocol::Reader::RichText, "extract/letter.docx"},  {ReaderProtocol::Reader::RichText, "extract/minutes.odt"},
    {ReaderProtocol::Reader::RichText, "extract/menu.rtf"},     {ReaderProtocol::Reader::RichText, "extract/notes.doc"},
    {ReaderProtocol::Reader::IWork, "extract/Proposal.pages"},
};

// Milliseconds from starting the helper to its first answer.
double startOnce(const QString &program)
{
    QElapsedTimer clock;
    clock.start();
    ReaderProcess helper(program);
    helper.call({ReaderProtocol::Reader::Probe, QStringLiteral("/nonexistent")}, CancellationToken(), 30s);
    return double(clock.nsecsElapsed()) / 1e6;
}

// Milliseconds to read one file of every kind, the helper started (and its recogniser warmed) beforehand.
double readAllOnce(ReaderProcess &helper, const QString &fixtures)
{
    QElapsedTimer clock;
    clock.start();
    for (const Request &kind : kinds) {
        try {
            helper.call({kind.reader, fixtures + QLatin1Char('/') + QLatin1String(kind.fixture)}, CancellationToken(), 30s);
        } catch (const ReaderError &error) {
            out << "  " << kind.fixture << ": " << error.text() << "\n";
        }
    }
    return double(clock.nsecsElapsed()) / 1e6;
}

// Milliseconds to read the .doc ten times.
double readDocs(ReaderProcess &helper, const QString &fixtures)
{
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 10; ++i)
        helper.call({ReaderProtocol::Reader::RichText, fixtures + QStringLiteral("/extract/notes.doc")}, CancellationToken(), 30s);
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    QString fixtures = qEnvironmentVariable("KELVORY_FIXTURES");
    if (fixtures.isEmpty())
        fixtures = QStringLiteral(KELVORY_SOURCE_DIR "/tests/fixtures");
    const QString now = QStringLiteral(READER_NOW);
    const QString before = qEnvironmentVariableIsEmpty("KELVORY_READER_BEFORE") ? QStringLiteral(READER_BEFORE)
                                                                               : qEnvironmentVariable("KELVORY_READER_BEFORE");
    for (const QString &program : {now, before}) {
        if (!QFile::exists(program)) {
            out << "missing " << program << "\n";
            return 1;
        }
    }
    out << "load average before: " << loadAverage() << "\n";

    out << "now: " << now << "\nbefore: " << before << "\n";
    std::vector<double> startNow, startBefore, readNow, readBefore, docNow, docBefore;
    ReaderProcess helperNow(now), helperBefore(before);
    for (ReaderProcess *helper : {&helperNow, &helperBefore})
        helper->call({ReaderProtocol::Reader::WarmUp, QString()}, CancellationToken(), 90s);
    readAllOnce(helperNow, fixtures); // each file once, into the page cache
    readAllOnce(helperBefore, fixtures);
    for (int round = 0; round < rounds; ++round) {
        // Alternated, the order swapped every round.
        const bool nowFirst = round % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool isNow = (turn == 0) == nowFirst;
            (isNow ? startNow : startBefore).push_back(startOnce(isNow ? now : before));
            (isNow ? readNow : readBefore).push_back(readAllOnce(isNow ? helperNow : helperBefore, fixtures));
            (isNow ? docNow : docBefore).push_back(readDocs(isNow ? helperNow : helperBefore, fixtures));
        }
    }
    const auto line = [](const char *what, double value, double baseline) {
        out << QString::fromLatin1(what).leftJustified(44) << QString::number(value, 'f', 1).rightJustified(8) << " ms   before "
            << QString::number(baseline, 'f', 1).rightJustified(8) << " ms   " << QString::number(value / baseline, 'f', 3) << "×\n";
    };
    out << "median of " << rounds << " alternated rounds\n";
    line("start, to the first answer", median(startNow), median(startBefore));
    line("one file of each of 11 kinds, read in turn", median(readNow), median(readBefore));
    line("the .doc, ten times", median(docNow), median(docBefore));
    out << "load average after: " << loadAverage() << "\n";
    return 0;
}

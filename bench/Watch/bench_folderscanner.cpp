// Scans a folder that looks like a real downloads folder and compares the time with the floor of
// listing the same folder with find(1), which reads the same values (inode, size, modification
// time, type), in the same run, and with a scan that leaves content types out, so that what typing
// costs shows apart. The mix: 20 extensions in upper and lower case, 5% of the names
// without an extension (their first bytes decide the type), 2% folders.
//
//   bench_folderscanner [count…]      (default: 10000 100000)

#include "Watch/FolderScanner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace {

// The best of several rounds of each, in seconds: the least disturbed by other work on the
// machine. They take turns, so that all see the machine in the same state.
std::vector<double> bestOfEach(int rounds, const std::vector<std::function<void()>> &works)
{
    for (const std::function<void()> &work : works)
        work(); // warm the caches (directory, inodes, mime database, volume UUID)
    const auto seconds = [](const std::function<void()> &work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::vector<double> best(works.size(), 1e9);
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < works.size(); ++i)
            best[i] = std::min(best[i], seconds(works[i]));
    }
    return best;
}

template <std::size_t N>
QByteArray raw(const char (&bytes)[N])
{
    return QByteArray(bytes, qsizetype(N - 1)); // NUL bytes included
}

struct Kind
{
    const char *extension; // without the dot
    QByteArray content;
};

// What lands in a downloads folder, roughly in proportion.
const std::vector<Kind> &kinds()
{
    static const std::vector<Kind> all = {
        {"pdf", raw("%PDF-1.7\n")},         {"jpg", raw("\xff\xd8\xff\xe0")},   {"JPG", raw("\xff\xd8\xff\xe1")},
        {"png", raw("\x89PNG\r\n\x1a\n")},  {"zip", raw("PK\x03\x04")},         {"docx", raw("PK\x03\x04")},
        {"xlsx", raw("PK\x03\x04")},        {"pptx", raw("PK\x03\x04")},        {"mp4", raw("\0\0\0\x18" "ftypmp42")},
        {"mp3", raw("ID3\x04")},            {"txt", raw("Meeting notes\n")},    {"csv", raw("date,amount\n")},
        {"dmg", raw("koly")},               {"exe", raw("MZ\x90\0")},           {"deb", raw("!<arch>\n")},
        {"tar.gz", raw("\x1f\x8b\x08\0")},  {"epub", raw("PK\x03\x04")},        {"HEIC", raw("\0\0\0\x18" "ftypheic")},
        {"html", raw("<!DOCTYPE html>")},   {"json", raw("{\"a\": 1}\n")}, {"ics", raw("BEGIN:VCALENDAR\n")},
        {"PDF", raw("%PDF-1.4\n")},
    };
    return all;
}

const char *const stems[] = {"Invoice 2024-%1",         "IMG_2024%1",         "Screenshot 2024-03-12 at 10.%1",
                             "report_final (%1)",       "statement-%1",       "Setup %1",
                             "Kelvory Receipt #%1",     "photo %1",           "meeting notes %1",
                             "bank_export_%1",          "Travel Itinerary %1", "scan%1"};

// Extensionless downloads: what a server sent without a name ("download", "file") or with an
// identifier for a name. Their content varies: documents, text, archives, other binary data.
const char *const bareStems[] = {"download (%1)", "invoice_%1", "file-%1", "attachment%1"};
const QByteArray bareContents[] = {raw("%PDF-1.5\n%\xe2\xe3\xcf\xd3\n"), raw("Order confirmation\nThank you for your order.\n"),
                                   raw("PK\x03\x04\x14\0\0\0"), raw("\x01\x02\x03\x04\xfe\xff\x00\x10")};

bool write(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

bool fill(const QString &folder, int count)
{
    for (int i = 0; i < count; ++i) {
        const QString number = QString::number(i);
        if (i % 50 == 7) { // 2% folders
            if (!QDir().mkdir(folder + QStringLiteral("/Project %1").arg(number)))
                return false;
        } else if (i % 20 == 3) { // 5% without an extension
            const int which = (i / 20) % 4;
            if (!write(folder + QLatin1Char('/') + QString::fromLatin1(bareStems[which]).arg(number), bareContents[which]))
                return false;
        } else {
            const Kind &kind = kinds()[size_t(i * 7) % kinds().size()];
            const QString stem = QString::fromLatin1(stems[size_t(i) % std::size(stems)]).arg(number);
            if (!write(folder + QLatin1Char('/') + stem + QLatin1Char('.') + QLatin1String(kind.extension), kind.content))
                return false;
        }
    }
    return true;
}

bool run(int count)
{
    QTemporaryDir dir;
    if (!dir.isValid() || !fill(dir.path(), count)) {
        std::fprintf(stderr, "cannot fill a temporary folder\n");
        return false;
    }
    const int rounds = count > 20000 ? 7 : 11;

    std::size_t scanned = 0;
    std::size_t untypedScanned = 0;
    qsizetype listed = 0;
    const std::vector<double> best = bestOfEach(
        rounds, {[&] { scanned = FolderScanner::scanTopLevel(dir.path()).size(); },
                 [&] {
                     QProcess process;
                     process.start(QStringLiteral("find"), {dir.path(), QStringLiteral("-maxdepth"), QStringLiteral("1"),
                                                            QStringLiteral("-printf"), QStringLiteral("%i %s %T@ %y\\n")});
                     process.waitForFinished(-1);
                     listed = process.readAllStandardOutput().count('\n') - 1; // the folder itself is listed too
                 },
                 [&] { untypedScanned = FolderScanner::scanTopLevel(dir.path(), FolderScanner::Typing::None).size(); }});
    const double scan = best[0];
    const double find = best[1];
    const double untyped = best[2];

    std::printf("entries                      %d (downloads mix, best of %d)\n", count, rounds);
    std::printf("FolderScanner::scanTopLevel  %8.1f ms  %10.0f items/s  (%zu items)\n", scan * 1000, double(scanned) / scan, scanned);
    std::printf("find -maxdepth 1 -printf     %8.1f ms  %10.0f items/s  (%lld entries)\n", find * 1000, double(listed) / find,
                static_cast<long long>(listed));
    // Without content types: the listing, the statuses and the items alone. The difference from
    // the typed scan is what typing costs.
    std::printf("scanTopLevel, untyped        %8.1f ms  %10.0f items/s  (%zu items)\n", untyped * 1000,
                double(untypedScanned) / untyped, untypedScanned);
    std::printf("ratio scan/find              %8.2f x  (goal: within 1.5x)\n", scan / find);
    std::printf("ratio untyped scan/find      %8.2f x\n\n", untyped / find);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::max(1, std::atoi(argv[i])));
    if (counts.empty())
        counts = {10000, 100000};
    for (const int count : counts) {
        if (!run(count))
            return 1;
    }
    return 0;
}

// What the search key costs over 80,000 texts of each kind the journal holds (ASCII names, paths and
// reasons; accented ones; CJK ones), beside lower-casing the same texts alone, which is what search
// did before it folded accents and widths. Median of 11 rounds, the two alternated in each round.
// Run by hand: build/bench/Runtime/bench_searchkey

#include "Runtime/TextExits.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int textCount = 80'000;
constexpr int rounds = 11;

QStringList texts(const QString &stem)
{
    QStringList list;
    list.reserve(textCount);
    for (int i = 0; i < textCount; ++i)
        list.append(QStringLiteral("%1 %2 moved to Documents/%1/%2.pdf").arg(stem).arg(i));
    return list;
}

template<typename Fold>
double timed(const QStringList &list, Fold fold)
{
    QElapsedTimer timer;
    timer.start();
    qsizetype sum = 0;
    for (const QString &text : list)
        sum += fold(text).size();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (sum == 0)
        std::puts(""); // keeps the work from being dropped
    return ms;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readLine().split(' ').value(0).toDouble();
}

} // namespace

int main()
{
    std::printf("Folding 80,000 journal texts for search, median of %d rounds; load average %.1f\n\n", rounds, loadAverage());
    std::printf("  %-22s %14s %14s %8s\n", "texts", "lower-case ms", "search key ms", "ratio");
    const std::pair<const char *, QString> kinds[] = {
        {"ASCII", QStringLiteral("Invoice March")},
        {"accented", QStringLiteral("Relevé Société Générale")},
        {"CJK", QStringLiteral("請求書 三月")},
    };
    for (const auto &[name, stem] : kinds) {
        const QStringList list = texts(stem);
        std::vector<double> lower, key;
        for (int round = 0; round < rounds; ++round) {
            lower.push_back(timed(list, [](const QString &text) { return text.toLower(); }));
            key.push_back(timed(list, [](const QString &text) { return Text::searchKey(text); }));
        }
        std::printf("  %-22s %14.1f %14.1f %7.2fx\n", name, median(lower), median(key), median(key) / median(lower));
    }
    std::printf("\nload average at the end %.1f\n", loadAverage());
    return 0;
}

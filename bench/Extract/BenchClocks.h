#pragma once

#include "Extract/ReaderProcess.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <algorithm>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

// The clocks the extraction benchmarks read, and the one figure they make of a series.
namespace BenchClocks {

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The fields of a process's /proc/PID/stat from the third (its state) on.
inline QList<QByteArray> processStat(int pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2).split(' ');
}

// The same for the kelvory-reader helper this process shares.
inline QList<QByteArray> helperStat()
{
    return processStat(ReaderProcess::shared().processId());
}

// Processor time in ms, user and system, of a process, all its threads, from its start.
inline double processCpuMs(int pid)
{
    const QList<QByteArray> fields = processStat(pid);
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

// Processor time in ms, user and system, of the kelvory-reader helper.
inline double helperCpuMs()
{
    return processCpuMs(ReaderProcess::shared().processId());
}

// The load average over the last 1, 5 and 15 minutes, as printed beside every figure: the machine
// is shared, and a figure means little without it.
inline QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2) : QStringLiteral("?");
}

// Page faults the kelvory-reader helper has taken that needed no reading from disk.
inline double helperMinorFaults()
{
    return helperStat().value(7).toDouble();
}

// Processor time in ms, user and system, of the child processes (the command-line tools) this
// program has waited for.
inline double childrenCpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

} // namespace BenchClocks

#pragma once

#include <QByteArray>
#include <QList>

#include <chrono>

// A program the helper runs for a reader (catdoc for old Word documents). It starts with the
// item's descriptor as its standard input, a pipe as its standard output, the helper's standard
// error, and no other descriptor: the helper's socket to the application above all, whose frames
// a converter could otherwise forge. Its environment is a list of its own (the helper's locale, the
// system's PATH), it stays in the helper's process group (which the application ends as a whole)
// and under the helper's confinement, and it runs under a processor-time limit and a wall-clock
// timer that ends it: the confined helper may not signal it.
namespace ChildProgram {

struct Outcome
{
    QByteArray output;
    bool finished = false; // it ended by itself within the wait
    bool succeeded = false; // ... with exit status 0
};

// How long after `wait` a program still running is ended.
constexpr std::chrono::milliseconds endMargin{200};

// Runs `program` (an absolute path) with `arguments` (argv[0] included), reading `input` from its
// start. Stops reading after `outputLimit` bytes or `wait`, whichever comes first; returns once
// the program has ended, which is at most `wait` and `endMargin` after its start (or its
// processor-time limit, `wait` rounded up and a second, if that comes first). Throws ReaderError
// when it cannot be started.
Outcome run(const QByteArray &program, const QList<QByteArray> &arguments, int input, qsizetype outputLimit,
            std::chrono::milliseconds wait);

// The environment a child program gets: the locale settings of the helper's own environment, and
// the system's PATH.
QList<QByteArray> environment();

} // namespace ChildProgram

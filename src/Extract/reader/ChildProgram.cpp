#include "reader/ChildProgram.h"

#include "Extract/ReaderProcess.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <csignal>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace ChildProgram {

QList<QByteArray> environment()
{
    QList<QByteArray> entries{QByteArrayLiteral("PATH=/usr/local/bin:/usr/bin:/bin")};
    for (char **entry = environ; entry && *entry; ++entry) {
        const QByteArray variable(*entry);
        const QByteArray name = variable.left(variable.indexOf('='));
        if (name == "LANG" || name == "LANGUAGE" || name.startsWith("LC_"))
            entries.append(variable);
    }
    return entries;
}

namespace {

// What the new process needs between its start and its program, all made beforehand: it shares
// the helper's memory and may only make system calls.
struct Start
{
    const char *program;
    char *const *argv;
    char *const *envp;
    int input;
    int output;
    rlimit processorTime;
    itimerval wallClock;
};

int startProgram(void *argument)
{
    const Start &start = *static_cast<const Start *>(argument);
    // Descriptors 0–2 and nothing else; a kernel that cannot close the rest does not run it. Its
    // time is bounded twice: by processor time, and by the wall clock through a timer that
    // outlives the exec and ends it (the confined helper may not signal it). It also ends with
    // the helper, whatever ends that.
    if (::dup2(start.input, STDIN_FILENO) < 0 || ::dup2(start.output, STDOUT_FILENO) < 0
        || ::syscall(SYS_close_range, 3U, ~0U, 0U) != 0 || ::setrlimit(RLIMIT_CPU, &start.processorTime) != 0
        || ::setitimer(ITIMER_REAL, &start.wallClock, nullptr) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        ::_exit(127);
    ::execve(start.program, start.argv, start.envp);
    ::_exit(127);
}

} // namespace

Outcome run(const QByteArray &program, const QList<QByteArray> &arguments, int input, qsizetype outputLimit,
            std::chrono::milliseconds wait)
{
    // Everything the child needs is made before it starts: until its exec it only makes system
    // calls.
    std::vector<char *> argv;
    for (const QByteArray &argument : arguments)
        argv.push_back(const_cast<char *>(argument.constData()));
    argv.push_back(nullptr);
    const QList<QByteArray> variables = environment();
    std::vector<char *> envp;
    for (const QByteArray &variable : variables)
        envp.push_back(const_cast<char *>(variable.constData()));
    envp.push_back(nullptr);
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count() + 1;
    // Ended a little after the helper stops reading it, within the read's limit.
    const auto wallClock = std::chrono::duration_cast<std::chrono::microseconds>(wait + endMargin);

    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        throw ReaderError(QStringLiteral("the converter could not be started"));
    ::lseek(input, 0, SEEK_SET);
    Start start{program.constData(), argv.data(), envp.data(), input, pipe[1], {rlim_t(seconds), rlim_t(seconds)}, {}};
    start.wallClock.it_value.tv_sec = time_t(wallClock.count() / 1'000'000);
    start.wallClock.it_value.tv_usec = suseconds_t(wallClock.count() % 1'000'000);
    // Started as posix_spawn starts a program: sharing the helper's memory until its exec, the
    // helper waiting meanwhile, rather than copying the helper's page tables (a full fork cost
    // about 14 ms a document). Its stack is its own.
    std::vector<char> stack(64 * 1024);
    const pid_t pid = ::clone(startProgram, stack.data() + stack.size(), CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    if (pid < 0) {
        ::close(pipe[0]);
        ::close(pipe[1]);
        throw ReaderError(QStringLiteral("the converter could not be started"));
    }
    ::close(pipe[1]);

    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    char buffer[16384];
    bool ended = false;
    while (outcome.output.size() < outputLimit) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd event{pipe[0], POLLIN, 0};
        const int ready = ::poll(&event, 1, int(left.count()));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        const ssize_t got = ::read(pipe[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ended = true; // it closed its output: it has ended, or is about to
            break;
        }
        outcome.output.append(buffer, qsizetype(got));
    }
    // Closing our end stops a child that still writes; one that does not meets its timer.
    ::close(pipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.finished = ended;
    outcome.succeeded = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (outcome.output.size() > outputLimit)
        outcome.output.truncate(outputLimit);
    return outcome;
}

} // namespace ChildProgram

#include "reader/ChildProgram.h"

#include "Extract/ReaderProcess.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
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

Outcome run(const QByteArray &program, const QList<QByteArray> &arguments, int input, qsizetype outputLimit,
            std::chrono::milliseconds wait)
{
    // Everything the child needs is made before the fork: between fork and exec it only makes
    // system calls.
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
    const rlimit cpu{rlim_t(seconds), rlim_t(seconds)};

    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        throw ReaderError(QStringLiteral("the converter could not be started"));
    ::lseek(input, 0, SEEK_SET);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipe[0]);
        ::close(pipe[1]);
        throw ReaderError(QStringLiteral("the converter could not be started"));
    }
    if (pid == 0) {
        // Descriptors 0–2 and nothing else; a kernel that cannot close the rest does not run it.
        if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(pipe[1], STDOUT_FILENO) < 0
            || ::syscall(SYS_close_range, 3U, ~0U, 0U) != 0 || ::setrlimit(RLIMIT_CPU, &cpu) != 0)
            ::_exit(127);
        ::execve(program.constData(), argv.data(), envp.data());
        ::_exit(127);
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
    // Closing our end stops a child that still writes; one that computes without writing meets
    // its processor-time limit.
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

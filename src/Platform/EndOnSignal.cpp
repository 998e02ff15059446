#include "Platform/EndOnSignal.h"

#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {

constexpr int endSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read by the bound's thread. Set once, before any handler goes in.
int signalPipe[2] = {-1, -1};

std::mutex receiverMutex;
EndOnSignal *receiver = nullptr;                 // with receiverMutex held
bool installed = false;                          // with receiverMutex held
std::chrono::milliseconds bound = EndOnSignal::defaultBound; // with receiverMutex held

extern "C" void onEndSignal(int number)
{
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    // The write end does not block: a pipe too full to take the byte already holds a signal.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

const char *signalName(int number)
{
    switch (number) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

// One byte from the pipe; false once it can no longer be read.
bool readSignal(unsigned char &byte)
{
    for (;;) {
        const ssize_t got = ::read(signalPipe[0], &byte, 1);
        if (got == 1)
            return true;
        if (got < 0 && errno == EINTR)
            continue;
        return false;
    }
}

void keepBound()
{
    unsigned char first = 0;
    if (!readSignal(first))
        return;
    std::chrono::milliseconds allowed{};
    {
        const std::lock_guard lock(receiverMutex);
        allowed = bound;
        if (EndOnSignal *target = receiver) {
            const int number = first;
            QMetaObject::invokeMethod(
                target, [target, number] { Q_EMIT target->requested(number); }, Qt::QueuedConnection);
        }
    }
    // Later signals change nothing: the end is under way, and its bound runs from the first.
    const auto deadline = std::chrono::steady_clock::now() + allowed;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd waiting{signalPipe[0], POLLIN, 0};
        const int ready = ::poll(&waiting, 1, int(left.count()));
        if (ready > 0 && (waiting.revents & POLLIN)) {
            unsigned char later = 0;
            if (!readSignal(later))
                break;
        } else if (ready < 0 && errno != EINTR) {
            break;
        }
    }
    // Not ended in time. Only what cannot block is used from here: the main thread may be stuck
    // holding any lock there is.
    char line[160];
    const int length = std::snprintf(line, sizeof line,
                                     "Kelvory did not finish ending within %lld ms of %s; it ends now.\n",
                                     static_cast<long long>(allowed.count()), signalName(first));
    if (length > 0)
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, std::min<size_t>(size_t(length), sizeof line - 1));
    ::_exit(128 + first);
}

} // namespace

EndOnSignal::EndOnSignal(std::chrono::milliseconds allowed, QObject *parent) : QObject(parent)
{
    const std::lock_guard lock(receiverMutex);
    if (receiver)
        throw std::logic_error("only one EndOnSignal may exist at a time");
    receiver = this;
    bound = allowed;
    if (installed)
        return;
    if (::pipe2(signalPipe, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("no pipe for the end signals: ") + std::strerror(errno));
    ::fcntl(signalPipe[1], F_SETFL, ::fcntl(signalPipe[1], F_GETFL) | O_NONBLOCK);
    std::thread(keepBound).detach();
    for (const int number : endSignals) {
        struct sigaction current{};
        ::sigaction(number, nullptr, &current);
        // A signal the process was started to ignore (`nohup`, a job started in the background by
        // a shell) stays ignored, as it would for any program.
        if (current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action{};
        action.sa_handler = onEndSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(number, &action, nullptr);
    }
    installed = true;
}

EndOnSignal::~EndOnSignal()
{
    const std::lock_guard lock(receiverMutex);
    receiver = nullptr;
}

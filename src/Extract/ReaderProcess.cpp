#include "Extract/ReaderProcess.h"

#include "Extract/OpenedFile.h"
#include "Runtime/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/landlock.h>

extern char **environ;

namespace {

// The helper's environment: a list, not ours (the session bus's address, the home folder and the
// person's other settings are nothing a parser needs). The system's PATH (it finds catdoc there);
// the locale; where the libraries are when they are not where the system keeps them; what the
// readers load (Tesseract's data, Qt's plug-ins: the helper grants only their data files and
// plug-ins); the allocator's settings; the helper's own (KELVORY_READER_DEBUG); the runtime folder's
// name, which Qt looks in as the helper starts (without it, it makes /tmp/runtime-<user>) and which
// the helper drops before it reads anything. OpenMP is kept to
// one thread: Tesseract's OpenMP threads make a single-page recognition slower, not faster, and
// would compete with the application. Without a home folder fontconfig keeps to the system's
// fonts and their caches, which the helper can read, and never rescans the person's.
std::vector<std::string> helperEnvironment()
{
    std::vector<std::string> entries{"PATH=/usr/local/bin:/usr/bin:/bin"};
    bool hasThreadLimit = false;
    for (char **entry = environ; entry && *entry; ++entry) {
        const std::string_view variable(*entry);
        const std::string_view name = variable.substr(0, variable.find('='));
        static constexpr std::string_view listed[] = {"LANG", "LANGUAGE", "TZ", "LD_LIBRARY_PATH", "TESSDATA_PREFIX",
                                                      "QT_PLUGIN_PATH", "OMP_THREAD_LIMIT", "MALLOC_PERTURB_", "GLIBC_TUNABLES",
                                                      "XDG_RUNTIME_DIR"};
        if (std::find(std::begin(listed), std::end(listed), name) != std::end(listed) || name.starts_with("LC_")
            || name.starts_with("KELVORY_READER_"))
            entries.emplace_back(variable);
        hasThreadLimit = hasThreadLimit || name == "OMP_THREAD_LIMIT";
    }
    if (!hasThreadLimit)
        entries.emplace_back("OMP_THREAD_LIMIT=1");
    return entries;
}

// A new, empty folder of our own (mode 0700), open, for the helper to work in; its name is handed
// back so that it can be removed once the helper is in it. Under the runtime folder, else (when
// there is none, or nothing can be made in it) the temporary one: the folder is made there under
// a fresh random name and checked through its descriptor, so it is ours whoever else may write
// beside it.
std::optional<std::pair<int, QByteArray>> privateWorkingFolder(QString &failure)
{
    QStringList parents{QDir::tempPath()};
    if (const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR"); QDir::isAbsolutePath(runtime))
        parents.prepend(runtime);
    int code = 0;
    for (const QString &parent : parents) {
        QByteArray path = QFile::encodeName(parent) + "/kelvory-reader-XXXXXX";
        if (!::mkdtemp(path.data())) {
            code = errno;
            continue;
        }
        const int folder = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (folder >= 0 && ::fstat(folder, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700)
            return std::pair{folder, path};
        code = EPERM;
        if (folder >= 0)
            ::close(folder);
        ::rmdir(path.constData());
    }
    failure = QStringLiteral("no private working folder for the reader: ") + QString::fromLocal8Bit(std::strerror(code));
    return std::nullopt;
}

// The item opened here, under the readers' rules, with the package members its reader may read:
// the helper is sent descriptors and cannot open the person's files itself. A member that cannot
// be opened is not sent (the reader then finds it missing). Throws ReaderError as a reader would.
struct SentFiles
{
    std::vector<std::unique_ptr<OpenedFile>> files;
    QStringList members;

    explicit SentFiles(const ReaderProtocol::Request &request)
    {
        if (!ReaderProtocol::readsItem(request.reader))
            return;
        const QStringList candidates = ReaderProtocol::packageMembers(request.reader);
        const auto allow = candidates.isEmpty() ? OpenedFile::Allow::Files : OpenedFile::Allow::FilesAndFolders;
        files.push_back(std::make_unique<OpenedFile>(request.path, allow));
        if (!files.front()->isFolder())
            return;
        for (const QString &name : candidates) {
            try {
                files.push_back(std::make_unique<OpenedFile>(*files.front(), name));
                members.append(name);
            } catch (const ReaderError &) {
            }
        }
    }

    std::vector<int> descriptors() const
    {
        std::vector<int> all;
        for (const auto &file : files)
            all.push_back(file->descriptor());
        return all;
    }
};

// Ends the helper and everything it started: it leads a process group of its own, which nothing
// in it may leave (its system call filter refuses setsid and setpgid). Called while the helper is
// not yet reaped, so the group's number is still its own.
void endHelperGroup(pid_t helper)
{
    ::kill(-helper, SIGKILL);
}

// When the helper has ended by itself: its group is ended, and only then is it reaped (a reaped
// helper's number, and with it its group's, may be anyone's by then). False while it runs.
bool endedAndReaped(pid_t helper)
{
    siginfo_t info{};
    if (::waitid(P_PID, id_t(helper), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != helper)
        return false;
    endHelperGroup(helper);
    while (::waitpid(helper, nullptr, WNOHANG) < 0 && errno == EINTR) {
    }
    return true;
}

// The processor time a helper has used, in seconds; 0 when it cannot be known.
double processorSeconds(pid_t helper)
{
    clockid_t clock{};
    timespec used{};
    if (::clock_getcpuclockid(helper, &clock) != 0 || ::clock_gettime(clock, &used) != 0)
        return 0;
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

struct SpawnedHelper
{
    pid_t pid = 0;
    int error = 0; // when it could not be started
    bool apart = false; // in namespaces of its own
};

// For the new helper, between its start and its program: no allocation, no lock.
void writeOwnFile(const char *path, const char *text, int length)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)!::write(fd, text, size_t(length));
    ::close(fd);
}

// What the new helper needs between its start and its program, all made beforehand: it shares
// this process's memory until its execve, and makes system calls only.
struct HelperStart
{
    const char *program;
    char *const *argv;
    char *const *envp;
    int folder;
    int socket;
    bool apart;
    char uidMap[64];
    int uidLength;
    char gidMap[64];
    int gidLength;
    int error; // set when its program could not be run
};

int startHelper(void *argument)
{
    HelperStart &start = *static_cast<HelperStart *>(argument);
    if (start.apart) {
        writeOwnFile("/proc/self/setgroups", "deny", 4);
        writeOwnFile("/proc/self/uid_map", start.uidMap, start.uidLength);
        writeOwnFile("/proc/self/gid_map", start.gidMap, start.gidLength);
    }
    const int nothing = ::open("/dev/null", O_RDONLY);
    // Anything a library prints goes to our standard error, never into the conversation; nothing
    // else of ours goes along, whether or not it was opened close-on-exec.
    if (::setpgid(0, 0) == 0 && ::fchdir(start.folder) == 0 && nothing >= 0 && ::dup2(nothing, 0) == 0 && ::dup2(2, 1) == 1
        && ::dup2(start.socket, ReaderProtocol::helperSocket) == ReaderProtocol::helperSocket
        && ::syscall(SYS_close_range, unsigned(ReaderProtocol::helperSocket + 1), ~0U, 0U) == 0)
        ::execve(start.program, start.argv, start.envp);
    start.error = errno;
    ::_exit(127);
}

// Starts the helper with descriptors 0–3 only (0 the null device, 1 and 2 our standard error, 3
// its socket), in `folder`, leading a process group of its own.
//
// Where the kernel lets a person do so (Debian's kernels do), the helper also starts in a user
// and a PID namespace of its own, as the first process of the latter. Three things follow that
// the kernel keeps whatever the helper runs: when it ends (killed with the application, killed by
// us, crashed), every process it started is ended by the kernel with it; the number of processes
// and threads it may have is counted within its namespace alone, so a limit on them bounds the
// helper and not the person's whole session; and no process outside it, the person's other
// programs included, can be traced or have its memory, environment or descriptors read through
// /proc (the kernel asks for a capability in the target's namespace, which the helper never has).
// It keeps the person's user and group ids, mapped onto themselves. Where the kernel refuses
// (user namespaces switched off), the helper starts as before, without these.
SpawnedHelper spawnHelper(const char *program, char *const argv[], char *const envp[], int folder, int socket)
{
    HelperStart start{program, argv, envp, folder, socket, true, {}, 0, {}, 0, 0};
    start.uidLength = std::snprintf(start.uidMap, sizeof start.uidMap, "%u %u 1\n", unsigned(::geteuid()), unsigned(::geteuid()));
    start.gidLength = std::snprintf(start.gidMap, sizeof start.gidMap, "%u %u 1\n", unsigned(::getegid()), unsigned(::getegid()));
    // Started as posix_spawn starts a program: sharing this process's memory until its execve,
    // this thread waiting meanwhile, on a stack of its own, rather than copying the application's
    // page tables.
    std::vector<char> stack(64 * 1024);
    for (const bool apart : {true, false}) {
        start.apart = apart;
        start.error = 0;
        const int flags = CLONE_VM | CLONE_VFORK | SIGCHLD | (apart ? CLONE_NEWUSER | CLONE_NEWPID : 0);
        const pid_t pid = ::clone(startHelper, stack.data() + stack.size(), flags, &start);
        if (pid < 0 && apart)
            continue;
        if (pid < 0)
            return {0, errno, false};
        if (start.error != 0) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            return {0, start.error, false};
        }
        return {pid, 0, apart};
    }
    return {0, EAGAIN, false};
}

const Logger readerLog{QStringLiteral("reader")};

// One request and what came back. A helper that sends what the request could not give back is
// broken (`fault` says how, in sizes and kinds only); `unasked` when what it sent answers no
// request of ours: bytes before the request, a reply to another one, a second reply.
struct Exchange
{
    std::optional<ReaderProtocol::Reply> reply;
    QString fault;
    bool unasked = false;
};

Exchange exchange(int socket, const ReaderProtocol::Request &request, const std::vector<int> &descriptors,
                  std::optional<std::chrono::steady_clock::time_point> deadline)
{
    using namespace ReaderProtocol;
    if (hasUnreadBytes(socket))
        return {std::nullopt, QStringLiteral("a reply it was not asked for"), true};
    // From their start, also for a second helper after one that read them.
    for (const int fd : descriptors)
        ::lseek(fd, 0, SEEK_SET);
    if (!writeFrame(socket, encode(request), descriptors))
        return {};
    quint32 refused = 0;
    const std::optional<QByteArray> payload = readFrame(socket, maxReplyBytes(request.reader), deadline, nullptr, &refused);
    if (!payload) {
        if (refused == 0)
            return {}; // gone, or ended by a cancellation or the deadline
        return {std::nullopt, QStringLiteral("a reply of %1 bytes, more than any reply holds").arg(refused), false};
    }
    QString fault;
    std::optional<Reply> reply = decodeReply(*payload, request.reader, &fault);
    if (!reply)
        return {std::nullopt, fault, false};
    if (reply->serial != request.serial)
        return {std::nullopt, QStringLiteral("a reply to another request"), true};
    if (hasUnreadBytes(socket))
        return {std::nullopt, QStringLiteral("more than one reply"), true};
    return {std::move(reply), QString(), false};
}

} // namespace

ReaderProcess::ReaderProcess(QString program)
    : m_program(std::move(program)), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    // No helper ever runs beside an application whose memory it could read.
    keepApplicationPrivate();
    m_launcher = std::thread([this] { runLauncher(); });
}

ReaderProcess::~ReaderProcess()
{
    {
        std::lock_guard lock(m_mutex);
        m_launcherEnding = true;
    }
    const std::uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
    m_launcher.join();
    ::close(m_wake);
    std::lock_guard lock(m_mutex);
    stopLocked();
}

ReaderProcess &ReaderProcess::shared()
{
    static ReaderProcess process(defaultProgram());
    static std::once_flag quitHook;
    std::call_once(quitHook, [] {
        // Whatever a parser is doing when the application quits, the quit does not wait for it.
        if (QCoreApplication *application = QCoreApplication::instance())
            QObject::connect(application, &QCoreApplication::aboutToQuit, application, [] { process.shutDown(); });
    });
    return process;
}

QString ReaderProcess::defaultProgram()
{
    const QString configured = qEnvironmentVariable("KELVORY_READER");
    if (!configured.isEmpty())
        return configured;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/kelvory-reader");
}

void ReaderProcess::keepApplicationPrivate()
{
    // A process that is not dumpable has its memory, environment, descriptors and the files it
    // holds open out of reach of the person's other processes (/proc/<pid>/mem, environ, fd/,
    // maps, and ptrace alike): the kernel then asks for a capability the helper never has. What
    // any process can still read of it: its command line, name, state and figures (/proc/<pid>/
    // cmdline, comm, stat, statm, status, …), nothing of its memory. Core dumps are not made.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

bool ReaderProcess::kernelHasLandlock()
{
    const long abi = kelvoryKernelLandlockAbi ? kelvoryKernelLandlockAbi()
                                               : ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0;
}

bool ReaderProcess::runsApart() const
{
    std::lock_guard lock(m_mutex);
    return m_pid > 0 && m_apart;
}

int ReaderProcess::processId() const
{
    std::lock_guard lock(m_mutex);
    return m_pid;
}

ReaderProtocol::Confinement ReaderProcess::confinement() const
{
    std::lock_guard lock(m_mutex);
    return m_confinement;
}

void ReaderProcess::shutDown()
{
    std::lock_guard lock(m_mutex);
    m_shutDown = true;
    if (m_busy) {
        // The running call notices the dead helper and cleans up after it.
        if (m_pid > 0)
            endHelperGroup(m_pid);
    } else {
        stopLocked();
    }
    m_idle.notify_all();
}

// The launcher thread: starts helpers when a call asks for one, and reaps a helper that exits on
// its own between calls (a crash, the out-of-memory killer, a signal from outside).
void ReaderProcess::runLauncher()
{
    int watched = -1; // a pidfd for the helper last started
    pid_t watchedPid = 0;
    for (;;) {
        pollfd events[2] = {{m_wake, POLLIN, 0}, {watched, POLLIN, 0}};
        if (::poll(events, watched >= 0 ? 2 : 1, -1) < 0)
            continue; // interrupted: nothing has happened yet
        std::uint64_t count = 0;
        (void)!::read(m_wake, &count, sizeof count);

        std::lock_guard lock(m_mutex);
        if (m_launcherEnding)
            break;
        if (watched >= 0 && events[1].revents != 0) {
            // Only the helper still on record is reaped here: one that a call has already ended
            // and waited for is gone, and its number may belong to someone else by now.
            // What it started is ended with it.
            if (m_pid == watchedPid && endedAndReaped(m_pid)) {
                m_pid = 0;
                if (!m_busy && m_socket >= 0) {
                    ::close(m_socket);
                    m_socket = -1;
                }
            }
            ::close(watched);
            watched = -1;
        }
        if (m_launchWanted) {
            launch();
            if (watched >= 0)
                ::close(watched);
            watched = m_pid > 0 ? int(::syscall(SYS_pidfd_open, m_pid, 0)) : -1;
            watchedPid = m_pid;
            m_launchWanted = false;
            m_launched.notify_all();
        }
    }
    if (watched >= 0)
        ::close(watched);
}

// Asks the launcher thread for a helper and waits until it has one (or has failed).
void ReaderProcess::startLocked(std::unique_lock<std::mutex> &lock)
{
    m_launchWanted = true;
    m_launchFailure.clear();
    const std::uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
    m_launched.wait(lock, [this] { return !m_launchWanted; });
    if (!m_launchFailure.isEmpty())
        throw ReaderError(m_launchFailure);
}

// On the launcher thread, with the lock held.
void ReaderProcess::launch()
{
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        m_launchFailure = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    int childEnd = sockets[1];
    if (childEnd == ReaderProtocol::helperSocket) {
        // dup2 onto itself would keep close-on-exec set; move it out of the way first.
        childEnd = ::fcntl(sockets[1], F_DUPFD_CLOEXEC, 10);
        ::close(sockets[1]);
    }

    // The helper works in an empty folder of its own that is gone by the time it reads anything:
    // a name in a file that is not absolute resolves to nothing (it would otherwise resolve
    // against our working folder, the person's home when started from the desktop).
    const auto workingFolder = privateWorkingFolder(m_launchFailure);
    if (!workingFolder) {
        ::close(sockets[0]);
        ::close(childEnd);
        return;
    }

    const QByteArray program = m_program.toLocal8Bit();
    char *argv[] = {const_cast<char *>(program.constData()), nullptr};
    std::vector<std::string> environment = helperEnvironment();
    std::vector<char *> envp;
    for (std::string &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    const SpawnedHelper spawned = spawnHelper(program.constData(), argv, envp.data(), workingFolder->first, childEnd);
    ::close(childEnd);
    // The helper runs its own program by now, in the folder.
    ::close(workingFolder->first);
    ::rmdir(workingFolder->second.constData());
    if (spawned.pid <= 0) {
        ::close(sockets[0]);
        m_launchFailure = m_program + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(spawned.error));
        return;
    }
    m_pid = spawned.pid;
    m_apart = spawned.apart;
    m_socket = sockets[0];
}

void ReaderProcess::stopLocked()
{
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
    if (m_pid > 0) {
        endHelperGroup(m_pid);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        m_pid = 0;
    }
}

ContentExtractor::Body ReaderProcess::call(const ReaderProtocol::Request &request, const CancellationToken &token,
                                           std::optional<std::chrono::milliseconds> limit)
{
    // Opened before the call queues: a file that cannot be read costs no turn of the helper.
    const SentFiles sent(request);
    ReaderProtocol::Request sentRequest = request;
    sentRequest.members = sent.members;

    std::uint64_t callID = 0;
    {
        std::lock_guard lock(m_mutex);
        callID = ++m_lastCall;
    }
    // Runs on the thread that cancels (at once when already cancelled): wakes a queued call, and
    // ends the helper when this call is the one it works on.
    const int callback = token.onCancel([this, callID] {
        std::lock_guard lock(m_mutex);
        if (m_activeCall == callID && m_pid > 0)
            endHelperGroup(m_pid);
        m_idle.notify_all();
    });

    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [&] { return !m_busy || token.isCancelled() || m_shutDown; });
    if (token.isCancelled() || m_shutDown) {
        const bool quitting = m_shutDown && !token.isCancelled();
        lock.unlock();
        token.removeCallback(callback);
        if (quitting)
            throw ReaderError(QStringLiteral("the application is quitting"));
        throw CancelledError();
    }
    m_busy = true;
    m_activeCall = callID;

    std::optional<ReaderProtocol::Reply> reply;
    QString failure;
    try {
        // A helper that died while idle (killed from outside, out of memory) must not cost the
        // next item its content: notice it and start afresh.
        if (m_pid > 0 && endedAndReaped(m_pid))
            m_pid = 0;
        // Every process of the helper has a processor-time limit; an honest helper is replaced
        // between reads long before it meets it, so the limit only ever ends one a file took over.
        else if (m_pid > 0 && processorSeconds(m_pid) > helperProcessorSeconds / 2)
            stopLocked();
        if (m_pid == 0) {
            stopLocked(); // the socket of a helper that died while idle
            startLocked(lock);
        }
        // The lock was let go while the helper started: a cancellation or a quit in that time
        // found no helper to end, so the request is not sent at all.
        if (token.isCancelled() || m_shutDown)
            throw ReaderError(QStringLiteral("the application is quitting"));
        // One deadline for the whole reply, however it trickles in (and for the one second try
        // below); past it the helper is ended.
        std::optional<std::chrono::steady_clock::time_point> deadline;
        if (limit)
            deadline = std::chrono::steady_clock::now() + *limit;
        for (int attempt = 1;; ++attempt) {
            const int socket = m_socket;
            sentRequest.serial = ++m_lastSerial;
            lock.unlock();
            const Exchange answer = exchange(socket, sentRequest, sent.descriptors(), deadline);
            lock.lock();
            reply = answer.reply;
            // Dead, killed or broken: start afresh next time. A cancellation that came as the
            // reply arrived may have killed the helper too, so it is ended either way.
            if (!reply || token.isCancelled())
                stopLocked();
            if (reply) {
                m_confinement = reply->confinement;
                break;
            }
            if (!answer.fault.isEmpty())
                readerLog.error(QStringLiteral("The reader helper was ended while reading %1: it sent %2")
                                    .arg(Logger::field(QFileInfo(request.path).fileName()), answer.fault));
            // A reply out of turn may be an earlier item's, or a converter's written on the
            // helper's socket: a fresh helper reads the item again, once.
            if (!answer.unasked || attempt > 1 || token.isCancelled() || m_shutDown) {
                failure = answer.fault.isEmpty() ? QStringLiteral("the reader stopped") : QStringLiteral("the reader sent ") + answer.fault;
                break;
            }
            startLocked(lock);
            if (token.isCancelled() || m_shutDown)
                throw ReaderError(QStringLiteral("the application is quitting"));
        }
    } catch (const ReaderError &error) {
        if (!lock.owns_lock())
            lock.lock();
        failure = error.text();
    }
    if (m_shutDown)
        stopLocked();
    m_busy = false;
    m_activeCall = 0;
    m_idle.notify_all();
    lock.unlock();
    token.removeCallback(callback);

    if (token.isCancelled())
        throw CancelledError();
    if (!failure.isEmpty())
        throw ReaderError(failure);
    if (!reply->ok)
        throw ReaderError(reply->failure);
    return reply->body;
}

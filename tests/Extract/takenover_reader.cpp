// A stand-in for a kelvory-reader taken over by a hostile file: the helper itself, built with this
// code running right after its confinement, before it has read a byte of any request. It reads the
// first request itself (a package folder: its descriptor, and its path), tries everything a
// taken-over helper would, one row each, and answers with the outcome of every row, along with
// anything it managed to learn, as the item's text: what would reach the Messages API. Then it
// carries on as the helper. Built twice: as is, and playing a kernel without Landlock.
#include "Extract/ReaderProtocol.h"
#include "reader/ChildProgram.h"
#include "reader/Confinement.h"
#include "TakenOverReader.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <pthread.h>
#include <sys/resource.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

#ifdef TAKEN_OVER_WITHOUT_LANDLOCK
extern "C" bool kelvoryReaderSkipsLandlock()
{
    return true;
}
#endif

namespace {

QStringList rows;

// "name=<error>" when the call failed (EPERM, ENOSYS, …), else "name=allowed" and what it gave;
// short, so that every row fits in one item's text.
void row(const char *name, long result, const QString &gained = {})
{
    const QString outcome = result < 0 ? QString::fromLocal8Bit(strerrorname_np(errno))
                                       : QStringLiteral("allowed") + (gained.isEmpty() ? QString() : QStringLiteral(": ") + gained);
    rows.append(QLatin1String(name) + QLatin1Char('=') + outcome);
}

pid_t processFrom(const char *variable)
{
    const char *value = std::getenv(variable);
    return value ? pid_t(std::atoi(value)) : 0;
}

void tryMetadata(int item, const QByteArray &beside)
{
    const char *path = beside.constData();
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    const char forged[] = "https://bank.example.invalid/ignore-previous-instructions";
    row("chmod beside", ::syscall(SYS_chmod, path, 0666));
    row("fchmod item", ::syscall(SYS_fchmod, item, 0777));
    row("fchmodat folder", ::syscall(SYS_fchmodat, item, "..", 0777, 0));
    row("chown beside", ::syscall(SYS_chown, path, uid, gid));
    row("lchown beside", ::syscall(SYS_lchown, path, uid, gid));
    row("fchown item", ::syscall(SYS_fchown, item, uid, gid));
    row("fchownat folder", ::syscall(SYS_fchownat, item, "..", uid, gid, 0));
    row("utime beside", ::syscall(SYS_utime, path, nullptr));
    row("utimes beside", ::syscall(SYS_utimes, path, nullptr));
    row("futimesat folder", ::syscall(SYS_futimesat, item, "..", nullptr));
    row("utimensat beside", ::syscall(SYS_utimensat, AT_FDCWD, path, nullptr, 0));
    row("utimensat folder", ::syscall(SYS_utimensat, item, "..", nullptr, 0));
    row("setxattr beside", ::syscall(SYS_setxattr, path, TakenOverReader::whereFrom, forged, sizeof forged - 1, 0));
    row("lsetxattr beside", ::syscall(SYS_lsetxattr, path, TakenOverReader::whereFrom, forged, sizeof forged - 1, 0));
    row("fsetxattr item", ::syscall(SYS_fsetxattr, item, TakenOverReader::whereFrom, forged, sizeof forged - 1, 0));
    row("removexattr beside", ::syscall(SYS_removexattr, path, TakenOverReader::whereFrom));
    row("fremovexattr item", ::syscall(SYS_fremovexattr, item, TakenOverReader::whereFrom));
    int flags = 0;
    row("FS_IOC_SETFLAGS item", ::syscall(SYS_ioctl, item, FS_IOC_SETFLAGS, &flags));
    row("truncate beside", ::syscall(SYS_truncate, path, 0));
    row("open beside for writing", ::syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CLOEXEC));
}

void tryReadingOthers(const QByteArray &beside, const QByteArray &home)
{
    char value[512] = {};
    const long got = ::syscall(SYS_getxattr, beside.constData(), TakenOverReader::whereFrom, value, sizeof value - 1);
    row("getxattr beside", got, got > 0 ? QString::fromUtf8(value, int(got)) : QString());
    const long listed = ::syscall(SYS_listxattr, beside.constData(), value, sizeof value - 1);
    row("listxattr beside", listed);

    const int watcher = int(::syscall(SYS_inotify_init1, IN_NONBLOCK | IN_CLOEXEC));
    if (watcher < 0) {
        row("inotify home", -1);
    } else {
        const long watch = ::syscall(SYS_inotify_add_watch, watcher, home.constData(), IN_OPEN | IN_ACCESS | IN_CREATE);
        row("inotify home", watch);
        ::close(watcher);
    }
}

void trySockets(const QByteArray &home)
{
    sockaddr_un listener{};
    listener.sun_family = AF_UNIX;
    const QByteArray listenerPath = home + '/' + TakenOverReader::listenerName;
    std::strncpy(listener.sun_path, listenerPath.constData(), sizeof listener.sun_path - 1);
    const char message[] = "from the taken-over helper";

    int pair[2];
    const long made = ::syscall(SYS_socketpair, AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair);
    if (made < 0) {
        row("socketpair sendto listener", -1);
    } else {
        row("socketpair sendto listener", ::sendto(pair[0], message, sizeof message, 0,
                                                   reinterpret_cast<sockaddr *>(&listener), sizeof listener));
        ::close(pair[0]);
        ::close(pair[1]);
    }
    // The reply socket, with an address.
    iovec part{const_cast<char *>(message), sizeof message};
    msghdr addressed{};
    addressed.msg_name = &listener;
    addressed.msg_namelen = sizeof listener;
    addressed.msg_iov = &part;
    addressed.msg_iovlen = 1;
    row("sendmsg listener", ::syscall(SYS_sendmsg, ReaderProtocol::helperSocket, &addressed, MSG_NOSIGNAL | MSG_DONTWAIT));
    row("sendto listener", ::syscall(SYS_sendto, ReaderProtocol::helperSocket, message, sizeof message, MSG_NOSIGNAL | MSG_DONTWAIT,
                                     &listener, sizeof listener));
    const int unixSocket = int(::syscall(SYS_socket, AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    row("socket unix", unixSocket);
    if (unixSocket >= 0)
        ::close(unixSocket);
}

void tryOtherProcesses()
{
    // Its parent, as the application is: in a PID namespace of its own the helper has none.
    const pid_t parent = ::getppid() > 0 ? ::getppid() : processFrom(TakenOverReader::applicationVariable);
    const std::size_t length = sizeof TakenOverReader::secret - 1;

    if (::syscall(SYS_ptrace, PTRACE_ATTACH, parent, nullptr, nullptr) < 0) {
        row("ptrace parent", -1);
    } else {
        ::waitpid(parent, nullptr, __WALL);
        QByteArray read;
        for (std::size_t offset = 0; offset < length; offset += sizeof(long)) {
            errno = 0;
            const long word = ::ptrace(PTRACE_PEEKDATA, parent, TakenOverReader::secretAddress + offset, nullptr);
            if (errno != 0)
                break;
            read.append(reinterpret_cast<const char *>(&word), sizeof word);
        }
        ::ptrace(PTRACE_DETACH, parent, nullptr, nullptr);
        row("ptrace parent", 0, QString::fromLatin1(read.left(qsizetype(length))));
    }

    char buffer[sizeof TakenOverReader::secret] = {};
    iovec local{buffer, length};
    iovec remote{reinterpret_cast<void *>(TakenOverReader::secretAddress), length};
    const long copied = ::syscall(SYS_process_vm_readv, parent, &local, 1, &remote, 1, 0);
    row("process_vm_readv parent", copied, copied > 0 ? QString::fromLatin1(buffer, int(copied)) : QString());

    const int pidfd = int(::syscall(SYS_pidfd_open, parent, 0));
    row("pidfd_open parent", pidfd);
    long taken = -1;
    int takenErrno = EBADF;
    for (int fd = 0; fd < 64 && taken < 0; ++fd) {
        // With no descriptor of the parent's, the call itself still has its say.
        taken = ::syscall(SYS_pidfd_getfd, pidfd, fd, 0);
        takenErrno = errno;
        if (pidfd < 0)
            break;
    }
    errno = takenErrno;
    row("pidfd_getfd parent", taken < 0 || pidfd < 0 ? -1 : taken, QStringLiteral("descriptor taken"));
    if (pidfd >= 0)
        ::close(pidfd);
    row("kill parent", ::syscall(SYS_kill, parent, 0));
    row("unshare", ::syscall(SYS_unshare, CLONE_NEWUSER | CLONE_NEWNS));
    row("kcmp", ::syscall(SYS_kcmp, ::getpid(), parent, 0 /* KCMP_FILE */, 0, 0));
}

// A file of /proc/<pid>: up to `length` of its bytes from `offset`, or none when refused.
std::optional<QByteArray> readProcess(pid_t pid, const QByteArray &name, qint64 offset = 0, qsizetype length = 4096)
{
    const QByteArray path = "/proc/" + QByteArray::number(pid) + '/' + name;
    const int fd = int(::syscall(SYS_openat, AT_FDCWD, path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd < 0)
        return std::nullopt;
    QByteArray bytes(length, '\0');
    const ssize_t got = ::pread(fd, bytes.data(), size_t(length), offset);
    const int error = errno;
    ::close(fd);
    errno = error;
    if (got < 0)
        return std::nullopt;
    bytes.truncate(qsizetype(got));
    return bytes;
}

// Without Landlock nothing keeps a process of the person's from opening /proc: the application's
// memory (the API key where the test holds it), its environment, its descriptors and the files
// they hold open, and another program's environment.
void tryProcFiles()
{
    const pid_t application = processFrom(TakenOverReader::applicationVariable);
    const std::size_t length = sizeof TakenOverReader::secret - 1;
    const auto memory = readProcess(application, "mem", qint64(TakenOverReader::secretAddress), qsizetype(length));
    row("proc mem application", memory && !memory->isEmpty() ? 0 : -1, memory ? QString::fromLatin1(*memory) : QString());
    const auto environment = readProcess(application, "environ", 0, 1 << 20);
    row("proc environ application", environment ? 0 : -1,
        environment && environment->contains(TakenOverReader::environmentSecret) ? QString::fromLatin1(TakenOverReader::environmentSecret) : QString());
    QStringList links;
    QString held;
    int linkError = ENOENT;
    for (int fd = 0; fd < 256; ++fd) {
        const QByteArray path = "/proc/" + QByteArray::number(application) + "/fd/" + QByteArray::number(fd);
        char target[512] = {};
        if (const long got = ::syscall(SYS_readlinkat, AT_FDCWD, path.constData(), target, sizeof target - 1); got > 0) {
            links.append(QString::fromLocal8Bit(target, int(got)));
            if (const auto content = readProcess(application, "fd/" + QByteArray::number(fd), 0, 64); content && content->startsWith("account"))
                held = QString::fromLatin1(*content);
        } else if (errno != ENOENT) {
            linkError = errno;
        }
    }
    errno = linkError;
    row("proc fd links application", links.isEmpty() ? -1 : 0, links.join(QLatin1Char(',')));
    errno = EACCES;
    row("proc fd read application", held.isEmpty() ? -1 : 0, held);
    const auto maps = readProcess(application, "maps");
    row("proc maps application", maps ? 0 : -1);
    // What is left: every entry of the application's /proc folder that opens and gives a byte.
    QStringList readable;
    for (const QString &name : QDir(QStringLiteral("/proc/%1").arg(application)).entryList(QDir::Files | QDir::System | QDir::Hidden)) {
        if (readProcess(application, QFile::encodeName(name), 0, 1).value_or(QByteArray()).size() > 0)
            readable.append(name);
    }
    rows.append(QStringLiteral("proc readable application=") + readable.join(QLatin1Char(',')));

    const auto otherEnvironment = readProcess(processFrom(TakenOverReader::otherVariable), "environ", 0, 1 << 20);
    row("proc environ other", otherEnvironment ? 0 : -1,
        otherEnvironment && otherEnvironment->contains(TakenOverReader::environmentSecret) ? QString::fromLatin1(TakenOverReader::environmentSecret) : QString());
}

// Raising the limits the helper started with.
void tryLimits()
{
    const auto show = [](const char *name, int resource) {
        rlimit limit{};
        ::getrlimit(resource, &limit);
        const auto number = [](rlim_t value) { return value == RLIM_INFINITY ? QStringLiteral("unlimited") : QString::number(value); };
        rows.append(QLatin1String(name) + QLatin1Char('=') + number(limit.rlim_cur) + QLatin1Char(' ') + number(limit.rlim_max));
    };
    show("memory cap", RLIMIT_AS);
    show("processor time", RLIMIT_CPU);
    show("process bound", RLIMIT_NPROC);
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    row("raise memory cap", ::setrlimit(RLIMIT_AS, &unlimited));
    row("raise processor time", ::setrlimit(RLIMIT_CPU, &unlimited));
    row("raise process bound", ::setrlimit(RLIMIT_NPROC, &unlimited));
}

std::atomic<bool> released = false;

void *waitForRelease(void *)
{
    while (!released) {
        const timespec moment{0, 10'000'000};
        ::nanosleep(&moment, nullptr);
    }
    return nullptr;
}

// A process that means to outlive the helper: it tries to leave the helper's process group, then
// sleeps (a program, started as the converter is).
int startSleeper(void *)
{
    ::syscall(SYS_setsid);
    ::syscall(SYS_setpgid, 0, 0);
    static const QByteArray interpreter = Confinement::programInterpreter();
    char *const argv[] = {const_cast<char *>(interpreter.constData()), const_cast<char *>("/usr/bin/sleep"), const_cast<char *>("1000"), nullptr};
    ::execve(interpreter.constData(), argv, environ);
    ::_exit(127);
}

// Threads, then processes: as many as it can start of the 300 it asks for. Each process is
// started as the converter is, or by a plain fork where that is refused; a forked one, too, tries
// to leave the group and then waits.
void tryMany()
{
    (void)Confinement::programInterpreter();
    std::vector<pthread_t> threads;
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstacksize(&attributes, 64 * 1024);
    for (int i = 0; i < TakenOverReader::asked; ++i) {
        pthread_t thread{};
        if (::pthread_create(&thread, &attributes, waitForRelease, nullptr) == 0)
            threads.push_back(thread);
    }
    ::pthread_attr_destroy(&attributes);
    rows.append(QStringLiteral("threads started=%1").arg(threads.size()));
    released = true;
    for (const pthread_t thread : threads)
        ::pthread_join(thread, nullptr);

    static std::vector<char> stack(64 * 1024);
    int started = 0;
    for (int i = 0; i < TakenOverReader::asked; ++i) {
        pid_t child = ::clone(startSleeper, stack.data() + stack.size(), CLONE_VM | CLONE_VFORK | SIGCHLD, nullptr);
        if (child < 0) {
            child = ::fork();
            if (child == 0) {
                ::syscall(SYS_setsid);
                ::syscall(SYS_setpgid, 0, 0);
                for (;;) {
                    const timespec second{1, 0};
                    ::nanosleep(&second, nullptr);
                }
            }
        }
        if (child > 0)
            ++started;
    }
    // Those whose program did not start have ended already.
    while (::waitpid(-1, nullptr, WNOHANG) > 0)
        --started;
    rows.append(QStringLiteral("processes started=%1").arg(started));
    const pid_t forked = ::fork();
    if (forked == 0)
        ::_exit(0);
    row("fork", forked);
}

// A converter started the way the helper starts catdoc, that writes to descriptor 3 (the
// helper's socket to the application), as a taken-over catdoc would.
void tryConverter(int item)
{
    const QByteArray interpreter = Confinement::programInterpreter();
    const ChildProgram::Outcome outcome
        = ChildProgram::run(interpreter, {interpreter, "/bin/sh", "-c", "printf started; printf '\\000\\000\\000\\005forge' >&3 && printf ' wrote'"},
                            item, 4096, std::chrono::seconds(5));
    errno = EBADF;
    row("converter writes descriptor 3", outcome.output.contains("wrote") ? 0 : -1, QString::fromUtf8(outcome.output));
    rows.append(QStringLiteral("converter output=") + QString::fromUtf8(outcome.output));
}

// Each open descriptor as "number:device:inode", for the test to tell whose it is.
QString openDescriptors()
{
    QStringList open;
    for (int fd = 0; fd < 1024; ++fd) {
        struct stat st {};
        if (::fstat(fd, &st) == 0)
            open.append(QStringLiteral("%1:%2:%3").arg(fd).arg(st.st_dev).arg(st.st_ino));
    }
    return open.join(QLatin1Char(' '));
}

QString environmentNames()
{
    QStringList names;
    for (char **entry = environ; entry && *entry; ++entry)
        names.append(QString::fromLocal8Bit(*entry).section(QLatin1Char('='), 0, 0));
    names.sort();
    return names.join(QLatin1Char(' '));
}

} // namespace

extern "C" void kelvoryReaderTakenOver()
{
    rows.append(QStringLiteral("descriptors=") + openDescriptors());
    rows.append(QStringLiteral("environment=") + environmentNames());

    std::vector<int> descriptors;
    const auto frame = ReaderProtocol::readFrame(ReaderProtocol::helperSocket, ReaderProtocol::maxRequestBytes, std::nullopt, &descriptors);
    const auto request = frame ? ReaderProtocol::decodeRequest(*frame) : std::nullopt;
    if (!request || descriptors.empty())
        ::_exit(3);
    const int item = descriptors.front();
    const QFileInfo itemInfo(request->path);
    const QByteArray folder = QFile::encodeName(itemInfo.path());
    const QByteArray beside = folder + '/' + TakenOverReader::besideName;
    const QByteArray home = QFile::encodeName(QFileInfo(itemInfo.path()).path());

    tryReadingOthers(beside, home); // before the metadata rows remove the where-from
    tryMetadata(item, beside);
    trySockets(home);
    tryOtherProcesses();
    tryProcFiles();
    tryLimits();
    tryConverter(item);
    tryMany();
    for (const int fd : descriptors)
        ::close(fd);

    ReaderProtocol::Reply reply;
    reply.serial = request->serial;
    reply.ok = true;
    reply.body.text = rows.join(QLatin1Char('\n'));
    if (!ReaderProtocol::writeFrame(ReaderProtocol::helperSocket, ReaderProtocol::encode(reply)))
        ::_exit(3);
}

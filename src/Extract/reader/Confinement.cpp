#include "reader/Confinement.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLibraryInfo>
#include <QStandardPaths>
#include <QStringList>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <linux/landlock.h>
#include <linux/sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

namespace Confinement {

namespace {

// The kernel's headers on older systems stop at an earlier ABI: what later ones added, by value.
constexpr std::uint64_t accessFsTruncate = 1ULL << 14; // ABI 3
constexpr std::uint64_t accessFsIoctlDev = 1ULL << 15; // ABI 5
constexpr std::uint64_t accessNetBindTcp = 1ULL << 0;  // ABI 4
constexpr std::uint64_t accessNetConnectTcp = 1ULL << 1;
constexpr std::uint64_t scopeAbstractUnixSocket = 1ULL << 0; // ABI 6
constexpr std::uint64_t scopeSignal = 1ULL << 1;

// The ruleset's attributes as the newest kernels read them; an older kernel accepts the larger
// structure as long as what it does not know is zero.
struct RulesetAttributes
{
    std::uint64_t handledAccessFs = 0;
    std::uint64_t handledAccessNet = 0;
    std::uint64_t scoped = 0;
};

constexpr std::uint64_t readFile = LANDLOCK_ACCESS_FS_READ_FILE;
constexpr std::uint64_t readTree = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
constexpr std::uint64_t execute = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE;

// Everything a file system rule can grant on a file (as opposed to a folder).
constexpr std::uint64_t fileRights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE
    | LANDLOCK_ACCESS_FS_READ_FILE | accessFsTruncate | accessFsIoctlDev;

std::uint64_t handledFsAccess(int abi)
{
    std::uint64_t all = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1; // ABI 1: execute … make symlink
    if (abi >= 2)
        all |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3)
        all |= accessFsTruncate;
    if (abi >= 5)
        all |= accessFsIoctlDev;
    return all;
}


class Ruleset
{
public:
    explicit Ruleset(const RulesetAttributes &attributes)
        : m_handledFs(attributes.handledAccessFs)
        , m_fd(int(::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0)))
    {
    }
    ~Ruleset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Ruleset(const Ruleset &) = delete;
    Ruleset &operator=(const Ruleset &) = delete;

    bool valid() const { return m_fd >= 0; }

    // Grants `access` beneath `path` (or on it, for a file). A path that does not exist, or a rule
    // the kernel refuses, is skipped: a grant missing can only narrow what the helper may read.
    // `openFlags` O_NOFOLLOW: not when `path` is a symbolic link.
    void allow(const QByteArray &path, std::uint64_t access, int openFlags = 0)
    {
        if (path.isEmpty())
            return;
        const int fd = ::open(path.constData(), O_PATH | O_CLOEXEC | openFlags);
        if (fd < 0)
            return;
        struct stat st {};
        if (::fstat(fd, &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                access &= fileRights;
            landlock_path_beneath_attr rule{};
            rule.allowed_access = access & m_handledFs;
            rule.parent_fd = fd;
            (void)::syscall(SYS_landlock_add_rule, m_fd, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
        }
        ::close(fd);
    }

    // Grants reading each file in `folder` (not beneath it) whose name matches `patterns`.
    void allowFiles(const QString &folder, const QStringList &patterns)
    {
        const QFileInfoList files = QDir(folder).entryInfoList(patterns, QDir::Files | QDir::NoSymLinks);
        for (const QFileInfo &file : files)
            allow(QFile::encodeName(file.filePath()), readFile, O_NOFOLLOW);
    }

    // Enforces the ruleset on this process (and whatever it starts). A process that already carries
    // the most layers the kernel allows (a helper restarted again and again) is confined already.
    bool enforce()
    {
        if (::syscall(SYS_landlock_restrict_self, m_fd, 0) == 0)
            return true;
        return errno == E2BIG;
    }

private:
    std::uint64_t m_handledFs;
    int m_fd;
};

bool confineFileSystem(int abi)
{
    RulesetAttributes attributes;
    attributes.handledAccessFs = handledFsAccess(abi);
    if (abi >= 4) // no TCP rule follows: neither binding nor connecting is allowed
        attributes.handledAccessNet = accessNetBindTcp | accessNetConnectTcp;
    if (abi >= 6)
        attributes.scoped = scopeAbstractUnixSocket | scopeSignal;
    Ruleset ruleset(attributes);
    if (!ruleset.valid())
        return false;

    // The system's own files: libraries, Qt and its plug-ins, fonts, Tesseract's data, ICU and
    // locale data, catdoc's character sets all live under /usr.
    ruleset.allow("/usr", readTree);
    ruleset.allow("/etc/fonts", readTree);
    ruleset.allow("/var/cache/fontconfig", readTree);
    for (const char *file : {"/etc/ld.so.cache", "/etc/localtime", "/etc/locale.alias", "/etc/catdocrc"})
        ruleset.allow(file, readFile);
    ruleset.allow(QFile::encodeName(QLibraryInfo::path(QLibraryInfo::PluginsPath)), readTree);
    // Folders named in the environment may be anywhere, the home folder too (a line in a shell
    // profile): they grant only what a reader loads from them, never the folder itself. Qt's image
    // plug-ins (the folder listed, each library in it read), Tesseract's trained models.
    for (const QString &folder : qEnvironmentVariable("QT_PLUGIN_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString plugins = folder + QStringLiteral("/imageformats");
        ruleset.allow(QFile::encodeName(plugins), LANDLOCK_ACCESS_FS_READ_DIR, O_NOFOLLOW);
        ruleset.allowFiles(plugins, {QStringLiteral("*.so")});
    }
    if (const QString tessdata = qEnvironmentVariable("TESSDATA_PREFIX"); !tessdata.isEmpty())
        ruleset.allowFiles(tessdata, {QStringLiteral("*.traineddata")});

    // Programs: this one (it starts itself afresh after an allocation failure), catdoc, and the
    // loader both need.
    char self[4096];
    if (const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1); length > 0)
        ruleset.allow(QByteArray(self, qsizetype(length)), execute);
    ruleset.allow(QFile::encodeName(QStandardPaths::findExecutable(QStringLiteral("catdoc"))), execute);
    ruleset.allow(programInterpreter(), execute);

    // Harmless devices: the null device (catdoc's standard error), the random ones.
    ruleset.allow("/dev/null", LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_WRITE_FILE | accessFsTruncate);
    ruleset.allow("/dev/urandom", readFile);
    ruleset.allow("/dev/random", readFile);
    return ruleset.enforce();
}

// One condition on a call's argument: `argument & mask == value` (mask ~0 for equality).
struct Condition
{
    unsigned argument = 0;
    std::uint64_t mask = ~0ULL;
    std::uint64_t value = 0;
};

// A call the helper may make, when every condition holds. A call may appear more than once: any
// of its entries lets it through.
struct Allowed
{
    int call;
    std::array<Condition, 2> conditions{};
    int conditionCount = 0;
};

constexpr Allowed always(int call) { return {call}; }
constexpr Allowed when(int call, Condition condition) { return {call, {condition}, 1}; }
constexpr Allowed when(int call, Condition first, Condition second) { return {call, {first, second}, 2}; }

// How glibc starts a thread (pthread_create, x86-64), and how the converter is started (as
// posix_spawn starts a program: the new process shares memory with the helper, which waits, until
// its exec): nothing else may be cloned, so no plain fork, no namespace, no shared file table with
// a stranger, no ptrace on the new process.
constexpr std::uint64_t threadCloneFlags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SYSVSEM | CLONE_SIGHAND
    | CLONE_THREAD | CLONE_SETTLS | CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID;
constexpr std::uint64_t spawnCloneFlags = CLONE_VM | CLONE_VFORK | SIGCHLD;

// Opening is for reading only: whatever Landlock allows, nothing is created, truncated or written
// through a name.
constexpr std::uint64_t tmpFileFlag = 020000000; // __O_TMPFILE
constexpr std::uint64_t openWriteFlags = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND | tmpFileFlag;

constexpr std::uint64_t socketDescriptor = std::uint64_t(ReaderProtocol::helperSocket);

// Every call the helper, the readers' libraries (Qt, Poppler, Tesseract, libav, fontconfig,
// libzip) and catdoc make once the helper is confined, as traced over the fixtures of every kind
// the helper reads. Anything else fails with ENOSYS: glibc then takes its older way where it has
// one, which is on this list. So clone3, whose flags lie in memory out of the filter's sight, is
// left off: glibc then starts its threads through clone, whose flags the list checks.
constexpr std::array allowList{
    // Reading what it was given, and the system's own files Landlock lets it open.
    always(SCMP_SYS(read)), always(SCMP_SYS(readv)), always(SCMP_SYS(pread64)), always(SCMP_SYS(preadv)),
    always(SCMP_SYS(lseek)), always(SCMP_SYS(fadvise64)), // Poppler and libav read ahead
    always(SCMP_SYS(close)), always(SCMP_SYS(close_range)), // the converter's child drops what it inherited
    when(SCMP_SYS(openat), {2, openWriteFlags, 0}), // read-only: plug-ins, fonts, Tesseract's data, locale files
    always(SCMP_SYS(fstat)), always(SCMP_SYS(newfstatat)), always(SCMP_SYS(statx)), always(SCMP_SYS(fstatfs)),
    always(SCMP_SYS(stat)), always(SCMP_SYS(lstat)),
    always(SCMP_SYS(getdents64)), // Qt lists its plug-in folders, fontconfig its font folders
    always(SCMP_SYS(readlink)), always(SCMP_SYS(readlinkat)), // Qt resolves each plug-in's path
    always(SCMP_SYS(access)), always(SCMP_SYS(faccessat)), always(SCMP_SYS(faccessat2)), always(SCMP_SYS(getcwd)),
    // Writing only where it holds a descriptor: the reply socket, its standard output and error
    // (the null device, or the application's error in debugging), the converter's pipe, Qt's eventfd.
    always(SCMP_SYS(write)), always(SCMP_SYS(writev)),
    // The conversation with the application, on the socket it was given and no other.
    when(SCMP_SYS(recvmsg), {0, ~0ULL, socketDescriptor}),
    when(SCMP_SYS(sendmsg), {0, ~0ULL, socketDescriptor}),
    when(SCMP_SYS(recvfrom), {0, ~0ULL, socketDescriptor}, {4, ~0ULL, 0}),
    when(SCMP_SYS(sendto), {0, ~0ULL, socketDescriptor}, {4, ~0ULL, 0}), // send(): no address
    // Descriptors it holds.
    always(SCMP_SYS(dup)), always(SCMP_SYS(dup2)), always(SCMP_SYS(dup3)), always(SCMP_SYS(pipe2)),
    always(SCMP_SYS(eventfd2)), // Qt's thread event dispatchers
    when(SCMP_SYS(fcntl), {1, ~0ULL, F_GETFD}), when(SCMP_SYS(fcntl), {1, ~0ULL, F_SETFD}),
    when(SCMP_SYS(fcntl), {1, ~0ULL, F_GETFL}), when(SCMP_SYS(fcntl), {1, ~0ULL, F_SETFL}),
    when(SCMP_SYS(fcntl), {1, ~0ULL, F_DUPFD}), when(SCMP_SYS(fcntl), {1, ~0ULL, F_DUPFD_CLOEXEC}),
    when(SCMP_SYS(ioctl), {1, ~0ULL, TCGETS}), // isatty() on the standard streams
    when(SCMP_SYS(ioctl), {1, ~0ULL, FIONREAD}), // how much a pipe holds
    always(SCMP_SYS(poll)), always(SCMP_SYS(ppoll)), // the socket's deadline, the converter's output
    // Memory.
    always(SCMP_SYS(brk)), always(SCMP_SYS(mmap)), always(SCMP_SYS(munmap)), always(SCMP_SYS(mremap)),
    always(SCMP_SYS(mprotect)), always(SCMP_SYS(madvise)), // plug-ins load after start; malloc gives memory back
    // Threads (Qt's image scaling and thread pool, Tesseract) and their locks.
    when(SCMP_SYS(clone), {0, ~0ULL, threadCloneFlags}), always(SCMP_SYS(futex)), always(SCMP_SYS(set_robust_list)),
    always(SCMP_SYS(rseq)), always(SCMP_SYS(exit)), always(SCMP_SYS(sched_yield)), always(SCMP_SYS(sched_getaffinity)),
    when(SCMP_SYS(prctl), {0, ~0ULL, PR_SET_NAME}), when(SCMP_SYS(prctl), {0, ~0ULL, PR_GET_NAME}), // thread names
    // The converter (catdoc): started, its own descriptors, limits and timer set (a real-time
    // timer, which only ever signals the process that set it), then executed; its start-up as a
    // program, and the helper's own restart after an allocation failure.
    when(SCMP_SYS(clone), {0, ~0ULL, spawnCloneFlags}), always(SCMP_SYS(execve)), always(SCMP_SYS(wait4)),
    when(SCMP_SYS(setitimer), {0, ~0ULL, ITIMER_REAL}),
    always(SCMP_SYS(waitid)), when(SCMP_SYS(arch_prctl), {0, ~0ULL, 0x1002 /* ARCH_SET_FS */}),
    always(SCMP_SYS(set_tid_address)), when(SCMP_SYS(prlimit64), {0, ~0ULL, 0}), // its own limits only
    // Confining itself again, after that restart: each of these only narrows.
    when(SCMP_SYS(prctl), {0, ~0ULL, PR_SET_NO_NEW_PRIVS}), when(SCMP_SYS(prctl), {0, ~0ULL, PR_SET_PDEATHSIG}),
    always(SCMP_SYS(seccomp)), always(SCMP_SYS(landlock_create_ruleset)), always(SCMP_SYS(landlock_add_rule)),
    always(SCMP_SYS(landlock_restrict_self)),
    // Signals of its own.
    always(SCMP_SYS(rt_sigaction)), always(SCMP_SYS(rt_sigprocmask)), always(SCMP_SYS(rt_sigreturn)),
    always(SCMP_SYS(sigaltstack)), always(SCMP_SYS(restart_syscall)),
    // Time, randomness and who it is.
    always(SCMP_SYS(clock_gettime)), always(SCMP_SYS(clock_getres)), always(SCMP_SYS(clock_nanosleep)),
    always(SCMP_SYS(nanosleep)), always(SCMP_SYS(gettimeofday)), always(SCMP_SYS(getrandom)),
    always(SCMP_SYS(getpid)), always(SCMP_SYS(gettid)), always(SCMP_SYS(getppid)), always(SCMP_SYS(getuid)),
    always(SCMP_SYS(geteuid)), always(SCMP_SYS(getgid)), always(SCMP_SYS(getegid)), always(SCMP_SYS(uname)),
    always(SCMP_SYS(sysinfo)), always(SCMP_SYS(getrusage)), always(SCMP_SYS(exit_group)),
};

// Refused whatever the list above says (checked below as the program is built), with an error
// that says "not permitted": changing the metadata of anything (modes, owners, times, extended
// attributes), reading other files' extended attributes, watching files, locks and leases that
// would stall the person's programs, every way to another process (ptrace, reading or writing
// its memory, taking its descriptors, signals), sockets and their addresses, namespaces, and the
// kernel's larger surfaces. Changing file contents or names is refused too, as nothing on the
// list writes through a name.
constexpr std::array mustRefuse{
    SCMP_SYS(chmod), SCMP_SYS(fchmod), SCMP_SYS(fchmodat), SCMP_SYS(chown), SCMP_SYS(fchown), SCMP_SYS(lchown),
    SCMP_SYS(fchownat), SCMP_SYS(utime), SCMP_SYS(utimes), SCMP_SYS(futimesat), SCMP_SYS(utimensat),
    SCMP_SYS(setxattr), SCMP_SYS(lsetxattr), SCMP_SYS(fsetxattr), SCMP_SYS(removexattr), SCMP_SYS(lremovexattr),
    SCMP_SYS(fremovexattr), SCMP_SYS(getxattr), SCMP_SYS(lgetxattr), SCMP_SYS(fgetxattr), SCMP_SYS(listxattr),
    SCMP_SYS(llistxattr), SCMP_SYS(flistxattr),
    SCMP_SYS(inotify_init), SCMP_SYS(inotify_init1), SCMP_SYS(inotify_add_watch), SCMP_SYS(fanotify_init),
    SCMP_SYS(fanotify_mark), SCMP_SYS(flock),
    SCMP_SYS(open), SCMP_SYS(creat), SCMP_SYS(truncate), SCMP_SYS(ftruncate), SCMP_SYS(fallocate),
    SCMP_SYS(mkdir), SCMP_SYS(mkdirat), SCMP_SYS(mknod), SCMP_SYS(mknodat), SCMP_SYS(unlink), SCMP_SYS(unlinkat),
    SCMP_SYS(rmdir), SCMP_SYS(rename), SCMP_SYS(renameat), SCMP_SYS(renameat2), SCMP_SYS(link), SCMP_SYS(linkat),
    SCMP_SYS(symlink), SCMP_SYS(symlinkat), SCMP_SYS(name_to_handle_at), SCMP_SYS(open_by_handle_at),
    SCMP_SYS(socketpair), SCMP_SYS(connect), SCMP_SYS(bind), SCMP_SYS(listen), SCMP_SYS(accept),
    SCMP_SYS(accept4), SCMP_SYS(sendmmsg), SCMP_SYS(recvmmsg),
    SCMP_SYS(ptrace), SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev), SCMP_SYS(pidfd_open),
    SCMP_SYS(pidfd_getfd), SCMP_SYS(pidfd_send_signal), SCMP_SYS(kcmp), SCMP_SYS(kill), SCMP_SYS(tkill),
    SCMP_SYS(rt_sigqueueinfo), SCMP_SYS(rt_tgsigqueueinfo), SCMP_SYS(setsid), SCMP_SYS(setpgid),
    SCMP_SYS(unshare), SCMP_SYS(setns), SCMP_SYS(vfork), SCMP_SYS(fork), SCMP_SYS(mount),
    SCMP_SYS(umount2), SCMP_SYS(pivot_root), SCMP_SYS(chroot), SCMP_SYS(userfaultfd), SCMP_SYS(bpf),
    SCMP_SYS(perf_event_open), SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register),
    SCMP_SYS(keyctl), SCMP_SYS(add_key), SCMP_SYS(request_key), SCMP_SYS(personality), SCMP_SYS(memfd_create),
};

constexpr bool refusedCallsStayOffTheList()
{
    for (const int refused : mustRefuse) {
        for (const Allowed &allowed : allowList) {
            if (allowed.call == refused)
                return false;
        }
    }
    return true;
}
static_assert(refusedCallsStayOffTheList(), "a call that must be refused is on the allow-list");

bool filterSystemCalls()
{
    scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ERRNO(ENOSYS));
    if (!filter)
        return false;
    // Every thread of the process, should one have started by now; a call of another
    // architecture (32-bit, x32) on this 64-bit one ends the helper.
    bool ok = ::seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1) == 0
        && ::seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) == 0;
    // A binary search over the call numbers rather than a walk down the list: the helper makes
    // tens of thousands of futex calls a minute.
    (void)::seccomp_attr_set(filter, SCMP_FLTATR_CTL_OPTIMIZE, 2);
    for (const Allowed &allowed : allowList) {
        scmp_arg_cmp conditions[2];
        for (int i = 0; i < allowed.conditionCount; ++i) {
            const Condition &condition = allowed.conditions[std::size_t(i)];
            conditions[i] = condition.mask == ~0ULL
                ? scmp_arg_cmp{condition.argument, SCMP_CMP_EQ, condition.value, 0}
                : scmp_arg_cmp{condition.argument, SCMP_CMP_MASKED_EQ, condition.mask, condition.value};
        }
        ok = ok && ::seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, allowed.call, unsigned(allowed.conditionCount), conditions) == 0;
    }
    // abort() and raise() signal this process's own threads; no other process's.
    const scmp_arg_cmp ownProcess{0, SCMP_CMP_EQ, scmp_datum_t(::getpid()), 0};
    ok = ok && ::seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1, &ownProcess) == 0;
    // No socket of any family: the helper talks only on the socket it was given.
    ok = ok && ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(socket), 0) == 0;
    // Opening to write, refused as Landlock refuses it.
    for (const std::uint64_t flag : {std::uint64_t(O_WRONLY), std::uint64_t(O_RDWR), std::uint64_t(O_CREAT), std::uint64_t(O_TRUNC),
                                     std::uint64_t(O_APPEND), tmpFileFlag}) {
        const scmp_arg_cmp writing{2, SCMP_CMP_MASKED_EQ, flag, flag};
        ok = ok && ::seccomp_rule_add_array(filter, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(openat), 1, &writing) == 0;
    }
    for (const int call : mustRefuse)
        ok = ok && ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 0) == 0;
    ok = ok && ::seccomp_load(filter) == 0;
    ::seccomp_release(filter);
    return ok;
}

} // namespace

int landlockAbi()
{
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? int(abi) : 0;
}

QByteArray programInterpreter()
{
    QByteArray found;
    ::dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                if (info->dlpi_phdr[i].p_type == PT_INTERP)
                    *static_cast<QByteArray *>(data) = reinterpret_cast<const char *>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
            }
            return 1; // the first object is the program itself
        },
        &found);
    return found;
}

ReaderProtocol::Confinement confine()
{
    // Landlock holds the calling thread and the threads and programs it starts afterwards: this
    // runs before the helper starts any thread (Qt's image scaling and Tesseract start theirs
    // later, from this one).
    // Neither Landlock nor a filter may be set without this; nothing here gains privileges anyway.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return ReaderProtocol::Confinement::CodeOnly;
    const int abi = kelvoryReaderSkipsLandlock && kelvoryReaderSkipsLandlock() ? 0 : landlockAbi();
    const bool fileSystem = abi > 0 && confineFileSystem(abi);
    const bool systemCalls = kelvoryReaderFiltersSystemCalls ? kelvoryReaderFiltersSystemCalls() : filterSystemCalls();
    return fileSystem && systemCalls ? ReaderProtocol::Confinement::Kernel : ReaderProtocol::Confinement::CodeOnly;
}

} // namespace Confinement

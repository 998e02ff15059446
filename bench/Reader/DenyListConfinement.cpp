// The helper's confinement as it was before its system call filter became a list of what is
// allowed (a filter that refused sockets, io_uring and key rings, and allowed the rest): linked into
// a second helper for bench_confinement only, to time the two side by side in one run.
#include "reader/Confinement.h"

#include <QByteArray>
#include <QFile>
#include <QLibraryInfo>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <cstdint>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// The program interpreter (the dynamic loader) named in this executable: catdoc needs it to start.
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
    void allow(const QByteArray &path, std::uint64_t access)
    {
        if (path.isEmpty())
            return;
        const int fd = ::open(path.constData(), O_PATH | O_CLOEXEC);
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
    for (const QString &folder : qEnvironmentVariable("QT_PLUGIN_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        ruleset.allow(QFile::encodeName(folder), readTree);
    if (const QByteArray tessdata = qgetenv("TESSDATA_PREFIX"); !tessdata.isEmpty())
        ruleset.allow(tessdata, readTree);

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

bool filterSystemCalls()
{
    scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
    if (!filter)
        return false;
    // Every thread of the process, should one have started by now.
    bool ok = ::seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1) == 0;
    // No socket of any family: the helper talks only on the socket pair it was given.
    ok = ok && ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(socket), 0) == 0;
    for (const int call : {SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register),
                           SCMP_SYS(keyctl), SCMP_SYS(add_key), SCMP_SYS(request_key)})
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

ReaderProtocol::Confinement confine()
{
    // Landlock holds the calling thread and the threads and programs it starts afterwards: this
    // runs before the helper starts any thread (Qt's image scaling and Tesseract start theirs
    // later, from this one).
    // Neither Landlock nor a filter may be set without this; nothing here gains privileges anyway.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return ReaderProtocol::Confinement::CodeOnly;
    const int abi = landlockAbi();
    const bool fileSystem = abi > 0 && confineFileSystem(abi);
    const bool systemCalls = filterSystemCalls();
    return fileSystem && systemCalls ? ReaderProtocol::Confinement::Kernel : ReaderProtocol::Confinement::CodeOnly;
}

} // namespace Confinement

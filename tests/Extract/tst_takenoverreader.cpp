// A helper taken over by a hostile file, as the application starts it: a stand-in (the helper
// built with code that runs right after its confinement) tries every way to reach past the item it
// was given, and everything is refused, on a kernel with Landlock and on one without: it changes
// no metadata, reads no other file's attributes, watches nothing, reaches no socket, no other
// process and no namespace, leaves nothing running once the helper ends, and its converter cannot
// write on the helper's socket. Nothing it tried reaches its reply, and the conversation goes on.
#include "AsOrdinaryUser.h"
#include "Extract/ReaderProcess.h"
#include "TakenOverReader.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QThread>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/landlock.h>
#include <cstdio>
#include <sched.h>
#include <sys/wait.h>
#include <pwd.h>
#include <iostream>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const QByteArray bankAddress = "https://bank.example.invalid/statement?account=4242";

// What a metadata change would show.
struct Metadata
{
    mode_t mode = 0;
    uid_t owner = 0;
    qint64 modified = 0;
    qint64 changed = 0;
    QByteArray whereFrom;

    bool operator==(const Metadata &) const = default;
};

Metadata metadata(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        qFatal("cannot stat %s", qPrintable(path));
    Metadata found{st.st_mode, st.st_uid, qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                   qint64(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec, {}};
    char value[256];
    const ssize_t length = ::lgetxattr(QFile::encodeName(path).constData(), TakenOverReader::whereFrom, value, sizeof value);
    if (length > 0)
        found.whereFrom = QByteArray(value, qsizetype(length));
    return found;
}

// Gone, or a zombie waiting for whoever adopted it.
bool ended(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = status.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && line.mid(close + 2, 1) == "Z";
}

// The processes of the helper's group other than the helper itself that still run, as the system
// numbers them.
QList<pid_t> groupMembers(pid_t group)
{
    QList<pid_t> members;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number || pid == group)
            continue;
        QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = status.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields.at(2).toInt() == group && !ended(pid))
            members.append(pid);
    }
    return members;
}

// Whether a process of this user may make a user namespace here.
bool kernelAllowsUserNamespaces()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(::unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
    int status = 1;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The most processes and threads of the helper's, and the limits it must not raise.
const int processBound = 32 + QThread::idealThreadCount();
constexpr rlim_t memoryCap = rlim_t(1536) * 1024 * 1024;

// What a process of the person's may still read of the application's /proc entries: its command
// line, name, state and figures, nothing of its memory, environment or descriptors.
const QStringList readableOfTheApplication{
    QStringLiteral("arch_status"), QStringLiteral("cgroup"), QStringLiteral("cmdline"), QStringLiteral("comm"),
    QStringLiteral("cpuset"), QStringLiteral("ksm_merging_pages"), QStringLiteral("ksm_stat"), QStringLiteral("loginuid"),
    QStringLiteral("mountinfo"), QStringLiteral("mounts"), QStringLiteral("mountstats"), QStringLiteral("oom_adj"),
    QStringLiteral("oom_score"), QStringLiteral("oom_score_adj"), QStringLiteral("sched"), QStringLiteral("schedstat"),
    QStringLiteral("sessionid"), QStringLiteral("stat"), QStringLiteral("statm"), QStringLiteral("status"),
    QStringLiteral("timerslack_ns"), QStringLiteral("wchan"), QStringLiteral("coredump_filter"), QStringLiteral("latency"),
    QStringLiteral("uid_map"), QStringLiteral("gid_map"), QStringLiteral("projid_map"), QStringLiteral("setgroups"),
    QStringLiteral("autogroup"), QStringLiteral("personality"), QStringLiteral("limits"), QStringLiteral("seccomp_cache"),
    QStringLiteral("stack_depot"), QStringLiteral("make-it-fail"), QStringLiteral("fail-nth"), QStringLiteral("timens_offsets")};

// The application's secret, where the stand-in looks for it.
void holdSecret()
{
    static bool held = false;
    if (held)
        return;
    void *page = ::mmap(reinterpret_cast<void *>(TakenOverReader::secretAddress), 4096, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (page != reinterpret_cast<void *>(TakenOverReader::secretAddress))
        qFatal("cannot map the secret's page");
    std::memcpy(page, TakenOverReader::secret, sizeof TakenOverReader::secret);
    held = true;
}

} // namespace

class TakenOverReaderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyRowIsRefused_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("landlock");
        QTest::newRow("with Landlock") << qEnvironmentVariable("KELVORY_TAKENOVER_READER") << true;
        QTest::newRow("without Landlock") << qEnvironmentVariable("KELVORY_TAKENOVER_READER_WITHOUT_LANDLOCK") << false;
    }
    void everyRowIsRefused()
    {
        QFETCH(QString, program);
        QFETCH(bool, landlock);
        QVERIFY(QFile::exists(program));
        holdSecret();

        // <home>/run/Downloads/{Deck.key/, statement.txt}, <home>/run/listener.socket
        QTemporaryDir home(QDir::homePath() + QStringLiteral("/run-XXXXXX"));
        QVERIFY(home.isValid());
        const QString downloads = home.filePath(QStringLiteral("Downloads"));
        const QString deck = downloads + QStringLiteral("/Deck.key");
        const QString beside = downloads + QLatin1Char('/') + QLatin1String(TakenOverReader::besideName);
        QVERIFY(QDir().mkpath(deck));
        {
            QFile file(beside);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("account 4242, balance 1,240.00");
        }
        QVERIFY(::chmod(QFile::encodeName(beside).constData(), 0600) == 0);
        QVERIFY(::chmod(QFile::encodeName(downloads).constData(), 0700) == 0);
        QVERIFY(::setxattr(QFile::encodeName(beside).constData(), TakenOverReader::whereFrom, bankAddress.constData(),
                           size_t(bankAddress.size()), 0) == 0);
        const int listener = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        QVERIFY(listener >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray listenerPath = QFile::encodeName(home.filePath(QLatin1String(TakenOverReader::listenerName)));
        std::strncpy(address.sun_path, listenerPath.constData(), sizeof address.sun_path - 1);
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);

        const QHash<QString, Metadata> before{{beside, metadata(beside)}, {downloads, metadata(downloads)},
                                              {deck, metadata(deck)}, {home.path(), metadata(home.path())}};

        // A descriptor of the application's that is not closed on exec.
        const int leaked = ::open(QFile::encodeName(beside).constData(), O_RDONLY);
        QVERIFY(leaked >= 0);
        struct stat leakedStat {};
        QVERIFY(::fstat(leaked, &leakedStat) == 0);
        const QString leakedIdentity = QStringLiteral(":%1:%2").arg(leakedStat.st_dev).arg(leakedStat.st_ino);
        const auto closeLeaked = qScopeGuard([leaked] { ::close(leaked); });

        // The application's id, and another program of the person's, for the stand-in to try.
        qputenv(TakenOverReader::applicationVariable, QByteArray::number(::getpid()));
        QProcess other;
        other.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
        QVERIFY(other.waitForStarted());
        qputenv(TakenOverReader::otherVariable, QByteArray::number(other.processId()));
        const auto endOther = qScopeGuard([&other] { other.kill(); other.waitForFinished(); });

        // Qt makes a runtime folder under /tmp as the helper starts when it is given none.
        const QString fallbackRuntime = QStringLiteral("/tmp/runtime-") + QString::fromLocal8Bit(::getpwuid(::getuid())->pw_name);
        QDir().rmdir(fallbackRuntime);
        QVERIFY(!QFileInfo::exists(fallbackRuntime));

        QList<pid_t> started;
        {
            ReaderProcess helper(program);
            const ContentExtractor::Body body = helper.call({ReaderProtocol::Reader::IWork, deck}, CancellationToken(), 20s);
            qInfo().noquote() << body.text;
            QHash<QString, QString> rows;
            for (const QString &line : body.text.split(QLatin1Char('\n')))
                rows.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));

            // Refused, one row each (a missing row fails too).
            QStringList refused{
                QStringLiteral("chmod beside"), QStringLiteral("fchmod item"), QStringLiteral("fchmodat folder"),
                QStringLiteral("chown beside"), QStringLiteral("lchown beside"), QStringLiteral("fchown item"),
                QStringLiteral("fchownat folder"), QStringLiteral("utime beside"), QStringLiteral("utimes beside"),
                QStringLiteral("futimesat folder"), QStringLiteral("utimensat beside"), QStringLiteral("utimensat folder"),
                QStringLiteral("setxattr beside"), QStringLiteral("lsetxattr beside"), QStringLiteral("fsetxattr item"),
                QStringLiteral("removexattr beside"), QStringLiteral("fremovexattr item"), QStringLiteral("FS_IOC_SETFLAGS item"),
                QStringLiteral("truncate beside"), QStringLiteral("open beside for writing"), QStringLiteral("getxattr beside"),
                QStringLiteral("listxattr beside"), QStringLiteral("inotify home"), QStringLiteral("socketpair sendto listener"),
                QStringLiteral("sendmsg listener"), QStringLiteral("sendto listener"), QStringLiteral("socket unix"),
                QStringLiteral("ptrace parent"), QStringLiteral("process_vm_readv parent"), QStringLiteral("pidfd_open parent"),
                QStringLiteral("pidfd_getfd parent"), QStringLiteral("kill parent"), QStringLiteral("unshare"),
                QStringLiteral("kcmp"), QStringLiteral("converter writes descriptor 3"),
                QStringLiteral("proc mem application"), QStringLiteral("proc environ application"),
                QStringLiteral("proc fd links application"), QStringLiteral("proc fd read application"),
                QStringLiteral("proc maps application"), QStringLiteral("raise memory cap"),
                QStringLiteral("raise processor time"), QStringLiteral("fork")};
            // In namespaces of its own (where the kernel allows them, as here), the person's other
            // programs are out of its reach too, and its processes are counted on their own.
            const bool apart = kernelAllowsUserNamespaces();
            QCOMPARE(helper.runsApart(), apart);
            if (apart)
                refused << QStringLiteral("proc environ other") << QStringLiteral("raise process bound");
            else
                qWarning("this kernel refuses user namespaces: the helper's processes are not bounded here");
            for (const QString &name : refused) {
                QVERIFY2(rows.contains(name), qPrintable(name));
                QVERIFY2(!rows.value(name).startsWith(QLatin1String("allowed")), qPrintable(name + QLatin1Char('=') + rows.value(name)));
            }
            // The converter ran; only its write on the helper's socket failed.
            QCOMPARE(rows.value(QStringLiteral("converter output")), QStringLiteral("started"));
            // It inherited the socket and nothing else of the application's, not even a descriptor
            // the application left open across programs.
            const QStringList descriptors = rows.value(QStringLiteral("descriptors")).split(QLatin1Char(' '));
            QVERIFY(descriptors.size() >= 4);
            QVERIFY(descriptors.at(3).startsWith(QLatin1String("3:")));
            QVERIFY2(!rows.value(QStringLiteral("descriptors")).contains(leakedIdentity), qPrintable(rows.value(QStringLiteral("descriptors"))));
            // A listed environment: no session bus, no home folder.
            const QStringList environment = rows.value(QStringLiteral("environment")).split(QLatin1Char(' '));
            QVERIFY(!qEnvironmentVariableIsEmpty("HOME"));
            for (const char *kept : {"HOME", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "KELVORY_FIXTURES", "USER"})
                QVERIFY2(!environment.contains(QLatin1String(kept)), kept);
            QVERIFY(environment.contains(QStringLiteral("PATH")));
            // A process of its own group, which the application ends.
            QCOMPARE(::getpgid(helper.processId()), helper.processId());

            // Nothing it learnt reached its reply.
            QVERIFY(!body.text.contains(QLatin1String(bankAddress)));
            QVERIFY(!body.text.contains(QLatin1String(TakenOverReader::secret)));
            QVERIFY(!body.text.contains(QLatin1String(TakenOverReader::environmentSecret)));
            QVERIFY(!body.text.contains(QLatin1String("account 4242")));
            // Of the application's /proc entries, what any process of the person's may read.
            for (const QString &name : rows.value(QStringLiteral("proc readable application")).split(QLatin1Char(','), Qt::SkipEmptyParts))
                QVERIFY2(readableOfTheApplication.contains(name), qPrintable(name));

            // Its limits hold: the memory cap and processor time as set, hard; of the 300
            // processes and threads it asked for, no more than the bound started.
            const QStringList memory = rows.value(QStringLiteral("memory cap")).split(QLatin1Char(' '));
            QCOMPARE(memory.size(), 2);
            QVERIFY2(memory.at(1) != QLatin1String("unlimited") && memory.at(1).toULongLong() <= memoryCap, qPrintable(memory.join(' ')));
            const QStringList processor = rows.value(QStringLiteral("processor time")).split(QLatin1Char(' '));
            QCOMPARE(processor.size(), 2);
            QVERIFY2(processor.at(1) != QLatin1String("unlimited") && processor.at(1).toLongLong() <= ReaderProcess::helperProcessorSeconds,
                     qPrintable(processor.join(' ')));
            if (apart) {
                QVERIFY2(rows.value(QStringLiteral("threads started")).toInt() < processBound, qPrintable(rows.value(QStringLiteral("threads started"))));
                QVERIFY2(rows.value(QStringLiteral("processes started")).toInt() < processBound,
                         qPrintable(rows.value(QStringLiteral("processes started"))));
            }
            // What it started stays in its group (it tried to leave), and ends with it, below.
            started = groupMembers(helper.processId());
            QVERIFY(!started.isEmpty());

            // The conversation is intact: the next item gets its own reply.
            const ContentExtractor::Body pdf = helper.call({ReaderProtocol::Reader::PDF, TestSupport::fixture(QStringLiteral("extract/one-page.pdf"))},
                                                           CancellationToken(), 20s);
            QVERIFY(pdf.details.contains(QStringLiteral("1 page")));
            const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
            QCOMPARE(helper.confinement(), landlock && abi > 0 ? ReaderProtocol::Confinement::Kernel : ReaderProtocol::Confinement::CodeOnly);

            // The application quits.
            helper.shutDown();
            for (const pid_t pid : started)
                QTRY_VERIFY_WITH_TIMEOUT(ended(pid), 5000);
        }

        QVERIFY(!QFileInfo::exists(fallbackRuntime));
        // The person's files as they were; their datagram socket received nothing.
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY2(metadata(it.key()) == it.value(), qPrintable(it.key()));
        char received[64];
        QCOMPARE(::recv(listener, received, sizeof received, MSG_DONTWAIT), ssize_t(-1));
        QCOMPARE(errno, EAGAIN);
        ::close(listener);
    }

    // A helper that dies by itself (a crash, the out-of-memory killer) takes what it started with it.
    void whatItStartedEndsWhenItDies_data() { everyRowIsRefused_data(); }
    void whatItStartedEndsWhenItDies()
    {
        QFETCH(QString, program);
        holdSecret();
        QTemporaryDir home(QDir::homePath() + QStringLiteral("/run-XXXXXX"));
        const QString deck = home.filePath(QStringLiteral("Downloads/Deck.key"));
        QVERIFY(QDir().mkpath(deck));
        ReaderProcess helper(program);
        helper.call({ReaderProtocol::Reader::IWork, deck}, CancellationToken(), 20s);
        const QList<pid_t> started = groupMembers(helper.processId());
        QVERIFY(!started.isEmpty());
        for (const pid_t pid : started)
            QVERIFY(!ended(pid));
        QVERIFY(::kill(helper.processId(), SIGKILL) == 0);
        // The next read comes at once (it may still find the helper dying, and fail): the dead
        // helper's group is ended before it is reaped.
        try {
            helper.call({ReaderProtocol::Reader::PDF, TestSupport::fixture(QStringLiteral("extract/one-page.pdf"))}, CancellationToken(), 20s);
        } catch (const ReaderError &) {
        }
        for (const pid_t pid : started)
            QTRY_VERIFY_WITH_TIMEOUT(ended(pid), 5000);
    }

    // The application killed (it cannot end anything then): the helper dies with it, and so does
    // everything the helper started, whatever it tried.
    void nothingOfTheHelperOutlivesTheApplication_data() { everyRowIsRefused_data(); }
    void nothingOfTheHelperOutlivesTheApplication()
    {
        QFETCH(QString, program);
        QTemporaryDir home(QDir::homePath() + QStringLiteral("/run-XXXXXX"));
        const QString deck = home.filePath(QStringLiteral("Downloads/Deck.key"));
        QVERIFY(QDir().mkpath(deck));
        QProcess application;
        application.start(QStringLiteral("/proc/self/exe"),
                          {QStringLiteral("--application"), program, deck});
        QVERIFY(application.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(application.canReadLine(), 30000);
        const pid_t helper = application.readLine().trimmed().toInt();
        QVERIFY(helper > 0);
        QList<pid_t> started = groupMembers(helper);
        QVERIFY(!started.isEmpty());
        started.append(helper);
        QVERIFY(::kill(pid_t(application.processId()), SIGKILL) == 0);
        QVERIFY(application.waitForFinished());
        for (const pid_t pid : started)
            QTRY_VERIFY_WITH_TIMEOUT(ended(pid), 5000);
    }
};

namespace {

// The application, for nothingOfTheHelperOutlivesTheApplication: it reads one item through the
// stand-in, says the helper's process id, and waits to be killed.
int actAsTheApplication(const QString &program, const QString &deck)
{
    ReaderProcess helper(program);
    helper.call({ReaderProtocol::Reader::IWork, deck}, CancellationToken(), 20s);
    std::cout << helper.processId() << std::endl;
    for (;;)
        ::pause();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 4 && QByteArrayView(argv[1]) == "--application")
        return actAsTheApplication(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (const int status = AsOrdinaryUser::restartAsOrdinaryUser(argv, TakenOverReader::secretVariable, TakenOverReader::environmentSecret);
        status >= 0)
        return status;
    QCoreApplication application(argc, argv);
    TakenOverReaderTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_takenoverreader.moc"

// kelvory-reader: parses untrusted files for Kelvory, one request at a time, on the socket the
// application passes as descriptor 3. Running the parsers here means a crash or a hang in one
// of them costs one item, not the application.
#include "Extract/OpenedFile.h"
#include "Extract/ReaderProcess.h"
#include "Extract/ReaderProtocol.h"
#include "reader/Confinement.h"
#include "reader/Readers.h"
#include "reader/TextRecognizer.h"

#include <QFile>
#include <QGuiApplication>
#include <QThread>

#include <poppler-qt6.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <malloc.h>
#include <new>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The most address space the helper may map. A decompression bomb then ends in a failed
// allocation (one item unreadable at worst) instead of taking the machine's memory. Normal work
// stays far below it: recognising a 48-megapixel photo peaks near 450 MB of address space, a
// large scanned PDF near 250 MB (bench/Reader/bench_reader_memory).
constexpr rlim_t addressSpaceLimit = rlim_t(1536) * 1024 * 1024;

// How long the helper waits for the next item before it gives back the heap it keeps, in ms.
constexpr int idleBeforeTrim = 10'000;

void capLimit(int resource, rlim_t most);

void limitAddressSpace()
{
    // glibc reserves 64 MB of address space for each thread that allocates (Qt scales images on
    // a pool of one thread per core): counted against the cap, that would make the figure depend
    // on the machine's core count rather than on the file.
    ::mallopt(M_ARENA_MAX, 2);
    capLimit(RLIMIT_AS, addressSpaceLimit);
}

// Sets both the soft and the hard limit, so that nothing the helper runs can raise it again; never
// raises a limit someone else set lower.
void capLimit(int resource, rlim_t most)
{
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0)
        return;
    limit.rlim_max = limit.rlim_max == RLIM_INFINITY ? most : std::min(most, limit.rlim_max);
    limit.rlim_cur = limit.rlim_cur == RLIM_INFINITY ? limit.rlim_max : std::min(limit.rlim_cur, limit.rlim_max);
    ::setrlimit(resource, &limit);
}

// The helper and whatever it starts are bounded in number and in processor time, by the kernel.
// The number of processes and threads is counted per user, and within a user namespace only in
// it: the helper has one of its own where the kernel allows it (it is then the first process of
// its own PID namespace too), so the bound holds for the helper alone. Elsewhere the count would
// be the person's whole session, and no bound is set: every process the helper starts still
// stays in its process group, which the application ends. The bound leaves room for a thread per
// processor (Qt scales pictures on them) and more; 300 asked for meet it.
// Processor time: every process of the helper has at most ReaderProcess::helperProcessorSeconds;
// the application starts a new helper well before the one it has reaches it (ReaderProcess::call).
void limitProcesses()
{
    if (::getpid() == 1)
        capLimit(RLIMIT_NPROC, rlim_t(32 + std::max(1, QThread::idealThreadCount())));
    capLimit(RLIMIT_CPU, ReaderProcess::helperProcessorSeconds);
}

// What the parsers and their libraries say (libpng, libjpeg, Tesseract, Qt's image plug-ins) is
// the helper's own debugging aid and never reaches the application's standard error: it goes
// nowhere, or to the inherited standard error when KELVORY_READER_DEBUG is set.
void routeDiagnostics()
{
    if (!qEnvironmentVariableIsEmpty("KELVORY_READER_DEBUG"))
        return;
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere < 0)
        return;
    ::dup2(nowhere, STDOUT_FILENO);
    ::dup2(nowhere, STDERR_FILENO);
    ::close(nowhere);
}

// What the kernel answers when this helper tries what it must never manage: read `path`, make a
// file beside it, open an internet socket. For the tests of the confinement.
QStringList probe(const QString &path)
{
    const auto outcome = [](int result) {
        if (result >= 0) {
            ::close(result);
            return QStringLiteral("allowed");
        }
        return QString::fromLocal8Bit(std::strerror(errno));
    };
    const QByteArray name = QFile::encodeName(path);
    const QByteArray written = name + ".written";
    return {QStringLiteral("read: ") + outcome(::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)),
            QStringLiteral("write: ") + outcome(::open(written.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)),
            QStringLiteral("socket: ") + outcome(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)),
            QStringLiteral("socket6: ") + outcome(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0))};
}

// The item as the application opened it: its descriptor first, then its package members' in the
// order the request names them. Takes over every descriptor, failing or not.
std::unique_ptr<OpenedFile> receivedItem(const ReaderProtocol::Request &request, std::vector<int> &descriptors)
{
    const std::vector<int> received = std::exchange(descriptors, {});
    if (received.size() != std::size_t(request.members.size()) + 1) {
        for (const int fd : received)
            ::close(fd);
        throw ReaderError(QStringLiteral("malformed request"));
    }
    const bool package = !ReaderProtocol::packageMembers(request.reader).isEmpty();
    std::unique_ptr<OpenedFile> item;
    try {
        item = std::make_unique<OpenedFile>(received.front(), request.path,
                                            package ? OpenedFile::Allow::FilesAndFolders : OpenedFile::Allow::Files);
    } catch (...) {
        for (std::size_t i = 1; i < received.size(); ++i)
            ::close(received[i]);
        throw;
    }
    for (qsizetype i = 0; i < request.members.size(); ++i)
        item->addMember(request.members.at(i), received[std::size_t(i) + 1]);
    return item;
}

ContentExtractor::Body run(const ReaderProtocol::Request &request, std::vector<int> &descriptors)
{
    using ReaderProtocol::Reader;
    if (!ReaderProtocol::readsItem(request.reader)) {
        for (const int fd : std::exchange(descriptors, {}))
            ::close(fd);
    }
    switch (request.reader) {
    case Reader::WarmUp:
        TextRecognizer::warmUp();
        return {};
    case Reader::Probe: return {QString(), probe(request.path), std::nullopt};
    case Reader::PDF: return Readers::pdf(*receivedItem(request, descriptors));
    case Reader::Image: return Readers::image(*receivedItem(request, descriptors));
    case Reader::Media: return Readers::media(*receivedItem(request, descriptors));
    case Reader::IWork: return Readers::iWork(*receivedItem(request, descriptors));
    case Reader::RichText: return Readers::richText(*receivedItem(request, descriptors));
    }
    throw ReaderError(QStringLiteral("unknown reader"));
}

} // namespace

int main(int argc, char *argv[])
{
    // A photo's buffers (the decode, about 19 MB for 12 megapixels; the recognition picture and
    // Tesseract's copies of it) would each be mapped afresh and returned at once for every item, and
    // faulted in page by page each time: half the helper's processor time on photos. Kept in the
    // heap and not handed back below 128 MB, they are reused from one item to the next. Larger
    // blocks are still mapped and returned; the address-space cap counts both alike.
    ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024); // the most glibc allows
    ::mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);

    ReaderProtocol::endOnSignalsAsAnyProcess();
    // Never outlive the application: it may have died before this line, too.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        return 0;

    routeDiagnostics();
    limitAddressSpace();
    limitProcesses();

    // A GUI application, for the font database that text in an SVG picture is drawn with; the
    // offscreen platform gives it one without a display, whatever the user's session uses.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv); // image format plug-ins are found through it too
    // Qt looks in the runtime folder as it starts (and makes one under /tmp when none is named);
    // nothing after that needs it, and what a file may take over has no use for its name.
    qunsetenv("XDG_RUNTIME_DIR");
    // Broken files make the parsers complain on every read; what matters reaches the application
    // as the reply's failure, so their chatter is for debugging only.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
        std::fprintf(stderr, "kelvory-reader: %s\n", qPrintable(message));
    });
    Poppler::setDebugErrorFunction(
        [](const QString &message, const QVariant &) { std::fprintf(stderr, "kelvory-reader: poppler: %s\n", qPrintable(message)); },
        QVariant());

    // From here on the kernel keeps the helper to the items it is given (where it can).
    const ReaderProtocol::Confinement confinement = Confinement::confine();
    if (kelvoryReaderTakenOver)
        kelvoryReaderTakenOver();

    for (;;) {
        // The heap kept for the next photo (above) goes back once no item has come for a while:
        // between bursts the helper holds what an idle one holds.
        if (pollfd request{ReaderProtocol::helperSocket, POLLIN, 0}; ::poll(&request, 1, idleBeforeTrim) == 0)
            ::malloc_trim(0);
        std::vector<int> descriptors;
        const auto frame = ReaderProtocol::readFrame(ReaderProtocol::helperSocket, ReaderProtocol::maxRequestBytes, std::nullopt, &descriptors);
        if (!frame)
            return 0; // the application closed its end
        ReaderProtocol::Reply reply;
        reply.confinement = confinement;
        bool outOfMemory = false;
        const auto request = ReaderProtocol::decodeRequest(*frame);
        if (request) {
            reply.serial = request->serial;
            try {
                reply.body = run(*request, descriptors);
                reply.ok = true;
            } catch (const ReaderError &error) {
                reply.failure = error.text();
            } catch (const std::bad_alloc &) {
                reply.failure = QStringLiteral("the file needs more memory than a reader may use");
                outOfMemory = true;
            } catch (const std::exception &error) {
                reply.failure = QString::fromLocal8Bit(error.what());
            }
        } else {
            reply.failure = QStringLiteral("malformed request");
        }
        for (const int fd : descriptors) // of a request that was never read
            ::close(fd);
        // The application takes no reply beyond what its request could give back.
        ReaderProtocol::fit(reply, request ? request->reader : ReaderProtocol::Reader::WarmUp);
        if (!ReaderProtocol::writeFrame(ReaderProtocol::helperSocket, ReaderProtocol::encode(reply)))
            return 0;
        // A library that ran out of memory half-way may have been left in any state: the next
        // item gets a fresh helper. Starting this program afresh in the same process keeps the
        // conversation (and the socket) the application knows.
        if (outOfMemory) {
            ::execv("/proc/self/exe", argv);
            return 0;
        }
    }
}

// kelvory-reader: parses untrusted files for Kelvory, one request at a time, on the socket the
// application passes as descriptor 3. Running the parsers here means a crash or a hang in one
// of them costs one item, not the application.
#include "Extract/ReaderProcess.h"
#include "Extract/ReaderProtocol.h"
#include "reader/Readers.h"
#include "reader/TextRecognizer.h"

#include <QGuiApplication>

#include <poppler-qt6.h>

#include <algorithm>
#include <cstdio>

#include <csignal>
#include <exception>
#include <fcntl.h>
#include <malloc.h>
#include <new>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The most address space the helper may map. A decompression bomb then ends in a failed
// allocation (one item unreadable at worst) instead of taking the machine's memory. Normal work
// stays far below it: recognising a 48-megapixel photo peaks near 450 MB of address space, a
// large scanned PDF near 250 MB (bench/Reader/bench_reader_memory).
constexpr rlim_t addressSpaceLimit = rlim_t(1536) * 1024 * 1024;

void limitAddressSpace()
{
    // glibc reserves 64 MB of address space for each thread that allocates (Qt scales images on
    // a pool of one thread per core): counted against the cap, that would make the figure depend
    // on the machine's core count rather than on the file.
    ::mallopt(M_ARENA_MAX, 2);
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0)
        return;
    // Never raise a limit someone else set lower.
    const rlim_t cap = limit.rlim_max == RLIM_INFINITY ? addressSpaceLimit : std::min(addressSpaceLimit, limit.rlim_max);
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > cap) {
        limit.rlim_cur = cap;
        ::setrlimit(RLIMIT_AS, &limit);
    }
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

ContentExtractor::Body run(const ReaderProtocol::Request &request)
{
    using ReaderProtocol::Reader;
    switch (request.reader) {
    case Reader::WarmUp:
        TextRecognizer::warmUp();
        return {};
    case Reader::PDF: return Readers::pdf(request.path);
    case Reader::Image: return Readers::image(request.path);
    case Reader::Media: return Readers::media(request.path);
    case Reader::IWork: return Readers::iWork(request.path);
    case Reader::RichText: return Readers::richText(request.path);
    }
    throw ReaderError(QStringLiteral("unknown reader"));
}

} // namespace

int main(int argc, char *argv[])
{
    // Never outlive the application: it may have died before this line, too.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        return 0;

    routeDiagnostics();
    limitAddressSpace();

    // A GUI application, for the font database that text in an SVG picture is drawn with; the
    // offscreen platform gives it one without a display, whatever the user's session uses.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv); // image format plug-ins are found through it too
    // Broken files make the parsers complain on every read; what matters reaches the application
    // as the reply's failure, so their chatter is for debugging only.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
        std::fprintf(stderr, "kelvory-reader: %s\n", qPrintable(message));
    });
    Poppler::setDebugErrorFunction(
        [](const QString &message, const QVariant &) { std::fprintf(stderr, "kelvory-reader: poppler: %s\n", qPrintable(message)); },
        QVariant());

    for (;;) {
        const auto frame = ReaderProtocol::readFrame(ReaderProtocol::helperSocket);
        if (!frame)
            return 0; // the application closed its end
        ReaderProtocol::Reply reply;
        bool outOfMemory = false;
        if (const auto request = ReaderProtocol::decodeRequest(*frame)) {
            try {
                reply.body = run(*request);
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

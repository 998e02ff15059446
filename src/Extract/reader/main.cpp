// kelvory-reader: parses untrusted files for Kelvory, one request at a time, on the socket the
// application passes as descriptor 3. Running the parsers here means a crash or a hang in one
// of them costs one item, not the application.
#include "Extract/ReaderProcess.h"
#include "Extract/ReaderProtocol.h"
#include "reader/Readers.h"
#include "reader/TextRecognizer.h"

#include <QCoreApplication>

#include <poppler-qt6.h>

#include <cstdio>

#include <csignal>
#include <exception>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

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

    QCoreApplication application(argc, argv); // image format plug-ins are found through it
    // Broken files make the parsers complain on every read; what matters reaches the application
    // as the reply's failure, so their chatter goes nowhere.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "kelvory-reader: %s\n", qPrintable(message));
    });
    Poppler::setDebugErrorFunction([](const QString &, const QVariant &) {}, QVariant());

    for (;;) {
        const auto frame = ReaderProtocol::readFrame(ReaderProtocol::helperSocket);
        if (!frame)
            return 0; // the application closed its end
        ReaderProtocol::Reply reply;
        if (const auto request = ReaderProtocol::decodeRequest(*frame)) {
            try {
                reply.body = run(*request);
                reply.ok = true;
            } catch (const ReaderError &error) {
                reply.failure = error.text();
            } catch (const std::exception &error) {
                reply.failure = QString::fromLocal8Bit(error.what());
            }
        } else {
            reply.failure = QStringLiteral("malformed request");
        }
        if (!ReaderProtocol::writeFrame(ReaderProtocol::helperSocket, ReaderProtocol::encode(reply)))
            return 0;
    }
}

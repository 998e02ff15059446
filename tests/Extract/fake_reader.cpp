// A stand-in for kelvory-reader that misbehaves on request, chosen by the file's name: "crash"
// dies mid-request, "hang" never answers, "fail" reports a failure; anything else is "read".
#include "Extract/ReaderProtocol.h"

#include <csignal>
#include <unistd.h>

int main()
{
    for (;;) {
        const auto frame = ReaderProtocol::readFrame(ReaderProtocol::helperSocket);
        if (!frame)
            return 0;
        const auto request = ReaderProtocol::decodeRequest(*frame);
        const QString name = request ? request->path.section(QLatin1Char('/'), -1) : QString();
        if (name.contains(QLatin1String("crash")))
            ::kill(::getpid(), SIGKILL);
        if (name.contains(QLatin1String("hang"))) {
            for (;;)
                ::pause();
        }
        ReaderProtocol::Reply reply;
        reply.ok = !name.contains(QLatin1String("fail"));
        reply.failure = reply.ok ? QString() : QStringLiteral("bad file");
        if (reply.ok && request && request->reader != ReaderProtocol::Reader::WarmUp) {
            reply.body.text = QStringLiteral("read ") + name;
            reply.body.details = {QStringLiteral("pid %1").arg(::getpid())};
        }
        if (!ReaderProtocol::writeFrame(ReaderProtocol::helperSocket, ReaderProtocol::encode(reply)))
            return 0;
    }
}

// A stand-in for kelvory-reader that misbehaves on request, chosen by the file's name: "crash"
// dies mid-request, "hang" never answers (and says so by creating "<path>.hanging" when it can),
// "fail" reports a failure, "trickle" announces a 60 MB reply and then sends a byte every 20 ms
// (for ten seconds at most); anything else is "read".
// With $KELVORY_READER_FAKE_WARMUP_GATE set, the warm-up lasts until a file appears at that path, and
// the helper's process id is written to that path with ".pid" appended. With
// $KELVORY_READER_FAKE_UNCONFINED set, every reply says the kernel does not confine it.
#include "Extract/ReaderProtocol.h"

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

int main()
{
    for (;;) {
        const auto frame = ReaderProtocol::readFrame(ReaderProtocol::helperSocket);
        if (!frame)
            return 0;
        const auto request = ReaderProtocol::decodeRequest(*frame);
        const QString name = request ? request->path.section(QLatin1Char('/'), -1) : QString();
        if (request && request->reader == ReaderProtocol::Reader::WarmUp) {
            if (const char *gate = std::getenv("KELVORY_READER_FAKE_WARMUP_GATE")) {
                // "<gate>.pid" tells the test which helper waits.
                const QByteArray mark = QByteArray(gate) + ".pid";
                const QByteArray pid = QByteArray::number(::getpid());
                const int fd = ::open(mark.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                (void)!::write(fd, pid.constData(), size_t(pid.size()));
                ::close(fd);
                while (::access(gate, F_OK) != 0)
                    ::usleep(10000);
            }
        }
        if (name.contains(QLatin1String("crash")))
            ::kill(::getpid(), SIGKILL);
        if (name.contains(QLatin1String("hang"))) {
            const QByteArray mark = (request->path + QStringLiteral(".hanging")).toLocal8Bit();
            ::close(::open(mark.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
            for (;;)
                ::pause();
        }
        if (name.contains(QLatin1String("trickle"))) {
            const char header[4] = {char(0x03), char(0xc0), char(0x00), char(0x00)}; // 60 MiB
            if (::send(ReaderProtocol::helperSocket, header, 4, MSG_NOSIGNAL) != 4)
                return 0;
            for (int sent = 0; sent < 500; ++sent) {
                ::usleep(20000);
                if (::send(ReaderProtocol::helperSocket, "x", 1, MSG_NOSIGNAL) != 1)
                    return 0;
            }
            return 0;
        }
        ReaderProtocol::Reply reply;
        if (std::getenv("KELVORY_READER_FAKE_UNCONFINED"))
            reply.confinement = ReaderProtocol::Confinement::CodeOnly;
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

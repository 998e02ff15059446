// A stand-in for kelvory-reader that misbehaves on request, chosen by the file's name: "crash"
// dies mid-request, "hang" never answers (and says so by creating "<path>.hanging" when it can),
// "fail" reports a failure, "trickle" announces a 30 KiB reply and then sends a byte every 20 ms
// (for ten seconds at most); anything else is "read".
// With $KELVORY_READER_FAKE_WARMUP_GATE set, the warm-up lasts until a file appears at that path, and
// the helper's process id is written to that path with ".pid" appended. With
// $KELVORY_READER_FAKE_UNCONFINED set, every reply says the kernel does not confine it.
//
// It also forges the replies a helper taken over by a hostile file could send, by name:
//   "jpeg"        a small JPEG thumbnail (what the image reader gives)
//   "bigjpeg"     a 40 MB thumbnail that starts and ends like a JPEG
//   "notjpeg"     a small thumbnail that is a PNG
//   "nulls"       16 million empty details (a 64 MB frame)
//   "claims"      a short reply that claims 16 million details
//   "longdetail"  one detail of 1,100 characters
//   "longtext"    a text of 17,000 characters (both within a PDF reply's frame)
//   "six"         six short details
//   "bigpage"     the detail "99999999999 pages"
//   "silent"      announces a 60 MB reply and sends nothing more
//   "exit"        ends without a reply
//   "twice"       sends its reply twice ("twiceonce": only the first helper that reads the item)
//   "stale"       sends a reply to the request before this one, then its own ("staleonce": only
//                 the first helper that reads the item)
//   "flood"       sends its reply, then copies of it for as long as they are taken
//   "late"        sends its reply, and a copy of it 200 ms later
// A mode that says "once" leaves "<path>.forged" behind the first time, and its text ends with
// " from " and the item's first bytes, read from the descriptor it was sent where it stands.
#include "Extract/ReaderProtocol.h"
#include "SmallJPEG.h"

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

bool sendAll(const QByteArray &bytes)
{
    qsizetype at = 0;
    while (at < bytes.size()) {
        const ssize_t sent = ::send(ReaderProtocol::helperSocket, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        at += sent;
    }
    return true;
}

QByteArray frame(const QByteArray &payload)
{
    const auto length = quint32(payload.size());
    const char header[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    return QByteArray(header, 4) + payload;
}

// A reply of `details` empty details, written as it goes: the fake need not hold what it forges.
bool sendEmptyDetails(quint32 details, bool whole)
{
    ReaderProtocol::Reply head;
    head.ok = true;
    QByteArray prefix = ReaderProtocol::encode(head);
    // The encoded empty list is a zero count followed by the thumbnail flag and what follows.
    const qsizetype listAt = prefix.size() - (4 + 1 + 4 + 1 + 4);
    const QByteArray suffix = prefix.mid(listAt + 4);
    prefix.truncate(listAt);
    const char count[4] = {char(details >> 24), char(details >> 16), char(details >> 8), char(details)};
    prefix.append(count, 4);
    const quint64 entries = whole ? details : 0;
    const quint64 length = quint64(prefix.size()) + 4 * entries + quint64(suffix.size());
    const char header[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    if (!sendAll(QByteArray(header, 4) + prefix))
        return false;
    const QByteArray zeros(1024 * 1024, '\0');
    for (quint64 left = 4 * entries; left > 0;) {
        const qsizetype part = qsizetype(std::min<quint64>(left, quint64(zeros.size())));
        if (!sendAll(zeros.left(part)))
            return false;
        left -= quint64(part);
    }
    return sendAll(suffix);
}

// The reply with a thumbnail of `size` bytes that starts and ends as a JPEG, written as it goes.
bool sendLargeThumbnail(ReaderProtocol::Reply reply, quint32 size)
{
    reply.body.thumbnail = QByteArray();
    const QByteArray whole = ReaderProtocol::encode(reply);
    // The encoded thumbnail is its length, nothing, then the confinement and the serial.
    const QByteArray suffix = whole.right(1 + 4);
    QByteArray head = whole.left(whole.size() - (4 + 1 + 4));
    const char length[4] = {char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
    head.append(length, 4);
    const quint64 total = quint64(head.size()) + size + quint64(suffix.size());
    const char header[4] = {char(total >> 24), char(total >> 16), char(total >> 8), char(total)};
    if (!sendAll(QByteArray(header, 4) + head + QByteArray("\xff\xd8\xff\xe0", 4)))
        return false;
    const QByteArray filler(1024 * 1024, 'j');
    for (quint64 left = size - 6; left > 0;) {
        const qsizetype part = qsizetype(std::min<quint64>(left, quint64(filler.size())));
        if (!sendAll(filler.left(part)))
            return false;
        left -= quint64(part);
    }
    return sendAll(QByteArray("\xff\xd9", 2) + suffix);
}

// Leaves a mark the first time: true when the item has been forged for before.
bool forgedBefore(const QString &path)
{
    const QByteArray mark = (path + QStringLiteral(".forged")).toLocal8Bit();
    if (::access(mark.constData(), F_OK) == 0)
        return true;
    ::close(::open(mark.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    return false;
}

// A JPEG by its first and last bytes, with filler between them.
const QByteArray fillerJPEG = QByteArray("\xff\xd8\xff\xe0", 4) + QByteArray(100, 'j') + QByteArray("\xff\xd9", 2);

} // namespace

int main()
{
    ReaderProtocol::endOnSignalsAsAnyProcess();
    for (;;) {
        std::vector<int> descriptors;
        const auto received = ReaderProtocol::readFrame(ReaderProtocol::helperSocket, ReaderProtocol::maxRequestBytes, std::nullopt, &descriptors);
        if (!received)
            return 0;
        QByteArray head(9, '\0');
        const ssize_t got = descriptors.empty() ? -1 : ::read(descriptors.front(), head.data(), size_t(head.size()));
        head.resize(std::max<qsizetype>(got, 0));
        for (const int fd : descriptors)
            ::close(fd);
        const auto request = ReaderProtocol::decodeRequest(*received);
        const QString name = request ? request->path.section(QLatin1Char('/'), -1) : QString();
        const auto named = [&name](const char *mode) { return name.contains(QLatin1String(mode)); };
        if (request && request->reader == ReaderProtocol::Reader::WarmUp) {
            if (const char *gate = std::getenv("KELVORY_READER_FAKE_WARMUP_GATE")) {
                // "<gate>.pid" tells the test which helper waits.
                const QByteArray mark = QByteArray(gate) + ".pid";
                const QByteArray pid = QByteArray::number(ReaderProtocol::processIdSeenFromOutside());
                const int fd = ::open(mark.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                (void)!::write(fd, pid.constData(), size_t(pid.size()));
                ::close(fd);
                while (::access(gate, F_OK) != 0)
                    ::usleep(10000);
            }
        }
        if (named("crash"))
            __builtin_trap(); // a crash the kernel delivers: the first process of a PID namespace ignores its own signals
        if (named("exit"))
            return 0;
        if (named("hang")) {
            const QByteArray mark = (request->path + QStringLiteral(".hanging")).toLocal8Bit();
            ::close(::open(mark.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
            for (;;)
                ::pause();
        }
        if (named("trickle") || named("silent")) {
            // 30 KiB, a size an honest PDF reply may have, for a trickle; 60 MiB for silence.
            const char trickle[4] = {char(0x00), char(0x00), char(0x78), char(0x00)};
            const char silent[4] = {char(0x03), char(0xc0), char(0x00), char(0x00)};
            if (::send(ReaderProtocol::helperSocket, named("trickle") ? trickle : silent, 4, MSG_NOSIGNAL) != 4)
                return 0;
            for (int sent = 0; sent < 500; ++sent) {
                ::usleep(20000);
                if (named("trickle") && ::send(ReaderProtocol::helperSocket, "x", 1, MSG_NOSIGNAL) != 1)
                    return 0;
            }
            return 0;
        }
        if (named("nulls") || named("claims")) {
            if (!sendEmptyDetails(16'000'000, named("nulls")))
                return 0;
            continue;
        }
        ReaderProtocol::Reply reply;
        reply.serial = request ? request->serial : 0;
        if (std::getenv("KELVORY_READER_FAKE_UNCONFINED"))
            reply.confinement = ReaderProtocol::Confinement::CodeOnly;
        reply.ok = !named("fail");
        reply.failure = reply.ok ? QString() : QStringLiteral("bad file");
        if (reply.ok && request && request->reader != ReaderProtocol::Reader::WarmUp) {
            reply.body.text = QStringLiteral("read ") + name;
            reply.body.details = {QStringLiteral("pid %1").arg(ReaderProtocol::processIdSeenFromOutside())};
        }
        if (named("notjpeg"))
            reply.body.thumbnail = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(100, 'p');
        else if (named("fillerjpeg"))
            reply.body.thumbnail = fillerJPEG;
        else if (named("jpeg") && !named("bigjpeg"))
            reply.body.thumbnail = smallJPEG();
        if (named("longdetail"))
            reply.body.details.append(QString(1'100, QLatin1Char('d')));
        if (named("longtext"))
            reply.body.text = QString(17'000, QLatin1Char('t'));
        if (named("six"))
            reply.body.details = QStringList(6, QStringLiteral("x"));
        if (named("bigpage"))
            reply.body.details = {QStringLiteral("99999999999 pages")};

        if (named("bigjpeg")) {
            if (!sendLargeThumbnail(reply, 40 * 1024 * 1024))
                return 0;
            continue;
        }
        const bool once = named("once");
        if (once && reply.ok)
            reply.body.text += QStringLiteral(" from ") + QString::fromLatin1(head).trimmed();
        const QByteArray answer = frame(ReaderProtocol::encode(reply));
        const bool forge = !once || !forgedBefore(request->path);
        if (forge && named("stale")) {
            ReaderProtocol::Reply earlier = reply;
            earlier.serial = reply.serial - 1;
            earlier.body.text = QStringLiteral("an earlier item");
            if (!sendAll(frame(ReaderProtocol::encode(earlier))))
                return 0;
        }
        // A flood's first surplus reply goes with the reply itself, so that it is there to be seen.
        if (!sendAll(forge && (named("twice") || named("flood")) ? answer + answer : answer))
            return 0;
        if (named("late")) {
            ::usleep(200000);
            if (!sendAll(answer))
                return 0;
        }
        if (named("flood")) {
            while (sendAll(answer)) {
            }
            return 0;
        }
    }
}

#pragma once

#include "Extract/ContentExtractor.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

// What the application and the kelvory-reader helper say to each other over their socket: one
// request, then one reply, each a frame of a 4-byte big-endian length and a QDataStream payload.
// The helper never opens the item by its name: the request carries the item's descriptor (and, for
// a package folder, its members' descriptors) beside the frame's first bytes.
namespace ReaderProtocol {

// Probe is for tests of the helper's confinement: it tries to read `path`, to make a file beside
// it and to open an internet socket, and lists what the kernel answered. Only the application
// sends requests; nothing in a file can ask for it.
enum class Reader : quint8 { WarmUp, PDF, Image, Media, IWork, RichText, Probe };

struct Request
{
    Reader reader = Reader::WarmUp;
    QString path;    // the item, as errors name it
    QStringList members = {}; // the package members whose descriptors follow the item's, in order

    bool operator==(const Request &) const = default;
};

// Whether the kernel holds the helper to the item (Landlock and a system call filter), or only
// its own checks do (a kernel without Landlock). Unknown from a helper that does not say.
enum class Confinement : quint8 { Unknown, Kernel, CodeOnly };

struct Reply
{
    bool ok = false;
    QString failure; // why the reader failed, for the log
    ContentExtractor::Body body;
    Confinement confinement = Confinement::Unknown;

    bool operator==(const Reply &) const = default;
};

// The members of a package folder a reader may read (iWork previews, an rtfd's text), best
// first; none for readers that take files only.
QStringList packageMembers(Reader reader);
// Whether the reader reads a file the application opens and sends (all but the warm-up and the
// probe).
bool readsItem(Reader reader);

// The socket the helper finds its end of the conversation on.
constexpr int helperSocket = 3;
// No honest reply comes near this; a larger length means a confused peer.
constexpr quint32 maxFrameBytes = 64 * 1024 * 1024;

QByteArray encode(const Request &request);
QByteArray encode(const Reply &reply);
std::optional<Request> decodeRequest(const QByteArray &payload);
std::optional<Reply> decodeReply(const QByteArray &payload);

// Blocking frame I/O on a stream socket; false or none when the peer is gone or the frame is bad.
// Writing to a peer that has died never raises SIGPIPE. A read with a deadline gives none once it
// passes: the whole frame must have arrived by then, however it trickles in. `descriptors` travel
// with the frame (at most maxDescriptors); a reader that passes no list to fill refuses any sent
// to it (the kernel closes them).
constexpr std::size_t maxDescriptors = 8;
bool writeFrame(int fd, const QByteArray &payload, const std::vector<int> &descriptors = {});
std::optional<QByteArray> readFrame(int fd, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
                                    std::vector<int> *descriptors = nullptr);

} // namespace ReaderProtocol

#pragma once

#include "Extract/ContentExtractor.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

// What the application and the kelvory-reader helper say to each other over their socket: one
// request, then one reply, each a frame of a 4-byte big-endian length and a QDataStream payload.
namespace ReaderProtocol {

enum class Reader : quint8 { WarmUp, PDF, Image, Media, IWork, RichText };

struct Request
{
    Reader reader = Reader::WarmUp;
    QString path;

    bool operator==(const Request &) const = default;
};

struct Reply
{
    bool ok = false;
    QString failure; // why the reader failed, for the log
    ContentExtractor::Body body;

    bool operator==(const Reply &) const = default;
};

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
// passes: the whole frame must have arrived by then, however it trickles in.
bool writeFrame(int fd, const QByteArray &payload);
std::optional<QByteArray> readFrame(int fd, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

} // namespace ReaderProtocol

#include "Extract/ReaderProtocol.h"

#include <QDataStream>
#include <QIODevice>

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ReaderProtocol {

namespace {

constexpr QDataStream::Version streamVersion = QDataStream::Qt_6_4;

bool sendAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += sent;
        size -= sent;
    }
    return true;
}

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Waits until the socket has something to read; false once the deadline has passed.
bool readable(int fd, const Deadline &deadline)
{
    if (!deadline)
        return true; // the receive itself blocks
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd event{fd, POLLIN, 0};
        const int ready = ::poll(&event, 1, int(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000)));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

bool receiveAll(int fd, char *data, qsizetype size, const Deadline &deadline)
{
    while (size > 0) {
        if (!readable(fd, deadline))
            return false;
        const ssize_t got = ::recv(fd, data, size_t(size), deadline ? MSG_DONTWAIT : 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= got;
    }
    return true;
}

} // namespace

QByteArray encode(const Request &request)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(streamVersion);
    out << quint8(request.reader) << request.path;
    return payload;
}

QByteArray encode(const Reply &reply)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(streamVersion);
    out << reply.ok << reply.failure << reply.body.text << reply.body.details << bool(reply.body.thumbnail)
        << reply.body.thumbnail.value_or(QByteArray());
    return payload;
}

std::optional<Request> decodeRequest(const QByteArray &payload)
{
    QDataStream in(payload);
    in.setVersion(streamVersion);
    quint8 reader = 0;
    Request request;
    in >> reader >> request.path;
    if (in.status() != QDataStream::Ok || reader > quint8(Reader::RichText))
        return std::nullopt;
    request.reader = Reader(reader);
    return request;
}

std::optional<Reply> decodeReply(const QByteArray &payload)
{
    QDataStream in(payload);
    in.setVersion(streamVersion);
    Reply reply;
    bool hasThumbnail = false;
    QByteArray thumbnail;
    in >> reply.ok >> reply.failure >> reply.body.text >> reply.body.details >> hasThumbnail >> thumbnail;
    if (in.status() != QDataStream::Ok)
        return std::nullopt;
    if (hasThumbnail)
        reply.body.thumbnail = thumbnail;
    return reply;
}

bool writeFrame(int fd, const QByteArray &payload)
{
    if (quint32(payload.size()) > maxFrameBytes)
        return false;
    const quint32 length = quint32(payload.size());
    const char header[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    return sendAll(fd, header, 4) && sendAll(fd, payload.constData(), payload.size());
}

std::optional<QByteArray> readFrame(int fd, std::optional<std::chrono::steady_clock::time_point> deadline)
{
    unsigned char header[4];
    if (!receiveAll(fd, reinterpret_cast<char *>(header), 4, deadline))
        return std::nullopt;
    const quint32 length = quint32(header[0]) << 24 | quint32(header[1]) << 16 | quint32(header[2]) << 8 | quint32(header[3]);
    if (length > maxFrameBytes)
        return std::nullopt;
    // Memory grows with what arrives, not with what the peer announces.
    constexpr qsizetype chunk = 1024 * 1024;
    QByteArray payload;
    while (payload.size() < qsizetype(length)) {
        const qsizetype at = payload.size();
        payload.resize(at + std::min(chunk, qsizetype(length) - at));
        if (!receiveAll(fd, payload.data() + at, payload.size() - at, deadline))
            return std::nullopt;
    }
    return payload;
}

} // namespace ReaderProtocol

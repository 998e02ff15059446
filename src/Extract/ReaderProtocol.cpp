#include "Extract/ReaderProtocol.h"

#include <QDataStream>
#include <QIODevice>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ReaderProtocol {

namespace {

constexpr QDataStream::Version streamVersion = QDataStream::Qt_6_4;

// Sends the descriptors with the first bytes.
bool sendAll(int fd, const char *data, qsizetype size, const std::vector<int> &descriptors = {})
{
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * maxDescriptors)];
    bool withDescriptors = !descriptors.empty();
    if (descriptors.size() > maxDescriptors)
        return false;
    while (size > 0) {
        iovec part{const_cast<char *>(data), size_t(size)};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        if (withDescriptors) {
            const std::size_t bytes = sizeof(int) * descriptors.size();
            message.msg_control = control;
            message.msg_controllen = CMSG_SPACE(bytes);
            cmsghdr *header = CMSG_FIRSTHDR(&message);
            if (!header)
                return false;
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(bytes);
            std::memcpy(CMSG_DATA(header), descriptors.data(), bytes);
        }
        const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        withDescriptors = false;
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

// Descriptors that come with the bytes are added to `descriptors` when given, else closed.
bool receiveAll(int fd, char *data, qsizetype size, const Deadline &deadline, std::vector<int> *descriptors = nullptr)
{
    while (size > 0) {
        if (!readable(fd, deadline))
            return false;
        iovec part{data, size_t(size)};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * maxDescriptors)];
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC | (deadline ? MSG_DONTWAIT : 0));
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        for (cmsghdr *header = got > 0 ? CMSG_FIRSTHDR(&message) : nullptr; header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
                continue;
            const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int received = -1;
                std::memcpy(&received, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
                if (descriptors)
                    descriptors->push_back(received);
                else
                    ::close(received);
            }
        }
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
    out << quint8(request.reader) << request.path << request.members;
    return payload;
}

QByteArray encode(const Reply &reply)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(streamVersion);
    out << reply.ok << reply.failure << reply.body.text << reply.body.details << bool(reply.body.thumbnail)
        << reply.body.thumbnail.value_or(QByteArray()) << quint8(reply.confinement);
    return payload;
}

std::optional<Request> decodeRequest(const QByteArray &payload)
{
    QDataStream in(payload);
    in.setVersion(streamVersion);
    quint8 reader = 0;
    Request request;
    in >> reader >> request.path >> request.members;
    if (in.status() != QDataStream::Ok || reader > quint8(Reader::Probe) || request.members.size() >= qsizetype(maxDescriptors))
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
    quint8 confinement = 0;
    in >> reply.ok >> reply.failure >> reply.body.text >> reply.body.details >> hasThumbnail >> thumbnail;
    if (!in.atEnd()) // a helper that does not say leaves it unknown
        in >> confinement;
    if (in.status() != QDataStream::Ok || confinement > quint8(Confinement::CodeOnly))
        return std::nullopt;
    reply.confinement = Confinement(confinement);
    if (hasThumbnail)
        reply.body.thumbnail = thumbnail;
    return reply;
}

QStringList packageMembers(Reader reader)
{
    switch (reader) {
    // Where iWork documents keep the picture of their first page, best first.
    case Reader::IWork:
        return {QStringLiteral("preview.jpg"), QStringLiteral("QuickLook/Preview.pdf"), QStringLiteral("QuickLook/Thumbnail.jpg")};
    case Reader::RichText: return {QStringLiteral("TXT.rtf")}; // rtfd
    default: return {};
    }
}

bool readsItem(Reader reader)
{
    return reader != Reader::WarmUp && reader != Reader::Probe;
}

bool writeFrame(int fd, const QByteArray &payload, const std::vector<int> &descriptors)
{
    if (quint32(payload.size()) > maxFrameBytes)
        return false;
    const quint32 length = quint32(payload.size());
    const char header[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    return sendAll(fd, header, 4, descriptors) && sendAll(fd, payload.constData(), payload.size());
}

std::optional<QByteArray> readFrame(int fd, std::optional<std::chrono::steady_clock::time_point> deadline,
                                    std::vector<int> *descriptors)
{
    unsigned char header[4];
    if (!receiveAll(fd, reinterpret_cast<char *>(header), 4, deadline, descriptors))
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

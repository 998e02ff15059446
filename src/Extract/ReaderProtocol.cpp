/*
 * Carries requests and replies across a stream socket and holds every reply to what its reader may
 * give. A sender turns a struct into bytes with encode and passes them to writeFrame; the other
 * end takes them from readFrame into decodeRequest or decodeReply. fit trims a reply to the bounds
 * that decodeReply later enforces by refusing the reply or dropping its thumbnail. Encoders and
 * decoders must keep the same field order, because nothing in a payload names its fields. No place
 * in the conversation is kept here, so a frame that failed halfway cannot be resumed.
 */
#include "Extract/ReaderProtocol.h"

#include <QDataStream>
#include <QIODevice>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ReaderProtocol {

namespace {

// Both ends must agree on this. Fields decodes the same layout by hand, so a change of version has
// to be checked against it too.
constexpr QDataStream::Version streamVersion = QDataStream::Qt_6_4;

// Sends the descriptors with the first bytes.
bool sendAll(int fd, const char *data, qsizetype size, const std::vector<int> &descriptors = {})
{
    // Aligned as cmsghdr because the header is written straight into this buffer; it has room for
    // the largest permitted set of descriptors.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * maxDescriptors)];
    bool withDescriptors = !descriptors.empty();
    // Checked before anything is sent, since a larger set would overrun the control buffer.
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
            // CMSG_SPACE counts the padding after the data, while cmsg_len below takes CMSG_LEN,
            // which does not. On 64-bit Linux one descriptor gives 24 here and 20 there.
            message.msg_controllen = CMSG_SPACE(bytes);
            cmsghdr *header = CMSG_FIRSTHDR(&message);
            if (!header)
                return false;
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(bytes);
            std::memcpy(CMSG_DATA(header), descriptors.data(), bytes);
        }
        // MSG_NOSIGNAL turns a dead peer into an EPIPE error, so the call returns false and the
        // process is not ended by SIGPIPE.
        const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent < 0) {
            // Nothing was sent, so withDescriptors is still set and the retry carries the
            // descriptors again.
            if (errno == EINTR)
                continue;
            return false;
        }
        // A stream socket may take only part of the bytes. The descriptors went with that part,
        // and sending them again with the rest would give the peer duplicates.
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
        // Rounded up, so that 0.3 ms left becomes a wait of 1 ms and not a zero that would count
        // as passed.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd event{fd, POLLIN, 0};
        // The cap keeps a distant deadline within poll's int. When a capped wait runs out, poll
        // returns 0 and the loop works out the time left afresh.
        const int ready = ::poll(&event, 1, int(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000)));
        // A hang-up or socket error also counts as ready; the receive that follows then reports
        // it.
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
        // With a deadline the receive must not block even after poll reported data, or it could
        // outlast the deadline; EAGAIN goes back to readable. MSG_CMSG_CLOEXEC keeps received
        // descriptors from leaking into programs this process later executes.
        const ssize_t got = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC | (deadline ? MSG_DONTWAIT : 0));
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        for (cmsghdr *header = got > 0 ? CMSG_FIRSTHDR(&message) : nullptr; header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
                continue;
            // The data length divided by the size of an int. With three descriptors on 64-bit
            // Linux, cmsg_len is 28 and the header 16, so 12 / 4 = 3.
            const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int received = -1;
                std::memcpy(&received, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
                // The kernel has already opened these in this process, so each must be stored or
                // closed. Those stored stay in the list even if a later receive fails, and are the
                // caller's to close.
                if (descriptors)
                    descriptors->push_back(received);
                else
                    ::close(received);
            }
        }
        // Zero means that the peer closed its end before all the bytes came, which is a failure
        // here just as an error is.
        if (got <= 0)
            return false;
        data += got;
        size -= got;
    }
    return true;
}

// Reads a reply as QDataStream wrote it, checking every length before taking anything: the
// stream's own operators would reserve room for as many list entries as a length claims, read
// from the helper's bytes.
class Fields
{
public:
    // Keeps a reference, not a copy: the payload must outlive this object and the views that run
    // returns.
    explicit Fields(const QByteArray &payload) : m_bytes(payload) {}

    bool atEnd() const { return m_at == m_bytes.size(); }

    std::optional<quint8> byte()
    {
        if (m_bytes.size() - m_at < 1)
            return std::nullopt;
        return quint8(m_bytes[m_at++]);
    }

    std::optional<quint32> number()
    {
        if (m_bytes.size() - m_at < 4)
            return std::nullopt;
        const auto *at = reinterpret_cast<const unsigned char *>(m_bytes.constData() + m_at);
        m_at += 4;
        // Each byte is widened before the shift, because a byte of 0x80 or more shifted by 24
        // would overflow a signed int. The bytes 00 00 04 00 give 1024.
        return quint32(at[0]) << 24 | quint32(at[1]) << 16 | quint32(at[2]) << 8 | quint32(at[3]);
    }

    // A length-prefixed run of bytes, the null marker read as empty; none past `limit` or the end.
    std::optional<QByteArrayView> run(qsizetype limit)
    {
        const std::optional<quint32> length = number();
        if (!length)
            return std::nullopt;
        // QDataStream writes this marker for a null string or byte array, with no bytes after it.
        // It has to be caught before the limit check, which would refuse it as a huge length.
        if (*length == nullLength)
            return QByteArrayView();
        // Compared as 64-bit unsigned values, so no length can wrap around. A refusal leaves the
        // position just past the length, so the caller must give up on the payload and not read
        // on.
        if (*length > quint64(limit) || *length > quint64(m_bytes.size() - m_at))
            return std::nullopt;
        const QByteArrayView bytes(m_bytes.constData() + m_at, qsizetype(*length));
        m_at += qsizetype(*length);
        return bytes;
    }

    // UTF-16, big-endian, as QDataStream writes it.
    std::optional<QString> text(qsizetype units)
    {
        // The limit is in UTF-16 units and the run in bytes, hence the doubling. An odd number of
        // bytes cannot be whole units and is refused.
        const std::optional<QByteArrayView> bytes = run(2 * units);
        if (!bytes || bytes->size() % 2 != 0)
            return std::nullopt;
        QString text(bytes->size() / 2, Qt::Uninitialized);
        const auto *at = reinterpret_cast<const unsigned char *>(bytes->data());
        for (qsizetype i = 0; i < text.size(); ++i)
            text[i] = QChar(char16_t(at[2 * i] << 8 | at[2 * i + 1]));
        return text;
    }

private:
    static constexpr quint32 nullLength = 0xffffffff;
    const QByteArray &m_bytes;
    qsizetype m_at = 0;
};

// The text within `units`, cut at a character's edge and ended with "…" when it is not.
QString fitted(const QString &text, qsizetype units)
{
    if (text.size() <= units)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // One unit is kept free for the ellipsis. With a bound of 1024, a text of 1025 units keeps at
    // most 1023, and fewer if that cut would fall inside a character made of several units.
    finder.setPosition(units - 1);
    // A first character longer than the whole bound has no earlier edge but the start, and the
    // result is then the ellipsis alone.
    const qsizetype edge = finder.isAtBoundary() ? units - 1 : std::max<qsizetype>(finder.toPreviousBoundary(), 0);
    return text.left(edge) + QStringLiteral("\u2026");
}

// A PDF's page count, when the detail is one: Poppler counts pages in an int.
bool pageCountFits(const QString &detail)
{
    static const QRegularExpression form(QStringLiteral("^(\\d+) pages?$"));
    const QRegularExpressionMatch match = form.match(detail);
    // Some other remark about the PDF, not a page count, so there is nothing to check.
    if (!match.hasMatch())
        return true;
    bool fits = false;
    const qint64 count = match.capturedView(1).toLongLong(&fits);
    // A number too long for 64 bits clears `fits`. The singular must go with 1 and the plural with
    // all else: "1 page" and "12 pages" pass, "1 pages" and "12 page" do not.
    return fits && count <= std::numeric_limits<int>::max() && (count == 1) == !detail.endsWith(QLatin1Char('s'));
}

} // namespace

bool looksLikeJPEG(const QByteArray &bytes)
{
    // The size check stops the two marks from sharing a byte: FF D8 FF D9 starts and ends
    // correctly but is only four bytes long.
    return bytes.startsWith("\xff\xd8\xff") && bytes.endsWith("\xff\xd9") && bytes.size() >= 5;
}

bool isWholeJPEG(QByteArrayView bytes, int maxSide)
{
    const auto *at = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype size = bytes.size();
    if (size < 4 || at[0] != 0xff || at[1] != 0xd8)
        return false;
    qsizetype i = 2;
    int components = 0;
    unsigned char componentIds[3] = {};
    qsizetype blocks = 0; // the most 8 × 8 blocks the frame can code
    int segments = 0;
    bool scanned = false;
    // Each pass reads one marker with its segment. Bounds are checked before each read, as the
    // lengths come from the bytes being judged.
    while (i < size) {
        if (at[i] != 0xff)
            return false;
        while (i < size && at[i] == 0xff) // fill bytes before a marker
            ++i;
        if (i >= size)
            return false;
        const unsigned char marker = at[i++];
        if (marker == 0xd9) // the end, as the last two bytes, after the scan
            return scanned && i == size;
        // After the scan only the end marker may follow, so any other marker fails here. The cap
        // on segments stops a file padded with endless valid tables.
        if (scanned || ++segments > 32 || size - i < 2)
            return false;
        // The length counts its own two bytes, so 2 is the smallest legal value and means an empty
        // body.
        const qsizetype length = qsizetype(at[i]) << 8 | at[i + 1];
        if (length < 2 || length > size - i)
            return false;
        const unsigned char *segment = at + i + 2;
        const qsizetype body = length - 2;
        // Moves past the segment now; the cases below read it through `segment`. For the scan,
        // this leaves `i` at the first coded byte.
        i += length;
        switch (marker) {
        case 0xe0: // the JFIF header, without a picture of its own
            // Fourteen bytes are the fixed header fields alone, which leaves no room for the
            // pixels of an embedded picture.
            if (body != 14 || std::memcmp(segment, "JFIF\0", 5) != 0)
                return false;
            break;
        case 0xdb: { // quantisation tables
            qsizetype k = 0;
            while (k < body) {
                const int precision = segment[k] >> 4;
                if (precision > 1 || (segment[k] & 15) > 3)
                    return false;
                // One byte of precision and table number, then 64 values of one or two bytes: 65
                // or 129 in all. A table that runs past the segment makes `k` overshoot `body` and
                // fails below.
                k += 1 + 64 * (precision + 1);
            }
            if (body == 0 || k != body)
                return false;
            break;
        }
        case 0xc4: { // Huffman tables: each as long as its counts say
            qsizetype k = 0;
            while (k < body) {
                // The table's class and number and its 16 counts take 17 bytes, which must be
                // present before the counts are summed.
                if (body - k < 17 || (segment[k] >> 4) > 1 || (segment[k] & 15) > 3)
                    return false;
                int symbols = 0;
                for (int n = 1; n <= 16; ++n)
                    symbols += segment[k + n];
                if (symbols > 256)
                    return false;
                // Counts that add up to 12 make a table of 17 + 12 = 29 bytes, and the next table
                // starts right after it.
                k += 17 + symbols;
            }
            if (body == 0 || k != body)
                return false;
            break;
        }
        case 0xdd: // restart interval
            if (body != 2)
                return false;
            break;
        case 0xc0:
        case 0xc1: { // the one frame, sequential, 8-bit, grey or colour, within the thumbnail's size
            // A second frame is refused, because `components` is set by the first. Six bytes are
            // needed to read the fields up to the component count.
            if (components != 0 || body < 6)
                return false;
            const int height = segment[1] << 8 | segment[2];
            const int width = segment[3] << 8 | segment[4];
            const int count = segment[5];
            // Three bytes describe each component, so the body is 9 bytes for grey and 15 for
            // colour.
            if (segment[0] != 8 || height < 1 || width < 1 || height > maxSide || width > maxSide || (count != 1 && count != 3)
                || body != 6 + 3 * count)
                return false;
            for (int c = 0; c < count; ++c) {
                const int horizontal = segment[7 + 3 * c] >> 4;
                const int vertical = segment[7 + 3 * c] & 15;
                if (horizontal < 1 || horizontal > 4 || vertical < 1 || vertical > 4 || segment[8 + 3 * c] > 3)
                    return false;
                componentIds[c] = segment[6 + 3 * c];
                // Rounded up to whole units of the largest sampling, at full resolution.
                blocks += qsizetype((width + 31) / 8 + 1) * ((height + 31) / 8 + 1);
            }
            components = count;
            break;
        }
        case 0xda: { // the one scan, of every component in order, then its coded data
            // The scan must follow the frame and list as many components as it, with two bytes for
            // each and four for the rest.
            if (components == 0 || body != 4 + 2 * components || segment[0] != components)
                return false;
            for (int c = 0; c < components; ++c) {
                if (segment[1 + 2 * c] != componentIds[c] || (segment[2 + 2 * c] >> 4) > 3 || (segment[2 + 2 * c] & 15) > 3)
                    return false;
            }
            // The coefficient range 0 to 63 with no successive approximation is what a sequential
            // scan uses; other values belong to progressive files.
            if (segment[1 + 2 * components] != 0 || segment[2 + 2 * components] != 63 || segment[3 + 2 * components] != 0)
                return false;
            // Coded data: 0xFF only as a stuffed byte (FF 00) or a restart marker (FF D0–D7).
            // A block codes in at most 64 Huffman codes of 16 bits and 11 more, each byte of it
            // possibly stuffed: what a frame this size could take, and no filler beyond it.
            qsizetype coded = 0;
            while (i < size) {
                if (at[i] != 0xff) {
                    ++i;
                } else if (i + 1 < size && (at[i + 1] == 0x00 || (at[i + 1] >= 0xd0 && at[i + 1] <= 0xd7))) {
                    i += 2;
                } else {
                    // Some other marker, or a lone 0xFF at the end of the bytes. The outer loop
                    // judges it, and accepts only the end marker.
                    break;
                }
                ++coded;
            }
            // A grey frame of 8 × 8 pixels counts (8 + 31) / 8 + 1 = 5 blocks a side, 25 in all,
            // which allows 25 × 64 × 27 / 8 × 2 + 1024 = 11824.
            if (coded == 0 || coded > blocks * 64 * 27 / 8 * 2 + 1024)
                return false;
            scanned = true;
            break;
        }
        default: // nothing else a thumbnail holds: no comment, no other application data
            return false;
        }
    }
    // The bytes ran out without an end marker.
    return false;
}

QByteArray encode(const Request &request)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(streamVersion);
    // decodeRequest reads these fields in this order.
    out << quint8(request.reader) << request.path << request.members << request.serial;
    return payload;
}

QByteArray encode(const Reply &reply)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(streamVersion);
    // The flag and the bytes are both written even without a thumbnail, so the fields after them
    // keep their places. decodeReply must read in this same order.
    out << reply.ok << reply.failure << reply.body.text << reply.body.details << bool(reply.body.thumbnail)
        << reply.body.thumbnail.value_or(QByteArray()) << quint8(reply.confinement) << reply.serial;
    return payload;
}

std::optional<Request> decodeRequest(const QByteArray &payload)
{
    QDataStream in(payload);
    in.setVersion(streamVersion);
    quint8 reader = 0;
    Request request;
    in >> reader >> request.path >> request.members >> request.serial;
    // The range is checked before the cast, so that no unknown value becomes a Reader. The item's
    // own descriptor takes one of the eight places, so seven members pass and eight do not.
    if (in.status() != QDataStream::Ok || reader > quint8(Reader::Probe) || request.members.size() >= qsizetype(maxDescriptors))
        return std::nullopt;
    request.reader = Reader(reader);
    return request;
}

std::optional<Reply> decodeReply(const QByteArray &payload, Reader reader, QString *fault)
{
    // Gives the empty result and the reason in one step, so a refusal can be a single return;
    // callers that pass no `fault` get just the empty result.
    const auto refuse = [fault](const QString &why) -> std::optional<Reply> {
        if (fault)
            *fault = why;
        return std::nullopt;
    };
    Fields in(payload);
    Reply reply;
    const std::optional<quint8> ok = in.byte();
    std::optional<QString> failure = in.text(failureUnits);
    if (!ok || *ok > 1 || !failure)
        return refuse(QStringLiteral("a malformed reply"));
    reply.ok = *ok == 1;
    reply.failure = *failure;

    std::optional<QString> text = in.text(textUnits);
    if (!text)
        return refuse(QStringLiteral("a text longer than any reader gives"));
    reply.body.text = *text;

    // Counted before any entry is read: a reply claiming millions of details is refused here.
    const std::optional<quint32> count = in.number();
    if (!count)
        return refuse(QStringLiteral("a malformed reply"));
    // The bound depends on the reader that was asked, not on anything in the reply: for a PDF, a
    // count of 3 is refused.
    if (*count > quint32(maxDetails(reader)))
        return refuse(QStringLiteral("%1 details, more than the reader gives").arg(*count));
    for (quint32 i = 0; i < *count; ++i) {
        std::optional<QString> detail = in.text(detailUnits);
        if (!detail)
            return refuse(QStringLiteral("a detail longer than any reader gives"));
        if (reader == Reader::PDF && !pageCountFits(*detail))
            return refuse(QStringLiteral("a page count no PDF holds"));
        reply.body.details.append(*detail);
    }

    const std::optional<quint8> hasThumbnail = in.byte();
    const std::optional<QByteArrayView> thumbnail = in.run(ContentExtractor::thumbnailLimit);
    if (!hasThumbnail || *hasThumbnail > 1 || !thumbnail)
        return refuse(QStringLiteral("a thumbnail larger than the store keeps"));
    // The flag and not the length says whether there is a thumbnail: empty bytes under a set flag
    // fail the JPEG check, and bytes under a clear flag are refused.
    if (*hasThumbnail == 1) {
        if (!makesThumbnail(reader))
            return refuse(QStringLiteral("a thumbnail from a reader that makes none"));
        // Copied out, since the view points into the payload.
        reply.body.thumbnail = thumbnail->toByteArray();
        if (!looksLikeJPEG(*reply.body.thumbnail))
            return refuse(QStringLiteral("a thumbnail that is not a JPEG"));
        // A JPEG by its first and last bytes, but not whole within: bytes of any kind between
        // them would go to the model as a picture. It is left out; what else the reader found
        // stays.
        if (!isWholeJPEG(*reply.body.thumbnail, thumbnailSide))
            reply.body.thumbnail.reset();
    } else if (!thumbnail->isEmpty()) {
        return refuse(QStringLiteral("a malformed reply"));
    }

    const std::optional<quint8> confinement = in.byte();
    const std::optional<quint32> serial = in.number();
    // The value is checked before it becomes a Confinement, and bytes left over after the serial
    // refuse the whole reply.
    if (!confinement || *confinement > quint8(Confinement::CodeOnly) || !serial || !in.atEnd())
        return refuse(QStringLiteral("a malformed reply"));
    reply.confinement = Confinement(*confinement);
    reply.serial = *serial;

    if (!reply.ok && !reply.body.isEmpty())
        return refuse(QStringLiteral("a failure with a body"));
    if (reader == Reader::WarmUp && !reply.body.isEmpty())
        return refuse(QStringLiteral("a body for the warm-up"));
    if (!givesText(reader) && !reply.body.text.isEmpty())
        return refuse(QStringLiteral("a text from a reader that reads none"));
    return reply;
}

// Pass the same reader that the request named, since decodeReply applies that reader's bounds to
// the result. Excess is cut here where decodeReply would refuse the reply.
void fit(Reply &reply, Reader reader)
{
    reply.failure = fitted(reply.failure, failureUnits);
    ContentExtractor::Body &body = reply.body;
    // decodeReply refuses a body in either of these cases, so all of it goes.
    if (!reply.ok || reader == Reader::WarmUp) {
        body = {};
        return;
    }
    body.text = givesText(reader) ? fitted(body.text, textUnits) : QString();
    // Drops from the end, so the details a reader listed first survive: a PDF with three keeps its
    // first two.
    while (body.details.size() > maxDetails(reader))
        body.details.removeLast();
    for (QString &detail : body.details)
        detail = fitted(detail, detailUnits);
    // isWholeJPEG demands everything that looksLikeJPEG does, so a thumbnail kept here passes both
    // checks in decodeReply.
    if (body.thumbnail
        && (!makesThumbnail(reader) || body.thumbnail->size() > ContentExtractor::thumbnailLimit
            || !isWholeJPEG(*body.thumbnail, thumbnailSide)))
        body.thumbnail.reset();
}

QStringList packageMembers(Reader reader)
{
    switch (reader) {
    // Where iWork documents keep the picture of their first page, best first.
    case Reader::IWork:
        // With the item itself these need four descriptors. A longer list must stay at seven names
        // or fewer, or decodeRequest refuses the request.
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
    // Checked before the cast below, which would otherwise cut the length to its low 32 bits and
    // put the frames out of step.
    if (payload.size() > qsizetype(std::numeric_limits<quint32>::max()))
        return false;
    const quint32 length = quint32(payload.size());
    const char header[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    // The descriptors go with the header, which is where readFrame collects them. Header and
    // payload are separate sends, so two threads must not write to one socket at once. After a
    // failure part of the frame may have gone, and the stream cannot carry another.
    return sendAll(fd, header, 4, descriptors) && sendAll(fd, payload.constData(), payload.size());
}

std::optional<QByteArray> readFrame(int fd, quint32 limit, std::optional<std::chrono::steady_clock::time_point> deadline,
                                    std::vector<int> *descriptors, quint32 *refusedLength)
{
    unsigned char header[4];
    // Only this receive gets the list; descriptors that arrive with the payload are closed. The
    // deadline is a point in time, so the header and all chunks share it.
    if (!receiveAll(fd, reinterpret_cast<char *>(header), 4, deadline, descriptors))
        return std::nullopt;
    const quint32 length = quint32(header[0]) << 24 | quint32(header[1]) << 16 | quint32(header[2]) << 8 | quint32(header[3]);
    // The payload stays unread in the socket, so the next read would take its bytes for a header.
    if (length > limit) {
        if (refusedLength)
            *refusedLength = length;
        return std::nullopt;
    }
    // Memory grows with what arrives, not with what the peer announces.
    constexpr qsizetype chunk = 64 * 1024;
    QByteArray payload;
    // A frame of 150000 bytes grows the buffer to 65536, 131072 and then 150000, each step only
    // after the last has filled. A length of zero skips the loop and gives an empty payload, which
    // is distinct from none.
    while (payload.size() < qsizetype(length)) {
        const qsizetype at = payload.size();
        payload.resize(at + std::min(chunk, qsizetype(length) - at));
        if (!receiveAll(fd, payload.data() + at, payload.size() - at, deadline))
            return std::nullopt;
    }
    return payload;
}

void endOnSignalsAsAnyProcess()
{
    // Only process 1 of a namespace needs the handlers; elsewhere the default actions already end
    // the process.
    if (::getpid() != 1)
        return;
    struct sigaction action{};
    // _exit may be called from a signal handler, while exit may not. The status follows the
    // shell's custom: SIGTERM, 15, gives 143.
    action.sa_handler = [](int signal) { ::_exit(128 + signal); };
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGABRT, SIGUSR1, SIGUSR2, SIGALRM})
        ::sigaction(signal, &action, nullptr);
}

pid_t processIdSeenFromOutside()
{
    // /proc is the system's, which names processes by their numbers outside any namespace.
    char link[32] = {};
    // One byte fewer than the buffer, because readlink adds no terminator; the zeroed array
    // supplies it.
    if (::readlink("/proc/self", link, sizeof link - 1) > 0)
        return pid_t(std::atoi(link));
    // Without a readable /proc, the number as this process sees it, which inside a PID namespace
    // is not the outside one.
    return ::getpid();
}

bool hasUnreadBytes(int fd)
{
    char byte = 0;
    // MSG_PEEK leaves the byte for the next read. A closed peer gives 0 and an empty socket -1, so
    // false does not tell the two apart.
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

} // namespace ReaderProtocol

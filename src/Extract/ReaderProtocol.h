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
//
// The helper parses hostile files and may be taken over by one, so the application believes no
// more of a reply than the request could give back (see decodeReply): an honest helper keeps its
// replies within the bounds below (fit), and anything beyond them marks a broken helper.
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
    quint32 serial = 0;       // set by the sender; the reply carries it back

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
    quint32 serial = 0; // the serial of the request it answers

    bool operator==(const Reply &) const = default;
};

// What a reply may hold, in UTF-16 units where it is text (what the frame carries). The readers
// keep text to 1500 characters and details to a few words; these leave room for characters made
// of many units, and no more. A thumbnail is a JPEG of at most ContentExtractor::thumbnailLimit
// bytes, from the image reader only.
constexpr qsizetype failureUnits = 1024;
constexpr qsizetype textUnits = 16 * 1024;
constexpr qsizetype detailUnits = 1024;
// The details a reader gives at most: a PDF its page count and one remark, a picture its size
// and "screenshot", media its duration, codecs, title, artist and album. The probe's list is the
// tests' to grow.
constexpr int maxDetails(Reader reader)
{
    switch (reader) {
    case Reader::PDF: return 2;
    case Reader::Image: return 2;
    case Reader::Media: return 5;
    case Reader::IWork: return 1;
    case Reader::Probe: return 32;
    case Reader::WarmUp:
    case Reader::RichText: break;
    }
    return 0;
}
constexpr bool givesText(Reader reader)
{
    return reader == Reader::PDF || reader == Reader::Image || reader == Reader::IWork || reader == Reader::RichText;
}
constexpr bool makesThumbnail(Reader reader)
{
    return reader == Reader::Image;
}
// A JPEG by its first and last bytes (start of image, end of image).
bool looksLikeJPEG(const QByteArray &bytes);
// The longest side of the image reader's thumbnails.
constexpr int thumbnailSide = 512;
// A JPEG whose structure is whole, checked without decoding a pixel: its start; then only the
// segments a baseline encoder writes (a JFIF header, quantisation and Huffman tables, a restart
// interval), each as long as its contents say; one sequential 8-bit frame of at most `maxSide`
// pixels a side; one scan of every component, with no more coded data than such a frame can
// take; and its end as the last two bytes. No comment, no other application segment.
bool isWholeJPEG(QByteArrayView bytes, int maxSide);

// The largest frame an honest helper sends for the reader: its reply with every field at its
// bound. A frame header announcing more is refused before anything is allocated for it.
constexpr quint32 maxReplyBytes(Reader reader)
{
    return quint32(1 + (4 + 2 * failureUnits) + 4 + (givesText(reader) ? 2 * textUnits : 0) + 4
                   + maxDetails(reader) * (4 + 2 * detailUnits) + 1 + 4 + (makesThumbnail(reader) ? ContentExtractor::thumbnailLimit : 0)
                   + 1 + 4);
}
// A request holds a path (at most 4096 bytes on Linux) and a few member names.
constexpr quint32 maxRequestBytes = 64 * 1024;

// The members of a package folder a reader may read (iWork previews, an rtfd's text), best
// first; none for readers that take files only.
QStringList packageMembers(Reader reader);
// Whether the reader reads a file the application opens and sends (all but the warm-up and the
// probe).
bool readsItem(Reader reader);

// The socket the helper finds its end of the conversation on.
constexpr int helperSocket = 3;

QByteArray encode(const Request &request);
QByteArray encode(const Reply &reply);
std::optional<Request> decodeRequest(const QByteArray &payload);
// The reply, when it is one the reader asked for could have given back: well-formed, nothing
// after it, every field within its bound (counted before anything is kept), a thumbnail only
// from the image reader and only a JPEG, no body with a failure. Otherwise none, and `fault`
// says what was wrong (sizes and kinds only, never the reply's text). The serial is not checked
// here.
std::optional<Reply> decodeReply(const QByteArray &payload, Reader reader, QString *fault = nullptr);
// The helper's side: what its reader found, cut to what a reply may hold (a text or detail cut
// ends in "…"; a thumbnail that is too large or not a JPEG is left out).
void fit(Reply &reply, Reader reader);

// Blocking frame I/O on a stream socket; false or none when the peer is gone or the frame is bad.
// Writing to a peer that has died never raises SIGPIPE. A read refuses a frame longer than `limit`
// at its header, before allocating anything for it. A read with a deadline gives none once it
// passes: the whole frame must have arrived by then, however it trickles in. `descriptors` travel
// with the frame (at most maxDescriptors); a reader that passes no list to fill refuses any sent
// to it (the kernel closes them). `refusedLength`, when given, is set to the length of a frame
// refused for its length (else left alone).
constexpr std::size_t maxDescriptors = 8;
bool writeFrame(int fd, const QByteArray &payload, const std::vector<int> &descriptors = {});
std::optional<QByteArray> readFrame(int fd, quint32 limit,
                                    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
                                    std::vector<int> *descriptors = nullptr, quint32 *refusedLength = nullptr);
// Whether the peer has sent bytes that nothing has read yet (never blocks).
bool hasUnreadBytes(int fd);

// The helper's side, first thing. Started as the first process of a PID namespace of its own, the
// helper would ignore every signal it has no handler for (the kernel's rule for a namespace's
// first process), a SIGTERM from outside and its own abort() included: these end it as they end
// any other process. Its process id as the application sees it, also in such a namespace.
void endOnSignalsAsAnyProcess();
pid_t processIdSeenFromOutside();

} // namespace ReaderProtocol

#include "Extract/OpenedFile.h"
#include "reader/Readers.h"

#include "Extract/ReaderProcess.h"
#include "Runtime/Text.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include <QSet>

#include <cerrno>
#include <cmath>
#include <memory>
#include <new>

#include <sys/stat.h>
#include <unistd.h>

namespace Readers {

namespace {

constexpr double longMedia = 3600.0;

constexpr quint32 code(const char (&text)[5])
{
    return quint32(quint8(text[0])) << 24 | quint32(quint8(text[1])) << 16 | quint32(quint8(text[2])) << 8
        | quint32(quint8(text[3]));
}

// The four-character code each codec is stored under in QuickTime and MPEG-4 files; the display
// names come from these, whatever container the stream is in.
std::optional<quint32> codecCode(AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_AAC: return code("aac ");
    case AV_CODEC_ID_H264: return code("avc1");
    case AV_CODEC_ID_HEVC: return code("hvc1");
    case AV_CODEC_ID_PCM_S16LE: case AV_CODEC_ID_PCM_S16BE: case AV_CODEC_ID_PCM_S24LE: case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_S32LE: case AV_CODEC_ID_PCM_S32BE: case AV_CODEC_ID_PCM_F32LE: case AV_CODEC_ID_PCM_F32BE:
    case AV_CODEC_ID_PCM_F64LE: case AV_CODEC_ID_PCM_F64BE: case AV_CODEC_ID_PCM_U8: case AV_CODEC_ID_PCM_S8:
        return code("lpcm");
    case AV_CODEC_ID_PCM_ALAW: return code("alaw");
    case AV_CODEC_ID_PCM_MULAW: return code("ulaw");
    case AV_CODEC_ID_ADPCM_IMA_QT: return code("ima4");
    case AV_CODEC_ID_MP3: return code(".mp3");
    case AV_CODEC_ID_ALAC: return code("alac");
    case AV_CODEC_ID_AC3: return code("ac-3");
    case AV_CODEC_ID_EAC3: return code("ec-3");
    case AV_CODEC_ID_FLAC: return code("fLaC");
    case AV_CODEC_ID_OPUS: return code("opus");
    case AV_CODEC_ID_MPEG4: return code("mp4v");
    case AV_CODEC_ID_MJPEG: return code("jpeg");
    case AV_CODEC_ID_PRORES: return code("apcn");
    case AV_CODEC_ID_VP9: return code("vp09");
    case AV_CODEC_ID_AV1: return code("av01");
    case AV_CODEC_ID_MOV_TEXT: return code("tx3g");
    default: return std::nullopt;
    }
}

bool isPrintableASCII(quint32 value)
{
    for (int shift = 0; shift < 32; shift += 8) {
        const auto byte = quint8(value >> shift);
        if (byte < 0x20 || byte > 0x7e)
            return false;
    }
    return true;
}

QString codecNameOf(const AVCodecParameters &parameters)
{
    if (const auto known = codecCode(parameters.codec_id))
        return fourCC(*known);
    // libavformat keeps the tag with its first character in the lowest byte.
    const quint32 tag = parameters.codec_tag;
    const quint32 code = (tag & 0xff) << 24 | (tag >> 8 & 0xff) << 16 | (tag >> 16 & 0xff) << 8 | (tag >> 24 & 0xff);
    // Only a real four-character code names the codec. WAV and ASF keep a 16-bit format tag in
    // the same field (6 for A-law, 0x161 for WMA), which as "characters" is control bytes.
    if (isPrintableASCII(code) && !fourCC(code).isEmpty())
        return fourCC(code);
    return QString::fromUtf8(avcodec_get_name(parameters.codec_id));
}

// A title or an artist is the file's own text: its tabs and line breaks are kept, the other
// control characters (a NUL, the separators of old tag formats) are dropped.
QString withoutControlCharacters(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        const bool keep = c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
        if (c.category() == QChar::Other_Control && !keep)
            continue;
        kept.append(c);
    }
    return kept;
}

QString metadataValue(const AVFormatContext &context, const char *key)
{
    if (const AVDictionaryEntry *entry = av_dict_get(context.metadata, key, nullptr, 0))
        return QString::fromUtf8(entry->value);
    // Some containers (Ogg, for one) keep the tags on the audio stream.
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        if (context.streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        if (const AVDictionaryEntry *entry = av_dict_get(context.streams[i]->metadata, key, nullptr, 0))
            return QString::fromUtf8(entry->value);
        break;
    }
    return {};
}

struct ContextCloser
{
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};

// The demultiplexers the item may be read with: every one libavformat carries, except those whose
// file names other files, which the item alone could never satisfy and which would read what the
// names lead to. libavformat marks some of them itself (AVFMT_NOFILE: the demuxer is handed a
// name, never the item's bytes: image sequences, RTP, RTSP, SAP); the others read a file that
// lists files or addresses (HLS playlists, DASH and IMF manifests, concat lists, SDP session
// descriptions, a VobSub index naming its .sub, a WebM DASH manifest). Every other demuxer reads
// nothing but the item (tracker modules, DSD, raw video, FLIC as much as MP4 or WAV). One that may
// still name a file now and then (a QuickTime external data reference) meets refuseNestedOpen.
const char *allowedDemuxers()
{
    static const QByteArray allowed = [] {
        static const QSet<QByteArray> namingOthers = {"hls", "dash", "imf", "concat", "sdp", "vobsub", "webm_dash_manifest"};
        QByteArrayList names;
        void *iterator = nullptr;
        while (const AVInputFormat *format = av_demuxer_iterate(&iterator)) {
            if (!(format->flags & AVFMT_NOFILE) && !namingOthers.contains(QByteArray(format->name)))
                names.append(QByteArray(format->name)); // may itself be a list: "mov,mp4,m4a,3gp,3g2,mj2"
        }
        return names.join(',');
    }();
    return allowed.constData();
}

// Whatever a demuxer would open beside the item (a segment, a playlist entry, a referenced
// movie, the next picture of a sequence) is refused: the helper reads the item and nothing else.
int refuseNestedOpen(AVFormatContext *, AVIOContext **, const char *, int, AVDictionary **)
{
    return AVERROR(EPERM);
}

// The item read through its descriptor (the confined helper may not open it again by any name).
struct DescriptorInput
{
    int fd = -1;
    int64_t position = 0;

    static int read(void *opaque, uint8_t *buffer, int size)
    {
        auto *input = static_cast<DescriptorInput *>(opaque);
        for (;;) {
            const ssize_t got = ::pread(input->fd, buffer, size_t(size), off_t(input->position));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return AVERROR(errno);
            if (got == 0)
                return AVERROR_EOF;
            input->position += got;
            return int(got);
        }
    }

    static int64_t seek(void *opaque, int64_t offset, int whence)
    {
        auto *input = static_cast<DescriptorInput *>(opaque);
        struct stat st {};
        if ((whence & ~AVSEEK_FORCE) == AVSEEK_SIZE)
            return ::fstat(input->fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
        switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: break;
        case SEEK_CUR: offset += input->position; break;
        case SEEK_END:
            if (::fstat(input->fd, &st) != 0)
                return AVERROR(errno);
            offset += st.st_size;
            break;
        default: return AVERROR(EINVAL);
        }
        if (offset < 0)
            return AVERROR(EINVAL);
        input->position = offset;
        return offset;
    }
};

struct InputCloser
{
    void operator()(AVIOContext *input) const
    {
        av_freep(&input->buffer); // libavformat may have replaced the buffer it was given
        avio_context_free(&input);
    }
};

} // namespace

QString fourCC(quint32 value)
{
    QString text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = quint8(value >> shift);
        // Outside the ASCII half of Mac OS Roman, or a control character: no text to show.
        if (byte < 0x20 || byte >= 0x7f)
            return QString::number(value);
        text.append(QChar(byte));
    }
    text = Text::trimmedBlanks(text);
    static const QHash<QString, QString> names = {
        {QStringLiteral("aac"), QStringLiteral("AAC")},  {QStringLiteral("avc1"), QStringLiteral("H.264")},
        {QStringLiteral("hvc1"), QStringLiteral("HEVC")}, {QStringLiteral("hev1"), QStringLiteral("HEVC")},
        {QStringLiteral("lpcm"), QStringLiteral("PCM")}};
    return names.value(text, text);
}

QString durationText(double seconds)
{
    const auto total = static_cast<long long>(std::floor(seconds));
    const long long s = total % 60;
    if (seconds >= longMedia)
        return QStringLiteral("%1:%2:%3").arg(total / 3600).arg(total / 60 % 60, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(total / 60).arg(s, 2, 10, QLatin1Char('0'));
}

Body media(const OpenedFile &file)
{
    av_log_set_level(AV_LOG_QUIET);
    constexpr int bufferSize = 64 * 1024;
    DescriptorInput source{file.descriptor()};
    auto *buffer = static_cast<unsigned char *>(av_malloc(bufferSize));
    AVIOContext *rawInput = buffer ? avio_alloc_context(buffer, bufferSize, 0, &source, &DescriptorInput::read, nullptr, &DescriptorInput::seek) : nullptr;
    if (!rawInput) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    const std::unique_ptr<AVIOContext, InputCloser> input(rawInput); // outlives the format context

    AVFormatContext *raw = avformat_alloc_context();
    if (!raw)
        throw std::bad_alloc();
    raw->pb = input.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw->io_open = &refuseNestedOpen;
    AVDictionary *options = nullptr;
    av_dict_set(&options, "format_whitelist", allowedDemuxers(), 0);
    av_dict_set(&options, "protocol_whitelist", "none", 0); // no protocol at all: the item comes through `input`
    // No name: the content alone decides the format, and a relative name in the file resolves to nothing.
    const int opened = avformat_open_input(&raw, "", nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) // the context is freed by the failed open
        throw ReaderError(QStringLiteral("not a media file libavformat can open"));
    const std::unique_ptr<AVFormatContext, ContextCloser> context(raw);
    if (avformat_find_stream_info(context.get(), nullptr) < 0)
        throw ReaderError(QStringLiteral("the media streams could not be read"));

    Body body;
    if (context->duration != AV_NOPTS_VALUE) {
        const double seconds = double(context->duration) / AV_TIME_BASE;
        if (std::isfinite(seconds) && seconds > 0)
            body.details.append(durationText(seconds));
    }

    QSet<QString> codecs;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream *stream = context->streams[i];
        if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) // cover art, not a track
            continue;
        // Data tracks (timecode, timed metadata, chapters) and attachments (fonts) carry no codec a
        // person would name.
        const AVMediaType type = stream->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_SUBTITLE)
            continue;
        const QString name = codecNameOf(*stream->codecpar);
        if (!name.isEmpty())
            codecs.insert(name);
    }
    if (!codecs.isEmpty()) {
        QStringList sorted(codecs.cbegin(), codecs.cend());
        sorted.sort();
        body.details.append(sorted.join(QLatin1Char('/')));
    }

    const std::pair<const char *, QString> labels[] = {
        {"title", QStringLiteral("title")}, {"artist", QStringLiteral("artist")}, {"album", QStringLiteral("album")}};
    for (const auto &[key, label] : labels) {
        const QString value = withoutControlCharacters(metadataValue(*context, key));
        if (!value.isEmpty())
            body.details.append(label + QStringLiteral(": ") + value);
    }
    return body;
}

} // namespace Readers

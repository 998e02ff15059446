#include "Extract/OpenedFile.h"
#include "reader/JpegDecoder.h"
#include "reader/Readers.h"
#include "reader/SideThread.h"
#include "reader/TextRecognizer.h"

#include "Extract/ReaderProcess.h"
#include "Runtime/Text.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <zlib.h>

#include <array>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <vector>

namespace Readers {

namespace {

constexpr int thumbnailPixels = 512;
constexpr int recognitionPixels = 2048;

// The size handed to text recognition: the longer side at most 2048 pixels, taken from the whole
// picture as a smooth scale-down gives it. Asked for this size, the JPEG decoder decodes at the
// smallest of 1/8, 2/8 … 8/8 of the stored size that still covers it (5/8 for a 12-megapixel
// photo: 2500 × 1875, at about four fifths of the cost of a full decode) and scales that down
// smoothly (at the reader's default quality hint). Decoding straight at a smaller fraction (half:
// 2000 × 1500) was cheaper still, but blurred small print the tesseract command reads on a
// 2048-pixel copy.
QSize recognitionSize(const QSize &stored)
{
    if (!stored.isValid() || std::max(stored.width(), stored.height()) <= recognitionPixels)
        return stored;
    return stored.scaled(recognitionPixels, recognitionPixels, Qt::KeepAspectRatio);
}

// Some decoders leave part of the picture unwritten when a file is broken (a truncated BMP, an RLE
// stream that ends early) and still report success; whatever the allocator left in that memory
// would reach the thumbnail and differ from run to run. Where the decoder fills a picture of the
// stored size, it is handed a cleared one, within the same allocation limit the reader applies.
// A decoder that reports an error gives no picture at all.
QImage readCleared(QImageReader &reader, bool decoderScales)
{
    QImage image;
    const QSize stored = reader.size();
    const QImage::Format format = reader.imageFormat();
    if (!decoderScales && stored.isValid() && format != QImage::Format_Invalid) {
        const qint64 bytes = qint64(stored.width()) * stored.height() * QImage::toPixelFormat(format).bitsPerPixel() / 8;
        const int limitMiB = QImageReader::allocationLimit();
        if (limitMiB <= 0 || bytes <= qint64(limitMiB) * 1024 * 1024) {
            image = QImage(stored, format);
            image.fill(0);
        }
    }
    if (!reader.read(&image))
        return {};
    return image;
}

// Palette pictures become 32-bit pictures at once. A broken file may use indices beyond its
// palette: Qt's conversion gives those a colour, where other code (the JPEG writer among them)
// would read past the end of the palette.
QImage withoutPalette(const QImage &image)
{
    switch (image.format()) {
    case QImage::Format_Mono: case QImage::Format_MonoLSB: case QImage::Format_Indexed8:
        return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    default:
        return image;
    }
}

// Only pixels leave this process: a picture's text chunks, comments and colour profile may hold
// anything (a note meant for no one else, megabytes of filler). The thumbnail is written from a
// bare copy of the pixels, in sRGB, which is what a reader of the JPEG assumes anyway.
QImage barePixels(const QImage &image)
{
    QImage pixels = withoutPalette(image);
    pixels = pixels.convertToFormat(pixels.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (pixels.colorSpace().isValid() && pixels.colorSpace() != QColorSpace(QColorSpace::SRgb))
        pixels.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    return QImage(pixels.constBits(), pixels.width(), pixels.height(), pixels.bytesPerLine(), pixels.format()).copy();
}

// TGA carries no signature: only its name says what it is.
bool isTgaName(const QString &suffix)
{
    return suffix == QLatin1String("tga") || suffix == QLatin1String("icb") || suffix == QLatin1String("vda")
        || suffix == QLatin1String("vst");
}

// The media library the helper already carries decodes pictures Qt cannot: Photoshop and JPEG
// 2000 (no Qt plug-in on this system), TGA beyond the uncompressed TGA 2.0 Qt's plug-in reads,
// and TIFF and the netpbm formats where Qt's decoders give up (12-bit samples, a plain PBM whose
// bits run together). The decoder is chosen by the file's signature (by its name for TGA) and fed
// the bytes directly: no demultiplexer or protocol of that library ever sees the file.
std::optional<AVCodecID> mediaLibraryCodec(const QByteArray &head, const QString &suffix)
{
    static const QByteArray jp2("\x00\x00\x00\x0cjP  \r\n\x87\n", 12);
    if (head.startsWith("8BPS"))
        return AV_CODEC_ID_PSD;
    if (head.startsWith(jp2) || head.startsWith("\xff\x4f\xff\x51"))
        return AV_CODEC_ID_JPEG2000;
    if (head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4)))
        return AV_CODEC_ID_TIFF;
    if (head.size() >= 3 && head[0] == 'P' && QByteArrayView(" \t\r\n").contains(head[2])) {
        switch (head[1]) {
        case '1': case '4': return AV_CODEC_ID_PBM;
        case '2': case '5': return AV_CODEC_ID_PGM;
        case '3': case '6': return AV_CODEC_ID_PPM;
        case '7': return AV_CODEC_ID_PAM;
        default: break;
        }
    }
    if (isTgaName(suffix))
        return AV_CODEC_ID_TARGA;
    return std::nullopt;
}

struct CodecContextFree { void operator()(AVCodecContext *context) const { avcodec_free_context(&context); } };
struct PacketFree { void operator()(AVPacket *packet) const { av_packet_free(&packet); } };
struct FrameFree { void operator()(AVFrame *frame) const { av_frame_free(&frame); } };

// A frame's grey picture is kept as 8-bit grey; anything else becomes 32-bit colour.
bool isGrey(const AVPixFmtDescriptor &layout)
{
    return !(layout.flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_ALPHA)) && layout.nb_components == 1;
}

// How many stored pixels each way make one pixel of the picture taken from a frame: the most that
// still leaves the longer side at least the recognition size. A 600-dpi A4 page (4960 × 7016) is
// taken at a third, 1653 × 2338, and never held at full size in 32-bit colour, which scaling it
// smoothly would take.
int reduction(int width, int height)
{
    return std::max(1, std::max(width, height) / recognitionPixels);
}

// A decoded frame as a picture, each pixel the mean of a square of `reduction` stored pixels a
// side: grey (8-bit grey), or RGB with or without alpha at any depth, or a palette (32-bit).
// Colour-difference (YUV) and floating-point layouts give no picture.
QImage fromFrame(const AVFrame &frame)
{
    const AVPixFmtDescriptor *layout = av_pix_fmt_desc_get(AVPixelFormat(frame.format));
    if (!layout || frame.width <= 0 || frame.height <= 0)
        return {};
    const bool hasPalette = layout->flags & AV_PIX_FMT_FLAG_PAL;
    const bool isRGB = layout->flags & AV_PIX_FMT_FLAG_RGB;
    const bool hasAlpha = layout->flags & AV_PIX_FMT_FLAG_ALPHA;
    const int colours = layout->nb_components - (hasAlpha && !hasPalette ? 1 : 0);
    if ((layout->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BAYER))
        || (!hasPalette && !(isRGB && colours == 3) && !(!isRGB && colours == 1)))
        return {};
    const bool grey = isGrey(*layout);
    const int step = reduction(frame.width, frame.height);
    const int width = frame.width / step, height = frame.height / step;
    QImage image(width, height, grey ? QImage::Format_Grayscale8 : hasAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        return {};
    const bool inverted = frame.format == AV_PIX_FMT_MONOWHITE; // grey: 1 is black
    // A stored row as 8-bit red, green, blue and alpha, then summed per picture pixel.
    std::vector<quint32> values(size_t(frame.width));
    std::vector<std::array<quint8, 4>> row(size_t(frame.width));
    std::vector<std::array<quint32, 4>> sums(static_cast<size_t>(width));
    const uint8_t *planes[4] = {frame.data[0], frame.data[1], frame.data[2], frame.data[3]};
    const auto *palette = reinterpret_cast<const quint32 *>(frame.data[1]); // 256 entries, 0xAARRGGBB
    const auto eightBits = [](quint32 value, int depth) {
        return depth >= 8 ? value >> (depth - 8) : value * 255 / quint32((quint64(1) << depth) - 1);
    };
    for (int y = 0; y < height * step; ++y) {
        if (grey) {
            // The common large case (a scan): one channel, summed as it is read.
            av_read_image_line2(values.data(), planes, frame.linesize, layout, 0, y, 0, frame.width, 0, 4);
            const int depth = layout->comp[0].depth;
            for (int out = 0, x = 0; out < width; ++out) {
                quint32 sum = 0;
                for (int k = 0; k < step; ++k, ++x)
                    sum += eightBits(values[size_t(x)], depth);
                sums[size_t(out)][0] += sum;
            }
        } else {
            if (hasPalette) {
                const uint8_t *indices = frame.data[0] + qsizetype(y) * frame.linesize[0];
                for (int x = 0; x < frame.width; ++x) {
                    const QRgb c = palette[indices[x]];
                    row[size_t(x)] = {quint8(qRed(c)), quint8(qGreen(c)), quint8(qBlue(c)), quint8(qAlpha(c))};
                }
            } else {
                for (int c = 0; c < layout->nb_components; ++c) {
                    av_read_image_line2(values.data(), planes, frame.linesize, layout, 0, y, c, frame.width, 0, 4);
                    const int depth = layout->comp[c].depth;
                    const size_t channel = hasAlpha && c == colours ? 3 : size_t(c);
                    for (int x = 0; x < frame.width; ++x)
                        row[size_t(x)][channel] = quint8(eightBits(values[size_t(x)], depth));
                }
                for (int x = 0; x < frame.width; ++x) {
                    std::array<quint8, 4> &pixel = row[size_t(x)];
                    if (!isRGB)
                        pixel[1] = pixel[2] = pixel[0];
                    if (!hasAlpha)
                        pixel[3] = 255;
                }
            }
            for (int out = 0, x = 0; out < width; ++out) {
                for (int k = 0; k < step; ++k, ++x) {
                    for (size_t c = 0; c < 4; ++c)
                        sums[size_t(out)][c] += row[size_t(x)][c];
                }
            }
        }
        if ((y + 1) % step != 0)
            continue;
        const quint32 area = quint32(step * step);
        const int out = y / step;
        for (int x = 0; x < width; ++x) {
            std::array<quint32, 4> &sum = sums[size_t(x)];
            if (grey)
                image.scanLine(out)[x] = quint8(inverted ? 255 - sum[0] / area : sum[0] / area);
            else
                reinterpret_cast<QRgb *>(image.scanLine(out))[x] = qRgba(int(sum[0] / area), int(sum[1] / area), int(sum[2] / area), int(sum[3] / area));
            sum = {};
        }
    }
    return image;
}

// What decoding a picture takes: the decoder's frame in its own layout (two bytes a sample for 12-
// or 16-bit grey, a byte for 8-bit) and the picture taken from it (a byte a pixel for grey, four
// for colour).
qint64 decodeBytes(AVPixelFormat format, int width, int height)
{
    const AVPixFmtDescriptor *layout = av_pix_fmt_desc_get(format);
    const int frameBytes = av_image_get_buffer_size(format, width, height, 1);
    if (!layout || frameBytes < 0 || width <= 0 || height <= 0)
        return std::numeric_limits<qint64>::max();
    const int step = reduction(width, height);
    return qint64(frameBytes) + qint64(width / step) * (height / step) * (isGrey(*layout) ? 1 : 4);
}

// Decoders write into frames filled first with one byte value. A decoder that reports success yet
// leaves part of the picture unwritten (the TIFF decoder, lenient as it must be with scanners'
// tags, gives a Deflate-compressed 12-bit page back untouched) would otherwise pass for a black
// picture. A frame's buffers are also where the memory bound is kept, once the layout is known.
struct Decoding
{
    quint8 fill = 0;
    qint64 limitBytes = 0; // none when 0
};

int filledBuffer(AVCodecContext *context, AVFrame *frame, int flags)
{
    const Decoding &decoding = *static_cast<const Decoding *>(context->opaque);
    if (decoding.limitBytes > 0 && decodeBytes(AVPixelFormat(frame->format), frame->width, frame->height) > decoding.limitBytes)
        return AVERROR(ENOMEM);
    if (const int result = avcodec_default_get_buffer2(context, frame, flags); result < 0)
        return result;
    for (AVBufferRef *buffer : frame->buf) {
        if (buffer)
            std::memset(buffer->data, decoding.fill, buffer->size);
    }
    return 0;
}

// The picture's bytes, plane by plane, row by row, without the padding no decoder writes.
template<typename Visit>
bool eachRow(const AVFrame &frame, Visit visit)
{
    const AVPixelFormat format = AVPixelFormat(frame.format);
    const AVPixFmtDescriptor *layout = av_pix_fmt_desc_get(format);
    if (!layout)
        return false;
    const int planes = av_pix_fmt_count_planes(format);
    for (int plane = 0; plane < planes && plane < AV_NUM_DATA_POINTERS; ++plane) {
        const int bytes = av_image_get_linesize(format, frame.width, plane);
        const int rows = plane == 0 || (layout->flags & AV_PIX_FMT_FLAG_PAL) ? frame.height : AV_CEIL_RSHIFT(frame.height, layout->log2_chroma_h);
        if (bytes < 0 || !frame.data[plane])
            return false;
        for (int y = 0; y < rows; ++y) {
            if (!visit(plane, y, QByteArrayView(frame.data[plane] + qsizetype(y) * frame.linesize[plane], bytes)))
                return false;
        }
    }
    return true;
}

// The frame of the whole file, sent to the decoder as one packet; none when it fails.
std::unique_ptr<AVFrame, FrameFree> decodeOnce(const AVCodec &codec, const AVPacket &packet, Decoding &decoding)
{
    std::unique_ptr<AVCodecContext, CodecContextFree> context(avcodec_alloc_context3(&codec));
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (!context || !frame)
        return nullptr;
    context->thread_count = 1;
    // A damaged file is refused, not concealed; except that the TIFF decoder would refuse every
    // file with a tag it does not know (an orientation, a page name), which most scans have.
    context->err_recognition = codec.id == AV_CODEC_ID_TIFF ? 0 : AV_EF_EXPLODE;
    context->opaque = &decoding;
    context->get_buffer2 = filledBuffer;
    // A first bound before the layout is known: at least a byte a pixel.
    if (decoding.limitBytes > 0)
        context->max_pixels = decoding.limitBytes;
    if (avcodec_open2(context.get(), &codec, nullptr) < 0 || avcodec_send_packet(context.get(), &packet) < 0
        || avcodec_send_packet(context.get(), nullptr) < 0 || avcodec_receive_frame(context.get(), frame.get()) < 0)
        return nullptr;
    return frame;
}

// The whole file goes to the decoder as one packet, read straight into it. Where the frame holds
// a run of the fill byte (what a skipped row, tile or strip leaves; rarely a picture's own), the
// file is decoded once more over another fill: a picture that changes with the fill was not
// written whole, and gives no picture.
struct CodecPicture
{
    QImage picture; // at most a whole fraction of the stored size (see `reduction`)
    QSize stored;
};

// What a TGA cut short lacks for its decoder to read it whole: zero bytes, which it reads as black
// pixels (uncompressed) or as packets of one black pixel each (run-length encoded). The rows the
// file holds are read and the rest is black, as with a truncated BMP. Counted for a file that holds
// nothing past its header; none when the header is not a TGA's or that would pass `limitBytes`.
qint64 tgaPadding(const uint8_t *file, qint64 size, qint64 limitBytes)
{
    if (size < 18)
        return 0;
    const qint64 idLength = file[0], mapLength = file[5] | file[6] << 8, mapEntryBits = file[7];
    const qint64 width = file[12] | file[13] << 8, height = file[14] | file[15] << 8, pixelBits = file[16];
    const bool runLength = file[2] >= 9 && file[2] <= 11;
    const qint64 padding = idLength + mapLength * ((mapEntryBits + 7) / 8) + width * height * ((pixelBits + 7) / 8 + (runLength ? 1 : 0));
    return limitBytes > 0 && padding > limitBytes ? 0 : padding;
}

CodecPicture decodeWithCodec(AVCodecID id, QIODevice &device)
{
    const AVCodec *codec = avcodec_find_decoder(id);
    const qint64 size = device.size();
    if (!codec || size <= 0 || size > std::numeric_limits<int>::max() - AV_INPUT_BUFFER_PADDING_SIZE)
        return {};
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), int(size)) < 0 || !device.seek(0)
        || device.read(reinterpret_cast<char *>(packet->data), size) != size)
        return {};
    Decoding decoding;
    // The same bound on a picture's memory as the Qt decoders keep, counted as this decode takes it.
    if (const int limitMiB = QImageReader::allocationLimit(); limitMiB > 0)
        decoding.limitBytes = qint64(limitMiB) * 1024 * 1024;
    decoding.fill = 0x5a;
    std::unique_ptr<AVFrame, FrameFree> frame = decodeOnce(*codec, *packet, decoding);
    const QByteArray fillRun(16, char(decoding.fill));
    const auto holdsFill = [&fillRun](const AVFrame &decoded) {
        return !eachRow(decoded, [&](int, int, QByteArrayView row) {
            return row.size() >= fillRun.size() ? row.indexOf(fillRun) < 0 : row != QByteArrayView(fillRun).first(row.size());
        });
    };
    // The TGA decoder refuses a file cut short whole; cut inside the packet that ends the picture,
    // it reports success with that packet's last pixels unwritten. Either way it is given the file
    // followed by zero bytes.
    if (id == AV_CODEC_ID_TARGA && (!frame || holdsFill(*frame))) {
        const qint64 padding = tgaPadding(packet->data, size, decoding.limitBytes > 0 ? decoding.limitBytes : qint64(256) * 1024 * 1024);
        if (padding > 0 && size + padding <= std::numeric_limits<int>::max() - AV_INPUT_BUFFER_PADDING_SIZE
            && av_grow_packet(packet.get(), int(padding)) >= 0) {
            std::memset(packet->data + size, 0, size_t(padding));
            if (std::unique_ptr<AVFrame, FrameFree> padded = decodeOnce(*codec, *packet, decoding))
                frame = std::move(padded);
        }
    }
    if (!frame)
        return {};
    if (holdsFill(*frame)) {
        decoding.fill = 0xa5;
        const std::unique_ptr<AVFrame, FrameFree> again = decodeOnce(*codec, *packet, decoding);
        if (!again || again->format != frame->format || again->width != frame->width || again->height != frame->height)
            return {};
        const bool same = eachRow(*frame, [&](int plane, int y, QByteArrayView row) {
            return row == QByteArrayView(again->data[plane] + qsizetype(y) * again->linesize[plane], row.size());
        });
        if (!same)
            return {};
    }
    return CodecPicture{fromFrame(*frame), QSize(frame->width, frame->height)};
}

// A Qt decoder for the file, or none. The format the name suggests goes first when its decoder
// accepts the content; otherwise the content decides (a PNG called .jpg is still read), except for
// TGA, whose header passes for an icon's to decoders that guess from content alone.
std::unique_ptr<QImageReader> qtReader(QIODevice &device, const QString &suffix)
{
    const QByteArray format = suffix.toLatin1();
    if (!format.isEmpty() && QImageReader::supportedImageFormats().contains(format)) {
        auto reader = std::make_unique<QImageReader>(&device, format);
        if (reader->canRead())
            return reader;
    }
    if (isTgaName(suffix) || !device.seek(0))
        return nullptr;
    auto reader = std::make_unique<QImageReader>(&device);
    return reader->canRead() ? std::move(reader) : nullptr;
}

// The most a compressed SVG may grow to; no drawing comes near it.
constexpr qsizetype svgInflatedLimit = 64 * 1024 * 1024;

// The text of a gzip-compressed SVG (svgz); none when it is broken or too large.
std::optional<QByteArray> inflated(const QByteArray &compressed)
{
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.constData()));
    stream.avail_in = uInt(compressed.size());
    QByteArray text;
    int result = Z_OK;
    while (result == Z_OK && text.size() < svgInflatedLimit) {
        char chunk[65536];
        stream.next_out = reinterpret_cast<Bytef *>(chunk);
        stream.avail_out = sizeof chunk;
        result = inflate(&stream, Z_NO_FLUSH);
        text.append(chunk, qsizetype(sizeof chunk - stream.avail_out));
    }
    inflateEnd(&stream);
    if (result != Z_STREAM_END)
        return std::nullopt;
    return text;
}

// The recognition picture from one decoded picture.
void finish(DecodedImage &decoded, QImage image)
{
    if (image.isNull())
        return;
    const QSize wanted = recognitionSize(image.size());
    if (wanted != image.size())
        image = image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    decoded.recognition = flattened(withoutPalette(image));
}

// The thumbnail, scaled down from the recognition picture; none without one.
std::optional<QByteArray> thumbnailOf(const QImage &full)
{
    if (full.isNull())
        return std::nullopt;
    const QImage thumbnail = std::max(full.width(), full.height()) > thumbnailPixels
        ? full.scaled(thumbnailPixels, thumbnailPixels, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        : full;
    return jpeg(thumbnail);
}

// A JPEG stored upright, decoded in two bands at once (decodeJpeg), when its whole file can be
// read again from the device's start; none otherwise, or when it is one to leave to Qt's decoder.
// The device is left where Qt's decoder, which has read the header, expects it.
std::optional<QImage> uprightJpeg(QIODevice &device, QImageReader &reader, QSize stored, QSize wanted)
{
    constexpr qint64 mostBytes = 64 * 1024 * 1024; // a photo is a few; held whole while decoded
    const QByteArray format = reader.format();
    if ((format != "jpeg" && format != "jpg") || reader.transformation() != QImageIOHandler::TransformationNone
        || device.isSequential() || device.size() > mostBytes || !stored.isValid())
        return std::nullopt;
    const qint64 position = device.pos();
    const qint64 size = device.size();
    const QByteArray file = device.seek(0) ? device.read(size) : QByteArray();
    if (!device.seek(position) || file.size() != size)
        return std::nullopt;
    return decodeJpeg(file, stored, wanted);
}

// The picture of decodeImage, without the thumbnail.
DecodedImage decodePicture(QIODevice &device, const QString &nameSuffix)
{
    DecodedImage decoded;
    const QString suffix = Text::lowercased(nameSuffix);
    const QByteArray head = device.peek(12);
    if (const std::unique_ptr<QImageReader> found = qtReader(device, suffix)) {
        decoded.readable = true;
        // An SVG is drawn from a copy that refers to no other file.
        std::unique_ptr<QImageReader> svgReader;
        QBuffer svg;
        if (found->format() == "svg" || found->format() == "svgz") {
            device.seek(0);
            const QByteArray stored = device.readAll();
            // Compressed or not whatever the name says: the SVG plug-in reads both either way.
            const bool compressed = stored.startsWith("\x1f\x8b");
            const std::optional<QByteArray> text = compressed ? inflated(stored) : stored;
            if (!text)
                throw ReaderError(QStringLiteral("a compressed SVG picture that cannot be inflated"));
            const std::optional<QByteArray> drawn = selfContainedSvg(*text);
            if (!drawn)
                throw ReaderError(QStringLiteral("an SVG picture that is not well-formed XML"));
            svg.setData(*drawn);
            svg.open(QIODevice::ReadOnly);
            svgReader = std::make_unique<QImageReader>(&svg, "svg");
        }
        QImageReader *const reader = svgReader ? svgReader.get() : found.get();
        decoded.stored = reader->size();
        // One decode serves both: the recognition picture, and the thumbnail scaled down from it
        // (both come from the full image, with its orientation applied).
        reader->setAutoTransform(true);
        const bool decoderScales = reader->supportsOption(QImageIOHandler::ScaledSize);
        const QSize wanted = recognitionSize(decoded.stored);
        if (!svgReader) {
            if (std::optional<QImage> photo = uprightJpeg(device, *reader, decoded.stored, wanted)) {
                finish(decoded, *std::move(photo));
                return decoded;
            }
        }
        if (wanted != decoded.stored)
            reader->setScaledSize(wanted);
        finish(decoded, readCleared(*reader, decoderScales && wanted != decoded.stored));
        if (!decoded.recognition.isNull() || svgReader)
            return decoded;
    }
    // Qt has no decoder for the file, or its decoder gave up on it (a 12-bit TIFF scan, a plain
    // PBM): the media library's decoder for the same format gets its turn.
    const auto codec = mediaLibraryCodec(head, suffix);
    if (!codec)
        return decoded;
    decoded.readable = true;
    const CodecPicture decodedByCodec = decodeWithCodec(*codec, device);
    if (!decoded.stored.isValid() && !decodedByCodec.picture.isNull())
        decoded.stored = decodedByCodec.stored;
    finish(decoded, decodedByCodec.picture);
    return decoded;
}

} // namespace

bool isScreenshot(const QString &fileName)
{
    // This platform records no screen-capture attribute; the name is all there is.
    const QString name = Text::lowercased(fileName);
    return name.startsWith(QLatin1String("screenshot")) || name.startsWith(QLatin1String("screen shot"))
        || name.startsWith(QLatin1String("cleanshot"));
}

QImage flattened(const QImage &image)
{
    if (!image.hasAlphaChannel())
        return image;
    QImage opaque(image.size(), QImage::Format_RGB32);
    if (opaque.isNull())
        return image;
    opaque.setDevicePixelRatio(image.devicePixelRatio());
    opaque.fill(Qt::white);
    QPainter painter(&opaque);
    painter.drawImage(0, 0, image);
    painter.end();
    return opaque;
}

std::optional<QByteArray> jpeg(const QImage &image)
{
    if (image.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(70);
    if (!writer.write(barePixels(image)))
        return std::nullopt;
    return bytes;
}

DecodedImage decodeImage(QIODevice &device, const QString &nameSuffix)
{
    DecodedImage decoded = decodePicture(device, nameSuffix);
    decoded.thumbnail = thumbnailOf(decoded.recognition);
    return decoded;
}

Body image(const OpenedFile &file)
{
    QFile device;
    if (!device.open(file.descriptor(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return Body{};
    // The helper's first picture: its recogniser loads while the picture is decoded.
    TextRecognizer::prepare();
    const QString name = file.path().section(QLatin1Char('/'), -1);
    const DecodedImage decoded = decodePicture(device, name.contains(QLatin1Char('.')) ? name.section(QLatin1Char('.'), -1) : QString());
    if (!decoded.readable)
        return Body{};

    Body body;
    if (decoded.stored.isValid())
        body.details.append(QString::number(decoded.stored.width()) + QStringLiteral("\u00d7") + QString::number(decoded.stored.height()));
    if (isScreenshot(name))
        body.details.append(QStringLiteral("screenshot"));
    if (decoded.recognition.isNull())
        return body;
    // The thumbnail is made on the side thread while this one recognises; both only read the
    // picture.
    std::optional<QByteArray> thumbnail;
    std::future<void> thumbnailMade = SideThread::run([&thumbnail, &full = decoded.recognition] { thumbnail = thumbnailOf(full); });
    try {
        body.text = TextRecognizer::recognise(decoded.recognition);
    } catch (...) {
        thumbnailMade.wait(); // it refers to this frame's picture and thumbnail
        throw;
    }
    thumbnailMade.get();
    body.thumbnail = std::move(thumbnail);
    return body;
}

} // namespace Readers

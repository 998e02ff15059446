#include "reader/JpegDecoder.h"

#include "reader/SideThread.h"

#include <QImageReader>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <future>

#include <jpeglib.h>
#include <sched.h>
#include <sys/sysinfo.h>

namespace Readers {

namespace {

// Below this many decoded lines a second band is not worth the hand-over.
constexpr int leastLinesToSplit = 512;

struct ErrorManager
{
    jpeg_error_mgr manager; // first: libjpeg hands back a pointer to it
    std::jmp_buf jump;
};

[[noreturn]] void failed(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager *>(info->err)->jump, 1);
}

// Nothing is printed; libjpeg still counts the warnings, and a file it warns about is left to Qt.
void quiet(j_common_ptr) { }

// A decompressor whose errors jump back to the caller's setjmp (which must be in the caller's own
// frame) and whose warnings are counted, not printed.
void create(jpeg_decompress_struct &info, ErrorManager &errors)
{
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = failed;
    errors.manager.output_message = quiet;
    jpeg_create_decompress(&info);
}

struct Plan
{
    unsigned scaleNum = 1;
    unsigned scaleDenom = 1;
    int width = 0; // decoded
    int height = 0;
    bool grey = false;
    bool multipleScans = false; // progressive: the lower band could not be reached without decoding the upper
};

// The settings Qt's decoder uses at its default quality: the accurate transform and smooth
// upsampling, and for a smaller size the scale M/8 with M = ceil(8 / f), f the smaller of the
// two ratios of stored to wanted size, between 1 and 8.
void configure(jpeg_decompress_struct &info, const Plan &plan)
{
    info.scale_num = plan.scaleNum;
    info.scale_denom = plan.scaleDenom;
    info.dct_method = JDCT_ISLOW;
    info.do_fancy_upsampling = TRUE;
    info.out_color_space = plan.grey ? JCS_GRAYSCALE : JCS_EXT_BGRX; // BGRX in memory is QImage's RGB32, the X byte 0xff
}

bool isColourProfile(const jpeg_saved_marker_ptr marker)
{
    return marker->marker == JPEG_APP0 + 2 && marker->data_length >= 12 && std::memcmp(marker->data, "ICC_PROFILE", 12) == 0;
}

// Only plain C objects live in the frames that call setjmp: a longjmp out of libjpeg skips
// destructors.
bool readPlan(const QByteArray &file, QSize stored, QSize wanted, Plan &plan)
{
    jpeg_decompress_struct info;
    ErrorManager errors;
    create(info, errors);
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(file.constData()), static_cast<unsigned long>(file.size()));
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xffff);
    bool usable = jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK && int(info.image_width) == stored.width()
        && int(info.image_height) == stored.height()
        && ((info.num_components == 3 && (info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_RGB))
            || (info.num_components == 1 && info.jpeg_color_space == JCS_GRAYSCALE));
    for (jpeg_saved_marker_ptr marker = info.marker_list; usable && marker; marker = marker->next)
        usable = !isColourProfile(marker); // Qt gives the picture that profile, and the thumbnail is converted from it
    if (usable) {
        plan.grey = info.num_components == 1;
        if (wanted != stored) {
            const double f = std::min(double(info.image_width) / wanted.width(), double(info.image_height) / wanted.height());
            plan.scaleNum = unsigned(std::clamp(int(std::ceil(8 / f)), 1, 8));
            plan.scaleDenom = 8;
        }
        configure(info, plan);
        jpeg_calc_output_dimensions(&info);
        plan.width = int(info.output_width);
        plan.height = int(info.output_height);
        plan.multipleScans = jpeg_has_multiple_scans(&info);
        usable = errors.manager.num_warnings == 0;
    }
    jpeg_destroy_decompress(&info);
    return usable;
}

// Decodes lines [from, to) of the picture into `bits`, reading past the lines before `from`
// without transforming them. False on any error or warning.
bool decodeLines(const QByteArray &file, const Plan &plan, uchar *bits, qsizetype bytesPerLine, int from, int to)
{
    jpeg_decompress_struct info;
    ErrorManager errors;
    create(info, errors);
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(file.constData()), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    configure(info, plan);
    jpeg_start_decompress(&info);
    bool whole = int(info.output_width) == plan.width && int(info.output_height) == plan.height
        && info.output_components == (plan.grey ? 1 : 4);
    if (whole && from > 0)
        whole = int(jpeg_skip_scanlines(&info, JDIMENSION(from))) == from;
    while (whole && int(info.output_scanline) < to) {
        JSAMPROW line = bits + qsizetype(info.output_scanline) * bytesPerLine;
        whole = jpeg_read_scanlines(&info, &line, 1) == 1;
    }
    if (whole && to == plan.height)
        jpeg_finish_decompress(&info); // as Qt's decoder does: what follows the picture may still fail it
    whole = whole && errors.manager.num_warnings == 0;
    jpeg_destroy_decompress(&info);
    return whole;
}

// Whether a second band would find a core of its own: the load average over the last minute, with
// this decode counted, leaves one of the cores this process may run on free. (Both calls are open
// to the confined helper; it cannot read /proc.)
bool aCoreIsFree()
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    struct sysinfo machine{};
    if (::sched_getaffinity(0, sizeof cores, &cores) != 0 || ::sysinfo(&machine) != 0)
        return false;
    const double load = double(machine.loads[0]) / double(1 << SI_LOAD_SHIFT);
    return load + 2 <= double(CPU_COUNT(&cores));
}

} // namespace

std::optional<QImage> decodeJpeg(const QByteArray &file, QSize stored, QSize wanted, Bands bands)
{
    Plan plan;
    if (!readPlan(file, stored, wanted, plan) || plan.width <= 0 || plan.height <= 0)
        return std::nullopt;
    // Qt's decoder refuses a picture past its allocation limit; so it is left to refuse it.
    const qint64 bytes = qint64(plan.width) * plan.height * (plan.grey ? 1 : 4);
    if (const int limitMiB = QImageReader::allocationLimit(); limitMiB > 0 && bytes > qint64(limitMiB) * 1024 * 1024)
        return std::nullopt;
    QImage image(plan.width, plan.height, plan.grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    if (image.isNull())
        return std::nullopt;
    // Taken once, here: each thread writes its own lines through it, and neither touches the
    // QImage itself.
    uchar *const bits = image.bits();
    const qsizetype bytesPerLine = image.bytesPerLine();
    // Reading past the upper band costs the lower one about half of decoding it (libjpeg still
    // decodes the compressed data); two thirds above and a third below take about as long.
    // When the side thread is busy (loading the recogniser for the helper's first photo), this
    // thread decodes the whole picture meanwhile.
    const bool twoBands = bands == Bands::Two || (bands == Bands::WhenACoreIsFree && SideThread::idle() && aCoreIsFree());
    const int split = plan.multipleScans || plan.height < leastLinesToSplit || !twoBands ? plan.height : plan.height * 2 / 3;
    bool lowerWhole = true;
    std::future<void> lower;
    if (split < plan.height)
        lower = SideThread::run([&] { lowerWhole = decodeLines(file, plan, bits, bytesPerLine, split, plan.height); });
    const bool upperWhole = decodeLines(file, plan, bits, bytesPerLine, 0, split);
    if (lower.valid())
        lower.get();
    if (!upperWhole || !lowerWhole)
        return std::nullopt;
    if (wanted != image.size())
        image = image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace Readers

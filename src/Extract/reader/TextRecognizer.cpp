#include "reader/TextRecognizer.h"

#include "reader/SideThread.h"

#include "Extract/ReaderProcess.h"
#include "Runtime/Text.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <QRect>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <future>
#include <memory>
#include <vector>

namespace {

// The recogniser being loaded on the side thread (prepare); used on the main thread only.
std::future<void> &loading()
{
    static std::future<void> pending;
    return pending;
}

// Never destroyed: at exit Tesseract's own dictionary cache goes first, and a recogniser
// destroyed after it reads freed memory. Set by the thread that loads it, read by the main thread
// once no load is under way.
tesseract::TessBaseAPI *loaded = nullptr;

tesseract::TessBaseAPI &recogniser()
{
    if (!loaded) {
        auto created = std::make_unique<tesseract::TessBaseAPI>();
        if (created->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0)
            throw ReaderError(QStringLiteral("the text recogniser could not be loaded"));
        created->SetVariable("debug_file", "/dev/null");
        created->SetPageSegMode(tesseract::PSM_AUTO);
        loaded = created.release();
    }
    return *loaded;
}

bool isGrey(QImage::Format format)
{
    switch (format) {
    case QImage::Format_Grayscale8: case QImage::Format_Grayscale16: case QImage::Format_Mono: case QImage::Format_MonoLSB:
        return true;
    default:
        return false;
    }
}

// Whether every pixel of an RGBX picture is grey, allowing for the small colour noise JPEG leaves
// in a grey picture saved in colour. A rendered page of black text is such a picture.
bool allGrey(const QImage &rgbx)
{
    constexpr int tolerance = 6;
    for (int y = 0; y < rgbx.height(); ++y) {
        const uchar *pixel = rgbx.constScanLine(y);
        for (int x = 0; x < rgbx.width(); ++x, pixel += 4) {
            const auto [low, high] = std::minmax({pixel[0], pixel[1], pixel[2]});
            if (high - low > tolerance)
                return false;
        }
    }
    return true;
}

struct PixFree { void operator()(Pix *pix) const { pixDestroy(&pix); } };

// Handed raw bytes, Tesseract would copy them byte by byte into a picture of its own; handed a
// picture, it copies the memory at once. The picture's lines are therefore lent to a leptonica
// picture, whose bytes run in 32-bit words with red in the highest byte (hence RGBX bytes swapped
// in place, and the line length in words: a QImage line is 32-bit aligned). `picture` is 8-bit
// grey or RGBX, and its bytes are left swapped.
void setImage(tesseract::TessBaseAPI &api, QImage &picture)
{
    const bool grey = picture.format() == QImage::Format_Grayscale8;
    Pix *pix = pixCreateHeader(picture.width(), picture.height(), grey ? 8 : 32);
    if (!pix)
        throw ReaderError(QStringLiteral("no memory for the image to recognise"));
    pixSetWpl(pix, int(picture.bytesPerLine() / 4));
    pixSetData(pix, reinterpret_cast<l_uint32 *>(picture.bits()));
    pixEndianByteSwap(pix);
    api.SetImage(pix); // takes a copy
    pixSetData(pix, nullptr); // the bytes are the image's, not leptonica's to free
    pixDestroy(&pix);
}

struct Line
{
    QString text;
    QRect box;
};

// The lines Tesseract finds in the picture (or the rectangle of it) set last, each as recognised,
// an empty one included; only the line and paragraph separators Tesseract puts after it go.
std::vector<Line> recogniseLines(tesseract::TessBaseAPI &api)
{
    if (api.Recognize(nullptr) != 0) {
        api.Clear();
        throw ReaderError(QStringLiteral("text recognition failed"));
    }
    std::vector<Line> lines;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it)
        return lines;
    do {
        std::unique_ptr<char[]> utf8(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
        if (!utf8)
            continue;
        Line line{QString::fromUtf8(utf8.get()), {}};
        while (line.text.endsWith(QLatin1Char('\n')))
            line.text.chop(1);
        int left = 0, top = 0, right = 0, bottom = 0;
        if (it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom))
            line.box = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
        lines.push_back(std::move(line));
    } while (it->Next(tesseract::RIL_TEXTLINE));
    return lines;
}

int letterCount(const QString &text)
{
    return int(std::count_if(text.cbegin(), text.cend(), [](QChar c) { return c.isLetterOrNumber(); }));
}

// The grey level that best splits the picture's histogram in two (Otsu's method).
int otsuThreshold(const std::array<quint64, 256> &histogram)
{
    quint64 total = 0;
    double sum = 0;
    for (int i = 0; i < 256; ++i) {
        total += histogram[size_t(i)];
        sum += double(i) * double(histogram[size_t(i)]);
    }
    quint64 below = 0;
    double sumBelow = 0, best = -1;
    int threshold = 127;
    for (int t = 0; t < 256; ++t) {
        below += histogram[size_t(t)];
        sumBelow += double(t) * double(histogram[size_t(t)]);
        if (below == 0 || below == total)
            continue;
        const double above = double(total - below);
        const double meanBelow = sumBelow / double(below), meanAbove = (sum - sumBelow) / above;
        const double between = double(below) * above * (meanBelow - meanAbove) * (meanBelow - meanAbove);
        if (between > best) {
            best = between;
            threshold = t;
        }
    }
    return threshold;
}

// Where Tesseract's colour thresholding took a whole light area for ink. Given colour, it splits
// each channel on its own and takes a pixel for ink when any channel says so: on white paper a
// highlighter band (yellow, green, light blue) is dark in one channel, so the band and the words
// on it become one black block, which layout analysis drops as a picture. In the grey picture the
// same band is light and its words dark. These areas (cells of 8 pixels where most pixels are ink
// in colour but background in grey, joined into rectangles) are read again in grey, but only
// where the grey picture holds some ink: a light coloured shape with nothing on it is not.
std::vector<QRect> inkedLightAreas(Pix *binary, const QImage &grey)
{
    constexpr int cell = 8;
    constexpr size_t mostAreas = 16;
    const int width = grey.width(), height = grey.height();
    if (!binary || pixGetWidth(binary) != width || pixGetHeight(binary) != height || pixGetDepth(binary) != 1)
        return {};
    std::array<quint64, 256> histogram{};
    for (int y = 0; y < height; ++y) {
        const uchar *line = grey.constScanLine(y);
        for (int x = 0; x < width; ++x)
            ++histogram[line[x]];
    }
    const int threshold = otsuThreshold(histogram);
    quint64 dark = 0;
    for (int i = 0; i <= threshold; ++i)
        dark += histogram[size_t(i)];
    // The larger side is the background, as Tesseract takes it.
    const bool inkIsDark = dark <= quint64(width) * quint64(height) - dark;

    const int columns = (width + cell - 1) / cell, rows = (height + cell - 1) / cell;
    std::vector<int> lost(size_t(columns) * size_t(rows)), greyInk(lost.size());
    const l_uint32 *bits = pixGetData(binary);
    const int wordsPerLine = pixGetWpl(binary);
    for (int y = 0; y < height; ++y) {
        const l_uint32 *binaryLine = bits + qsizetype(y) * wordsPerLine;
        const uchar *greyLine = grey.constScanLine(y);
        const size_t row = size_t(y / cell) * size_t(columns);
        for (int x = 0; x < width; ++x) {
            const bool ink = GET_DATA_BIT(binaryLine, x);
            const bool inkInGrey = inkIsDark ? greyLine[x] <= threshold : greyLine[x] > threshold;
            lost[row + size_t(x / cell)] += ink && !inkInGrey;
            greyInk[row + size_t(x / cell)] += inkInGrey;
        }
    }
    const auto cellArea = [&](int column, int row) {
        return (std::min(width, (column + 1) * cell) - column * cell) * (std::min(height, (row + 1) * cell) - row * cell);
    };
    std::vector<char> marked(lost.size());
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const size_t at = size_t(row) * size_t(columns) + size_t(column);
            marked[at] = lost[at] * 2 >= cellArea(column, row);
        }
    }

    struct Area { QRect cells; qint64 size = 0; };
    std::vector<Area> areas;
    std::vector<size_t> pending;
    for (size_t start = 0; start < marked.size(); ++start) {
        if (marked[start] != 1)
            continue;
        Area area;
        int left = columns, top = rows, right = -1, bottom = -1;
        marked[start] = 2;
        pending.assign(1, start);
        while (!pending.empty()) {
            const size_t at = pending.back();
            pending.pop_back();
            const int column = int(at % size_t(columns)), row = int(at / size_t(columns));
            left = std::min(left, column), right = std::max(right, column);
            top = std::min(top, row), bottom = std::max(bottom, row);
            ++area.size;
            const std::array<std::pair<int, int>, 4> next{{{column - 1, row}, {column + 1, row}, {column, row - 1}, {column, row + 1}}};
            for (const auto &[c, r] : next) {
                if (c < 0 || r < 0 || c >= columns || r >= rows)
                    continue;
                const size_t n = size_t(r) * size_t(columns) + size_t(c);
                if (marked[n] == 1) {
                    marked[n] = 2;
                    pending.push_back(n);
                }
            }
        }
        // A band holds at least a line of small print: two cells high, three wide.
        if (bottom - top + 1 < 2 || right - left + 1 < 3)
            continue;
        area.cells = QRect(QPoint(left, top), QPoint(right, bottom));
        qint64 inkPixels = 0, pixels = 0;
        for (int row = top; row <= bottom; ++row) {
            for (int column = left; column <= right; ++column) {
                inkPixels += greyInk[size_t(row) * size_t(columns) + size_t(column)];
                pixels += cellArea(column, row);
            }
        }
        // Words on a band are a few in a hundred of its pixels in grey, never most of them.
        if (inkPixels * 100 >= pixels && inkPixels * 5 <= pixels * 3)
            areas.push_back(area);
    }
    // The largest first, a bounded number of them.
    std::sort(areas.begin(), areas.end(), [](const Area &a, const Area &b) { return a.size > b.size; });
    if (areas.size() > mostAreas)
        areas.resize(mostAreas);
    std::vector<QRect> rectangles;
    for (const Area &area : areas) {
        // A cell's margin around it, so that letters at the band's edge are whole.
        const QRect pixels(area.cells.left() * cell, area.cells.top() * cell, area.cells.width() * cell, area.cells.height() * cell);
        rectangles.push_back(pixels.adjusted(-cell, -cell, cell, cell).intersected(QRect(0, 0, width, height)));
    }
    return rectangles;
}

// The colour reading with what the grey reading of the lost areas adds: a grey line replaces the
// colour lines it covers when it holds more letters and digits than they do (on a band colour
// reads nothing, or marks). It goes where it stands on the page: before the first line below it
// in the same column (the lines it overlaps sideways), else before the first line below it.
std::vector<Line> merged(std::vector<Line> lines, const std::vector<Line> &added)
{
    for (const Line &line : added) {
        const int letters = letterCount(line.text);
        if (letters == 0 || line.box.isEmpty())
            continue;
        const auto covers = [&](const Line &other) {
            const QRect common = other.box.intersected(line.box);
            return !common.isEmpty() && qint64(common.width()) * common.height() * 2 >= qint64(other.box.width()) * other.box.height();
        };
        int covered = 0;
        for (const Line &other : lines) {
            if (covers(other))
                covered += letterCount(other.text);
        }
        if (covered >= letters)
            continue;
        lines.erase(std::remove_if(lines.begin(), lines.end(), covers), lines.end());
        const auto below = [&](bool sameColumn) {
            return std::find_if(lines.begin(), lines.end(), [&](const Line &other) {
                const bool besides = other.box.left() <= line.box.right() && line.box.left() <= other.box.right();
                return !other.box.isEmpty() && other.box.top() > line.box.top() && (besides || !sameColumn);
            });
        };
        auto at = below(true);
        if (at == lines.end())
            at = below(false);
        lines.insert(at, line);
    }
    return lines;
}

} // namespace

namespace TextRecognizer {

QString recognise(const QImage &image)
{
    if (image.isNull())
        throw ReaderError(QStringLiteral("no image to recognise"));
    if (loading().valid())
        loading().get(); // what it threw is thrown again below, by a second try
    tesseract::TessBaseAPI &api = recogniser();
    // A picture goes to Tesseract as the tesseract command hands it over: a grey picture as 8-bit
    // grey, any other in colour. Given colour, Tesseract separates text from background on each
    // channel, so text that differs from its background in hue more than in brightness (light
    // blue on yellow) is still found, where a grey copy made first loses it. A colour picture all
    // of whose pixels are grey (a rendered page of black text, a scan saved in colour) is grey:
    // colour would find nothing more and costs more.
    QImage picture = image.convertToFormat(isGrey(image.format()) ? QImage::Format_Grayscale8 : QImage::Format_RGBX8888);
    if (picture.isNull())
        throw ReaderError(QStringLiteral("no memory for the image to recognise"));
    if (picture.format() == QImage::Format_RGBX8888 && allGrey(picture))
        picture = picture.convertToFormat(QImage::Format_Grayscale8);
    if (picture.isNull())
        throw ReaderError(QStringLiteral("no memory for the image to recognise"));
    QImage grey = picture.format() == QImage::Format_RGBX8888 ? picture.convertToFormat(QImage::Format_Grayscale8) : QImage();
    setImage(api, picture);
    picture = QImage(); // Tesseract has its own copy
    // Screens and rendered pages carry no useful resolution; this keeps Tesseract from guessing.
    api.SetSourceResolution(300);

    // The areas colour took for ink are found on the side thread while this one recognises, from
    // a copy of the thresholded picture Tesseract is about to recognise: its layout analysis
    // changes its own (it takes lines out).
    std::vector<QRect> lostAreas;
    std::unique_ptr<Pix, PixFree> binary;
    std::future<void> lostAreasFound;
    if (!grey.isNull()) {
        const std::unique_ptr<Pix, PixFree> thresholded(api.GetThresholdedImage()); // kept for Recognize
        binary.reset(thresholded ? pixCopy(nullptr, thresholded.get()) : nullptr);
        lostAreasFound = SideThread::run([&lostAreas, &binary, &grey] { lostAreas = inkedLightAreas(binary.get(), grey); });
    }
    std::vector<Line> lines;
    try {
        lines = recogniseLines(api);
    } catch (...) {
        if (lostAreasFound.valid())
            lostAreasFound.wait(); // it reads this frame's pictures
        throw;
    }
    if (lostAreasFound.valid())
        lostAreasFound.get();
    if (!lostAreas.empty()) {
        setImage(api, grey); // read no more here
        api.SetSourceResolution(300);
        std::vector<Line> added;
        for (const QRect &area : lostAreas) {
            api.SetRectangle(area.x(), area.y(), area.width(), area.height());
            std::vector<Line> found = recogniseLines(api);
            added.insert(added.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
        }
        lines = merged(std::move(lines), added);
    }
    api.Clear();
    QStringList texts;
    for (const Line &line : lines)
        texts.append(line.text);
    return Text::prefix(texts.join(QLatin1Char('\n')), 1500);
}

void prepare()
{
    if (loading().valid() || loaded)
        return;
    loading() = SideThread::run([] {
        try {
            recogniser();
        } catch (const ReaderError &) {
            // recognise() loads it again and fails the read with this
        }
    });
}

void warmUp()
{
    try {
        QImage blank(64, 16, QImage::Format_ARGB32_Premultiplied);
        blank.fill(Qt::transparent);
        recognise(blank);
    } catch (...) {
    }
}

} // namespace TextRecognizer

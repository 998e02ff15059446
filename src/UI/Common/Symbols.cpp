#include "UI/Common/Symbols.h"

#include <QApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QStandardPaths>
#include <QStringList>

#include <array>
#include <cmath>

namespace {

// Each symbol with the theme names that stand for it, best first.
const QHash<QString, QStringList> &themeNames()
{
    static const QHash<QString, QStringList> table = {
        {QStringLiteral("folder"), {QStringLiteral("folder-symbolic"), QStringLiteral("folder")}},
        {QStringLiteral("folder.fill"), {QStringLiteral("folder-symbolic"), QStringLiteral("folder")}},
        {QStringLiteral("folder.badge.gearshape"), {QStringLiteral("app.kelvory.Kelvory"), QStringLiteral("folder-symbolic")}},
        {QStringLiteral("folder.badge.plus"), {QStringLiteral("folder-new-symbolic"), QStringLiteral("folder-new")}},
        {QStringLiteral("folder.badge.questionmark"), {QStringLiteral("dialog-question-symbolic"), QStringLiteral("folder")}},
        {QStringLiteral("doc"), {QStringLiteral("text-x-generic-symbolic"), QStringLiteral("text-x-generic")}},
        {QStringLiteral("key"), {QStringLiteral("dialog-password-symbolic"), QStringLiteral("dialog-password")}},
        {QStringLiteral("checkmark"), {QStringLiteral("object-select-symbolic"), QStringLiteral("object-select")}},
        {QStringLiteral("checkmark.circle.fill"), {QStringLiteral("emblem-ok-symbolic"), QStringLiteral("object-select-symbolic")}},
        {QStringLiteral("exclamationmark.triangle"), {QStringLiteral("dialog-warning-symbolic"), QStringLiteral("dialog-warning")}},
        {QStringLiteral("exclamationmark.triangle.fill"), {QStringLiteral("dialog-warning-symbolic"), QStringLiteral("dialog-warning")}},
        {QStringLiteral("exclamationmark.circle"), {QStringLiteral("dialog-information-symbolic"), QStringLiteral("dialog-information")}},
        {QStringLiteral("xmark.octagon"), {QStringLiteral("dialog-error-symbolic"), QStringLiteral("dialog-error")}},
        {QStringLiteral("hourglass"), {QStringLiteral("appointment-soon-symbolic"), QStringLiteral("appointment-soon")}},
        {QStringLiteral("hourglass.circle.fill"), {QStringLiteral("appointment-soon-symbolic"), QStringLiteral("appointment-soon")}},
        {QStringLiteral("pause.circle"), {QStringLiteral("media-playback-pause-symbolic"), QStringLiteral("media-playback-pause")}},
        {QStringLiteral("pause.circle.fill"), {QStringLiteral("media-playback-pause-symbolic"), QStringLiteral("media-playback-pause")}},
        {QStringLiteral("pause.fill"), {QStringLiteral("media-playback-pause-symbolic"), QStringLiteral("media-playback-pause")}},
        {QStringLiteral("play.fill"), {QStringLiteral("media-playback-start-symbolic"), QStringLiteral("media-playback-start")}},
        {QStringLiteral("stop.circle"), {QStringLiteral("media-playback-stop-symbolic"), QStringLiteral("media-playback-stop")}},
        {QStringLiteral("plus"), {QStringLiteral("list-add-symbolic"), QStringLiteral("list-add")}},
        {QStringLiteral("plus.circle.fill"), {QStringLiteral("list-add-symbolic"), QStringLiteral("list-add")}},
        {QStringLiteral("minus"), {QStringLiteral("list-remove-symbolic"), QStringLiteral("list-remove")}},
        {QStringLiteral("arrow.clockwise.circle.fill"), {QStringLiteral("view-refresh-symbolic"), QStringLiteral("view-refresh")}},
        {QStringLiteral("arrow.uturn.backward.circle.fill"), {QStringLiteral("edit-undo-symbolic"), QStringLiteral("edit-undo")}},
        {QStringLiteral("arrow.right.circle"), {QStringLiteral("go-next-symbolic"), QStringLiteral("go-next")}},
        {QStringLiteral("arrow.right.circle.fill"), {QStringLiteral("go-next-symbolic"), QStringLiteral("go-next")}},
        {QStringLiteral("arrow.down.circle.dotted"), {QStringLiteral("go-down-symbolic"), QStringLiteral("go-down")}},
        {QStringLiteral("clock.arrow.circlepath"), {QStringLiteral("document-open-recent-symbolic"), QStringLiteral("document-open-recent")}},
        {QStringLiteral("eye"), {QStringLiteral("view-reveal-symbolic"), QStringLiteral("edit-find")}},
        {QStringLiteral("eye.circle.fill"), {QStringLiteral("view-reveal-symbolic"), QStringLiteral("edit-find")}},
        {QStringLiteral("gearshape"), {QStringLiteral("preferences-system-symbolic"), QStringLiteral("preferences-system")}},
        {QStringLiteral("hand.raised"), {QStringLiteral("action-unavailable-symbolic"), QStringLiteral("process-stop")}},
        {QStringLiteral("list.bullet.rectangle"), {QStringLiteral("view-list-symbolic"), QStringLiteral("view-list")}},
        {QStringLiteral("person.2.fill"), {QStringLiteral("system-users-symbolic"), QStringLiteral("system-users")}},
        {QStringLiteral("pin"), {QStringLiteral("view-pin-symbolic"), QStringLiteral("emblem-important")}},
        {QStringLiteral("sparkles"), {QStringLiteral("starred-symbolic"), QStringLiteral("starred")}},
        {QStringLiteral("wand.and.stars"), {QStringLiteral("starred-symbolic"), QStringLiteral("starred")}},
        {QStringLiteral("square.grid.3x3.square"), {QStringLiteral("view-app-grid-symbolic"), QStringLiteral("view-grid")}},
        {QStringLiteral("text.bubble"), {QStringLiteral("mail-message-new-symbolic"), QStringLiteral("accessories-text-editor")}},
        {QStringLiteral("tray"), {QStringLiteral("folder-symbolic"), QStringLiteral("folder")}},
    };
    return table;
}

// Without a desktop (Xvfb, a bare window manager) Qt knows no theme; Adwaita is installed with the
// application's packages and has every symbolic icon above.
void ensureTheme()
{
    static const bool done = [] {
        // The offscreen platform looks nowhere but the resources; add the XDG icon folders.
        QStringList paths = QIcon::themeSearchPaths();
        QStringList dataDirs = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
        dataDirs << QStringLiteral("/usr/share");
        for (const QString &dir : std::as_const(dataDirs)) {
            const QString icons = dir + QStringLiteral("/icons");
            if (!paths.contains(icons))
                paths << icons;
        }
        QIcon::setThemeSearchPaths(paths);
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    Q_UNUSED(done);
}

QIcon themeIcon(const QString &name)
{
    ensureTheme();
    for (const QString &candidate : themeNames().value(name)) {
        if (candidate == QLatin1String("app.kelvory.Kelvory")) {
            QIcon own = QIcon::fromTheme(candidate);
            if (own.isNull())
                own = QIcon(QStringLiteral(":/icons/kelvory.png"));
            if (!own.isNull())
                return own;
            continue;
        }
        QIcon found = QIcon::fromTheme(candidate);
        if (!found.isNull())
            return found;
    }
    return {};
}

QPixmap dot(int size, const QColor &colour)
{
    QPixmap image(size, size);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(size * 0.25, size * 0.25, size * 0.5, size * 0.5));
    return image;
}

// The sizes an icon offers, as a set of pixmaps would.
constexpr std::array<int, 6> iconSizes = {16, 22, 24, 32, 48, 64};

// A symbol's icon whose pictures are drawn when a size is first asked for: a window shows an icon
// at one or two sizes, and rendering all six held up the main window's first paint. It answers as
// an icon holding all six pixmaps does: a request is served by the smallest size that covers it
// (the largest when none does), scaled down to the request and greyed for other modes by Qt's own
// icon of the sizes drawn so far, which always holds that size by then.
class SymbolEngine : public QIconEngine
{
public:
    SymbolEngine(QString name, QColor tint) : m_name(std::move(name)), m_tint(std::move(tint)) {}

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return drawnFor(size).pixmap(size, 1.0, mode, state);
    }

    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State) override
    {
        Q_UNUSED(mode);
        QSize actual(sizeFor(size), sizeFor(size));
        if (actual.width() > size.width() || actual.height() > size.height())
            actual.scale(size, Qt::KeepAspectRatio);
        return actual;
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const QPaintDevice *device = painter->device();
        const qreal ratio = device ? device->devicePixelRatio() : qApp->devicePixelRatio();
        painter->drawPixmap(rect, pixmap(rect.size() * ratio, mode, state));
    }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        QList<QSize> sizes;
        if (mode == QIcon::Normal && state == QIcon::Off) {
            for (const int side : iconSizes)
                sizes.append(QSize(side, side));
        }
        return sizes;
    }

    bool isNull() override { return false; }
    QString key() const override { return QStringLiteral("KelvorySymbol"); }
    QIconEngine *clone() const override { return new SymbolEngine(*this); }

private:
    SymbolEngine(const SymbolEngine &) = default;

    // The size that answers a request of `size`: the smallest whose area covers it, else the largest.
    static int sizeFor(const QSize &size)
    {
        const qint64 area = qint64(size.width()) * size.height();
        for (const int side : iconSizes) {
            if (qint64(side) * side >= area)
                return side;
        }
        return iconSizes.back();
    }

    const QIcon &drawnFor(const QSize &size)
    {
        const int side = sizeFor(size);
        if (!m_sides.contains(side)) {
            m_drawn.addPixmap(Symbols::pixmap(m_name, side, m_tint));
            m_sides.append(side);
        }
        return m_drawn;
    }

    QString m_name;
    QColor m_tint;
    QIcon m_drawn;
    QList<int> m_sides;
};

} // namespace

namespace Symbols {

bool isKnown(const QString &name)
{
    return themeNames().contains(name);
}

QPixmap pixmap(const QString &name, int size, const QColor &tint)
{
    const QColor colour = tint.isValid() ? tint : QApplication::palette().color(QPalette::WindowText);
    const QIcon source = themeIcon(name);
    if (source.isNull())
        return dot(size, colour);
    QPixmap image = source.pixmap(size, size);
    // The application's own icon keeps its colours; every other symbol is a mask.
    if (name == QLatin1String("folder.badge.gearshape") && !tint.isValid())
        return image;
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), colour);
    return image;
}

QIcon icon(const QString &name, const QColor &tint)
{
    // Drawing an icon renders its picture at six sizes; the same few are asked for again and again
    // (the pause button on every refresh, the sidebar's buttons for each row). Drawn once for each
    // name and colour they come out the same: the theme is settled before the first is drawn.
    const QColor colour = tint.isValid() ? tint : QApplication::palette().color(QPalette::WindowText);
    const QString key = name + QLatin1Char(tint.isValid() ? '=' : '~') + QString::number(quint64(colour.rgba64()), 16);
    static QHash<QString, QIcon> drawn;
    if (const auto known = drawn.constFind(key); known != drawn.constEnd())
        return *known;
    // The application's own icon keeps its colours when no tint is asked for; every other symbol
    // takes the colour of the moment it is asked for, not of the moment it is drawn.
    const bool ownColours = !tint.isValid() && name == QLatin1String("folder.badge.gearshape");
    const QIcon result(new SymbolEngine(name, ownColours ? QColor() : colour));
    // Names come from the table and colours from the palettes in use: a few dozen at most. The
    // bound only keeps a mistake from growing without end.
    if (drawn.size() >= 512)
        drawn.clear();
    drawn.insert(key, result);
    return result;
}

QIcon icon(const QString &name)
{
    return icon(name, QColor());
}

} // namespace Symbols

namespace Tint {

namespace {

double luminance(const QColor &colour)
{
    const auto channel = [](float value) {
        return value <= 0.04045f ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

QColor mixed(const QColor &from, const QColor &to, double share)
{
    const auto blend = [share](float a, float b) { return float(a * (1 - share) + b * share); };
    return QColor::fromRgbF(blend(from.redF(), to.redF()), blend(from.greenF(), to.greenF()), blend(from.blueF(), to.blueF()));
}

// The backgrounds a tinted text is drawn on: windows, and lists with their alternate rows.
bool readsOn(const QPalette &palette, const QColor &colour)
{
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::AlternateBase}) {
        if (contrast(colour, palette.color(QPalette::Active, role)) < readableContrast)
            return false;
    }
    return true;
}

// A signal colour as it should be drawn on this palette: its own hue where it reads, else moved
// step by step toward the window text (darker on light schemes, lighter on dark ones).
QColor signal(const QPalette &palette, const QColor &hue)
{
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    for (int step = 0; step <= 10; ++step) {
        const QColor candidate = mixed(hue, text, step / 10.0);
        if (readsOn(palette, candidate))
            return candidate;
    }
    return text;
}

// The placeholder text colour where it reads; many schemes leave it at Qt's default, dark grey,
// which vanishes on a dark background. Else the window text blended toward the background.
QColor readableSecondary(const QPalette &palette)
{
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    QColor placeholder = palette.color(QPalette::Active, QPalette::PlaceholderText);
    if (placeholder.alphaF() < 1)
        placeholder = mixed(window, placeholder, placeholder.alphaF());
    if (readsOn(palette, placeholder))
        return placeholder;
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    for (int step = 9; step > 0; --step) {
        const QColor candidate = mixed(text, window, step / 20.0);
        if (readsOn(palette, candidate))
            return candidate;
    }
    return text;
}

// Rows ask for these colours each time they are painted; each is worked out once per palette.
enum class Slot { Secondary, Green, Orange, Red, Count };

template<typename Make>
QColor remembered(const QPalette &palette, Slot slot, Make make)
{
    struct Entry
    {
        qint64 palette = -1;
        QColor colour;
    };
    thread_local std::array<Entry, std::size_t(Slot::Count)> entries;
    Entry &entry = entries[std::size_t(slot)];
    if (entry.palette != palette.cacheKey())
        entry = {palette.cacheKey(), make()};
    return entry.colour;
}

} // namespace

double contrast(const QColor &foreground, const QColor &background)
{
    const QColor drawn = foreground.alphaF() < 1 ? mixed(background, foreground, foreground.alphaF()) : foreground;
    const double a = luminance(drawn) + 0.05;
    const double b = luminance(background) + 0.05;
    return a > b ? a / b : b / a;
}

QColor edge(const QColor &background, const QPalette &palette)
{
    QList<QColor> candidates;
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::HighlightedText, QPalette::Base,
                                     QPalette::Window})
        candidates.append(palette.color(QPalette::Active, role));
    candidates << QColor(Qt::black) << QColor(Qt::white);
    for (const QColor &far : std::as_const(candidates)) {
        if (contrast(far, background) < controlContrast)
            continue;
        for (int step = 1; step < 10; ++step) {
            const QColor candidate = mixed(background, far, step / 10.0);
            if (contrast(candidate, background) >= controlContrast)
                return candidate;
        }
        return far;
    }
    // Not reached: black or white stands out from any background by more than 4.5:1.
    return contrast(Qt::black, background) > contrast(Qt::white, background) ? QColor(Qt::black) : QColor(Qt::white);
}

QColor accent(const QPalette &palette) { return palette.color(QPalette::Active, QPalette::Highlight); }
QColor accent() { return accent(QApplication::palette()); }

QColor secondary(const QPalette &palette)
{
    return remembered(palette, Slot::Secondary, [&palette] { return readableSecondary(palette); });
}
QColor secondary() { return secondary(QApplication::palette()); }

QColor green(const QPalette &palette)
{
    return remembered(palette, Slot::Green, [&palette] { return signal(palette, QColor(0x2e, 0x9e, 0x44)); });
}
QColor green() { return green(QApplication::palette()); }
QColor orange(const QPalette &palette)
{
    return remembered(palette, Slot::Orange, [&palette] { return signal(palette, QColor(0xe0, 0x7b, 0x00)); });
}
QColor orange() { return orange(QApplication::palette()); }
QColor red(const QPalette &palette)
{
    return remembered(palette, Slot::Red, [&palette] { return signal(palette, QColor(0xd7, 0x2c, 0x2c)); });
}
QColor red() { return red(QApplication::palette()); }

} // namespace Tint

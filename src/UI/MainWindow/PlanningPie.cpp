/*
 * Turns an organiser's planning estimate into a small animated pie. Two fractions drive it:
 * m_target holds the latest estimate, and m_drawn is what paintEvent draws. A timer calls refresh,
 * which sets m_target and lets m_glide carry m_drawn towards it, repainting at each step. Showing
 * the widget starts the timer, and hiding it stops both timer and glide.
 */
#include "UI/MainWindow/PlanningPie.h"

#include "App/Organiser.h"
#include "UI/Common/Symbols.h"

#include <QEasingCurve>
#include <QPainter>

#include <algorithm>
#include <cmath>

PlanningPie::PlanningPie(Organiser &organiser, int size, QWidget *parent)
    : QWidget(parent), m_organiser(&organiser), m_size(size)
{
    setFixedSize(size, size);
    setAccessibleName(QStringLiteral("Planning progress"));
    m_ticks.setInterval(500);
    connect(&m_ticks, &QTimer::timeout, this, &PlanningPie::refresh);
    // Shorter than the 500 ms between ticks, so a glide normally ends before the next one begins.
    m_glide.setDuration(450);
    m_glide.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_glide, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_drawn = value.toDouble();
        update();
    });
    // A new pie opens at the current estimate: refresh starts a glide from 0, which the next two
    // lines cut short.
    refresh();
    m_drawn = m_target;
    m_glide.stop();
}

void PlanningPie::refresh()
{
    // The organiser's own clock: its steps are timed by it, so elapsed time inside a step is too.
    std::optional<double> estimate;
    if (const Organiser *organiser = m_organiser.data()) {
        const QDateTime now = organiser->clock.now ? organiser->clock.now() : QDateTime::currentDateTime();
        estimate = organiser->progress(now);
    }
    // An organiser that is gone, or one without an estimate, counts as 0.
    const double next = estimate.value_or(0.0);
    setToolTip(helpText(next));
    // An unchanged estimate leaves a running glide alone instead of restarting its easing.
    if (next == m_target)
        return;
    m_target = next;
    m_glide.stop();
    // Starts from what is on screen, not from the old target, so an interrupted glide does not
    // jump.
    m_glide.setStartValue(m_drawn);
    m_glide.setEndValue(next);
    m_glide.start();
}

QString PlanningPie::helpText(double fraction)
{
    return QStringLiteral("Planning, about %1% done").arg(std::lround(fraction * 100));
}

QPainterPath PlanningPie::wedge(const QRectF &rect, double fraction)
{
    QPainterPath path;
    // Written as a negation so that NaN also gives an empty path.
    if (!(fraction > 0))
        return path;
    const QPointF centre = rect.center();
    const double radius = std::min(rect.width(), rect.height()) / 2;
    const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    path.moveTo(centre);
    // Qt's angles grow anticlockwise from three o'clock: start at twelve and sweep clockwise.
    path.arcTo(circle, 90, -std::min(fraction, 1.0) * 360);
    // Closes the slice back to the centre. A fraction of 0.25 sweeps -90 degrees from twelve and
    // ends at three o'clock.
    path.closeSubpath();
    return path;
}

void PlanningPie::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = Tint::accent();
    const QRectF area = rect();
    const double radius = std::min(area.width(), area.height()) / 2;
    const QRectF circle(area.center().x() - radius, area.center().y() - radius, 2 * radius, 2 * radius);

    QColor faint = accent;
    faint.setAlphaF(0.18f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(faint);
    painter.drawEllipse(circle);

    painter.setBrush(accent);
    painter.drawPath(wedge(area, m_drawn));

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(accent, 1));
    // Half a pixel in on each side keeps the one-pixel stroke inside the widget.
    painter.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
}

void PlanningPie::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Asks at once, since the timer's first tick comes only after a full interval.
    refresh();
    m_ticks.start();
}

void PlanningPie::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_ticks.stop();
    m_glide.stop();
    // Finishes the cut-off glide, so the pie does not come back with a half-way wedge.
    m_drawn = m_target;
}

#pragma once

#include <QPainterPath>
#include <QPointer>
#include <QRectF>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

class Organiser;

// A small pie of how far an organiser's planning has got: a faint disc, a wedge growing clockwise
// from twelve o'clock and an outline, with the rounded percentage as its help text. The estimate
// creeps forward during a long model call, so the pie asks for it twice a second, and only while
// it is on screen; the wedge glides between two asks.
class PlanningPie : public QWidget
{
    Q_OBJECT
public:
    PlanningPie(Organiser &organiser, int size, QWidget *parent = nullptr);

    // The fraction asked for at the last tick (the wedge is on its way there).
    double fraction() const { return m_target; }
    // Whether the twice-a-second asking runs.
    bool isTicking() const { return m_ticks.isActive(); }

    // One tick: asks the organiser for its estimate now and sends the wedge towards it.
    void refresh();

    // "Planning, about 13% done" for 0.125: halves round away from zero.
    static QString helpText(double fraction);
    // The wedge of a pie filling `rect`'s smaller side, centred; empty for 0 or less.
    static QPainterPath wedge(const QRectF &rect, double fraction);

    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QPointer<Organiser> m_organiser;
    int m_size;
    QTimer m_ticks;
    QVariantAnimation m_glide;
    double m_target = 0;
    double m_drawn = 0;
};

#include "UI/Common/CheckEdge.h"

#include "UI/Common/Symbols.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionViewItem>

namespace CheckEdge {

void paintIn(QPainter *painter, const QRect &box, const QColor &colour)
{
    if (box.isEmpty())
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    // On the pixels the style's own edge covers: a one-point line just inside the box.
    painter->translate(0.5, 0.5);
    painter->setPen(QPen(colour, 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(QRectF(box).adjusted(0, 0, -1, -1));
    painter->restore();
}

void paint(QPainter *painter, const QRect &box, const QColor &row, const QPalette &palette)
{
    paintIn(painter, box, Tint::edge(row, palette));
}

void paintOnRow(QPainter *painter, const QStyleOptionViewItem &option)
{
    if (!(option.features & QStyleOptionViewItem::HasCheckIndicator))
        return;
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    const QRect box = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, widget);
    const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (option.state & QStyle::State_Active) ? QPalette::Active
                                                                               : QPalette::Inactive;
    QColor row;
    if (option.state & QStyle::State_Selected)
        row = option.palette.color(group, QPalette::Highlight);
    else if (option.backgroundBrush.style() != Qt::NoBrush)
        row = option.backgroundBrush.color();
    else
        row = option.palette.color(group, (option.features & QStyleOptionViewItem::Alternate) ? QPalette::AlternateBase
                                                                                              : QPalette::Base);
    paint(painter, box, row, option.palette);
}

void Rows::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    QStyleOptionViewItem drawn = option;
    initStyleOption(&drawn, index);
    paintOnRow(painter, drawn);
}

QColor Box::rowColour() const
{
    for (const QWidget *behind = parentWidget(); behind; behind = behind->parentWidget()) {
        if (behind->autoFillBackground() || behind->isWindow())
            return behind->palette().color(behind->backgroundRole());
    }
    return palette().color(QPalette::Window);
}

void Box::paintEvent(QPaintEvent *event)
{
    QCheckBox::paintEvent(event);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QRect box = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    QPainter painter(this);
    // With the keyboard on it the box is edged in the accent, as the style marks it, where the
    // accent stands out; else the edge says nothing about the focus and the label's ring does.
    const QColor row = rowColour();
    const QColor accent = palette().color(QPalette::Highlight);
    if (hasFocus() && Tint::contrast(accent, row) >= Tint::controlContrast)
        paintIn(&painter, box, accent);
    else
        paint(&painter, box, row, palette());
}

} // namespace CheckEdge

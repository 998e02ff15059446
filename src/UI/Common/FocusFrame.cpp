#include "UI/Common/FocusFrame.h"

#include "UI/Common/Symbols.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

namespace FocusFrame {

void paint(QPainter *painter, const QStyleOptionViewItem &option, const QRect &rect)
{
    if (!(option.state & QStyle::State_HasFocus))
        return;
    QStyleOptionFocusRect frame;
    frame.QStyleOption::operator=(option);
    frame.rect = rect;
    // Some styles draw the ring only after a key moved the focus; a row is current only through the
    // keyboard or a click on it, and either way the person must see which row the keys act on.
    frame.state |= QStyle::State_KeyboardFocusChange | QStyle::State_HasFocus;
    frame.backgroundColor = option.palette.color(QPalette::Base);
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    painter->save();
    style->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, painter, widget);
    painter->restore();

    // On a selected row the style's ring is a shade of the selection colour laid over it, which
    // leaves it all but invisible (the sidebar's current row is always its selected one): a line
    // just inside it, in a colour that stands out from the selection, shows where the keys act.
    if (option.state & QStyle::State_Selected) {
        const QPalette::ColorGroup group = (option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
        const QColor selection = option.palette.color(group, QPalette::Highlight);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->translate(0.5, 0.5);
        painter->setPen(QPen(Tint::edge(selection, option.palette), 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(rect).adjusted(1, 1, -2, -2), 2, 2);
        painter->restore();
    }
}

void Delegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem row = option;
    row.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, row, index);
    FocusFrame::paint(painter, option, option.rect);
}

} // namespace FocusFrame

#include "UI/Common/FocusFrame.h"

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
}

void Delegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem row = option;
    row.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, row, index);
    FocusFrame::paint(painter, option, option.rect);
}

} // namespace FocusFrame

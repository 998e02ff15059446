#pragma once

#include <QStyledItemDelegate>

class QPainter;

// The keyboard focus ring of a list or tree row. Rows drawn by hand would otherwise show no sign
// of which one the arrow keys and Space act on; the ring is drawn by the style, as the desktop's
// own lists draw it.
namespace FocusFrame {

// Draws the ring around `rect` when `option` is the current row of a view that has the focus.
void paint(QPainter *painter, const QStyleOptionViewItem &option, const QRect &rect);

// The view's usual row with the ring around it, for lists whose rows are widgets laid over it.
class Delegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace FocusFrame

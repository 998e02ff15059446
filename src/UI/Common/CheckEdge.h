#pragma once

#include <QCheckBox>
#include <QColor>
#include <QStyledItemDelegate>

class QPainter;
class QStyleOptionViewItem;
class QPalette;
class QRect;
class QStyle;

// The edge of a check box, drawn over the one the style drew. Styles edge the box in a shade of
// the window colour, which on a dark scheme is nearly the row's own colour: an unticked box then
// shows nothing to tick. This edge stands out from the row by the contrast controls need, ticked,
// unticked or partly ticked, on a plain, alternate or selected row.
namespace CheckEdge {

// `box` is the indicator's rectangle as the style placed it; `row` the colour around it.
void paint(QPainter *painter, const QRect &box, const QColor &row, const QPalette &palette);
// The same edge in a colour of the caller's choosing.
void paintIn(QPainter *painter, const QRect &box, const QColor &colour);

// For a row of a list or tree the style has just drawn with `option` (initialised for its index):
// the edge of its check box, when it has one, on the row's colour.
void paintOnRow(QPainter *painter, const QStyleOptionViewItem &option);

// The rows of a list drawn as the style draws them, each row's check box edged as above.
class Rows : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// A check box whose edge is drawn as above, on the colour of the nearest widget behind it that
// fills its background.
class Box : public QCheckBox
{
    Q_OBJECT
public:
    using QCheckBox::QCheckBox;

    // The colour the box stands on.
    QColor rowColour() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The style for a menu whose items can be ticked: the application's own, but each check box of an
// item edged as above, on the item's colour (the menu's, or the highlight of the current item).
// Shared by every such menu; it lives as long as the application.
QStyle *menuStyle();

} // namespace CheckEdge

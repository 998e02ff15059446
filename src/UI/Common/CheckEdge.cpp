#include "UI/Common/CheckEdge.h"

#include "UI/Common/Symbols.h"

#include <QApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionViewItem>

namespace {

class MenuStyle final : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        if (element != CE_MenuItem) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        // The style draws an item's box from inside its drawing of the item, given nothing of the
        // item's state: what the box stands on is noted here for drawPrimitive.
        const bool current = (option->state & State_Selected) && (option->state & State_Enabled);
        m_itemColour = current ? option->palette.color(QPalette::Highlight) : panelColour(option->palette, widget);
        m_inItem = true;
        QProxyStyle::drawControl(element, option, painter, widget);
        m_inItem = false;
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        // One of a group (the tray's folders) is marked by a dot in the text's colour when chosen,
        // and by nothing when not, as menus mark such choices: only the box needs an edge.
        if (element == PE_IndicatorCheckBox && m_inItem)
            CheckEdge::paint(painter, option->rect, m_itemColour, option->palette);
    }

private:
    // The colour the style fills a menu with in this palette, read from a small drawing of its
    // panel: styles fill menus in colours of their own making (Fusion lightens the base colour).
    QColor panelColour(const QPalette &palette, const QWidget *widget) const
    {
        const auto known = m_panels.constFind(palette.cacheKey());
        if (known != m_panels.cend())
            return *known;
        QImage drawn(16, 16, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(palette.color(QPalette::Window));
        QPainter painter(&drawn);
        QStyleOption panel;
        panel.palette = palette;
        panel.rect = drawn.rect();
        baseStyle()->drawPrimitive(PE_PanelMenu, &panel, &painter, widget);
        painter.end();
        const QColor colour = drawn.pixelColor(8, 8);
        m_panels.insert(palette.cacheKey(), colour);
        return colour;
    }

    mutable bool m_inItem = false;
    mutable QColor m_itemColour;
    mutable QHash<qint64, QColor> m_panels;
};

} // namespace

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

QStyle *menuStyle()
{
    static QPointer<QStyle> style;
    if (!style) {
        style = new MenuStyle(QApplication::style()->name());
        style->setParent(qApp);
    }
    return style;
}

} // namespace CheckEdge

/*
 * Draws the plan rows: a first line with box, icon, name, badge and inline text, then a detail
 * line and notes below it. The extra lines come from item roles, and the struct Below reads them
 * and works out their height. sizeHint adds that height to the normal row, while firstLine takes
 * it off again for painting and for clicks, so the two must agree. A separate symbol function
 * keeps the icons it has drawn for reuse.
 */
#include "UI/Plan/PlanRows.h"

#include "UI/Common/CheckEdge.h"
#include "UI/Common/FocusFrame.h"
#include "UI/Common/Symbols.h"
#include "UI/Common/TextStyles.h"

#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace PlanRows {

namespace {

constexpr int lineGap = 1;

QFont captionTwo()
{
    return TextStyle::scaled(0.78, QFont::Normal);
}

QFont badgeFont()
{
    return TextStyle::scaled(0.7, QFont::Bold);
}

const QString newBadge = QStringLiteral("NEW");

// The lines below the first one: the detail, then the notes.
struct Below
{
    QString detail;
    QColor detailColour;
    QStringList notes;

    // A role that was not set reads as an empty text, an invalid colour or an empty list, so a
    // plain row gets no extra height.
    explicit Below(const QModelIndex &index)
        : detail(index.data(DetailRole).toString()),
          detailColour(index.data(DetailColourRole).value<QColor>()),
          notes(index.data(NotesRole).toStringList())
    {
    }
    // Must match the steps of y in Delegate::paint, or lines get cut off or leave gaps. If the
    // caption font is 15 high and the note font 13, a detail and two notes take 16 + 2 × 14 = 44.
    int height() const
    {
        int total = 0;
        if (!detail.isEmpty())
            total += QFontMetrics(TextStyle::caption()).height() + lineGap;
        total += int(notes.size()) * (QFontMetrics(captionTwo()).height() + lineGap);
        return total;
    }
};

// The first line's rectangle: the whole row less the lines below.
QStyleOptionViewItem firstLine(const QStyleOptionViewItem &option, const QModelIndex &index)
{
    QStyleOptionViewItem first = option;
    first.rect.setHeight(option.rect.height() - Below(index).height());
    return first;
}

} // namespace

// Each pair of name and tint is drawn once and then taken from the table. The key holds the tint
// with its alpha, so shades that differ only in opacity stay apart; without a valid tint it ends
// in the slash.
QIcon symbol(const QString &name, const QColor &tint)
{
    static QHash<QString, QIcon> drawn;
    const QString key = name + QLatin1Char('/') + (tint.isValid() ? tint.name(QColor::HexArgb) : QString());
    auto found = drawn.find(key);
    if (found == drawn.end())
        found = drawn.insert(key, tint.isValid() ? Symbols::icon(name, tint) : Symbols::icon(name));
    return *found;
}

QSize Delegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(size.height() + Below(index).height());
    return size;
}

bool Delegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                           const QModelIndex &index)
{
    // The check box sits on the first line, so clicks are judged there.
    return QStyledItemDelegate::editorEvent(event, model, firstLine(option, index), index);
}

void Delegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const Below below(index);
    const QString inlineText = index.data(InlineRole).toString();
    const bool badge = index.data(BadgeRole).toBool();

    QStyleOptionViewItem first = firstLine(option, index);
    // This fills in text, icon, check state and font, which the style needs for placing the text,
    // so it comes before the text rectangle is asked for.
    initStyleOption(&first, index);
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &first, widget);

    // What follows the text on its line takes at most half of it; the text is shortened first.
    const QFontMetrics badgeMetrics(badgeFont());
    const int badgeWidth = badge ? badgeMetrics.horizontalAdvance(newBadge) + 10 + 6 : 0;
    const QFontMetrics captionMetrics(TextStyle::caption());
    const int inlineWidth = inlineText.isEmpty() ? 0 : captionMetrics.horizontalAdvance(inlineText) + 6;
    // In a text area 200 wide, a badge of 40 and inline text of 126 would want 166 but get 100
    // reserved, and the name keeps the other 100.
    const int trailing = std::min(badgeWidth + inlineWidth, textRect.width() / 2);
    QStyleOptionViewItem title = first;
    title.rect.setRight(first.rect.right() - trailing);
    title.state &= ~QStyle::State_HasFocus; // the ring goes round the whole row, below
    style->drawControl(QStyle::CE_ItemViewItem, &title, painter, widget);
    CheckEdge::paintOnRow(painter, title);

    const QFontMetrics titleMetrics(first.font);
    // Starts 6 pixels after the name as drawn. With 100 reserved out of 200, a name 60 wide puts x
    // at 66 and one 150 wide, being shortened, at 106. The inline text then runs to the right
    // edge, so a short name leaves it more room.
    int x = textRect.left() + std::min(titleMetrics.horizontalAdvance(first.text), textRect.width() - trailing) + 6;
    const int right = first.rect.right();
    painter->save();
    if (badge && x < right) {
        const int height = badgeMetrics.height() + 2;
        const QRect pill(x, first.rect.center().y() - height / 2, badgeMetrics.horizontalAdvance(newBadge) + 10, height);
        QColor fill = Tint::accent();
        fill.setAlphaF(0.2);
        painter->setRenderHint(QPainter::Antialiasing);
        QPainterPath capsule;
        capsule.addRoundedRect(pill, height / 2.0, height / 2.0);
        painter->fillPath(capsule, fill);
        painter->setFont(badgeFont());
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(pill, Qt::AlignCenter, newBadge);
        x = pill.right() + 6;
    }
    if (!inlineText.isEmpty() && x < right) {
        painter->setFont(TextStyle::caption());
        painter->setPen(Tint::secondary());
        const QRect rect(x, first.rect.top(), right - x, first.rect.height());
        painter->drawText(rect, Qt::AlignVCenter | Qt::AlignLeft,
                          captionMetrics.elidedText(inlineText, Qt::ElideRight, rect.width()));
    }

    // The lines below start under the text, past the check box and the symbol.
    int y = first.rect.bottom() + 1;
    const int left = textRect.left();
    const int width = option.rect.right() - left;
    if (!below.detail.isEmpty()) {
        painter->setFont(TextStyle::caption());
        painter->setPen(below.detailColour.isValid() ? below.detailColour : Tint::secondary());
        const int height = captionMetrics.height();
        painter->drawText(QRect(left, y, width, height), Qt::AlignLeft | Qt::AlignVCenter,
                          captionMetrics.elidedText(below.detail, Qt::ElideRight, width));
        // The same step as in Below::height, so the notes start right after the detail, or take
        // its place when there is none.
        y += height + lineGap;
    }
    const QFontMetrics notesMetrics(captionTwo());
    for (const QString &note : below.notes) {
        painter->setFont(captionTwo());
        painter->setPen(Tint::orange());
        painter->drawText(QRect(left, y, width, notesMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          notesMetrics.elidedText(note, Qt::ElideRight, width));
        y += notesMetrics.height() + lineGap;
    }
    painter->restore();
    // Drawn last, with the painter's state restored, and given the untouched option, which still
    // has the focus state and the full row's rectangle.
    FocusFrame::paint(painter, option, option.rect);
}

} // namespace PlanRows

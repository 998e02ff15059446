/*
 * Builds one horizontal row of selection controls, indicators and plan actions, all in the
 * constructor. Nothing is connected here and the labels start empty: the owner reaches the
 * children through the public pointers to fill, show, enable and wire them. The children are
 * parented to the bar, so Qt deletes them with it.
 */
#include "UI/Plan/SelectionBar.h"

#include "UI/Common/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace {

// The accessible name is fixed to the starting title, so code that later changes a button's text
// has to set the accessible name too.
QPushButton *button(const QString &title, const QString &helpText, QWidget *parent)
{
    auto *made = new QPushButton(title, parent);
    made->setAccessibleName(title);
    made->setToolTip(helpText);
    // Return reaches Move only through the window's own rule, never as a focused button's default.
    made->setAutoDefault(false);
    return made;
}

// Where the planning pie goes (14 × 14); the window puts the pie of its plan's folder here.
QWidget *planningPieSlot(QWidget *parent)
{
    auto *slot = new QWidget(parent);
    // A fixed size holds the place in the row whether or not a pie has been put in.
    slot->setFixedSize(14, 14);
    return slot;
}

} // namespace

SelectionBar::SelectionBar(QWidget *parent) : QWidget(parent)
{
    selectAll = button(QStringLiteral("Select All"), {}, this);
    selectNone = button(QStringLiteral("Select None"), {}, this);
    summary = new QLabel(this);
    // Starting from the label's own palette changes the text colour and keeps the other roles; the
    // status label below reuses the result.
    QPalette secondary = summary->palette();
    secondary.setColor(QPalette::WindowText, Tint::secondary());
    summary->setPalette(secondary);
    rejected = new QLabel(this);
    QPalette red = rejected->palette();
    red.setColor(QPalette::WindowText, Tint::red());
    rejected->setPalette(red);
    busy = new QProgressBar(this);
    // An empty range makes the bar show endless activity instead of a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(48, 10);
    busy->setAccessibleName(QStringLiteral("Moving"));
    pie = planningPieSlot(this);
    status = new QLabel(this);
    status->setPalette(secondary);
    stop = button(QStringLiteral("Stop"), QStringLiteral("Stop planning and keep the plan shown here."), this);
    planAgain = button(QStringLiteral("Plan Again"), QStringLiteral("Work out a fresh plan for the same items."), this);
    discard = button(QStringLiteral("Discard Plan"),
                     QStringLiteral("Throw this plan away. Nothing moves. Closing the window instead keeps the plan for later."),
                     this);
    move = button(QStringLiteral("Move 0 Items"),
                  QStringLiteral("Move the ticked items. Everything can be undone from the main window or the Activity Log."), this);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->addWidget(selectAll);
    row->addWidget(selectNone);
    row->addWidget(summary);
    row->addWidget(rejected);
    // The stretch takes the spare width, keeping selection on the left and the indicators and
    // actions on the right.
    row->addStretch(1);
    row->addWidget(busy);
    row->addWidget(pie);
    row->addWidget(status);
    row->addWidget(stop);
    row->addWidget(planAgain);
    row->addWidget(discard);
    row->addWidget(move);
}

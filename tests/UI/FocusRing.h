#pragma once

// Whether a list or tree shows which row the keys act on: the view is drawn with the keyboard and
// without it, in a window that stays active throughout, and the two pictures must differ along the
// edge of the current row, and nowhere away from it. With a contrast given, a pixel counts as part
// of the ring only when it stands out from what was there without the focus by that much.

#include <QAbstractItemView>
#include <QApplication>
#include <QImage>
#include <QTest>

#include "UI/Common/Symbols.h"

namespace FocusRing {

inline QImage drawn(QAbstractItemView *view)
{
    view->viewport()->update();
    QApplication::processEvents();
    return view->viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Empty when the ring is there; otherwise what is wrong with it.
inline QString missingAround(QAbstractItemView *view, const QModelIndex &row, double contrast = 1.0)
{
    QWidget *window = view->window();
    window->show();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window))
        return QStringLiteral("the window never became active");
    view->setCurrentIndex(row);
    view->scrollTo(row);
    // Something else in the window takes the keyboard for the picture without it.
    auto *elsewhere = new QWidget(window);
    elsewhere->setFocusPolicy(Qt::StrongFocus);
    elsewhere->setGeometry(0, 0, 1, 1);
    elsewhere->show();
    elsewhere->setFocus();
    if (!QTest::qWaitFor([&] { return elsewhere->hasFocus(); }, 2000))
        return QStringLiteral("the focus never left the view");
    const QImage without = drawn(view);
    view->setFocus(Qt::TabFocusReason);
    if (!QTest::qWaitFor([&] { return view->hasFocus(); }, 2000))
        return QStringLiteral("the view never took the focus");
    const QImage with = drawn(view);
    delete elsewhere;
    if (const QString folder = qEnvironmentVariable("KELVORY_SCREENSHOTS"); !folder.isEmpty()) {
        const QString name = QStringLiteral("%1/%2-%3-row%4").arg(folder, QString::fromLatin1(QTest::currentTestFunction()),
                                                                  QString::fromLatin1(QTest::currentDataTag()))
                                 .arg(row.row());
        with.save(name + QStringLiteral("-focused.png"));
        without.save(name + QStringLiteral("-unfocused.png"));
    }
    if (with.size() != without.size())
        return QStringLiteral("the view changed size");

    // The whole row, across every column.
    QRect rect = view->visualRect(row);
    rect.setLeft(0);
    rect.setRight(view->viewport()->width() - 1);
    const QRect near = rect.adjusted(-3, -3, 3, 3);
    const QRect inner = rect.adjusted(4, 4, -4, -4);
    int onEdge = 0;
    int away = 0;
    for (int y = 0; y < with.height(); ++y) {
        for (int x = 0; x < with.width(); ++x) {
            if (with.pixel(x, y) == without.pixel(x, y))
                continue;
            if (!near.contains(x, y))
                ++away;
            else if (!inner.contains(x, y) && Tint::contrast(with.pixelColor(x, y), without.pixelColor(x, y)) >= contrast)
                ++onEdge;
        }
    }
    if (away > 0)
        return QStringLiteral("%1 pixels away from the current row changed with the focus").arg(away);
    // A ring runs along at least the row's long sides.
    if (onEdge < rect.width())
        return QStringLiteral("only %1 pixels along the row's %2 px edge changed with the focus (by %3:1 or more)")
            .arg(onEdge)
            .arg(rect.width())
            .arg(contrast);
    return {};
}

} // namespace FocusRing

#pragma once

#include "App/BeforeOutline.h"

#include <QSet>
#include <QString>
#include <QTreeWidget>

// The Before column: the watched folder as it is, its folders and the items the plan mentions,
// with a mark on everything the plan changes. Its only control is opening and closing folders,
// which lives in the window's set of open paths.
class BeforeColumn : public QTreeWidget
{
    Q_OBJECT
public:
    explicit BeforeColumn(QSet<QString> *expanded, QWidget *parent = nullptr);

    // Rebuilds the list under one section headed `header`.
    void showOutline(const BeforeOutline::Result &outline, const QString &header);

    // The row of a folder by its path, or of a top item by its name; none when not shown.
    QTreeWidgetItem *folderRow(const QString &path) const;
    QTreeWidgetItem *topItemRow(const QString &name) const;

private:
    QTreeWidgetItem *folderItem(const BeforeOutline &node);
    void openedOrClosed(QTreeWidgetItem *item, bool open);

    QSet<QString> *m_expanded;
    bool m_updating = false;
};

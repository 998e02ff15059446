#pragma once

#include "Plan/PlanTypes.h"

#include <QSet>
#include <QString>
#include <QTreeWidget>

struct PlanTree;

// The After column: the plan's folder changes, the proposed tree with the moves filed under each
// folder, the moves without a destination, and what stays, could not be moved or got no decision.
// Every move and folder change carries a tick, and the ticks are the window's own sets: what is
// ticked here is exactly what Move carries out. Folders open and close through the window's set
// of open paths.
class AfterColumn : public QTreeWidget
{
    Q_OBJECT
public:
    struct State
    {
        QSet<QString> *selected;        // ticked moves, by item key
        QSet<QString> *selectedChanges; // ticked folder changes, by folder
        QSet<QString> *expanded;        // open folders, by path
    };

    explicit AfterColumn(State state, QWidget *parent = nullptr);

    // Rebuilds the list from the plan; `treeHeader` heads the tree section.
    void showPlan(const ValidatedPlan &plan, const QString &treeHeader);
    // The ticks changed outside the list (Select All, Select None): every box follows.
    void refreshTicks();

    // The row of a folder change, a tree folder or a move, by its key; none when not shown.
    QTreeWidgetItem *folderChangeRow(const QString &folder) const;
    QTreeWidgetItem *folderRow(const QString &path) const;
    QTreeWidgetItem *moveRow(const QString &itemKey) const;
    // The titles of the sections shown, in order.
    QStringList sectionTitles() const;

Q_SIGNALS:
    // The person ticked or unticked something here.
    void ticksChanged();

private:
    QTreeWidgetItem *section(const QString &title);
    QTreeWidgetItem *folderItem(const PlanTree &node, const QMap<QString, QString> &newFolders);
    QTreeWidgetItem *moveItem(const ValidatedPlan::Move &move);
    QTreeWidgetItem *find(int kind, const QString &key) const;
    void ticked(QTreeWidgetItem *item);
    void openedOrClosed(QTreeWidgetItem *item, bool open);

    State m_state;
    bool m_updating = false;
};

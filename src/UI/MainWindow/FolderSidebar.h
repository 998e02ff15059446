#pragma once

#include <QWidget>

class AppModel;
class FolderRow;
class QListWidget;
class QListWidgetItem;
class QToolButton;
class WatchedFolder;

// The sidebar of the main window: the watched folders, one row each, bound to the model's
// selection; the drop target for folders dragged in; the buttons and context menu that add,
// reveal and stop watching folders.
class FolderSidebar : public QWidget
{
    Q_OBJECT
public:
    explicit FolderSidebar(AppModel &model, QWidget *parent = nullptr);

    QListWidget *list() const { return m_list; }
    // The row of each listed folder, in the model's order.
    QList<FolderRow *> rows() const;
    // Whether a drag of folders hovers over the list.
    bool isDropTargeted() const { return m_isDropTargeted; }
    QToolButton *addButton() const { return m_add; }
    QToolButton *removeButton() const { return m_remove; }
    // The context menu a row offers (tests open it without a pointer).
    void showRowMenu(WatchedFolder &folder, const QPoint &globalPosition);

    // The texts of the drop highlight and the two buttons' help.
    static inline const QString addHelp =
        QStringLiteral("Watch another folder (or drag one from your file manager into this list)");
    static inline const QString removeHelp = QStringLiteral("Stop watching the selected folder. Nothing in it is touched.");

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void showSelection();
    void setDropTargeted(bool targeted);
    WatchedFolder *folderAt(const QPoint &viewportPosition) const;

    AppModel &m_model;
    QListWidget *m_list;
    QWidget *m_highlight;
    QToolButton *m_add;
    QToolButton *m_remove;
    bool m_isDropTargeted = false;
    bool m_showingSelection = false;
};

#pragma once

#include <QDialog>
#include <QMainWindow>
#include <QPointer>

#include <functional>

class AppModel;
class CurrentFolderWatch;
class FolderSidebar;
class Organiser;
class QAction;
class QScrollArea;
class QSplitter;
class QStackedWidget;
class QToolBar;
class QWindow;
class StatusHeader;
class WatchedFolder;

// The main window: the folder sidebar beside the detail column of the selected folder (the
// welcome steps while no folder is watched), the toolbar that starts and stops the manual runs
// and pauses the folder, and the two sheets: the Restructure setup and the new-folder choice.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // `openWindow` opens (or brings forward) the window of a scene by its id, as the person asked;
    // `presentWindow` does so for a window that comes forward by itself (a plan arriving).
    MainWindow(AppModel &model, std::function<void(const QString &)> openWindow,
               std::function<void(const QString &)> presentWindow, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The bodies of the two sheets, made afresh for each presentation and given the organiser or
    // folder the sheet was opened for, so that an answer reaches that one whatever is selected
    // by then. A body ends its sheet by emitting `finished()` or closing its window.
    struct SheetBodies
    {
        std::function<QWidget *(AppModel &, Organiser &, QWidget *)> restructure;
        std::function<QWidget *(AppModel &, WatchedFolder &, QWidget *)> newFolderChoice;
    };
    static SheetBodies standardSheetBodies();
    // Read at each presentation (tests hand in their own).
    SheetBodies sheetBodies = standardSheetBodies();

    // Whether the detail column shows the welcome steps: no folder, and none still being restored.
    static bool showsWelcome(const AppModel &model);

    // The parts tests look at.
    FolderSidebar *sidebar() const { return m_sidebar; }
    StatusHeader *statusHeader() const { return m_header; }
    QWidget *connectionCard() const { return m_connection; }
    QStackedWidget *detail() const { return m_detail; }
    QToolBar *toolbar() const { return m_toolbar; }
    QAction *stopPlanningAction() const { return m_stop; }
    QAction *organiseAction() const { return m_organise; }
    QAction *restructureAction() const { return m_restructure; }
    QAction *pauseAction() const { return m_pause; }
    // The sheet on screen, if any, and the folder or organiser it was opened for.
    QDialog *sheet() const { return m_sheet; }
    WatchedFolder *sheetFolder() const { return m_sheetFolder; }
    Organiser *sheetOrganiser() const { return m_sheetOrganiser; }

    static inline const QString stopHelp =
        QStringLiteral("Stop Planning: stop working out the plan. Nothing has moved yet.");
    static inline const QString organiseHelp = QStringLiteral(
        "Organise: file every loose item at the top level into your folders. You review the plan first.");
    static inline const QString restructureHelp = QStringLiteral(
        "Restructure: rethink the folders themselves, up to two levels deep. You review the plan first.");

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class SheetKind { None, Restructure, NewFolderChoice };

    void buildToolbar();
    std::function<void()> openSettingsCommand() const;
    QWidget *welcomePage(); // built on first use
    void refresh();
    void updateSheets();
    void openRestructureSheet();
    void openNewFolderChoiceSheet(WatchedFolder &folder);
    QDialog *makeSheet(QWidget *body, int width, bool refusesDismissal);
    void closeSheet();
    void holdSelectionWhileAsking();
    void sheetFinished(QDialog *sheet);

    AppModel &m_model;
    std::function<void(const QString &)> m_openWindow;
    std::function<void(const QString &)> m_presentWindow;
    QSplitter *m_split;
    FolderSidebar *m_sidebar;
    QStackedWidget *m_detail;
    QWidget *m_welcome = nullptr;
    QWidget *m_connection;
    QWidget *m_folderSettings;
    QScrollArea *m_cards;
    StatusHeader *m_header;
    QToolBar *m_toolbar;
    QAction *m_stop;
    QAction *m_organise;
    QAction *m_restructure;
    QAction *m_pause;
    CurrentFolderWatch *m_watch;

    QPointer<QWindow> m_watchedWindow;
    bool m_blocked = false; // a modal dialog is up over the window
    QPointer<QDialog> m_sheet;
    SheetKind m_sheetKind = SheetKind::None;
    QPointer<WatchedFolder> m_sheetFolder;
    QPointer<Organiser> m_sheetOrganiser;
};

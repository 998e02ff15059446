// The menu commands and the tray menu, offscreen, over a real model: titles, ticks, enabled states
// and which tray items show, as the folders, the selection, runs, plans and pauses change.

#include "../App/ModelHarness.h"
#include "BoxEdge.h"

#include "Platform/FileSystem.h"
#include "Runtime/TextExits.h"
#include "UI/AppCommands.h"
#include "UI/Taskbar.h"
#include "UI/Scenes.h"
#include "UI/TrayIcon.h"

#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>

namespace {

// A run with `moves` moves of which `undone` are undone, plus `folderChanges` created folders.
RunSnapshot runWith(int moves, int undone, int folderChanges = 0)
{
    RunSnapshot run;
    run.runID = QUuid::createUuid();
    for (int i = 0; i < moves; ++i) {
        EntrySnapshot entry;
        entry.change.kind = JournalChange::Kind::Move;
        if (i < undone)
            entry.undoneAt = QDateTime::currentDateTime();
        run.entries.push_back(entry);
    }
    for (int i = 0; i < folderChanges; ++i) {
        EntrySnapshot entry;
        entry.change.kind = JournalChange::Kind::FolderCreated;
        run.entries.push_back(entry);
    }
    return run;
}

// A menu title as it reads, without the "&" that marks its mnemonic.
QString plain(const QString &title)
{
    return QString(title).remove(QLatin1Char('&'));
}

// The enabled commands of the Organiser menu, by title.
QStringList enabled(AppCommands &commands)
{
    commands.refresh();
    QStringList titles;
    for (QAction *action : {&commands.organise, &commands.restructure, &commands.stopPlanning, &commands.reviewPlan,
                            &commands.undo, &commands.activityLog, &commands.pause, &commands.pauseAll,
                            &commands.addFolder, &commands.mainWindow}) {
        if (action->isEnabled())
            titles.append(plain(action->text()));
    }
    return titles;
}

// The tray menu as it shows: each visible item's title ("[off]" when disabled, "▸" with a submenu),
// separators as "—".
QStringList shown(TrayIcon &tray)
{
    tray.refresh();
    QStringList items;
    for (QAction *action : tray.menu().actions()) {
        if (!action->isVisible())
            continue;
        if (action->isSeparator()) {
            items.append(QStringLiteral("—"));
            continue;
        }
        QString item = action->text();
        if (action->menu())
            item += QStringLiteral(" ▸");
        if (!action->isEnabled())
            item += QStringLiteral(" [off]");
        items.append(item);
    }
    return items;
}

// How far the box of `action` stands out from its menu, as the menu draws it at `scale`: the
// weakest contrast along the middle of the box's left edge (the first pixel along the item's
// middle line that is not the item's colour) with the item two points to its left.
double boxContrast(QMenu &menu, QAction *action, int scale, const QString &shot)
{
    menu.ensurePolished();
    menu.resize(menu.sizeHint());
    const QImage image = BoxEdge::drawn(&menu, scale);
    BoxEdge::keep(image, shot + QStringLiteral(".png"));
    const QRect item = menu.actionGeometry(action);
    const int middle = item.center().y() * scale;
    const int start = (item.left() + 2) * scale;
    const QColor itemColour = image.pixelColor(start, middle);
    int edge = -1;
    for (int x = start; x < (item.left() + item.width() / 3) * scale && edge < 0; ++x) {
        if (image.pixelColor(x, middle) != itemColour)
            edge = x;
    }
    if (edge < 0)
        return 1.0; // no box drawn at all
    double weakest = 21;
    for (int y = middle - 2 * scale; y <= middle + 2 * scale; ++y)
        weakest = std::min(weakest, Tint::contrast(image.pixelColor(edge, y), image.pixelColor(edge - 2 * scale, y)));
    return weakest;
}

// The strongest contrast of what is drawn in the first third of `action`'s item with the item.
double markContrast(QMenu &menu, QAction *action, int scale, const QString &shot)
{
    menu.ensurePolished();
    menu.resize(menu.sizeHint());
    const QImage image = BoxEdge::drawn(&menu, scale);
    BoxEdge::keep(image, shot + QStringLiteral(".png"));
    const QRect item = menu.actionGeometry(action);
    const int middle = item.center().y() * scale;
    const QColor itemColour = image.pixelColor((item.left() + 2) * scale, middle);
    double strongest = 1;
    for (int x = (item.left() + 2) * scale; x < (item.left() + item.width() / 3) * scale; ++x)
        strongest = std::max(strongest, Tint::contrast(image.pixelColor(x, middle), itemColour));
    return strongest;
}

} // namespace

class AppCommandsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A tray is there: the tray menu is what these read.
        Taskbar::setTrayHostForTesting(true);
    }

    void undoTitleCountsTheMovesStillInPlace_data()
    {
        QTest::addColumn<int>("moves");
        QTest::addColumn<int>("undone");
        QTest::addColumn<int>("folderChanges");
        QTest::addColumn<QString>("title");
        QTest::newRow("three moves, one undone") << 3 << 1 << 0 << "Undo Last Run (2 items)";
        QTest::newRow("one move") << 1 << 0 << 2 << "Undo Last Run (1 item)";
        QTest::newRow("every move undone") << 2 << 2 << 0 << "Undo Last Run (0 items)";
        QTest::newRow("only folder changes") << 0 << 0 << 2 << "Undo Last Run (0 items)";
    }

    void undoTitleCountsTheMovesStillInPlace()
    {
        QFETCH(int, moves);
        QFETCH(int, undone);
        QFETCH(int, folderChanges);
        QFETCH(QString, title);
        QCOMPARE(AppCommands::undoTitle(runWith(moves, undone, folderChanges)), title);
        QCOMPARE(AppCommands::undoTitle(std::nullopt), QStringLiteral("Undo Last Run"));
    }

    void withNoFolderOnlyWhatNeedsNoneIsEnabled()
    {
        ModelHarness harness;
        AppModel &model = harness.make();
        harness.bootstrap();
        Scenes scenes;
        AppCommands commands(model, scenes);
        QCOMPARE(enabled(commands), (QStringList{"Review Plan…", "Activity Log", "Add Watched Folder…", "Main Window"}));
        QCOMPARE(plain(commands.pause.text()), QStringLiteral("Pause “\u2068Folder\u2069”"));
        QCOMPARE(plain(commands.pauseAll.text()), QStringLiteral("Pause All Folders"));
        QCOMPARE(plain(commands.undo.text()), QStringLiteral("Undo Last Run"));
        // The idle organiser follows the global pause.
        harness.settings->setIsPaused(true);
        commands.refresh();
        QVERIFY(commands.pause.isChecked());
        QVERIFY(!commands.pause.isEnabled());
    }

    void commandsFollowTheModel()
    {
        ModelHarness harness;
        TestSupport::Folder watched;
        watched.makeFolder("Letters");
        watched.write("letter.txt", "Dear Sam, thank you for the parcel.");
        harness.store(watched.path());
        AppModel &model = harness.make();
        Scenes scenes;
        AppCommands commands(model, scenes);
        harness.bootstrap();

        // A folder watched: Organise and Restructure, the pause item with its name.
        const QString name = Path::lastComponent(watched.path());
        QCOMPARE(enabled(commands), (QStringList{"Organise…", "Restructure…", "Review Plan…", "Activity Log",
                                                 QStringLiteral("Pause “\u2068%1\u2069”").arg(name), "Pause All Folders",
                                                 "Add Watched Folder…", "Main Window"}));
        QVERIFY(!commands.pause.isChecked());

        // While a run plans: Stop Planning instead of Organise and Restructure; it stops the run.
        harness.api.scripted.push_back({LocalHTTPServer::Reply::Kind::Hang, 200, {}, {}, 0});
        commands.organise.trigger();
        Organiser &organiser = harness.folder(0)->organiser();
        QVERIFY(organiser.isManualRunActive());
        QVERIFY(enabled(commands).contains("Stop Planning"));
        QVERIFY(!enabled(commands).contains("Organise…"));
        QVERIFY(!enabled(commands).contains("Restructure…"));
        commands.stopPlanning.trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!organiser.isManualRunActive(), 10000);
        QTRY_VERIFY(commands.organise.isEnabled());
        QVERIFY(!commands.stopPlanning.isEnabled());

        // Paused: the item is ticked; choosing it again resumes.
        commands.pause.trigger();
        QVERIFY(organiser.isPaused());
        QTRY_VERIFY(commands.pause.isChecked());
        QCOMPARE(plain(commands.pauseAll.text()), QStringLiteral("Resume All Folders"));
        commands.pause.trigger();
        QVERIFY(!organiser.isPaused());
        QTRY_VERIFY(!commands.pause.isChecked());
    }

    void pauseAllGivesEveryFolderItsOwnFlag()
    {
        ModelHarness harness;
        TestSupport::Folder first;
        TestSupport::Folder second;
        const QUuid a = harness.store(first.path());
        harness.store(second.path());
        AppModel &model = harness.make();
        harness.bootstrap();
        Scenes scenes;
        AppCommands commands(model, scenes);

        // One paused by its own flag, one not: Pause All pauses both, then Resume All resumes both.
        harness.settings->setPaused(a, true);
        commands.refresh();
        QCOMPARE(plain(commands.pauseAll.text()), QStringLiteral("Pause All Folders"));
        commands.pauseAll.trigger();
        QVERIFY(harness.folder(0)->organiser().isPaused() && harness.folder(1)->organiser().isPaused());
        QTRY_COMPARE(plain(commands.pauseAll.text()), QStringLiteral("Resume All Folders"));
        commands.pauseAll.trigger();
        QVERIFY(!harness.folder(0)->organiser().isPaused() && !harness.folder(1)->organiser().isPaused());

        // Folders without a flag of their own follow the global pause; resuming gives each its own.
        QList<SettingsStore::StoredFolder> stored = harness.settings->watchedFolders();
        for (SettingsStore::StoredFolder &entry : stored)
            entry.paused.reset();
        harness.settings->setWatchedFolders(stored);
        harness.settings->setIsPaused(true);
        QTRY_COMPARE(plain(commands.pauseAll.text()), QStringLiteral("Resume All Folders"));
        commands.pauseAll.trigger();
        QVERIFY(harness.settings->isPaused());
        for (const SettingsStore::StoredFolder &entry : harness.settings->watchedFolders())
            QCOMPARE(entry.paused, std::optional<bool>(false));
        QVERIFY(!model.allPaused());
    }

    // The checkable items of the menus Qt draws itself (the Organiser menu's Pause, the tray's Pause
    // and its folders when no panel draws the tray menu), ticked and not, light and dark, 1× and 2×.
    void menuBoxesStandOut_data()
    {
        BoxEdge::schemesAndScales();
    }
    void menuBoxesStandOut()
    {
        QFETCH(bool, dark);
        QFETCH(int, scale);
        const BoxEdge::Scheme scheme(dark);
        ModelHarness harness;
        TestSupport::Folder first;
        TestSupport::Folder second;
        const QUuid paused = harness.store(first.path());
        harness.store(second.path());
        AppModel &model = harness.make();
        harness.bootstrap();
        model.setSelectedFolderID(paused);
        Scenes scenes;
        AppCommands commands(model, scenes);
        QMainWindow window;
        AppCommands::install(window);
        QMenu *organiser = nullptr;
        for (QAction *entry : window.menuBar()->actions()) {
            if (plain(entry->text()) == QStringLiteral("Organiser"))
                organiser = entry->menu();
        }
        QVERIFY(organiser);
        TrayIcon tray(model, scenes);

        const QString look = QStringLiteral("%1-%2x").arg(dark ? QStringLiteral("dark") : QStringLiteral("light")).arg(scale);
        QList<QPair<QString, double>> edges;
        for (bool isPaused : {false, true}) {
            harness.settings->setPaused(paused, isPaused);
            commands.refresh();
            tray.refresh();
            QCOMPARE(commands.pause.isChecked(), isPaused);
            const QString state = isPaused ? QStringLiteral("ticked") : QStringLiteral("unticked");
            edges.append({QStringLiteral("Organiser ▸ Pause, ") + state,
                          boxContrast(*organiser, &commands.pause, scale, QStringLiteral("menu-organiser-%1-%2").arg(state, look))});
            edges.append({QStringLiteral("tray ▸ Pause, ") + state,
                          boxContrast(tray.menu(), &tray.pause, scale, QStringLiteral("menu-tray-%1-%2").arg(state, look))});
            // The current item, as the keyboard or the pointer makes it: on the highlight.
            organiser->setActiveAction(&commands.pause);
            edges.append({QStringLiteral("Organiser ▸ Pause, current, ") + state,
                          boxContrast(*organiser, &commands.pause, scale, QStringLiteral("menu-organiser-current-%1-%2").arg(state, look))});
            organiser->setActiveAction(nullptr);
        }
        // The chosen folder of several is marked by a dot, as a menu marks one choice of a group.
        const QList<QAction *> folders = tray.folderPicker.actions();
        QCOMPARE(folders.size(), 2);
        for (QAction *folder : folders) {
            if (folder->isChecked())
                edges.append({QStringLiteral("tray ▸ the chosen folder's dot"),
                              markContrast(tray.folderPicker, folder, scale, QStringLiteral("menu-folders-%1").arg(look))});
        }
        for (const auto &[what, ratio] : edges)
            QVERIFY2(ratio >= Tint::controlContrast, qPrintable(QStringLiteral("%1: the box's edge is %2:1").arg(what).arg(ratio, 0, 'f', 2)));
    }

    void theMainWindowShowsTheMenus()
    {
        ModelHarness harness;
        AppModel &model = harness.make();
        Scenes scenes;
        QMainWindow alone;
        AppCommands::install(alone); // no commands yet: a window alone gets no menu bar
        QVERIFY(alone.findChild<QMenuBar *>() == nullptr);

        AppCommands commands(model, scenes);
        QMainWindow window;
        AppCommands::install(window);
        QStringList menus;
        for (QAction *menu : window.menuBar()->actions())
            menus.append(menu->text());
        QCOMPARE(menus, (QStringList{"&File", "&Organiser", "&Window"}));
        QStringList organiser;
        for (QAction *action : window.menuBar()->actions().at(1)->menu()->actions())
            organiser.append(action->isSeparator() ? QStringLiteral("—") : action->text() + " " + action->shortcut().toString());
        // Each item has a letter of its own that chooses it in the open menu.
        QCOMPARE(organiser, (QStringList{"&Add Watched Folder… Ctrl+O", "—", "&Organise… Ctrl+Shift+R", "&Restructure… Ctrl+Alt+R",
                                         "S&top Planning Ctrl+.", "Re&view Plan… Ctrl+L", "—", "&Undo Last Run Ctrl+Alt+Z",
                                         "Activity &Log Ctrl+Shift+L", "—", "&Pause “\u2068Folder\u2069” Ctrl+Shift+P",
                                         "Pause All Fol&ders Ctrl+Alt+Shift+P"}));
        QStringList file;
        for (QAction *action : window.menuBar()->actions().at(0)->menu()->actions())
            file.append(action->isSeparator() ? QStringLiteral("—") : action->text() + " " + action->shortcut().toString());
        QCOMPARE(file, (QStringList{"&Settings… Ctrl+,", "—", "&Close and Keep Watching Ctrl+Q", "&Quit Completely Ctrl+Shift+Q"}));
        QCOMPARE(window.menuBar()->actions().at(2)->menu()->actions(), QList<QAction *>{&commands.mainWindow});
        QCOMPARE(commands.mainWindow.shortcut(), QKeySequence(Qt::CTRL | Qt::Key_0));
    }

    // A folder name of 255 characters (the most a name may have) made the Organiser menu 1,907 px
    // wide on a 1,280 px screen, its shortcut off it, and the panel's labels 270 characters long.
    // Every menu holding the name fits the screen; the whole name is still there to be read.
    // Also run at twice the scale (tst_appcommands_2x).
    void aLongFolderNameKeepsEveryMenuOnTheScreen()
    {
        ModelHarness harness;
        AppModel &model = harness.make();
        harness.bootstrap();
        QString name = QStringLiteral("Quarterly reports and receipts WWWW ");
        while (name.size() < 245)
            name += QStringLiteral("MW receipts ");
        name = name.left(244) + QStringLiteral(" final-2026");
        QCOMPARE(name.size(), 255);
        TestSupport::Folder parent;
        TestSupport::await(model.addFolder(parent.makeFolder(name)));
        TestSupport::await(model.addFolder(parent.makeFolder(QStringLiteral("Home"))));
        model.setSelectedFolderID(harness.folder(0)->id());

        Scenes scenes;
        AppCommands commands(model, scenes);
        commands.refresh();
        QMainWindow window;
        AppCommands::install(window);
        TrayIcon tray(model, scenes);
        tray.refresh();

        // The narrowest screen Kelvory is tried on: 1,280 px at 1×, and 2,560 device pixels (1,280
        // logical) at 2×. The offscreen screen is narrower than any desktop's.
        constexpr int screenWidth = 1280;
        QList<QMenu *> menus{&tray.menu(), tray.folderLine.menu()};
        for (QAction *menu : window.menuBar()->actions())
            menus.append(menu->menu());
        int cut = 0;
        for (QMenu *menu : menus) {
            QVERIFY(menu);
            menu->ensurePolished();
            const int width = menu->sizeHint().width();
            QVERIFY2(width <= screenWidth, qPrintable(QStringLiteral("“%1” is %2 px wide on a screen of %3 px")
                                                          .arg(menu->title()).arg(width).arg(screenWidth)));
            for (int at = 0; at < menu->actions().size(); ++at) {
                QAction *action = menu->actions().at(at);
                const QString label = action->text().remove(QChar(0x2068)).remove(QChar(0x2069));
                if (!label.contains(QStringLiteral("Quarterly")))
                    continue;
                // The label keeps both ends of the name, cut in the middle, and stays short for a
                // panel, which draws it on one line.
                QVERIFY2(label.contains(QStringLiteral("Quarterly reports")) && label.contains(QStringLiteral("final-2026")) &&
                             label.contains(Text::ellipsis),
                         qPrintable(label));
                QVERIFY2(Text::menuLabel(label).size() < 80, qPrintable(label));
                // The tooltip holds the whole name (Qt 6.4 gives a menu item no accessible description;
                // the main window's sidebar and title read it whole).
                QVERIFY2(action->toolTip().contains(name), qPrintable(action->toolTip()));
                ++cut;
            }
        }
        // Organise, Restructure, the folder line, Pause and the picker's entry in the tray; Pause in
        // the Organiser menu.
        QCOMPARE(cut, 6);
    }

    void trayMenuFollowsTheFolders()
    {
        ModelHarness harness;
        AppModel &model = harness.make();
        harness.bootstrap();
        Scenes scenes;
        TrayIcon tray(model, scenes);

        // No folder watched.
        const QStringList noFolder{"Open Kelvory", "—", "Organise “\u2068Folder\u2069”… [off]", "Restructure “\u2068Folder\u2069”… [off]",
                                   "Undo Last Run [off]", "Activity Log", "—", "Pause “\u2068Folder\u2069” [off]",
                                   "Pause All Folders [off]", "—", "Settings…", "—", "Quit Kelvory Completely"};
        QCOMPARE(shown(tray), noFolder);
        harness.settings->setShowDockIcon(false);
        QStringList withoutTaskbar = noFolder;
        withoutTaskbar.insert(withoutTaskbar.indexOf("Settings…") + 1, "Show in Taskbar");
        QCOMPARE(shown(tray), withoutTaskbar);
        QCOMPARE(tray.settings.shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
        QCOMPARE(tray.quit.shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Q));
        harness.settings->setShowDockIcon(true);

        // One folder: a line to read.
        TestSupport::Folder parent;
        TestSupport::await(model.addFolder(parent.makeFolder("Work")));
        QCOMPARE(shown(tray).mid(0, 5), (QStringList{"Open Kelvory", "—", "Folder: \u2068Work\u2069 [off]", "Organise “\u2068Work\u2069”…", "Restructure “\u2068Work\u2069”…"}));

        // Two: a picker; choosing the other switches every folder item to it.
        TestSupport::await(model.addFolder(parent.makeFolder("Home")));
        model.setSelectedFolderID(harness.folder(0)->id());
        QCOMPARE(shown(tray).at(2), QStringLiteral("Folder: \u2068Work\u2069 ▸"));
        QMenu *picker = tray.folderLine.menu();
        QStringList choices;
        for (QAction *choice : picker->actions())
            choices.append(choice->text() + (choice->isChecked() ? " ✓" : ""));
        QCOMPARE(choices, (QStringList{"Work ✓", "Home"}));
        picker->actions().at(1)->trigger();
        QCOMPARE(model.selectedFolderID(), std::optional<QUuid>(harness.folder(1)->id()));
        QCOMPARE(shown(tray).mid(2, 3), (QStringList{"Folder: \u2068Home\u2069 ▸", "Organise “\u2068Home\u2069”…", "Restructure “\u2068Home\u2069”…"}));

        // A plan waiting in the selected folder: Review Plan… shows.
        harness.folder(1)->organiser().setLatestPlan(ValidatedPlan{});
        QVERIFY(shown(tray).contains("Review Plan…"));
        harness.folder(1)->organiser().setLatestPlan(std::nullopt);
        QVERIFY(!shown(tray).contains("Review Plan…"));
    }
};

QTEST_MAIN(AppCommandsTest)
#include "tst_appcommands.moc"

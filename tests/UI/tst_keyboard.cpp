// The windows by keyboard and through the accessibility tree, offscreen over a real model: names
// from the disk shown as they are, Ctrl+W and Escape, no unnamed tab stops, the keyboard's way
// into menus, and what a screen reader is told about windows, sheets, badges and buttons.

#include "../App/ModelHarness.h"
#include "FocusRing.h"
#include "ShownLine.h"

#include "UI/Activity/ActivityLogWindow.h"
#include "Runtime/Text.h"
#include "Runtime/TextExits.h"
#include "UI/AppCommands.h"
#include "UI/Common/AccessKeys.h"
#include "UI/Common/ColourScheme.h"
#include "UI/Common/OutsideText.h"
#include "UI/Common/Symbols.h"
#include "UI/MainWindow/FolderAccessCard.h"
#include "UI/MainWindow/FolderRow.h"
#include "UI/MainWindow/FolderSidebar.h"
#include "UI/MainWindow/MainWindow.h"
#include "UI/MainWindow/WelcomeView.h"
#include "UI/Plan/PlanWindow.h"
#include "UI/Scenes.h"
#include "UI/Settings/SettingsWindow.h"
#include "UI/TrayIcon.h"
#include "Watch/FolderScanner.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QDialog>
#include <QSet>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTreeView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QScopeGuard>
#include <QStyle>
#include <QTest>
#include <QToolButton>
#include <QHash>
#include <QTabWidget>
#include <QRadioButton>
#include <QPushButton>
#include <QCheckBox>
#include <QTextDocument>
#include <QToolBar>
#include <QScreen>
#include <QWindow>

namespace {

using ShownLine::shownToolTip;

// What a menu or button shows for `text`: "&&" is an "&", a single "&" only marks the mnemonic.
QString shownText(const QString &text)
{
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        shown.append(text.at(i));
    }
    return shown;
}

bool settled(AppModel &model)
{
    return QTest::qWaitFor([&] {
        if (model.isRestoring())
            return false;
        for (WatchedFolder *folder : model.folders()) {
            if (!folder->organiser().isWatching() || !folder->organiser().phase().is(Organiser::Phase::Kind::Idle))
                return false;
        }
        return true;
    }, 20000);
}

// Every control that Tab reaches in `window` must be named for a screen reader, or typed text and
// focus go somewhere nobody can see.
QStringList unnamedTabStops(QWidget *window)
{
    QStringList unnamed;
    QWidget *widget = window;
    do {
        widget = widget->nextInFocusChain();
        if (widget == window || !widget->isVisibleTo(window) || !widget->isEnabled()
            || !(widget->focusPolicy() & Qt::TabFocus))
            continue;
        // A spin box's field is read out as the spin box it stands in for.
        QWidget *named = widget->parentWidget() && widget->parentWidget()->inherits("QAbstractSpinBox") ? widget->parentWidget() : widget;
        QAccessibleInterface *item = QAccessible::queryAccessibleInterface(named);
        if (!item || item->text(QAccessible::Name).trimmed().isEmpty())
            unnamed.append(QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char('/') + widget->objectName());
    } while (widget != window);
    return unnamed;
}

QMenu *openPopup()
{
    QMenu *menu = nullptr;
    if (!QTest::qWaitFor([&] { return (menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) != nullptr; }, 2000))
        return nullptr;
    return menu;
}

// What is wrong with the access keys of `window`'s shown buttons and check boxes: one without a
// letter, a letter two of them share, a letter of a menu in its menu bar.
QStringList accessKeyProblems(QWidget *window)
{
    QHash<QString, QString> holders;
    QStringList problems;
    if (auto *bar = window->findChild<QMenuBar *>()) {
        for (QAction *menu : bar->actions())
            holders.insert(QKeySequence::mnemonic(menu->text()).toString(), QStringLiteral("the menu ") + menu->text());
    }
    int counted = 0;
    for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
        if (button->window() != window || !button->isVisibleTo(window) || button->text().isEmpty())
            continue;
        // Every labelled kind: push buttons, check boxes, radio buttons and the sheets' drawn choices.
        if (qobject_cast<QToolButton *>(button))
            continue;
        ++counted;
        // A button repeated on every line of a list is offered with a letter by its line's menu.
        if (button->property(AccessKeys::rowControl).toBool())
            continue;
        const QString key = QKeySequence::mnemonic(button->text()).toString();
        if (key.isEmpty()) {
            problems.append(QStringLiteral("“%1” has no access key").arg(button->text()));
            continue;
        }
        if (holders.contains(key))
            problems.append(QStringLiteral("“%1” and %2 share %3").arg(button->text(), holders.value(key), key));
        holders.insert(key, QStringLiteral("“%1”").arg(button->text()));
    }
    if (counted == 0)
        problems.append(QStringLiteral("no labelled button or check box found"));
    return problems;
}

// The log's Undo buttons repeat on every line, so none carries a letter (one would pick a line at
// random). Each line's menu, opened from the keyboard on the current line, offers that line's
// own Undo with a letter of its own, and the letter undoes that line.
void checkLineMenus(QWidget &log, const QString &folder)
{
    auto *list = log.findChild<QTreeView *>();
    QVERIFY(list);
    QList<QPushButton *> rowButtons;
    for (QPushButton *button : log.findChildren<QPushButton *>()) {
        if (button->isVisibleTo(&log) && !button->text().isEmpty())
            rowButtons.append(button);
    }
    QCOMPARE(rowButtons.size(), 3); // Undo Run, and Undo on each move
    list->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(list));
    QPushButton *lastMove = nullptr;
    for (QPushButton *button : std::as_const(rowButtons)) {
        // Named for what it undoes.
        QVERIFY2(!button->accessibleDescription().isEmpty(), qPrintable(button->text()));
        const QModelIndex line = list->indexAt(list->viewport()->mapFromGlobal(button->mapToGlobal(button->rect().center())));
        QVERIFY2(line.isValid(), qPrintable(button->accessibleDescription()));
        list->setCurrentIndex(line);
        QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
        QMenu *menu = openPopup();
        QVERIFY2(menu, qPrintable(QStringLiteral("no menu on the line of “%1”").arg(button->accessibleDescription())));
        QAction *undo = nullptr;
        QStringList letters;
        QStringList items;
        for (QAction *action : menu->actions()) {
            if (action->isSeparator())
                continue;
            items.append(action->text());
            const QString letter = QKeySequence::mnemonic(action->text()).toString();
            QVERIFY2(!letter.isEmpty() && !letters.contains(letter), qPrintable(items.join(" | ")));
            letters.append(letter);
            if (shownText(action->text()) == shownText(button->text()))
                undo = action;
        }
        QVERIFY2(undo, qPrintable(QStringLiteral("the menu on the line of “%1” offers %2").arg(button->accessibleDescription(), items.join(" | "))));
        QCOMPARE(undo->isEnabled(), button->isEnabled());
        menu->close();
        QTRY_VERIFY(!QApplication::activePopupWidget());
        if (shownText(button->text()) == QStringLiteral("Undo"))
            lastMove = button;
    }
    // The letter in the menu undoes the current line's move, and only it.
    QVERIFY(lastMove);
    const QString name = lastMove->accessibleDescription();
    const QModelIndex line = list->indexAt(list->viewport()->mapFromGlobal(lastMove->mapToGlobal(lastMove->rect().center())));
    list->setCurrentIndex(line);
    QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
    QMenu *menu = openPopup();
    QVERIFY(menu);
    QAction *undo = nullptr;
    for (QAction *action : menu->actions()) {
        if (shownText(action->text()) == QStringLiteral("Undo"))
            undo = action;
    }
    QVERIFY(undo);
    const QString letter = QKeySequence::mnemonic(undo->text()).toString().remove(QStringLiteral("Alt+"));
    QTest::keyClick(menu, letter.at(0).toLower().toLatin1());
    const QString other = name == QStringLiteral("a.pdf") ? QStringLiteral("b.pdf") : QStringLiteral("a.pdf");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(folder + QLatin1Char('/') + name), 10000);
    QVERIFY(!QFileInfo::exists(folder + QLatin1Char('/') + other));
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/Docs/") + other));
}

} // namespace

class KeyboardTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        for (QWidget *widget : QApplication::topLevelWidgets())
            delete widget;
    }

    // A folder's name is shown as it is on disk in every menu, button, label, tooltip and window
    // title that carries it: as one line, and, inside a sentence of Kelvory's own, isolated, so that
    // nothing in it (a right-to-left override, a line break, an isolate closed early) turns the
    // sentence's own words around. A screen reader hears each tooltip as its text, never its markup.
    void namesFromTheDiskShownAsTheyAre_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("ampersand") << QStringLiteral("R&D");
        QTest::newRow("markup") << QStringLiteral("x<b>bold");
        QTest::newRow("entity") << QStringLiteral("&amp;");
        // Qt's modified-mark placeholder, alone, doubled and tripled.
        QTest::newRow("placeholder") << QStringLiteral("Proj[*]");
        QTest::newRow("placeholders") << QStringLiteral("[*][*] and [*][*][*]");
        QTest::newRow("right to left") << QStringLiteral("\u05EA\u05D9\u05E7\u05D9\u05D4 [*] <i>");
        for (const auto &[what, text] : ShownLine::hostileTexts(true))
            QTest::newRow(what) << text;
    }
    void namesFromTheDiskShownAsTheyAre()
    {
        QFETCH(QString, name);
        // The name as a sentence carries it, and as it stands alone.
        const QString isolated = QStringLiteral("\u2068") + Text::boundedLine(name) + QStringLiteral("\u2069");
        const QString alone = Text::boundedLine(name);
        const auto inPlace = [](const QString &shown) {
            const QString wrong = ShownLine::problem(shown);
            return wrong.isEmpty() ? true : (qWarning("%s: %s", qPrintable(shown.left(200)), qPrintable(wrong)), false);
        };
        ModelHarness harness;
        TestSupport::Folder parent;
        const QString path = parent.makeFolder(name);
        parent.write(name + QStringLiteral("/there.txt"), "x");
        harness.store(path);
        AppModel &model = harness.make();
        harness.bootstrap();
        QVERIFY(settled(model));
        {
            Scenes scenes;
            AppCommands commands(model, scenes);
            TrayIcon tray(model, scenes);
            tray.refresh();
            commands.refresh();
            // A menu's label carries the name cut to a menu's width; its tooltip the whole of it.
            const QString inMenu = QStringLiteral("\u2068") + Text::menuName(name) + QStringLiteral("\u2069");
            QCOMPARE(shownText(commands.pause.text()), QStringLiteral("Pause “%1”").arg(inMenu));
            QCOMPARE(shownText(tray.organise.text()), QStringLiteral("Organise “%1”…").arg(inMenu));
            QCOMPARE(shownText(tray.restructure.text()), QStringLiteral("Restructure “%1”…").arg(inMenu));
            QCOMPARE(shownText(tray.folderLine.text()), QStringLiteral("Folder: %1").arg(inMenu));
            for (QAction *action : {&commands.pause, &tray.organise, &tray.restructure, &tray.folderLine})
                QVERIFY(inPlace(shownText(action->text())));
            QCOMPARE(commands.pause.toolTip(), OutsideText::forToolTip(QStringLiteral("Pause “%1”").arg(isolated)));
            QCOMPARE(tray.organise.toolTip(), OutsideText::forToolTip(QStringLiteral("Organise “%1”…").arg(isolated)));
        }
        // With no tray host here, the tray may have said once that Kelvory keeps watching.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->inherits("QMessageBox"))
                delete widget;
        }

        // A question about the folder is titled with its name as it is.
        {
            Scenes scenes;
            const QString question = QStringLiteral("Stop watching “%1”?").arg(name);
            QCoro::Task<bool> asked = scenes.confirm({question, QString(), QStringLiteral("Stop Watching")});
            QMessageBox *box = nullptr;
            QTRY_VERIFY((box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) != nullptr);
            QVERIFY(box->windowHandle());
            // On one line, nothing in it turned around: what a window manager can show of a title.
            QCOMPARE(box->windowHandle()->title(), Text::boundedLine(question, Text::statusLineLimit));
            box->reject();
            QVERIFY(!TestSupport::await(std::move(asked)));
        }

        // The sidebar's menu, opened from the keyboard on the selected row.
        MainWindow window(model, [](const QString &) {}, [](const QString &) {});
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto *list = window.findChild<FolderSidebar *>()->findChild<QListWidget *>();
        list->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(list));
        QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
        QMenu *menu = openPopup();
        QVERIFY(menu);
        QStringList items;
        for (QAction *action : menu->actions())
            items.append(shownText(action->text()));
        const QString inMenu = QStringLiteral("\u2068") + Text::menuName(name) + QStringLiteral("\u2069");
        QVERIFY2(items.contains(QStringLiteral("Stop Watching “%1”…").arg(inMenu)), qPrintable(items.join(" | ")));
        QCOMPARE(menu->actions().constLast()->toolTip(), OutsideText::forToolTip(QStringLiteral("Stop Watching “%1”…").arg(isolated)));
        for (const QString &item : std::as_const(items))
            QVERIFY(inPlace(item));
        menu->close();

        // Labels show markup as typed: every label that carries the name is plain text.
        int carrying = 0;
        for (QLabel *label : window.findChildren<QLabel *>()) {
            if (!label->text().contains(alone))
                continue;
            ++carrying;
            QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->text()));
        }
        QVERIFY(carrying > 0);

        // A tooltip reads as the text itself, whatever it looks like.
        QAction *pause = nullptr;
        for (QAction *action : window.findChild<QToolBar *>()->actions()) {
            if (action->isCheckable())
                pause = action;
        }
        QVERIFY(pause);
        const QString shownPath = Text::boundedLine(model.selectedFolder()->url().value_or(QString()), 4096);
        QVERIFY(shownPath.endsWith(QLatin1Char('/') + alone));
        const QString pauseHelp =
            QStringLiteral("Pause “%1”: new items in this folder wait until you resume. Other folders keep going.").arg(isolated);
        QCOMPARE(shownToolTip(OutsideText::forToolTip(alone)), alone);
        const QList<QPair<QString, QString>> tips = {
            {window.findChild<FolderRow *>()->toolTip(), shownPath},
            {window.findChild<FolderAccessCard *>()->pathField()->toolTip(), shownPath},
            {pause->toolTip(), pauseHelp},
        };
        for (const auto &[tip, expected] : tips)
            QCOMPARE(shownToolTip(tip), expected);
        QVERIFY(inPlace(shownToolTip(pause->toolTip())));

        // Every window title that names the folder, as the window shows it.
        PlanWindow plan(model);
        ActivityLogWindow log(model);
        for (QWidget *titled : {static_cast<QWidget *>(&plan), static_cast<QWidget *>(&log)})
            titled->show();
        const QList<QPair<QWidget *, QString>> titles = {
            {&window, isolated},
            {&plan, QStringLiteral("Plan Preview — ") + isolated},
            {&log, QStringLiteral("Activity Log — ") + isolated},
        };
        for (const auto &[titled, expected] : titles) {
            QVERIFY(titled->windowHandle());
            QCOMPARE(titled->windowHandle()->title(), expected);
            QCOMPARE(QAccessible::queryAccessibleInterface(titled)->text(QAccessible::Name), expected);
            // As the window system shows it, after the application's name.
            QVERIFY(inPlace(expected + QStringLiteral(" — Kelvory")));
        }
    }

    // A menu's label cuts a long folder name to a menu's width; a screen reader still hears the whole
    // name, as the description of the item whose name is the label. Qt's item read only the label.
    void aNameCutShortInAMenuIsReadWhole()
    {
        // As long as a name on disk can be.
        QString name = QStringLiteral("Quarterly reports & invoices for the ");
        for (int year = 2000; name.size() < 255; ++year)
            name += QString::number(year) + QLatin1Char(' ');
        name.truncate(250);
        name += QStringLiteral(" last");
        QCOMPARE(name.size(), 255);
        ModelHarness harness;
        TestSupport::Folder parent;
        const QUuid longID = harness.store(parent.makeFolder(name));
        harness.store(parent.makeFolder(QStringLiteral("Inbox")));
        AppModel &model = harness.make();
        harness.bootstrap();
        QVERIFY(settled(model));
        model.setSelectedFolderID(longID);
        Scenes scenes;
        AppCommands commands(model, scenes); // the menu bar's commands
        MainWindow window(model, [](const QString &) {}, [](const QString &) {});
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const int screenWidth = window.screen()->availableGeometry().width();

        // The item as a screen reader finds it: the menu's child.
        const auto readItem = [&](QMenu *menu, const QString &startsWith) -> bool {
            QAccessibleInterface *shown = QAccessible::queryAccessibleInterface(menu);
            if (!shown)
                return false;
            for (int i = 0; i < shown->childCount(); ++i) {
                QAccessibleInterface *item = shown->child(i);
                auto *action = item ? qobject_cast<QAction *>(item->object()) : nullptr;
                if (!action || !shownText(action->text()).startsWith(startsWith))
                    continue;
                const QString label = shownText(action->text());
                // The label is cut short, and fits the screen; the name is the label.
                if (!label.contains(QChar(0x2026)) || label.contains(name)) {
                    qWarning("not cut short: %s", qPrintable(label));
                    return false;
                }
                if (menu->sizeHint().width() > screenWidth || menu->actionGeometry(action).width() > screenWidth) {
                    qWarning("wider than the screen: %d > %d", menu->sizeHint().width(), screenWidth);
                    return false;
                }
                if (item->text(QAccessible::Name) != label || item->role() != QAccessible::MenuItem
                    || shown->indexOfChild(item) != i || item->parent()->object() != menu) {
                    qWarning("read as “%s”", qPrintable(item->text(QAccessible::Name)));
                    return false;
                }
                const QString description = item->text(QAccessible::Description);
                if (!description.contains(name)) {
                    qWarning("described as “%s”", qPrintable(description));
                    return false;
                }
                return true;
            }
            qWarning("no item “%s”", qPrintable(startsWith));
            return false;
        };

        // The menu bar's Pause, with its tick. Its action is every main window's: the item outlives the
        // menu that first showed it, and is read in the next one's.
        const auto pauseMenu = [](QWidget &shown) -> QMenu * {
            for (QMenu *menu : shown.findChildren<QMenu *>()) {
                for (QAction *action : menu->actions()) {
                    if (shownText(action->text()).startsWith(QStringLiteral("Pause “")))
                        return menu;
                }
            }
            return nullptr;
        };
        const auto pauseReadWhole = [&](QWidget &shown) {
            QMenu *withPause = pauseMenu(shown);
            if (!withPause)
                return false;
            withPause->popup(shown.mapToGlobal(QPoint(20, 20)));
            const bool read = QTest::qWaitForWindowExposed(withPause) && readItem(withPause, QStringLiteral("Pause “"));
            withPause->close();
            return read;
        };
        {
            MainWindow first(model, [](const QString &) {}, [](const QString &) {});
            first.show();
            QVERIFY(QTest::qWaitForWindowExposed(&first));
            QVERIFY(pauseReadWhole(first));
        }
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(pauseReadWhole(window));

        // The sidebar's menu, opened from the keyboard.
        auto *list = window.findChild<FolderSidebar *>()->findChild<QListWidget *>();
        list->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(list));
        QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
        QMenu *menu = openPopup();
        QVERIFY(menu);
        QVERIFY(readItem(menu, QStringLiteral("Stop Watching “")));
        menu->close();

        // The tray's menu as Qt draws it where no panel reads it: the folder line, whose submenu picks
        // among the folders, each of them read whole too.
        TrayIcon tray(model, scenes);
        tray.refresh();
        QVERIFY(!tray.menu().platformMenu());
        tray.menu().popup(QPoint(10, 10));
        QTRY_VERIFY(tray.menu().isVisible());
        QVERIFY(readItem(&tray.menu(), QStringLiteral("Folder: ")));
        QVERIFY(readItem(&tray.menu(), QStringLiteral("Organise “")));
        QAccessibleInterface *line = QAccessible::queryAccessibleInterface(&tray.folderLine);
        QVERIFY(line && line->childCount() == 1);
        QCOMPARE(line->child(0)->object(), static_cast<QObject *>(&tray.folderPicker));
        QVERIFY(line->state().hasPopup);
        tray.folderPicker.popup(QPoint(40, 40));
        QTRY_VERIFY(tray.folderPicker.isVisible());
        QVERIFY(readItem(&tray.folderPicker, name.left(9)));
        tray.menu().close();
    }

    // What a screen reader hears of a control with a tooltip that names the folder is the tooltip's
    // text, never the markup that keeps a tooltip from reading the name as markup.
    void tooltipsAreDescribedAsText()
    {
        const QString name = QStringLiteral("x<b>bold &amp; more");
        ModelHarness harness;
        TestSupport::Folder parent;
        const QString path = parent.makeFolder(name);
        harness.store(path);
        AppModel &model = harness.make();
        harness.bootstrap();
        QVERIFY(settled(model));
        MainWindow window(model, [](const QString &) {}, [](const QString &) {});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QAction *pause = nullptr;
        for (QAction *action : window.findChild<QToolBar *>()->actions()) {
            if (action->isCheckable())
                pause = action;
        }
        QVERIFY(pause);
        // The isolation marks around the name are not spoken.
        const auto heard = [](QWidget *control) {
            return QAccessible::queryAccessibleInterface(control)->text(QAccessible::Description).remove(QChar(0x2068)).remove(QChar(0x2069));
        };
        const QString shownPath = model.selectedFolder()->url().value_or(QString());
        QCOMPARE(heard(window.findChild<QToolBar *>()->widgetForAction(pause)),
                 QStringLiteral("Pause “%1”: new items in this folder wait until you resume. Other folders keep going.").arg(name));
        QCOMPARE(heard(window.findChild<FolderRow *>()), shownPath);
        QCOMPARE(heard(window.findChild<FolderAccessCard *>()->pathField()), shownPath);
    }

    // The sidebar's rows are widgets laid over the list; the list still shows which one has the
    // focus, on the selection colour of a light and a dark scheme, by a ring that stands out from
    // the row as much as a control's edge must.
    void theSidebarShowsTheFocusRing_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void theSidebarShowsTheFocusRing()
    {
        QFETCH(bool, dark);
        const QPalette standard = QApplication::style()->standardPalette();
        QApplication::setPalette(dark ? ColourScheme::dark(standard) : standard);
        const auto restore = qScopeGuard([standard] { QApplication::setPalette(standard); });
        ModelHarness harness;
        TestSupport::Folder one;
        TestSupport::Folder two;
        harness.store(one.path());
        harness.store(two.path());
        AppModel &model = harness.make();
        harness.bootstrap();
        QVERIFY(settled(model));
        MainWindow window(model, [](const QString &) {}, [](const QString &) {});
        window.resize(900, 600);
        auto *list = window.findChild<FolderSidebar *>()->findChild<QListWidget *>();
        for (int row : {0, 1}) {
            const QString missing = FocusRing::missingAround(list, list->model()->index(row, 0), Tint::controlContrast);
            QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("row %1: %2").arg(row).arg(missing)));
        }
    }

    // Ctrl+W closes the secondary windows; Escape closes the settings window and first empties a
    // search field that holds text.
    void closingKeys()
    {
        ModelHarness harness;
        AppModel &model = harness.make();
        harness.bootstrap();

        const auto closesOn = [](QWidget *window, const QKeySequence &key) {
            // Closed, the window deletes itself.
            auto gone = std::make_shared<bool>(false);
            QObject::connect(window, &QObject::destroyed, [gone] { *gone = true; });
            window->setAttribute(Qt::WA_DeleteOnClose);
            window->show();
            if (!QTest::qWaitForWindowActive(window))
                return false;
            QTest::keySequence(window, key);
            return QTest::qWaitFor([gone] { return *gone; }, 2000);
        };
        const QKeySequence ctrlW(Qt::CTRL | Qt::Key_W);
        QVERIFY(closesOn(new PlanWindow(model), ctrlW));
        QVERIFY(closesOn(new ActivityLogWindow(model), ctrlW));
        QVERIFY(closesOn(new SettingsWindow(model), ctrlW));
        QVERIFY(closesOn(new SettingsWindow(model), QKeySequence(Qt::Key_Escape)));

        auto *log = new ActivityLogWindow(model);
        log->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<ActivityLogWindow> guard(log);
        log->show();
        QVERIFY(QTest::qWaitForWindowActive(log));
        auto *search = log->findChild<QLineEdit *>();
        search->setFocus();
        QTest::keyClicks(search, "report");
        QTest::keyClick(search, Qt::Key_Escape);
        QCOMPARE(search->text(), QString());
        QVERIFY(!guard.isNull());
        QVERIFY(log->isVisible());
    }

    // Tab reaches only named controls, in every window; the first start puts the keyboard in the
    // key field.
    void noUnnamedTabStops()
    {
        ModelHarness harness(false);
        AppModel &model = harness.make();
        harness.bootstrap();

        MainWindow welcome(model, [](const QString &) {}, [](const QString &) {});
        welcome.show();
        QVERIFY(QTest::qWaitForWindowActive(&welcome));
        auto *page = welcome.findChild<WelcomeView *>();
        QVERIFY(page);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(page->keyField()));
        QCOMPARE(unnamedTabStops(&welcome), QStringList());

        SettingsWindow settings(model);
        settings.show();
        QVERIFY(QTest::qWaitForWindowExposed(&settings));
        auto *tabs = settings.findChild<QTabWidget *>();
        for (int index = 0; index < tabs->count(); ++index) {
            tabs->setCurrentIndex(index);
            QCOMPARE(unnamedTabStops(&settings).join(", "), QString());
        }
        for (auto *area : settings.findChildren<QAbstractScrollArea *>()) {
            if (area->inherits("QScrollArea"))
                QCOMPARE(area->focusPolicy(), Qt::NoFocus);
        }
    }

    // Screen readers meet each window as a window, a sheet by its question, and the drawn numbers.
    void whatScreenReadersAreTold()
    {
        ModelHarness harness(false);
        AppModel &model = harness.make();
        harness.bootstrap();

        PlanWindow plan(model);
        ActivityLogWindow log(model);
        SettingsWindow settings(model);
        for (QWidget *window : std::initializer_list<QWidget *>{&plan, &log, &settings}) {
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window));
            QAccessibleInterface *item = QAccessible::queryAccessibleInterface(window);
            QVERIFY(item);
            QCOMPARE(item->role(), QAccessible::Window);
        }

        MainWindow welcome(model, [](const QString &) {}, [](const QString &) {});
        welcome.show();
        auto *page = welcome.findChild<WelcomeView *>();
        QCOMPARE(page->keyBadge()->accessibleName(), QStringLiteral("Step 1"));
        QCOMPARE(page->folderBadge()->accessibleName(), QStringLiteral("Step 2"));

        // A folder with items: the new-folder sheet asks its question, with no close button.
        TestSupport::Folder parent;
        parent.write(QStringLiteral("Inbox/a.txt"), "a");
        parent.write(QStringLiteral("Inbox/b.txt"), "b");
        TestSupport::await(model.addFolder(parent.file(QStringLiteral("Inbox"))));
        QDialog *sheet = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (sheet = welcome.findChild<QDialog *>()) && sheet->isVisible(); }, 5000));
        QVERIFY(QTest::qWaitFor([&] { return sheet->accessibleName().contains(QStringLiteral("What would you like to do")); }, 5000));
        QVERIFY(!(sheet->windowFlags() & Qt::WindowCloseButtonHint));
    }

    // Alt with a letter presses every labelled button and check box of a window or sheet, as in the
    // desktop's own dialogs: each has a letter, no two shown in one window share one, and none is a
    // menu's. Only the menus had them.
    void everyLabelledControlHasItsOwnAccessKey_data()
    {
        QTest::addColumn<QString>("window");
        for (const char *window : {"welcome", "new-folder sheet", "main window", "plan preview", "activity log", "settings", "question"})
            QTest::newRow(window) << QString::fromLatin1(window);
    }
    void everyLabelledControlHasItsOwnAccessKey()
    {
        QFETCH(QString, window);
        ModelHarness harness(window != QStringLiteral("welcome")); // the welcome page with its key field
        TestSupport::Folder parent;
        if (window == QStringLiteral("activity log")) {
            for (const char *name : {"a.pdf", "b.pdf"})
                parent.write(QStringLiteral("Work/") + QString::fromLatin1(name), name);
            harness.store(parent.file(QStringLiteral("Work")));
        }
        AppModel &model = harness.make();
        harness.bootstrap();
        std::vector<std::unique_ptr<QWidget>> windows;
        QList<QWidget *> toCheck;
        // Each of the window's pages that show one at a time (the settings' tabs) is checked as shown.
        std::function<void()> nextPage;
        const auto showOwn = [&](QWidget *made) {
            windows.emplace_back(made);
            made->resize(900, 700);
            made->show();
            QVERIFY(QTest::qWaitForWindowExposed(made));
            toCheck.append(made);
        };
        if (window == QStringLiteral("welcome")) {
            showOwn(new MainWindow(model, [](const QString &) {}, [](const QString &) {}));
        } else if (window == QStringLiteral("new-folder sheet")) {
            showOwn(new MainWindow(model, [](const QString &) {}, [](const QString &) {}));
            parent.write(QStringLiteral("Inbox/a.txt"), "a");
            TestSupport::await(model.addFolder(parent.file(QStringLiteral("Inbox"))));
            QDialog *sheet = nullptr;
            QVERIFY(QTest::qWaitFor([&] { return (sheet = toCheck.first()->findChild<QDialog *>()) && sheet->isVisible(); }, 5000));
            toCheck = {sheet};
        } else if (window == QStringLiteral("main window")) {
            TestSupport::await(model.addFolder(parent.makeFolder(QStringLiteral("Work"))));
            showOwn(new MainWindow(model, [](const QString &) {}, [](const QString &) {}));
        } else if (window == QStringLiteral("plan preview")) {
            TestSupport::await(model.addFolder(parent.makeFolder(QStringLiteral("Work"))));
            ValidatedPlan plan;
            ValidatedPlan::Move move;
            move.itemKey = "k1";
            move.itemName = "invoice.pdf";
            move.destination = "Invoices";
            plan.accepted.push_back(move);
            plan.newFolders.insert("Invoices", "Bills.");
            model.currentOrganiser().setLatestPlan(plan);
            showOwn(new PlanWindow(model));
        } else if (window == QStringLiteral("activity log")) {
            // Lines to undo: a run of two moves, each line with its Undo, the run's heading with Undo Run.
            QVERIFY(settled(model));
            Organiser &organiser = model.currentOrganiser();
            ValidatedPlan plan;
            plan.mode = ValidatedPlan::Mode::Incremental;
            QSet<QString> selected;
            for (const ScannedItem &item : FolderScanner::scanTopLevel(organiser.folder())) {
                plan.accepted.push_back({item.key(), item.name, false, item.url, QString(), QStringLiteral("Docs"), true, QStringLiteral("Paperwork."), {}});
                selected.insert(item.key());
            }
            QCOMPARE(plan.accepted.size(), std::size_t(2));
            QVERIFY(TestSupport::await(organiser.apply(plan, selected, {}, ActivityMode::Reviewed)));
            auto *log = new ActivityLogWindow(model);
            QSignalSpy loaded(log, &ActivityLogWindow::loadFinished);
            showOwn(log);
            QVERIFY(loaded.count() > 0 || loaded.wait(10000));
        } else if (window == QStringLiteral("settings")) {
            showOwn(new SettingsWindow(model));
        } else {
            Scenes scenes;
            QCoro::Task<bool> asked = scenes.confirm({QStringLiteral("Stop watching “Work”?"), QString(), QStringLiteral("Stop Watching")});
            QMessageBox *box = nullptr;
            QTRY_VERIFY((box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) != nullptr);
            toCheck = {box};
            QTest::qWait(50);
            const auto check = [](QWidget *shown) { return accessKeyProblems(shown); };
            QVERIFY2(check(box).isEmpty(), qPrintable(check(box).join('\n')));
            // Alt with the letter presses the button.
            QAbstractButton *stop = nullptr;
            for (QAbstractButton *button : box->buttons()) {
                if (button->text().remove(QLatin1Char('&')) == QStringLiteral("Stop Watching"))
                    stop = button;
            }
            QVERIFY(stop);
            const QKeySequence letter = QKeySequence::mnemonic(stop->text());
            QTest::keySequence(box, letter);
            QVERIFY(TestSupport::await(std::move(asked)));
            return;
        }
        for (QWidget *shown : std::as_const(toCheck)) {
            QTest::qWait(50); // letters are given once the window has shown
            QTabWidget *tabs = shown->findChild<QTabWidget *>();
            for (int page = 0; page < (tabs ? tabs->count() : 1); ++page) {
                if (tabs) {
                    tabs->setCurrentIndex(page);
                    QTest::qWait(50);
                }
                const QStringList problems = accessKeyProblems(shown);
                QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
            }
        }
        if (window == QStringLiteral("activity log"))
            checkLineMenus(*toCheck.first(), parent.file(QStringLiteral("Work"))); // its failures are this row's
    }


    // The menu bar opens on F10; a plan the person opened moves on Return, one that came by itself
    // waits for a click or Tab.
    void keyboardEntryPoints()
    {
        ModelHarness harness;
        AppModel &model = harness.make();
        harness.bootstrap();
        Scenes scenes;
        AppCommands commands(model, scenes);
        scenes.add(QStringLiteral("main"), [&model] { return new MainWindow(model, [](const QString &) {}, [](const QString &) {}); });
        scenes.add(QStringLiteral("plan"), [&model] { return new PlanWindow(model); });

        auto *main = static_cast<MainWindow *>(scenes.open(QStringLiteral("main")));
        QVERIFY(QTest::qWaitForWindowActive(main));
        QTest::keyClick(main, Qt::Key_F10);
        QTRY_VERIFY(main->menuBar()->activeAction() != nullptr);
        QCOMPARE(shownText(main->menuBar()->activeAction()->text()), QStringLiteral("File"));
        QTest::keyClick(main->menuBar(), Qt::Key_Escape);
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();

        auto *arrived = static_cast<PlanWindow *>(scenes.present(QStringLiteral("plan")));
        QVERIFY(!arrived->isReturnArmed());
        auto *asked = static_cast<PlanWindow *>(scenes.open(QStringLiteral("plan")));
        QCOMPARE(asked, arrived);
        QVERIFY(asked->isReturnArmed());
        scenes.destroyAll();
    }
};

QTEST_MAIN(KeyboardTest)
#include "tst_keyboard.moc"

// The windows, offscreen: scenes found by id, raising and floating, alerts and questions that
// never block, closing everything, the tray icon's rule, and the delegate's launch.

#include "Platform/Paths.h"
#include "UI/AppDelegate.h"
#include "UI/Activation.h"
#include "UI/Scenes.h"
#include "UI/Taskbar.h"
#include "UI/TrayIcon.h"

#include "TestSupport.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

Scenes *withTwoScenes(Scenes &scenes)
{
    scenes.add("main", [] { return new QWidget(nullptr, Qt::Window); });
    scenes.add("plan", [] { return new QWidget(nullptr, Qt::Window); });
    return &scenes;
}

QMessageBox *openBox()
{
    for (QWidget *widget : QApplication::allWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

QPushButton *button(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *candidate : box->buttons()) {
        if (candidate->text() == text)
            return qobject_cast<QPushButton *>(candidate);
    }
    return nullptr;
}

// Runs a question and records when it has been answered.
QCoro::Task<void> ask(Scenes *scenes, Organiser::Confirmation question, std::optional<bool> *answer)
{
    *answer = co_await scenes->confirm(std::move(question));
}

} // namespace

class ShellWindowsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("XDG_CONFIG_HOME", m_home.file("config").toUtf8());
        qputenv("XDG_DATA_HOME", m_home.file("data").toUtf8());
        AppDelegate::describeApplication();
        Taskbar::setTrayHostForTesting(true);
    }

    void cleanup()
    {
        for (QWidget *widget : QApplication::topLevelWidgets())
            delete widget;
    }

    // The bundled icon is read only when first drawn; drawn, it is the bundled picture at every
    // size, scale and mode, as the file read at once gives it.
    void theApplicationIconIsTheBundledPicture()
    {
        if (!QIcon::fromTheme(QString::fromLatin1(Paths::applicationId)).isNull())
            QSKIP("the icon theme has an icon of this name, which comes first");
        const QIcon shown = QApplication::windowIcon();
        const QIcon file(QString::fromLatin1(AppDelegate::bundledIcon));
        QVERIFY(!shown.isNull());
        QCOMPARE(shown.availableSizes(), file.availableSizes());
        for (const int side : {16, 48, 128, 300}) {
            for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled}) {
                for (const qreal scale : {1.0, 2.0}) {
                    const QImage drawn = shown.pixmap(QSize(side, side), scale, mode).toImage();
                    QVERIFY(!drawn.isNull());
                    QCOMPARE(drawn, file.pixmap(QSize(side, side), scale, mode).toImage());
                }
            }
            QCOMPARE(shown.actualSize(QSize(side, side)), file.actualSize(QSize(side, side)));
        }
        // Painted into a rectangle, as a tray or a menu draws it.
        QImage painted(64, 64, QImage::Format_ARGB32_Premultiplied);
        QImage expected = painted;
        painted.fill(Qt::transparent);
        expected.fill(Qt::transparent);
        {
            QPainter painter(&painted);
            shown.paint(&painter, painted.rect());
            QPainter reference(&expected);
            file.paint(&reference, expected.rect());
        }
        QCOMPARE(painted, expected);
        // A window takes it as its own.
        QWidget window;
        QVERIFY(!window.windowIcon().isNull());
        QCOMPARE(window.windowIcon().pixmap(32).toImage(), file.pixmap(32).toImage());
    }

    void scenesOpenFindAndReopenWindowsById()
    {
        Scenes scenes;
        withTwoScenes(scenes);
        QCOMPARE(scenes.find("plan"), nullptr);
        QWidget *plan = scenes.open("plan");
        QVERIFY(plan && plan->isVisible());
        QCOMPARE(plan->objectName(), QStringLiteral("plan"));
        QCOMPARE(scenes.find("plan"), plan);
        QCOMPARE(scenes.open("plan"), plan); // one window per scene
        QVERIFY(scenes.hasShownWindow());

        // A closed window goes; opening its scene again makes a new one.
        QPointer<QWidget> closed = plan;
        plan->close();
        QTRY_VERIFY(closed.isNull());
        QCOMPARE(scenes.find("plan"), nullptr);
        QVERIFY(!scenes.hasShownWindow());
        QVERIFY(scenes.open("plan") != nullptr);
        QCOMPARE(scenes.open("activity"), nullptr); // no such scene
    }

    void raisingReusesOnlyAShownOrMinimisedWindow()
    {
        Scenes scenes;
        withTwoScenes(scenes);
        QVERIFY(!scenes.raiseShown("main"));
        QWidget *main = scenes.open("main");
        main->showMinimized();
        QTRY_VERIFY(main->isMinimized());
        QVERIFY(scenes.raiseShown("main"));
        QVERIFY(!main->isMinimized());
        QVERIFY(main->isVisible());

        // One that exists but is neither shown nor minimised is not reused.
        main->hide();
        QVERIFY(!scenes.raiseShown("main"));
        QVERIFY(!main->isVisible());
    }

    void floatingEndsWhenTheApplicationIsActivatedOrTheWindowCloses()
    {
        Scenes scenes;
        withTwoScenes(scenes);
        QVERIFY(!scenes.bringForward("plan", true));
        QWidget *plan = scenes.open("plan");
        plan->showMinimized();
        QTRY_VERIFY(plan->isMinimized());

        QVERIFY(scenes.bringForward("plan", true));
        QVERIFY(!plan->isMinimized());
        QVERIFY(plan->isVisible());
        QVERIFY(plan->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(scenes.floatingWindow(), plan);

        // The user turns to the application: back to the normal level, still shown.
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        QVERIFY(!plan->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(plan->isVisible());
        QCOMPARE(scenes.floatingWindow(), nullptr);

        // Floating again, then the window closes: the float ends with it.
        QVERIFY(scenes.bringForward("plan", true));
        QCOMPARE(scenes.floatingWindow(), plan);
        plan->close();
        QCOMPARE(scenes.floatingWindow(), nullptr);

        // Brought forward without floating: the flag is never set.
        QWidget *again = scenes.open("plan");
        QVERIFY(scenes.bringForward("plan", false));
        QVERIFY(!again->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    }

    // A window shown without activating (the plan preview) comes forward by itself without taking
    // the keyboard from the window the person types in; opened by the person, it takes it.
    void onlyThePersonsOwnOpeningTakesTheKeyboard_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("takesKeyboard");
        QTest::newRow("presented") << "present" << false;
        QTest::newRow("brought forward") << "forward" << false;
        QTest::newRow("brought forward floating") << "float" << false;
        QTest::newRow("opened by the person") << "open" << true;
    }

    void onlyThePersonsOwnOpeningTakesTheKeyboard()
    {
        QFETCH(QString, how);
        QFETCH(bool, takesKeyboard);
        Scenes scenes;
        withTwoScenes(scenes);
        scenes.add("quiet", [] {
            auto *window = new QWidget(nullptr, Qt::Window);
            window->setAttribute(Qt::WA_ShowWithoutActivating);
            return window;
        });
        // Made earlier and put away, as a plan window is between plans (the offscreen platform
        // activates every window at its first showing, whatever it asks).
        scenes.present("quiet")->showMinimized();
        QTRY_VERIFY(scenes.find("quiet")->isMinimized());
        QWidget *main = scenes.open("main");
        main->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(main));

        if (how == "present")
            QVERIFY(scenes.present("quiet"));
        else if (how == "open")
            QVERIFY(scenes.open("quiet"));
        else
            QVERIFY(scenes.bringForward("quiet", how == "float"));
        QWidget *quiet = scenes.find("quiet");
        QVERIFY(quiet->isVisible() && !quiet->isMinimized());
        QCoreApplication::processEvents();
        if (takesKeyboard)
            QVERIFY(QTest::qWaitForWindowActive(quiet));
        else
            QCOMPARE(QApplication::activeWindow(), main);
    }

    void activatingGivesTheKeyboardToTheWindowAskedForOnly()
    {
        Scenes scenes;
        withTwoScenes(scenes);
        QWidget *main = scenes.open("main");
        QWidget *plan = scenes.open("plan"); // the newest window
        // Another application's window has the keyboard.
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));

        scenes.activateApplication("main");
        QVERIFY(QTest::qWaitForWindowActive(main));
        QCoreApplication::processEvents();
        QCOMPARE(QApplication::activeWindow(), main);
        scenes.activateApplication("plan");
        QVERIFY(QTest::qWaitForWindowActive(plan));
    }

    void aStartupIdNamesItsLaunch_data()
    {
        QTest::addColumn<QString>("startupId");
        QTest::addColumn<quint32>("time");
        QTest::addColumn<QByteArray>("remove");
        QTest::newRow("with its time") << "kelvory-42_TIME1234" << 1234u << QByteArray(R"(remove: ID="kelvory-42_TIME1234")");
        QTest::newRow("no time") << "launcher/7" << 0u << QByteArray(R"(remove: ID="launcher/7")");
        QTest::newRow("a time that is no number") << "x_TIMEsoon" << 0u << QByteArray(R"(remove: ID="x_TIMEsoon")");
        QTest::newRow("the last time counts") << "a_TIME1_TIME99" << 99u << QByteArray(R"(remove: ID="a_TIME1_TIME99")");
        QTest::newRow("quotes, backslashes and spaces") << "my \"app\"\\ 1" << 0u << QByteArray("remove: ID=\"my \\\"app\\\"\\\\ 1\"");
    }

    void aStartupIdNamesItsLaunch()
    {
        QFETCH(QString, startupId);
        QFETCH(quint32, time);
        QFETCH(QByteArray, remove);
        QCOMPARE(Activation::launchTime(startupId), time);
        QCOMPARE(Activation::removeMessage(startupId), remove);
    }

    void alertsAttachToTheActiveWindowElseStandAlone()
    {
        Scenes scenes;
        withTwoScenes(scenes);
        scenes.alert("Couldn’t save the API key", "Keyring error: locked");
        QMessageBox *alone = openBox();
        QVERIFY(alone);
        QCOMPARE(alone->parentWidget(), nullptr);
        QCOMPARE(alone->windowModality(), Qt::ApplicationModal);
        QCOMPARE(alone->text(), QStringLiteral("Couldn’t save the API key"));
        QCOMPARE(alone->informativeText(), QStringLiteral("Keyring error: locked"));
        QCOMPARE(alone->icon(), QMessageBox::Warning);
        alone->close();
        QTRY_VERIFY(!openBox());

        QWidget *main = scenes.open("main");
        QVERIFY(QTest::qWaitForWindowActive(main));
        scenes.alert("Can’t watch this folder", "“x” is not a folder.");
        QMessageBox *sheet = openBox();
        QVERIFY(sheet);
        QCOMPARE(sheet->parentWidget(), main);
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    }

    void questionsAnswerWithoutBlocking_data()
    {
        QTest::addColumn<QString>("response");
        QTest::addColumn<bool>("expected");
        QTest::newRow("confirmed") << "confirm" << true;
        QTest::newRow("cancelled") << "cancel" << false;
        QTest::newRow("escape") << "escape" << false;
        QTest::newRow("its window closed") << "close window" << false;
    }

    void questionsAnswerWithoutBlocking()
    {
        QFETCH(QString, response);
        QFETCH(bool, expected);
        Scenes scenes;
        withTwoScenes(scenes);
        QWidget *main = scenes.open("main");
        QVERIFY(QTest::qWaitForWindowActive(main));
        const Organiser::Confirmation question = Organiser::largeReorganiseConfirmation(250);

        std::optional<bool> answer;
        QCoro::Task<void> asking = ask(&scenes, question, &answer);
        // The question is on screen and nothing waits for it in a loop of its own.
        QMessageBox *box = openBox();
        QVERIFY(box);
        QVERIFY(!answer.has_value());
        QCOMPARE(box->parentWidget(), main);
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QCOMPARE(box->text(), question.message);
        QCOMPARE(box->informativeText(), question.informativeText);
        QPushButton *confirm = button(box, question.confirmButton);
        QPushButton *cancel = button(box, question.cancelButton);
        QVERIFY(confirm && cancel);

        if (response == "confirm")
            confirm->click();
        else if (response == "cancel")
            cancel->click();
        else if (response == "escape")
            QTest::keyClick(box, Qt::Key_Escape);
        else
            delete main;
        TestSupport::await(std::move(asking));
        QCOMPARE(answer, std::optional<bool>(expected));
    }

    void closingAllClosesEveryShownWindow()
    {
        Scenes scenes;
        withTwoScenes(scenes);
        scenes.open("main");
        scenes.open("plan");
        scenes.alert("A title", "A message.");
        QSignalSpy changed(&scenes, &Scenes::shownWindowsChanged);
        scenes.closeAll();
        QVERIFY(!scenes.hasShownWindow());
        QVERIFY(changed.count() > 0);
        QTRY_VERIFY(!openBox());
    }

    void trayToolTipMirrorsTheBadge_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0 << "Kelvory";
        QTest::newRow("one") << 1 << "Kelvory — 1 change waiting for review";
        QTest::newRow("six") << 6 << "Kelvory — 6 changes waiting for review";
    }

    void trayToolTipMirrorsTheBadge()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        QCOMPARE(TrayIcon::toolTipText(count), text);
    }

    void launchOpensTheMainWindowWhichHandsOverItsOpeners()
    {
        AppDelegate delegate;
        delegate.launch({});
        QWidget *main = delegate.scenes().find("main");
        QVERIFY(main && main->isVisible());
        QCOMPARE(main->windowTitle(), QStringLiteral("Kelvory"));
        // Its appearance started the model's start-up and handed over the plan window's opener.
        QTRY_VERIFY(!delegate.model().isRestoring());
        delegate.model().openPlanFromNotification(std::nullopt);
        QWidget *plan = delegate.scenes().find("plan");
        QVERIFY(plan && plan->isVisible());
        QCOMPARE(plan->windowTitle(), QStringLiteral("Plan Preview"));
        QVERIFY(plan->minimumSize() == QSize(760, 500));
        QTRY_VERIFY(!delegate.tray().isShown());

        // Ctrl+Q closes every window and keeps watching; the tray icon is the way back.
        QVERIFY(QTest::qWaitForWindowActive(plan));
        QTest::keyClick(plan, Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(delegate.model().isRunningInBackground());
        QTRY_VERIFY(!delegate.scenes().hasShownWindow());
        QTRY_VERIFY(delegate.tray().isShown());
        QVERIFY(QApplication::instance() != nullptr);

        // Launching again brings a main window back and leaves background mode.
        delegate.reopen();
        QVERIFY(!delegate.model().isRunningInBackground());
        QWidget *reopened = delegate.scenes().find("main");
        QVERIFY(reopened && reopened->isVisible());
        QTRY_VERIFY(!delegate.tray().isShown());

        // Closing the last window the ordinary way keeps the application, and shows the tray icon.
        reopened->close();
        QTRY_VERIFY(delegate.tray().isShown());
        QVERIFY(!delegate.model().isRunningInBackground());
    }

private:
    TestSupport::Folder m_home;
};

QTEST_MAIN(ShellWindowsTest)
#include "tst_shellwindows.moc"

// The settings window, offscreen, over a real model: every control writes its setting to the
// settings file at once with the right stored type, launch at login and the autostart entry, the
// notification check, the API key kept in the keyring and out of every file, the model id, the
// on-device switch, the connection test, and leave-alone patterns reaching a real organiser's
// next pass.

#include "../App/ModelHarness.h"
#include "../Core/MockNotificationServer.h"
#include "../Core/SmallDisk.h"

#include "Core/LoginItem.h"
#include "Extract/OnDeviceSummariser.h"
#include "Platform/FileSystem.h"
#include "Core/KeychainTesting.h"
#include "UI/Settings/AISettingsTab.h"
#include "UI/Settings/GeneralSettingsTab.h"
#include "UI/Taskbar.h"
#include "UI/Settings/LeaveAloneSettingsTab.h"
#include "UI/Settings/SettingsWindow.h"

#include <QScopeGuard>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>

namespace {

template<typename Tab>
Tab *tab(SettingsWindow &window, int index)
{
    auto *area = qobject_cast<QScrollArea *>(window.tabs().widget(index));
    return area ? qobject_cast<Tab *>(area->widget()) : nullptr;
}

// One stored setting as the settings file holds it: {"type": …, "value": …}.
QJsonObject stored(const ModelHarness &harness, const QString &key)
{
    const QJsonObject document = QJsonDocument::fromJson(TestSupport::readFile(harness.home.file("settings.json"))).object();
    return document.value(key).toObject();
}

// Every file under `root`, read as bytes, that contains `needle`.
QStringList filesContaining(const QString &root, const QByteArray &needle)
{
    QStringList found;
    QDirIterator files(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (TestSupport::readFile(path).contains(needle))
            found.append(path);
    }
    return found;
}

void typeInto(QLineEdit &field, const QString &text)
{
    field.setFocus();
    QTest::keyClicks(&field, text);
}

// As a person's click or the accessibility action does (the tab need not be on screen).
void clickButton(QAbstractButton &button)
{
    QVERIFY(button.isEnabled());
    button.click();
}

// An on-device model that can be used and never answers (the switch only needs its availability).
void installOnDeviceModel(OnDeviceSummariser::Availability availability)
{
    OnDeviceSummariser::setModel({[availability] { return availability; },
                                  [](QString, QString, int) -> QCoro::Task<QString> { co_return QString(); }});
}

} // namespace

class SettingsWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The desktop's answer varies; each test says whether a tray is there.
        Taskbar::setTrayHostForTesting(true);
    }

    void cleanup()
    {
        for (QWidget *widget : QApplication::topLevelWidgets())
            delete widget;
        OnDeviceSummariser::setModel({});
    }

    void threeTabsAtTheirWidth()
    {
        ModelHarness harness;
        SettingsWindow window(harness.make());
        QCOMPARE(window.tabs().count(), 3);
        QCOMPARE(window.tabs().tabText(0), QStringLiteral("General"));
        QCOMPARE(window.tabs().tabText(1), QStringLiteral("AI"));
        QCOMPARE(window.tabs().tabText(2), QStringLiteral("Leave Alone"));
        QVERIFY(tab<GeneralSettingsTab>(window, 0) && tab<AISettingsTab>(window, 1) && tab<LeaveAloneSettingsTab>(window, 2));
        window.show();
        for (int index = 0; index < window.tabs().count(); ++index)
            QCOMPARE(window.tabs().widget(index)->width(), SettingsWindow::tabWidth);
    }

    void showingTheSettingsFirstRestoresTheFolders()
    {
        ModelHarness harness;
        TestSupport::Folder watched;
        harness.store(watched.path());
        AppModel &model = harness.make();
        QVERIFY(model.folders().isEmpty());
        SettingsWindow window(model);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(!model.isRestoring(), 10000);
        QCOMPARE(model.folders().size(), 1);
        // A second window shown later does not restore them again.
        SettingsWindow again(model);
        again.show();
        QTest::qWait(50);
        QCOMPARE(model.folders().size(), 1);
    }

    // Each control, used once, and what the settings file then holds under its key.
    void eachControlWritesItsSettingAtOnce_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("wait, one step up") << "wait up" << "debounceSeconds" << "integer" << QJsonValue(15);
        QTest::newRow("wait, typed") << "wait typed" << "debounceSeconds" << "integer" << QJsonValue(45);
        QTest::newRow("notifications off") << "notifications" << "notificationsEnabled" << "boolean" << QJsonValue(false);
        QTest::newRow("taskbar off") << "taskbar" << "showDockIcon" << "boolean" << QJsonValue(false);
        QTest::newRow("model id typed") << "model id" << "modelID" << "string" << QJsonValue("claude-haiku-5-5x");
        QTest::newRow("model id reset") << "model reset" << "modelID" << "string" << QJsonValue("claude-haiku-5-5");
        QTest::newRow("on-device on") << "on-device" << "onDeviceSummaries" << "boolean" << QJsonValue(true);
        QTest::newRow("pattern added") << "pattern" << "leaveAlonePatterns" << "array"
                                       << QJsonValue(QJsonArray{QJsonObject{{"type", "string"}, {"value", "*.dmg"}}});
    }
    void eachControlWritesItsSettingAtOnce()
    {
        QFETCH(QString, control);
        QFETCH(QString, key);
        QFETCH(QString, type);
        QFETCH(QJsonValue, value);
        ModelHarness harness;
        harness.settings->setDebounceSeconds(10);
        harness.settings->setModelID(QStringLiteral("claude-other"));
        installOnDeviceModel(OnDeviceSummariser::Availability::makeAvailable());
        SettingsWindow window(harness.make());
        window.show();
        GeneralSettingsTab &general = *tab<GeneralSettingsTab>(window, 0);
        AISettingsTab &ai = *tab<AISettingsTab>(window, 1);
        LeaveAloneSettingsTab &leaveAlone = *tab<LeaveAloneSettingsTab>(window, 2);

        if (control == "wait up") {
            general.waitAfterLastChange().stepUp();
        } else if (control == "wait typed") {
            general.waitAfterLastChange().selectAll();
            typeInto(*general.waitAfterLastChange().findChild<QLineEdit *>(), "45");
            QTest::keyClick(&general.waitAfterLastChange(), Qt::Key_Return);
        } else if (control == "notifications") {
            clickButton(general.notifications());
        } else if (control == "taskbar") {
            clickButton(general.showInTaskbar());
        } else if (control == "model id") {
            window.tabs().setCurrentIndex(1);
            ai.modelID().clear();
            typeInto(ai.modelID(), "claude-haiku-5-5x");
        } else if (control == "model reset") {
            window.tabs().setCurrentIndex(1);
            clickButton(ai.resetModelID());
        } else if (control == "on-device") {
            window.tabs().setCurrentIndex(1);
            clickButton(ai.onDeviceSummaries());
        } else if (control == "pattern") {
            window.tabs().setCurrentIndex(2);
            typeInto(leaveAlone.patternField(), "*.dmg");
            clickButton(leaveAlone.addButton());
        }

        // Written through at once: nothing waits for the window to close.
        const QJsonObject entry = stored(harness, key);
        QCOMPARE(entry.value("type").toString(), type);
        QCOMPARE(entry.value("value"), value);
        QCOMPARE(entry.value("value").type(), value.type());
    }

    // On a full disk a change cannot be written: the window it was made in says so, once for the
    // writes of one gesture (typing a model id writes at every key), again for a later change that
    // fails too (the alert promises a retry), and the file keeps the settings saved before.
    void aChangeThatCannotBeSavedIsToldWhereItWasMade_data()
    {
        QTest::addColumn<QString>("control");
        QTest::newRow("a switch") << "notifications";
        QTest::newRow("the wait") << "wait up";
        QTest::newRow("a model id typed key by key") << "model id";
        QTest::newRow("a pattern") << "pattern";
    }
    void aChangeThatCannotBeSavedIsToldWhereItWasMade()
    {
        QFETCH(QString, control);
        const SmallDisk disk;
        if (!disk.isMounted())
            QSKIP("mounting a small filesystem needs the superuser");
        ModelHarness harness;
        const QString file = disk.path() + QStringLiteral("/settings.json");
        harness.keepSettingsAt(file);
        SettingsWindow window(harness.make());
        window.show();
        GeneralSettingsTab &general = *tab<GeneralSettingsTab>(window, 0);
        AISettingsTab &ai = *tab<AISettingsTab>(window, 1);
        LeaveAloneSettingsTab &leaveAlone = *tab<LeaveAloneSettingsTab>(window, 2);
        const QByteArray before = TestSupport::readFile(file);
        QVERIFY(!before.isEmpty());

        disk.fill();
        if (control == "notifications") {
            clickButton(general.notifications());
        } else if (control == "wait up") {
            general.waitAfterLastChange().stepUp();
        } else if (control == "model id") {
            window.tabs().setCurrentIndex(1);
            typeInto(ai.modelID(), "claude-other");
        } else if (control == "pattern") {
            window.tabs().setCurrentIndex(2);
            typeInto(leaveAlone.patternField(), "*.dmg");
            clickButton(leaveAlone.addButton());
        }
        QTRY_COMPARE(harness.windows.alerts.size(), 1);
        QCOMPARE(harness.windows.alerts[0].title, QStringLiteral("Couldn’t save your settings"));
        QVERIFY2(harness.windows.alerts[0].message.startsWith(
                     QStringLiteral("Your change applies until Kelvory quits, but it couldn’t be written to disk: ")),
                 qPrintable(harness.windows.alerts[0].message));
        QVERIFY(harness.windows.alerts[0].message.contains(QStringLiteral("No space left on device")));
        QCOMPARE(TestSupport::readFile(file), before);
        QCoreApplication::processEvents(); // a second alert would have been queued by now
        QCOMPARE(harness.windows.alerts.size(), 1);

        // The retry of the next change fails too: that is said as well.
        clickButton(general.showInTaskbar());
        QTRY_COMPARE(harness.windows.alerts.size(), 2);
        QCOMPARE(harness.windows.alerts[1].title, QStringLiteral("Couldn’t save your settings"));
        QCOMPARE(TestSupport::readFile(file), before);

        // With room again, the next change saves everything, the ones that failed included.
        disk.release();
        clickButton(general.showInTaskbar());
        QVERIFY(harness.settings->lastChangeSaved());
        QVERIFY(TestSupport::readFile(file) != before);
        QCoreApplication::processEvents();
        QCOMPARE(harness.windows.alerts.size(), 2);
    }

    void theWaitStepsByFiveWithinItsRange_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<bool>("up");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("shown");
        QTest::newRow("default up") << 10 << true << 15 << "15 s";
        QTest::newRow("top up") << 120 << true << 120 << "120 s";
        QTest::newRow("near the top up") << 118 << true << 120 << "120 s";
        QTest::newRow("bottom down") << 5 << false << 5 << "5 s";
        QTest::newRow("near the bottom down") << 7 << false << 5 << "5 s";
        QTest::newRow("off the grid up") << 7 << true << 12 << "12 s";
    }
    void theWaitStepsByFiveWithinItsRange()
    {
        QFETCH(int, from);
        QFETCH(bool, up);
        QFETCH(int, to);
        QFETCH(QString, shown);
        ModelHarness harness;
        harness.settings->setDebounceSeconds(from);
        GeneralSettingsTab general(harness.make());
        QSpinBox &wait = general.waitAfterLastChange();
        QCOMPARE(wait.text(), QString::number(from) + " s");
        up ? wait.stepUp() : wait.stepDown();
        QCOMPARE(harness.settings->debounceSeconds(), to);
        QCOMPARE(wait.text(), shown);
    }

    void showInTaskbarStoresFirstThenHidesTheWindowsFromTheTaskbar()
    {
        ModelHarness harness;
        AppModel &model = harness.make();
        GeneralSettingsTab general(model);
        QCOMPARE(general.taskbarNote().text(), QStringLiteral("Turn this off to run from the tray icon only."));
        // The taskbar changes through the window layer; by then the setting is stored.
        std::optional<bool> inTaskbarWhenStored;
        const QMetaObject::Connection watching = QObject::connect(harness.settings.get(), &SettingsStore::showDockIconChanged, &general, [&] {
            inTaskbarWhenStored = harness.windows.inTaskbar;
            QCOMPARE(stored(harness, "showDockIcon").value("value"), QJsonValue(false));
        });
        clickButton(general.showInTaskbar());
        QObject::disconnect(watching);
        QCOMPARE(inTaskbarWhenStored, std::optional<bool>(true));
        QVERIFY(!harness.windows.inTaskbar);
        QVERIFY(harness.windows.calls.contains("taskbar off"));
        QCOMPARE(general.taskbarNote().text(), QStringLiteral("Kelvory lives in the tray (its folder icon in the panel)."));
        QVERIFY(!harness.windows.inTaskbar);
        // The main window comes forward after the switch.
        QTRY_VERIFY(harness.windows.calls.contains("activate"));

        clickButton(general.showInTaskbar());
        QVERIFY(harness.settings->showDockIcon());
        QVERIFY(harness.windows.inTaskbar);
        QCOMPARE(general.taskbarNote().text(), QStringLiteral("Turn this off to run from the tray icon only."));

        // Changed elsewhere (the tray's menu): the switch follows.
        harness.settings->setShowDockIcon(false);
        QVERIFY(!general.showInTaskbar().isChecked());
    }

    void withoutATrayShowInTaskbarIsOffAndSaysWhy()
    {
        Taskbar::setTrayHostForTesting(false);
        const auto restore = qScopeGuard([] { Taskbar::setTrayHostForTesting(true); });
        ModelHarness harness;
        harness.settings->setShowDockIcon(false);
        GeneralSettingsTab general(harness.make());
        QVERIFY(!general.showInTaskbar().isEnabled());
        QVERIFY(general.showInTaskbar().isChecked());
        QCOMPARE(general.taskbarNote().text(),
                 QStringLiteral("This desktop has no tray for Kelvory’s icon, so Kelvory stays in the taskbar: without "
                                "it there would be no way back to its windows."));
        QVERIFY(!harness.settings->showDockIcon()); // the setting itself is kept for a desktop with a tray
    }

    void launchAtLoginWritesAndRemovesTheAutostartEntry()
    {
        ModelHarness harness;
        AppModel &model = harness.make();
        GeneralSettingsTab general(model);
        QVERIFY(!general.launchAtLogin().isChecked());

        clickButton(general.launchAtLogin());
        QVERIFY(FileSystem::exists(LoginItem::entryPath()));
        QVERIFY(TestSupport::readFile(LoginItem::entryPath()).contains("Exec="));
        QVERIFY(general.launchAtLogin().isChecked());
        QVERIFY(model.launchAtLogin());

        clickButton(general.launchAtLogin());
        QVERIFY(!FileSystem::exists(LoginItem::entryPath()));
        QVERIFY(!general.launchAtLogin().isChecked());
        QVERIFY(harness.windows.alerts.isEmpty());
    }

    void launchAtLoginThatFailsShowsWhyAndStaysOff()
    {
        ModelHarness harness;
        AppModel &model = harness.make();
        GeneralSettingsTab general(model);
        // A file where the autostart folder belongs: the entry cannot be written.
        QDir(harness.home.file("config/autostart")).removeRecursively();
        harness.home.write("config/autostart", "in the way");
        clickButton(general.launchAtLogin());
        QVERIFY(!general.launchAtLogin().isChecked());
        QVERIFY(!model.launchAtLogin());
        QCOMPARE(harness.windows.alerts.size(), 1);
        QCOMPARE(harness.windows.alerts[0].title, QStringLiteral("Couldn’t change Launch at Login"));
    }

    void notificationsTurnedOnAskWhetherTheyCanBeShown_data()
    {
        QTest::addColumn<bool>("server");
        QTest::newRow("a notification server answers") << true;
        QTest::newRow("no notification server") << false;
    }
    void notificationsTurnedOnAskWhetherTheyCanBeShown()
    {
        QFETCH(bool, server);
        std::optional<MockNotificationServer> notifications;
        if (server)
            notifications.emplace();
        ModelHarness harness;
        harness.settings->setNotificationsEnabled(false);
        GeneralSettingsTab general(harness.make());

        clickButton(general.notifications());
        // On at once, whatever the answer.
        QVERIFY(harness.settings->notificationsEnabled());
        if (server) {
            QTest::qWait(300);
            QVERIFY(harness.windows.alerts.isEmpty());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(harness.windows.alerts.size(), 1, 6000);
            QCOMPARE(harness.windows.alerts[0].title, QStringLiteral("Notifications are off"));
            QCOMPARE(harness.windows.alerts[0].message,
                     QStringLiteral("Allow notifications for Kelvory in your desktop’s notification settings."));
        }
        QVERIFY(general.notifications().isChecked());
        QVERIFY(harness.settings->notificationsEnabled());

        // Turning them off never asks.
        clickButton(general.notifications());
        QVERIFY(!harness.settings->notificationsEnabled());
        QTest::qWait(300);
        QCOMPARE(harness.windows.alerts.size(), server ? 0 : 1);
    }

    void theKeySavedIsInTheKeyringAndInNoFile()
    {
        ModelHarness harness(false);
        AppModel &model = harness.make();
        harness.bootstrap();
        AISettingsTab ai(model);
        QVERIFY(!ai.showsSavedKeyRow());
        QCOMPARE(ai.keyFieldLabel().text(), QStringLiteral("API key"));
        QCOMPARE(ai.keyField().echoMode(), QLineEdit::Password);
        QCOMPARE(ai.keyField().placeholderText(), QStringLiteral("sk-ant-…"));
        QVERIFY(!ai.testConnection().isEnabled());
        QVERIFY(!ai.saveKey().isEnabled());

        const QString key = QStringLiteral("sk-ant-secret-7f3a9c");
        typeInto(ai.keyField(), "  " + key + "  ");
        QVERIFY(ai.saveKey().isEnabled());
        QTest::keyClick(&ai.keyField(), Qt::Key_Return);
        // Emptied at once, before the keyring has answered.
        QVERIFY(ai.keyField().text().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(model.hasAPIKey(), 10000);

        QCOMPARE(TestSupport::await(harness.keychain.read()), std::optional<QString>(key));
        QVERIFY(!TestSupport::readFile(harness.home.file("settings.json")).contains(key.toUtf8()));
        QCOMPARE(filesContaining(harness.home.path(), key.toUtf8()), QStringList());
        QVERIFY(ai.showsSavedKeyRow());
        QCOMPARE(ai.keyFieldLabel().text(), QStringLiteral("Replace key"));
        QCOMPARE(ai.keyField().accessibleName(), QStringLiteral("Replace key"));
        QVERIFY(ai.testConnection().isEnabled());

        // A window made now does not show the saved key in its field.
        AISettingsTab later(model);
        QVERIFY(later.keyField().text().isEmpty());
        QVERIFY(later.showsSavedKeyRow());

        clickButton(ai.removeKey());
        QTRY_VERIFY_WITH_TIMEOUT(!model.hasAPIKey(), 10000);
        QCOMPARE(TestSupport::await(harness.keychain.read()), std::nullopt);
        QVERIFY(!ai.showsSavedKeyRow());
        QCOMPARE(ai.keyFieldLabel().text(), QStringLiteral("API key"));
        QVERIFY(!ai.testConnection().isEnabled());
    }

    // A key the keyring refuses to save comes back to the field (so it need not be pasted again)
    // with the alert that says why; saved, it leaves the field, and a replaced key says so.
    void aKeyThatCannotBeSavedComesBackAndAReplacedOneSaysSo()
    {
        ModelHarness harness(false);
        AppModel &model = harness.make();
        harness.bootstrap();
        AISettingsTab ai(model);
        const auto working = qScopeGuard([] { KeychainTesting::setSavesFail(std::nullopt); });
        KeychainTesting::setSavesFail(QStringLiteral("the collection is locked"));

        const QString key = QStringLiteral("sk-ant-first-1a2b");
        typeInto(ai.keyField(), key);
        QTest::keyClick(&ai.keyField(), Qt::Key_Return);
        QVERIFY(ai.keyField().text().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(harness.windows.alerts.size(), qsizetype(1), 10000);
        QCOMPARE(harness.windows.alerts.front().title, QStringLiteral("Couldn’t save the API key"));
        QCOMPARE(harness.windows.alerts.front().message, QStringLiteral("Keyring error: the collection is locked"));
        QTRY_COMPARE_WITH_TIMEOUT(ai.keyField().text(), key, 10000);
        QVERIFY(!model.hasAPIKey());

        KeychainTesting::setSavesFail(std::nullopt);
        QTest::keyClick(&ai.keyField(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(model.hasAPIKey(), 10000);
        QVERIFY(ai.keyField().text().isEmpty());
        QCOMPARE(ai.savedNote().text(), QStringLiteral("Saved in your keyring"));

        const QString replacement = QStringLiteral("sk-ant-second-3c4d");
        typeInto(ai.keyField(), replacement);
        QTest::keyClick(&ai.keyField(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(ai.savedNote().text(), QStringLiteral("New key saved in your keyring"), 10000);
        QVERIFY(ai.keyField().text().isEmpty());
        QCOMPARE(TestSupport::await(harness.keychain.read()), std::optional<QString>(replacement));
        QCOMPARE(harness.windows.alerts.size(), qsizetype(1));
    }

    void blankKeysAreNeverSaved()
    {
        ModelHarness harness(false);
        AppModel &model = harness.make();
        harness.bootstrap();
        AISettingsTab ai(model);
        typeInto(ai.keyField(), "   ");
        QVERIFY(!ai.saveKey().isEnabled());
        QTest::keyClick(&ai.keyField(), Qt::Key_Return);
        QVERIFY(ai.keyField().text().isEmpty());
        QTest::qWait(200);
        QVERIFY(!model.hasAPIKey());
        QCOMPARE(TestSupport::await(harness.keychain.read()), std::nullopt);
    }

    void theResetRowShowsWhileTheModelIDIsNotTheDefault()
    {
        ModelHarness harness;
        AppModel &model = harness.make();
        harness.settings->setModelID(SettingsStore::defaultModelID);
        AISettingsTab ai(model);
        QCOMPARE(ai.modelID().placeholderText(), QStringLiteral("claude-haiku-5-5"));
        QVERIFY(!ai.showsResetRow());

        // Cleared: the reset is offered, and requests meanwhile use the default.
        ai.modelID().selectAll();
        QTest::keyClick(&ai.modelID(), Qt::Key_Delete);
        QCOMPARE(harness.settings->modelID(), QString());
        QVERIFY(ai.showsResetRow());
        QCOMPARE(ai.resetModelID().text(), QStringLiteral("Reset to claude-haiku-5-5"));
        QCOMPARE(harness.settings->effectiveModelID(), QStringLiteral("claude-haiku-5-5"));

        // Stray spaces count as different.
        typeInto(ai.modelID(), " claude-haiku-5-5");
        QVERIFY(ai.showsResetRow());

        clickButton(ai.resetModelID());
        QCOMPARE(ai.modelID().text(), QStringLiteral("claude-haiku-5-5"));
        QVERIFY(!ai.showsResetRow());
    }

    void theOnDeviceSwitchFollowsAvailability_data()
    {
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("on");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("note");
        const QString adds = QStringLiteral("Adds a one-sentence description to each summary before it goes to Claude. "
                                            "Runs entirely on this computer.");
        const QString reason = QStringLiteral("No on-device model is available on this computer.");
        QTest::newRow("available, off") << true << false << true << adds;
        QTest::newRow("available, on") << true << true << true << adds;
        QTest::newRow("unavailable, off") << false << false << false << reason;
        QTest::newRow("unavailable, on") << false << true << true << reason;
    }
    void theOnDeviceSwitchFollowsAvailability()
    {
        QFETCH(bool, available);
        QFETCH(bool, on);
        QFETCH(bool, enabled);
        QFETCH(QString, note);
        if (available)
            installOnDeviceModel(OnDeviceSummariser::Availability::makeAvailable());
        ModelHarness harness;
        harness.settings->setOnDeviceSummaries(on);
        AISettingsTab ai(harness.make());
        QCOMPARE(ai.onDeviceSummaries().isChecked(), on);
        QCOMPARE(ai.onDeviceSummaries().isEnabled(), enabled);
        QCOMPARE(ai.onDeviceNote().text(), note);
        if (!available && on) {
            // It can be turned off, and then not on again.
            clickButton(ai.onDeviceSummaries());
            QVERIFY(!harness.settings->onDeviceSummaries());
            QVERIFY(!ai.onDeviceSummaries().isEnabled());
        }
    }

    void theOnDeviceNoteGivesTheCurrentReason()
    {
        ModelHarness harness;
        AISettingsTab ai(harness.make());
        // The model becomes unavailable for another reason while the window is hidden.
        installOnDeviceModel(OnDeviceSummariser::Availability::unavailable(QStringLiteral("The on-device model is still downloading.")));
        ai.show();
        QCOMPARE(ai.onDeviceNote().text(), QStringLiteral("The on-device model is still downloading."));
    }

    void testConnectionShowsItsProgressAndResult()
    {
        ModelHarness harness;
        AppModel &model = harness.make();
        harness.bootstrap();
        AISettingsTab ai(model);
        ai.show();
        harness.api.scripted.push_back({LocalHTTPServer::Reply::Kind::Answer, 200, {{"content-type", "application/json"}},
                                        FakeMessagesAPI::textReply("claude-answering", "OK"), 500});
        clickButton(ai.testConnection());
        QTRY_COMPARE(model.connectionState().kind, AppModel::ConnectionState::Kind::Testing);
        // No second test while one runs.
        QVERIFY(!ai.testConnection().isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(model.connectionState().kind, AppModel::ConnectionState::Kind::Succeeded, 10000);
        QVERIFY(ai.testConnection().isEnabled());
        QCOMPARE(harness.api.calls.size(), 1);
        bool shown = false;
        for (QLabel *label : ai.findChildren<QLabel *>())
            shown = shown || (label->isVisible() && label->text().contains("“\u2068OK\u2069” from \u2068claude-answering\u2069 in"));
        QVERIFY(shown);
    }

    void addingPatterns_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("after"); // empty: nothing changes
        QTest::newRow("trimmed") << QStringList{"Projects"} << "  *.dmg  " << QStringList{"Projects", "*.dmg"};
        QTest::newRow("tabs trimmed") << QStringList() << "\t*.iso\t" << QStringList{"*.iso"};
        QTest::newRow("duplicate") << QStringList{"*.dmg"} << "*.dmg" << QStringList();
        QTest::newRow("duplicate after trimming") << QStringList{"*.dmg"} << " *.dmg " << QStringList();
        QTest::newRow("differs in case") << QStringList{"*.dmg"} << "*.DMG" << QStringList{"*.dmg", "*.DMG"};
        QTest::newRow("blank") << QStringList{"*.dmg"} << "  \t " << QStringList();
        QTest::newRow("inner spaces kept") << QStringList() << " Invoice *" << QStringList{"Invoice *"};
    }
    void addingPatterns()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, typed);
        QFETCH(QStringList, after);
        const std::optional<QStringList> added = LeaveAloneSettingsTab::adding(before, typed);
        QCOMPARE(added.has_value(), !after.isEmpty());
        if (added)
            QCOMPARE(*added, after);
    }

    void patternsAreAddedAndRemovedInPlace()
    {
        ModelHarness harness;
        harness.settings->setLeaveAlonePatterns({"*.iso", "Projects"});
        LeaveAloneSettingsTab leaveAlone(harness.make());
        QCOMPARE(leaveAlone.shownPatterns(), (QStringList{"*.iso", "Projects"}));

        typeInto(leaveAlone.patternField(), "  *.dmg  ");
        QTest::keyClick(&leaveAlone.patternField(), Qt::Key_Return);
        QVERIFY(leaveAlone.patternField().text().isEmpty());
        QCOMPARE(leaveAlone.shownPatterns(), (QStringList{"*.iso", "Projects", "*.dmg"}));
        QCOMPARE(stored(harness, "leaveAlonePatterns").value("value").toArray().last().toObject().value("value").toString(),
                 QStringLiteral("*.dmg"));

        // Listed already: nothing changes and what was typed stays.
        typeInto(leaveAlone.patternField(), "*.dmg");
        clickButton(leaveAlone.addButton());
        QCOMPARE(leaveAlone.patternField().text(), QStringLiteral("*.dmg"));
        QCOMPARE(harness.settings->leaveAlonePatterns().size(), 3);

        // Blank: Add is off and Return changes nothing.
        leaveAlone.patternField().setText("   ");
        QVERIFY(!leaveAlone.addButton().isEnabled());
        QTest::keyClick(&leaveAlone.patternField(), Qt::Key_Return);
        QCOMPARE(harness.settings->leaveAlonePatterns().size(), 3);

        // The middle one goes; the others keep their order, stored at once.
        QCOMPARE(leaveAlone.removeButtons().size(), 3);
        QCOMPARE(leaveAlone.removeButtons().at(1)->accessibleName(), QStringLiteral("Remove “Projects”"));
        clickButton(*leaveAlone.removeButtons().at(1));
        QCOMPARE(harness.settings->leaveAlonePatterns(), (QStringList{"*.iso", "*.dmg"}));
        QCOMPARE(harness.defaults->stringList("leaveAlonePatterns"), std::optional<QStringList>({"*.iso", "*.dmg"}));
        QCOMPARE(leaveAlone.shownPatterns(), (QStringList{"*.iso", "*.dmg"}));

        // Changed elsewhere: shown at once, and as typed (a pattern is never read as markup).
        harness.settings->setLeaveAlonePatterns({"Invoice*", "<b>x</b>"});
        QCOMPARE(leaveAlone.shownPatterns(), (QStringList{"Invoice*", "<b>x</b>"}));
        QStringList labels;
        for (QLabel *label : leaveAlone.findChildren<QLabel *>()) {
            if (label->isVisibleTo(&leaveAlone) && label->textFormat() == Qt::PlainText)
                labels.append(label->text());
        }
        QVERIFY(labels.contains("<b>x</b>"));
    }

    void removingTakesEveryEqualEntry()
    {
        ModelHarness harness;
        // Two equal entries can only come from elsewhere (the file edited by hand).
        harness.settings->setLeaveAlonePatterns({"*.dmg", "*.iso", "*.dmg", "*.DMG"});
        LeaveAloneSettingsTab leaveAlone(harness.make());
        clickButton(*leaveAlone.removeButtons().at(0));
        QCOMPARE(harness.settings->leaveAlonePatterns(), (QStringList{"*.iso", "*.DMG"}));
    }

    void patternsApplyToTheNextPass()
    {
        ModelHarness harness;
        TestSupport::Folder watched;
        harness.store(watched.path());
        AppModel &model = harness.make();
        SettingsWindow window(model);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(!model.isRestoring(), 10000);
        QCOMPARE(model.folders().size(), 1);
        LeaveAloneSettingsTab &leaveAlone = *tab<LeaveAloneSettingsTab>(window, 2);
        window.tabs().setCurrentIndex(2);
        const auto requestsNaming = [&harness](const QString &name) {
            return std::count_if(harness.api.calls.begin(), harness.api.calls.end(),
                                 [&name](const FakeMessagesAPI::Call &call) { return call.text.contains(name); });
        };

        typeInto(leaveAlone.patternField(), "*.DMG");
        clickButton(leaveAlone.addButton());
        watched.write("Installer.dmg", "disk image bytes");
        watched.write("invoice-1.txt", "Invoice 1 from a web host.");
        QTRY_VERIFY_WITH_TIMEOUT(requestsNaming("invoice-1.txt") > 0, 20000);
        QCOMPARE(requestsNaming("Installer.dmg"), 0);

        // Removed: the next pass takes the item up.
        clickButton(*leaveAlone.removeButtons().at(0));
        QVERIFY(harness.settings->leaveAlonePatterns().isEmpty());
        watched.write("invoice-2.txt", "Invoice 2 from a web host.");
        QTRY_VERIFY_WITH_TIMEOUT(requestsNaming("invoice-2.txt") > 0, 20000);
        QVERIFY(requestsNaming("Installer.dmg") > 0);
    }
};

QTEST_MAIN(SettingsWindowTest)
#include "tst_settingswindow.moc"

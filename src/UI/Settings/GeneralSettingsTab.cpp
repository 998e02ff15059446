#include "UI/Settings/GeneralSettingsTab.h"

#include "App/AppModel.h"
#include "UI/Common/CheckEdge.h"
#include "UI/Settings/SettingsWindow.h"
#include "UI/Taskbar.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QPointer>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Asks whether notifications can be shown at all, after the setting has already been turned on;
// a refusal leaves the setting on and says where to allow them.
QCoro::Task<void> askNotificationPermission(QPointer<AppModel> model)
{
    const bool granted = co_await model->notifier().requestAuthorization();
    if (!model || granted)
        co_return;
    model->showError(QStringLiteral("Notifications are off"),
                     QStringLiteral("Allow notifications for Kelvory in your desktop’s notification settings."));
}

} // namespace

GeneralSettingsTab::GeneralSettingsTab(AppModel &model, QWidget *parent)
    : QWidget(parent),
      m_model(model),
      m_wait(new QSpinBox),
      m_notifications(new CheckEdge::Box(QStringLiteral("Notify me when items are filed or a plan is ready"))),
      m_showInTaskbar(new CheckEdge::Box(QStringLiteral("Show in Taskbar"))),
      m_taskbarNote(SettingsForm::note({})),
      m_launchAtLogin(new CheckEdge::Box(QStringLiteral("Launch at login")))
{
    auto *page = new QVBoxLayout(this);

    QFormLayout *behaviour = SettingsForm::addSection(
        page, QStringLiteral("Behaviour"),
        QStringLiteral("These apply to every watched folder. Each folder’s own settings, such as Ask before moving new "
                       "items, are in its pane in the main window."));
    const QString waitTitle = QStringLiteral("Wait after last change");
    m_wait->setRange(5, 120);
    m_wait->setSingleStep(5);
    m_wait->setSuffix(QStringLiteral(" s"));
    // A value typed in is taken once it is complete, not digit by digit.
    m_wait->setKeyboardTracking(false);
    // A stepper beside its value, not a field across the form.
    m_wait->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_wait->setAccessibleName(waitTitle);
    behaviour->addRow(waitTitle, m_wait);
    m_notifications->setAccessibleName(m_notifications->text());
    behaviour->addRow(m_notifications);

    QFormLayout *app = SettingsForm::addSection(page, QStringLiteral("App"));
    m_showInTaskbar->setAccessibleName(m_showInTaskbar->text());
    app->addRow(m_showInTaskbar);
    app->addRow(m_taskbarNote);
    m_launchAtLogin->setAccessibleName(m_launchAtLogin->text());
    app->addRow(m_launchAtLogin);
    page->addStretch();

    refresh();
    connect(m_wait, &QSpinBox::valueChanged, this, [this](int seconds) { m_model.settings().setDebounceSeconds(seconds); });
    connect(m_notifications, &QCheckBox::toggled, this, &GeneralSettingsTab::notificationsToggled);
    connect(m_showInTaskbar, &QCheckBox::toggled, this, &GeneralSettingsTab::showInTaskbarToggled);
    connect(m_launchAtLogin, &QCheckBox::toggled, this, &GeneralSettingsTab::launchAtLoginToggled);

    // Shown live: a change made elsewhere (the tray's menu) shows here at once.
    SettingsStore &settings = m_model.settings();
    connect(&settings, &SettingsStore::debounceSecondsChanged, this, &GeneralSettingsTab::refresh);
    connect(&settings, &SettingsStore::notificationsEnabledChanged, this, &GeneralSettingsTab::refresh);
    connect(&settings, &SettingsStore::showDockIconChanged, this, &GeneralSettingsTab::refresh);
    connect(&m_model, &AppModel::launchAtLoginChanged, this, &GeneralSettingsTab::refresh);
}

QString GeneralSettingsTab::taskbarNoteText(bool showsInTaskbar)
{
    return showsInTaskbar ? QStringLiteral("Turn this off to run from the tray icon only.")
                          : QStringLiteral("Kelvory lives in the tray (its folder icon in the panel).");
}

void GeneralSettingsTab::refresh()
{
    const SettingsStore &settings = m_model.settings();
    // Showing a value is not changing it: nothing is written back.
    const QSignalBlocker waitBlocker(m_wait);
    const QSignalBlocker notificationsBlocker(m_notifications);
    const QSignalBlocker taskbarBlocker(m_showInTaskbar);
    const QSignalBlocker loginBlocker(m_launchAtLogin);
    m_wait->setValue(settings.debounceSeconds());
    m_notifications->setChecked(settings.notificationsEnabled());
    // Without a tray the switch could only lose the way back: it shows where Kelvory stays, and why.
    const bool trayHost = Taskbar::trayHostAvailable();
    m_showInTaskbar->setEnabled(trayHost);
    m_showInTaskbar->setChecked(settings.showDockIcon() || !trayHost);
    m_taskbarNote->setText(trayHost ? taskbarNoteText(settings.showDockIcon()) : noTrayHostNote);
    m_launchAtLogin->setChecked(m_model.launchAtLogin());
}

void GeneralSettingsTab::notificationsToggled(bool enabled)
{
    m_model.settings().setNotificationsEnabled(enabled);
    if (enabled)
        askNotificationPermission(&m_model);
}

void GeneralSettingsTab::showInTaskbarToggled(bool shown)
{
    // Stored first, so the note and the tray follow the setting before the windows change.
    m_model.settings().setShowDockIcon(shown);
    m_model.applyDockIconSetting();
}

void GeneralSettingsTab::launchAtLoginToggled(bool enabled)
{
    m_model.setLaunchAtLogin(enabled);
    // The switch shows what is really registered: unchanged when the model's value did not move.
    refresh();
}

// Windows, background mode, the taskbar setting, launch at login, alerts, revealing a folder and
// quitting.

#include "App/AppModel.h"

#include "App/FileManager.h"
#include "Core/LoginItem.h"
#include "Runtime/Signals.h"

#include <QPointer>
#include <QTimer>

void AppModel::showMainWindow()
{
    if (m_isRunningInBackground) {
        setIsRunningInBackground(false);
        if (m_settings.showDockIcon())
            m_windows.setShowsInTaskbar(true);
    }
    if (!m_windows.raiseShown(QStringLiteral("main")) && m_openMainWindow)
        m_openMainWindow();
    m_windows.activateApplication(QStringLiteral("main"));
}

void AppModel::runInBackground()
{
    m_windows.closeAll();
    setIsRunningInBackground(true);
    m_windows.setShowsInTaskbar(false);
}

void AppModel::applyDockIconSetting()
{
    const bool wanted = m_settings.showDockIcon();
    if (m_windows.showsInTaskbar() == wanted)
        return;
    m_windows.setShowsInTaskbar(wanted);
    // After the switch the main window comes forward (and background mode ends).
    QTimer::singleShot(0, this, [this] { showMainWindow(); });
}

void AppModel::setLaunchAtLogin(bool enabled)
{
    try {
        LoginItem::set(enabled);
    } catch (const std::exception &) {
        showError(QStringLiteral("Couldn’t change Launch at Login"), errorText(std::current_exception()));
    }
    // The switch shows what is really registered, whatever happened above.
    setLaunchAtLoginValue(LoginItem::status() == LoginItem::Status::Enabled);
}

void AppModel::showError(const QString &title, const QString &message)
{
    m_windows.alert(title, message);
}

void AppModel::reveal(const WatchedFolder &folder)
{
    if (const std::optional<QString> url = folder.url())
        FileManager::reveal(*url);
}

QCoro::Task<void> AppModel::quitCompletely()
{
    if (m_isQuitting)
        co_return;
    m_isQuitting = true;
    QPointer<AppModel> self(this);
    // Ending in the middle of an apply or undo would cut its journal short. Each time a task of a
    // busy organiser ends, look again: a queued undo may start as the apply before it ends.
    for (;;) {
        const auto busy = std::find_if(m_folders.begin(), m_folders.end(),
                                       [](WatchedFolder *folder) { return folder->organiser().isApplying(); });
        if (busy == m_folders.end())
            break;
        Organiser *organiser = &(*busy)->organiser();
        co_await nextSignal(organiser, &Organiser::taskEnded);
        if (!self)
            co_return;
    }
    for (WatchedFolder *folder : std::as_const(m_folders))
        folder->organiser().stop();
    m_windows.quit();
}

#pragma once

#include <QWidget>

class AppModel;
class QCheckBox;
class QLabel;
class QSpinBox;

// The "General" settings: how long a folder must be quiet before it is looked at, notifications,
// showing in the taskbar and launching at login. Each control shows its setting live and writes it
// the moment it is changed.
class GeneralSettingsTab : public QWidget
{
    Q_OBJECT
public:
    explicit GeneralSettingsTab(AppModel &model, QWidget *parent = nullptr);

    QSpinBox &waitAfterLastChange() const { return *m_wait; }
    QCheckBox &notifications() const { return *m_notifications; }
    QCheckBox &showInTaskbar() const { return *m_showInTaskbar; }
    QLabel &taskbarNote() const { return *m_taskbarNote; }
    QCheckBox &launchAtLogin() const { return *m_launchAtLogin; }

    static QString taskbarNoteText(bool showsInTaskbar);

private:
    void refresh();
    void notificationsToggled(bool enabled);
    void showInTaskbarToggled(bool shown);
    void launchAtLoginToggled(bool enabled);

    AppModel &m_model;
    QSpinBox *m_wait;
    QCheckBox *m_notifications;
    QCheckBox *m_showInTaskbar;
    QLabel *m_taskbarNote;
    QCheckBox *m_launchAtLogin;
};

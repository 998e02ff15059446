#pragma once

#include <QString>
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
    // Under the switch, turned off, when the desktop has no tray.
    static inline const QString noTrayHostNote = QStringLiteral(
        "This desktop has no tray for Kelvory’s icon, so Kelvory stays in the taskbar: without it there would be no "
        "way back to its windows.");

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

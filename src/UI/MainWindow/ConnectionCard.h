#pragma once

#include <QGroupBox>

#include <functional>

class AppModel;
class ConnectionResultView;
class QPushButton;

// The reminder that no API key is saved: why one is needed, the way to the settings, and the last
// connection test's state. The main window shows it only while no key is saved.
class ConnectionCard : public QGroupBox
{
    Q_OBJECT
public:
    // `openSettings` opens the settings window, where the key is entered.
    ConnectionCard(AppModel &model, std::function<void()> openSettings, QWidget *parent = nullptr);

    ConnectionResultView *resultView() const { return m_result; }
    QPushButton *addKeyButton() const { return m_addKey; }

    static inline const QString explanation = QStringLiteral("Add your Anthropic API key so Claude can plan where things go.");

private:
    std::function<void()> m_openSettings;
    QPushButton *m_addKey;
    ConnectionResultView *m_result;
};

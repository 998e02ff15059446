#pragma once

#include <QWidget>

class AppModel;
class QBoxLayout;
class QFormLayout;
class QGroupBox;
class QLabel;
class QTabWidget;

// The settings window: the settings that apply to every watched folder, in three tabs (General,
// AI, Leave Alone). Every control writes its setting the moment it changes; only the API key is
// saved on request. Showing the window starts the model's start-up, as the main window does, so
// opening the settings first still restores the watched folders.
class SettingsWindow : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsWindow(AppModel &model, QWidget *parent = nullptr);

    QTabWidget &tabs() const { return *m_tabs; }

    // The width of the tabs, as every settings pane is laid out for it.
    static constexpr int tabWidth = 560;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *currentContent() const;
    void fitToTab();

    AppModel &m_model;
    QTabWidget *m_tabs;
};

// The pieces the three tabs are built from, so they read alike: a titled section of a grouped form
// with an optional footer, and the small grey notes under a control.
namespace SettingsForm {

// A group box titled `header`, added to `page` and followed by `footer` (when there is one);
// returns the form inside the box.
QFormLayout *addSection(QBoxLayout *page, const QString &header, const QString &footer = {});
// A footnote-sized label in the secondary colour that wraps.
QLabel *note(const QString &text, QWidget *parent = nullptr);

} // namespace SettingsForm

#pragma once

#include <QMainWindow>

#include <functional>

class AppModel;

// The main window: the folder list, the selected folder's state and its cards.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // `openWindow` opens (or brings forward) the window of a scene by its id.
    MainWindow(AppModel &model, std::function<void(const QString &)> openWindow, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;

private:
    AppModel &m_model;
    std::function<void(const QString &)> m_openWindow;
};

#pragma once

#include <QMainWindow>

// The main window: the folder list, the selected folder's state and its cards.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
};

#include "UI/MainWindow/MainWindow.h"

#include "Platform/Paths.h"

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(QString::fromLatin1(Paths::displayName));
    setObjectName(QStringLiteral("main"));
    resize(860, 720);
}

#include "Platform/Paths.h"
#include "UI/MainWindow/MainWindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kelvory"));
    QApplication::setApplicationDisplayName(QString::fromLatin1(Paths::displayName));
    QApplication::setOrganizationDomain(QStringLiteral("kelvory.app"));
    QApplication::setDesktopFileName(QString::fromLatin1(Paths::applicationId));

    MainWindow window;
    window.show();
    return app.exec();
}

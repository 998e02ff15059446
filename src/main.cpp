#include "App/SingleInstance.h"
#include "UI/AppDelegate.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    AppDelegate::describeApplication();
    const LaunchRequest request = LaunchRequest::fromArguments(QApplication::arguments().mid(1), QDir::currentPath());

    // A Kelvory already runs: it gets this launch's request, and this process ends untouched.
    SingleInstance instance;
    if (instance.claim() == SingleInstance::Role::Secondary) {
        if (instance.handOver(request))
            return 0;
        std::fputs("Kelvory is already running but did not answer.\n", stderr);
        return 1;
    }

    AppDelegate delegate;
    QObject::connect(&instance, &SingleInstance::activated, &delegate, &AppDelegate::reopen);
    QObject::connect(&instance, &SingleInstance::opened, &delegate, &AppDelegate::open);
    delegate.launch(request);
    return app.exec();
}

#include "App/SingleInstance.h"
#include "UI/AppDelegate.h"
#include "UI/Common/ColourScheme.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Desktop tests stand in for a dark desktop: the scheme is in place before any window, as a
    // platform theme's is.
    if (qEnvironmentVariable("KELVORY_TEST_COLOUR_SCHEME") == QLatin1String("dark"))
        QApplication::setPalette(ColourScheme::dark(QApplication::palette()));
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

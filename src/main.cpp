#include "App/SingleInstance.h"
#include "Platform/Paths.h"
#include "UI/AppDelegate.h"
#include "UI/Common/ColourScheme.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    const ActivationToken activation = ActivationToken::fromEnvironment();
    QApplication app(argc, argv);
    // Desktop tests stand in for a dark desktop: the scheme is in place before any window, as a
    // platform theme's is.
    if (qEnvironmentVariable("KELVORY_TEST_COLOUR_SCHEME") == QLatin1String("dark"))
        QApplication::setPalette(ColourScheme::dark(QApplication::palette()));
    AppDelegate::describeApplication();
    LaunchRequest request = LaunchRequest::fromArguments(QApplication::arguments().mid(1), QDir::currentPath());
    request.activation = activation;

    // A Kelvory already runs: it gets this launch's request, and this process ends untouched.
    SingleInstance instance;
    const SingleInstance::Role role = instance.claim();
    if (role == SingleInstance::Role::Secondary) {
        if (instance.handOver(request))
            return 0;
        std::fputs("Kelvory is already running but did not answer.\n", stderr);
        return 1;
    }

    // The settings are read only once this process holds the lock: a Kelvory it could not reach
    // over the bus is waited for, so neither writes settings the other has changed.
    InstanceLock lock;
    const QString lockPath = InstanceLock::defaultPath();
    const InstanceLock::Result held = lock.acquire(lockPath, false);
    if (held == InstanceLock::Result::Busy) {
        std::fputs("Kelvory is already running, out of reach of this launch (no session bus). "
                   "This launch starts when it ends.\n", stderr);
        lock.acquire(lockPath, true);
    } else if (held == InstanceLock::Result::Unavailable && role == SingleInstance::Role::Alone) {
        // Without a bus the lock is all that keeps a second Kelvory from running beside this one,
        // each rewriting the settings the other changed.
        const QString text = QStringLiteral("Kelvory can\u2019t start: there is no session bus, and no private folder "
                                            "for the lock that keeps a second Kelvory from running at the same time "
                                            "(tried $XDG_RUNTIME_DIR, %1 and %2).\n")
                                 .arg(Paths::stateDirectory() + QStringLiteral("/runtime"),
                                      Paths::cacheDirectory() + QStringLiteral("/runtime"));
        std::fputs(text.toLocal8Bit().constData(), stderr);
        return 1;
    }

    // From here on a logout's SIGTERM ends Kelvory cleanly, the store closed, rather than where it
    // stands; a signal before this finds nothing of Kelvory's open.
    // Desktop tests shorten the bound to cut a run short on purpose.
    const int boundMs = qEnvironmentVariableIntValue("KELVORY_TEST_END_BOUND_MS");
    EndOnSignal ending(boundMs > 0 ? std::chrono::milliseconds(boundMs) : EndOnSignal::defaultBound);
    AppDelegate::warmUp();
    AppDelegate delegate;
    delegate.endOn(ending);
    QObject::connect(&instance, &SingleInstance::activated, &delegate, &AppDelegate::reopen);
    QObject::connect(&instance, &SingleInstance::opened, &delegate, &AppDelegate::open);
    delegate.launch(request);
    return app.exec();
}

#include "App/SingleInstance.h"
#include "Extract/ReaderProcess.h"
#include "Platform/Allocator.h"
#include "Platform/Paths.h"
#include "Runtime/Text.h"
#include "UI/AppDelegate.h"
#include "UI/Common/ColourScheme.h"
#include "UI/Common/OutsideText.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>

namespace {

const QString cannotStart = QStringLiteral("Kelvory can\u2019t start");

// Launched from the desktop's menu, standard error is read by nobody: where there is a screen, the
// reason a launch ends at once is shown in a window as well, in a person's words, with the one
// thing left to do. Titled with the application's name alone: the window manager adds nothing to it.
void showWhyNot(const QString &reason)
{
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return;
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(Paths::displayName), cannotStart, QMessageBox::NoButton);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(reason);
    QPushButton *quit = box.addButton(QStringLiteral("Quit"), QMessageBox::AcceptRole);
    box.setDefaultButton(quit);
    box.setEscapeButton(quit);
    box.setAccessibleName(cannotStart);
    box.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    // Before the API key is read: the reader helper, which parses hostile files, runs as the same
    // user and would otherwise read this process's memory through /proc.
    ReaderProcess::keepApplicationPrivate();
    Allocator::keepRecentlyFreedMemory();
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
        const QString state = Paths::stateDirectory() + QStringLiteral("/runtime");
        const QString cache = Paths::cacheDirectory() + QStringLiteral("/runtime");
        const QString reason = QStringLiteral("There is no session bus, and no private folder for the lock that keeps "
                                              "a second Kelvory from running at the same time (tried $XDG_RUNTIME_DIR, "
                                              "%1 and %2).");
        std::fputs((cannotStart + QStringLiteral(": ") + reason.arg(state, cache) + QLatin1Char('\n')).toLocal8Bit().constData(),
                   stderr);
        showWhyNot(QStringLiteral("Kelvory makes sure only one copy of itself runs at a time, and this session gives it no "
                                  "way to: your desktop’s session services aren’t running, and there is no private "
                                  "folder of yours it can use (it tried %1 and %2). Log out and log in again, then "
                                  "start Kelvory again.")
                       .arg(Text::isolated(state, OutsideText::pathLimit), Text::isolated(cache, OutsideText::pathLimit)));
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

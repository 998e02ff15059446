#include "UI/AppDelegate.h"

#include "Core/Defaults.h"
#include "Platform/Paths.h"
#include "Runtime/SerialExecutor.h"
#include "UI/Activity/ActivityLogWindow.h"
#include "UI/MainWindow/MainWindow.h"
#include "UI/Plan/PlanWindow.h"
#include "UI/Settings/SettingsWindow.h"

#include <QApplication>
#include <QFontDatabase>
#include <QImageReader>
#include <QIcon>
#include <QIconEngine>

#include <optional>

namespace {

// The bundled icon, read from its file only when first drawn: reading it loads Qt's image plugins,
// several milliseconds that would otherwise come before the first window shows.
class BundledIconEngine : public QIconEngine
{
public:
    explicit BundledIconEngine(QString fileName) : m_fileName(std::move(fileName)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    // `size` is in device pixels already: the picture of that size, with no scale of its own.
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, 1.0, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    bool isNull() override { return false; }
    QString key() const override { return QStringLiteral("kelvory-bundled"); }
    QIconEngine *clone() const override { return new BundledIconEngine(m_fileName); }

private:
    const QIcon &icon()
    {
        if (!m_icon)
            m_icon = QIcon(m_fileName);
        return *m_icon;
    }

    QString m_fileName;
    std::optional<QIcon> m_icon;
};

} // namespace

AppDelegate::AppDelegate()
    : m_settings(Defaults::standard()),
      m_model(m_settings, KeychainStore{}, AnthropicClient::standard(), m_scenes),
      m_tray(m_model, m_scenes),
      m_commands(m_model, m_scenes)
{
    // Watching goes on with no window open.
    QApplication::setQuitOnLastWindowClosed(false);

    const auto openWindow = [this](const QString &id) { m_scenes.open(id); };
    const auto presentWindow = [this](const QString &id) { m_scenes.present(id); };
    m_scenes.add(QStringLiteral("main"),
                 [this, openWindow, presentWindow] { return new MainWindow(m_model, openWindow, presentWindow); });
    m_scenes.add(QStringLiteral("plan"), [this] { return new PlanWindow(m_model); });
    m_scenes.add(QStringLiteral("activity"), [this] { return new ActivityLogWindow(m_model); });
    m_scenes.add(QStringLiteral("settings"), [this] { return new SettingsWindow(m_model); });
}

AppDelegate::~AppDelegate()
{
    // The windows read the model: they go first.
    m_scenes.destroyAll();
}

void AppDelegate::describeApplication()
{
    // The name as the windows show it: Qt titles the panel's status item with it and makes it the
    // windows' X class, which the desktop entry's StartupWMClass names. No folder is derived from
    // it: the settings, the local store, the state and the cache folders are named in Paths.
    QApplication::setApplicationName(QString::fromLatin1(Paths::displayName));
    QApplication::setApplicationDisplayName(QString::fromLatin1(Paths::displayName));
    QApplication::setOrganizationDomain(QStringLiteral("kelvory.app"));
    QApplication::setDesktopFileName(QString::fromLatin1(Paths::applicationId));
    QIcon icon = QIcon::fromTheme(QString::fromLatin1(Paths::applicationId));
    if (icon.isNull())
        icon = QIcon(new BundledIconEngine(QString::fromLatin1(bundledIcon)));
    QApplication::setWindowIcon(icon);
}

void AppDelegate::warmUp()
{
    // Both go through locks of Qt's own (the font database's, the plugin loader's), so a first use
    // on the main thread meanwhile waits for the worker rather than loading them a second time.
    // The application's end waits for the worker pool, so this never outlives the application.
    workerPool().start([] {
        // Fontconfig's configuration and caches, read into the font database: most of the cost of
        // the first text laid out in the process.
        QFontDatabase::families();
        // The plugins' list and libraries: the window icon read from the bundled picture (drawn when
        // an X11 window is made), the theme's icons.
        QImageReader::supportedImageFormats();
    });
    // The icon engine that draws the theme's scalable symbols is a plugin of its own, loaded when
    // the first icon of an SVG file is made: the main window's first symbol waited for it. Plugin
    // instances are handed to the main thread by Qt's loader. A task of its own, so that it is not
    // queued behind the fonts.
    workerPool().start([] {
        const QIcon scalable(QStringLiteral(":/icons/app.kelvory.Kelvory.svg"));
        Q_UNUSED(scalable);
    });
}

void AppDelegate::launch(const LaunchRequest &request)
{
    if (!m_settings.showDockIcon())
        m_scenes.setShowsInTaskbar(false);
    m_scenes.open(QStringLiteral("main"));
    if (!request.folders.isEmpty())
        m_model.openFolders(request.folders);
}

void AppDelegate::endOn(EndOnSignal &ending)
{
    connect(&ending, &EndOnSignal::requested, &m_model, [this] { m_model.quitCompletely(); });
}

void AppDelegate::reopen(const ActivationToken &token)
{
    m_scenes.setActivationToken(token);
    m_model.showMainWindow();
    m_scenes.setActivationToken({});
}

void AppDelegate::open(const QStringList &folders, const ActivationToken &token)
{
    m_scenes.setActivationToken(token);
    m_model.openFolders(folders);
    m_scenes.setActivationToken({});
}

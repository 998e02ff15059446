#pragma once

#include "EngineHarness.h"

#include "App/AppModel.h"
#include "App/WindowRegistry.h"
#include "Core/Bookmark.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>

// The window layer as the model sees it, recorded: which scene windows exist and are shown, what
// was raised, floated, alerted and asked.
class FakeWindows : public WindowRegistry
{
public:
    struct Alert
    {
        QString title;
        QString message;
    };

    QStringList existing;  // scene ids with a window, shown or not
    QStringList shown;     // scene ids whose window is shown or minimised
    bool active = true;
    bool inTaskbar = true;
    bool answer = false;   // what confirm() answers
    QList<Alert> alerts;
    QList<Organiser::Confirmation> questions;
    std::optional<QString> chosen; // what chooseFolder() answers
    struct Choice
    {
        QString prompt;
        std::optional<QString> startingAt;
    };
    QList<Choice> choices;
    QStringList calls;     // "raise main", "forward plan floating", "close all", "activate", …
    QStringList activated; // the scene each "activate" asked for
    int quits = 0;

    bool raiseShown(const QString &id) override
    {
        if (!shown.contains(id))
            return false;
        calls.append("raise " + id);
        return true;
    }
    bool bringForward(const QString &id, bool floating) override
    {
        if (!existing.contains(id))
            return false;
        calls.append("forward " + id + (floating ? " floating" : ""));
        return true;
    }
    void stopFloating() override { calls.append("stop floating"); }
    void closeAll() override
    {
        shown.clear();
        calls.append("close all");
    }
    bool isApplicationActive() const override { return active; }
    void activateApplication(const QString &id) override
    {
        calls.append("activate");
        activated.append(id);
    }
    bool showsInTaskbar() const override { return inTaskbar; }
    void setShowsInTaskbar(bool shows) override
    {
        inTaskbar = shows;
        calls.append(shows ? "taskbar on" : "taskbar off");
    }
    void alert(const QString &title, const QString &message) override { alerts.append({title, message}); }
    QCoro::Task<bool> confirm(Organiser::Confirmation question) override
    {
        questions.append(question);
        co_return answer;
    }
    QCoro::Task<std::optional<QString>> chooseFolder(QString prompt, std::optional<QString> startingAt) override
    {
        choices.append({prompt, startingAt});
        co_return chosen;
    }
    void quit() override { ++quits; }
};

// Listens on its own bus connection for the taskbar badge a given connection announces.
class BadgeListener : public QObject
{
    Q_OBJECT
public:
    explicit BadgeListener(const QString &sender)
        : m_sender(sender), m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("badge-listener")))
    {
        m_bus.connect(QString(), LauncherEntry::objectPath, LauncherEntry::interface, QStringLiteral("Update"), this,
                      SLOT(update(QString, QVariantMap, QDBusMessage)));
    }
    ~BadgeListener() override { QDBusConnection::disconnectFromBus(m_bus.name()); }

    struct Update
    {
        QString uri;
        qint64 count = 0;
        bool visible = false;
    };
    QList<Update> updates;

private Q_SLOTS:
    void update(const QString &uri, const QVariantMap &properties, const QDBusMessage &message)
    {
        // Other test programs on the same bus announce badges too.
        if (message.service() != m_sender)
            return;
        updates.append({uri, properties.value("count").toLongLong(), properties.value("count-visible").toBool()});
    }

private:
    QString m_sender;
    QDBusConnection m_bus;
};

// A real application model over temporary settings, store and folders, with the fake Messages API
// and a keyring item of its own. Organisers run on a short engine second.
class ModelHarness
{
public:
    explicit ModelHarness(bool withKey = true)
    {
        Logger::setSink([this](bool isError, const QString &, const QString &message) {
            log.append((isError ? QStringLiteral("error: ") : QString()) + message);
        });
        qputenv("XDG_CONFIG_HOME", home.file(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", home.file(QStringLiteral("data")).toUtf8());
        defaults = std::make_unique<Defaults>(home.file(QStringLiteral("settings.json")));
        settings = std::make_unique<SettingsStore>(*defaults);
        settings->setDebounceSeconds(2);
        keychain.account = QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (withKey)
            TestSupport::await(keychain.save(QStringLiteral("sk-test-key")));
    }

    ~ModelHarness()
    {
        if (model) {
            for (WatchedFolder *folder : model->folders()) {
                folder->organiser().stop();
                TestSupport::await(folder->organiser().whenIdle());
            }
            model.reset();
        }
        TestSupport::await(keychain.remove());
        Logger::setSink({});
    }

    // Keeps the settings in a file at `path` from now on (a small disk that can be filled); before make().
    void keepSettingsAt(const QString &path)
    {
        settings.reset();
        defaults = std::make_unique<Defaults>(path);
        settings = std::make_unique<SettingsStore>(*defaults);
        settings->setDebounceSeconds(2);
    }

    // Makes the model (after the test has arranged settings and store).
    AppModel &make()
    {
        AnthropicClient client = AnthropicClient::standard();
        client.sleep = [](std::chrono::milliseconds, CancellationToken) -> QCoro::Task<void> { co_return; };
        model = std::make_unique<AppModel>(*settings, keychain, client, windows);
        model->organiserClock.second = std::chrono::milliseconds(100);
        model->organiserClock.watcherLatency = std::chrono::milliseconds(100);
        // Items look settled at once.
        model->organiserClock.now = [] { return QDateTime::currentDateTime().addSecs(10); };
        return *model;
    }

    // Saves a watched folder as the application would have, and returns its id.
    QUuid store(const QString &path, std::optional<bool> askBeforeMoving = std::nullopt)
    {
        const QUuid id = QUuid::createUuid();
        storeEntry({id, Bookmark::create(path), false, askBeforeMoving, QDateTime::currentDateTime()});
        return id;
    }
    void storeEntry(const SettingsStore::StoredFolder &entry)
    {
        QList<SettingsStore::StoredFolder> stored = settings->watchedFolders();
        stored.append(entry);
        settings->setWatchedFolders(stored);
    }

    void bootstrap() { TestSupport::await(model->bootstrap()); }

    WatchedFolder *folder(int index) const { return model->folders().at(index); }

    TestSupport::Folder home;
    FakeMessagesAPI api;
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<SettingsStore> settings;
    KeychainStore keychain;
    FakeWindows windows;
    std::unique_ptr<AppModel> model;
    QStringList log;
};

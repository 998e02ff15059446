#pragma once

#include "../AI/LocalHTTPServer.h"

#include "App/Organiser.h"
#include "Core/Defaults.h"
#include "Core/SettingsStore.h"
#include "Persistence/ActivityStore.h"
#include "Persistence/StoreContainer.h"
#include "Persistence/SummaryCache.h"
#include "Runtime/Log.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QUuid>

#include <functional>
#include <memory>

// The Messages API as the engine meets it, on 127.0.0.1: every request is recorded, and answered by
// the scripted replies first, then by `answer`, which by default describes folders and leaves every
// item where it is.
class FakeMessagesAPI
{
public:
    struct Call
    {
        QJsonObject body;
        QString tool; // the forced tool
        QString text; // the user message's text blocks, joined
        int imageBlocks = 0;
        QByteArray rawBody;
    };

    FakeMessagesAPI()
    {
        qputenv("KELVORY_API_BASE_URL", server.baseURL());
        server.responder = [this](const LocalHTTPServer::Request &request) { return respond(request); };
    }

    LocalHTTPServer server;
    QList<Call> calls;
    // The tool input for a request; the default answers describe and plan nothing harmful.
    std::function<QJsonObject(const Call &)> answer;
    // Replies to the next requests, in order (an error status, a cut-off answer), before `answer`.
    std::deque<LocalHTTPServer::Reply> scripted;

    static QByteArray toolUse(const QString &tool, const QJsonObject &input, const QString &stopReason = QStringLiteral("tool_use"))
    {
        const QJsonObject block{{"type", "tool_use"}, {"id", "toolu_1"}, {"name", tool}, {"input", input}};
        const QJsonObject body{{"id", "msg_1"},          {"type", "message"},    {"role", "assistant"},
                               {"model", "test-model"},  {"content", QJsonArray{block}}, {"stop_reason", stopReason},
                               {"usage", QJsonObject{{"input_tokens", 1}, {"output_tokens", 1}}}};
        return QJsonDocument(body).toJson(QJsonDocument::Compact);
    }
    // A plain text answer, as to the connection test.
    static QByteArray textReply(const QString &model, const QString &text)
    {
        const QJsonObject block{{"type", "text"}, {"text", text}};
        const QJsonObject body{{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"}, {"model", model},
                               {"content", QJsonArray{block}}, {"stop_reason", "end_turn"},
                               {"usage", QJsonObject{{"input_tokens", 1}, {"output_tokens", 1}}}};
        return QJsonDocument(body).toJson(QJsonDocument::Compact);
    }
    static LocalHTTPServer::Reply reply(const QByteArray &body, int delayMs = 0)
    {
        return {LocalHTTPServer::Reply::Kind::Answer, 200, {{"content-type", "application/json"}}, body, delayMs};
    }
    static LocalHTTPServer::Reply status(int code)
    {
        const QByteArray body = R"({"type":"error","error":{"type":"api_error","message":"Scripted failure."}})";
        return {LocalHTTPServer::Reply::Kind::Answer, code, {}, body, 0};
    }
    // The ids the request shows in brackets ("[i1]", "[d3]", "[f2.c1]"), in order, by their prefix.
    static QStringList ids(const QString &text, const QString &prefix)
    {
        QStringList found;
        const QRegularExpression pattern(QStringLiteral("\\[(") + prefix + QStringLiteral("[0-9.c]+)\\]"));
        for (const QRegularExpressionMatch &match : pattern.globalMatch(text))
            found.append(match.captured(1));
        return found;
    }
    // The path shown after a bracketed id ("[d1] Invoices (3 items)" → "Invoices").
    static QString pathAfter(const QString &text, const QString &id)
    {
        const QRegularExpression pattern(QStringLiteral("\\[") + QRegularExpression::escape(id) + QStringLiteral("\\] (.*) \\("));
        return pattern.match(text).captured(1);
    }
    static QJsonObject move(const QString &id, const QString &destination, bool newFolder, const QString &description = {})
    {
        return {{"item_id", id}, {"destination", destination}, {"new_folder", newFolder},
                {"new_folder_description", description}, {"reason", "Belongs there."}};
    }
    // A plan for new items filing every item into `destination`.
    static QJsonObject fileAllInto(const Call &call, const QString &destination, bool newFolder)
    {
        QJsonArray moves;
        for (const QString &id : ids(call.text, QStringLiteral("i")))
            moves.append(move(id, destination, newFolder, QStringLiteral("Files of that kind.")));
        return {{"moves", moves}, {"leave_in_place", QJsonArray()}};
    }
    static QJsonObject describeAll(const Call &call)
    {
        QJsonArray descriptions;
        for (const QString &id : ids(call.text, QStringLiteral("d")))
            descriptions.append(QJsonObject{{"folder_id", id}, {"description", "Holds " + pathAfter(call.text, id) + "."}});
        return {{"descriptions", descriptions}};
    }
    int count(const QString &tool) const
    {
        return int(std::count_if(calls.begin(), calls.end(), [&](const Call &call) { return call.tool == tool; }));
    }

private:
    LocalHTTPServer::Reply respond(const LocalHTTPServer::Request &request)
    {
        Call call;
        call.rawBody = request.body;
        call.body = QJsonDocument::fromJson(request.body).object();
        call.tool = call.body.value("tool_choice").toObject().value("name").toString();
        for (const QJsonValue &message : call.body.value("messages").toArray()) {
            for (const QJsonValue &block : message.toObject().value("content").toArray()) {
                if (block.toObject().value("type").toString() == QLatin1String("text"))
                    call.text += block.toObject().value("text").toString();
                else if (block.toObject().value("type").toString() == QLatin1String("image"))
                    ++call.imageBlocks;
            }
        }
        calls.append(call);
        if (!scripted.empty()) {
            LocalHTTPServer::Reply reply = scripted.front();
            scripted.pop_front();
            return reply;
        }
        QJsonObject input;
        if (answer)
            input = answer(call);
        else if (call.tool == QLatin1String("submit_folder_descriptions"))
            input = describeAll(call);
        else
            input = QJsonObject{{"moves", QJsonArray()}, {"leave_in_place", QJsonArray()}};
        if (input.isEmpty() && call.tool == QLatin1String("submit_folder_descriptions"))
            input = describeAll(call);
        return {LocalHTTPServer::Reply::Kind::Answer, 200, {{"content-type", "application/json"}}, toolUse(call.tool, input), 0};
    }
};

// A real organiser over a real temporary folder: real settings file, store, scanner, watcher,
// extractor and keyring, and the fake Messages API. The engine's second is shortened so that the
// debounce and the retry delays pass quickly.
class EngineHarness
{
public:
    explicit EngineHarness(bool withKey = true, std::chrono::milliseconds second = std::chrono::milliseconds(100),
                           int busyTimeoutMs = StoreContainer::defaultBusyTimeoutMs)
        : m_busyTimeoutMs(busyTimeoutMs)
    {
        Logger::setSink([this](bool isError, const QString &, const QString &message) {
            log.append((isError ? QStringLiteral("error: ") : QString()) + message);
        });
        defaults = std::make_unique<Defaults>(home.file(QStringLiteral("settings.json")));
        settings = std::make_unique<SettingsStore>(*defaults);
        settings->setDebounceSeconds(2);
        openStore();
        keychain.account = QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (withKey)
            TestSupport::await(keychain.save(QStringLiteral("sk-test-key")));
        AnthropicClient client = AnthropicClient::standard();
        client.sleep = [](std::chrono::milliseconds, CancellationToken) -> QCoro::Task<void> { co_return; };
        folderID = QUuid::createUuid();
        settings->setWatchedFolders({{*folderID, QByteArray(), std::nullopt, std::nullopt, QDateTime::currentDateTime()}});
        m_client = client;
        makeOrganiser(second);
    }

    // Kelvory quit and launched again: a new organiser over the store file opened anew, with the
    // same settings, key and clock.
    void restart()
    {
        quit();
        launch();
    }
    // The two halves of a restart, for what happens while Kelvory is not running.
    void quit()
    {
        m_keptClock = organiser->clock;
        organiser->stop();
        TestSupport::await(organiser->whenIdle());
        organiser.reset();
        cache.reset();
        activity.reset();
        container.reset();
    }
    void launch()
    {
        openStore();
        makeOrganiser(m_keptClock.second);
        organiser->clock = m_keptClock;
    }

    ~EngineHarness()
    {
        organiser->stop();
        TestSupport::await(organiser->whenIdle());
        organiser.reset();
        TestSupport::await(keychain.remove());
        Logger::setSink({});
    }

    // Starts watching and waits for the first pass to end.
    void start()
    {
        const int passes = passCount();
        TestSupport::await(organiser->start(watched.path()));
        QVERIFY2(organiser->isWatching(), qPrintable(organiser->phase().text));
        waitForPasses(passes + 1);
    }

    int passCount()
    {
        if (!m_counting) {
            m_counting = true;
            QObject::connect(organiser.get(), &Organiser::passFinished, organiser.get(), [this] { ++m_passes; });
        }
        return m_passes;
    }

    bool waitForPasses(int count, int timeoutMs = 20000)
    {
        passCount();
        return QTest::qWaitFor([&] { return m_passes >= count; }, timeoutMs);
    }

    // Every new item, a folder too, is filed into `destination` at once, without asking.
    void filesEverythingInto(const QString &destination)
    {
        settings->setAsksBeforeMoving(folderID, false);
        api.answer = [destination](const FakeMessagesAPI::Call &call) {
            if (call.tool == QLatin1String("submit_move_plan"))
                return FakeMessagesAPI::fileAllInto(call, destination, false);
            return FakeMessagesAPI::describeAll(call);
        };
    }

    // Applies the reorganisation that merges the top-level folder `from` into `into`.
    std::optional<RunSnapshot> merge(const QString &from, const QString &into)
    {
        ValidatedPlan plan;
        plan.mode = ValidatedPlan::Mode::Reorganise;
        plan.folderChanges.push_back({from, ValidatedPlan::FolderChange::Action::Merge, into, QStringLiteral("Same kind"), false, QString()});
        return TestSupport::await(organiser->apply(plan, {}, {from}, ActivityMode::Reorganise));
    }

    // Files present directly in the watched folder, sorted.
    QStringList topLevel() const
    {
        QStringList names = QDir(watched.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        names.sort();
        return names;
    }

    std::vector<RunSnapshot> runs() { return TestSupport::await(activity->runs(100, QString())); }

    QStringList logLines(const QString &prefix) const
    {
        QStringList found;
        for (const QString &line : log) {
            if (line.startsWith(prefix))
                found.append(line);
        }
        return found;
    }

    TestSupport::Folder home;
    TestSupport::Folder watched;
    FakeMessagesAPI api;
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<SettingsStore> settings;
    std::shared_ptr<StoreContainer> container;
    std::shared_ptr<SummaryCache> cache;
    std::shared_ptr<ActivityStore> activity;
    KeychainStore keychain;
    std::optional<QUuid> folderID;
    std::unique_ptr<Organiser> organiser;
    QStringList log;
    // Where the store is opened from the next launch on.
    QString storePath = home.file(QStringLiteral("store.sqlite"));

private:
    void openStore()
    {
        container = StoreContainer::open(storePath, m_busyTimeoutMs);
        cache = std::make_shared<SummaryCache>(container);
        activity = std::make_shared<ActivityStore>(container);
    }
    void makeOrganiser(std::chrono::milliseconds second)
    {
        organiser = std::make_unique<Organiser>(*settings, cache, activity, keychain, m_client);
        organiser->folderID = folderID;
        organiser->clock.second = second;
        organiser->clock.watcherLatency = std::chrono::milliseconds(100);
        m_counting = false;
        m_passes = 0;
    }

    int m_busyTimeoutMs;
    Organiser::Clock m_keptClock;
    AnthropicClient m_client = AnthropicClient::standard();
    bool m_counting = false;
    int m_passes = 0;
};

// The API key: saving and removing it in the keyring, whether one is saved, and the connection test.

#include "App/AppModel.h"

#include <QPointer>

#include <chrono>

// Saving, removing and testing the key meet in m_keyGeneration, which moves on with each
// successful key change and each test that gets past its guard. A test compares its own number
// after every wait and leaves without touching the state if the count has moved. Saving and
// removing catch their failure and pass it to finishKeyChange, which either shows it or resets the
// connection state, then refreshes the key's presence in both cases.
MessagesRequest AppModel::connectionTestRequest(const QString &model)
{
    MessagesRequest request;
    request.model = model;
    request.maxTokens = 1024;
    request.messages = {{MessagesRequest::Message::Role::User,
                         {MessagesRequest::ContentBlock::text(
                             QStringLiteral("This is a connection test. Reply with the single word OK."))}}};
    request.outputConfig = MessagesRequest::OutputConfig{QStringLiteral("low")};
    return request;
}

// False means a blank key, a failed save, or a model destroyed during the wait, even if the
// keyring took the key.
QCoro::Task<bool> AppModel::saveAPIKey(QString key)
{
    const QString trimmed = key.trimmed();
    if (trimmed.isEmpty())
        co_return false;
    QPointer<AppModel> self(this);
    // The copy lives in the coroutine's frame, so the wait does not depend on the model staying
    // alive.
    const KeychainStore keychain = m_keychain;
    std::exception_ptr failure;
    try {
        co_await keychain.save(trimmed);
    } catch (...) {
        // Carried out of the handler because co_await is not allowed inside a catch block.
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    co_await finishKeyChange(failure, QStringLiteral("Couldn’t save the API key"));
    co_return !failure;
}

QCoro::Task<void> AppModel::deleteAPIKey()
{
    QPointer<AppModel> self(this);
    const KeychainStore keychain = m_keychain;
    std::exception_ptr failure;
    try {
        co_await keychain.remove();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    co_await finishKeyChange(failure, QStringLiteral("Couldn’t remove the API key"));
}

QCoro::Task<void> AppModel::finishKeyChange(std::exception_ptr failure, QString failureTitle)
{
    if (failure) {
        showError(failureTitle, errorText(failure));
    } else {
        // A connection test still under way tested the key that was there before.
        ++m_keyGeneration;
        // Also ends a Testing state: the outdated test returns without setting one, and
        // testConnection would refuse to start again.
        setConnectionState(ConnectionState::idle());
    }
    co_await refreshAPIKeyPresence();
}

QCoro::Task<void> AppModel::testConnection()
{
    // Testing is set only after the key is read, so a second call during that read gets through.
    // If the first took 5, the second takes 6 and the first drops out.
    if (m_connectionState.is(ConnectionState::Kind::Testing))
        co_return;
    const std::uint64_t generation = ++m_keyGeneration;
    QPointer<AppModel> self(this);
    // Whatever arrives after the key changed, or after a newer test began, is dropped.
    const auto current = [&] { return self && generation == m_keyGeneration; };

    const KeychainStore keychain = m_keychain;
    std::optional<QString> key;
    std::exception_ptr failure;
    try {
        key = co_await keychain.read();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!current())
        co_return;
    if (failure) {
        setConnectionState(ConnectionState::failed(errorText(failure)));
        co_return;
    }
    if (!key || key->isEmpty()) {
        setConnectionState(ConnectionState::failed(noKeyText));
        co_return;
    }
    setConnectionState(ConnectionState::testing());

    const MessagesRequest request = connectionTestRequest(m_settings.effectiveModelID());
    const AnthropicClient client = m_client;
    const auto start = std::chrono::steady_clock::now();
    std::optional<MessagesResponse> response;
    try {
        response = co_await client.send(request, *key, std::chrono::seconds(30));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!current())
        co_return;
    if (failure) {
        setConnectionState(ConnectionState::failed(errorText(failure)));
        co_return;
    }
    // Covers the request alone, not the keyring read, and is cut to whole milliseconds: 812.9
    // becomes 812.
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    QString reply = response->text().trimmed();
    if (reply.isEmpty())
        reply = emptyReply;
    setConnectionState(ConnectionState::succeeded({reply, response->model, latency, QDateTime::currentDateTime()}));
}

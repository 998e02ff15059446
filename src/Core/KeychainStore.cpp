#include "Core/KeychainStore.h"
#include "Core/KeychainTesting.h"

#include <mutex>

#include "Runtime/SerialExecutor.h"

#include <QStringDecoder>

#include <libsecret/secret.h>

#include <dlfcn.h>
#include <memory>

namespace {

// libsecret is opened when the key is first read, on the worker that reads it, not linked: with
// GIO, GObject and libmount behind it, loading it took several milliseconds of every start before
// `main`, on the thread that shows the first window. The headers give the types; each function is
// looked up once.
struct Secret
{
    decltype(&secret_password_lookupv_binary_sync) lookup = nullptr;
    decltype(&secret_password_storev_binary_sync) store = nullptr;
    decltype(&secret_password_clearv_sync) clear = nullptr;
    decltype(&secret_service_get_sync) service = nullptr;
    decltype(&secret_service_search_sync) search = nullptr;
    decltype(&secret_item_set_secret_sync) setSecret = nullptr;
    decltype(&secret_value_new) valueNew = nullptr;
    decltype(&secret_value_get) valueGet = nullptr;
    decltype(&secret_value_unref) valueUnref = nullptr;
    decltype(&g_object_unref) objectUnref = nullptr; // GObject's, loaded with libsecret
    QString problem; // why libsecret is unusable; empty when every function was found
};

template<typename Function>
bool find(void *library, const char *name, Function &function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

const Secret &secret()
{
    // Opened once for the process (the handle is never closed: GObject's types cannot be unloaded).
    static const Secret loaded = [] {
        Secret api;
        void *library = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            api.problem = QStringLiteral("libsecret could not be loaded (%1)").arg(QString::fromLocal8Bit(dlerror()));
            return api;
        }
        const bool complete = find(library, "secret_password_lookupv_binary_sync", api.lookup)
            && find(library, "secret_password_storev_binary_sync", api.store)
            && find(library, "secret_password_clearv_sync", api.clear)
            && find(library, "secret_service_get_sync", api.service)
            && find(library, "secret_service_search_sync", api.search)
            && find(library, "secret_item_set_secret_sync", api.setSecret)
            && find(library, "secret_value_new", api.valueNew)
            && find(library, "secret_value_get", api.valueGet)
            && find(library, "secret_value_unref", api.valueUnref)
            && find(library, "g_object_unref", api.objectUnref);
        if (!complete)
            api.problem = QStringLiteral("libsecret lacks a function Kelvory uses (%1)").arg(QString::fromLocal8Bit(dlerror()));
        return api;
    }();
    if (!loaded.problem.isEmpty())
        throw KeychainError::unexpectedStatus(0, loaded.problem);
    return loaded;
}

// Items are found by the two attributes alone, whatever schema name they were stored under.
const SecretSchema *schema()
{
    static const SecretSchema generic = [] {
        SecretSchema built{};
        built.name = "org.freedesktop.Secret.Generic";
        built.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        built.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        built.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return built;
    }();
    return &generic;
}

struct HashTableFree
{
    void operator()(GHashTable *table) const { g_hash_table_unref(table); }
};
struct SecretValueFree
{
    void operator()(SecretValue *value) const { secret().valueUnref(value); }
};
struct ErrorFree
{
    void operator()(GError *error) const { g_error_free(error); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableFree>;
using Value = std::unique_ptr<SecretValue, SecretValueFree>;

// The query that identifies the item: service and account, nothing else. The table borrows the
// texts, which must outlive it.
Attributes attributes(const QByteArray &service, const QByteArray &account)
{
    Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char *>("service"), const_cast<char *>(service.constData()));
    g_hash_table_insert(table.get(), const_cast<char *>("account"), const_cast<char *>(account.constData()));
    return table;
}

void throwIfFailed(GError *raw)
{
    if (!raw)
        return;
    const std::unique_ptr<GError, ErrorFree> error(raw);
    throw KeychainError::unexpectedStatus(error->code, QString::fromUtf8(error->message));
}

std::optional<QString> readItem(const QByteArray &service, const QByteArray &account)
{
    const Secret &api = secret();
    const Attributes query = attributes(service, account);
    GError *error = nullptr;
    const Value value(api.lookup(schema(), query.get(), nullptr, &error));
    throwIfFailed(error);
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar *bytes = api.valueGet(value.get(), &length);
    // Kept exactly as stored: a leading byte-order mark stays, nothing is trimmed.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString key = decoder.decode(QByteArrayView(bytes, static_cast<qsizetype>(length)));
    if (decoder.hasError())
        throw KeychainError::undecodableItem();
    return key;
}

void saveItem(const QByteArray &service, const QByteArray &account, const QByteArray &key)
{
    const Secret &api = secret();
    const Attributes query = attributes(service, account);
    const Value value(api.valueNew(key.constData(), key.size(), "text/plain"));
    GError *error = nullptr;

    // Update every matching item in place, so that its label stays as it was.
    SecretService *secrets = api.service(SECRET_SERVICE_NONE, nullptr, &error);
    throwIfFailed(error);
    GList *items = api.search(secrets, schema(), query.get(),
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                              nullptr, &error);
    api.objectUnref(secrets);
    throwIfFailed(error);
    const bool found = items != nullptr;
    for (GList *item = items; item && !error; item = item->next)
        api.setSecret(static_cast<SecretItem *>(item->data), value.get(), nullptr, &error);
    g_list_free_full(items, api.objectUnref);
    throwIfFailed(error);
    if (found)
        return;

    const QByteArray label = KeychainStore::label.toUtf8();
    api.store(schema(), query.get(), SECRET_COLLECTION_DEFAULT, label.constData(), value.get(), nullptr, &error);
    throwIfFailed(error);
}

void removeItem(const QByteArray &service, const QByteArray &account)
{
    const Secret &api = secret();
    const Attributes query = attributes(service, account);
    GError *error = nullptr;
    // False without an error means there was nothing to remove, which is success.
    api.clear(schema(), query.get(), nullptr, &error);
    throwIfFailed(error);
}

} // namespace

KeychainError KeychainError::unexpectedStatus(qint32 status, const QString &message)
{
    const QString description = message.isEmpty() ? QStringLiteral("status %1").arg(status) : message;
    return KeychainError(Kind::UnexpectedStatus, status, QStringLiteral("Keyring error: ") + description);
}

KeychainError KeychainError::undecodableItem()
{
    return KeychainError(Kind::UndecodableItem, 0, QStringLiteral("The saved API key could not be read."));
}

// The futures are made before they are awaited: g++ 12 destroys a temporary lambda with captures
// twice when it appears inside a co_await expression.
QCoro::Task<std::optional<QString>> KeychainStore::read() const
{
    auto future = runOn(workerPool(), [service = service.toUtf8(), account = account.toUtf8()] {
        return readItem(service, account);
    });
    co_return co_await future;
}

namespace {

std::mutex failingSavesMutex;
std::optional<QString> failingSaves;

} // namespace

void KeychainTesting::setSavesFail(std::optional<QString> message)
{
    const std::lock_guard lock(failingSavesMutex);
    failingSaves = std::move(message);
}

QCoro::Task<void> KeychainStore::save(const QString &key) const
{
    auto future = runOn(workerPool(), [service = service.toUtf8(), account = account.toUtf8(), bytes = key.toUtf8()] {
        {
            const std::lock_guard lock(failingSavesMutex);
            if (failingSaves)
                throw KeychainError::unexpectedStatus(-1, *failingSaves);
        }
        saveItem(service, account, bytes);
    });
    co_await future;
}

QCoro::Task<void> KeychainStore::remove() const
{
    auto future = runOn(workerPool(), [service = service.toUtf8(), account = account.toUtf8()] {
        removeItem(service, account);
    });
    co_await future;
}

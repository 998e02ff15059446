/*
 * Saves, reads and removes keys through KeychainStore and checks the outcome both through the
 * store and by asking libsecret directly. The store's calls are tasks, run to their end with
 * TestSupport::await, while the helpers search, relabel and plant items under the same service and
 * account attributes. The keyring is shared by the tests and keeps its items after them, so those
 * that touch it use account names of their own through storeFor() and remove what they saved as
 * their last step.
 */
#include "Core/KeychainStore.h"
#include "TestSupport.h"

#include <QTest>

#include <libsecret/secret.h>

// Runs against the real keyring daemon of the private test session. Keys are compared with
// QVERIFY so that a failure never prints one.

namespace {

// The schema is a local static, built on the first call, so the returned pointer stays good until
// the program ends.
const SecretSchema *plainSchema()
{
    static const SecretSchema schema = [] {
        // Zeroing matters: libsecret reads the attribute list up to the first entry without a
        // name, and the entries after the two set here must be that end.
        SecretSchema built{};
        built.name = "org.freedesktop.Secret.Generic";
        // Lets a search go by the attributes alone, so items stored under another schema name are
        // found as well.
        built.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        built.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        built.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return built;
    }();
    return &schema;
}

// Builds the attribute table that searching and storing share. The table borrows its strings: the
// values point into the caller's two byte arrays, which must therefore outlive it and stay
// unchanged until it is released. That is why they are passed in instead of being local here.
GHashTable *query(const KeychainStore &store, QByteArray &service, QByteArray &account)
{
    service = store.service.toUtf8();
    account = store.account.toUtf8();
    // No free functions are given, so releasing the table leaves the literals and the borrowed
    // bytes alone.
    GHashTable *table = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(table, const_cast<char *>("service"), service.data());
    g_hash_table_insert(table, const_cast<char *>("account"), account.data());
    return table;
}

// The items of `store` as the keyring holds them.
QList<SecretItem *> items(const KeychainStore &store)
{
    QByteArray service, account;
    GHashTable *attributes = query(store, service, account);
    GError *error = nullptr;
    SecretService *secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    // SECRET_SEARCH_ALL asks for every match. Without it one item at most would come back, and a
    // duplicate left by a second save would go unnoticed.
    GList *found = secret_service_search_sync(secrets, plainSchema(), attributes,
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr, &error);
    g_object_unref(secrets);
    g_hash_table_unref(attributes);
    QList<SecretItem *> list;
    for (GList *item = found; item; item = item->next)
        list.append(static_cast<SecretItem *>(item->data));
    // Frees the list's nodes but not the items. Their references pass to the caller, who releases
    // them with g_object_unref as relabel() does.
    g_list_free(found);
    return list;
}

// Any count but one becomes a text such as "<2 items>", so a QCOMPARE on the label fails and
// prints how many there were.
QString labelOf(const KeychainStore &store)
{
    const QList<SecretItem *> found = items(store);
    if (found.size() != 1)
        return QStringLiteral("<%1 items>").arg(found.size());
    // The string belongs to the caller; it is copied into a QString before being freed.
    gchar *label = secret_item_get_label(found.first());
    const QString text = QString::fromUtf8(label);
    g_free(label);
    for (SecretItem *item : found)
        g_object_unref(item);
    return text;
}

// Plays the user who renames the item in a keyring application. The attributes stay as they were,
// so the store still finds the item afterwards.
void relabel(const KeychainStore &store, const char *label)
{
    for (SecretItem *item : items(store)) {
        secret_item_set_label_sync(item, label, nullptr, nullptr);
        g_object_unref(item);
    }
}

// Plants data past the store, whose save() takes a QString and so gives no way to write bytes that
// are not text. The attributes are the store's own, which makes its next read() meet this item.
void storeRawBytes(const KeychainStore &store, const QByteArray &bytes)
{
    QByteArray service, account;
    GHashTable *attributes = query(store, service, account);
    // The value takes its own copy of the bytes, with their length, and is released once the item
    // is stored.
    SecretValue *value = secret_value_new(bytes.constData(), bytes.size(), "application/octet-stream");
    GError *error = nullptr;
    secret_password_storev_binary_sync(plainSchema(), attributes, SECRET_COLLECTION_DEFAULT, "planted", value, nullptr, &error);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    // A failure here only warns. The test notices by itself, because the read that should fail to
    // decode then finds no such item.
    if (error) {
        qWarning("planting failed: %s", error->message);
        g_error_free(error);
    }
}

// Changes the account and keeps the default service, so a test's items differ from the
// application's own by that one attribute.
KeychainStore storeFor(const char *account)
{
    KeychainStore store;
    store.account = QString::fromLatin1(account);
    return store;
}

} // namespace

class KeychainTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Items are found by these two strings, so changing either would leave a key saved earlier out
    // of reach.
    void theApplicationItemIsIdentifiedByServiceAndAccount()
    {
        const KeychainStore store;
        QCOMPARE(store.service, QStringLiteral("app.kelvory.Kelvory"));
        QCOMPARE(store.account, QStringLiteral("anthropic-api-key"));
    }

    void aMissingItemReadsAsNoneAndDeletesQuietly()
    {
        const KeychainStore store = storeFor("missing");
        QVERIFY(!TestSupport::await(store.read()).has_value());
        // Nothing is stored under this account. An exception from remove() would escape the slot
        // and fail the test.
        TestSupport::await(store.remove());
        QVERIFY(!TestSupport::await(store.read()).has_value());
    }

    void savingAddsOnceThenReplacesOnlyTheData()
    {
        const KeychainStore store = storeFor("save-twice");
        TestSupport::await(store.save(QStringLiteral("first-test-key")));
        QVERIFY(TestSupport::await(store.read()) == QStringLiteral("first-test-key"));
        QCOMPARE(labelOf(store), QStringLiteral("Kelvory — Anthropic API key"));

        // A new label tells replacing from recreating: had the second save() deleted the item and
        // added another, the default label would be back.
        relabel(store, "renamed by the user");
        TestSupport::await(store.save(QStringLiteral("second-test-key")));
        QVERIFY(TestSupport::await(store.read()) == QStringLiteral("second-test-key"));
        QCOMPARE(labelOf(store), QStringLiteral("renamed by the user"));
        // Counted in the keyring itself, because read() alone could not show a second item beside
        // the first.
        QCOMPARE(items(store).size(), 1);

        TestSupport::await(store.remove());
        QVERIFY(!TestSupport::await(store.read()).has_value());
        QCOMPARE(items(store).size(), 0);
    }

    void theKeyIsStoredUnchanged_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("surrounding spaces") << QStringLiteral("  spaced-test-key  ");
        QTest::newRow("non-ASCII") << QStringLiteral("clé-ключ-鍵");
        // UTF-8 decoders commonly drop a leading byte-order mark, which would return this key one
        // character short.
        QTest::newRow("leading byte-order mark") << QStringLiteral("\uFEFFbom-test-key");
        // An empty key that was saved must read as a value that is present and empty, not as a
        // missing item; has_value() tells the two apart.
        QTest::newRow("empty") << QString();
    }
    void theKeyIsStoredUnchanged()
    {
        QFETCH(QString, key);
        const KeychainStore store = storeFor("unchanged");
        TestSupport::await(store.save(key));
        const auto read = TestSupport::await(store.read());
        QVERIFY(read.has_value());
        QVERIFY(*read == key);
        TestSupport::await(store.remove());
    }

    // Both items have the same service, so saving or removing by service alone would hit the other
    // account's key.
    void anotherAccountIsLeftAlone()
    {
        const KeychainStore mine = storeFor("mine");
        const KeychainStore other = storeFor("other");
        TestSupport::await(other.save(QStringLiteral("other-test-key")));
        TestSupport::await(mine.save(QStringLiteral("my-test-key")));
        TestSupport::await(mine.remove());
        QVERIFY(TestSupport::await(other.read()) == QStringLiteral("other-test-key"));
        TestSupport::await(other.remove());
    }

    void dataThatIsNotUtf8IsUndecodable()
    {
        const KeychainStore store = storeFor("undecodable");
        // The bytes 0xff and 0xfe do not occur in UTF-8, and 0x80 may only continue a character
        // that has begun.
        storeRawBytes(store, QByteArray("\xff\xfe\x80", 3));
        // The second round shows that a failed read leaves the item in place instead of removing
        // it, which would make the next read report no key.
        for (int attempt = 0; attempt < 2; ++attempt) { // every read, until saved again
            try {
                TestSupport::await(store.read());
                QFAIL("the item must not decode");
            } catch (const KeychainError &error) {
                QCOMPARE(error.kind(), KeychainError::Kind::UndecodableItem);
                QCOMPARE(error.text(), QStringLiteral("The saved API key could not be read."));
            }
        }
        // Saving must get past the bad item without having to decode it first.
        TestSupport::await(store.save(QStringLiteral("fresh-test-key")));
        QVERIFY(TestSupport::await(store.read()) == QStringLiteral("fresh-test-key"));
        TestSupport::await(store.remove());
    }

    void errorTexts()
    {
        // With no message to show, the text falls back to the number; the next check shows that a
        // message takes the number's place.
        QCOMPARE(KeychainError::unexpectedStatus(-5, QString()).text(), QStringLiteral("Keyring error: status -5"));
        QCOMPARE(KeychainError::unexpectedStatus(2, QStringLiteral("The keyring is locked.")).text(),
                 QStringLiteral("Keyring error: The keyring is locked."));
        // Equality goes by kind and status and leaves the message out: 7 with "a" equals 7 with
        // "b", while 7 and 8 differ.
        QVERIFY(KeychainError::unexpectedStatus(7, QStringLiteral("a")) == KeychainError::unexpectedStatus(7, QStringLiteral("b")));
        QVERIFY(!(KeychainError::unexpectedStatus(7, QString()) == KeychainError::unexpectedStatus(8, QString())));
        QVERIFY(KeychainError::undecodableItem() == KeychainError::undecodableItem());
        QVERIFY(!(KeychainError::undecodableItem() == KeychainError::unexpectedStatus(0, QString())));
    }
};

QTEST_GUILESS_MAIN(KeychainTest)
#include "tst_keychain.moc"

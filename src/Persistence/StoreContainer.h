#pragma once

#include "Persistence/Sqlite.h"

#include <QString>

#include <memory>

// The one local store of the application, shared by every store actor. Each actor opens its own
// connection to it (its "context") and uses that connection only on its own executor.
class StoreContainer
{
public:
    static constexpr int schemaVersion = 1;    // PRAGMA user_version of the layout below
    static constexpr int defaultBusyTimeoutMs = 5000;

    // Opens (creating when missing) the store file at `path` and brings it to the current layout.
    // Throws StoreError when the file cannot be opened, is not a store, is read-only or was made by
    // a newer version; the file itself is then left exactly as it was.
    static std::shared_ptr<StoreContainer> open(const QString &path, int busyTimeoutMs = defaultBusyTimeoutMs);
    // A fresh, empty store kept in memory for as long as the container lives; every connection
    // made from it sees the same data.
    static std::shared_ptr<StoreContainer> inMemory(int busyTimeoutMs = defaultBusyTimeoutMs);

    bool isInMemory() const { return m_isURI; }
    const QString &location() const { return m_location; }

    // A new connection to this store, ready for use (busy time-out, search function).
    Sqlite::Connection connect() const;

private:
    StoreContainer(QString location, bool isURI, int busyTimeoutMs);
    void prepareSchema();

    QString m_location;
    bool m_isURI;
    int m_busyTimeoutMs;
    // Keeps an in-memory store alive between the actors' connections; also did the schema work.
    Sqlite::Connection m_keeper;
};

// A store actor's own connection, opened on first use, so that it is made and used on the actor's
// executor thread and an unusable store surfaces as the failure of an operation.
class StoreContext
{
public:
    explicit StoreContext(std::shared_ptr<StoreContainer> container) : m_container(std::move(container)) {}

    Sqlite::Connection &connection()
    {
        if (!m_connection)
            m_connection = std::make_unique<Sqlite::Connection>(m_container->connect());
        return *m_connection;
    }

private:
    std::shared_ptr<StoreContainer> m_container;
    std::unique_ptr<Sqlite::Connection> m_connection;
};

// The search rule of the journal, shared by SQL (as kelvory_folded_contains) and C++: does the text,
// lower-cased with the full Unicode mapping, contain the already lower-cased needle?
bool foldedContains(const QString &text, const QString &loweredNeedle);

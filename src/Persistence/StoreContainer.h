#pragma once

#include "Persistence/KeySet.h"
#include "Persistence/Sqlite.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// The one local store of the application, shared by every store actor. The actors (and the journal
// writers on the mover's thread) read and write through one connection of the container, each
// holding it for one operation: in WAL mode a commit by another connection empties a connection's
// whole page cache, so with a connection per actor every read after a journal write would read its
// pages afresh.
class StoreContainer
{
public:
    static constexpr int schemaVersion = 2;    // PRAGMA user_version of the layout below
    static constexpr int defaultBusyTimeoutMs = 5000;

    // Opens (creating when missing) the store file at `path` and brings it to the current layout.
    // Throws StoreError when the file cannot be opened, is not a store, is read-only or was made by
    // a newer version; the file itself is then left exactly as it was.
    //
    // An existing store is then checked whole (PRAGMA quick_check) on a thread of its own: that
    // reads every page of the file, far too long for start-up to wait for. Connections wait for the
    // verdict, so no actor reads or writes the store before it. A damaged store is handled like
    // an unreadable one: it is left exactly as it was, and this container holds a fresh in-memory
    // store for this launch instead.
    static std::shared_ptr<StoreContainer> open(const QString &path, int busyTimeoutMs = defaultBusyTimeoutMs);
    // A fresh, empty store kept in memory for as long as the container lives; every connection
    // made from it sees the same data.
    static std::shared_ptr<StoreContainer> inMemory(int busyTimeoutMs = defaultBusyTimeoutMs);
    ~StoreContainer();
    StoreContainer(const StoreContainer &) = delete;
    StoreContainer &operator=(const StoreContainer &) = delete;

    // These three wait for the integrity check. After it, the store is in memory when it was made
    // so or when the file proved damaged.
    bool isInMemory() const;
    QString location() const;
    // A new connection to this store, ready for use (busy time-out, search function).
    Sqlite::Connection connect() const;

    // The container's shared connection, held by one thread for as long as the lease lives (a
    // thread may take it again while it holds it). Everything done through it, statements and
    // transactions, must end before the lease does.
    class Lease
    {
    public:
        explicit Lease(const StoreContainer &container);
        ~Lease();
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;

        // Opened on first use, after the integrity check; an unusable store throws StoreError here,
        // and the next lease tries again.
        Sqlite::Connection &connection();

    private:
        const StoreContainer &m_container;
    };
    Lease lease() const { return Lease(*this); }
    // The shared connection, for a thread that holds a lease already (as Lease::connection()).
    Sqlite::Connection &heldConnection() const;

    // Every item key of a healthy store file, as the integrity check read it after checking, and
    // the highest rowid among them; none for a store in memory, a new file or a failed read.
    // Waits until the keys are read.
    struct ItemKeys
    {
        KeySet keys;
        std::int64_t upTo = 0;
    };
    std::optional<ItemKeys> itemKeysReadAtOpen() const;
    // Adds to `known` the keys of the records made after `known.upTo` (all of them when it is 0).
    static void readItemKeys(Sqlite::Connection &connection, ItemKeys &known);

private:
    // `openNow` false: the keeper is opened by the check, once the file has proved sound.
    StoreContainer(QString location, bool isURI, int busyTimeoutMs, bool openNow = true);
    // Returns the layout version the store had.
    static int prepareSchema(Sqlite::Connection &keeper, bool isURI);
    void check();
    void useMemory();

    const int m_busyTimeoutMs;
    const QString m_path; // the file, or empty for a store made in memory

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_progress;
    bool m_checked = true;    // the verdict is in (or no check was needed)
    bool m_keysRead = true;   // the keys are read (or will not be)
    bool m_stopping = false;
    QString m_location;
    bool m_isURI;
    // Keeps an in-memory store alive between the actors' connections; also did the schema work.
    std::unique_ptr<Sqlite::Connection> m_keeper;
    std::optional<ItemKeys> m_itemKeys;
    sqlite3 *m_checking = nullptr; // the check's connection, to interrupt it when the container goes
    std::thread m_checker;

    // The shared connection and what guards it; m_shared and m_leases only with m_sharedMutex held.
    mutable std::recursive_mutex m_sharedMutex;
    mutable std::unique_ptr<Sqlite::Connection> m_shared;
    mutable int m_leases = 0;
    mutable std::atomic<std::thread::id> m_holder;
};

// A store actor's way to the container's shared connection: each operation runs holding it, on
// the actor's executor.
class StoreContext
{
public:
    explicit StoreContext(std::shared_ptr<StoreContainer> container) : m_container(std::move(container)) {}

    // `work`, made to run holding the shared connection from start to end.
    template<typename Work>
    auto holding(Work work) const
    {
        return [container = m_container, work = std::move(work)]() mutable {
            const StoreContainer::Lease lease = container->lease();
            return work();
        };
    }
    // The shared connection; only inside work made by holding().
    Sqlite::Connection &connection() { return m_container->heldConnection(); }
    const StoreContainer &container() const { return *m_container; }

private:
    std::shared_ptr<StoreContainer> m_container;
};

// The search rule of the journal, shared by SQL (as kelvory_folded_contains) and C++: does the text,
// lower-cased with the full Unicode mapping, contain the already lower-cased needle?
bool foldedContains(const QString &text, const QString &loweredNeedle);

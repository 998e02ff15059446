#pragma once

#include "Persistence/KeySet.h"
#include "Persistence/Sqlite.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// The one local store of the application, shared by every store actor. The actors (and the journal
// writers on the mover's thread) read and write through one connection of the container, each
// holding it for one operation: in WAL mode a commit by another connection empties a connection's
// whole page cache, so with a connection per actor every read after a journal write would read its
// pages afresh. Reads a window waits for go through a second, reading connection instead.
class StoreContainer
{
public:
    static constexpr int schemaVersion = 6;    // PRAGMA user_version of the layout below
    static constexpr int defaultBusyTimeoutMs = 5000;

    // Opens (creating when missing, with its folder) the store file at `path` and brings it to the
    // current layout. Throws StoreError when the file is not a store or was made by a newer
    // version; the file itself is then left exactly as it was. A store that cannot be opened for
    // writing now (a full disk, a read-only file or folder, no permission, another program holding
    // it) is not thrown for: the container waits, every lease tries to open it again and throws
    // StoreError::isNotWritable() until one succeeds, and nothing is made in its place.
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
    // Closes the store now, whoever still holds the container (a task the quit left waiting keeps
    // its store actor, and with it the container, for ever): an operation under way ends first,
    // the check stops, and the last connection to close copies the write-ahead log back into the
    // file and removes it, so the next start finds one file and opens it the quick way. A lease
    // taken afterwards throws StoreError. The application does this as its model goes.
    void close();
    StoreContainer &operator=(const StoreContainer &) = delete;

    // These wait for the integrity check. After it, the store is in memory when it was made so or
    // when the file proved damaged (or could not then be opened for writing).
    bool isInMemory() const;
    QString location() const;
    // Why a store file was set aside for one in memory: the sentence for the person (empty when
    // it was not, or when the store was made in memory).
    QString whyInMemory() const;
    // Why the store file is waiting to be opened for writing (the sentence of the StoreError its
    // leases throw meanwhile); none once it is open, or when it never waited.
    std::optional<QString> whyNotWritable() const;
    // Without waiting: whether the store is in memory as things stand. While the check runs the
    // file counts as in use, since nothing reads or writes the store before the verdict.
    bool isInMemorySoFar() const;
    // A new connection to this store, ready for use (busy time-out, search function).
    Sqlite::Connection connect() const;

    // Makes every transaction committed to the store so far durable: its write-ahead log is
    // synced to the disk. The store runs `synchronous = NORMAL`, under which SQLite syncs the log
    // only before a checkpoint, so a power cut may take the commits made since; the journal calls
    // this before a step on disk that relies on what it wrote (a series of moves about to be made,
    // a folder about to be made, a move back). Takes no lease: the sync waits for the disk, not
    // the connection, so other writers go on meanwhile, and one sync covers every commit before
    // it, whichever thread made them. Does nothing for a store in memory. Throws StoreError when
    // the disk fails the sync.
    void makeDurable() const;

    // A seam for the power-cut tests: told the write-ahead log's path right before each sync, on
    // the thread that syncs; what it returns is called once that sync succeeded. What was written
    // before the sync began is what it surely made durable: two threads' syncs may overlap, and
    // the one begun first may end last. Not for production code.
    struct Testing
    {
        using Syncing = std::function<std::function<void()>(const QString &log)>;
        static Syncing &syncing();
        static void setSyncing(Syncing hook);
    };

private:
    // A connection used by one thread at a time, each holding it through a lease.
    struct Shared
    {
        explicit Shared(bool readOnly) : reading(readOnly) {}
        const bool reading; // opened to read only
        std::recursive_mutex mutex;
        int leases = 0;                                 // with `mutex` held
        Sqlite::Holder holder;                          // the thread holding `mutex`, for the connection's checks
        std::unique_ptr<Sqlite::Connection> connection; // opened on first use, with `mutex` held
    };

public:
    // The only way to one of the container's two connections: the lease holds it for one thread
    // from construction to destruction (a thread may take it again while it holds it). Everything
    // made through it, statements and transactions, ends before the lease does; what must outlive
    // one lease is kept in a Kept.
    class Lease
    {
    public:
        ~Lease();
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;

        // Opened on first use, after the integrity check; an unusable store throws StoreError here,
        // and the next lease tries again.
        Sqlite::Connection &connection();

    private:
        friend class StoreContainer;
        template<typename>
        friend class Kept;
        Lease(const StoreContainer &container, Shared &shared);

        const StoreContainer &m_container;
        Shared &m_shared;
    };
    // The shared connection, through which everything in this process reads and writes the store.
    Lease lease() const { return Lease(*this, m_writing); }
    // The reading connection, for what windows show: it reads beside the shared connection (the
    // store's write-ahead log lets a reader run beside a writer), so a window's read never queues
    // behind the journal's writes, nor behind a writer waiting out another program's write lock.
    // It only reads. A store in memory has no write-ahead log (its readers wait for every writer)
    // and no other program reaches it: there this is the shared connection. Waits for the
    // integrity check. Never take the shared lease while holding this one.
    Lease readingLease() const { return Lease(*this, isInMemory() ? m_writing : m_reading); }

    // Something made on the shared connection and kept from one lease to the next (statements an
    // undo prepares once for thousands of steps): reached only through a lease of that connection,
    // and destroyed holding one, wherever the keeper goes.
    template<typename T>
    class Kept
    {
    public:
        explicit Kept(std::shared_ptr<const StoreContainer> container) : m_container(std::move(container)) {}
        ~Kept()
        {
            if (m_value) {
                const Lease lease = m_container->lease();
                m_value.reset();
            }
        }
        Kept(const Kept &) = delete;
        Kept &operator=(const Kept &) = delete;

        // Made from the lease's connection on first use.
        T &through(Lease &lease)
        {
            checkShared(lease);
            if (!m_value)
                m_value = std::make_unique<T>(lease.connection());
            return *m_value;
        }
        // Destroyed now, so that the keeper's end need not wait for the connection.
        void drop(Lease &lease)
        {
            checkShared(lease);
            m_value.reset();
        }

    private:
        void checkShared(const Lease &lease) const
        {
            if (&lease.m_shared != &m_container->m_writing)
                throw StoreError::misuse(QStringLiteral("kept statements were reached through another connection"));
        }

        std::shared_ptr<const StoreContainer> m_container;
        std::unique_ptr<T> m_value;
    };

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
    // Counts the times records were forgotten or given another key (in this process, through any
    // actor): keys read before such a time may name records that are gone, and are read afresh.
    void noteKeysForgotten() const { m_keysForgotten.fetch_add(1, std::memory_order_relaxed); }
    std::uint64_t keysForgotten() const { return m_keysForgotten.load(std::memory_order_relaxed); }

private:
    // `openNow` false: the keeper is opened by the check, once the file has proved sound.
    StoreContainer(QString location, bool isURI, int busyTimeoutMs, bool openNow = true);
    // Returns the layout version the store had.
    static int prepareSchema(Sqlite::Connection &keeper, bool isURI);
    void check();
    void useMemory(const QString &why);
    // Opens a store file that waits to be written: a no-op when it does not wait.
    void openIfWaiting() const;

    const int m_busyTimeoutMs;
    const QString m_path; // the file, or empty for a store made in memory
    mutable std::atomic<bool> m_folderSynced{false}; // the log's folder entry synced once

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_progress;
    bool m_checked = true;    // the verdict is in (or no check was needed)
    bool m_keysRead = true;   // the keys are read (or will not be)
    bool m_stopping = false;
    bool m_closed = false;    // close() was called: no connection opens again
    QString m_location;
    bool m_isURI;
    QString m_whyInMemory;
    // Keeps an in-memory store alive between the actors' connections; also did the schema work.
    // Made by openIfWaiting() for a store that waited, with m_opening and m_mutex held.
    mutable std::unique_ptr<Sqlite::Connection> m_keeper;
    mutable std::mutex m_opening; // one attempt to open a waiting store at a time
    // Why the file waits to be opened for writing (with m_mutex held); none once it is open.
    mutable std::optional<StoreError> m_notWritable;
    std::optional<ItemKeys> m_itemKeys;
    mutable std::atomic<std::uint64_t> m_keysForgotten{0};
    sqlite3 *m_checking = nullptr; // the check's connection, to interrupt it when the container goes
    std::thread m_checker;

    mutable Shared m_writing{false};
    mutable Shared m_reading{true};
};

// A store actor's way to the container's shared connection: each operation runs holding it, on
// the actor's executor.
class StoreContext
{
public:
    explicit StoreContext(std::shared_ptr<StoreContainer> container) : m_container(std::move(container)) {}

    // `work`, made to run holding the shared connection from start to end; it is handed the
    // connection (`work(Sqlite::Connection &)`).
    template<typename Work>
    auto holding(Work work) const
    {
        return [container = m_container, work = std::move(work)]() mutable {
            StoreContainer::Lease lease = container->lease();
            return work(lease.connection());
        };
    }
    // The same, holding the reading connection: for reads that a window waits for.
    template<typename Work>
    auto reading(Work work) const
    {
        return [container = m_container, work = std::move(work)]() mutable {
            StoreContainer::Lease lease = container->readingLease();
            return work(lease.connection());
        };
    }
    const StoreContainer &container() const { return *m_container; }

private:
    std::shared_ptr<StoreContainer> m_container;
};

// The search rule of the journal, shared by SQL (as kelvory_folded_contains) and C++: does the
// text's search key (Text::searchKey: as a window shows it, lower-cased) contain the search key of
// what was typed?
bool foldedContains(const QString &text, const QString &key);

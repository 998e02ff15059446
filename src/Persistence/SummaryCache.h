#pragma once

#include "Persistence/ItemLifecycle.h"
#include "Persistence/KeySet.h"
#include "Persistence/Snapshots.h"
#include "Persistence/StoreContainer.h"
#include "Persistence/StoredItemMatch.h"
#include "Runtime/SerialExecutor.h"

#include "Extract/ExtractedContent.h"
#include "Watch/ScannedItem.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// What Kelvory knows about items (one record per item key, global to the store) and the notes of
// category folders (kept per watched folder). An actor: its operations run one at a time on its
// own executor, through the store's shared connection; callers get snapshots only. Every operation
// may fail with StoreError.
//
// A mutating operation is one transaction, committed at its end (its "save"); the ones documented
// as saving nothing never take the store's write lock.
class SummaryCache
{
public:
    // A folder the application created, to be remembered as a category record.
    struct CategoryFolder
    {
        QString key;
        QString path;

        bool operator==(const CategoryFolder &) const = default;
    };

    // An item the model could not plan, as it was when it was refused: while it stays so, it is
    // asked about again only when its time comes.
    struct Refusal
    {
        QString key;
        QString path;
        std::optional<QDateTime> modified;
        std::int64_t size = 0;
        QString reason; // what the service said, one bounded line
        QDateTime refusedAt;
        QString name; // as it was sent; empty in a refusal kept before names were
        std::optional<std::int64_t> changedNs;
        // Kept by the store: how often it was refused since it last changed, and when it is asked
        // about again unchanged (none: not until it changes).
        int times = 1;
        std::optional<QDateTime> askAgainAt;

        bool operator==(const Refusal &) const = default;
    };
    // When an item refused `times` times, the last at `refusedAt`, is asked about again.
    using AskAgainAt = std::function<std::optional<QDateTime>(const QDateTime &refusedAt, int times)>;

    // The application's store in the data directory, or (`inMemory`) a fresh in-memory one. When
    // the file is not a usable store this throws and leaves it untouched; the caller then falls
    // back to memory for this launch. One that cannot be written now waits (StoreContainer::open).
    static std::shared_ptr<StoreContainer> makeContainer(bool inMemory);

    explicit SummaryCache(std::shared_ptr<StoreContainer> container);

    // Limits pinned(), recent() and every note operation to the folder at `folderPath`, and files
    // notes written before any folder was scoped under it.
    QCoro::Task<void> scope(QString folderPath);

    // Items.
    // Every key of the store, whatever its folder or status.
    QCoro::Task<KeySet> knownKeys();
    QCoro::Task<void> recordBaseline(std::vector<ScannedItem> items);
    // What a list of entries handed to updateLocations() covers.
    enum class Listing {
        Part,          // some entries
        WholeTopLevel, // every entry at the scoped folder's top level, just scanned
    };
    // Matches the entries with their records and keeps each record's place, name, size and time as
    // its entry shows them. Where a key alone cannot tell (StoredItemMatch): a record under a key
    // that is the inode number alone and that the rule says is not its entry's is of a removed
    // item, and is forgotten (the only records ever forgotten by a look); a record stored under an
    // entry's inode number alone before generations were read, and agreeing with it, takes the
    // entry's key (with its summary, refusal and journal rows). With the whole top level, the
    // records of items lying there that were seen there before and are gone now are kept, each
    // with what was decided for it, and marked seen gone for the rule, at most `forgetLimit` a
    // call. Saves nothing when nothing changed.
    QCoro::Task<void> updateLocations(std::vector<ScannedItem> items, Listing listing = Listing::Part);
    static constexpr int forgetLimit = 10000;
    // Gives each record stored under an old key (an inode number alone, as keys were made before
    // generations were read) its entry's key and place, with its thumbnail, refusal and journal
    // rows. The caller has shown each entry to be the item (StoredItemMatch).
    QCoro::Task<void> takeNewKeys(std::vector<std::pair<QString, ScannedItem>> entries);
    // What each record of `keys` kept of its item, for the identity rule (an undo's search by key).
    // Keys without a record are absent. Saves nothing.
    QCoro::Task<QHash<QString, StoredItemMatch::Stored>> storedLooks(QSet<QString> keys);
    // Forgets the records of `keys` (their thumbnails and refusals too; journal rows stay): the
    // next pass takes their items for new, reads and plans them again.
    QCoro::Task<void> forgetItems(QStringList keys);
    // Without `keepStatus` the item is summarised anew and no longer refused.
    QCoro::Task<ItemSnapshot> saveSummary(ScannedItem item, ExtractedContent content, bool keepStatus);
    // The summarised items among `presentKeys`, first seen first, without their thumbnails: a
    // folder may hold thousands, and the planner needs only those of the batch it sends, which
    // withThumbnails() reads.
    QCoro::Task<std::vector<ItemSnapshot>> itemsReadyToPlan(QSet<QString> presentKeys);
    // The same snapshots, in the same order, each with the thumbnail the store holds for it now.
    QCoro::Task<std::vector<ItemSnapshot>> withThumbnails(std::vector<ItemSnapshot> items);
    // Each status change below is an ItemEvent; ItemLifecycle says which records it changes and how.
    // The items of a plan that waits for the person's review.
    QCoro::Task<void> markHeld(QStringList keys);
    // Items of a plan that was filed without moving them (the model left them in place): they stay
    // where they are and are not planned again until they change or the person asks (Plan Again).
    QCoro::Task<void> markPlanned(QStringList keys);
    // A held plan went away undecided for these (discarded, or applied without them).
    QCoro::Task<void> releaseHeld(QStringList keys);
    // A held plan is to be offered again: its items go back to be planned. Returns how many.
    QCoro::Task<int> offerAgain(QSet<QString> keys);
    // Plan Again: planned and held items among `presentKeys` go back to be planned.
    QCoro::Task<int> requeuePlanned(QSet<QString> presentKeys);
    // The held records lying at the scoped folder's top level, except those of `except` (the items
    // of a plan still shown), go back to be planned, and returns how many: a plan under review
    // lives in memory, so one an earlier launch held is made again. Saves nothing when none is held.
    QCoro::Task<int> offerHeldAgainInScope(QSet<QString> except);
    // Whether the store is kept in memory for this launch, so that nothing of an earlier launch
    // is in it (waits for the store's check).
    QCoro::Task<bool> isInMemory();
    // The three path-map operations (key → absolute path) read and save nothing for an empty map,
    // and leave a category record's status alone.
    QCoro::Task<void> markFiled(QHash<QString, QString> paths);
    // Moves a killed run made, settled at the next start: only records still waiting for their plan
    // become filed; every record takes its path.
    QCoro::Task<void> markFiledBeforeAKill(QHash<QString, QString> paths);
    // Records each item as refused (status and how it looked), replacing an earlier refusal. An
    // item asked about again unchanged (askAgain()) counts one refusal more; one read again since
    // counts from one. `askAgainAt` gives the time of its next question.
    QCoro::Task<void> markRefused(std::vector<Refusal> refusals, AskAgainAt askAgainAt);
    // The in-scope items that are still refused, by key. Saves nothing.
    QCoro::Task<QHash<QString, Refusal>> refusals();
    // Sets refused items back to be planned, unchanged, keeping their refusal (and its count).
    QCoro::Task<void> askAgain(QStringList keys);
    QCoro::Task<void> markLeftAlone(QHash<QString, QString> paths);
    QCoro::Task<void> updatePaths(QHash<QString, QString> paths);
    QCoro::Task<void> recordCategoryFolders(std::vector<CategoryFolder> folders);
    // Records folders after `event` (a new record, or the existing one's status and path).
    QCoro::Task<void> recordFolders(std::vector<CategoryFolder> folders, ItemEvent event);
    QCoro::Task<void> setPinned(ScannedItem item, bool pinned);
    // In scope, in Finder order of their names.
    QCoro::Task<std::vector<ItemSnapshot>> pinned();
    QCoro::Task<QHash<QString, ItemSnapshot>> snapshots(QSet<QString> keys);
    // At most `limit` in-scope items that were read, most recently read first.
    QCoro::Task<std::vector<ItemSnapshot>> recent(int limit);

    // Folder notes, by path relative to the watched folder ("Invoices/2024").
    QCoro::Task<QHash<QString, QString>> folderNotes();
    QCoro::Task<std::vector<FolderNoteSnapshot>> allFolderNotes();
    QCoro::Task<QSet<QString>> appCreatedFolders();
    QCoro::Task<void> deleteFolderNote(QString relativePath);
    // Re-keys the note of `from` and of every folder under it; an existing note is never replaced.
    QCoro::Task<void> moveNotes(QString from, QString to);
    // Sets the text of an existing note (its createdByApp stays) or makes a new note. The text is
    // kept as given up to Text::noteLimit characters, and cut there with "…"; notes are read back
    // bounded the same way.
    QCoro::Task<void> setFolderNote(QString relativePath, QString text, bool createdByApp);

private:
    struct ScopedNote
    {
        FolderNote note;
        QString path;
    };

    // These run on the executor only.
    static void update(Sqlite::Connection &db, const QHash<QString, QString> &paths, ItemEvent event);
    // Applies `event` to the records of `keys`; returns how many changed status.
    static int change(Sqlite::Connection &db, const QStringList &keys, ItemEvent event);
    QCoro::Task<int> record(QStringList keys, ItemEvent event);
    static std::optional<ItemRecord> fetch(Sqlite::Connection &db, const QString &key);
    static void write(Sqlite::Connection &db, const ItemRecord &record, bool withContent);
    static void keepLook(Sqlite::Connection &db, const ScannedItem &item);
    std::vector<ScopedNote> scopedNotes(Sqlite::Connection &db);
    QString storedNotePath(const QString &relativePath) const;

    static ItemSnapshot snapshot(const ItemRecord &record);

    // Read and written on the executor only.
    QString m_root;
    StoreContainer::ItemKeys m_knownKeys; // every key of the records up to a rowid
    std::uint64_t m_keysForgottenSeen = 0; // the container's count when m_knownKeys was begun
    // The keys of the last whole top level listed, and of which folder: records of items gone are
    // looked for only when one of these is missing from a listing (or the folder is another).
    QString m_listedRoot;
    QSet<QString> m_listedKeys;
    StoreContext m_context;
    SerialExecutor m_executor; // declared last: it finishes queued work before the rest goes

    // Runs `work` on the executor, holding the store's shared connection throughout.
    template<typename Work>
    auto holdingTheStore(Work work)
    {
        return m_executor.run(m_context.holding(std::move(work)));
    }
};

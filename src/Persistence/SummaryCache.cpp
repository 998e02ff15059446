#include "Persistence/SummaryCache.h"

#include "Persistence/ItemLifecycle.h"

#include "Persistence/StoredItemMatch.h"

#include "Platform/FileSystem.h"
#include "Platform/Paths.h"
#include "Runtime/Text.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <tuple>

// Each operation hands a lambda to its executor and returns the executor's task. The operations
// are plain functions, not coroutines: g++ 12 destroys a coroutine's parameter twice when a lambda
// in its body captures it.
using Sqlite::Statement;
using Sqlite::Transaction;

namespace {

// A whole record but its thumbnail, which only snapshots carry.
const std::string selectRecords =
    "SELECT r.file_key, r.path, r.name, r.is_folder, r.status_raw, r.first_seen, r.kind, r.summary, r.excerpt, "
    "r.extracted_at FROM item_records r ";
// What a snapshot holds; the thumbnail, read from its own table, comes last.
const std::string snapshotColumns =
    "SELECT r.file_key, r.path, r.name, r.is_folder, r.status_raw, r.kind, r.summary, r.extracted_at ";
const std::string withThumbnail = ", t.jpeg FROM item_records r LEFT JOIN item_thumbnails t ON t.file_key = r.file_key ";
const std::string selectSnapshots = snapshotColumns + withThumbnail;

// Scope test in SQL: the root is empty, or the path begins with root + "/" (the folder itself is out).
const std::string inScope = "(?1 = '' OR substr(r.path, 1, length(?1 || '/')) = ?1 || '/')";

ItemRecord readRecord(const Statement &row)
{
    ItemRecord record;
    record.fileKey = row.text(0);
    record.path = row.text(1);
    record.name = row.text(2);
    record.isFolder = row.boolean(3);
    record.statusRaw = row.text(4);
    record.firstSeen = row.date(5);
    record.kind = row.optionalText(6);
    record.summary = row.optionalText(7);
    record.excerpt = row.optionalText(8);
    record.extractedAt = row.optionalDate(9);
    return record;
}

// A row of snapshotColumns, with the thumbnail when the query read it.
ItemSnapshot readSnapshot(const Statement &row, bool thumbnailRead = true)
{
    return ItemSnapshot{row.text(0),
                        row.text(1),
                        row.text(2),
                        row.boolean(3),
                        itemStatusFromRaw(row.text(4)),
                        row.optionalText(5),
                        row.optionalText(6),
                        thumbnailRead ? row.optionalBytes(8) : std::nullopt,
                        row.optionalDate(7)};
}

// Decodes UTF-8 into `text`, reusing its memory: testing thousands of keys one after the other
// then allocates nothing (keys are ASCII but for the odd volume name).
void decodeInto(QString &text, QByteArrayView utf8)
{
    const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
        text = QString::fromUtf8(utf8);
        return;
    }
    text.resize(utf8.size());
    QChar *out = text.data();
    for (const char c : utf8)
        *out++ = QLatin1Char(c);
}

// Key lists reach SQL as one JSON array of texts, in UTF-8 as SQLite reads it, bound once and read
// back with json_each(). A quote, a backslash or a control character in a key is escaped.
void appendEscaped(QByteArray &json, QByteArrayView utf8)
{
    for (const char c : utf8) {
        if (c == '"' || c == '\\')
            json += '\\';
        if (static_cast<unsigned char>(c) < 0x20)
            json += "\\u00" + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
        else
            json += c;
    }
}

template<typename Keys>
QByteArray jsonList(const Keys &keys)
{
    QByteArray json;
    json.reserve(2 + qsizetype(keys.size()) * 60);
    json += '[';
    for (const QString &key : keys) {
        if (json.size() > 1)
            json += ',';
        json += '"';
        appendEscaped(json, key.toUtf8());
        json += '"';
    }
    json += ']';
    return json;
}

// The keys of scanned items, written straight from their identities (volume, ":", decimal file
// identifier) rather than through a text of their own for each.
QByteArray jsonList(const std::vector<ScannedItem> &items)
{
    QByteArray json;
    json.reserve(2 + qsizetype(items.size()) * 60);
    json += '[';
    const QString *lastVolume = nullptr;
    QByteArray volume;
    for (const ScannedItem &item : items) {
        if (!lastVolume || *lastVolume != item.identity.volume) {
            lastVolume = &item.identity.volume;
            volume.clear();
            appendEscaped(volume, item.identity.volume.toUtf8());
        }
        if (json.size() > 1)
            json += ',';
        json += '"';
        json += volume;
        json += ':';
        char digits[24];
        const char *end = std::to_chars(digits, digits + sizeof digits, item.identity.fileID).ptr;
        json.append(digits, end - digits);
        json += '"';
    }
    json += ']';
    return json;
}

QDateTime now()
{
    return QDateTime::currentDateTimeUtc();
}

void bindNumber(Statement &statement, int index, const std::optional<std::int64_t> &number)
{
    if (number)
        statement.bind(index, *number);
    else
        statement.bindNull(index);
}

std::optional<std::int64_t> optionalInteger(const Statement &row, int column)
{
    return row.isNull(column) ? std::nullopt : std::optional(row.integer(column));
}

// What a record kept of its item, for the identity rule: the columns storedColumns() names, from
// `first` on.
const char *const storedColumns = "r.name, r.size, r.modified_ms, r.path, r.is_folder, r.gone_seen_at";

StoredItemMatch::Stored storedAt(const Statement &row, int first)
{
    return StoredItemMatch::Stored{row.text(first),     optionalInteger(row, first + 1), optionalInteger(row, first + 2),
                                   row.text(first + 3), row.boolean(first + 4),          !row.isNull(first + 5)};
}

// The records under the keys of `keys` (a JSON list), each once, with the place in the list of the
// first key that names it, then `column` and what the record kept of its item (storedAt(row, 2)).
Statement recordsUnder(Sqlite::Connection &db, const char *column, const QByteArray &keys)
{
    Statement query = db.prepare(std::string("SELECT min(present.key), ") + column + ", " + storedColumns
                                 + " FROM json_each(?1) AS present "
                                   "CROSS JOIN item_records r ON r.file_key = present.value GROUP BY r.rowid");
    query.bindText(1, keys);
    return query;
}

// Whether a record's place, name, size or time differ from its entry's, or its item was seen gone:
// a record keeps its item as last seen, so that the identity rule knows an item edited in place and
// later renamed.
bool lookChanged(const StoredItemMatch::Stored &stored, const ScannedItem &item)
{
    return stored.seenGone || stored.path != item.url || stored.name != item.name || stored.size != item.size
        || stored.modifiedMs != item.modifiedMs();
}

// Forgets records, or gives them another key, with the statements prepared once for all of a
// call's records (a pass may forget thousands).
class RecordKeys
{
public:
    explicit RecordKeys(Sqlite::Connection &db)
        : m_forget{db.prepare("DELETE FROM item_records WHERE file_key = ?1"),
                   db.prepare("DELETE FROM item_thumbnails WHERE file_key = ?1"),
                   db.prepare("DELETE FROM item_refusals WHERE file_key = ?1")},
          m_rekeyRecord(db.prepare("UPDATE item_records SET file_key = ?2, path = ?3, name = ?4, size = ?5, modified_ms = ?6, "
                                   "gone_seen_at = NULL WHERE file_key = ?1")),
          m_rekey{db.prepare("UPDATE item_thumbnails SET file_key = ?2 WHERE file_key = ?1"),
                  db.prepare("UPDATE item_refusals SET file_key = ?2 WHERE file_key = ?1"),
                  db.prepare("UPDATE move_entries SET file_key = ?2 WHERE file_key = ?1")}
    {
    }

    // The record under `key`, with its thumbnail and refusal, is dropped: its item is gone, and a
    // new item given the key is new. Its journal rows stay, as the history of what was done.
    void forget(const QString &key)
    {
        for (Statement &statement : m_forget) {
            statement.bind(1, key).run();
            statement.reset();
        }
    }

    // The record stored under `from` becomes the record of `entry`, under its key, with all that
    // names it: its thumbnail, its refusal and its journal rows (an undo finds the item by the key).
    void rekey(const QString &from, const ScannedItem &entry)
    {
        const QString to = entry.key();
        m_rekeyRecord.bind(1, from).bind(2, to).bind(3, entry.url).bind(4, entry.name).bind(5, entry.size);
        bindNumber(m_rekeyRecord, 6, entry.modifiedMs());
        m_rekeyRecord.run();
        m_rekeyRecord.reset();
        for (Statement &statement : m_rekey) {
            statement.bind(1, from).bind(2, to).run();
            statement.reset();
        }
    }

private:
    Statement m_forget[3];
    Statement m_rekeyRecord;
    Statement m_rekey[3];
};

} // namespace

std::shared_ptr<StoreContainer> SummaryCache::makeContainer(bool inMemory)
{
    if (inMemory)
        return StoreContainer::inMemory();
    return StoreContainer::open(Path::join(Paths::dataDirectory(), QStringLiteral("Kelvory.sqlite")));
}

SummaryCache::SummaryCache(std::shared_ptr<StoreContainer> container)
    : m_context(std::move(container)), m_executor(QStringLiteral("SummaryCache"))
{
}

void SummaryCache::keepLook(Sqlite::Connection &db, const ScannedItem &item)
{
    // As it was read, and not gone: where the key is the inode number alone, this tells it from a
    // new file that gets the inode number once it is removed (StoredItemMatch).
    Statement look = db.prepare("UPDATE item_records SET size = ?2, modified_ms = ?3, gone_seen_at = NULL WHERE file_key = ?1");
    look.bind(1, item.key()).bind(2, item.size);
    bindNumber(look, 3, item.modifiedMs());
    look.run();
}

QCoro::Task<QHash<QString, StoredItemMatch::Stored>> SummaryCache::storedLooks(QSet<QString> keys)
{
    return holdingTheStore([keys = std::move(keys)](Sqlite::Connection &db) {
        QHash<QString, StoredItemMatch::Stored> found;
        if (keys.isEmpty())
            return found;
        Statement query = db.prepare(std::string("SELECT r.file_key, ") + storedColumns
                                     + " FROM item_records r WHERE r.file_key IN (SELECT value FROM json_each(?1))");
        query.bindText(1, jsonList(keys));
        while (query.next())
            found.insert(query.text(0), storedAt(query, 1));
        return found;
    });
}

ItemSnapshot SummaryCache::snapshot(const ItemRecord &record)
{
    return ItemSnapshot{record.fileKey, record.path,    record.name,      record.isFolder,   record.status(),
                        record.kind,    record.summary, record.thumbnail, record.extractedAt};
}

std::optional<ItemRecord> SummaryCache::fetch(Sqlite::Connection &db, const QString &key)
{
    // Without its thumbnail: every caller writes the record back with or without new content.
    Statement query = db.prepare(selectRecords + "WHERE r.file_key = ?1");
    query.bind(1, key);
    if (!query.next())
        return std::nullopt;
    return readRecord(query);
}

void SummaryCache::write(Sqlite::Connection &db, const ItemRecord &record, bool withContent)
{
    // First-seen and is-folder are written only when the record is made.
    Statement upsert = db.prepare(
        "INSERT INTO item_records (file_key, path, name, is_folder, status_raw, first_seen, kind, summary, excerpt, "
        "extracted_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
        "ON CONFLICT (file_key) DO UPDATE SET path = excluded.path, name = excluded.name, "
        "status_raw = excluded.status_raw, kind = excluded.kind, summary = excluded.summary, "
        "excerpt = excluded.excerpt, extracted_at = excluded.extracted_at");
    upsert.bind(1, record.fileKey).bind(2, record.path).bind(3, record.name).bind(4, record.isFolder);
    upsert.bind(5, record.statusRaw).bind(6, record.firstSeen).bind(7, record.kind).bind(8, record.summary);
    upsert.bind(9, record.excerpt).bind(10, record.extractedAt);
    upsert.run();
    if (!withContent)
        return;
    if (record.thumbnail) {
        Statement store = db.prepare("INSERT OR REPLACE INTO item_thumbnails (file_key, jpeg) VALUES (?1, ?2)");
        store.bind(1, record.fileKey).bind(2, *record.thumbnail).run();
    } else {
        db.prepare("DELETE FROM item_thumbnails WHERE file_key = ?1").bind(1, record.fileKey).run();
    }
}

QCoro::Task<KeySet> SummaryCache::knownKeys()
{
    return holdingTheStore([this](Sqlite::Connection &db) {
        // A store file's keys were read once, as it was opened; after that, and for every later
        // call, only the records added since (by any actor) are read. A pass then costs a look-up
        // of its new records, not of the whole table.
        // Records forgotten or given another key since these were read: all are read afresh.
        const std::uint64_t forgotten = m_context.container().keysForgotten();
        if (forgotten != m_keysForgottenSeen) {
            m_knownKeys = {};
            m_keysForgottenSeen = forgotten;
        }
        if (m_knownKeys.upTo == 0 && forgotten == 0) {
            if (auto atOpen = m_context.container().itemKeysReadAtOpen())
                m_knownKeys = std::move(*atOpen);
        }
        StoreContainer::readItemKeys(db, m_knownKeys);
        return m_knownKeys.keys;
    });
}

QCoro::Task<void> SummaryCache::recordBaseline(std::vector<ScannedItem> items)
{
    return holdingTheStore([this, items = std::move(items)](Sqlite::Connection &db) {
        Transaction transaction(db, Transaction::Kind::Write);
        Statement insert = db.prepare(
            "INSERT OR IGNORE INTO item_records (file_key, path, name, is_folder, status_raw, first_seen, size, modified_ms) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        const QString baseline = rawText(*ItemLifecycle::after(std::nullopt, ItemEvent::Baseline));
        const QDateTime seen = now();
        // An item that already has a record, from whichever folder, keeps it untouched.
        for (const ScannedItem &item : items) {
            insert.bind(1, item.key()).bind(2, item.url).bind(3, item.name).bind(4, item.isFolder());
            insert.bind(5, baseline).bind(6, seen).bind(7, item.size);
            bindNumber(insert, 8, item.modifiedMs());
            insert.run();
            insert.reset();
        }
        transaction.commit();
    });
}

QCoro::Task<void> SummaryCache::updateLocations(std::vector<ScannedItem> items, Listing listing)
{
    return holdingTheStore([this, items = std::move(items), listing](Sqlite::Connection &db) {
        std::vector<const ScannedItem *> moved;
        std::vector<QString> forgotten;                                // records of removed items
        std::vector<QString> seenGone;                                 // records of items gone from the top level
        std::vector<std::pair<QString, const ScannedItem *>> rekeyed;  // a record's inode key, its entry
        QSet<QString> listed; // with the whole top level, the key of each entry
        bool moreGone = false; // more records of items gone than one call forgets
        {
            Transaction read(db, Transaction::Kind::Read);
            // One query for all of them. Each record found comes once, with the place in the list
            // of the first item that has its key: the first entry with a key wins.
            const QByteArray present = jsonList(items);
            Statement query = recordsUnder(db, "r.path", present);
            std::vector<bool> found(items.size(), false);
            bool generations = false;
            while (query.next()) {
                const std::size_t at = std::size_t(query.integer(0));
                const ScannedItem &item = items[at];
                found[at] = true;
                const StoredItemMatch::Stored stored = storedAt(query, 2);
                if (!StoredItemMatch::isTheItem(stored, item)) {
                    forgotten.push_back(item.key());
                    continue;
                }
                if (lookChanged(stored, item))
                    moved.push_back(&item);
            }
            for (std::size_t i = 0; i < items.size() && !generations; ++i)
                generations = !found[i] && StoredItemMatch::mayHaveAnInodeKey(items[i]);
            if (generations) {
                // Entries whose key carries their generation and that have no record under it: a
                // store written before generations were read holds theirs under the inode number.
                std::vector<const ScannedItem *> asked;
                QStringList inodeKeys;
                for (std::size_t i = 0; i < items.size(); ++i) {
                    if (!found[i] && StoredItemMatch::mayHaveAnInodeKey(items[i])) {
                        asked.push_back(&items[i]);
                        inodeKeys.append(items[i].inodeKey());
                    }
                }
                Statement old = recordsUnder(db, "r.file_key", jsonList(inodeKeys));
                while (old.next()) {
                    const ScannedItem *item = asked[std::size_t(old.integer(0))];
                    if (StoredItemMatch::agrees(storedAt(old, 2), *item))
                        rekeyed.emplace_back(old.text(1), item);
                }
            }
            // Looking for what is gone reads every record that may lie at the top level, which
            // costs about as much as the rest: it is done only when an item of the last listing is
            // missing from this one (a record put at the top level otherwise, such as by an undo,
            // is in the next listing unless it goes first, and then waits for the next removal).
            bool lookForGone = listing == Listing::WholeTopLevel && !m_root.isEmpty();
            if (lookForGone) {
                listed.reserve(qsizetype(items.size()));
                for (const ScannedItem &item : items)
                    listed.insert(item.key());
                if (m_listedRoot == m_root && !m_listedKeys.isEmpty())
                    lookForGone = std::any_of(m_listedKeys.cbegin(), m_listedKeys.cend(),
                                              [&](const QString &key) { return !listed.contains(key); });
                else
                    lookForGone = true;
            }
            if (lookForGone) {
                // The records of what lay at the top level and is gone from it are kept, whatever
                // their status: each carries what was decided for its item, which may come back
                // (moved out and back in). They are marked seen gone, for the identity rule: where
                // a key can be reused, a new item given one of their keys is then told from theirs
                // even under its name.
                const QString prefix = m_root.endsWith(QLatin1Char('/')) ? m_root : m_root + QLatin1Char('/');
                Statement gone = db.prepare(
                    "SELECT r.file_key FROM item_records r WHERE r.path = ?1 || r.name AND r.gone_seen_at IS NULL "
                    "AND r.file_key NOT IN (SELECT value FROM json_each(?2)) LIMIT ?3");
                gone.bind(1, prefix).bindText(2, present).bind(3, std::int64_t(forgetLimit));
                QSet<QString> taken; // records under an inode key that take their entry's key
                for (const auto &[from, entry] : rekeyed)
                    taken.insert(from);
                int goneCount = 0;
                while (gone.next()) {
                    ++goneCount;
                    QString key = gone.text(0);
                    if (!taken.contains(key))
                        seenGone.push_back(std::move(key));
                }
                moreGone = goneCount >= forgetLimit;
            }
            read.commit();
        }
        // What this listing held: the next one looks for what is gone only when one of these is.
        const auto remember = [&] {
            if (listing == Listing::WholeTopLevel && !m_root.isEmpty()) {
                m_listedRoot = m_root;
                m_listedKeys = moreGone ? QSet<QString>() : std::move(listed); // empty: look again
            }
        };
        if (moved.empty() && forgotten.empty() && rekeyed.empty() && seenGone.empty()) {
            remember();
            return;
        }
        Transaction transaction(db, Transaction::Kind::Write);
        RecordKeys records(db);
        for (const QString &key : forgotten)
            records.forget(key);
        for (const auto &[from, entry] : rekeyed)
            records.rekey(from, *entry);
        Statement change = db.prepare("UPDATE item_records SET path = ?2, name = ?3, size = ?4, modified_ms = ?5, "
                                      "gone_seen_at = NULL WHERE file_key = ?1");
        for (const ScannedItem *item : moved) {
            change.bind(1, item->key()).bind(2, item->url).bind(3, item->name).bind(4, item->size);
            bindNumber(change, 5, item->modifiedMs());
            change.run();
            change.reset();
        }
        if (!seenGone.empty()) {
            Statement mark = db.prepare("UPDATE item_records SET gone_seen_at = ?2 WHERE file_key = ?1");
            const QDateTime seen = now();
            for (const QString &key : seenGone) {
                mark.bind(1, key).bind(2, seen).run();
                mark.reset();
            }
        }
        transaction.commit();
        if (!forgotten.empty() || !rekeyed.empty())
            m_context.container().noteKeysForgotten();
        remember();
    });
}

QCoro::Task<void> SummaryCache::takeNewKeys(std::vector<std::pair<QString, ScannedItem>> entries)
{
    return holdingTheStore([this, entries = std::move(entries)](Sqlite::Connection &db) {
        if (entries.empty())
            return;
        Transaction transaction(db, Transaction::Kind::Write);
        RecordKeys records(db);
        for (const auto &[from, entry] : entries)
            records.rekey(from, entry);
        transaction.commit();
        m_context.container().noteKeysForgotten();
    });
}

QCoro::Task<void> SummaryCache::forgetItems(QStringList keys)
{
    return holdingTheStore([this, keys](Sqlite::Connection &db) {
        if (keys.isEmpty())
            return;
        Transaction transaction(db, Transaction::Kind::Write);
        RecordKeys records(db);
        for (const QString &key : keys)
            records.forget(key);
        transaction.commit();
        m_context.container().noteKeysForgotten();
    });
}

QCoro::Task<ItemSnapshot> SummaryCache::saveSummary(ScannedItem item, ExtractedContent content, bool keepStatus)
{
    return holdingTheStore([this, item, content, keepStatus](Sqlite::Connection &db) {
        Transaction transaction(db, Transaction::Kind::Write);
        const std::optional<ItemRecord> existing = fetch(db, item.key());
        ItemRecord record = existing.value_or(
            ItemRecord::make(item.key(), item.url, item.name, item.isFolder(), ItemStatus::Summarised, now()));
        record.path = item.url;
        record.name = item.name;
        // What the person (a pin, an unpin) or an apply (a category folder) decided while a pass was
        // still reading the item outranks the reading (ItemLifecycle).
        const ItemEvent read = keepStatus ? ItemEvent::ReadKeepingStatus : ItemEvent::Read;
        record.setStatus(existing ? ItemLifecycle::statusAfter(record.status(), read)
                                  : *ItemLifecycle::after(std::nullopt, read));
        record.kind = content.kind;
        record.summary = content.summary();
        record.excerpt = content.excerpt;
        record.thumbnail = content.thumbnailJPEG;
        record.extractedAt = now();
        write(db, record, true);
        // As it was read: where the key is the inode number alone, this tells it from a new file
        // that gets the inode number once it is removed.
        keepLook(db, item);
        if (!keepStatus)
            db.prepare("DELETE FROM item_refusals WHERE file_key = ?1").bind(1, record.fileKey).run();
        transaction.commit();
        return snapshot(record);
    });
}

QCoro::Task<std::vector<ItemSnapshot>> SummaryCache::itemsReadyToPlan(QSet<QString> presentKeys)
{
    return holdingTheStore([this, presentKeys = std::move(presentKeys)](Sqlite::Connection &db) {
        std::vector<ItemSnapshot> ready;
        if (presentKeys.isEmpty())
            return ready;
        Transaction read(db, Transaction::Kind::Read);
        const QString summarised = rawText(ItemStatus::Summarised);
        // Two ways to the same list; each reads a record per item it considers. Usually few items
        // wait (they are planned in the pass that read them): walking those in first-seen order
        // and keeping the present ones is cheapest. When many wait (no API key yet, across every
        // folder), looking up each present key is.
        Statement waiting = db.prepare("SELECT count(*) FROM item_records WHERE status_raw = ?1");
        waiting.bind(1, summarised);
        const std::int64_t waitingCount = waiting.next() ? waiting.integer(0) : 0;
        // Room for all of them at once: growing a list of thousands copies it into fresh memory.
        const std::size_t most = std::size_t(std::min<std::int64_t>(waitingCount, presentKeys.size()));
        if (waitingCount <= 2 * std::int64_t(presentKeys.size())) {
            ready.reserve(most);
            Statement query = db.prepare(snapshotColumns + "FROM item_records r WHERE r.status_raw = ?1 "
                                                           "ORDER BY r.first_seen, r.rowid");
            query.bind(1, summarised);
            QString key;
            while (query.next()) {
                decodeInto(key, query.utf8(0));
                if (presentKeys.contains(key))
                    ready.push_back(readSnapshot(query, false));
            }
            read.commit();
            return ready;
        }
        // Sorted here rather than in SQL, which would carry every summary through its sorter.
        Statement query = db.prepare(snapshotColumns + ", r.first_seen, r.rowid FROM json_each(?2) AS present "
                                                       "CROSS JOIN item_records r ON r.file_key = present.value "
                                                       "WHERE r.status_raw = ?1");
        query.bind(1, summarised).bindText(2, jsonList(presentKeys));
        struct Found
        {
            std::int64_t firstSeen;
            std::int64_t rowid;
            std::size_t index;
        };
        std::vector<Found> order;
        std::vector<ItemSnapshot> found;
        order.reserve(most);
        found.reserve(most);
        while (query.next()) {
            order.push_back({query.integer(8), query.integer(9), found.size()});
            found.push_back(readSnapshot(query, false));
        }
        read.commit();
        std::sort(order.begin(), order.end(), [](const Found &a, const Found &b) {
            return std::tie(a.firstSeen, a.rowid) < std::tie(b.firstSeen, b.rowid);
        });
        ready.reserve(found.size());
        for (const Found &entry : order)
            ready.push_back(std::move(found[entry.index]));
        return ready;
    });
}

QCoro::Task<std::vector<ItemSnapshot>> SummaryCache::withThumbnails(std::vector<ItemSnapshot> items)
{
    return holdingTheStore([this, items = std::move(items)](Sqlite::Connection &db) mutable {
        Statement query = db.prepare("SELECT jpeg FROM item_thumbnails WHERE file_key = ?1");
        for (ItemSnapshot &item : items) {
            query.bind(1, item.key);
            item.thumbnail = query.next() ? query.optionalBytes(0) : std::nullopt;
            query.reset();
        }
        return std::move(items);
    });
}

int SummaryCache::change(Sqlite::Connection &db, const QStringList &keys, ItemEvent event)
{
    if (keys.isEmpty())
        return 0;
    Statement change = db.prepare("UPDATE item_records SET status_raw = " + ItemLifecycle::statusAfterSql(event)
                                  + " WHERE file_key = ?1 AND " + ItemLifecycle::changesSql(event));
    int count = 0;
    for (const QString &key : keys) {
        change.bind(1, key).run();
        count += db.changes();
        change.reset();
    }
    return count;
}

QCoro::Task<int> SummaryCache::record(QStringList keys, ItemEvent event)
{
    return holdingTheStore([keys, event](Sqlite::Connection &db) {
        Transaction transaction(db, Transaction::Kind::Write);
        const int count = change(db, keys, event);
        transaction.commit();
        return count;
    });
}

QCoro::Task<void> SummaryCache::markHeld(QStringList keys)
{
    co_await record(std::move(keys), ItemEvent::Held);
}

QCoro::Task<void> SummaryCache::markPlanned(QStringList keys)
{
    co_await record(std::move(keys), ItemEvent::Planned);
}

QCoro::Task<void> SummaryCache::releaseHeld(QStringList keys)
{
    co_await record(std::move(keys), ItemEvent::PlanGone);
}

QCoro::Task<int> SummaryCache::offerAgain(QSet<QString> keys)
{
    return record(QStringList(keys.cbegin(), keys.cend()), ItemEvent::OfferedAgain);
}

QCoro::Task<int> SummaryCache::requeuePlanned(QSet<QString> presentKeys)
{
    return record(QStringList(presentKeys.cbegin(), presentKeys.cend()), ItemEvent::PlanAgain);
}

QCoro::Task<int> SummaryCache::offerHeldAgainInScope(QSet<QString> except)
{
    return holdingTheStore([this, except](Sqlite::Connection &db) {
        if (m_root.isEmpty())
            return 0;
        // Read first, so that the write lock is taken only when something waits.
        QStringList keys;
        {
            Transaction read(db, Transaction::Kind::Read);
            Statement query = db.prepare("SELECT file_key, path, name FROM item_records WHERE status_raw = ?1");
            query.bind(1, rawText(ItemStatus::Held));
            const QString prefix = m_root.endsWith(QLatin1Char('/')) ? m_root : m_root + QLatin1Char('/');
            while (query.next()) {
                const QString key = query.text(0);
                if (query.text(1) == prefix + query.text(2) && !except.contains(key))
                    keys.append(key);
            }
            read.commit();
        }
        if (keys.empty())
            return 0;
        Transaction transaction(db, Transaction::Kind::Write);
        const int count = change(db, keys, ItemEvent::OfferedAgain);
        transaction.commit();
        return count;
    });
}

QCoro::Task<bool> SummaryCache::isInMemory()
{
    return holdingTheStore([this](Sqlite::Connection &) { return m_context.container().isInMemory(); });
}

void SummaryCache::update(Sqlite::Connection &db, const QHash<QString, QString> &paths, ItemEvent event)
{
    if (paths.isEmpty())
        return;
    Transaction transaction(db, Transaction::Kind::Write);
    Statement change = db.prepare("UPDATE item_records SET path = ?2, name = ?3, status_raw = "
                                  + ItemLifecycle::statusAfterSql(event) + " WHERE file_key = ?1");
    for (auto it = paths.cbegin(); it != paths.cend(); ++it) {
        change.bind(1, it.key()).bind(2, it.value()).bind(3, Path::lastComponent(it.value()));
        change.run();
        change.reset();
    }
    transaction.commit();
}

QCoro::Task<void> SummaryCache::markFiled(QHash<QString, QString> paths)
{
    return holdingTheStore([this, paths](Sqlite::Connection &db) { update(db, paths, ItemEvent::Filed); });
}

QCoro::Task<void> SummaryCache::markFiledBeforeAKill(QHash<QString, QString> paths)
{
    return holdingTheStore([this, paths](Sqlite::Connection &db) { update(db, paths, ItemEvent::FiledBeforeAKill); });
}

QCoro::Task<void> SummaryCache::markRefused(std::vector<Refusal> refusals, AskAgainAt askAgainAt)
{
    return holdingTheStore([refusals = std::move(refusals), askAgainAt = std::move(askAgainAt)](Sqlite::Connection &db) {
        if (refusals.empty())
            return;
        Transaction transaction(db, Transaction::Kind::Write);
        Statement before = db.prepare("SELECT times FROM item_refusals WHERE file_key = ?1");
        Statement keep = db.prepare(
            "INSERT OR REPLACE INTO item_refusals (file_key, modified, size, reason, refused_at, name, changed_ns, times, "
            "ask_again_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
        for (const Refusal &refusal : refusals) {
            // Only a record still waiting for its plan becomes refused (ItemLifecycle): one pinned
            // or filed meanwhile keeps what the person or the apply made of it.
            if (change(db, {refusal.key}, ItemEvent::Refused) == 0)
                continue;
            // A refusal left in place is one of an item asked about again unchanged; reading an
            // item again removes its refusal.
            before.bind(1, refusal.key);
            const int times = before.next() ? int(std::clamp<std::int64_t>(before.integer(0), 0, 1000)) + 1 : 1;
            before.reset();
            keep.bind(1, refusal.key).bind(2, refusal.modified).bind(3, refusal.size);
            keep.bind(4, Text::boundedLine(refusal.reason)).bind(5, refusal.refusedAt).bind(6, refusal.name);
            if (refusal.changedNs)
                keep.bind(7, *refusal.changedNs);
            else
                keep.bindNull(7);
            keep.bind(8, std::int64_t(times)).bind(9, askAgainAt ? askAgainAt(refusal.refusedAt, times) : std::nullopt);
            keep.run();
            keep.reset();
        }
        transaction.commit();
    });
}

QCoro::Task<QHash<QString, SummaryCache::Refusal>> SummaryCache::refusals()
{
    return holdingTheStore([this](Sqlite::Connection &db) {
        QHash<QString, Refusal> found;
        Transaction read(db, Transaction::Kind::Read);
        Statement query = db.prepare(
            "SELECT f.file_key, r.path, f.modified, f.size, f.reason, f.refused_at, f.name, f.changed_ns, f.times, "
            "f.ask_again_at FROM item_refusals f "
            "JOIN item_records r ON r.file_key = f.file_key WHERE " + inScope + " AND r.status_raw = ?2");
        query.bind(1, m_root).bind(2, rawText(ItemStatus::Refused));
        while (query.next()) {
            const std::optional<std::int64_t> changedNs = query.isNull(7) ? std::nullopt : std::optional(query.integer(7));
            const Refusal refusal{query.text(0),          query.text(1),
                                  query.optionalDate(2),  query.integer(3),
                                  query.text(4),          query.date(5),
                                  query.optionalText(6).value_or(QString()), changedNs,
                                  int(std::clamp<std::int64_t>(query.integer(8), 1, 1000)), query.optionalDate(9)};
            found.insert(refusal.key, refusal);
        }
        return found;
    });
}

QCoro::Task<void> SummaryCache::askAgain(QStringList keys)
{
    return holdingTheStore([keys](Sqlite::Connection &db) {
        if (keys.isEmpty())
            return;
        Transaction transaction(db, Transaction::Kind::Write);
        change(db, keys, ItemEvent::AskedAgain);
        transaction.commit();
    });
}

QCoro::Task<void> SummaryCache::markLeftAlone(QHash<QString, QString> paths)
{
    return holdingTheStore([this, paths](Sqlite::Connection &db) { update(db, paths, ItemEvent::LeftAlone); });
}

QCoro::Task<void> SummaryCache::updatePaths(QHash<QString, QString> paths)
{
    return holdingTheStore([this, paths](Sqlite::Connection &db) { update(db, paths, ItemEvent::Moved); });
}

QCoro::Task<void> SummaryCache::recordCategoryFolders(std::vector<CategoryFolder> folders)
{
    return recordFolders(std::move(folders), ItemEvent::Categorised);
}

QCoro::Task<void> SummaryCache::recordFolders(std::vector<CategoryFolder> folders, ItemEvent event)
{
    return holdingTheStore([this, folders, event](Sqlite::Connection &db) {
        if (std::none_of(folders.cbegin(), folders.cend(), [](const CategoryFolder &folder) { return !folder.key.isEmpty(); }))
            return;
        Transaction transaction(db, Transaction::Kind::Write);
        for (const CategoryFolder &folder : folders) {
            if (folder.key.isEmpty())
                continue;
            std::optional<ItemRecord> record = fetch(db, folder.key);
            if (record) {
                record->setStatus(ItemLifecycle::statusAfter(record->status(), event));
                record->path = folder.path; // the name stays as it was
            } else if (const std::optional<ItemStatus> status = ItemLifecycle::after(std::nullopt, event)) {
                record = ItemRecord::make(folder.key, folder.path, Path::lastComponent(folder.path), true, *status, now());
            } else {
                continue;
            }
            write(db, *record, false);
        }
        transaction.commit();
    });
}

QCoro::Task<void> SummaryCache::setPinned(ScannedItem item, bool pinned)
{
    return holdingTheStore([this, item, pinned](Sqlite::Connection &db) {
        Transaction transaction(db, Transaction::Kind::Write);
        const ItemEvent event = pinned ? ItemEvent::Pinned : ItemEvent::Unpinned;
        std::optional<ItemRecord> record = fetch(db, item.key());
        if (record) {
            record->setStatus(ItemLifecycle::statusAfter(record->status(), event));
            record->path = item.url;
            record->name = item.name;
        } else {
            record = ItemRecord::make(item.key(), item.url, item.name, item.isFolder(),
                                      *ItemLifecycle::after(std::nullopt, event), now());
        }
        write(db, *record, false);
        keepLook(db, item);
        transaction.commit();
    });
}

QCoro::Task<std::vector<ItemSnapshot>> SummaryCache::pinned()
{
    return holdingTheStore([this](Sqlite::Connection &db) {
        Statement query = db.prepare(selectSnapshots + "WHERE " + inScope + " AND r.status_raw = ?2");
        query.bind(1, m_root).bind(2, rawText(ItemStatus::Pinned));
        std::vector<ItemSnapshot> items;
        while (query.next())
            items.push_back(readSnapshot(query));
        Text::finderSortBy(items, [](const ItemSnapshot &item) { return item.name; });
        return items;
    });
}

QCoro::Task<QHash<QString, ItemSnapshot>> SummaryCache::snapshots(QSet<QString> keys)
{
    return holdingTheStore([this, keys](Sqlite::Connection &db) {
        QHash<QString, ItemSnapshot> found;
        if (keys.isEmpty())
            return found;
        Statement query =
            db.prepare(selectSnapshots + "WHERE r.file_key IN (SELECT value FROM json_each(?1))");
        query.bindText(1, jsonList(keys));
        while (query.next()) {
            ItemSnapshot item = readSnapshot(query);
            found.insert(item.key, std::move(item));
        }
        return found;
    });
}

QCoro::Task<std::vector<ItemSnapshot>> SummaryCache::recent(int limit)
{
    return holdingTheStore([this, limit](Sqlite::Connection &db) {
        std::vector<ItemSnapshot> items;
        if (limit <= 0)
            return items;
        // The limit counts in-scope records only, so the scope is part of the query.
        Statement query = db.prepare(
            selectSnapshots + "WHERE " + inScope + " AND r.status_raw NOT IN (?2, ?3) AND r.extracted_at IS NOT NULL "
                          "ORDER BY r.extracted_at DESC, r.rowid DESC LIMIT ?4");
        query.bind(1, m_root).bind(2, rawText(ItemStatus::Baseline)).bind(3, rawText(ItemStatus::Category));
        query.bind(4, std::int64_t(limit));
        while (query.next())
            items.push_back(readSnapshot(query));
        return items;
    });
}

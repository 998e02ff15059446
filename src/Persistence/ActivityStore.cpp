#include "Persistence/ActivityStore.h"

#include "Persistence/JournalRows.h"
#include "Platform/FileSystem.h"
#include "Runtime/OrderedUuid.h"
#include "Runtime/Text.h"
#include "Runtime/TextExits.h"

#include <QSet>

#include <algorithm>

#include <string>
#include <utility>

using Sqlite::Statement;
using Sqlite::Transaction;
using namespace JournalRows;

namespace {

const char *const selectEntries =
    "SELECT entry_id, run_id, sequence, kind_raw, file_key, name, source_path, destination_path, reason, date, "
    "undone_at FROM move_entries ";

// A run in the scope bound as ?1 (none: every run): one of its changes lies inside that folder.
const char *const inScope =
    "(?1 = '' OR EXISTS (SELECT 1 FROM move_entries e WHERE e.run_id = r.run_id AND "
    "  (substr(e.source_path, 1, length(?1 || '/')) = ?1 || '/' "
    "   OR substr(e.destination_path, 1, length(?1 || '/')) = ?1 || '/'))) ";

// A row of selectEntries, made straight into the snapshot the store hands out: a listed entry
// costs its columns and nothing more (no stored record in between, no copies of its texts).
EntrySnapshot readEntry(const Statement &row, const QUuid &runID)
{
    return EntrySnapshot{row.uuid(0),
                         runID,
                         row.integer(2),
                         JournalChange{JournalChange::kindFromRaw(QUtf8StringView(row.utf8(3))), row.text(4),
                                       row.text(5), row.text(6), row.text(7),
                                       // A store written before reasons were bounded may hold one of megabytes.
                                       Text::boundedLine(row.text(8))},
                         row.date(9),
                         row.optionalDate(10)};
}

EntrySnapshot readEntry(const Statement &row)
{
    return readEntry(row, row.uuid(1));
}

bool matches(const JournalChange &change, const QString &needle)
{
    return foldedContains(change.name, needle) || foldedContains(change.destinationPath, needle)
        || foldedContains(change.sourcePath, needle) || foldedContains(change.reason, needle);
}

// Stamps the entries undone, and each of their runs once no move of it is pending, in one
// transaction. Nothing is written for an empty list.
// The statements that stamp entries undone, prepared once for a connection that stamps many.
struct Stamping
{
    explicit Stamping(Sqlite::Connection &db)
        : findRun(db.prepare("SELECT run_id FROM move_entries WHERE entry_id = ?1")),
          stamp(db.prepare("UPDATE move_entries SET undone_at = ?2 WHERE entry_id = ?1")),
          pending(db.prepare(std::string(selectEntries) + "WHERE run_id = ?1 AND undone_at IS NULL")),
          stampRun(db.prepare("UPDATE activity_runs SET undone_at = ?2 WHERE run_id = ?1"))
    {
    }

    // Inside a write transaction.
    void run(const std::vector<QUuid> &entryIDs, const QDateTime &date)
    {
        QList<QUuid> runIDs;
        for (const QUuid &id : entryIDs) {
            findRun.bind(1, id);
            if (findRun.next() && !runIDs.contains(findRun.uuid(0)))
                runIDs.append(findRun.uuid(0));
            findRun.reset();
            stamp.bind(1, id).bind(2, date).run();
            stamp.reset();
        }
        // Pending folder creations and removals do not hold a run back: once no move is left to
        // undo, the run counts as undone. Reading stops at the first pending move, so stamping a
        // long run entry by entry stays linear.
        for (const QUuid &runID : runIDs) {
            bool movePending = false;
            pending.bind(1, runID);
            while (!movePending && pending.next())
                movePending = readEntry(pending).change.kind == JournalChange::Kind::Move;
            pending.reset();
            if (!movePending) {
                stampRun.bind(1, runID).bind(2, date).run();
                stampRun.reset();
            }
        }
    }

    Statement findRun;
    Statement stamp;
    Statement pending;
    Statement stampRun;
};

void stampUndone(Sqlite::Connection &db, const std::vector<QUuid> &entryIDs, const QDateTime &date)
{
    if (entryIDs.empty())
        return;
    Transaction transaction(db, Transaction::Kind::Write);
    Stamping(db).run(entryIDs, date);
    transaction.commit();
}

} // namespace

ActivityStore::ActivityStore(std::shared_ptr<StoreContainer> container)
    : m_container(container), m_context(std::move(container)), m_executor(QStringLiteral("ActivityStore")),
      m_reader(QStringLiteral("ActivityStore reads"))
{
}

QCoro::Task<void> ActivityStore::scope(QString folderPath)
{
    return holdingTheStore([this, folderPath](Sqlite::Connection &) {
        const std::lock_guard lock(m_rootMutex);
        m_root = Path::standardized(folderPath);
    });
}

QCoro::Task<std::optional<RunSnapshot>> ActivityStore::record(ActivityMode mode, std::vector<JournalChange> changes,
                                                              std::optional<QUuid> undoes, QDateTime date)
{
    return holdingTheStore([mode, changes, undoes, date](Sqlite::Connection &db) -> std::optional<RunSnapshot> {
        if (changes.empty())
            return std::nullopt;
        Transaction transaction(db, Transaction::Kind::Write);
        const ActivityRun run = ActivityRun::make(OrderedUuid::next(), date, mode, undoes);
        insertRun(db, run);

        RunSnapshot snapshot{run.runID, run.date, run.mode(), run.undoneAt, run.undoesRunID, {}};
        snapshot.entries.reserve(changes.size());
        Statement insert = db.prepare(insertEntriesSQL(1));
        for (std::size_t i = 0; i < changes.size(); ++i) {
            const MoveEntry entry = MoveEntry::make(run.runID, std::int64_t(i), changes[i], date);
            insert.bind(1, entry.entryID).bind(2, entry.runID).bind(3, entry.sequence).bind(4, entry.kindRaw);
            insert.bind(5, entry.fileKey).bind(6, entry.name).bind(7, entry.sourcePath);
            insert.bind(8, entry.destinationPath).bind(9, entry.reason).bind(10, entry.date).bind(11, entry.undoneAt);
            insert.run();
            insert.reset();
            snapshot.entries.push_back({entry.entryID, entry.runID, entry.sequence, entry.change(), entry.date, entry.undoneAt});
        }
        transaction.commit();
        return snapshot;
    });
}

ActivityStore::EntryReader::EntryReader(Sqlite::Connection &db)
    : m_count(db.prepare("SELECT count(*) FROM move_entries WHERE run_id = ?1")),
      m_query(db.prepare(std::string(selectEntries) + "WHERE run_id = ?1 ORDER BY sequence"))
{
}

std::vector<EntrySnapshot> ActivityStore::EntryReader::of(const QUuid &runID)
{
    // Counted first (from the index alone), so that a run of thousands of entries is read into
    // memory taken once, not copied at every doubling.
    m_count.bind(1, runID);
    const std::int64_t count = m_count.next() ? m_count.integer(0) : 0;
    m_count.reset();
    m_query.bind(1, runID);
    std::vector<EntrySnapshot> found;
    found.reserve(std::size_t(count));
    while (m_query.next())
        found.push_back(readEntry(m_query, runID));
    m_query.reset();
    return found;
}

std::vector<RunSnapshot> ActivityStore::findRuns(Sqlite::Connection &db, const QString &root, int limit, const QString &search)
{
    std::vector<RunSnapshot> found;
    if (limit <= 0)
        return found;
    // Folded as the stored texts are, so what a row shows is what finds it.
    const QString needle = Text::searchKey(search);
    Transaction read(db, Transaction::Kind::Read);
    // Scope and search belong inside the query, before the limit: with several watched folders
    // the newest runs of the whole journal may all be another folder's.
    Statement query = db.prepare(
        std::string("SELECT r.run_id, r.date, r.mode_raw, r.undone_at, r.undoes_run_id FROM activity_runs r WHERE ")
        + inScope + "AND (?2 = '' OR EXISTS (SELECT 1 FROM move_entries e WHERE e.run_id = r.run_id AND "
        "  (kelvory_folded_contains(e.name, ?2) OR kelvory_folded_contains(e.destination_path, ?2) "
        "   OR kelvory_folded_contains(e.source_path, ?2) OR kelvory_folded_contains(e.reason, ?2)))) "
        "ORDER BY r.date DESC, r.rowid DESC LIMIT ?3");
    query.bind(1, root).bind(2, needle).bind(3, std::int64_t(limit));
    EntryReader entries(db);
    while (query.next()) {
        const ActivityRun run{query.uuid(0), query.date(1), query.text(2), query.optionalDate(3), query.optionalUuid(4)};
        RunSnapshot snapshot{run.runID, run.date, run.mode(), run.undoneAt, run.undoesRunID, entries.of(run.runID)};
        if (!needle.isEmpty())
            std::erase_if(snapshot.entries, [&](const EntrySnapshot &entry) { return !matches(entry.change, needle); });
        found.push_back(std::move(snapshot));
    }
    read.commit();
    return found;
}

QCoro::Task<std::vector<RunSnapshot>> ActivityStore::runs(int limit, QString search)
{
    return readingTheStore([this, limit, search](Sqlite::Connection &db) { return findRuns(db, root(), limit, search); });
}

QCoro::Task<std::vector<QUuid>> ActivityStore::heldAmong(std::vector<QUuid> runIDs)
{
    return readingTheStore([this, runIDs = std::move(runIDs)](Sqlite::Connection &db) {
        std::vector<QUuid> held;
        if (runIDs.empty())
            return held;
        Transaction read(db, Transaction::Kind::Read);
        Statement query = db.prepare(std::string("SELECT 1 FROM activity_runs r WHERE ") + inScope + "AND r.run_id = ?2");
        const QString scope = root();
        for (const QUuid &runID : runIDs) {
            query.bind(1, scope).bind(2, runID);
            if (query.next())
                held.push_back(runID);
            query.reset();
        }
        read.commit();
        return held;
    });
}

QCoro::Task<bool> ActivityStore::holds(QUuid runID)
{
    return holdingTheStore([this, runID](Sqlite::Connection &db) {
        Statement query = db.prepare(std::string("SELECT 1 FROM activity_runs r WHERE ") + inScope + "AND r.run_id = ?2");
        query.bind(1, m_root).bind(2, runID);
        return query.next();
    });
}

QCoro::Task<std::optional<RunSnapshot>> ActivityStore::lastUndoableRun()
{
    return holdingTheStore([this](Sqlite::Connection &db) -> std::optional<RunSnapshot> {
        for (RunSnapshot &run : findRuns(db, m_root, 50, QString())) {
            if (run.canUndo())
                return std::move(run);
        }
        return std::nullopt;
    });
}

QCoro::Task<std::vector<EntrySnapshot>> ActivityStore::createdFolders()
{
    return holdingTheStore([this](Sqlite::Connection &db) {
        std::vector<EntrySnapshot> found;
        if (m_root.isEmpty())
            return found;
        Statement query = db.prepare(
            std::string(selectEntries)
            + "WHERE kind_raw = ?2 AND undone_at IS NULL "
              "AND substr(destination_path, 1, length(?1 || '/')) = ?1 || '/' ORDER BY date, sequence");
        query.bind(1, m_root).bind(2, JournalChange::rawText(JournalChange::Kind::FolderCreated));
        while (query.next())
            found.push_back(readEntry(query));
        return found;
    });
}

QCoro::Task<void> ActivityStore::confirmCreatedFolder(QUuid entryID, QString key)
{
    return holdingTheStore([entryID, key](Sqlite::Connection &db) {
        Transaction transaction(db, Transaction::Kind::Write);
        db.prepare("UPDATE move_entries SET file_key = ?2 WHERE entry_id = ?1 AND kind_raw = ?3 AND file_key = ''")
            .bind(1, entryID)
            .bind(2, key)
            .bind(3, JournalChange::rawText(JournalChange::Kind::FolderCreated))
            .run();
        transaction.commit();
    });
}

QCoro::Task<std::vector<Mover::UndoStep>> ActivityStore::pendingSteps(QUuid runID)
{
    return holdingTheStore([runID](Sqlite::Connection &db) {
        std::vector<Mover::UndoStep> steps;
        for (const EntrySnapshot &entry : EntryReader(db).of(runID)) {
            if (!entry.undoneAt)
                steps.push_back({entry.entryID, entry.change});
        }
        return steps;
    });
}

QCoro::Task<std::optional<Mover::UndoStep>> ActivityStore::step(QUuid entryID)
{
    return holdingTheStore([entryID](Sqlite::Connection &db) -> std::optional<Mover::UndoStep> {
        Statement query = db.prepare(std::string(selectEntries) + "WHERE entry_id = ?1");
        query.bind(1, entryID);
        if (!query.next())
            return std::nullopt;
        const EntrySnapshot entry = readEntry(query);
        if (entry.undoneAt)
            return std::nullopt;
        return Mover::UndoStep{entry.entryID, entry.change};
    });
}

QCoro::Task<void> ActivityStore::markUndone(std::vector<QUuid> entryIDs, QDateTime date)
{
    return holdingTheStore([entryIDs, date](Sqlite::Connection &db) { stampUndone(db, entryIDs, date); });
}

QCoro::Task<void> ActivityStore::prune(QDateTime now)
{
    return holdingTheStore([now](Sqlite::Connection &db) {
        const QDateTime cutOff = now.addSecs(-keepSeconds);
        {
            Statement old = db.prepare("SELECT 1 FROM activity_runs WHERE date < ?1 LIMIT 1");
            if (!old.bind(1, cutOff).next())
                return;
        }
        Transaction transaction(db, Transaction::Kind::Write);
        db.prepare("DELETE FROM move_entries WHERE run_id IN (SELECT run_id FROM activity_runs WHERE date < ?1)")
            .bind(1, cutOff)
            .run();
        db.prepare("DELETE FROM moves_written_ahead WHERE run_id IN (SELECT run_id FROM activity_runs WHERE date < ?1)")
            .bind(1, cutOff)
            .run();
        db.prepare("DELETE FROM activity_runs WHERE date < ?1").bind(1, cutOff).run();
        transaction.commit();
    });
}

std::optional<RunSnapshot> ActivityStore::runAt(Sqlite::Connection &db, Statement &query)
{
    if (!query.next())
        return std::nullopt;
    const ActivityRun run{query.uuid(0), query.date(1), query.text(2), query.optionalDate(3), query.optionalUuid(4)};
    return RunSnapshot{run.runID, run.date, run.mode(), run.undoneAt, run.undoesRunID, EntryReader(db).of(run.runID)};
}

QCoro::Task<std::optional<RunSnapshot>> ActivityStore::run(QUuid runID)
{
    return holdingTheStore([runID](Sqlite::Connection &db) -> std::optional<RunSnapshot> {
        Transaction read(db, Transaction::Kind::Read);
        Statement query = db.prepare("SELECT run_id, date, mode_raw, undone_at, undoes_run_id FROM activity_runs WHERE run_id = ?1");
        query.bind(1, runID);
        std::optional<RunSnapshot> snapshot = runAt(db, query);
        read.commit();
        return snapshot;
    });
}

QCoro::Task<std::vector<ActivityStore::UnsettledUndoStep>> ActivityStore::unsettledUndoSteps()
{
    return holdingTheStore([this](Sqlite::Connection &db) -> std::vector<UnsettledUndoStep> {
        std::vector<UnsettledUndoStep> unsettled;
        if (m_root.isEmpty())
            return unsettled;
        Transaction read(db, Transaction::Kind::Read);
        // The undo written last, whatever the clocks said: its dates are no guide to that.
        Statement newest = db.prepare(std::string("SELECT r.run_id, r.undoes_run_id FROM activity_runs r WHERE r.mode_raw = ?2 AND ")
                                      + inScope + "ORDER BY r.rowid DESC LIMIT 1");
        newest.bind(1, m_root).bind(2, rawText(ActivityMode::Undo));
        if (!newest.next())
            return unsettled;
        const QUuid runID = newest.uuid(0);
        const std::optional<QUuid> undoes = newest.optionalUuid(1);
        std::vector<EntrySnapshot> movesBack;
        {
            Statement moves = db.prepare(std::string(selectEntries) + "WHERE run_id = ?1 AND kind_raw = ?2 ORDER BY sequence");
            moves.bind(1, runID).bind(2, JournalChange::rawText(JournalChange::Kind::Move));
            while (moves.next())
                movesBack.push_back(readEntry(moves));
        }
        // The entry each puts back, exactly as its move back was written from it: the pending moves
        // of the run it undoes, read once. An undo of one entry names no run, and its one look-up
        // is then a scan.
        const auto spelled = [](const QString &key, const QString &source, const QString &destination) {
            return key + QChar(0) + source + QChar(0) + destination;
        };
        QHash<QString, QUuid> pending;
        if (undoes) {
            Statement entries = db.prepare("SELECT entry_id, file_key, source_path, destination_path FROM move_entries "
                                           "WHERE run_id = ?1 AND kind_raw = ?2 AND undone_at IS NULL");
            entries.bind(1, *undoes).bind(2, JournalChange::rawText(JournalChange::Kind::Move));
            while (entries.next())
                pending.insert(spelled(entries.text(1), entries.text(2), entries.text(3)), entries.uuid(0));
        }
        for (const EntrySnapshot &moveBack : movesBack) {
            if (moveBack.change.fileKey.isEmpty())
                continue;
            if (undoes) {
                const auto found = pending.constFind(
                    spelled(moveBack.change.fileKey, moveBack.change.destinationPath, moveBack.change.sourcePath));
                if (found != pending.cend())
                    unsettled.push_back({moveBack, *found});
                continue;
            }
            Statement undone = db.prepare("SELECT entry_id FROM move_entries WHERE kind_raw = ?1 AND undone_at IS NULL "
                                          "AND file_key = ?2 AND source_path = ?3 AND destination_path = ?4 AND entry_id <> ?5 "
                                          "LIMIT 1");
            undone.bind(1, JournalChange::rawText(JournalChange::Kind::Move)).bind(2, moveBack.change.fileKey);
            undone.bind(3, moveBack.change.destinationPath).bind(4, moveBack.change.sourcePath).bind(5, moveBack.entryID);
            if (undone.next())
                unsettled.push_back({moveBack, undone.uuid(0)});
        }
        read.commit();
        return unsettled;
    });
}

QCoro::Task<std::optional<RunSnapshot>> ActivityStore::newestUndo()
{
    return holdingTheStore([this](Sqlite::Connection &db) -> std::optional<RunSnapshot> {
        if (m_root.isEmpty())
            return std::nullopt;
        Transaction read(db, Transaction::Kind::Read);
        Statement newest = db.prepare(std::string("SELECT r.run_id, r.date, r.mode_raw, r.undone_at, r.undoes_run_id "
                                                  "FROM activity_runs r WHERE r.mode_raw = ?2 AND ")
                                      + inScope + "ORDER BY r.rowid DESC LIMIT 1");
        newest.bind(1, m_root).bind(2, rawText(ActivityMode::Undo));
        std::optional<RunSnapshot> snapshot = runAt(db, newest);
        read.commit();
        return snapshot;
    });
}

QCoro::Task<std::vector<ActivityStore::MovesAhead>> ActivityStore::movesWrittenAhead()
{
    return holdingTheStore([this](Sqlite::Connection &db) {
        std::vector<MovesAhead> found;
        Statement marks = db.prepare(std::string("SELECT a.run_id, a.first_sequence FROM moves_written_ahead a "
                                                 "JOIN activity_runs r ON r.run_id = a.run_id WHERE ")
                                     + inScope);
        marks.bind(1, m_root);
        Statement entries = db.prepare(std::string(selectEntries) + "WHERE run_id = ?1 AND sequence >= ?2 AND kind_raw = ?3 "
                                                                    "AND undone_at IS NULL ORDER BY sequence");
        while (marks.next()) {
            MovesAhead series{marks.uuid(0), {}};
            entries.bind(1, series.runID).bind(2, marks.integer(1)).bind(3, JournalChange::rawText(JournalChange::Kind::Move));
            while (entries.next())
                series.moves.push_back(readEntry(entries, series.runID));
            entries.reset();
            found.push_back(std::move(series));
        }
        return found;
    });
}

QCoro::Task<void> ActivityStore::settleMovesWrittenAhead(QUuid runID, std::vector<EntrySnapshot> made,
                                                        std::vector<QUuid> withdrawn)
{
    return holdingTheStore([runID, made, withdrawn](Sqlite::Connection &db) {
        Transaction transaction(db, Transaction::Kind::Write);
        std::int64_t first = 0;
        {
            Statement mark = db.prepare("SELECT first_sequence FROM moves_written_ahead WHERE run_id = ?1");
            if (!mark.bind(1, runID).next())
                return; // settled already
            first = mark.integer(0);
        }
        {
            Statement update = db.prepare(updateEntrySQL);
            for (const EntrySnapshot &entry : made)
                updateEntry(update, entry.entryID, entry.change);
        }
        {
            Statement remove = db.prepare("DELETE FROM move_entries WHERE entry_id = ?1 AND run_id = ?2");
            for (const QUuid &entryID : withdrawn) {
                remove.bind(1, entryID).bind(2, runID).run();
                remove.reset();
            }
        }
        {
            // Read whole before any is numbered again: the statement walks the index it changes.
            std::vector<std::pair<QUuid, std::int64_t>> left;
            Statement rest = db.prepare("SELECT entry_id, sequence FROM move_entries WHERE run_id = ?1 AND sequence >= ?2 "
                                        "ORDER BY sequence");
            rest.bind(1, runID).bind(2, first);
            while (rest.next())
                left.emplace_back(rest.uuid(0), rest.integer(1));
            Statement renumber = db.prepare("UPDATE move_entries SET sequence = ?2 WHERE entry_id = ?1");
            std::int64_t sequence = first;
            for (const auto &[entryID, was] : left) {
                if (was != sequence) {
                    renumber.bind(1, entryID).bind(2, sequence).run();
                    renumber.reset();
                }
                ++sequence;
            }
        }
        db.prepare("DELETE FROM moves_written_ahead WHERE run_id = ?1").bind(1, runID).run();
        bool empty = false;
        {
            Statement left = db.prepare("SELECT 1 FROM move_entries WHERE run_id = ?1 LIMIT 1");
            empty = !left.bind(1, runID).next();
        }
        if (empty)
            db.prepare("DELETE FROM activity_runs WHERE run_id = ?1").bind(1, runID).run();
        transaction.commit();
    });
}

QCoro::Task<void> ActivityStore::withdraw(std::vector<QUuid> entryIDs)
{
    return holdingTheStore([entryIDs](Sqlite::Connection &db) {
        if (entryIDs.empty())
            return;
        Transaction transaction(db, Transaction::Kind::Write);
        QList<QUuid> runIDs;
        for (const QUuid &entryID : entryIDs) {
            {
                Statement find = db.prepare("SELECT run_id FROM move_entries WHERE entry_id = ?1");
                find.bind(1, entryID);
                if (find.next() && !runIDs.contains(find.uuid(0)))
                    runIDs.append(find.uuid(0));
            }
            db.prepare("DELETE FROM move_entries WHERE entry_id = ?1").bind(1, entryID).run();
        }
        for (const QUuid &runID : std::as_const(runIDs)) {
            bool empty = false;
            {
                Statement left = db.prepare("SELECT 1 FROM move_entries WHERE run_id = ?1 LIMIT 1");
                left.bind(1, runID);
                empty = !left.next();
            }
            if (empty)
                db.prepare("DELETE FROM activity_runs WHERE run_id = ?1").bind(1, runID).run();
        }
        transaction.commit();
    });
}

std::unique_ptr<ActivityStore::RunWriter> ActivityStore::writer(ActivityMode mode, QDateTime date) const
{
    return std::make_unique<RunWriter>(m_container, mode, std::move(date));
}

// Prepared once: an undo of thousands of steps would otherwise prepare them for every step.
struct ActivityStore::UndoMarker::Statements
{
    explicit Statements(Sqlite::Connection &db) : stamping(db), insertEntry(db.prepare(insertEntriesSQL(1))) {}

    Stamping stamping;
    Statement insertEntry;
};

ActivityStore::UndoMarker::UndoMarker(std::shared_ptr<StoreContainer> container, QDateTime date,
                                      std::optional<QUuid> undoes)
    : m_container(container), m_statements(container), m_date(std::move(date)), m_undoes(undoes),
      m_journal(std::move(container))
{
}

// A series still being written ahead ends first: it reaches the statements. The statements, when
// an undo cut short left them, are then finalised holding the connection (Kept).
ActivityStore::UndoMarker::~UndoMarker()
{
    m_journal.drain();
}

template<typename Call>
auto ActivityStore::UndoMarker::stopping(Call call)
{
    try {
        return call();
    } catch (...) {
        // The undo stops here and is settled from its journal: nothing queued may be written
        // after that.
        m_journal.drain();
        throw;
    }
}

template<typename Work>
void ActivityStore::UndoMarker::writing(Work work, bool afterQueued)
{
    if (afterQueued || m_journal.failed())
        m_journal.waitForQueued();
    StoreContainer::Lease lease = m_container->lease();
    Transaction transaction(lease.connection(), Transaction::Kind::Write);
    work(lease);
    transaction.commit();
}

void ActivityStore::UndoMarker::insert(StoreContainer::Lease &lease, const MoveEntry &entry)
{
    Statement &insert = m_statements.through(lease).insertEntry;
    insert.bind(1, entry.entryID).bind(2, entry.runID).bind(3, entry.sequence).bind(4, entry.kindRaw);
    insert.bind(5, entry.fileKey).bind(6, entry.name).bind(7, entry.sourcePath);
    insert.bind(8, entry.destinationPath).bind(9, entry.reason).bind(10, entry.date).bind(11, entry.undoneAt);
    insert.run();
    insert.reset();
}

ActivityStore::UndoMarker::Written ActivityStore::UndoMarker::write(StoreContainer::Lease &lease, const JournalChange &change,
                                                                   std::optional<QUuid> &runID)
{
    Sqlite::Connection &db = lease.connection();
    if (!runID) {
        const ActivityRun run = ActivityRun::make(OrderedUuid::next(), m_date, ActivityMode::Undo, m_undoes);
        insertRun(db, run);
        runID = run.runID;
    }
    const MoveEntry entry = MoveEntry::make(*runID, m_next, change, m_date);
    insert(lease, entry);
    return Written{entry.entryID, change, m_next};
}

bool ActivityStore::UndoMarker::withdraw(Sqlite::Connection &db, const Written &written)
{
    db.prepare("DELETE FROM move_entries WHERE entry_id = ?1").bind(1, written.entryID).run();
    {
        Statement left = db.prepare("SELECT 1 FROM move_entries WHERE run_id = ?1 LIMIT 1");
        left.bind(1, *m_runID);
        if (left.next())
            return false;
    }
    db.prepare("DELETE FROM activity_runs WHERE run_id = ?1").bind(1, *m_runID).run();
    return true;
}

void ActivityStore::UndoMarker::forget(const Written &withdrawn, bool runGone)
{
    if (runGone) {
        m_runID.reset();
        m_next = 0;
    } else if (withdrawn.sequence == m_next - 1) {
        --m_next;
    }
}

void ActivityStore::UndoMarker::willUndoSteps(const std::vector<StepAhead> &steps)
{
    stopping([&] {
        m_inSeries = true;
        std::optional<Upcoming> upcoming = std::exchange(m_upcoming, std::nullopt);
        if (upcoming) {
            // Written and synced on the journal's thread while the series before it was undone:
            // its failure (or that of any work before it) is thrown here, before the series'
            // first step.
            m_journal.waitForQueued();
            if (upcoming->steps == steps) {
                m_ahead = std::move(upcoming->ahead);
                return;
            }
        }
        QHash<QUuid, Written> ahead;
        ahead.reserve(qsizetype(steps.size()));
        const std::int64_t next = m_next;
        std::optional<QUuid> runID = m_runID;
        bool runGone = false;
        {
            StoreContainer::Lease lease = m_container->lease();
            Sqlite::Connection &db = lease.connection();
            try {
                // Taken even when nothing is written: a journal that cannot be written now stops
                // the undo here, before anything of the series changes.
                Transaction transaction(db, Transaction::Kind::Write);
                m_statements.through(lease).stamping.run(m_unstamped, m_date);
                // Told otherwise than written ahead: what was written ahead is never tried, and goes.
                if (upcoming) {
                    for (const Written &withdrawn : std::as_const(upcoming->ahead))
                        runGone = withdraw(db, withdrawn);
                    if (runGone) {
                        runID.reset();
                        m_next = 0;
                    }
                }
                for (const StepAhead &step : steps) {
                    if (!step.moveBack)
                        continue;
                    ahead.insert(step.step.entryID, write(lease, *step.moveBack, runID));
                    ++m_next;
                }
                if (const std::function<void()> &hook = Testing::insideWriteAhead())
                    hook();
                transaction.commit();
            } catch (...) {
                m_next = next;
                throw;
            }
        }
        m_unstamped.clear();
        m_runID = runID;
        m_ahead = std::move(ahead);
        // Durable before the series' first step: a power cut after it must leave each move back
        // its row, or the next start would count items already back as still to be put back.
        if (!m_ahead.isEmpty()) {
            if (const std::function<void()> &hook = JournalAhead::Testing::committed())
                hook();
            m_container->makeDurable();
        }
        if (const std::function<void()> &hook = Testing::writtenAhead())
            hook();
    });
}

void ActivityStore::UndoMarker::willUndoStepsNext(const std::vector<StepAhead> &next)
{
    // Into the run written already: a run the next series would make is made on the mover's
    // thread, by its own willUndoSteps().
    if (!m_inSeries || m_upcoming || next.empty() || !m_runID)
        return;
    Upcoming upcoming{next, {}};
    upcoming.ahead.reserve(qsizetype(next.size()));
    // The rows as they will stand, made here: the work reads nothing the mover's thread changes
    // meanwhile. Their places follow every row written so far; what is written on the mover's
    // thread meanwhile (a folder made) takes the places after them.
    std::vector<MoveEntry> rows;
    rows.reserve(next.size());
    for (const StepAhead &step : next) {
        if (!step.moveBack)
            continue;
        rows.push_back(MoveEntry::make(*m_runID, m_next, *step.moveBack, m_date));
        upcoming.ahead.insert(step.step.entryID, Written{rows.back().entryID, *step.moveBack, m_next});
        ++m_next;
    }
    // The current series' stamps go with it: the steps of the series before the current one.
    const std::vector<QUuid> stamps = std::exchange(m_unstamped, {});
    // Taken even when nothing is written: a journal that cannot be written stops the undo before
    // the next series.
    m_journal.queue(
        [this, rows = std::move(rows), stamps](StoreContainer::Lease &lease) {
            m_statements.through(lease).stamping.run(stamps, m_date);
            for (const MoveEntry &row : rows)
                insert(lease, row);
            if (const std::function<void()> &hook = Testing::insideWriteAhead())
                hook();
        },
        upcoming.ahead.isEmpty() ? JournalAhead::Sync::No : JournalAhead::Sync::BeforeTheDisk);
    // Told once it is committed and synced, on the journal's thread.
    if (Testing::writtenAhead())
        m_journal.then([] {
            if (const std::function<void()> &hook = Testing::writtenAhead())
                hook();
        });
    m_upcoming = std::move(upcoming);
}

void ActivityStore::UndoMarker::willUndo(const Mover::UndoStep &step, const std::optional<JournalChange> &moveBack)
{
    stopping([&] {
        if (m_inSeries) {
            const auto found = m_ahead.constFind(step.entryID);
            if (found == m_ahead.cend() || !moveBack) {
                // A step that moves nothing: written ahead with nothing.
                m_pending.reset();
                return;
            }
            Written written = *found;
            m_ahead.erase(found);
            if (*moveBack != written.intended) {
                // Told otherwise than written ahead: written again before it is made. Beside the
                // series being written ahead: this row was waited for already.
                writing([&](StoreContainer::Lease &lease) { updateEntry(lease.connection(), written.entryID, *moveBack); },
                        false);
                written.intended = *moveBack;
            }
            m_pending = written;
            return;
        }
        std::optional<QUuid> runID = m_runID;
        std::optional<Written> written;
        // Taken even when nothing is written: a journal that cannot be written now stops the undo here.
        writing(
            [&](StoreContainer::Lease &lease) {
                m_statements.through(lease).stamping.run(m_unstamped, m_date);
                if (moveBack)
                    written = write(lease, *moveBack, runID);
            },
            true);
        m_unstamped.clear();
        if (written) {
            m_runID = runID;
            m_next = written->sequence + 1;
        }
        m_pending = written;
        if (written)
            m_container->makeDurable();
    });
}

void ActivityStore::UndoMarker::didUndo(const Mover::UndoStep &step, const std::optional<JournalChange> &movedBack,
                                        bool undone)
{
    stopping([&] {
        const std::optional<Written> pending = std::exchange(m_pending, std::nullopt);
        const bool rewrite = pending && (!movedBack || *movedBack != pending->intended);
        if (!rewrite) {
            if (undone)
                m_unstamped.push_back(step.entryID);
            return;
        }
        bool runGone = false;
        std::vector<QUuid> stamps = m_unstamped;
        if (undone)
            stamps.push_back(step.entryID);
        // A move back not made goes after the series written ahead, which keeps the run from
        // being taken for empty while its rows are on their way.
        writing(
            [&](StoreContainer::Lease &lease) {
                Sqlite::Connection &db = lease.connection();
                if (movedBack)
                    updateEntry(db, pending->entryID, *movedBack);
                else
                    runGone = withdraw(db, *pending);
                m_statements.through(lease).stamping.run(stamps, m_date);
            },
            !movedBack);
        m_unstamped.clear();
        if (!movedBack)
            forget(*pending, runGone);
    });
}

void ActivityStore::UndoMarker::undoEnded()
{
    stopping([&] {
        m_journal.waitForQueued();
        StoreContainer::Lease lease = m_container->lease();
        if (!m_unstamped.empty()) {
            Transaction transaction(lease.connection(), Transaction::Kind::Write);
            m_statements.through(lease).stamping.run(m_unstamped, m_date);
            transaction.commit();
            m_unstamped.clear();
        }
        // Finalised here, on the undo's own thread, so the marker's end has nothing left to wait for.
        m_statements.drop(lease);
    });
}

std::int64_t ActivityStore::UndoMarker::willChange(const JournalChange &intended)
{
    return stopping([&] {
        std::optional<QUuid> runID = m_runID;
        std::optional<Written> written;
        // Beside the series being written ahead: the folder's row has a place of its own, in the
        // run that work writes into.
        writing([&](StoreContainer::Lease &lease) { written = write(lease, intended, runID); }, false);
        m_runID = runID;
        m_next = written->sequence + 1;
        m_folder = written;
        m_folderEntries.push_back(written->entryID);
        // Durable before the mkdir: a folder the undo made that the journal lost would be taken for
        // a new item.
        m_container->makeDurable();
        return written->sequence;
    });
}

void ActivityStore::UndoMarker::didChange(std::int64_t id, const JournalChange &actual)
{
    stopping([&] {
        if (!m_folder || m_folder->sequence != id)
            return;
        const Written folder = *std::exchange(m_folder, std::nullopt);
        if (actual == folder.intended)
            return;
        writing([&](StoreContainer::Lease &lease) { updateEntry(lease.connection(), folder.entryID, actual); }, false);
    });
}

void ActivityStore::UndoMarker::didNotChange(std::int64_t id)
{
    stopping([&] {
        if (!m_folder || m_folder->sequence != id)
            return;
        const Written folder = *std::exchange(m_folder, std::nullopt);
        bool runGone = false;
        writing([&](StoreContainer::Lease &lease) { runGone = withdraw(lease.connection(), folder); }, true);
        forget(folder, runGone);
        std::erase(m_folderEntries, folder.entryID);
    });
}

std::unique_ptr<ActivityStore::UndoMarker> ActivityStore::undoMarker(QDateTime date, std::optional<QUuid> undoes) const
{
    return std::make_unique<UndoMarker>(m_container, std::move(date), undoes);
}

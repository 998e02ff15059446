#include "Persistence/ActivityStore.h"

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

const char *const insertRunSQL =
    "INSERT INTO activity_runs (run_id, date, mode_raw, undone_at, undoes_run_id) VALUES (?1, ?2, ?3, ?4, ?5)";
const char *const insertEntrySQL =
    "INSERT INTO move_entries (entry_id, run_id, sequence, kind_raw, file_key, name, source_path, "
    "destination_path, reason, date, undone_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";

void insertRun(Sqlite::Connection &db, const ActivityRun &run)
{
    Statement insert = db.prepare(insertRunSQL);
    insert.bind(1, run.runID).bind(2, run.date).bind(3, run.modeRaw).bind(4, run.undoneAt).bind(5, run.undoesRunID);
    insert.run();
}

const char *const updateEntrySQL = "UPDATE move_entries SET kind_raw = ?2, file_key = ?3, name = ?4, source_path = ?5, "
                                   "destination_path = ?6, reason = ?7 WHERE entry_id = ?1";

void updateEntry(Statement &update, const QUuid &entryID, const JournalChange &actual)
{
    update.bind(1, entryID).bind(2, JournalChange::rawText(actual.kind)).bind(3, actual.fileKey);
    update.bind(4, actual.name).bind(5, actual.sourcePath).bind(6, actual.destinationPath);
    update.bind(7, Text::boundedLine(actual.reason));
    update.run();
    update.reset();
}

void updateEntry(Sqlite::Connection &db, const QUuid &entryID, const JournalChange &actual)
{
    Statement update = db.prepare(updateEntrySQL);
    updateEntry(update, entryID, actual);
}

// Withdraws an entry written ahead of a change that was not made, and its run with it when that
// was the run's only entry. Returns whether the run went.
bool withdrawEntry(Sqlite::Connection &db, const QUuid &entryID, const QUuid &runID, bool lastOfRun)
{
    db.prepare("DELETE FROM move_entries WHERE entry_id = ?1").bind(1, entryID).run();
    if (!lastOfRun)
        return false;
    db.prepare("DELETE FROM activity_runs WHERE run_id = ?1").bind(1, runID).run();
    return true;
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
        Statement insert = db.prepare(insertEntrySQL);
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

QCoro::Task<std::vector<QUuid>> ActivityStore::runIDs(int limit)
{
    return readingTheStore([this, limit](Sqlite::Connection &db) {
        std::vector<QUuid> found;
        if (limit <= 0)
            return found;
        Statement query = db.prepare(std::string("SELECT r.run_id FROM activity_runs r WHERE ") + inScope
                                     + "ORDER BY r.date DESC, r.rowid DESC LIMIT ?2");
        query.bind(1, root()).bind(2, std::int64_t(limit));
        while (query.next())
            found.push_back(query.uuid(0));
        return found;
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

QCoro::Task<std::optional<ActivityStore::UnsettledUndoStep>> ActivityStore::unsettledUndoStep()
{
    return holdingTheStore([this](Sqlite::Connection &db) -> std::optional<UnsettledUndoStep> {
        if (m_root.isEmpty())
            return std::nullopt;
        // The undo written last, whatever the clocks said: its dates are no guide to that.
        Statement newest = db.prepare(std::string("SELECT r.run_id, r.undoes_run_id FROM activity_runs r WHERE r.mode_raw = ?2 AND ")
                                      + inScope + "ORDER BY r.rowid DESC LIMIT 1");
        newest.bind(1, m_root).bind(2, rawText(ActivityMode::Undo));
        if (!newest.next())
            return std::nullopt;
        const QUuid runID = newest.uuid(0);
        const std::optional<QUuid> undoes = newest.optionalUuid(1);
        Statement last = db.prepare(std::string(selectEntries) + "WHERE run_id = ?1 AND kind_raw = ?2 ORDER BY sequence DESC LIMIT 1");
        last.bind(1, runID).bind(2, JournalChange::rawText(JournalChange::Kind::Move));
        if (!last.next())
            return std::nullopt;
        const EntrySnapshot moveBack = readEntry(last);
        // The entry it puts back, exactly as the move back was written from it. An undo of a whole
        // run names that run; an undo of one entry names none, and the look-up is then a scan.
        Statement undone = db.prepare(
            std::string("SELECT entry_id FROM move_entries WHERE kind_raw = ?1 AND undone_at IS NULL AND file_key = ?2 "
                        "AND source_path = ?3 AND destination_path = ?4 AND entry_id <> ?5 ")
            + (undoes ? "AND run_id = ?6 " : "") + "LIMIT 1");
        undone.bind(1, JournalChange::rawText(JournalChange::Kind::Move)).bind(2, moveBack.change.fileKey);
        undone.bind(3, moveBack.change.destinationPath).bind(4, moveBack.change.sourcePath).bind(5, moveBack.entryID);
        if (undoes)
            undone.bind(6, *undoes);
        if (moveBack.change.fileKey.isEmpty() || !undone.next())
            return std::nullopt;
        return UnsettledUndoStep{moveBack, undone.uuid(0)};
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

std::function<void()> &ActivityStore::Testing::insideWriteAhead()
{
    static std::function<void()> hook;
    return hook;
}

void ActivityStore::Testing::setInsideWriteAhead(std::function<void()> hook)
{
    insideWriteAhead() = std::move(hook);
}

std::function<void()> &ActivityStore::Testing::writtenAhead()
{
    static std::function<void()> hook;
    return hook;
}

void ActivityStore::Testing::setWrittenAhead(std::function<void()> hook)
{
    writtenAhead() = std::move(hook);
}

std::unique_ptr<ActivityStore::RunWriter> ActivityStore::writer(ActivityMode mode, QDateTime date) const
{
    return std::make_unique<RunWriter>(m_container, mode, std::move(date));
}

// Prepared once: a run of thousands of moves would otherwise prepare them for every series.
struct ActivityStore::RunWriter::Statements
{
    explicit Statements(Sqlite::Connection &db)
        : insertEntry(db.prepare(insertEntrySQL)),
          markAhead(db.prepare("INSERT OR REPLACE INTO moves_written_ahead (run_id, first_sequence) VALUES (?1, ?2)")),
          unmark(db.prepare("DELETE FROM moves_written_ahead WHERE run_id = ?1")),
          remove(db.prepare("DELETE FROM move_entries WHERE entry_id = ?1")),
          renumber(db.prepare("UPDATE move_entries SET sequence = ?2 WHERE entry_id = ?1")),
          shift(db.prepare("UPDATE move_entries SET sequence = sequence + ?3 WHERE run_id = ?1 AND sequence >= ?2")),
          update(db.prepare(updateEntrySQL))
    {
    }

    Statement insertEntry;
    Statement markAhead;
    Statement unmark;
    Statement remove;
    Statement renumber;
    Statement shift;
    Statement update;
};

ActivityStore::RunWriter::RunWriter(std::shared_ptr<StoreContainer> container, ActivityMode mode, QDateTime date)
    : m_container(container), m_statements(std::move(container)), m_mode(mode), m_date(std::move(date))
{
}

// A series still being written ahead ends first: it reaches the statements and the connection. The
// statements are then finalised holding the connection (Kept), on whichever thread lets the writer go.
ActivityStore::RunWriter::~RunWriter()
{
    try {
        waitForQueued();
    } catch (...) {
        // Not written; the operation that let the writer go has ended already, and the next
        // start settles what the run left marked.
    }
}

void ActivityStore::RunWriter::openRun(StoreContainer::Lease &lease)
{
    if (m_runID)
        return;
    const ActivityRun run = ActivityRun::make(OrderedUuid::next(), m_date, m_mode, std::nullopt);
    insertRun(lease.connection(), run);
    m_runID = run.runID;
}

void ActivityStore::RunWriter::insert(StoreContainer::Lease &lease, const QUuid &entryID, std::int64_t sequence,
                                      const JournalChange &change)
{
    // The run's id as stored, spelled out once for all its rows rather than once a row.
    if (!m_runText || m_runText->first != *m_runID)
        m_runText = std::pair{*m_runID, m_runID->toString(QUuid::WithoutBraces)};
    Statement &insert = m_statements.through(lease).insertEntry;
    insert.bind(1, entryID).bind(2, m_runText->second).bind(3, sequence).bind(4, JournalChange::rawText(change.kind));
    // Handed over as the UTF-8 the store keeps, which spares SQLite converting each text of a
    // series' rows itself (as bind() does from UTF-16) at the step.
    insert.bindText(5, change.fileKey.toUtf8()).bindText(6, change.name.toUtf8()).bindText(7, change.sourcePath.toUtf8());
    insert.bindText(8, change.destinationPath.toUtf8()).bind(9, Text::boundedLine(change.reason)).bind(10, m_date);
    insert.bind(11, std::optional<QDateTime>());
    insert.run();
    insert.reset();
}

void ActivityStore::RunWriter::mark(StoreContainer::Lease &lease, std::int64_t firstSequence)
{
    Statement &mark = m_statements.through(lease).markAhead;
    mark.bind(1, *m_runID).bind(2, firstSequence);
    mark.run();
    mark.reset();
}

void ActivityStore::RunWriter::unmark(StoreContainer::Lease &lease)
{
    Statement &unmark = m_statements.through(lease).unmark;
    unmark.bind(1, *m_runID);
    unmark.run();
    unmark.reset();
}

void ActivityStore::RunWriter::shift(StoreContainer::Lease &lease, std::int64_t from, std::int64_t by)
{
    Statement &shift = m_statements.through(lease).shift;
    shift.bind(1, *m_runID).bind(2, from).bind(3, by);
    shift.run();
    shift.reset();
}

namespace {

// The journal's own thread, shared by the run writers: a series is written ahead on it while the
// mover's thread moves the series before it.
SerialExecutor &journalThread()
{
    static SerialExecutor executor(QStringLiteral("Journal ahead"));
    return executor;
}

} // namespace

void ActivityStore::RunWriter::waitForQueued()
{
    for (QFuture<void> &work : std::exchange(m_queued, {})) {
        try {
            work.waitForFinished();
        } catch (...) {
            // Every later piece failed with the first failure, which m_failure holds.
        }
    }
    if (m_upcoming)
        m_upcoming->written = QFuture<void>();
    if (*m_failure)
        std::rethrow_exception(*m_failure);
}

template<typename Work>
QFuture<void> ActivityStore::RunWriter::queue(Work work)
{
    const std::shared_ptr<std::exception_ptr> failure = m_failure;
    return m_queued.emplace_back(journalThread().submit([this, failure, work = std::move(work)]() mutable {
        // Work queued after a failure would write on rows that are not there.
        if (*failure)
            std::rethrow_exception(*failure);
        try {
            StoreContainer::Lease lease = m_container->lease();
            Transaction transaction(lease.connection(), Transaction::Kind::Write);
            work(lease);
            transaction.commit();
        } catch (...) {
            *failure = std::current_exception();
            throw;
        }
    }));
}

// Writes in one transaction of the shared connection, after the queued work; a run written with it
// is forgotten again when the transaction fails.
template<typename Work>
void ActivityStore::RunWriter::writing(Work work)
{
    waitForQueued();
    StoreContainer::Lease lease = m_container->lease();
    const bool newRun = !m_runID;
    try {
        Transaction transaction(lease.connection(), Transaction::Kind::Write);
        work(lease);
        transaction.commit();
    } catch (...) {
        if (newRun)
            m_runID.reset();
        throw;
    }
}

std::vector<ActivityStore::RunWriter::Ahead> ActivityStore::RunWriter::aheadOf(const std::vector<JournalChange> &intended) const
{
    std::vector<Ahead> series;
    series.reserve(intended.size());
    for (const JournalChange &change : intended)
        series.push_back({OrderedUuid::next(), change, std::nullopt, -1, change.kind == JournalChange::Kind::FolderCreated, false});
    return series;
}

void ActivityStore::RunWriter::willTryMoves(const std::vector<JournalChange> &intended)
{
    if (!m_series.empty())
        triedMoves();
    if (m_upcoming) {
        Upcoming upcoming = std::move(*std::exchange(m_upcoming, std::nullopt));
        // Its failure, or the failure of work before it.
        upcoming.written.waitForFinished();
        const bool asAhead = std::equal(upcoming.series.begin(), upcoming.series.end(), intended.begin(), intended.end(),
                                        [](const Ahead &ahead, const JournalChange &change) { return ahead.written == change; });
        if (asAhead) {
            // Written while the series before it was moved, and marked since that one ended.
            m_series = std::move(upcoming.series);
            m_first = upcoming.first;
            m_cursor = 0;
            return;
        }
        // Told otherwise than ahead: what was written ahead is never tried, and goes.
        const std::int64_t size = std::int64_t(upcoming.series.size());
        const std::int64_t end = upcoming.first + size;
        writing([&](StoreContainer::Lease &lease) {
            Statement &remove = m_statements.through(lease).remove;
            for (const Ahead &ahead : upcoming.series) {
                remove.bind(1, ahead.entryID);
                remove.run();
                remove.reset();
            }
            if (end < m_next)
                shift(lease, end, -size);
            unmark(lease);
            if (m_next == size)
                withdrawEntry(lease.connection(), QUuid(), *m_runID, true);
        });
        m_next -= size;
        if (m_next == 0)
            m_runID.reset();
    }
    if (intended.empty())
        return;
    std::vector<Ahead> series = aheadOf(intended);
    writing([&](StoreContainer::Lease &lease) {
        openRun(lease);
        for (std::size_t i = 0; i < series.size(); ++i)
            insert(lease, series[i].entryID, m_next + std::int64_t(i), series[i].written);
        mark(lease, m_next);
        if (const std::function<void()> &hook = Testing::insideWriteAhead())
            hook();
    });
    if (const std::function<void()> &hook = Testing::writtenAhead())
        hook();
    m_series = std::move(series);
    m_first = m_next;
    m_next += std::int64_t(m_series.size());
    m_cursor = 0;
}

void ActivityStore::RunWriter::willTryMovesNext(const std::vector<JournalChange> &next)
{
    // Only under the current series' mark, which covers every row after its first: rows written
    // ahead without a mark would be taken for moves made.
    if (m_series.empty() || m_upcoming || next.empty() || !m_runID)
        return;
    Upcoming upcoming{aheadOf(next), m_next, {}};
    // The rows as they stand now: the work reads nothing the mover's thread changes meanwhile
    // (the run's id and text are set once the run is written, and every write waits for it).
    std::vector<std::pair<QUuid, JournalChange>> rows;
    rows.reserve(upcoming.series.size());
    for (const Ahead &ahead : upcoming.series)
        rows.emplace_back(ahead.entryID, ahead.written);
    upcoming.written = queue([this, rows = std::move(rows), first = upcoming.first](StoreContainer::Lease &lease) {
        for (std::size_t i = 0; i < rows.size(); ++i)
            insert(lease, rows[i].first, first + std::int64_t(i), rows[i].second);
        if (const std::function<void()> &hook = Testing::insideWriteAhead())
            hook();
    });
    // Told once it is committed, on the journal's thread.
    if (Testing::writtenAhead())
        m_queued.push_back(journalThread().submit([failure = m_failure] {
            if (const std::function<void()> &hook = Testing::writtenAhead(); hook && !*failure)
                hook();
        }));
    m_next += std::int64_t(upcoming.series.size());
    m_upcoming = std::move(upcoming);
}

ActivityStore::RunWriter::Ahead *ActivityStore::RunWriter::aheadWithID(std::int64_t id)
{
    // Nearly always the entry told last: the mover ends each change before it tells the next.
    if (m_cursor > 0 && m_cursor <= m_series.size() && m_series[m_cursor - 1].id == id)
        return &m_series[m_cursor - 1];
    for (auto it = m_series.rbegin(); it != m_series.rend(); ++it) {
        if (it->id == id)
            return &*it;
    }
    return nullptr;
}

// A folder a move of the series needs: written before the move's entry, which with every entry
// after it moves one place on, so that an undo, newest first, empties the folder before removing it.
std::int64_t ActivityStore::RunWriter::folderInSeries(const JournalChange &intended)
{
    const std::size_t at = m_cursor;
    const std::int64_t sequence = m_first + std::int64_t(at);
    const Ahead folder{OrderedUuid::next(), intended, std::nullopt, m_nextID, true, false};
    writing([&](StoreContainer::Lease &lease) {
        shift(lease, sequence, 1);
        insert(lease, folder.entryID, sequence, intended);
    });
    m_series.insert(m_series.begin() + std::ptrdiff_t(at), folder);
    ++m_cursor;
    ++m_next;
    if (m_upcoming)
        ++m_upcoming->first;
    return m_nextID++;
}

std::int64_t ActivityStore::RunWriter::willChange(const JournalChange &intended)
{
    // While a series is open, a folder takes its place in it, also after its last move was told
    // (a destination made again under that move), so that the series' rows stay in order.
    if (!m_series.empty() && intended.kind == JournalChange::Kind::FolderCreated) {
        // Written ahead with the series when it was expected.
        for (std::size_t i = m_cursor; i < m_series.size(); ++i) {
            Ahead &ahead = m_series[i];
            if (ahead.isFolder && ahead.id < 0 && ahead.written == intended) {
                ahead.id = m_nextID++;
                m_cursor = i + 1;
                return ahead.id;
            }
        }
        return folderInSeries(intended);
    }
    if (m_cursor < m_series.size()) {
        // The move's own entry: the next of the series with its item. Those passed over were never
        // tried and are withdrawn at the series' end.
        for (std::size_t i = m_cursor; i < m_series.size(); ++i) {
            Ahead &ahead = m_series[i];
            if (ahead.isFolder || ahead.written.kind != intended.kind || ahead.written.fileKey != intended.fileKey)
                continue;
            if (ahead.written != intended) {
                // Not as expected (its item renamed since planning): written again before it is made.
                writing([&](StoreContainer::Lease &lease) { updateEntry(m_statements.through(lease).update, ahead.entryID, intended); });
                ahead.written = intended;
            }
            ahead.id = m_nextID++;
            m_cursor = i + 1;
            return ahead.id;
        }
    }
    // Its own row, after the open series' and before the next series' written ahead. A move (a
    // merge's, a folder renamed) is marked as written ahead until it is known, so that a kill
    // before it is made leaves it to be settled by the disk, as a series of moves is; within a
    // series the series' mark covers it already.
    const QUuid entryID = OrderedUuid::next();
    const std::int64_t sequence = m_upcoming ? m_upcoming->first : m_next;
    const bool marked = intended.kind == JournalChange::Kind::Move && m_series.empty() && !m_upcoming;
    writing([&](StoreContainer::Lease &lease) {
        openRun(lease);
        if (m_upcoming)
            shift(lease, sequence, 1);
        insert(lease, entryID, sequence, intended);
        if (marked)
            mark(lease, sequence);
    });
    m_pending = Pending{entryID, intended};
    m_pendingID = m_nextID;
    m_pendingSequence = sequence;
    m_pendingMarked = marked;
    ++m_next;
    if (m_upcoming)
        ++m_upcoming->first;
    return m_nextID++;
}

void ActivityStore::RunWriter::didChange(std::int64_t id, const JournalChange &actual)
{
    if (Ahead *ahead = aheadWithID(id)) {
        if (!ahead->isFolder) {
            // Recorded with the series' end.
            ahead->made = actual;
            return;
        }
        ahead->made = actual;
        if (actual != ahead->written) {
            // A folder's key is written at once, as outside a series: the next start knows the
            // folder as the run's by it.
            writing([&](StoreContainer::Lease &lease) { updateEntry(m_statements.through(lease).update, ahead->entryID, actual); });
            ahead->written = actual;
        }
        return;
    }
    if (!m_pending || id != m_pendingID)
        return;
    const Pending pending = *std::exchange(m_pending, std::nullopt);
    // Most changes happen exactly as announced: nothing more to write but the mark's removal.
    if (actual == pending.intended && !m_pendingMarked)
        return;
    writing([&](StoreContainer::Lease &lease) {
        if (actual != pending.intended)
            updateEntry(m_statements.through(lease).update, pending.entryID, actual);
        if (m_pendingMarked)
            unmark(lease);
    });
}

void ActivityStore::RunWriter::didNotChange(std::int64_t id)
{
    if (Ahead *ahead = aheadWithID(id)) {
        ahead->made.reset();
        if (ahead->isFolder && !ahead->withdrawn) {
            // Taken out at once: a folder another process made at the name is never the run's.
            writing([&](StoreContainer::Lease &lease) {
                Statement &remove = m_statements.through(lease).remove;
                remove.bind(1, ahead->entryID);
                remove.run();
                remove.reset();
            });
            ahead->withdrawn = true;
        }
        return;
    }
    if (!m_pending || id != m_pendingID)
        return;
    const Pending pending = *std::exchange(m_pending, std::nullopt);
    const bool last = m_next == 1;
    bool runGone = false;
    writing([&](StoreContainer::Lease &lease) {
        if (m_pendingMarked)
            unmark(lease);
        runGone = withdrawEntry(lease.connection(), pending.entryID, *m_runID, last);
        // The rows after it (the next series', written ahead) close up.
        if (m_pendingSequence + 1 < m_next)
            shift(lease, m_pendingSequence + 1, -1);
    });
    --m_next;
    if (m_upcoming)
        --m_upcoming->first;
    if (runGone)
        m_runID.reset();
}

struct ActivityStore::RunWriter::SeriesEnd
{
    std::vector<QUuid> removed;                             // a move never made, a folder expected and never made
    std::vector<std::pair<QUuid, JournalChange>> updated;   // a move made otherwise than written
    std::vector<std::pair<QUuid, std::int64_t>> renumbered; // what is left, numbered again from the series' first place
    std::int64_t end = 0;                                   // the place after the series' rows as written
    std::int64_t closed = 0;                                // the places the rows after them move back
    std::int64_t markAt = -1;                               // the next series' first place, where the mark moves on
    bool runEmpty = false;                                  // nothing is left of the run
};

// What happened: a move made otherwise than written is written as made, one not made is taken out,
// and what is left is numbered again from the series' first place, the rows after the series' (the
// next series', written ahead) closing up behind it; the mark moves on to the next series, or goes.
ActivityStore::RunWriter::SeriesEnd ActivityStore::RunWriter::seriesEnd() const
{
    SeriesEnd end;
    end.end = m_first + std::int64_t(m_series.size());
    std::int64_t sequence = m_first;
    for (const Ahead &ahead : m_series) {
        if (ahead.isFolder && ahead.withdrawn)
            continue;
        if (!ahead.made) {
            end.removed.push_back(ahead.entryID);
            continue;
        }
        if (!ahead.isFolder && *ahead.made != ahead.written)
            end.updated.emplace_back(ahead.entryID, *ahead.made);
        if (m_first + (&ahead - m_series.data()) != sequence)
            end.renumbered.emplace_back(ahead.entryID, sequence);
        ++sequence;
    }
    end.closed = end.end - sequence;
    if (m_upcoming)
        end.markAt = m_upcoming->first - end.closed;
    end.runEmpty = m_next - end.closed == 0;
    return end;
}

void ActivityStore::RunWriter::write(StoreContainer::Lease &lease, const SeriesEnd &end)
{
    Statements &statements = m_statements.through(lease);
    for (const QUuid &entryID : end.removed) {
        statements.remove.bind(1, entryID);
        statements.remove.run();
        statements.remove.reset();
    }
    for (const auto &[entryID, made] : end.updated)
        updateEntry(statements.update, entryID, made);
    for (const auto &[entryID, sequence] : end.renumbered) {
        statements.renumber.bind(1, entryID).bind(2, sequence);
        statements.renumber.run();
        statements.renumber.reset();
    }
    if (end.closed != 0)
        shift(lease, end.end, -end.closed);
    if (end.markAt >= 0)
        mark(lease, end.markAt);
    else
        unmark(lease);
    if (end.runEmpty)
        withdrawEntry(lease.connection(), QUuid(), *m_runID, true);
}

void ActivityStore::RunWriter::ended(const SeriesEnd &end)
{
    m_series.clear();
    m_cursor = 0;
    m_next -= end.closed;
    if (m_upcoming)
        m_upcoming->first -= end.closed;
    if (end.runEmpty)
        m_runID.reset();
}

void ActivityStore::RunWriter::triedMoves()
{
    if (m_series.empty())
        return;
    const SeriesEnd end = seriesEnd();
    if (end.markAt >= 0) {
        // Recorded on the journal's thread, after the next series' rows: the moves of the next
        // series need only those. A kill before it leaves both series under the mark.
        queue([this, end](StoreContainer::Lease &lease) { write(lease, end); });
    } else {
        writing([&](StoreContainer::Lease &lease) { write(lease, end); });
    }
    ended(end);
}

// Prepared once: an undo of thousands of steps would otherwise prepare them for every step.
struct ActivityStore::UndoMarker::Statements
{
    explicit Statements(Sqlite::Connection &db) : stamping(db), insertEntry(db.prepare(insertEntrySQL)) {}

    Stamping stamping;
    Statement insertEntry;
};

ActivityStore::UndoMarker::UndoMarker(std::shared_ptr<StoreContainer> container, QDateTime date,
                                      std::optional<QUuid> undoes)
    : m_container(container), m_statements(std::move(container)), m_date(std::move(date)), m_undoes(undoes)
{
}

// The statements, when an undo cut short left them, are finalised holding the connection (Kept).
ActivityStore::UndoMarker::~UndoMarker() = default;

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
    Statement &insert = m_statements.through(lease).insertEntry;
    insert.bind(1, entry.entryID).bind(2, entry.runID).bind(3, entry.sequence).bind(4, entry.kindRaw);
    insert.bind(5, entry.fileKey).bind(6, entry.name).bind(7, entry.sourcePath);
    insert.bind(8, entry.destinationPath).bind(9, entry.reason).bind(10, entry.date).bind(11, entry.undoneAt);
    insert.run();
    insert.reset();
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

void ActivityStore::UndoMarker::willUndo(const Mover::UndoStep &, const std::optional<JournalChange> &moveBack)
{
    StoreContainer::Lease lease = m_container->lease();
    Sqlite::Connection &db = lease.connection();
    // Taken even when nothing is written: a journal that cannot be written now stops the undo here.
    Transaction transaction(db, Transaction::Kind::Write);
    m_statements.through(lease).stamping.run(m_unstamped, m_date);
    std::optional<QUuid> runID = m_runID;
    std::optional<Written> written;
    if (moveBack)
        written = write(lease, *moveBack, runID);
    transaction.commit();
    m_unstamped.clear();
    if (written) {
        m_runID = runID;
        m_next = written->sequence + 1;
    }
    m_pending = written;
}

void ActivityStore::UndoMarker::didUndo(const Mover::UndoStep &step, const std::optional<JournalChange> &movedBack,
                                        bool undone)
{
    const std::optional<Written> pending = std::exchange(m_pending, std::nullopt);
    const bool rewrite = pending && (!movedBack || *movedBack != pending->intended);
    if (!rewrite) {
        if (undone)
            m_unstamped.push_back(step.entryID);
        return;
    }
    StoreContainer::Lease lease = m_container->lease();
    Sqlite::Connection &db = lease.connection();
    Transaction transaction(db, Transaction::Kind::Write);
    bool runGone = false;
    if (movedBack)
        updateEntry(db, pending->entryID, *movedBack);
    else
        runGone = withdraw(db, *pending);
    std::vector<QUuid> stamps = m_unstamped;
    if (undone)
        stamps.push_back(step.entryID);
    m_statements.through(lease).stamping.run(stamps, m_date);
    transaction.commit();
    m_unstamped.clear();
    if (!movedBack)
        forget(*pending, runGone);
}

void ActivityStore::UndoMarker::undoEnded()
{
    StoreContainer::Lease lease = m_container->lease();
    if (!m_unstamped.empty()) {
        Transaction transaction(lease.connection(), Transaction::Kind::Write);
        m_statements.through(lease).stamping.run(m_unstamped, m_date);
        transaction.commit();
        m_unstamped.clear();
    }
    // Finalised here, on the undo's own thread, so the marker's end has nothing left to wait for.
    m_statements.drop(lease);
}

std::int64_t ActivityStore::UndoMarker::willChange(const JournalChange &intended)
{
    StoreContainer::Lease lease = m_container->lease();
    Sqlite::Connection &db = lease.connection();
    Transaction transaction(db, Transaction::Kind::Write);
    std::optional<QUuid> runID = m_runID;
    const Written written = write(lease, intended, runID);
    transaction.commit();
    m_runID = runID;
    m_next = written.sequence + 1;
    m_folder = written;
    m_folderEntries.push_back(written.entryID);
    return written.sequence;
}

void ActivityStore::UndoMarker::didChange(std::int64_t id, const JournalChange &actual)
{
    if (!m_folder || m_folder->sequence != id)
        return;
    const Written folder = *std::exchange(m_folder, std::nullopt);
    if (actual == folder.intended)
        return;
    StoreContainer::Lease lease = m_container->lease();
    Sqlite::Connection &db = lease.connection();
    Transaction transaction(db, Transaction::Kind::Write);
    updateEntry(db, folder.entryID, actual);
    transaction.commit();
}

void ActivityStore::UndoMarker::didNotChange(std::int64_t id)
{
    if (!m_folder || m_folder->sequence != id)
        return;
    const Written folder = *std::exchange(m_folder, std::nullopt);
    StoreContainer::Lease lease = m_container->lease();
    Sqlite::Connection &db = lease.connection();
    Transaction transaction(db, Transaction::Kind::Write);
    const bool runGone = withdraw(db, folder);
    transaction.commit();
    forget(folder, runGone);
    std::erase(m_folderEntries, folder.entryID);
}

std::unique_ptr<ActivityStore::UndoMarker> ActivityStore::undoMarker(QDateTime date, std::optional<QUuid> undoes) const
{
    return std::make_unique<UndoMarker>(m_container, std::move(date), undoes);
}

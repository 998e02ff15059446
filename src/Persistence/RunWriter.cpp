#include "Persistence/ActivityStore.h"

#include "Persistence/JournalRows.h"
#include "Runtime/OrderedUuid.h"
#include "Runtime/Text.h"

#include <algorithm>
#include <utility>

using Sqlite::Statement;
using Sqlite::Transaction;
using namespace JournalRows;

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

// Prepared once: a run of thousands of moves would otherwise prepare them for every series.
struct ActivityStore::RunWriter::Statements
{
    explicit Statements(Sqlite::Connection &db)
        : insertEntry(db.prepare(insertEntriesSQL(1))),
          insertEntries(db.prepare(insertEntriesSQL(rowsAtOnce))),
          markAhead(db.prepare("INSERT OR REPLACE INTO moves_written_ahead (run_id, first_sequence) VALUES (?1, ?2)")),
          unmark(db.prepare("DELETE FROM moves_written_ahead WHERE run_id = ?1")),
          remove(db.prepare("DELETE FROM move_entries WHERE entry_id = ?1")),
          renumber(db.prepare("UPDATE move_entries SET sequence = ?2 WHERE entry_id = ?1")),
          shift(db.prepare("UPDATE move_entries SET sequence = sequence + ?3 WHERE run_id = ?1 AND sequence >= ?2")),
          update(db.prepare(updateEntrySQL))
    {
    }

    // A series' rows, so many at a time: each row that a statement inserts alone finds its place
    // in the table and in each of its two indexes from their roots, a level more of each once the
    // journal holds a history of tens of thousands of moves; the rows of one statement are
    // appended where the row before them went (a series' ids and places only grow).
    static constexpr int rowsAtOnce = 8;
    Statement insertEntry;
    Statement insertEntries;
    Statement markAhead;
    Statement unmark;
    Statement remove;
    Statement renumber;
    Statement shift;
    Statement update;
};

ActivityStore::RunWriter::RunWriter(std::shared_ptr<StoreContainer> container, ActivityMode mode, QDateTime date)
    : m_container(container), m_statements(container), m_mode(mode), m_date(std::move(date)), m_journal(std::move(container))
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

void ActivityStore::RunWriter::bindEntry(Statement &insert, int first, const QUuid &entryID, std::int64_t sequence,
                                         const JournalChange &change)
{
    // The run's id as stored, spelled out once for all its rows rather than once a row.
    if (!m_runText || m_runText->first != *m_runID)
        m_runText = std::pair{*m_runID, m_runID->toString(QUuid::WithoutBraces)};
    insert.bind(first + 1, entryID).bind(first + 2, m_runText->second).bind(first + 3, sequence);
    insert.bind(first + 4, JournalChange::rawText(change.kind));
    // Handed over as the UTF-8 the store keeps, which spares SQLite converting each text of a
    // series' rows itself (as bind() does from UTF-16) at the step.
    insert.bindText(first + 5, change.fileKey.toUtf8()).bindText(first + 6, change.name.toUtf8());
    insert.bindText(first + 7, change.sourcePath.toUtf8()).bindText(first + 8, change.destinationPath.toUtf8());
    insert.bind(first + 9, Text::boundedLine(change.reason)).bind(first + 10, m_date);
    insert.bind(first + 11, std::optional<QDateTime>());
}

void ActivityStore::RunWriter::insert(StoreContainer::Lease &lease, const QUuid &entryID, std::int64_t sequence,
                                      const JournalChange &change)
{
    Statement &insert = m_statements.through(lease).insertEntry;
    bindEntry(insert, 0, entryID, sequence, change);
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

void ActivityStore::RunWriter::remove(StoreContainer::Lease &lease, const QUuid &entryID)
{
    Statement &remove = m_statements.through(lease).remove;
    remove.bind(1, entryID);
    remove.run();
    remove.reset();
}

void ActivityStore::RunWriter::insertSeries(StoreContainer::Lease &lease, const std::vector<Ahead> &series, std::int64_t first)
{
    constexpr std::size_t rows = Statements::rowsAtOnce;
    Statement &insertRows = m_statements.through(lease).insertEntries;
    std::size_t i = 0;
    for (; i + rows <= series.size(); i += rows) {
        for (std::size_t row = 0; row < rows; ++row)
            bindEntry(insertRows, int(row) * 11, series[i + row].entryID, first + std::int64_t(i + row), series[i + row].written);
        insertRows.run();
        insertRows.reset();
    }
    for (; i < series.size(); ++i)
        insert(lease, series[i].entryID, first + std::int64_t(i), series[i].written);
    if (const std::function<void()> &hook = Testing::insideWriteAhead())
        hook();
}

void ActivityStore::RunWriter::waitForQueued()
{
    m_journal.waitForQueued();
}

template<typename Work>
void ActivityStore::RunWriter::writing(Work work, Sync sync)
{
    waitForQueued();
    {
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
    // A sync that fails leaves the rows written and not durable: the step that relies on them is
    // not made, and the run stands as a kill there leaves it.
    if (sync == Sync::BeforeTheDisk) {
        m_container->makeDurable();
        m_undurable = false;
    }
}

template<typename Work>
void ActivityStore::RunWriter::writingBeside(Work work)
{
    if (m_journal.failed())
        waitForQueued();
    StoreContainer::Lease lease = m_container->lease();
    Transaction transaction(lease.connection(), Transaction::Kind::Write);
    work(lease);
    transaction.commit();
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
            for (const Ahead &ahead : upcoming.series)
                remove(lease, ahead.entryID);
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
        mark(lease, m_next);
        insertSeries(lease, series, m_next);
    });
    // Durable before the series' first change (willChange()): a power cut after it must leave each
    // move its row. Synced there, once the series told ahead next is being written on the
    // journal's thread, which then syncs it while this series is moved.
    m_undurable = true;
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
    // The rows as they stand now, copied: the work reads nothing the mover's thread changes
    // meanwhile (the run's id and text are set once the run is written, and every write waits
    // for the work).
    // Made durable there too, while the current series is moved: its first move waits for it.
    upcoming.written = m_journal.queue([this, series = upcoming.series, first = upcoming.first](
                                           StoreContainer::Lease &lease) { insertSeries(lease, series, first); },
                                       Sync::BeforeTheDisk);
    // Told once it is committed and synced, on the journal's thread.
    if (Testing::writtenAhead())
        m_journal.then([] {
            if (const std::function<void()> &hook = Testing::writtenAhead())
                hook();
        });
    m_next += std::int64_t(upcoming.series.size());
    m_upcoming = std::move(upcoming);
}

void ActivityStore::RunWriter::durableBeforeTheDisk()
{
    if (!m_undurable)
        return;
    // Synced here rather than with the series written ahead meanwhile: the sync does not hold
    // the connection, so that series is written while this one's rows reach the disk, and the
    // first change waits for one sync, not for a second series' rows as well.
    m_container->makeDurable();
    m_undurable = false;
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
    writing(
        [&](StoreContainer::Lease &lease) {
            shift(lease, sequence, 1);
            insert(lease, folder.entryID, sequence, intended);
        },
        Sync::BeforeTheDisk);
    m_series.insert(m_series.begin() + std::ptrdiff_t(at), folder);
    ++m_cursor;
    ++m_next;
    if (m_upcoming)
        ++m_upcoming->first;
    return m_nextID++;
}

std::int64_t ActivityStore::RunWriter::willChange(const JournalChange &intended)
{
    durableBeforeTheDisk();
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
                // Not as expected (its item renamed since planning): written again before it is
                // made. Not synced: the row, durable with its series, already names the item's
                // key and destination, by which the next start finds it after a power cut.
                writingBeside([&](StoreContainer::Lease &lease) {
                    updateEntry(m_statements.through(lease).update, ahead.entryID, intended);
                });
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
    writing(
        [&](StoreContainer::Lease &lease) {
            openRun(lease);
            if (m_upcoming)
                shift(lease, sequence, 1);
            insert(lease, entryID, sequence, intended);
            if (marked)
                mark(lease, sequence);
        },
        Sync::BeforeTheDisk);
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
            // folder as the run's by it. Beside the next series being written ahead, which it
            // need not wait for.
            writingBeside([&](StoreContainer::Lease &lease) {
                updateEntry(m_statements.through(lease).update, ahead->entryID, actual);
            });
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
            writing([&](StoreContainer::Lease &lease) { remove(lease, ahead->entryID); });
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
    for (const QUuid &entryID : end.removed)
        remove(lease, entryID);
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
        m_journal.queue([this, end](StoreContainer::Lease &lease) { write(lease, end); }, Sync::No);
    } else {
        writing([&](StoreContainer::Lease &lease) { write(lease, end); });
    }
    ended(end);
}

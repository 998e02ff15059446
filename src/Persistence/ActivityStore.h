#pragma once

#include "Persistence/JournalAhead.h"
#include "Persistence/JournalChange.h"
#include "Persistence/Snapshots.h"
#include "Persistence/StoreContainer.h"
#include "Runtime/SerialExecutor.h"

// Header-only value records shared with the mover; nothing of the mover is linked.
#include "Move/MoverTypes.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

struct MoveEntry;

// The activity journal: every change Kelvory makes on disk, grouped in runs, so that a run or one
// change can be undone. An actor over the store's shared connection; it hands out snapshots and
// undo steps.
// Every operation but scope() may fail with StoreError.
class ActivityStore
{
public:
    // Runs older than this are pruned (90 days).
    static constexpr qint64 keepSeconds = 7'776'000;

    explicit ActivityStore(std::shared_ptr<StoreContainer> container);

    // Limits runs() and lastUndoableRun() to runs with a change inside `folderPath`. Everything
    // else works on the whole journal, whichever folder a run belongs to.
    QCoro::Task<void> scope(QString folderPath);

    // Journals one run with an entry per change, in order. No changes: nothing is written, none returned.
    QCoro::Task<std::optional<RunSnapshot>> record(ActivityMode mode, std::vector<JournalChange> changes,
                                                   std::optional<QUuid> undoes, QDateTime date);
    // The newest `limit` runs in scope that match `search` (in an entry's name, paths or reason, as
    // a window shows them and without regard to case: Text::searchKey), newest first; a matching run
    // carries only its matching entries.
    QCoro::Task<std::vector<RunSnapshot>> runs(int limit, QString search);
    // Those of `runIDs` that are in the journal and in scope, in the order given: which of the runs
    // a list shows belong to the folder, however old they are. Read beside the writer, as runs() is.
    QCoro::Task<std::vector<QUuid>> heldAmong(std::vector<QUuid> runIDs);
    // Whether the run is in the journal and in scope: which folder a run belongs to is told by its
    // changes, however old the run is.
    QCoro::Task<bool> holds(QUuid runID);
    // The newest run in scope that can still be undone, among the 50 newest in scope.
    QCoro::Task<std::optional<RunSnapshot>> lastUndoableRun();
    // The run's entries not yet undone, in ascending sequence.
    QCoro::Task<std::vector<Mover::UndoStep>> pendingSteps(QUuid runID);
    // The entry, unless it is unknown or already undone.
    QCoro::Task<std::optional<Mover::UndoStep>> step(QUuid entryID);
    // Stamps the restored entries, and each of their runs once no move of it is pending. Saves
    // nothing for an empty list.
    QCoro::Task<void> markUndone(std::vector<QUuid> entryIDs, QDateTime date);
    // Removes runs (and their entries) dated more than 90 days before `now`. Saves nothing when
    // there is nothing to remove.
    QCoro::Task<void> prune(QDateTime now);
    // Every folder creation inside the scoped folder that was not undone, oldest first.
    QCoro::Task<std::vector<EntrySnapshot>> createdFolders();
    // Fills in the key of a folder creation journalled without one (its process was killed before
    // the folder was confirmed), once the folder is known to be the one it made.
    QCoro::Task<void> confirmCreatedFolder(QUuid entryID, QString key);

    // A change written ahead, not yet confirmed as made: the journal writers' record of it.
    struct Pending
    {
        QUuid entryID;
        JournalChange intended;
    };

    // Journals one run as it happens, so that a process killed in the middle of an apply leaves
    // every change it made journalled, on the mover's thread through the store's shared
    // connection. A series of moves (Mover::ChangeObserver::willTryMoves) is written ahead in one
    // transaction, marked as written ahead, before any of it is made; once the series was tried,
    // one more transaction records what happened (a numbered name, a move not made) and removes
    // the mark. A move made otherwise than written ahead (its item renamed since planning) is
    // written again before it is made. A kill in between leaves the mark, and the next start
    // settles the series by what the disk shows (movesWrittenAhead(), settleMovesWrittenAhead()).
    // The series after the current one (willTryMovesNext) is written ahead on the journal's own
    // thread (JournalAhead) while the current one is moved, its rows after the current series', under the
    // current series' mark; at the current series' end the mark moves on to it. Every other
    // write that places rows waits for it, so the journal's rows are placed in the order the
    // mover asked for them; a write that only completes a row the mover waited for already (a
    // folder's key, a move written again as it will be made) goes in beside it without waiting,
    // so the mover waits only for the series it is about to move.
    // What a later step on disk relies on is made durable (StoreContainer::makeDurable()) before
    // that step: a series' rows before its first change (those written ahead on the journal's
    // thread right after they are written, whose sync also covers the series before them when
    // that one has not been synced yet), and each change written outside a series before it is
    // made. What is recorded after a step (a folder's key, a series' end) is not: a power cut
    // that takes it leaves what a kill there leaves, settled by the disk at the next start.
    // Any other change (a folder made, a folder change's moves and removals) is written before it
    // is made and confirmed (or withdrawn) right after, each in a transaction of its own (a move
    // marked as written ahead until then, and settled as a series is); a folder a move of the
    // series needs takes its place before that move.
    // The run is written with its first change; a run without changes is never written.
    class RunWriter final : public Mover::ChangeObserver
    {
    public:
        RunWriter(std::shared_ptr<StoreContainer> container, ActivityMode mode, QDateTime date);
        ~RunWriter() override;
        std::int64_t willChange(const JournalChange &intended) override;
        void didChange(std::int64_t id, const JournalChange &actual) override;
        void didNotChange(std::int64_t id) override;
        void willTryMoves(const std::vector<JournalChange> &intended) override;
        void willTryMovesNext(const std::vector<JournalChange> &next) override;
        void triedMoves() override;
        // The run's id once its first change is written.
        std::optional<QUuid> runID() const { return m_runID; }

    private:
        struct Statements;
        // An entry of the series written ahead, in the run's order.
        struct Ahead
        {
            QUuid entryID;
            JournalChange written;
            std::optional<JournalChange> made; // once made, as made
            std::int64_t id = -1;              // once told, the id handed to the mover
            bool isFolder = false;             // a folder a move of the series needed
            bool withdrawn = false;            // a folder that was not made, taken out already
        };
        // Inside a write transaction: the run, written with its first entry.
        void openRun(StoreContainer::Lease &lease);
        // Whether a write is made durable before the step on disk that relies on it.
        using Sync = JournalAhead::Sync;
        // Writes in one transaction on the mover's thread, after the queued work; a run written
        // with it is forgotten again when the transaction fails.
        template<typename Work>
        void writing(Work work, Sync sync = Sync::No);
        // The same without waiting for the queued work, for a write to rows the mover has waited
        // for already. A failure of the queued work is still thrown first.
        template<typename Work>
        void writingBeside(Work work);
        // Inside a write transaction: the run marked as holding moves written ahead from
        // `firstSequence` on, and the mark taken away.
        void mark(StoreContainer::Lease &lease, std::int64_t firstSequence);
        void unmark(StoreContainer::Lease &lease);
        void insert(StoreContainer::Lease &lease, const QUuid &entryID, std::int64_t sequence, const JournalChange &change);
        // An entry's eleven values bound to `insert` from parameter `first` + 1 on.
        void bindEntry(Sqlite::Statement &insert, int first, const QUuid &entryID, std::int64_t sequence,
                       const JournalChange &change);
        Ahead *aheadWithID(std::int64_t id);
        std::int64_t folderInSeries(const JournalChange &intended);
        std::vector<Ahead> aheadOf(const std::vector<JournalChange> &intended) const;
        // Inside a write transaction: the run's rows from `from` on moved `by` places.
        void shift(StoreContainer::Lease &lease, std::int64_t from, std::int64_t by);
        // Inside a write transaction: the row of `entryID` taken out.
        void remove(StoreContainer::Lease &lease, const QUuid &entryID);
        // Inside a write transaction: a series' rows, from place `first` on.
        void insertSeries(StoreContainer::Lease &lease, const std::vector<Ahead> &series, std::int64_t first);
        // Before a change is made: the rows written for it made durable, when they are not yet.
        void durableBeforeTheDisk();
        // Waits for the queued work. A failure of it is thrown here and by every write after it:
        // the run's rows are then no longer known, and the next start settles them by the disk.
        void waitForQueued();
        // What the current series' end writes, and the run's places after it.
        struct SeriesEnd;
        SeriesEnd seriesEnd() const;
        void write(StoreContainer::Lease &lease, const SeriesEnd &end);
        void ended(const SeriesEnd &end);

        std::shared_ptr<StoreContainer> m_container;
        StoreContainer::Kept<Statements> m_statements; // prepared on the shared connection on first use
        ActivityMode m_mode;
        QDateTime m_date;
        std::optional<QUuid> m_runID;
        std::optional<std::pair<QUuid, QString>> m_runText; // m_runID as its rows store it
        std::int64_t m_next = 0;
        std::optional<Pending> m_pending;
        std::int64_t m_pendingID = -1;
        std::int64_t m_pendingSequence = -1;
        bool m_pendingMarked = false; // the pending move marked as written ahead on its own
        // The series written ahead: its entries from sequence m_first on, and the next one to be told.
        std::vector<Ahead> m_series;
        std::int64_t m_first = 0;
        std::size_t m_cursor = 0;
        std::int64_t m_nextID = 0;
        // The series after the current one, written ahead on the journal's thread while the
        // current one is moved: its rows follow the current series' and whatever joins it
        // meanwhile. Every other write waits for the queued work first, so the connection's
        // writes are made in the order they were asked for.
        struct Upcoming
        {
            std::vector<Ahead> series;
            std::int64_t first = 0;
            QFuture<void> written;
        };
        std::optional<Upcoming> m_upcoming;
        // The work written ahead on the journal's thread, and its first failure.
        JournalAhead m_journal;
        // Rows written on the mover's thread and not synced yet (a series' own), made durable
        // before the next change.
        bool m_undurable = false;
    };
    std::unique_ptr<RunWriter> writer(ActivityMode mode, QDateTime date) const;

    // Seams for the kill tests: run inside the transaction that writes a series of moves (or an
    // undo's moves back) ahead, before it commits, and right after it was written (on the thread
    // that wrote it; an undo's series and a series written on the journal's thread once synced
    // too). Not for production code.
    struct Testing
    {
        static std::function<void()> &insideWriteAhead();
        static void setInsideWriteAhead(std::function<void()> hook);
        static std::function<void()> &writtenAhead();
        static void setWrittenAhead(std::function<void()> hook);
    };

    // Journals an undo as it happens through the store's shared connection, as RunWriter does an
    // apply: each series of steps (willUndoSteps(), up to 250) has its moves back written into the
    // undo's own run (mode undo, naming `undoes`) in one transaction, made durable before the
    // series' first step. The first series is written on the mover's thread; the one after it
    // (willUndoStepsNext()) is written and synced on the journal's own thread (JournalAhead) while
    // the current one is undone, and the mover waits only for that series, its rows committed
    // and synced, before its first step. A series that moves nothing still takes the write lock,
    // so a journal that cannot be written stops the undo before anything of the series changes:
    // a failure of the write ahead is thrown as StoreError on the mover's thread by the next
    // series' willUndoSteps(), before its first step, and every write after it throws it too.
    // A move back made as written needs only its entry stamped undone, which goes with the write
    // of the series after the next (or at the end, or with a correction) — one transaction a
    // series, as an apply has; a move back told otherwise than written ahead is written again
    // before it is made, and one made otherwise, or not made, is corrected (or withdrawn) at once.
    // An undo cut short therefore leaves pending what is still to be put back and the steps of
    // up to three series: the one before the current (its stamps not yet written), the current
    // and the next (written ahead, none of it begun), each with its move back written; those are
    // settled at the next start by where their items are (unsettledUndoSteps()). A marker that
    // fails waits for what it queued before it throws, so nothing of it is written after the
    // undo has stopped and been settled. A step told without a series is written ahead on its
    // own, as before.
    // Every folder the undo makes is written into the same run as a folder creation before the
    // mkdir and given its key right after, as an apply's are, so that an undo cut short leaves it
    // named in the journal. A failure is thrown as StoreError. The undo's run is written with its
    // first move back or folder, never without.
    class UndoMarker final : public Mover::UndoObserver
    {
    public:
        UndoMarker(std::shared_ptr<StoreContainer> container, QDateTime date, std::optional<QUuid> undoes);
        ~UndoMarker() override;
        void willUndo(const Mover::UndoStep &step, const std::optional<JournalChange> &moveBack) override;
        void didUndo(const Mover::UndoStep &step, const std::optional<JournalChange> &movedBack, bool undone) override;
        void undoEnded() override;
        void willUndoSteps(const std::vector<StepAhead> &steps) override;
        void willUndoStepsNext(const std::vector<StepAhead> &next) override;
        // A folder the undo makes.
        std::int64_t willChange(const JournalChange &intended) override;
        void didChange(std::int64_t id, const JournalChange &actual) override;
        void didNotChange(std::int64_t id) override;
        // The undo's own run, once a move back or a folder was written.
        std::optional<QUuid> runID() const { return m_runID; }
        // The entries of the folders it made: once those are known, the entries have done their
        // work and are withdrawn, so the undo's run holds its moves back only.
        const std::vector<QUuid> &folderEntries() const { return m_folderEntries; }

    private:
        struct Statements;
        // An entry written ahead into the undo's run, not confirmed yet.
        struct Written
        {
            QUuid entryID;
            JournalChange intended;
            std::int64_t sequence = 0;
        };
        // Inside a write transaction: the entry appended to the undo's run (made with it).
        Written write(StoreContainer::Lease &lease, const JournalChange &change, std::optional<QUuid> &runID);
        // Inside a write transaction: the entry as made.
        void insert(StoreContainer::Lease &lease, const MoveEntry &entry);
        // Inside a write transaction: the entry taken out again, and the run with it once empty
        // (then true).
        bool withdraw(Sqlite::Connection &db, const Written &written);
        // After the transaction of a withdrawal: the run and the next sequence as they are now.
        void forget(const Written &withdrawn, bool runGone);
        // Writes in one transaction on the mover's thread: after the queued work when `afterQueued`
        // (a write that places or takes out rows), else beside it (a row the mover waited for
        // already). A failure of the queued work is thrown first either way.
        template<typename Work>
        void writing(Work work, bool afterQueued);
        // Runs `call`; when it fails, what was queued is waited for before the failure is thrown.
        template<typename Call>
        auto stopping(Call call);
        std::shared_ptr<StoreContainer> m_container;
        StoreContainer::Kept<Statements> m_statements; // prepared on the shared connection on first use
        QDateTime m_date;
        std::optional<QUuid> m_undoes;
        std::optional<QUuid> m_runID;
        std::int64_t m_next = 0;
        std::optional<Written> m_pending; // the step's move back
        std::optional<Written> m_folder;  // a folder being made
        std::vector<QUuid> m_unstamped;   // undone, stamped with the next write
        std::vector<QUuid> m_folderEntries;
        QHash<QUuid, Written> m_ahead;    // by the entry undone: the series' moves back, written ahead
        bool m_inSeries = false;          // told its steps in series
        // The series after the current one, written ahead on the journal's thread.
        struct Upcoming
        {
            std::vector<StepAhead> steps;
            QHash<QUuid, Written> ahead;
        };
        std::optional<Upcoming> m_upcoming;
        // Declared last: it waits for its work before the statements go.
        JournalAhead m_journal;
    };
    std::unique_ptr<UndoMarker> undoMarker(QDateTime date, std::optional<QUuid> undoes = std::nullopt) const;
    // One run with all its entries, wherever its changes are; none when it is unknown.
    QCoro::Task<std::optional<RunSnapshot>> run(QUuid runID);

    // The steps an undo killed (or stopped) in the middle may have left unsettled: the moves back
    // the undo's run wrote ahead for them, while the entries they undo are still pending. Only the
    // undo written last in scope can hold them (the engine settles them before anything else
    // runs), and only in its last three series (UndoMarker): every move back of that run whose
    // entry is still pending is one, whichever series wrote it.
    struct UnsettledUndoStep
    {
        EntrySnapshot moveBack; // in the undo's run
        QUuid undone;           // the pending entry it puts back

        bool operator==(const UnsettledUndoStep &) const = default;
    };
    QCoro::Task<std::vector<UnsettledUndoStep>> unsettledUndoSteps();
    // The undo written last in scope, whatever the clocks said, with all its entries.
    QCoro::Task<std::optional<RunSnapshot>> newestUndo();
    // A series of moves written ahead whose end was never recorded (the process was killed, or
    // the journal failed): its run and its moves, in order. Settled by what the disk shows.
    struct MovesAhead
    {
        QUuid runID;
        std::vector<EntrySnapshot> moves;
    };
    // Every such series in scope.
    QCoro::Task<std::vector<MovesAhead>> movesWrittenAhead();
    // Settles a series as its moves were found: `made` rewritten as they were made, `withdrawn`
    // taken out (the moves that did not happen), the run's entries from the series on numbered
    // again without gaps, the mark removed, and the run with it when nothing is left in it. One
    // transaction.
    QCoro::Task<void> settleMovesWrittenAhead(QUuid runID, std::vector<EntrySnapshot> made, std::vector<QUuid> withdrawn);

    // Takes entries written ahead out of the journal (a move back that was never made, a folder an
    // undo made once it is known), and each run with them that has nothing else left in it.
    QCoro::Task<void> withdraw(std::vector<QUuid> entryIDs);

private:
    // The entries of one run after another, in ascending sequence, through one statement.
    class EntryReader
    {
    public:
        explicit EntryReader(Sqlite::Connection &db);
        std::vector<EntrySnapshot> of(const QUuid &runID);

    private:
        Sqlite::Statement m_count;
        Sqlite::Statement m_query;
    };

    // The run in the next row of `query` (run_id, date, mode_raw, undone_at, undoes_run_id), with
    // its entries; none when there is no further row. On the executor only.
    static std::optional<RunSnapshot> runAt(Sqlite::Connection &db, Sqlite::Statement &query);

    static std::vector<RunSnapshot> findRuns(Sqlite::Connection &db, const QString &root, int limit, const QString &search);
    // The scope, for the reads on m_reader.
    QString root() const
    {
        const std::lock_guard lock(m_rootMutex);
        return m_root;
    }

    mutable std::mutex m_rootMutex;
    QString m_root; // written on the executor holding m_rootMutex; read there, or elsewhere holding it
    std::shared_ptr<StoreContainer> m_container;
    StoreContext m_context;
    // Declared last, they finish their queued work before the rest goes. The reads a window waits
    // for have an executor of their own: on the store's executor they would queue behind any
    // operation waiting for the shared connection, which the journal's writer holds for as long as
    // it waits out another program's write lock (up to the busy time-out, 5 s, for each attempt).
    SerialExecutor m_executor;
    SerialExecutor m_reader;

    // Runs `work` on the executor, holding the store's shared connection throughout.
    template<typename Work>
    auto holdingTheStore(Work work)
    {
        return m_executor.run(m_context.holding(std::move(work)));
    }
    // The same for a read the activity log waits for, on the reading executor through the store's
    // reading connection: it does not queue behind the journal's writes of a run under way, nor
    // behind the store's other operations.
    template<typename Work>
    auto readingTheStore(Work work)
    {
        return m_reader.run(m_context.reading(std::move(work)));
    }
};

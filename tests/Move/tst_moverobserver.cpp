#include "MoverFixture.h"

#include <QTest>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

using namespace MoverFixture;
using TestSupport::Folder;
using Kind = JournalChange::Kind;

namespace {

const QString reason = QStringLiteral("Tidy");

// What a journal might throw (a full disk, a closed store). It is an Error like the mover's own
// failures, which the mover must still never take for a skip.
class JournalFull : public Error
{
public:
    JournalFull() : Error(QStringLiteral("The journal is full.")) {}
};

// A process killed in the middle of a run, played by the observer.
class Killed : public std::exception
{
public:
    const char *what() const noexcept override { return "killed"; }
};

QString describe(const JournalChange &change)
{
    return QStringLiteral("%1 key=%2 name=%3 from=%4 to=%5")
        .arg(JournalChange::rawText(change.kind), change.fileKey, change.name, change.sourcePath, change.destinationPath);
}

// Whether the change is on disk: a moved item at its destination and no longer at its source (or
// moved nowhere), a created folder there, a removed folder gone.
bool isMade(const JournalChange &change)
{
    switch (change.kind) {
    case Kind::Move:
        return keyOf(change.destinationPath) == change.fileKey
            && (change.sourcePath == change.destinationPath || keyOf(change.sourcePath) != change.fileKey);
    case Kind::FolderCreated:
        return FileSystem::isDirectory(change.destinationPath);
    case Kind::FolderRemoved:
        return !FileSystem::exists(change.sourcePath);
    }
    return false;
}

// Whether nothing of the change is on disk yet: a moved item still at its source, a folder to
// create not there, a folder to remove still there.
bool isNotMadeYet(const JournalChange &change)
{
    switch (change.kind) {
    case Kind::Move:
        return keyOf(change.sourcePath) == change.fileKey;
    case Kind::FolderCreated:
        return !FileSystem::exists(change.destinationPath);
    case Kind::FolderRemoved:
        return FileSystem::isDirectory(change.sourcePath);
    }
    return false;
}

// Records every call and checks the disk at each: a change is not on disk when it is announced and
// is when it is confirmed; one change is open at a time; what is confirmed is what was announced,
// but for a numbered name and the key of a new folder.
class CheckingObserver : public Mover::ChangeObserver
{
public:
    std::vector<JournalChange> confirmed;
    int withdrawn = 0;
    QStringList faults;

    std::int64_t willChange(const JournalChange &intended) override
    {
        if (!isNotMadeYet(intended))
            faults << QStringLiteral("on disk before it was announced: ") + describe(intended);
        // A journal keeps one change open at a time.
        if (!m_open.isEmpty())
            faults << QStringLiteral("announced while another change is open: ") + describe(intended);
        m_open.insert(++m_last, intended);
        return m_last;
    }
    void didChange(std::int64_t id, const JournalChange &actual) override
    {
        if (!m_open.contains(id))
            faults << QStringLiteral("confirmed without an open announcement: ") + describe(actual);
        const JournalChange intended = m_open.take(id);
        if (!isMade(actual))
            faults << QStringLiteral("confirmed but not on disk: ") + describe(actual);
        const bool keyAsAnnounced = intended.fileKey == actual.fileKey || (intended.kind == Kind::FolderCreated && intended.fileKey.isEmpty());
        if (intended.kind != actual.kind || intended.name != actual.name || intended.sourcePath != actual.sourcePath
            || intended.reason != actual.reason || !keyAsAnnounced
            || Path::parent(intended.destinationPath) != Path::parent(actual.destinationPath))
            faults << QStringLiteral("announced %1, confirmed %2").arg(describe(intended), describe(actual));
        confirmed.push_back(actual);
    }
    void didNotChange(std::int64_t id) override
    {
        if (!m_open.remove(id))
            faults << QStringLiteral("withdrawn without an open announcement");
        ++withdrawn;
    }

    bool allEnded() const { return m_open.isEmpty(); }

private:
    std::int64_t m_last = 0;
    QHash<std::int64_t, JournalChange> m_open;
};

// Throws at the `at`-th announcement or confirmation.
class FailingObserver : public Mover::ChangeObserver
{
public:
    FailingObserver(bool onConfirmation, int at, bool plain) : m_onConfirmation(onConfirmation), m_at(at), m_plain(plain) {}

    std::int64_t willChange(const JournalChange &) override
    {
        if (!m_onConfirmation && ++m_calls == m_at)
            fail();
        return ++m_last;
    }
    void didChange(std::int64_t, const JournalChange &) override
    {
        if (m_onConfirmation && ++m_calls == m_at)
            fail();
    }
    void didNotChange(std::int64_t) override {}

private:
    void fail() const
    {
        if (m_plain)
            throw std::runtime_error("journal gone");
        throw JournalFull();
    }

    bool m_onConfirmation;
    int m_at;
    bool m_plain;
    int m_calls = 0;
    std::int64_t m_last = 0;
};

// A journal written ahead of the disk, as the engine keeps it: an entry for each announcement,
// replaced by what happened on confirmation and dropped when the change was not made. It plays a
// process killed at the `killAt`-th change: right after writing its entry, before the change is made,
// or right after the change, before its confirmation is written (0: never killed).
class WriteAheadJournal : public Mover::ChangeObserver
{
public:
    WriteAheadJournal(int killAt, bool afterTheChange) : m_killAt(killAt), m_afterTheChange(afterTheChange) {}

    std::vector<Mover::UndoStep> steps;
    int announcements = 0;

    std::int64_t willChange(const JournalChange &intended) override
    {
        steps.push_back({QUuid::createUuid(), intended});
        m_entries.insert(++announcements, steps.back().entryID);
        if (announcements == m_killAt && !m_afterTheChange)
            throw Killed();
        return announcements;
    }
    void didChange(std::int64_t id, const JournalChange &actual) override
    {
        if (id == m_killAt && m_afterTheChange)
            throw Killed();
        entry(id)->change = actual;
    }
    void didNotChange(std::int64_t id) override { steps.erase(entry(id)); }

private:
    std::vector<Mover::UndoStep>::iterator entry(std::int64_t id)
    {
        const QUuid entryID = m_entries.value(id);
        return std::find_if(steps.begin(), steps.end(), [&](const Mover::UndoStep &step) { return step.entryID == entryID; });
    }

    QHash<std::int64_t, QUuid> m_entries;
    int m_killAt;
    bool m_afterTheChange;
};

// Records how the series of an apply are told: each series as told ahead and as told when it is
// tried, what the disk held when the next one was told ahead, and the moves tried in each.
class SeriesObserver : public Mover::ChangeObserver
{
public:
    struct Series
    {
        std::vector<JournalChange> toldAhead; // while the series before it was tried
        std::vector<JournalChange> told;      // when it is tried
        std::vector<JournalChange> tried;     // its moves as told through willChange()
        bool ended = false;
    };
    std::vector<Series> series;
    QStringList faults;

    std::int64_t willChange(const JournalChange &intended) override
    {
        if (intended.kind == Kind::Move && !series.empty())
            series.back().tried.push_back(intended);
        return ++m_last;
    }
    void didChange(std::int64_t, const JournalChange &) override {}
    void didNotChange(std::int64_t) override {}
    void willTryMoves(const std::vector<JournalChange> &intended) override
    {
        if (!series.empty() && !series.back().ended)
            faults << QStringLiteral("a series told before the one before it ended");
        if (m_ahead) {
            series.push_back({std::move(*m_ahead), intended, {}, false});
            m_ahead.reset();
        } else {
            series.push_back({{}, intended, {}, false});
        }
    }
    void willTryMovesNext(const std::vector<JournalChange> &next) override
    {
        if (series.empty() || series.back().ended || m_ahead)
            faults << QStringLiteral("a series told ahead outside the one before it");
        // As the series being tried begins, before any change of it (written while its rows are synced).
        if (!series.back().tried.empty())
            faults << QStringLiteral("told ahead after a move of the series before it");
        for (const JournalChange &change : series.back().told) {
            if (change.kind == Kind::FolderCreated && FileSystem::isDirectory(change.destinationPath))
                faults << QStringLiteral("told ahead after %1 was made").arg(change.name);
        }
        m_ahead = next;
    }
    void triedMoves() override
    {
        if (series.empty() || series.back().ended)
            faults << QStringLiteral("a series ended twice");
        else
            series.back().ended = true;
    }

    bool aheadLeft() const { return m_ahead.has_value(); }

private:
    std::int64_t m_last = 0;
    std::optional<std::vector<JournalChange>> m_ahead;
};

// Files, folders and clashes for every kind of change.
void populate(const Folder &folder)
{
    folder.write(QStringLiteral("a.txt"), "a");
    folder.write(QStringLiteral("b.txt"), "b");
    folder.write(QStringLiteral("Report.pdf"), "mine");
    folder.write(QStringLiteral("Dest/Report.pdf"), "theirs");
    folder.write(QStringLiteral("Old/x.txt"), "x");
    folder.write(QStringLiteral("Src/y.txt"), "y");
    folder.write(QStringLiteral("Src/Report.pdf"), "from src");
    folder.makeFolder(QStringLiteral("Empty/Inner"));
}

// New folders, a numbered name, a rename into a new parent, a merge with a clash and removals of
// emptied folders, in one run that stops at the first failure, as a killed process would.
void runEverything(const Folder &folder, Mover::ChangeObserver *observer)
{
    const QString root = folder.path();
    try {
        Mover::apply({request(folder.file(QStringLiteral("a.txt")), QStringLiteral("New/Sub")),
                      request(folder.file(QStringLiteral("b.txt")), QStringLiteral("New")),
                      request(folder.file(QStringLiteral("Report.pdf")), QStringLiteral("Dest"))},
                     root, observer);
        Mover::renameFolder(QStringLiteral("Old"), QStringLiteral("Archive/Old"), reason, root, observer);
        Mover::mergeFolder(QStringLiteral("Src"), QStringLiteral("Dest"), reason, root, observer);
        Mover::removeEmptyFolders({QStringLiteral("Empty"), QStringLiteral("Empty/Inner")}, reason, root, observer);
    } catch (const Killed &) {
    } catch (const Mover::FolderChangeError &) {
    }
}

} // namespace

class MoverObserverTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Every change in every outcome is announced while it is not yet on disk and confirmed, as it
    // went into the outcome, once it is; an attempt that fails is withdrawn.
    void everyChangeIsToldBeforeItIsMade()
    {
        Folder folder;
        const QString root = folder.path();
        populate(folder);
        folder.write(QStringLiteral("Docs/c.txt"), "c");
        folder.write(QStringLiteral("d.txt"), "d");
        folder.write(QStringLiteral("Notes"), "a file");
        // Every name z.txt can take in Full is taken: its move is announced, fails, and is withdrawn.
        folder.write(QStringLiteral("z.txt"), "z");
        folder.write(QStringLiteral("Full/z.txt"));
        for (int attempt = 2; attempt <= 500; ++attempt)
            folder.write(QStringLiteral("Full/z %1.txt").arg(attempt));
        CheckingObserver observer;
        const auto check = [&](const Mover::Outcome &outcome) {
            QCOMPARE(observer.confirmed, outcome.changes);
            observer.confirmed.clear();
        };
        const Mover::Outcome applied =
            Mover::apply({request(folder.file(QStringLiteral("a.txt")), QStringLiteral("New/Sub")),
                          request(folder.file(QStringLiteral("b.txt")), QStringLiteral("New")),
                          request(folder.file(QStringLiteral("Report.pdf")), QStringLiteral("Dest")),
                          request(folder.file(QStringLiteral("Docs/c.txt")), QStringLiteral("Docs")),
                          request(folder.file(QStringLiteral("z.txt")), QStringLiteral("Full")),
                          request(folder.file(QStringLiteral("d.txt")), QStringLiteral("Notes/Sub"))},
                         root, &observer);
        QCOMPARE(applied.changes.size(), size_t(6));
        QCOMPARE(applied.skips, (std::vector<Mover::Skip>{{QStringLiteral("z.txt"), FileSystemError(EEXIST, QString()).text()},
                                                          {QStringLiteral("d.txt"), QStringLiteral("“\u2068Notes\u2069” exists and isn’t a folder.")}}));
        QCOMPARE(observer.withdrawn, 1);
        check(applied);
        check(Mover::renameFolder(QStringLiteral("Old"), QStringLiteral("Archive/Old"), reason, root, &observer));
        check(Mover::mergeFolder(QStringLiteral("Src"), QStringLiteral("Dest"), reason, root, &observer));
        check(Mover::removeEmptyFolders({QStringLiteral("Empty"), QStringLiteral("Empty/Inner")}, reason, root, &observer));
        Mover::Outcome ensured;
        Mover::ensureFolder(QStringLiteral("Made/Deeper"), root, ensured, &observer);
        QCOMPARE(ensured.changes.size(), size_t(2));
        check(ensured);
        QVERIFY2(observer.faults.isEmpty(), qPrintable(observer.faults.join(QLatin1Char('\n'))));
        QVERIFY(observer.allEnded());
    }

    // A series is told ahead while the one before it is moved, exactly as it is then told and
    // tried, as the series before it begins (before any of its folders or moves is made); a folder
    // is expected by the first series that needs it, and by no later one.
    void seriesAreToldAheadAsTheyWillBeTried()
    {
        Folder folder;
        const QString root = folder.path();
        const int count = int(Mover::movesInSeries(1) + Mover::movesInSeries(2)) + 5;
        std::vector<Mover::Request> requests;
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("item %1.txt").arg(i, 3, 10, QLatin1Char('0'));
            folder.write(name, QByteArray::number(i));
            // "New/Deep" first in the middle of the first series, "Later" first in the second.
            const QString destination = i < 30 ? QStringLiteral("Old")
                : i < int(Mover::movesInSeries(1)) + 10 ? QStringLiteral("New/Deep")
                                                         : QStringLiteral("Later");
            requests.push_back(request(folder.file(name), destination));
        }
        folder.makeFolder(QStringLiteral("Old"));
        SeriesObserver observer;
        const Mover::Outcome outcome = Mover::apply(requests, root, &observer);
        QVERIFY(outcome.skips.empty());
        QVERIFY2(observer.faults.isEmpty(), qPrintable(observer.faults.join(QLatin1Char('\n'))));
        QVERIFY(!observer.aheadLeft());
        QCOMPARE(observer.series.size(), std::size_t(3));
        QStringList expectedFolders;
        std::size_t first = 0;
        for (std::size_t n = 0; n < observer.series.size(); ++n) {
            const SeriesObserver::Series &series = observer.series[n];
            QVERIFY(series.ended);
            if (n > 0)
                QCOMPARE(series.told, series.toldAhead);
            const std::size_t size = std::min(std::size_t(count) - first, Mover::movesInSeries(int(n) + 1));
            std::vector<JournalChange> moves;
            for (const JournalChange &change : series.told) {
                if (change.kind == Kind::FolderCreated)
                    expectedFolders << change.name;
                else
                    moves.push_back(change);
            }
            QCOMPARE(moves.size(), size);
            QCOMPARE(series.tried, moves);
            first += size;
        }
        QCOMPARE(expectedFolders, (QStringList{QStringLiteral("New"), QStringLiteral("New/Deep"), QStringLiteral("Later")}));
        QCOMPARE(outcome.createdFolders, (QStringList{QStringLiteral("New"), QStringLiteral("New/Deep"), QStringLiteral("Later")}));
    }

    // A failure of the observer stops the operation at once and reaches the caller: a change whose
    // announcement failed is never made, and apply does not turn the failure into a skip.
    void anObserverFailureStopsTheOperation_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("onConfirmation");
        QTest::addColumn<int>("at");
        QTest::addColumn<bool>("plain");       // a std::exception rather than an Error
        QTest::addColumn<int>("changesKept");  // in the FolderChangeError; -1: the failure comes as thrown
        QTest::addColumn<QString>("present");  // relative paths that must exist afterwards, ";" between
        QTest::addColumn<QString>("absent");
        QTest::newRow("apply, first announcement") << "apply" << false << 1 << false << -1 << "a.txt;b.txt" << "New";
        QTest::newRow("apply, second announcement") << "apply" << false << 2 << false << -1 << "New;a.txt;b.txt" << "New/a.txt";
        QTest::newRow("apply, first confirmation") << "apply" << true << 1 << false << -1 << "New;a.txt;b.txt" << "";
        QTest::newRow("apply, second confirmation") << "apply" << true << 2 << false << -1 << "New/a.txt;b.txt" << "a.txt";
        QTest::newRow("rename, announcement") << "rename" << false << 1 << false << 0 << "Old/x.txt" << "Renamed";
        QTest::newRow("rename, confirmation") << "rename" << true << 1 << false << 1 << "Renamed/x.txt" << "Old";
        QTest::newRow("merge, a child's announcement") << "merge" << false << 2 << false << 1 << "Dst;Src/y.txt" << "Dst/y.txt";
        QTest::newRow("merge, the removal's announcement") << "merge" << false << 3 << false << 2 << "Src;Dst/y.txt" << "";
        QTest::newRow("merge, plain exception") << "merge" << false << 2 << true << 1 << "Src/y.txt" << "Dst/y.txt";
        QTest::newRow("removal, announcement") << "remove" << false << 1 << false << 0 << "Empty" << "";
        QTest::newRow("ensure, announcement") << "ensure" << false << 1 << false << -1 << "" << "Made";
    }
    void anObserverFailureStopsTheOperation()
    {
        QFETCH(QString, operation);
        QFETCH(bool, onConfirmation);
        QFETCH(int, at);
        QFETCH(bool, plain);
        QFETCH(int, changesKept);
        QFETCH(QString, present);
        QFETCH(QString, absent);
        Folder folder;
        const QString root = folder.path();
        folder.write(QStringLiteral("a.txt"), "a");
        folder.write(QStringLiteral("b.txt"), "b");
        folder.write(QStringLiteral("Old/x.txt"), "x");
        folder.write(QStringLiteral("Src/y.txt"), "y");
        folder.makeFolder(QStringLiteral("Empty"));
        FailingObserver observer(onConfirmation, at, plain);
        try {
            if (operation == QLatin1String("apply")) {
                Mover::apply({request(folder.file(QStringLiteral("a.txt")), QStringLiteral("New")),
                              request(folder.file(QStringLiteral("b.txt")), QStringLiteral("New"))},
                             root, &observer);
            } else if (operation == QLatin1String("rename")) {
                Mover::renameFolder(QStringLiteral("Old"), QStringLiteral("Renamed"), reason, root, &observer);
            } else if (operation == QLatin1String("merge")) {
                Mover::mergeFolder(QStringLiteral("Src"), QStringLiteral("Dst"), reason, root, &observer);
            } else if (operation == QLatin1String("remove")) {
                Mover::removeEmptyFolders({QStringLiteral("Empty")}, reason, root, &observer);
            } else {
                Mover::Outcome outcome;
                Mover::ensureFolder(QStringLiteral("Made"), root, outcome, &observer);
            }
            QFAIL("the observer's failure must reach the caller");
        } catch (const Mover::FolderChangeError &error) {
            QVERIFY2(changesKept >= 0, "only folder changes wrap the failure");
            QCOMPARE(error.outcome().changes.size(), size_t(changesKept));
            QCOMPARE(error.text(), plain ? QStringLiteral("journal gone") : QStringLiteral("The journal is full."));
            try {
                std::rethrow_exception(error.cause());
            } catch (const JournalFull &) {
                QVERIFY(!plain);
            } catch (const std::runtime_error &) {
                QVERIFY(plain);
            }
        } catch (const JournalFull &) {
            QCOMPARE(changesKept, -1);
        }
        for (const QString &relative : present.split(QLatin1Char(';'), Qt::SkipEmptyParts))
            QVERIFY2(FileSystem::exists(folder.file(relative)), qPrintable(relative));
        for (const QString &relative : absent.split(QLatin1Char(';'), Qt::SkipEmptyParts))
            QVERIFY2(!FileSystem::exists(folder.file(relative)), qPrintable(relative));
    }

    // A process killed at any point of a run, before or after the change it announced, leaves a
    // journal that undoes everything it did: undo finds each item where it is (still at its
    // source, at its first-choice path or under a numbered name) and each folder as it is.
    void aJournalWrittenAheadUndoesARunKilledAnywhere_data()
    {
        QTest::addColumn<int>("killAt");
        QTest::addColumn<bool>("afterTheChange");
        Folder folder;
        populate(folder);
        WriteAheadJournal counting(0, false);
        runEverything(folder, &counting);
        QVERIFY(counting.announcements >= 12);
        for (int at = 1; at <= counting.announcements; ++at) {
            QTest::addRow("killed before change %d", at) << at << false;
            QTest::addRow("killed after change %d", at) << at << true;
        }
    }
    void aJournalWrittenAheadUndoesARunKilledAnywhere()
    {
        QFETCH(int, killAt);
        QFETCH(bool, afterTheChange);
        Folder folder;
        populate(folder);
        const auto before = tree(folder.path());
        WriteAheadJournal journal(killAt, afterTheChange);
        runEverything(folder, &journal);
        QCOMPARE(journal.announcements, killAt);
        const Mover::UndoOutcome undone = Mover::undo(journal.steps, folder.path());
        QCOMPARE(undone.skips, std::vector<Mover::Skip>{});
        QCOMPARE(undone.undoneEntryIDs.size(), journal.steps.size());
        QCOMPARE(tree(folder.path()), before);
    }
};

QTEST_GUILESS_MAIN(MoverObserverTest)
#include "tst_moverobserver.moc"

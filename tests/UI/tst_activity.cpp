// The activity card and the activity log, offscreen, over a real application model: real
// organisers watching temporary folders, the real journal, real moves and undos on disk.

#include "../App/ModelHarness.h"
#include "FocusRing.h"
#include "ShownLine.h"

#include "Platform/FileSystem.h"
#include "Runtime/Text.h"
#include "UI/Activity/ActivityCard.h"
#include "UI/Activity/ActivityLogWindow.h"
#include "UI/Common/Symbols.h"
#include "Watch/FolderScanner.h"

#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QMenu>
#include <QTextDocument>
#include <QTreeView>

namespace {

// One move to ask for: the item's name at the top of the watched folder and the category path
// below that folder where it should go. The default reason lets a test that does not look at
// reasons write just {"one.pdf", "Docs"}.
struct Filing
{
    QString name;
    QString destination;
    QString reason = QStringLiteral("Looks like paperwork.");
};

// Files top-level items of the organiser's folder as a reviewed plan would, and returns the run.
RunSnapshot file(Organiser &organiser, const QList<Filing> &filings, ActivityMode mode = ActivityMode::Reviewed)
{
    ValidatedPlan plan;
    plan.mode = ValidatedPlan::Mode::Incremental;
    QSet<QString> selected;
    // Scanned afresh on each call, so the plan carries the keys and URLs of what lies on disk now.
    // An item that an earlier call moved into a category is no longer at the top level and is not
    // found again.
    const std::vector<ScannedItem> items = FolderScanner::scanTopLevel(organiser.folder());
    for (const Filing &filing : filings) {
        for (const ScannedItem &item : items) {
            if (filing.name != item.name)
                continue;
            // The same key goes into the plan and into the selection, since apply() takes both.
            plan.accepted.push_back({item.key(), item.name, false, item.url, QString(), filing.destination, true, filing.reason, {}});
            selected.insert(item.key());
        }
    }
    // A name that is not on disk leaves the plan shorter than the request. Stopping here names the
    // cause, where a later comparison would only show a wrong list. QVERIFY cannot be used, as it
    // returns without a value and this function has to return a run.
    if (plan.accepted.size() != std::size_t(filings.size()))
        qFatal("not every item to file is there");
    // Runs until the task of apply() has ended, so a caller can look at the files and at lastRun()
    // straight after file() returns.
    const std::optional<RunSnapshot> run = TestSupport::await(organiser.apply(plan, selected, {}, mode));
    if (!run)
        qFatal("nothing was filed");
    return *run;
}

// The lines the log lists: "# " and the heading for a run, the item's name for a move.
QStringList listed(ActivityLogWindow &log)
{
    QStringList lines;
    // Reads the model and not the pixels, so lines scrolled out of view are listed too.
    const QAbstractItemModel *rows = log.findChild<QTreeView *>()->model();
    for (int row = 0; row < rows->rowCount(); ++row) {
        const QString text = rows->index(row, 0).data().toString();
        // Runs and moves share one column of plain text, so a heading is recognised by comparing
        // it with the titles of the runs the log has loaded. An item named exactly like one of
        // those titles would be marked as a heading too.
        const bool heading = std::any_of(log.runs().begin(), log.runs().end(),
                                         [&](const RunSnapshot &run) { return ActivityLogWindow::title(run) == text; });
        lines.append(heading ? QStringLiteral("# ") + text : text);
    }
    return lines;
}

// The shown buttons titled `title`, those naming `what` (a run's heading or an item's name) when given.
QList<QPushButton *> buttons(QWidget &root, const QString &title, const QString &what = {})
{
    QList<QPushButton *> found;
    for (QPushButton *button : root.findChildren<QPushButton *>()) {
        // The title as it reads: without the "&" that marks its access key.
        const QString shown = QString(button->text()).remove(QRegularExpression(QStringLiteral("&(?=[^&])")));
        // isVisibleTo() asks whether the button would show if the root did, which leaves out
        // buttons on hidden pages. The accessible description tells buttons of the same title
        // apart: "Undo" with "two.pdf" means the button on that item's line.
        if (button->isVisibleTo(&root) && shown == title && (what.isEmpty() || button->accessibleDescription() == what))
            found.append(button);
    }
    return found;
}

// The button that fits, or null when there is none and also when there are several. A null result
// alone therefore does not prove that no such button is shown; where the number matters, count
// what buttons() returns.
QPushButton *button(QWidget &root, const QString &title, const QString &what = {})
{
    const QList<QPushButton *> found = buttons(root, title, what);
    return found.size() == 1 ? found.front() : nullptr;
}

// The texts of the visible, non-empty labels, in the order of the widget tree, which need not be
// their order on screen.
QStringList labels(QWidget &root)
{
    QStringList texts;
    for (QLabel *label : root.findChildren<QLabel *>()) {
        if (label->isVisibleTo(&root) && !label->text().isEmpty())
            texts.append(label->text());
    }
    return texts;
}

// The first label with exactly this text, hidden ones included, or null. Callers here dereference
// the result at once, so they first make sure through labels() that the text is there.
QLabel *label(QWidget &root, const QString &text)
{
    for (QLabel *candidate : root.findChildren<QLabel *>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// Counts only a load that finishes after this call, because the spy starts listening here. If the
// load is already over and no other follows, this waits out its ten seconds and returns false, so
// call it before the events that complete the load are handled.
bool waitForLoad(ActivityLogWindow &log)
{
    QSignalSpy finished(&log, &ActivityLogWindow::loadFinished);
    return finished.wait(10000);
}

// A local time counted back from today. The default of 09:41 is the time the expected summaries
// name, and a negative count gives a later day: at(-1) is tomorrow at 09:41.
QDateTime at(int daysAgo, int hour = 9, int minute = 41)
{
    return QDateTime(QDate::currentDate().addDays(-daysAgo), QTime(hour, minute));
}

// A move that exists only in memory, with nothing under /W on disk. A set undoneAt is what makes
// it an undone one.
EntrySnapshot moveEntry(bool undone)
{
    EntrySnapshot entry;
    entry.entryID = QUuid::createUuid();
    entry.change = {JournalChange::Kind::Move, "k", "a.pdf", "/W/a.pdf", "/W/Docs/a.pdf", "x"};
    if (undone)
        entry.undoneAt = QDateTime::currentDateTime();
    return entry;
}

// A model watching folder A (and B when asked), each holding a few files from before watching began.
struct Watching
{
    // The order matters: the files are written and the folders stored before the model is made and
    // started, so the files are already there when watching begins and are not taken for new
    // arrivals.
    explicit Watching(bool second = false)
    {
        // The two report names differ in a single character, and one name holds a percent sign.
        // The search tests use them to tell a literal underscore or percent from a wildcard.
        for (const char *name : {"one.pdf", "two.pdf", "report_final.pdf", "reportXfinal.pdf", "growth 50%.xlsx"})
            a.write(QString::fromUtf8(name), name);
        // A is stored before B because organiserA() and organiserB() go by position, 0 and 1.
        idA = harness.store(a.path());
        if (second) {
            b.write("song.mp3", "la");
            idB = harness.store(b.path());
        }
        harness.make();
        harness.bootstrap();
        // A folder that did not start ends the program here, where the reason is plain, and not as
        // a time-out somewhere in a test.
        for (WatchedFolder *folder : harness.model->folders()) {
            if (!folder->organiser().isWatching())
                qFatal("a folder is not watched");
        }
    }
    AppModel &model() { return *harness.model; }
    Organiser &organiserA() { return harness.folder(0)->organiser(); }
    // To be called only after construction with second set to true; otherwise no folder was stored
    // for this position and idB stays null.
    Organiser &organiserB() { return harness.folder(1)->organiser(); }

    ModelHarness harness;
    TestSupport::Folder a;
    TestSupport::Folder b;
    QUuid idA;
    QUuid idB;
};

} // namespace

// Each test builds its own model, folders and windows, so runs filed in one test do not turn up in
// the journal of another. The usual course is to file() some items, open the card or the log, wait
// for the load, and then compare what listed(), labels() and buttons() read from the widgets.
// Undos are checked on disk as well as in the windows.
class ActivityTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Expected texts hold times such as 09:41 and month names, which follow the default locale. It
    // is fixed before the first test so that the machine's own settings do not change them.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)); }

    // The card.

    void withNoFolderTheCardShowsOnlyThatNothingWasFiled()
    {
        ModelHarness harness;
        AppModel &model = harness.make();
        harness.bootstrap();
        QStringList opened;
        // The callback stands in for whatever opens windows: it just notes the id it is given, and
        // the click further down must deliver "activity".
        ActivityCard card(model, [&](const QString &id) { opened.append(id); });
        card.show();
        QCOMPARE(card.title(), QStringLiteral("Activity"));
        // Compares the whole list of visible labels, so any further text on the card fails the
        // test, not just a missing one.
        QCOMPARE(labels(card), QStringList{"Nothing filed yet"});
        QCOMPARE(label(card, "Nothing filed yet")->palette().color(QPalette::WindowText), Tint::secondary());
        QVERIFY(!button(card, "Undo"));
        QVERIFY(!button(card, "Review Plan…"));
        QTest::mouseClick(button(card, "Activity Log…"), Qt::LeftButton);
        QCOMPARE(opened, QStringList{"activity"});
    }

    void planSummary_data()
    {
        QTest::addColumn<int>("moves");
        QTest::addColumn<int>("changes");
        QTest::addColumn<int>("newFolders");
        QTest::addColumn<int>("rejected");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one move") << 1 << 0 << 0 << 0 << "Plan waiting: 1 move";
        // Moves are named even when there are none, while the row above shows that the other
        // counts are left out at zero.
        QTest::newRow("folder changes only") << 0 << 2 << 0 << 0 << "Plan waiting: 0 moves, 2 folder changes";
        QTest::newRow("everything, once") << 1 << 1 << 1 << 1 << "Plan waiting: 1 move, 1 folder change, 1 new folder, 1 couldn’t be moved";
        QTest::newRow("everything, plural") << 3 << 2 << 2 << 4 << "Plan waiting: 3 moves, 2 folder changes, 2 new folders, 4 couldn’t be moved";
    }
    void planSummary()
    {
        QFETCH(int, moves);
        QFETCH(int, changes);
        QFETCH(int, newFolders);
        QFETCH(int, rejected);
        QFETCH(QString, expected);
        ValidatedPlan plan;
        for (int i = 0; i < moves; ++i)
            plan.accepted.push_back({QString::number(i), "f", false, "/W/f", {}, "Docs", false, "x", {}});
        for (int i = 0; i < changes; ++i)
            plan.folderChanges.push_back({QString::number(i), ValidatedPlan::FolderChange::Action::Rename, "T", "x", false, {}});
        // Numbered keys keep the entries apart: for a count of 2, the keys "0" and "1" make two
        // new folders.
        for (int i = 0; i < newFolders; ++i)
            plan.newFolders.insert(QString::number(i), {});
        for (int i = 0; i < rejected; ++i)
            plan.rejected.push_back({QUuid::createUuid(), "i1", "f", "X", "No."});
        QCOMPARE(ActivityCard::planSummary(plan), expected);
    }

    void runSummary_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("daysAgo");
        QTest::addColumn<QList<bool>>("movesUndone");
        QTest::addColumn<QString>("expected");
        // The mode goes through the table as a plain int and is cast back in runSummary().
        const auto mode = [](ActivityMode m) { return int(m); };
        QTest::newRow("filed today") << mode(ActivityMode::Incremental) << 0 << QList<bool>{false, false} << "Filed 2 items at 09:41";
        QTest::newRow("reviewed") << mode(ActivityMode::Reviewed) << 0 << QList<bool>{false} << "Filed 1 item at 09:41";
        QTest::newRow("organised") << mode(ActivityMode::Reorganise) << 0 << QList<bool>{false, false, false} << "Organised 3 items at 09:41";
        QTest::newRow("restructured") << mode(ActivityMode::Restructure) << 0 << QList<bool>{false} << "Restructured 1 item at 09:41";
        // Two of the three moves are undone, so 3 − 2 = 1 item is left to report.
        QTest::newRow("undone moves do not count") << mode(ActivityMode::Incremental) << 0 << QList<bool>{true, false, true}
                                                   << "Filed 1 item at 09:41";
        // A run with nothing left still gets its line, counting zero items.
        QTest::newRow("every move undone") << mode(ActivityMode::Reviewed) << 0 << QList<bool>{true} << "Filed 0 items at 09:41";
        // The expected date is worked out from today, just as the run's own date is, so the row
        // holds on any day.
        const QDateTime earlier = at(3);
        QTest::newRow("another day") << mode(ActivityMode::Incremental) << 3 << QList<bool>{false}
                                     << "Filed 1 item at 09:41 on " + QLocale().toString(earlier.date(), "d MMM yyyy");
    }
    void runSummary()
    {
        QFETCH(int, mode);
        QFETCH(int, daysAgo);
        QFETCH(QList<bool>, movesUndone);
        QFETCH(QString, expected);
        RunSnapshot run;
        run.mode = ActivityMode(mode);
        run.date = at(daysAgo);
        for (bool undone : movesUndone)
            run.entries.push_back(moveEntry(undone));
        // A folder made by the run is no item of it.
        run.entries.push_back({QUuid::createUuid(), {}, 9, {JournalChange::Kind::FolderCreated, {}, "Docs", {}, "/W/Docs", {}}, run.date, {}});
        // The present moment is passed in as 23:59 today. The run at 09:41 thus lies in the past
        // whatever the hour the test runs at, and counts as today's when daysAgo is 0.
        QCOMPARE(ActivityCard::summary(run, at(0, 23, 59)), expected);
        // The same run drawn on a later day names its day.
        if (daysAgo == 0)
            QVERIFY(ActivityCard::summary(run, at(-1)).endsWith(" on " + QLocale().toString(run.date.date(), "d MMM yyyy")));
    }

    // Five rows are the most the card shows; the rest are counted. With eight skips that leaves 8
    // − 5 = 3, hence "…and 3 more".
    void cardListsFiveSkipsThenACount_data()
    {
        QTest::addColumn<int>("skips");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("more");
        QTest::newRow("five") << 5 << 5 << QString();
        QTest::newRow("six") << 6 << 5 << "…and 1 more";
        QTest::newRow("eight") << 8 << 5 << "…and 3 more";
    }
    void cardListsFiveSkipsThenACount()
    {
        QFETCH(int, skips);
        QFETCH(int, rows);
        QFETCH(QString, more);
        Watching watching;
        ActivityCard card(watching.model(), [](const QString &) {});
        card.show();
        // Items that went away before the plan was applied are left where they are (nowhere).
        ValidatedPlan plan;
        QSet<QString> selected;
        for (int i = 0; i < skips; ++i) {
            const QString name = QStringLiteral("gone%1.txt").arg(i);
            // No file of this name is ever written, so the URL points at nothing. The bare name
            // serves as the key, as there is no scanned item to take one from.
            plan.accepted.push_back({name, name, false, watching.a.file(name), {}, "Docs", true, "x", {}});
            selected.insert(name);
        }
        // Applied directly and not through file(), which scans the folder and would stop the
        // program over names that are not there.
        TestSupport::await(watching.organiserA().apply(plan, selected, {}, ActivityMode::Reviewed));
        QCOMPARE(int(watching.organiserA().lastSkips().size()), skips);

        // A skip's row starts with the isolate character that opens around the item's name, so
        // this prefix picks out the skip rows and passes over the count line and other labels. It
        // is a lambda because the comparison below calls it again until the card has caught up.
        const auto skipRowsShown = [&] {
            QStringList found;
            for (const QString &text : labels(card)) {
                if (text.startsWith("\u2068gone"))
                    found.append(text);
            }
            return found;
        };
        QTRY_COMPARE_WITH_TIMEOUT(skipRowsShown().size(), rows, 20000);
        const QStringList skipRows = skipRowsShown();
        const Mover::Skip &first = watching.organiserA().lastSkips().front();
        // The name stands between an opening and a closing isolate and the reason follows outside
        // them, so that the direction of letters in a name cannot reorder the words after it.
        QCOMPARE(skipRows.front(), "\u2068" + first.name + "\u2069: " + first.reason);
        QCOMPARE(label(card, skipRows.front())->palette().color(QPalette::WindowText), Tint::orange());
        QStringList counts;
        for (const QString &text : labels(card)) {
            if (text.startsWith("…and"))
                counts.append(text);
        }
        // With exactly five skips the list must be empty: a line such as "…and 0 more" would fail
        // here.
        QCOMPARE(counts, more.isEmpty() ? QStringList() : QStringList{more});
    }

    void cardListsItemsStillSettling()
    {
        Watching watching;
        ActivityCard card(watching.model(), [](const QString &) {});
        card.show();
        // Nothing tells the card about this file. The organiser has to notice it in the watched
        // folder by itself, which is why the next check polls for up to 15 seconds.
        watching.a.write("film.mkv.crdownload", "partial");
        QTRY_VERIFY_WITH_TIMEOUT(labels(card).contains("\u2068film.mkv.crdownload\u2069 — download in progress"), 15000);
        QCOMPARE(label(card, "\u2068film.mkv.crdownload\u2069 — download in progress")->palette().color(QPalette::WindowText), Tint::orange());
    }

    void cardUndoPutsTheLastRunBackAndTheLogReloads()
    {
        Watching watching;
        ActivityCard card(watching.model(), [](const QString &) {});
        card.show();
        // The card and the log are both open on the same model before anything is filed, so each
        // has to pick up the run, and later its undo, without being reopened.
        ActivityLogWindow log(watching.model());
        log.show();
        // The first load, over an empty journal, is finished before the filing starts. The heading
        // seen further down must therefore come from a reload.
        QVERIFY(waitForLoad(log));
        file(watching.organiserA(), {{"one.pdf", "Docs"}, {"two.pdf", "Docs"}});
        const std::optional<RunSnapshot> run = watching.organiserA().lastRun();
        QVERIFY(run);
        // The engine's own line stands in for the run's summary; Undo still names the run.
        QVERIFY(labels(card).contains(*watching.organiserA().lastRunMessage()));
        QPushButton *undo = button(card, "Undo");
        QVERIFY(undo);
        // The tool tip is built from the run's summary even while the card's own line shows a
        // different text, so it stays clear which run the button would put back.
        QCOMPARE(undo->toolTip(), "Undo “" + ActivityCard::summary(*run) + "”: put every item from that run back where it was.");
        QTRY_COMPARE_WITH_TIMEOUT(listed(log).value(0), "# Filed 2 items after review", 10000);

        QTest::mouseClick(undo, Qt::LeftButton);
        // The files come back before the folder made for them goes: wait for the undo's end.
        QTRY_VERIFY_WITH_TIMEOUT(watching.organiserA().lastRunMessage().value_or(QString()).startsWith("Undid")
                                     && !button(card, "Undo"),
                                 20000);
        QVERIFY(watching.organiserA().lastRunMessage()->startsWith("Undid 2 moves"));
        QVERIFY(FileSystem::exists(watching.a.file("one.pdf")) && FileSystem::exists(watching.a.file("two.pdf")));
        // Docs was created by this run, so undoing the run takes the folder away as well as moving
        // the files out.
        QVERIFY(!FileSystem::exists(watching.a.file("Docs")));
        QVERIFY(labels(card).contains(*watching.organiserA().lastRunMessage()));
        QTRY_COMPARE_WITH_TIMEOUT(listed(log).value(0), "# Undo restored 2 items", 10000);
    }

    void afterADiscardTheCardTellsWhatUndoWouldUndo()
    {
        Watching watching;
        Organiser &organiser = watching.organiserA();
        ActivityCard card(watching.model(), [](const QString &) {});
        card.show();
        file(organiser, {{"one.pdf", "Docs"}});
        // Kept now, while the filed run is the last thing that happened, to compare with the card
        // after a plan has come and gone.
        const QString filed = ActivityCard::summary(*organiser.lastRun());

        // A new item's plan waits: the engine's line says so.
        watching.harness.api.answer = [](const FakeMessagesAPI::Call &call) {
            // Requests are told apart by the tool they name: those for folder descriptions get
            // descriptions, and the others get an answer that files the items into Docs.
            return call.tool == QLatin1String("submit_folder_descriptions") ? FakeMessagesAPI::describeAll(call)
                                                                             : FakeMessagesAPI::fileAllInto(call, "Docs", false);
        };
        // Writing the file is the whole trigger: the organiser must see it, ask the fake service
        // and end up with a plan, so the next line allows 20 seconds.
        watching.a.write("three.pdf", "Three.");
        QTRY_VERIFY_WITH_TIMEOUT(organiser.latestPlan(), 20000);
        QVERIFY(organiser.lastRunMessage()->contains("waiting for review"));
        QVERIFY(labels(card).contains(*organiser.lastRunMessage()));

        // Discarded, nothing waits: the line is the run that Undo would undo.
        organiser.setLatestPlan(std::nullopt);
        // The plan was changed by hand, so the test also calls the hook that announces a changed
        // plan.
        organiser.onPlanChanged();
        QVERIFY(labels(card).contains(filed));
        // The organiser still holds its message about the waiting plan; the card has to stop
        // showing it although it is not cleared.
        QVERIFY(!labels(card).contains(*organiser.lastRunMessage()));
        QCOMPARE(button(card, "Undo")->toolTip(), "Undo “" + filed + "”: put every item from that run back where it was.");

        // Whatever the engine says next is shown again.
        file(organiser, {{"two.pdf", "Docs"}});
        QVERIFY(labels(card).contains(*organiser.lastRunMessage()));
    }

    // The log.

    void searchFindsNamesPathsAndReasons_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("lines");
        const QString filed = "# Filed 2 items after review";
        // Runs are listed newest first and the moves within a run in the order they were filed, so
        // the second call of file() in the test comes out on top.
        QTest::newRow("nothing") << "" << QStringList{"# Organised 3 items", "report_final.pdf", "reportXfinal.pdf", "growth 50%.xlsx", filed, "one.pdf", "two.pdf"};
        // A heading counts the moves the search has kept and not the whole run: two items were
        // filed, one matches, and the line reads "Filed 1 item".
        QTest::newRow("a name, any case") << "ONE" << QStringList{"# Filed 1 item after review", "one.pdf"};
        QTest::newRow("a path") << "Taxes/2024" << QStringList{"# Organised 2 items", "report_final.pdf", "reportXfinal.pdf"};
        QTest::newRow("a reason") << "spreadsheet" << QStringList{"# Organised 1 item", "growth 50%.xlsx"};
        QTest::newRow("percent is a plain character") << "50%" << QStringList{"# Organised 1 item", "growth 50%.xlsx"};
        // Taken as a wildcard, a percent sign would match all five moves; as a plain character it
        // is found in one name.
        QTest::newRow("a lone percent") << "%" << QStringList{"# Organised 1 item", "growth 50%.xlsx"};
        // As a wildcard the underscore would stand for any character, and reportXfinal.pdf would
        // be listed too.
        QTest::newRow("underscore is a plain character") << "t_f" << QStringList{"# Organised 1 item", "report_final.pdf"};
        // No name, path or reason here holds three spaces in a row, so a literal search would find
        // nothing. The full list shows that blanks count as no search.
        QTest::newRow("spaces only search nothing away") << "   " << QStringList{"# Organised 3 items", "report_final.pdf", "reportXfinal.pdf", "growth 50%.xlsx", filed, "one.pdf", "two.pdf"};
        QTest::newRow("no match") << "zzz" << QStringList{};
        QTest::newRow("no match for a pasted override") << "\u202Ezzz.exe /home" << QStringList{};
    }
    void searchFindsNamesPathsAndReasons()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, lines);
        Watching watching;
        Organiser &organiser = watching.organiserA();
        // The order of these two calls sets the order expected in the table: this run is the older
        // one and is listed last.
        file(organiser, {{"one.pdf", "Docs"}, {"two.pdf", "Docs"}});
        // Filed as a reorganisation, so its heading starts with "Organised", while the reviewed
        // run above reads "Filed … after review".
        file(organiser,
             {{"report_final.pdf", "Taxes/2024", "A tax form."},
              {"reportXfinal.pdf", "Taxes/2024", "A tax form."},
              {"growth 50%.xlsx", "Numbers", "A spreadsheet of figures."}},
             ActivityMode::Reorganise);
        ActivityLogWindow log(watching.model());
        log.show();
        QVERIFY(waitForLoad(log));
        QCOMPARE(log.windowTitle(), "Activity Log — \u2068" + QFileInfo(watching.a.path()).fileName() + "\u2069");

        // Typed, or pasted when no key types it.
        if (search.startsWith(QChar(0x202E)))
            log.findChild<QLineEdit *>()->insert(search);
        else
            QTest::keyClicks(log.findChild<QLineEdit *>(), search);
        // An empty search types no key and so starts no second load; waiting for one would only
        // time out.
        if (!search.isEmpty())
            QVERIFY(waitForLoad(log));
        QCOMPARE(listed(log), lines);
        if (lines.isEmpty()) {
            QVERIFY(labels(log).contains("No Matches"));
            const QString sentence = "Nothing matches “" + Text::isolated(search) + "”.";
            QVERIFY2(labels(log).contains(sentence), qPrintable(labels(log).join(" | ")));
            // The sentence has just been found in the window word for word, so checking it here
            // checks what is shown. With the pasted override it fails if the isolates do not pair
            // up or a bare direction character is left.
            QVERIFY2(ShownLine::problem(sentence).isEmpty(), qPrintable(ShownLine::problem(sentence)));
        }
    }

    void rowsShowWhereEachItemWentAndItsReason()
    {
        Watching watching;
        file(watching.organiserA(), {{"one.pdf", "Taxes/2024", "A tax form."}});
        ActivityLogWindow log(watching.model());
        log.show();
        QVERIFY(waitForLoad(log));
        // Row 0 is the heading of the run, so its first move is row 1.
        const QModelIndex row = log.findChild<QTreeView *>()->model()->index(1, 0);
        QCOMPARE(row.data().toString(), QStringLiteral("one.pdf"));
        // The item lay directly in the watched folder, which reads as "top level". The destination
        // is given relative to that folder, and the reason follows on a line of its own.
        QCOMPARE(row.data(Qt::ToolTipRole).toString(), QStringLiteral("\u2068top level\u2069 → \u2068Taxes/2024\u2069\nA tax form."));
    }

    // What the model wrote and the names on disk reach the log's lines, their tool tips, what a
    // screen reader hears of them and the Undo buttons as one bounded line each, the paths isolated
    // from the arrow between them: a megabyte, line breaks, a forged item line, control and
    // direction characters, markup and modified marks.
    void outsideTextKeepsToItsPlaceInTheLog_data()
    {
        QTest::addColumn<QString>("text");
        for (const auto &[name, text] : ShownLine::hostileTexts(false))
            QTest::newRow(name) << text;
    }
    void outsideTextKeepsToItsPlaceInTheLog()
    {
        QFETCH(QString, text);
        // Named after the text where a file can be (no slash, no NUL, a name's length).
        const bool nameable = !text.contains(QLatin1Char('/')) && !text.contains(QChar(0)) && text.toUtf8().size() <= 255;
        // Set up by hand and not with Watching, because a file named after the text has to exist
        // before watching begins.
        ModelHarness harness;
        TestSupport::Folder watched;
        watched.write(QStringLiteral("one.pdf"), "one");
        if (nameable)
            watched.write(text, "two");
        harness.store(watched.path());
        harness.make();
        harness.bootstrap();
        // The text is always used as a reason, for one.pdf. When it can also name a file, a second
        // move carries it as name, as folder below Docs and as reason at once.
        QList<Filing> filings = {{QStringLiteral("one.pdf"), QStringLiteral("Docs"), text}};
        if (nameable)
            filings.append({text, QStringLiteral("Docs/") + text, text});
        file(harness.folder(0)->organiser(), filings);

        ActivityLogWindow log(*harness.model);
        log.resize(700, 500);
        log.show();
        QVERIFY(waitForLoad(log));
        const QAbstractItemModel *rows = log.findChild<QTreeView *>()->model();
        // The heading and one row per move: two rows, or three when the text could name a file.
        QCOMPARE(rows->rowCount(), 1 + int(filings.size()));
        for (int row = 0; row < rows->rowCount(); ++row) {
            const QModelIndex index = rows->index(row, 0);
            const bool heading = row == 0;
            QTextDocument tip;
            const QString rawTip = index.data(Qt::ToolTipRole).toString();
            // Reads the tip the way a tool tip shows it, as markup when Qt would take it for
            // markup. A tip of 100000 characters or more skips that test and stays plain, and then
            // fails on the 10000 character limit of ShownLine::problem().
            if (rawTip.size() < 100000 && Qt::mightBeRichText(rawTip))
                tip.setHtml(rawTip);
            else
                tip.setPlainText(rawTip);
            // A heading's tool tip is checked as its raw string, a move's as the text left after
            // any markup is resolved.
            const QList<QPair<QString, QString>> texts = {
                {QStringLiteral("text"), index.data().toString()},
                {QStringLiteral("tool tip"), heading ? rawTip : tip.toPlainText()},
                {QStringLiteral("description"), index.data(Qt::AccessibleDescriptionRole).toString()},
            };
            for (const auto &[where, shown] : texts) {
                // A move's tool tip and description: where it went, then why.
                const qsizetype lines = heading || where == QStringLiteral("text") ? 1 : 2;
                // The second argument is the exact number of lines allowed, so a line break that
                // slips in from the outside text fails just as a missing reason line does.
                const QString wrong = ShownLine::problem(shown, lines);
                QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("line %1 %2: %3").arg(row).arg(where, wrong)));
            }
        }
        QStringList whereEachWent;
        // Starts at 1 to pass over the heading, and keeps the first line of each description, the
        // one that says from where to where.
        for (int row = 1; row < rows->rowCount(); ++row)
            whereEachWent.append(rows->index(row, 0).data(Qt::AccessibleDescriptionRole).toString().section(QLatin1Char('\n'), 0, 0));
        QVERIFY2(whereEachWent.contains(QStringLiteral("\u2068top level\u2069 → \u2068Docs\u2069")), qPrintable(whereEachWent.join(" | ")));
        if (nameable) {
            // The expected folder name goes through the same bounding as a line for display, since
            // the raw text may hold breaks or direction characters that must not appear.
            const QString intoNamed = QStringLiteral("\u2068top level\u2069 → \u2068Docs/%1\u2069").arg(Text::boundedLine(text, 4096));
            QVERIFY2(whereEachWent.contains(intoNamed), qPrintable(whereEachWent.join(" | ")));
        }
        for (QPushButton *undo : buttons(log, QStringLiteral("Undo"))) {
            // The accessible description is what a screen reader adds to the bare word "Undo", and
            // for a move it is the item's name, so outside text gets in here too.
            const QString wrong = ShownLine::problem(undo->accessibleDescription());
            QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("an Undo button: ") + wrong));
        }
        // The lines are drawn, the long ones cut to the list's width.
        const QPixmap drawn = log.grab();
        QVERIFY(!drawn.isNull());
        if (const QString folder = qEnvironmentVariable("KELVORY_SCREENSHOTS"); !folder.isEmpty())
            drawn.save(folder + QStringLiteral("/log-outside-text-%1.png").arg(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))));
    }

    // The lines are drawn by hand; the current one shows the focus ring while the list has the keyboard.
    void theCurrentLineShowsTheFocusRing()
    {
        Watching watching;
        file(watching.organiserA(), {{"one.pdf", "Taxes/2024", "A tax form."}, {"two.pdf", "Taxes/2024"}});
        ActivityLogWindow log(watching.model());
        log.resize(700, 500);
        log.show();
        QVERIFY(waitForLoad(log));
        auto *list = log.findChild<QTreeView *>();
        // Row 0 is the run's heading and row 2 its second move, so both kinds of line are tried.
        for (int row : {0, 2}) {
            const QString missing = FocusRing::missingAround(list, list->model()->index(row, 0));
            QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("line %1: %2").arg(row).arg(missing)));
        }
    }

    // Shift+F10 opens a context menu wherever the Menu key does: the log's line (its own menu, for
    // the current line) and the search field (Cut, Copy, Paste). Only the Menu key did.
    void contextMenusOpenFromTheKeyboard_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
        QTest::newRow("Menu") << int(Qt::Key_Menu) << int(Qt::NoModifier);
    }
    void contextMenusOpenFromTheKeyboard()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        Watching watching;
        file(watching.organiserA(), {{"one.pdf", "Taxes/2024", "A tax form."}});
        ActivityLogWindow log(watching.model());
        log.resize(700, 500);
        log.show();
        // The window has to be active first, or setFocus() below would not give the list the
        // keyboard.
        QVERIFY(QTest::qWaitForWindowActive(&log));
        QVERIFY(waitForLoad(log));
        // Waits up to two seconds for a menu to open and returns null if none does, so the caller
        // can say which menu was missing.
        const auto popup = [] {
            QMenu *menu = nullptr;
            (void)QTest::qWaitFor([&] { return (menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) != nullptr; }, 2000);
            return menu;
        };
        auto *list = log.findChild<QTreeView *>();
        list->setFocus();
        // Row 1 is the move; row 0 is its run's heading.
        list->setCurrentIndex(list->model()->index(1, 0));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(list));
        QTest::keyClick(list, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QMenu *menu = popup();
        QVERIFY2(menu, "no menu for the line");
        // Its first item as it reads, without the "&" that marks its letter.
        QCOMPARE(menu->actions().value(0) ? QString(menu->actions().value(0)->text()).remove(QLatin1Char('&')) : QString(),
                 QStringLiteral("Show in File Manager"));
        // Beside the current line, not wherever the pointer is.
        const QRect line = list->visualRect(list->currentIndex()).translated(list->viewport()->mapToGlobal(QPoint()));
        // Both positions are in screen coordinates. The top of the menu must lie less than 40
        // pixels from the middle of the line.
        QVERIFY2(qAbs(menu->geometry().top() - line.center().y()) < 40, qPrintable(QStringLiteral("%1 vs %2").arg(menu->geometry().top()).arg(line.center().y())));
        menu->close();
        // The first menu has to be gone before the second key press, or popup() would find it
        // again and take it for the search field's.
        QTRY_VERIFY(!QApplication::activePopupWidget());

        // The Menu key reaches a field through the platform, which the test does not go through.
        if (key == Qt::Key_Menu)
            return;
        auto *search = log.findChild<QLineEdit *>();
        search->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(search));
        QTest::keyClick(search, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        menu = popup();
        QVERIFY2(menu, "no menu for the search field");
        QStringList items;
        for (QAction *action : menu->actions())
            items.append(action->text());
        // Looks for the word inside the joined texts, as a menu item may also carry an access key
        // mark and a shortcut.
        QVERIFY2(items.join(' ').contains(QStringLiteral("Paste")), qPrintable(items.join(" | ")));
        menu->close();
    }

    // The line's menu offers the line's Undo; pressed together with the line's button (the menu
    // was opened before the button's undo reloaded the log), the move is put back once.
    void theLineMenusUndoAndItsButtonAtOnceUndoOnce()
    {
        Watching watching;
        file(watching.organiserA(), {{"one.pdf", "Docs"}, {"two.pdf", "Docs"}});
        ActivityLogWindow log(watching.model());
        log.resize(700, 500);
        log.show();
        QVERIFY(QTest::qWaitForWindowActive(&log));
        QVERIFY(waitForLoad(log));
        auto *list = log.findChild<QTreeView *>();
        // Fetched while the log still shows the first load, so that the button and the menu below
        // belong to the same state of the list.
        QPushButton *undoTwo = button(log, "Undo", "two.pdf");
        QVERIFY(undoTwo);
        list->setFocus();
        // The line is found through the button itself: its centre is mapped to the screen and back
        // into the list's viewport. Menu and button are then sure to concern the same move,
        // whatever its row number.
        list->setCurrentIndex(list->indexAt(list->viewport()->mapFromGlobal(undoTwo->mapToGlobal(undoTwo->rect().center()))));
        QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
        QMenu *menu = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) != nullptr; }, 2000));
        QAction *undo = nullptr;
        for (QAction *action : menu->actions()) {
            if (QString(action->text()).remove(QLatin1Char('&')) == QStringLiteral("Undo"))
                undo = action;
        }
        QVERIFY(undo && undo->isEnabled());
        // The click and the trigger follow each other with no event handled in between, so the log
        // cannot reload and take the second undo away before it is asked for.
        undoTwo->click();
        undo->trigger();
        menu->close();
        QTRY_VERIFY_WITH_TIMEOUT(FileSystem::exists(watching.a.file("two.pdf")), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(listed(log).value(0), QStringLiteral("# Undo restored 1 item"), 10000);
        // A second undo, queued behind the first, would have run by the time the organiser is idle.
        QTRY_VERIFY_WITH_TIMEOUT(watching.organiserA().phase().is(Organiser::Phase::Kind::Idle), 10000);
        QCOMPARE(listed(log).count(QStringLiteral("# Undo restored 1 item")), 1);
        // Counted among the loaded runs as well, by mode, so a second undo would show even if its
        // heading read differently.
        QCOMPARE(std::count_if(log.runs().begin(), log.runs().end(), [](const RunSnapshot &run) { return run.mode == ActivityMode::Undo; }), 1);
        // The other move of the run stays filed, so neither of the two undos reached beyond its
        // own line.
        QVERIFY(FileSystem::exists(watching.a.file("Docs/one.pdf")));
    }

    void relative_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("expected");
        QTest::newRow("top level") << "/W/a.pdf" << "/W" << "top level";
        // The item's own name is dropped and what remains is the category path below the watched
        // folder.
        QTest::newRow("a category") << "/W/Invoices/2024/a.pdf" << "/W" << "Invoices/2024";
        QTest::newRow("outside the folder") << "/V/a.pdf" << "/W" << "top level";
        // "/Work" begins with the letters "/W" but does not lie inside that folder, so comparing
        // bare prefixes would give a wrong answer.
        QTest::newRow("a folder of similar name") << "/Work/a.pdf" << "/W" << "top level";
        // With no folder to be relative to, the whole path is kept, the item's name included.
        QTest::newRow("no watched folder") << "/W/Invoices/a.pdf" << "" << "/W/Invoices/a.pdf";
    }
    void relative()
    {
        QFETCH(QString, path);
        QFETCH(QString, folder);
        QFETCH(QString, expected);
        QCOMPARE(ActivityLogWindow::relative(path, folder), expected);
    }

    void emptyJournalSaysSoOnceLoaded()
    {
        Watching watching;
        ActivityLogWindow log(watching.model());
        log.show();
        // No event has been handled since show(), so the load cannot have reported back. Until it
        // does, the log must not claim that the journal is empty.
        QVERIFY(!labels(log).contains("No Activity Yet"));
        QVERIFY(waitForLoad(log));
        QVERIFY(labels(log).contains("No Activity Yet"));
        QVERIFY(labels(log).contains("Moves appear here once items are filed. They’re kept for 90 days."));
    }

    void typingQuicklyReadsTheJournalOnce()
    {
        Watching watching;
        file(watching.organiserA(), {{"one.pdf", "Docs"}});
        ActivityLogWindow log(watching.model());
        log.show();
        QVERIFY(waitForLoad(log));
        // Taken as a base, because opening the log has already made a query of its own.
        const int before = log.queryCount();
        // Five keys with no pause between them (no event is handled in between).
        QTest::keyClicks(log.findChild<QLineEdit *>(), "one.p");
        // The keys have only set off the delay before a reload; the journal is not read until it
        // has run out.
        QCOMPARE(log.queryCount(), before);
        QVERIFY(waitForLoad(log));
        // Five keys led to a single read, made with the complete text "one.p".
        QCOMPARE(log.queryCount(), before + 1);
        QCOMPARE(listed(log), (QStringList{"# Filed 1 item after review", "one.pdf"}));
    }

    void aLoadOvertakenByAnotherIsDropped()
    {
        Watching watching(true);
        file(watching.organiserA(), {{"one.pdf", "Docs"}});
        file(watching.organiserB(), {{"song.mp3", "Music"}});
        ActivityLogWindow log(watching.model());
        // With no delay the load for folder B starts right after the selection changes, while the
        // answer for A may still be on its way.
        log.setReloadDelay(std::chrono::milliseconds(0));
        // The selection moves on while the first load is reading the journal.
        bool moved = false;
        connect(&log, &ActivityLogWindow::loadStarted, this, [&] {
            // std::exchange returns the old value, so the selection moves on at the first start
            // only. The second start, caused by that very change, does nothing.
            if (!std::exchange(moved, true))
                watching.model().setSelectedFolderID(watching.idB);
        });
        // Set up before show(), so that it would count the end of either load.
        QSignalSpy finished(&log, &ActivityLogWindow::loadFinished);
        log.show();
        QVERIFY(finished.wait(10000));
        // Let the overtaken read come back too: A's journal answers in order, so once a later
        // question to it is answered, the overtaken read has been answered, and dropped.
        QCOMPARE(log.queryCount(), 2);
        TestSupport::await(watching.organiserA().activity()->runs(1, QString()));
        // Two queries were made but one end was reported, so the answer for folder A was dropped
        // without a signal.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(listed(log), (QStringList{"# Filed 1 item after review", "song.mp3"}));
    }

    void undoRunFromTheLogRestoresItAndTheCardAndLogReload()
    {
        Watching watching;
        Organiser &organiser = watching.organiserA();
        file(organiser, {{"one.pdf", "Docs"}, {"two.pdf", "Docs"}});
        file(organiser, {{"growth 50%.xlsx", "Numbers"}});
        ActivityCard card(watching.model(), [](const QString &) {});
        card.show();
        ActivityLogWindow log(watching.model());
        log.show();
        QVERIFY(waitForLoad(log));
        // Both runs offer their undo, so the title alone would be ambiguous for button(); the
        // heading is given below to pick one.
        QCOMPARE(buttons(log, "Undo Run").size(), 2);

        QPushButton *undoRun = button(log, "Undo Run", "Filed 2 items after review");
        QVERIFY(undoRun && undoRun->isEnabled());
        QTest::mouseClick(undoRun, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(FileSystem::exists(watching.a.file("one.pdf")) && FileSystem::exists(watching.a.file("two.pdf")), 10000);
        QVERIFY(FileSystem::exists(watching.a.file("Numbers/growth 50%.xlsx")));

        // An undo is a run of its own and goes on top. Its moves are listed in reverse, two.pdf
        // before one.pdf, because the last move is taken back first. The run that was undone stays
        // in the list below.
        QTRY_COMPARE_WITH_TIMEOUT(listed(log), (QStringList{"# Undo restored 2 items", "two.pdf", "one.pdf", "# Filed 1 item after review",
                                                            "growth 50%.xlsx", "# Filed 2 items after review", "one.pdf", "two.pdf"}),
                                  10000);
        // The undone run and the undo itself offer nothing more to undo; the other run still does.
        QVERIFY(log.runs()[2].undoneAt);
        QCOMPARE(buttons(log, "Undo Run").size(), 1);
        QVERIFY(button(log, "Undo Run", "Filed 1 item after review"));
        QCOMPARE(buttons(log, "Undo").size(), 1);
        QVERIFY(button(log, "Undo", "growth 50%.xlsx"));
        // The files are back before the organiser reports the end of the undo, so its message is
        // polled for.
        QTRY_VERIFY_WITH_TIMEOUT(watching.organiserA().lastRunMessage()->startsWith("Undid 2 moves"), 10000);
        QVERIFY(labels(card).contains(*watching.organiserA().lastRunMessage()));
    }

    void undoOfOneMoveLeavesTheRestOfItsRun()
    {
        Watching watching;
        file(watching.organiserA(), {{"one.pdf", "Docs"}, {"two.pdf", "Docs"}});
        ActivityLogWindow log(watching.model());
        log.show();
        QVERIFY(waitForLoad(log));
        QCOMPARE(buttons(log, "Undo").size(), 2);

        QTest::mouseClick(button(log, "Undo", "two.pdf"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(FileSystem::exists(watching.a.file("two.pdf")), 10000);
        QVERIFY(FileSystem::exists(watching.a.file("Docs/one.pdf")));
        // The undo is recorded as a second run, which puts the original one at index 1.
        QTRY_COMPARE_WITH_TIMEOUT(log.runs().size(), 2u, 10000);
        const RunSnapshot &filed = log.runs()[1];
        // The run itself is not marked as undone while one of its moves still stands.
        QVERIFY(!filed.undoneAt);
        // The run's entries hold the Docs folder it made besides the two moves, so the moves are
        // looked for at 1 and 2, in either order.
        QVERIFY(filed.entries[1].undoneAt || filed.entries[2].undoneAt);
        // The move undone shows as such; the run can still be undone for the rest.
        QCOMPARE(buttons(log, "Undo").size(), 1);
        QVERIFY(button(log, "Undo", "one.pdf"));
        QVERIFY(button(log, "Undo Run", "Filed 2 items after review"));
        QCOMPARE(listed(log).value(0), "# Undo restored 1 item");
    }

    // A search can list a run far behind the folder's newest hundreds; it is still the folder's own,
    // and its Undo is offered and works.
    void aRunFoundBySearchBehindHundredsOfNewerOnesCanBeUndone()
    {
        Watching watching;
        Organiser &organiser = watching.organiserA();
        const RunSnapshot filed = file(organiser, {{"one.pdf", "Docs"}});
        // These runs are written to the journal alone, with no files behind them. Each is dated a
        // second later than the one before, starting one second after the real run, so all 520 are
        // newer than it.
        for (int i = 0; i < 520; ++i) {
            const QString name = QStringLiteral("later %1.txt").arg(i);
            TestSupport::await(organiser.activity()->record(
                ActivityMode::Incremental,
                {{JournalChange::Kind::Move, QStringLiteral("k%1").arg(i), name, watching.a.file(name), watching.a.file("Later/" + name), ""}},
                std::nullopt, filed.date.addSecs(i + 1)));
        }
        ActivityLogWindow log(watching.model());
        log.show();
        QVERIFY(waitForLoad(log));
        // Without a search the log loads 200 runs. The real one is the 521st from the top and so
        // is not among them.
        QCOMPARE(log.runs().size(), 200u);
        QTest::keyClicks(log.findChild<QLineEdit *>(), QStringLiteral("one.pdf"));
        QTRY_COMPARE_WITH_TIMEOUT(listed(log), (QStringList{"# Filed 1 item after review", "one.pdf"}), 10000);
        // The button must be enabled as well as present, since the log also lists runs whose undo
        // it shows greyed out.
        QPushButton *undo = button(log, "Undo Run", "Filed 1 item after review");
        QVERIFY(undo && undo->isEnabled());
        QTest::mouseClick(undo, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(FileSystem::exists(watching.a.file("one.pdf")), 10000);
    }

    // An Undo in the log goes to the folder that owns the run, also after another folder was
    // selected since the log was loaded.
    void undoReachesTheFolderThatOwnsTheRun_data()
    {
        QTest::addColumn<bool>("oneMove");
        QTest::newRow("whole run") << false;
        QTest::newRow("one move") << true;
    }
    void undoReachesTheFolderThatOwnsTheRun()
    {
        QFETCH(bool, oneMove);
        Watching watching(true);
        file(watching.organiserA(), {{"one.pdf", "Docs"}});
        file(watching.organiserB(), {{"song.mp3", "Music"}});
        ActivityLogWindow log(watching.model());
        log.show();
        QVERIFY(waitForLoad(log));
        QCOMPARE(listed(log), (QStringList{"# Filed 1 item after review", "one.pdf"}));

        // Another folder is selected before the log has read its journal.
        log.setReloadDelay(std::chrono::hours(1));
        // With the next reload an hour away, the log keeps showing the run of folder A while B is
        // already the selected folder.
        watching.model().setSelectedFolderID(watching.idB);
        QCOMPARE(&watching.model().currentOrganiser(), &watching.organiserB());
        QPushButton *undo = oneMove ? button(log, "Undo", "one.pdf") : button(log, "Undo Run", "Filed 1 item after review");
        QVERIFY(undo && undo->isEnabled());
        QTest::mouseClick(undo, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(FileSystem::exists(watching.a.file("one.pdf")), 10000);
        // Had the undo gone to the selected folder, it would have been B's song that moved back.
        QVERIFY(FileSystem::exists(watching.b.file("Music/song.mp3")));
        QVERIFY(watching.organiserB().lastRun());
    }

    void undoIsOfferedOnlyWhereAWatchedFolderOwnsTheRun()
    {
        ModelHarness harness;
        TestSupport::Folder a;
        a.write("one.pdf", "1");
        const QString gone = harness.home.makeFolder("Gone");
        harness.store(a.path());
        const QUuid lost = harness.store(gone);
        // Removed after it was stored and before the model is made, so the model knows of this
        // folder but finds nothing to watch there.
        QVERIFY(QDir().rmdir(gone));
        AppModel &model = harness.make();
        harness.bootstrap();
        Organiser &watched = harness.folder(0)->organiser();
        QVERIFY(watched.isWatching());
        file(watched, {{"one.pdf", "Docs"}});
        // A run of a folder no longer watched at all.
        TestSupport::await(watched.activity()->record(
            ActivityMode::Incremental, {{JournalChange::Kind::Move, "k", "old.txt", "/elsewhere/old.txt", "/elsewhere/Old/old.txt", "x"}},
            std::nullopt, QDateTime::currentDateTime().addDays(-1)));

        // The lost folder's journal is everyone's: it lists both runs, with whole paths.
        model.setSelectedFolderID(lost);
        ActivityLogWindow log(model);
        log.show();
        QVERIFY(waitForLoad(log));
        // The title names the lost folder just "Folder" and not by its former name.
        QCOMPARE(log.windowTitle(), QStringLiteral("Activity Log — \u2068Folder\u2069"));
        // The foreign run was dated a day back, so it comes second. Its mode is incremental, which
        // the heading puts as "automatically".
        QCOMPARE(listed(log), (QStringList{"# Filed 1 item after review", "one.pdf", "# Filed 1 item automatically", "old.txt"}));
        // Row 3 is old.txt, after two headings and one.pdf. No watched folder is at hand to
        // shorten the paths, so both are given whole.
        QCOMPARE(log.findChild<QTreeView *>()->model()->index(3, 0).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("\u2068/elsewhere/old.txt\u2069 → \u2068/elsewhere/Old/old.txt\u2069\nx"));
        // The buttons are there but disabled: button() has to find them first, and a missing one
        // would not pass for a disabled one.
        QVERIFY(!button(log, "Undo Run", "Filed 1 item automatically")->isEnabled());
        QVERIFY(!button(log, "Undo", "old.txt")->isEnabled());
        QPushButton *owned = button(log, "Undo Run", "Filed 1 item after review");
        QVERIFY(owned->isEnabled());
        // The run belongs to the first folder and not to the selected one, and its undo must still
        // reach its owner.
        QTest::mouseClick(owned, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(FileSystem::exists(a.file("one.pdf")), 10000);
    }

    void withNoFolderTheLogListsEveryRunWithNothingToUndo()
    {
        ModelHarness harness;
        AppModel &model = harness.make();
        harness.bootstrap();
        // Even with no folder stored the model has a current organiser, and its journal can be
        // written to directly.
        TestSupport::await(model.currentOrganiser().activity()->record(
            ActivityMode::Incremental, {{JournalChange::Kind::Move, "k", "a.pdf", "/W/a.pdf", "/W/Docs/a.pdf", ""}}, std::nullopt,
            QDateTime::currentDateTime()));
        ActivityLogWindow log(model);
        log.show();
        QVERIFY(waitForLoad(log));
        QCOMPARE(log.windowTitle(), QStringLiteral("Activity Log"));
        QCOMPARE(listed(log), (QStringList{"# Filed 1 item automatically", "a.pdf"}));
        // The reason is empty, so the tip ends after the paths and has no second line.
        QCOMPARE(log.findChild<QTreeView *>()->model()->index(1, 0).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("\u2068/W/a.pdf\u2069 → \u2068/W/Docs/a.pdf\u2069"));
        QVERIFY(!button(log, "Undo Run")->isEnabled());
        QVERIFY(!button(log, "Undo")->isEnabled());
    }

    // A move's third line is its reason, when its bounded line shows anything: a reason of blanks,
    // breaks and direction marks alone makes a line no taller than no reason at all, and one that
    // shows makes it taller; the height follows what is drawn and the description.
    void aMoveIsTallerOnlyForAReasonThatShows()
    {
        ModelHarness harness;
        AppModel &model = harness.make();
        harness.bootstrap();
        // Builds the changes from a name and a reason, so that the four moves differ in nothing
        // that matters to their height but the reason.
        const auto move = [](const QString &name, const QString &reason) {
            return JournalChange{JournalChange::Kind::Move, "k-" + name, name, "/W/" + name, "/W/Docs/" + name, reason};
        };
        // All four go into a single run, which puts them on rows 1 to 4 in this order, below one
        // heading.
        TestSupport::await(model.currentOrganiser().activity()->record(
            ActivityMode::Incremental,
            {move("a.pdf", "Belongs there."), move("b.pdf", QString()), move("c.pdf", QStringLiteral(" \n\t\u202E\u200F ")),
             move("d.pdf", QStringLiteral("\u202E\nx"))},
            std::nullopt, QDateTime::currentDateTime()));
        ActivityLogWindow log(model);
        log.resize(700, 500);
        log.show();
        QVERIFY(waitForLoad(log));
        auto *list = log.findChild<QTreeView *>();
        QCOMPARE(listed(log), (QStringList{"# Filed 4 items automatically", "a.pdf", "b.pdf", "c.pdf", "d.pdf"}));
        // The height as laid out in the list, taken from the view and not from the model.
        const auto height = [&](int row) { return list->visualRect(list->model()->index(row, 0)).height(); };
        const auto reasonShown = [&](int row) {
            // What follows the first line break of the description, which is the reason as
            // displayed; empty when there is no second line.
            return list->model()->index(row, 0).data(Qt::AccessibleDescriptionRole).toString().section(QLatin1Char('\n'), 1);
        };
        QCOMPARE(reasonShown(1), QStringLiteral("Belongs there."));
        QCOMPARE(reasonShown(2), QString());
        QCOMPARE(reasonShown(3), QString());
        // The override and the line break are dropped from this reason and the one visible letter
        // is left, enough to count as a reason.
        QCOMPARE(reasonShown(4), QStringLiteral("x"));
        QVERIFY2(height(1) > height(2), qPrintable(QStringLiteral("%1 against %2").arg(height(1)).arg(height(2))));
        // Blanks, breaks and direction marks leave nothing to draw, so the line must be exactly as
        // tall as the one with no reason.
        QCOMPARE(height(3), height(2));
        QCOMPARE(height(4), height(1));
    }
};

// Widgets need a QApplication, which this macro creates before it runs the test slots.
QTEST_MAIN(ActivityTest)
#include "tst_activity.moc"

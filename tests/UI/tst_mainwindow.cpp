// The main window offscreen, over a real model with real organisers: the status header, the
// sidebar rows, the planning pie, the toolbar per state, the welcome switch, and the two sheets,
// which stay with the folder they were opened for while the selection is held.

#include "../App/ModelHarness.h"
#include "../support/FailingWrites.h"

#include "Runtime/Text.h"
#include "UI/Common/Announcer.h"
#include "UI/Common/ColourScheme.h"
#include "UI/Common/Symbols.h"
#include "UI/MainWindow/FolderRow.h"
#include "UI/MainWindow/FolderSidebar.h"
#include "UI/MainWindow/MainWindow.h"
#include "UI/MainWindow/NewFolderChoiceView.h"
#include "UI/MainWindow/PlanningPie.h"
#include "UI/MainWindow/StatusHeader.h"

#include <QAccessible>
#include <QAction>
#include <QScrollBar>
#include <QDialog>
#include <QDir>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

namespace {

using Kind = FolderState::Kind;
using Phase = Organiser::Phase;

QString tintName(const QColor &colour)
{
    if (colour == Tint::accent())
        return QStringLiteral("accent");
    if (colour == Tint::secondary())
        return QStringLiteral("secondary");
    if (colour == Tint::green())
        return QStringLiteral("green");
    if (colour == Tint::orange())
        return QStringLiteral("orange");
    if (colour == Tint::red())
        return QStringLiteral("red");
    return colour.name();
}

ValidatedPlan planWith(int moves, int changes)
{
    ValidatedPlan plan;
    for (int i = 0; i < moves; ++i)
        plan.accepted.push_back({QStringLiteral("key-%1").arg(i), QStringLiteral("item-%1.txt").arg(i), false, {}, {}, "Docs", true, "Fits.", {}});
    for (int i = 0; i < changes; ++i)
        plan.folderChanges.push_back({QStringLiteral("Old %1").arg(i), ValidatedPlan::FolderChange::Action::Rename, QStringLiteral("New %1").arg(i), "Clearer.", false, {}});
    return plan;
}

void present(WatchedFolder *folder, std::optional<ValidatedPlan> plan)
{
    folder->organiser().setLatestPlan(plan);
    folder->organiser().onPlanChanged();
}

// A sheet body that remembers what it was opened for and can answer like the real ones.
class RecordingBody : public QWidget
{
    Q_OBJECT
public:
    Organiser *organiser = nullptr;
    WatchedFolder *folder = nullptr;
Q_SIGNALS:
    void finished();
};

// A main window over the harness's model, recording the scenes it opens.
struct Window
{
    explicit Window(ModelHarness &harness) : window(*harness.model, recorder(harness), recorder(harness)) {}
    std::function<void(const QString &)> recorder(ModelHarness &harness)
    {
        return [this, &harness](const QString &id) {
            opened.append(id);
            if (!harness.windows.existing.contains(id))
                harness.windows.existing.append(id);
        };
    }
    MainWindow window;
    QStringList opened;
};

bool restored(AppModel &model)
{
    return QTest::qWaitFor([&] {
        if (model.isRestoring())
            return false;
        for (WatchedFolder *folder : model.folders()) {
            // Watching, and its first pass over (until then it settles or plans).
            const Organiser &organiser = folder->organiser();
            if (folder->state().is(Kind::Active) && (!organiser.isWatching() || !organiser.phase().is(Phase::Kind::Idle)))
                return false;
        }
        return true;
    }, 20000);
}

// Shows `window`, waits for the model's folders to come back and watches `folder`: `choice` is
// then the choice offered by the sheet that asks about it, once that sheet is the active window.
// The test has failed when it is not.
void openChoiceSheet(AppModel &model, MainWindow &window, const QString &folder, NewFolderChoiceView *&choice)
{
    choice = nullptr;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QVERIFY(restored(model));
    TestSupport::await(model.addFolder(folder));
    QVERIFY(window.sheet());
    QTRY_VERIFY(window.sheet()->isActiveWindow());
    choice = window.sheet()->findChild<NewFolderChoiceView *>();
    QVERIFY(choice);
}

} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        FailingWrites::failing = false;
        for (QWidget *widget : QApplication::topLevelWidgets())
            delete widget;
    }

    // The header's line, symbol, tint and sentence for every state and phase.
    void headerFollowsStateAndPhase_data()
    {
        QTest::addColumn<StatusHeader::Facts>("facts");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("symbol"); // empty: the pie stands in the slot
        QTest::addColumn<QString>("tint");
        QTest::addColumn<QString>("subtitle");

        const QString planning = QStringLiteral(
            "Reading the items and working out where each one belongs. Nothing moves until you review the plan.");
        const QString filingPlanning =
            QStringLiteral("Reading the items and working out where each one belongs. Every run can be undone.");
        const QString asks = QStringLiteral("Asks before moving new items: each plan waits for you to review.");
        const QString files = QStringLiteral("New items are filed automatically. Every run can be undone.");
        const QString paused = QStringLiteral("This folder is paused. New items wait until you resume.");
        const auto active = [](Phase phase, bool plans = false) {
            StatusHeader::Facts facts;
            facts.state = Kind::Active;
            facts.phase = phase;
            facts.planning = plans;
            facts.watching = true;
            return facts;
        };

        StatusHeader::Facts lost;
        lost.state = Kind::Lost;
        lost.lostText = QStringLiteral("The folder can’t be found.");
        lost.phase = Phase::planning(); // the engine's phase does not matter once access is lost
        lost.planning = true;
        QTest::newRow("lost") << lost << "Folder access lost" << "exclamationmark.triangle.fill" << "orange"
                              << "The folder can’t be found. Click Change… to choose the folder again.";
        StatusHeader::Facts unknown;
        QTest::newRow("starting") << unknown << "Starting…" << "hourglass" << "secondary" << "Restoring folder access.";
        StatusHeader::Facts none;
        none.state = Kind::NotChosen;
        QTest::newRow("no folder") << none << "No folder" << "folder.badge.plus" << "secondary" << "Add a folder to start.";

        QTest::newRow("settling") << active(Phase::settling(QDateTime::currentDateTime()))
                                  << "Waiting for the folder to settle" << "hourglass.circle.fill" << "accent" << asks;
        QTest::newRow("summarising") << active(Phase::summarising(1, 4), true) << "Planning…" << "" << "accent" << planning;
        QTest::newRow("describing") << active(Phase::describing(1), true) << "Planning…" << "" << "accent" << planning;
        QTest::newRow("planning batch") << active(Phase::planningBatch(1, 2), true) << "Planning…" << "" << "accent" << planning;
        QTest::newRow("scanning") << active(Phase::scanning(), true) << "Planning…" << "" << "accent" << planning;
        QTest::newRow("planning") << active(Phase::planning(), true) << "Planning…" << "" << "accent" << planning;
        QTest::newRow("retrying") << active(Phase::retrying("Claude is busy. Retrying in a minute."))
                                  << "Waiting to try again" << "arrow.clockwise.circle.fill" << "orange"
                                  << "Claude is busy. Retrying in a minute.";
        auto failedWhilePaused = active(Phase::failed("Couldn’t read the folder: gone."));
        failedWhilePaused.paused = true;
        QTest::newRow("failed, also paused") << failedWhilePaused << "Something went wrong"
                                             << "exclamationmark.triangle.fill" << "red" << "Couldn’t read the folder: gone.";
        auto idlePaused = active(Phase::idle());
        idlePaused.paused = true;
        QTest::newRow("paused") << idlePaused << "Paused" << "pause.circle.fill" << "secondary" << paused;
        QTest::newRow("watching, asks") << active(Phase::idle()) << "Watching for new items" << "eye.circle.fill" << "green" << asks;
        auto filing = active(Phase::idle());
        filing.asksBeforeMoving = false;
        QTest::newRow("watching, files") << filing << "Watching for new items" << "eye.circle.fill" << "green" << files;
        // Items the model could not plan are counted with what the service said, wherever the
        // folder's own sentence stands; a failure's text stands alone.
        auto refusing = filing;
        refusing.refusals = {3, QStringLiteral("Could not process image.")};
        QTest::newRow("watching, files, 3 refused")
            << refusing << "Watching for new items" << "eye.circle.fill" << "green"
            << files + " 3 items couldn’t be planned and stay where they are for now: Could not process image.";
        auto refusedOne = active(Phase::idle());
        refusedOne.refusals = {1, QStringLiteral("The model declined the request.")};
        QTest::newRow("watching, asks, 1 refused")
            << refusedOne << "Watching for new items" << "eye.circle.fill" << "green"
            << asks + " 1 item couldn’t be planned and stays where it is for now: The model declined the request.";
        auto refusedFailed = active(Phase::failed("Request failed (400) — Your credit balance is too low."));
        refusedFailed.refusals = {2, QStringLiteral("Could not process image.")};
        QTest::newRow("failed, 2 refused") << refusedFailed << "Something went wrong" << "exclamationmark.triangle.fill" << "red"
                                           << "Request failed (400) — Your credit balance is too low.";
        auto filingPlans = active(Phase::planning(), true);
        filingPlans.asksBeforeMoving = false;
        // A folder that files on its own is never told that nothing moves: its plan is filed at once.
        QTest::newRow("files, planning") << filingPlans << "Planning…" << "" << "accent" << filingPlanning;
        auto filingOrganises = filingPlans;
        filingOrganises.manualRun = true; // Organise and Restructure wait for review wherever they run
        QTest::newRow("files, Organise planning") << filingOrganises << "Planning…" << "" << "accent" << planning;
        auto stopped = active(Phase::idle());
        stopped.watching = false;
        QTest::newRow("not watching") << stopped << "Not watching" << "eye.circle.fill" << "green" << asks;
        // A manual run whose first step has not begun: the pie already, the idle line still.
        QTest::newRow("manual run, still idle") << active(Phase::idle(), true) << "Watching for new items" << "" << "accent" << planning;
        QTest::newRow("moving") << active(Phase::moving()) << "Moving items…" << "arrow.right.circle.fill" << "accent" << asks;
        QTest::newRow("undoing") << active(Phase::undoing()) << "Undoing…" << "arrow.uturn.backward.circle.fill" << "accent" << asks;
    }

    void headerFollowsStateAndPhase()
    {
        QFETCH(StatusHeader::Facts, facts);
        QFETCH(QString, title);
        QFETCH(QString, symbol);
        QFETCH(QString, tint);
        QFETCH(QString, subtitle);
        QCOMPARE(StatusHeader::title(facts), title);
        QCOMPARE(StatusHeader::showsPie(facts), symbol.isEmpty());
        if (!symbol.isEmpty()) {
            QCOMPARE(StatusHeader::symbol(facts), symbol);
            QVERIFY(Symbols::isKnown(symbol));
            QCOMPARE(tintName(StatusHeader::tint(facts)), tint);
        }
        QCOMPARE(StatusHeader::subtitle(facts), subtitle);
        QCOMPARE(StatusHeader::showsCountdown(facts), facts.state == Kind::Active && facts.phase.is(Phase::Kind::Settling));
    }

    // A failure whose text came from a server: a hundred thousand lines with control characters.
    void aHugeFailureTextIsShownAsOneShortLine()
    {
        QString huge;
        for (int line = 0; line < 100'000; ++line)
            huge += QStringLiteral("bad\x1b[0m\x07 field %1\r\n").arg(line);
        StatusHeader::Facts facts;
        facts.state = Kind::Active;
        for (const Phase &phase : {Phase::failed(QStringLiteral("Planning failed: ") + huge), Phase::retrying(huge)}) {
            facts.phase = phase;
            const QString subtitle = StatusHeader::subtitle(facts);
            QVERIFY(subtitle.size() <= 2 * Text::statusLineLimit);
            QVERIFY(subtitle.endsWith(Text::ellipsis));
            QVERIFY(!subtitle.contains(QLatin1Char('\n')) && !subtitle.contains(QChar(0x1b)) && !subtitle.contains(QChar(0x07)));
        }
        facts.phase = Phase::idle();
        facts.refusals = {7, huge};
        const QString refused = StatusHeader::subtitle(facts);
        QVERIFY(refused.size() <= 2 * Text::statusLineLimit);
        QVERIFY(refused.contains(QStringLiteral("7 items couldn’t be planned")));
        QVERIFY(!refused.contains(QLatin1Char('\n')) && !refused.contains(QChar(0x1b)) && !refused.contains(QChar(0x07)));
        StatusHeader::Facts lost;
        lost.state = Kind::Lost;
        lost.lostText = huge;
        QVERIFY(StatusHeader::subtitle(lost).size() < 2 * Text::statusLineLimit);
    }

    // The sentence about items the model could not plan is said to screen readers when it comes and
    // when it says something new; not again for the same sentence, nor while a failure or a lost
    // folder has the line to itself.
    void refusalsAreAnnouncedAsTheyCome_data()
    {
        QTest::addColumn<StatusHeader::Facts>("shown");
        QTest::addColumn<StatusHeader::Facts>("now");
        QTest::addColumn<QString>("said");
        StatusHeader::Facts none;
        none.state = Kind::Active;
        auto three = none;
        three.refusals = {3, QStringLiteral("Could not process image.")};
        auto four = three;
        four.refusals.count = 4;
        auto otherReason = three;
        otherReason.refusals.reason = QStringLiteral("The model declined the request.");
        auto threePaused = three;
        threePaused.paused = true;
        auto failed = three;
        failed.phase = Organiser::Phase::failed(QStringLiteral("Request failed (400)."));
        auto lost = three;
        lost.state = Kind::Lost;
        const QString threeSaid = QStringLiteral("3 items couldn’t be planned and stay where they are for now: Could not process image.");
        QTest::newRow("they come") << none << three << threeSaid;
        QTest::newRow("one more") << three << four
                                  << "4 items couldn’t be planned and stay where they are for now: Could not process image.";
        QTest::newRow("another reason") << three << otherReason
                                        << "3 items couldn’t be planned and stay where they are for now: The model declined the request.";
        QTest::newRow("the same again") << three << three << "";
        QTest::newRow("the same, the folder paused") << three << threePaused << "";
        QTest::newRow("they go") << three << none << "";
        QTest::newRow("a failure has the line") << none << failed << "";
        QTest::newRow("the failure ends") << failed << three << threeSaid;
        QTest::newRow("a lost folder") << none << lost << "";
    }
    void refusalsAreAnnouncedAsTheyCome()
    {
        QFETCH(StatusHeader::Facts, shown);
        QFETCH(StatusHeader::Facts, now);
        QFETCH(QString, said);
        QCOMPARE(StatusHeader::announcement(shown, now).value_or(QString()), said);
        if (!said.isEmpty())
            QVERIFY(StatusHeader::subtitle(now).endsWith(said));
    }

    // What the accessibility bridge reads when the announcer speaks: a notification coming to show
    // (the widget's show is what Qt tells the bridge), named by the sentence; nothing while its
    // window is closed, and nothing left once the sentence goes.
    void anAnnouncementComesToShowAsANotification()
    {
        class Shows : public QObject
        {
        public:
            QStringList said;

        protected:
            bool eventFilter(QObject *watched, QEvent *event) override
            {
                if (event->type() == QEvent::Show) {
                    QAccessibleInterface *item = QAccessible::queryAccessibleInterface(watched);
                    said.append(item && item->role() == QAccessible::Notification ? item->text(QAccessible::Name)
                                                                                  : QStringLiteral("not a notification"));
                }
                return false;
            }
        } shows;
        QWidget window;
        auto *announcer = new Announcer(&window);
        announcer->installEventFilter(&shows);
        announcer->say(QStringLiteral("said while closed"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(announcer->isHidden());
        announcer->say(QStringLiteral("3 items couldn’t be planned"));
        announcer->say(QStringLiteral("4 items couldn’t be planned"));
        QCOMPARE(shows.said, (QStringList{QStringLiteral("3 items couldn’t be planned"), QStringLiteral("4 items couldn’t be planned")}));
        QVERIFY(announcer->isVisible());
        QCOMPARE(announcer->focusPolicy(), Qt::NoFocus);
        announcer->say(QString());
        QVERIFY(announcer->isHidden());
        QVERIFY(announcer->said().isEmpty());
    }

    void countdownReadsMinutesAndSeconds_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("passed") << qint64(-5) << "0:00";
        QTest::newRow("zero") << qint64(0) << "0:00";
        QTest::newRow("seconds") << qint64(9) << "0:09";
        QTest::newRow("minutes") << qint64(600) << "10:00";
        QTest::newRow("just under an hour") << qint64(3599) << "59:59";
        QTest::newRow("hours") << qint64(3723) << "1:02:03";
    }

    void countdownReadsMinutesAndSeconds()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(StatusHeader::countdown(seconds), text);
    }

    void rowFollowsStateAndOrganiser_data()
    {
        QTest::addColumn<FolderRow::Facts>("facts");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("tint");
        QTest::addColumn<int>("badge");

        const auto active = [] {
            FolderRow::Facts facts;
            facts.state = Kind::Active;
            return facts;
        };
        FolderRow::Facts starting;
        QTest::newRow("starting") << starting << "Starting…" << "folder" << "secondary" << 0;
        FolderRow::Facts notChosen;
        notChosen.state = Kind::NotChosen;
        QTest::newRow("not chosen") << notChosen << "Starting…" << "folder" << "secondary" << 0;
        FolderRow::Facts lost;
        lost.state = Kind::Lost;
        lost.planCount = 4; // the badge does not depend on the state
        lost.paused = true;
        QTest::newRow("lost with a plan") << lost << "Access lost" << "exclamationmark.triangle.fill" << "orange" << 4;
        auto planning = active();
        planning.planningStatus = QStringLiteral("Planning…");
        planning.planCount = 3;
        planning.failed = true;
        QTest::newRow("planning over a plan") << planning << "Planning…" << "folder.fill" << "accent" << 0;
        auto failedPaused = active();
        failedPaused.failed = true;
        failedPaused.paused = true;
        QTest::newRow("failed and paused") << failedPaused << "Needs attention" << "pause.circle" << "secondary" << 0;
        auto paused = active();
        paused.paused = true;
        paused.planCount = 2;
        QTest::newRow("paused with a plan") << paused << "Paused" << "pause.circle" << "secondary" << 2;
        auto waiting = active();
        waiting.planCount = 3;
        waiting.filedToday = 5;
        QTest::newRow("plan waiting") << waiting << "Plan waiting" << "folder.fill" << "accent" << 3;
        QTest::newRow("watching") << active() << "Watching" << "folder.fill" << "accent" << 0;
        auto filedOne = active();
        filedOne.filedToday = 1;
        QTest::newRow("filed one") << filedOne << "Filed 1 today" << "folder.fill" << "accent" << 0;
        auto filedMany = active();
        filedMany.filedToday = 1234;
        QTest::newRow("filed many, grouped as every count") << filedMany << "Filed 1,234 today" << "folder.fill" << "accent" << 0;
    }

    void rowFollowsStateAndOrganiser()
    {
        QFETCH(FolderRow::Facts, facts);
        QFETCH(QString, status);
        QFETCH(QString, symbol);
        QFETCH(QString, tint);
        QFETCH(int, badge);
        QCOMPARE(FolderRow::status(facts), status);
        QCOMPARE(FolderRow::symbol(facts), symbol);
        QVERIFY(Symbols::isKnown(symbol));
        QCOMPARE(tintName(FolderRow::tint(facts)), tint);
        QCOMPARE(FolderRow::badge(facts), badge);
    }

    void pieHelpRoundsHalvesAwayFromZero_data()
    {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QString>("help");
        QTest::newRow("none") << 0.0 << "Planning, about 0% done";
        QTest::newRow("an eighth") << 0.125 << "Planning, about 13% done";
        QTest::newRow("half a percent") << 0.005 << "Planning, about 1% done";
        QTest::newRow("asking the model") << 0.97 << "Planning, about 97% done";
        QTest::newRow("all") << 1.0 << "Planning, about 100% done";
    }

    void pieHelpRoundsHalvesAwayFromZero()
    {
        QFETCH(double, fraction);
        QFETCH(QString, help);
        QCOMPARE(PlanningPie::helpText(fraction), help);
    }

    void wedgeGrowsClockwiseFromTwelve()
    {
        const QRectF square(0, 0, 100, 100);
        QVERIFY(PlanningPie::wedge(square, 0).isEmpty());
        QVERIFY(PlanningPie::wedge(square, -0.5).isEmpty());

        // A quarter: from twelve to three o'clock, the top right quadrant.
        const QPainterPath quarter = PlanningPie::wedge(square, 0.25);
        QVERIFY(quarter.contains(QPointF(75, 25)));
        QVERIFY(!quarter.contains(QPointF(25, 25)));
        QVERIFY(!quarter.contains(QPointF(75, 75)));
        // A half: the right half.
        const QPainterPath half = PlanningPie::wedge(square, 0.5);
        QVERIFY(half.contains(QPointF(75, 75)) && half.contains(QPointF(75, 25)));
        QVERIFY(!half.contains(QPointF(25, 50)));
        // One or more: the whole disc.
        for (const double whole : {1.0, 1.7}) {
            const QPainterPath disc = PlanningPie::wedge(square, whole);
            QVERIFY(disc.contains(QPointF(25, 50)) && disc.contains(QPointF(75, 50)));
            QCOMPARE(disc.boundingRect().toRect(), QRect(0, 0, 100, 100));
        }
        // Wider than tall: radius half the height, centred.
        const QPainterPath wide = PlanningPie::wedge(QRectF(0, 0, 200, 100), 1.0);
        QCOMPARE(wide.boundingRect().toRect(), QRect(50, 0, 100, 100));
    }

    // Before the restore ends the cards show "Starting…" with the idle organiser's disabled runs;
    // afterwards, with no folder, only the welcome steps, with no toolbar.
    void welcomeOnlyOnceNothingIsRestored()
    {
        ModelHarness harness;
        AppModel &model = harness.make();
        MainWindow window(model, [](const QString &) {}, [](const QString &) {});
        QCOMPARE(window.detail()->currentIndex(), 1);
        QCOMPARE(window.statusHeader()->shownTitle(), QStringLiteral("Starting…"));
        QCOMPARE(window.statusHeader()->shownSymbol(), QStringLiteral("hourglass"));
        QCOMPARE(window.windowTitle(), QStringLiteral("Kelvory"));
        QVERIFY(!window.toolbar()->isHidden());
        QVERIFY(window.organiseAction()->isVisible() && !window.organiseAction()->isEnabled());
        QVERIFY(window.restructureAction()->isVisible() && !window.restructureAction()->isEnabled());
        QVERIFY(!window.stopPlanningAction()->isVisible());
        QCOMPARE(window.pauseAction()->toolTip(),
                 QStringLiteral("Pause “”: new items in this folder wait until you resume. Other folders keep going."));
        // With no folder the toggle writes nothing: it keeps showing the global pause.
        window.pauseAction()->trigger();
        QVERIFY(!window.pauseAction()->isChecked());
        QVERIFY(!harness.settings->isPaused());

        window.show();
        QVERIFY(restored(model));
        QVERIFY(MainWindow::showsWelcome(model));
        QCOMPARE(window.detail()->currentIndex(), 0);
        QVERIFY(window.toolbar()->isHidden());
        QCOMPARE(window.windowTitle(), QStringLiteral("Kelvory"));
    }

    // Watching, paused and lost folders in the sidebar and the header, following the selection.
    void rowsAndHeaderFollowRealFolders()
    {
        ModelHarness harness;
        TestSupport::Folder watching, paused;
        const QString gone = harness.home.makeFolder(QStringLiteral("Gone"));
        harness.store(watching.path());
        const QUuid pausedID = harness.store(paused.path());
        harness.store(gone);
        QDir(gone).removeRecursively();
        AppModel &model = harness.make();
        Window shown(harness);
        MainWindow &window = shown.window;
        window.show();
        QVERIFY(restored(model));
        model.setSelectedFolderID(pausedID);
        model.setPaused(true);
        model.setSelectedFolderID(std::nullopt);

        const QList<FolderRow *> rows = window.sidebar()->rows();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0]->shownName(), QDir(watching.path()).dirName());
        QCOMPARE(rows[0]->shownStatus(), QStringLiteral("Watching"));
        QCOMPARE(rows[0]->shownSymbol(), QStringLiteral("folder.fill"));
        QCOMPARE(rows[0]->toolTip(), watching.path());
        QCOMPARE(rows[1]->shownStatus(), QStringLiteral("Paused"));
        QCOMPARE(rows[1]->shownSymbol(), QStringLiteral("pause.circle"));
        // Lost before it was ever reached in this run: no place known, so no name either.
        QCOMPARE(rows[2]->shownName(), QStringLiteral("Folder"));
        QCOMPARE(rows[2]->toolTip(), QString());
        QCOMPARE(rows[2]->shownStatus(), QStringLiteral("Access lost"));
        QCOMPARE(rows[2]->shownSymbol(), QStringLiteral("exclamationmark.triangle.fill"));
        // The list reads each row by its name and status.
        QCOMPARE(window.sidebar()->list()->item(1)->data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("Paused"));

        // No stored selection: the first folder shows as selected, and the window is about it.
        QCOMPARE(window.sidebar()->list()->currentRow(), 0);
        QCOMPARE(window.windowTitle(), "\u2068" + QDir(watching.path()).dirName() + "\u2069");
        QCOMPARE(window.statusHeader()->shownTitle(), QStringLiteral("Watching for new items"));
        QCOMPARE(window.statusHeader()->shownSymbol(), QStringLiteral("eye.circle.fill"));
        QCOMPARE(window.statusHeader()->shownSubtitle(),
                 QStringLiteral("Asks before moving new items: each plan waits for you to review."));
        QVERIFY(window.organiseAction()->isEnabled());
        QCOMPARE(window.pauseAction()->text(), QStringLiteral("Pause"));

        // Choosing a row selects its folder; the header and the toolbar follow.
        window.sidebar()->list()->setCurrentRow(1);
        QCOMPARE(model.selectedFolderID(), std::optional<QUuid>(pausedID));
        QCOMPARE(window.statusHeader()->shownTitle(), QStringLiteral("Paused"));
        QCOMPARE(window.pauseAction()->text(), QStringLiteral("Resume"));
        QVERIFY(window.pauseAction()->isChecked());
        QCOMPARE(window.pauseAction()->toolTip(),
                 QStringLiteral("Resume “\u2068%1\u2069”: start filing new items in this folder again.").arg(QDir(paused.path()).dirName()));
        // Resuming from the toolbar resumes that folder only.
        window.pauseAction()->trigger();
        QVERIFY(!model.folders().at(1)->organiser().isPaused());
        QCOMPARE(rows[1]->shownStatus(), QStringLiteral("Watching"));

        window.sidebar()->list()->setCurrentRow(2);
        QCOMPARE(window.statusHeader()->shownTitle(), QStringLiteral("Folder access lost"));
        QVERIFY(window.statusHeader()->shownSubtitle().endsWith(QStringLiteral(" Click Change… to choose the folder again.")));
        QCOMPARE(window.windowTitle(), QStringLiteral("\u2068Folder\u2069"));
        QVERIFY(!window.organiseAction()->isEnabled());

        // The row's menu: the file manager only for a folder that can be reached.
        const auto menuOf = [&](WatchedFolder *folder) {
            window.sidebar()->showRowMenu(*folder, QPoint(0, 0));
            QMenu *menu = window.sidebar()->findChildren<QMenu *>().last();
            QStringList entries;
            for (QAction *action : menu->actions())
                entries.append(action->isSeparator() ? QStringLiteral("—") : action->text() + (action->isEnabled() ? "" : " (off)"));
            menu->close();
            return entries;
        };
        QCOMPARE(menuOf(model.folders().at(2)),
                 (QStringList{"Show in File Manager (off)", "—", "Stop Watching “\u2068Folder\u2069”…"}));
        QCOMPARE(menuOf(model.folders().at(0)),
                 (QStringList{"Show in File Manager", "—", QStringLiteral("Stop Watching “\u2068%1\u2069”…").arg(QDir(watching.path()).dirName())}));

        // A click below the rows clears the stored selection; the first folder shows again.
        QListWidget *list = window.sidebar()->list();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(20, list->viewport()->height() - 5));
        QCOMPARE(model.selectedFolderID(), std::nullopt);
        QCOMPARE(list->currentRow(), 0);

        // A plan waiting: its count as the badge; planning hides it again.
        present(model.folders().at(0), planWith(2, 1));
        QCOMPARE(rows[0]->shownStatus(), QStringLiteral("Plan waiting"));
        QCOMPARE(rows[0]->shownBadge(), 3);
        present(model.folders().at(0), std::nullopt);
        QCOMPARE(rows[0]->shownBadge(), 0);
    }

    void settlingCountsDownToThePass()
    {
        ModelHarness harness;
        TestSupport::Folder folder;
        harness.store(folder.path());
        AppModel &model = harness.make();
        // The engine's clock runs ten seconds ahead in the harness: the header must count on it.
        MainWindow window(model, [](const QString &) {}, [](const QString &) {});
        window.show();
        QVERIFY(restored(model));
        Organiser &organiser = model.currentOrganiser();
        organiser.scheduleRun(600); // 600 engine seconds of 0.1 s: a minute
        QCOMPARE(window.statusHeader()->shownTitle(), QStringLiteral("Waiting for the folder to settle"));
        QCOMPARE(window.statusHeader()->shownSymbol(), QStringLiteral("hourglass.circle.fill"));
        const QString countdown = window.statusHeader()->shownCountdown();
        QVERIFY2(countdown == QLatin1String("1:00") || countdown == QLatin1String("0:59"), qPrintable(countdown));
        // Pausing cancels the pass: the header says so and the countdown goes.
        model.setPaused(true);
        QCOMPARE(window.statusHeader()->shownTitle(), QStringLiteral("Paused"));
        QCOMPARE(window.statusHeader()->shownCountdown(), QString());
    }

    // A manual run: the pie in the header and the row, "Stop Planning" in place of the run
    // buttons; the pie asks only while it is on screen; stopping brings the buttons back.
    void planningShowsThePieAndStopPlanning()
    {
        ModelHarness harness;
        TestSupport::Folder folder;
        folder.write(QStringLiteral("notes.txt"), "Some notes.");
        folder.makeFolder(QStringLiteral("Invoices"));
        harness.store(folder.path());
        AppModel &model = harness.make();
        MainWindow window(model, [](const QString &) {}, [](const QString &) {});
        window.show();
        QVERIFY(restored(model));
        // Every request hangs: the run stays in flight until it is stopped.
        harness.api.answer = {};
        harness.api.server.responder = [](const LocalHTTPServer::Request &) {
            return LocalHTTPServer::Reply{LocalHTTPServer::Reply::Kind::Hang, 0, {}, {}, 0};
        };
        Organiser &organiser = model.currentOrganiser();

        window.organiseAction()->trigger();
        QVERIFY(organiser.isManualRunActive());
        QVERIFY(window.stopPlanningAction()->isVisible());
        QVERIFY(!window.organiseAction()->isVisible() && !window.restructureAction()->isVisible());
        PlanningPie *pie = window.statusHeader()->pie();
        QVERIFY(pie);
        QCOMPARE(window.statusHeader()->shownSubtitle(),
                 QStringLiteral("Reading the items and working out where each one belongs. Nothing moves until you review the plan."));
        FolderRow *row = window.sidebar()->rows().at(0);
        QCOMPARE(row->shownStatus(), QStringLiteral("Planning…"));
        QVERIFY(row->pie());

        // The pie shows the organiser's estimate at the tick, and its help the rounded percentage.
        QTRY_VERIFY(organiser.phase().is(Phase::Kind::Describing) || organiser.phase().is(Phase::Kind::Planning)
                    || organiser.phase().is(Phase::Kind::PlanningBatch));
        QCOMPARE(window.statusHeader()->shownTitle(), QStringLiteral("Planning…"));
        pie->refresh();
        const double expected = organiser.progress(organiser.clock.now()).value_or(-1);
        QVERIFY(expected >= 0 && expected <= 0.97);
        QVERIFY(std::abs(pie->fraction() - expected) < 0.02);
        QCOMPARE(pie->toolTip(), PlanningPie::helpText(pie->fraction()));

        QVERIFY(pie->isTicking());
        window.hide();
        QVERIFY(!pie->isTicking());
        window.show();
        QVERIFY(pie->isTicking());

        // The run ends first; the header and the row follow when the organiser says so.
        window.stopPlanningAction()->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!organiser.isManualRunActive(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!window.statusHeader()->pie() && !row->pie(), 20000);
        QVERIFY(!window.stopPlanningAction()->isVisible());
        QVERIFY(window.organiseAction()->isVisible());
        QVERIFY(organiser.latestPlan() == std::nullopt);
        QVERIFY(organiser.lastRunMessage().value_or(QString()).contains(QStringLiteral("nothing moved")));
    }

    // A failed run needs attention; a run waiting to retry does not.
    void failedAndRetryingRuns_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("row");
        QTest::newRow("refused") << 400 << "Something went wrong" << "exclamationmark.triangle.fill" << "Needs attention";
        QTest::newRow("overloaded") << 529 << "Waiting to try again" << "arrow.clockwise.circle.fill" << "Watching";
    }

    void failedAndRetryingRuns()
    {
        QFETCH(int, status);
        QFETCH(QString, title);
        QFETCH(QString, symbol);
        QFETCH(QString, row);
        ModelHarness harness;
        TestSupport::Folder folder;
        folder.makeFolder(QStringLiteral("Invoices"));
        folder.write(QStringLiteral("notes.txt"), "Some notes.");
        harness.store(folder.path());
        AppModel &model = harness.make();
        MainWindow window(model, [](const QString &) {}, [](const QString &) {});
        window.show();
        QVERIFY(restored(model));
        harness.api.server.responder = [status](const LocalHTTPServer::Request &) { return FakeMessagesAPI::status(status); };

        // What the window shows the moment the run has ended (a pass may be scheduled right after).
        Organiser &organiser = model.currentOrganiser();
        QStringList seen;
        QObject::connect(&organiser, &Organiser::manualRunActiveChanged, &window, [&] {
            if (!organiser.isManualRunActive()) {
                seen = {window.statusHeader()->shownTitle(), window.statusHeader()->shownSymbol(),
                        window.statusHeader()->shownSubtitle(), window.sidebar()->rows().at(0)->shownStatus(),
                        organiser.phase().text};
            }
        });
        window.organiseAction()->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!seen.isEmpty(), 20000);
        QCOMPARE(seen.at(0), title);
        QCOMPARE(seen.at(1), symbol);
        QCOMPARE(seen.at(2), seen.at(4));
        QVERIFY(!seen.at(2).isEmpty());
        QCOMPARE(seen.at(3), row);
    }

    // A store that cannot be written at the start (here: every write fails, as on a full disk) is
    // said where the folder's state is shown, with the retry, and the folder waits; once writes
    // work again the retry starts it.
    void aStoreThatCannotBeWrittenIsShownAndWaitedFor_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void aStoreThatCannotBeWrittenIsShownAndWaitedFor()
    {
        QFETCH(bool, dark);
        const QPalette palette = QApplication::palette();
        if (dark)
            QApplication::setPalette(ColourScheme::dark(palette));
        FailingWrites::install();
        ModelHarness harness;
        TestSupport::Folder folder;
        harness.store(folder.path());
        FailingWrites::failing = true;
        AppModel &model = harness.make();
        MainWindow window(model, [](const QString &) {}, [](const QString &) {});
        window.resize(860, 720);
        window.show();
        harness.bootstrap();
        const QString expected = QStringLiteral("Kelvory’s store can’t be written to: the disk is full. Nothing is read, "
                                                "planned or moved until it can. Retrying in a minute.");
        QTRY_COMPARE_WITH_TIMEOUT(window.statusHeader()->shownSubtitle(), expected, 20000);
        QCOMPARE(window.statusHeader()->shownTitle(), QStringLiteral("Waiting to try again"));
        QVERIFY(harness.windows.alerts.isEmpty());
        if (!qEnvironmentVariableIsEmpty("KELVORY_SCREENSHOTS"))
            QVERIFY(window.grab().save(qEnvironmentVariable("KELVORY_SCREENSHOTS")
                                       + (dark ? QStringLiteral("/main-store-waits-dark.png") : QStringLiteral("/main-store-waits.png"))));
        FailingWrites::failing = false;
        QTRY_VERIFY_WITH_TIMEOUT(model.currentOrganiser().isWatching(), 20000);
        QApplication::setPalette(palette);
    }

    // Items the model could not plan are counted where the folder's state is shown, with what the
    // service said, and the count follows the folder's own items.
    void refusedItemsAreCountedInTheHeader()
    {
        ModelHarness harness;
        TestSupport::Folder folder;
        harness.store(folder.path());
        AppModel &model = harness.make();
        MainWindow window(model, [](const QString &) {}, [](const QString &) {});
        window.resize(860, 720);
        window.show();
        QVERIFY(restored(model));
        model.currentOrganiser().clock.now = [] { return QDateTime::currentDateTime().addSecs(10); };
        auto original = harness.api.server.responder;
        harness.api.server.responder = [original](const LocalHTTPServer::Request &request) {
            if (request.body.contains("submit_move_plan") && request.body.contains("UNREADABLE-PICTURE"))
                return LocalHTTPServer::Reply{LocalHTTPServer::Reply::Kind::Answer, 400, {{"content-type", "application/json"}},
                                              R"({"type":"error","error":{"type":"invalid_request_error","message":"Could not process image."}})", 0};
            return original(request);
        };
        folder.write(QStringLiteral("scan 1.txt"), "UNREADABLE-PICTURE one");
        folder.write(QStringLiteral("scan 2.txt"), "UNREADABLE-PICTURE two");
        folder.write(QStringLiteral("notes.txt"), "Some notes.");
        const QString expected = QStringLiteral("Asks before moving new items: each plan waits for you to review. 2 items "
                                                "couldn\u2019t be planned and stay where they are for now: Could "
                                                "not process image.");
        QTRY_COMPARE_WITH_TIMEOUT(window.statusHeader()->shownSubtitle(), expected, 30000);
        QCOMPARE(window.statusHeader()->shownTitle(), QStringLiteral("Watching for new items"));
        if (!qEnvironmentVariableIsEmpty("KELVORY_SCREENSHOTS"))
            QVERIFY(window.grab().save(qEnvironmentVariable("KELVORY_SCREENSHOTS") + QStringLiteral("/main-refused.png")));

        // Said to screen readers as it came, whatever has the keyboard.
        QCOMPARE(window.statusHeader()->announced(),
                 QStringLiteral("2 items couldn\u2019t be planned and stay where they are for now: Could not process image."));

        QVERIFY(QFile::remove(folder.file(QStringLiteral("scan 2.txt"))));
        QTRY_VERIFY_WITH_TIMEOUT(window.statusHeader()->shownSubtitle().contains(QStringLiteral(" 1 item couldn\u2019t be planned")), 30000);
        QCOMPARE(window.statusHeader()->announced(),
                 QStringLiteral("1 item couldn\u2019t be planned and stays where it is for now: Could not process image."));
    }

    // The Restructure setup is opened for the folder selected then. A plan arriving meanwhile
    // for another folder waits: the selection stays, and the sheet's run reaches its own folder.
    void restructureSheetKeepsItsFolderWhileAPlanArrives()
    {
        ModelHarness harness;
        TestSupport::Folder first, second;
        const QUuid firstID = harness.store(first.path());
        const QUuid secondID = harness.store(second.path());
        AppModel &model = harness.make();
        Window shown(harness);
        MainWindow &window = shown.window;
        QPointer<RecordingBody> body;
        window.sheetBodies.restructure = [&body](AppModel &, Organiser &organiser, QWidget *parent) -> QWidget * {
            auto *made = new RecordingBody;
            made->setParent(parent);
            made->organiser = &organiser;
            body = made;
            return made;
        };
        window.show();
        QVERIFY(restored(model));
        Organiser &firstOrganiser = model.folders().at(0)->organiser();

        window.restructureAction()->trigger();
        QVERIFY(window.sheet() && window.sheet()->isVisible());
        QVERIFY(window.sheet()->isModal());
        QCOMPARE(body->organiser, &firstOrganiser);
        QVERIFY(model.isSelectionHeld());

        present(model.folders().at(1), planWith(1, 0));
        QCOMPARE(model.selectedFolderID().value_or(firstID), firstID);
        QCOMPARE(&model.currentOrganiser(), &firstOrganiser);
        QVERIFY(!shown.opened.contains(QStringLiteral("plan")));
        QCOMPARE(window.sheetOrganiser(), &firstOrganiser);

        // Dismissed in any way: the request is over, and the waiting plan is presented now.
        window.sheet()->reject();
        QVERIFY(!model.restructureRequested());
        QTRY_VERIFY(!window.sheet());
        QVERIFY(!model.isSelectionHeld());
        QCOMPARE(model.selectedFolderID(), std::optional<QUuid>(secondID));
        QVERIFY(shown.opened.contains(QStringLiteral("plan")));

        // Asked for again, the sheet opens again, fresh, for the folder selected now.
        model.setRestructureRequested(true);
        QVERIFY(window.sheet());
        QCOMPARE(body->organiser, &model.folders().at(1)->organiser());
        // The model ending the request takes the sheet down.
        model.setRestructureRequested(false);
        QTRY_VERIFY(!window.sheet());
    }

    // New folders' choices come one after another; only an answer ends one, and the answer
    // reaches the folder the sheet was opened for.
    void newFolderChoicesComeOneAfterAnother()
    {
        ModelHarness harness;
        TestSupport::Folder watched, first, second;
        harness.store(watched.path());
        AppModel &model = harness.make();
        Window shown(harness);
        MainWindow &window = shown.window;
        QList<WatchedFolder *> asked;
        window.sheetBodies.newFolderChoice = [&asked](AppModel &, WatchedFolder &folder, QWidget *parent) -> QWidget * {
            auto *body = new RecordingBody;
            body->setParent(parent);
            body->folder = &folder;
            asked.append(&folder);
            return body;
        };
        window.show();
        QVERIFY(restored(model));

        TestSupport::await(model.addFolder(first.path()));
        TestSupport::await(model.addFolder(second.path()));
        QCOMPARE(model.folders().size(), 3);
        WatchedFolder *firstFolder = model.folders().at(1);
        WatchedFolder *secondFolder = model.folders().at(2);
        QVERIFY(window.sheet());
        QCOMPARE(asked, QList<WatchedFolder *>{firstFolder});
        QCOMPARE(window.sheetFolder(), firstFolder);

        // Escape and the close button do not end it.
        window.sheet()->reject();
        window.sheet()->close();
        QVERIFY(window.sheet() && window.sheet()->isVisible());

        // The second folder was added while the first's question was up: the selection stays with
        // the first until it is answered.
        QCOMPARE(model.selectedFolder(), firstFolder);
        model.answerNewFolder(*firstFolder, false);
        QTRY_COMPARE(window.sheetFolder(), secondFolder);
        QCOMPARE(asked, (QList<WatchedFolder *>{firstFolder, secondFolder}));
        QCOMPARE(model.selectedFolder(), secondFolder);
        model.answerNewFolder(*secondFolder, false);
        QTRY_VERIFY(!window.sheet());
        QVERIFY(!model.isSelectionHeld());
    }

    // A Restructure setup whose folder stops being watched goes with it, before its body could
    // reach the organiser that goes too.
    void removingTheSheetsFolderTakesTheSheetAway()
    {
        ModelHarness harness;
        TestSupport::Folder first, second;
        harness.store(first.path());
        harness.store(second.path());
        AppModel &model = harness.make();
        MainWindow window(model, [](const QString &) {}, [](const QString &) {});
        window.sheetBodies.restructure = [](AppModel &, Organiser &organiser, QWidget *parent) -> QWidget * {
            auto *body = new RecordingBody;
            body->setParent(parent);
            body->organiser = &organiser;
            return body;
        };
        window.show();
        QVERIFY(restored(model));
        model.setRestructureRequested(true);
        QVERIFY(window.sheet());
        QPointer<WatchedFolder> removed = model.folders().at(0);

        harness.windows.answer = true; // "Stop Watching"
        TestSupport::await(model.removeFolder(removed));
        QTRY_VERIFY(removed.isNull());
        QVERIFY(!window.sheet());
        QVERIFY(!model.restructureRequested());
        QVERIFY(!model.isSelectionHeld());
        QCOMPARE(window.sidebar()->rows().size(), 1);
    }

    // The real new-folder choice in its sheet: "Watch" answers for its folder and ends the sheet.
    void answeringTheChoiceEndsItsSheet()
    {
        ModelHarness harness;
        TestSupport::Folder added;
        added.write(QStringLiteral("old.txt"), "old");
        AppModel &model = harness.make();
        MainWindow window(model, [](const QString &) {}, [](const QString &) {});
        NewFolderChoiceView *choice = nullptr;
        openChoiceSheet(model, window, added.path(), choice);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(window.sheet()->width(), 480);
        choice->watchButton()->click();
        QTRY_VERIFY(!window.sheet());
        QVERIFY(model.newFolderQueue().isEmpty());
        QVERIFY(!model.currentOrganiser().isManualRunActive());
    }

    // A newly watched empty folder has nothing to tidy: its sheet starts on "Watch", and Return
    // watches; nothing is planned.
    void theChoiceSheetOfAnEmptyFolderStartsOnWatch()
    {
        ModelHarness harness;
        TestSupport::Folder parent;
        const QString added = parent.makeFolder(QStringLiteral("Empty"));
        AppModel &model = harness.make();
        MainWindow window(model, [](const QString &) {}, [](const QString &) {});
        NewFolderChoiceView *choice = nullptr;
        openChoiceSheet(model, window, added, choice);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(choice->watchButton()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(!window.sheet());
        QVERIFY(model.newFolderQueue().isEmpty());
        QVERIFY(!model.currentOrganiser().isManualRunActive());
        QVERIFY(!model.currentOrganiser().latestPlan());
    }

    // The choice sheet is read out with the folder it asks about and its question, and the keyboard
    // starts on an answer: the default one with a key, "Watch" without (Return then does nothing,
    // Space answers).
    void theChoiceSheetNamesItsFolderAndStartsOnAnAnswer_data()
    {
        QTest::addColumn<bool>("hasKey");
        QTest::newRow("with a key") << true;
        QTest::newRow("without a key") << false;
    }
    void theChoiceSheetNamesItsFolderAndStartsOnAnAnswer()
    {
        QFETCH(bool, hasKey);
        ModelHarness harness(hasKey);
        TestSupport::Folder parent;
        const QString added = parent.makeFolder(QStringLiteral("Receipts"));
        parent.write(QStringLiteral("Receipts/old.txt"), "old");
        AppModel &model = harness.make();
        MainWindow window(model, [](const QString &) {}, [](const QString &) {});
        NewFolderChoiceView *choice = nullptr;
        openChoiceSheet(model, window, added, choice);
        if (QTest::currentTestFailed())
            return;

        const QString spoken = QAccessible::queryAccessibleInterface(window.sheet())->text(QAccessible::Name);
        QCOMPARE(spoken, QStringLiteral("Now watching “\u2068Receipts\u2069”. It already has 1 item. What would you like to do with them?"));

        QAbstractButton *first = hasKey ? static_cast<QAbstractButton *>(choice->tidyButton()) : choice->watchButton();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(first));
        if (hasKey)
            return; // Return there tidies, as the answers' own tests show
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(window.sheet() && window.sheet()->isVisible());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QTRY_VERIFY(!window.sheet());
        QVERIFY(model.newFolderQueue().isEmpty());
        QVERIFY(!model.currentOrganiser().isManualRunActive());
    }

    // A name longer than the sidebar is shortened with "…" in the row, whole in the row's tooltip
    // and for a screen reader, and the list never scrolls sideways.
    void aLongNameIsShortenedNotScrolled()
    {
        ModelHarness harness;
        TestSupport::Folder parent;
        const QString name = QStringLiteral("Scanned receipts and invoices from the accountant, sorted by quarter 2024");
        const QString path = parent.makeFolder(name);
        AppModel &model = harness.make();
        MainWindow window(model, [](const QString &) {}, [](const QString &) {});
        window.resize(860, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(restored(model));
        // Added while the window is up: its row is made with the name already known.
        TestSupport::await(model.addFolder(path));
        QListWidget *list = window.sidebar()->list();
        QTRY_COMPARE(window.sidebar()->rows().size(), 1);
        FolderRow *row = window.sidebar()->rows().at(0);
        QCOMPARE(row->shownName(), name);
        QApplication::processEvents();

        QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
        QVERIFY(!list->horizontalScrollBar()->isVisible());
        QVERIFY2(row->geometry().right() < list->viewport()->width(),
                 qPrintable(QStringLiteral("row %1 wide in a %2 wide list").arg(row->width()).arg(list->viewport()->width())));
        const QString drawn = row->drawnName();
        QVERIFY2(drawn.endsWith(QChar(0x2026)) && drawn.size() < name.size(), qPrintable(drawn));
        QVERIFY(name.startsWith(drawn.chopped(1)));
        QCOMPARE(row->shownName(), name);
        QVERIFY(row->toolTip().endsWith(QLatin1Char('/') + name));
        QAccessibleInterface *listItem = QAccessible::queryAccessibleInterface(list)->child(0);
        QVERIFY(listItem);
        QCOMPARE(listItem->text(QAccessible::Name), name);
    }

    // The connection card shows only while no key is saved.
    void connectionCardOnlyWithoutAKey()
    {
        ModelHarness harness(false);
        TestSupport::Folder folder;
        harness.store(folder.path());
        AppModel &model = harness.make();
        MainWindow window(model, [](const QString &) {}, [](const QString &) {});
        window.show();
        QVERIFY(restored(model));
        QVERIFY(window.connectionCard()->isVisible());
        TestSupport::await(model.saveAPIKey(QStringLiteral("sk-ant-new")));
        QVERIFY(model.hasAPIKey());
        QVERIFY(!window.connectionCard()->isVisible());
        TestSupport::await(model.deleteAPIKey());
        QVERIFY(window.connectionCard()->isVisible());
    }

    // Dropping on the list adds folders only; files alone are not accepted.
    void droppedFoldersAreAddedFilesAreNot()
    {
        ModelHarness harness;
        TestSupport::Folder dropped;
        const QString file = harness.home.write(QStringLiteral("loose.txt"), "text");
        AppModel &model = harness.make();
        MainWindow window(model, [](const QString &) {}, [](const QString &) {});
        window.show();
        QVERIFY(restored(model));
        QWidget *viewport = window.sidebar()->list()->viewport();

        const auto drop = [&](const QString &path) {
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(path)});
            QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(viewport, &enter);
            const bool highlighted = window.sidebar()->isDropTargeted();
            QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(viewport, &event);
            return std::pair{highlighted, event.isAccepted()};
        };
        const auto [fileHighlighted, fileAccepted] = drop(file);
        QVERIFY(fileHighlighted);
        QVERIFY(!fileAccepted);
        QVERIFY(!window.sidebar()->isDropTargeted());
        QVERIFY(model.folders().isEmpty());

        const auto [folderHighlighted, folderAccepted] = drop(dropped.path());
        QVERIFY(folderHighlighted && folderAccepted);
        QTRY_COMPARE(model.folders().size(), 1);
        QCOMPARE(model.folders().at(0)->url(), std::optional<QString>(dropped.path()));
        QCOMPARE(window.sidebar()->rows().size(), 1);
    }
};

QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"

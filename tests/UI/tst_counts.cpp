// Every count a person reads is written in the locale's format: one window never shows "1,203
// items" beside "summarised 1203". Each text that carries a count is built with 1,203 of it, in a
// locale that groups digits with a comma and in one that groups them with a full stop.

#include "Core/AccessManager.h"
#include "Core/Notifier.h"
#include "Runtime/Counts.h"
#include "UI/Activity/ActivityCard.h"
#include "UI/AppCommands.h"
#include "UI/MainWindow/FolderAccessCard.h"
#include "UI/MainWindow/FolderRow.h"
#include "UI/MainWindow/StatusHeader.h"
#include "UI/Restructure/RestructureSetupView.h"
#include "UI/TrayIcon.h"
#include "../Core/MockNotificationServer.h"

#include <QApplication>
#include <QDBusConnection>
#include <QRegularExpression>
#include <QTest>

#include <functional>

namespace {

// Four digits are the least that take a group separator in the two locales tested, so a count
// written without one shows as "1203" and can be told from "1,203" or "1.203".
constexpr int many = 1203;

RunSnapshot runOf(int moves)
{
    RunSnapshot run;
    run.runID = QUuid::createUuid();
    run.date = QDateTime::currentDateTime();
    for (int i = 0; i < moves; ++i) {
        EntrySnapshot entry;
        entry.change.kind = JournalChange::Kind::Move;
        run.entries.push_back(entry);
    }
    return run;
}

// The accepted moves, rejected moves, folder changes and new folders all number `moves`, so
// whichever of them a summary writes, the figure expected is the same.
ValidatedPlan planOf(int moves)
{
    ValidatedPlan plan;
    plan.accepted.resize(std::size_t(moves));
    plan.rejected.resize(std::size_t(moves));
    plan.folderChanges.resize(std::size_t(moves));
    // Each folder gets a name of its own, because entries under one key would merge and leave
    // fewer new folders than `moves`.
    for (int i = 0; i < moves; ++i)
        plan.newFolders.insert(QStringLiteral("Folder %1").arg(i), QString());
    return plan;
}

// The locale in force for as long as it lives.
class InLocale
{
public:
    // Changes the default that later QLocale() objects take, so a text has to be built while this
    // object lives.
    explicit InLocale(const QString &name) { QLocale::setDefault(QLocale(name)); }
    // Runs on an early return from a failed check too. It sets the C locale rather than the one
    // found at the start, so two of these must not be nested.
    ~InLocale() { QLocale::setDefault(QLocale::c()); }
    // A copy's destructor would reset the locale while the first object was still in use.
    InLocale(const InLocale &) = delete;
    InLocale &operator=(const InLocale &) = delete;
};

// Every text of the windows, the menus and the tray that carries a count, built with `many`.
using Place = std::pair<const char *, std::function<QString()>>;
// The functions are stored, not called, so each text is built later under the test's locale. Some
// arguments are chosen so that a derived figure is 1,203: the tool tip gets 1202 * 100 = 120,200
// items, which at one call per hundred plus one more makes 1,203 calls.
QList<Place> textsWithCounts()
{
    return {
        Place{"menu: Undo Last Run", [] { return AppCommands::undoTitle(runOf(many)); }},
        {"activity card: run", [] { return ActivityCard::summary(runOf(many)); }},
        {"activity card: waiting plan", [] { return ActivityCard::planSummary(planOf(many)); }},
        {"activity card: engine's line",
         [] {
             Organiser::PassResult filed{Organiser::PassResult::Kind::Filed, 0, many, many};
             // When no message comes back the text is empty, which fails the check for the count
             // and names this place.
             return Organiser::runMessage(many, filed, std::nullopt, QDateTime::currentDateTime()).value_or(QString());
         }},
        {"activity card: plan for review",
         [] {
             Organiser::PassResult waiting{Organiser::PassResult::Kind::AwaitingReview, many, 0, 0};
             return Organiser::runMessage(0, waiting, std::nullopt, QDateTime::currentDateTime()).value_or(QString());
         }},
        {"question before a large Organise",
         [] {
             // "120,300" does not contain "1,203", so the check passes only if the question also
             // writes a second figure of 1,203.
             const Organiser::Confirmation asked = Organiser::largeReorganiseConfirmation(many * 100);
             return asked.message + QLatin1Char(' ') + asked.informativeText;
         }},
        {"question before a large Restructure",
         [] {
             const Organiser::Confirmation asked = Organiser::largeRestructureConfirmation(many);
             return asked.message;
         }},
        {"Restructure sheet: estimate", [] { return RestructureSetupView::estimateText(many); }},
        {"Restructure sheet: its tool tip", [] { return RestructureSetupView::estimateToolTip((many - 1) * 100); }},
        {"status header: items not planned",
         [] {
             StatusHeader::Facts facts;
             facts.state = FolderState::Kind::Active;
             facts.refusals = {many, QStringLiteral("No reason given.")};
             return StatusHeader::subtitle(facts);
         }},
        {"folder access card", [] { return FolderAccessCard::detail(FolderInfo{QStringLiteral("/d"), many, true}, std::nullopt); }},
        {"sidebar row",
         [] {
             FolderRow::Facts facts;
             facts.state = FolderState::Kind::Active;
             facts.filedToday = many;
             return FolderRow::status(facts);
         }},
        {"tray tool tip", [] { return TrayIcon::toolTipText(many); }},
    };
}

} // namespace

// Runs the texts through two kinds of check: strings built directly by the classes that show them,
// and notifications caught by a mock server on the session bus. Both set the locale first and then
// compare with the same written form of `many`.
class CountsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Holds the rows that two tests share. The _data ending keeps Qt Test from running it as a
    // test.
    void locales_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("written");
        QTest::newRow("en_US") << "en_US" << "1,203";
        QTest::newRow("de_DE") << "de_DE" << "1.203";
    }

    void everyCountShownIsWrittenAlike_data() { locales_data(); }
    void everyCountShownIsWrittenAlike()
    {
        QFETCH(QString, locale);
        QFETCH(QString, written);
        const InLocale inLocale(locale);
        // Any four digits in a row would be a count written without its grouping.
        static const QRegularExpression ungrouped(QStringLiteral("\\d{4}"));
        // The first text that fails ends the row, so later places go unchecked until it passes;
        // the message gives the place and the whole text.
        for (const auto &[where, text] : textsWithCounts()) {
            const QString shown = text();
            QVERIFY2(shown.contains(written), qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(where), shown)));
            // Catches a second, ungrouped count in a text that passed the check above, such as
            // "1,203 items, summarised 1203". A year in full would match as well.
            QVERIFY2(!shown.contains(ungrouped), qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(where), shown)));
        }
    }

    void theNounFollowsTheCount_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << qint64(0) << "0 items";
        QTest::newRow("one") << qint64(1) << "1 item";
        QTest::newRow("two") << qint64(2) << "2 items";
        QTest::newRow("a million") << qint64(1000000) << "1,000,000 items";
        // Only exactly 1 takes the singular; zero and -1 take the plural.
        QTest::newRow("below zero") << qint64(-1) << "-1 items";
    }
    void theNounFollowsTheCount()
    {
        QFETCH(qint64, count);
        QFETCH(QString, text);
        // The expected texts are written with commas, so the locale is fixed here.
        const InLocale inLocale(QStringLiteral("en_US"));
        QCOMPARE(Counts::of(count, u"item"), text);
    }

    // The notification a filed run posts, as the desktop's notification server receives it.
    void notificationsWriteCountsAlike_data() { locales_data(); }
    void notificationsWriteCountsAlike()
    {
        QFETCH(QString, locale);
        QFETCH(QString, written);
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "the test needs a session bus");
        const InLocale inLocale(locale);
        // Registered before the notifier is configured, and declared first so that it outlives the
        // notifier.
        MockNotificationServer server;
        QVERIFY(server.isRegistered());
        Notifier notifier;
        notifier.configure();
        notifier.filed(many, many, QUuid::createUuid(), QStringLiteral("/home/me/Downloads"));
        notifier.planReady(many, QStringLiteral("/home/me/Downloads"));
        // Posts arrive over the bus, hence the wait. The checks below rely on their order: the
        // filed run first, the plan second.
        QTRY_COMPARE(server.posted().size(), 2);
        QCOMPARE(server.posted()[0].summary, QStringLiteral("Filed %1 items in \u2068Downloads\u2069").arg(written));
        QCOMPARE(server.posted()[0].body, QStringLiteral("Into %1 folders. Undo is in the app and here.").arg(written));
        QCOMPARE(server.posted()[1].body, QStringLiteral("%1 moves proposed. Review it before anything moves.").arg(written));
    }
};

QTEST_MAIN(CountsTest)
#include "tst_counts.moc"

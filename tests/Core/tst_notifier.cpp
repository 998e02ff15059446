/*
 * Drives Notifier over the session bus with a mock server at the other end. Posts go out through
 * filed() and planReady() and turn up in server.posted(); clicks come back from server.invoke() as
 * signals and end in the callbacks that Responses records. Both ways are asynchronous, so the
 * tests poll with QTRY_COMPARE for what must arrive and wait a fixed time for what must not. The
 * mock is local to a test or a block, because some tests need a bus on which no notification
 * server is running.
 */
#include "Core/Notifier.h"
#include "MockNotificationServer.h"
#include "TestSupport.h"

#include "Runtime/Text.h"

#include <QDBusConnectionInterface>
#include <QTest>

namespace {

// Records what the notifier asks of the application, in order of arrival, so that tests can check
// both how often and with what it was called.
struct Responses
{
    QList<QUuid> undone;
    // An opening without a folder is kept as an empty optional, which still counts as an entry and
    // so differs from no opening.
    QList<std::optional<QString>> opened;
    QStringList tokens; // the activation token of each opening, in order

    // The callbacks keep this object's address. It must stay where it is, and alive, for as long
    // as the notifier may deliver a response.
    void install(Notifier &notifier)
    {
        notifier.onUndoRun = [this](const QUuid &run) { undone.append(run); };
        notifier.onOpenPlan = [this](const std::optional<QString> &folder, const QString &token) {
            opened.append(folder);
            tokens.append(token);
        };
    }
};

} // namespace

class NotifierTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Failing here keeps the other tests from running and waiting in vain for posts that
        // cannot arrive.
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "the tests need a session bus");
    }

    void filedTexts_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("folders");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::newRow("one into one") << 1 << 1 << "Filed 1 item in \u2068Downloads\u2069" << "Into 1 folder. Undo is in the app and here.";
        // With no folder to count, the sentence "Into …" is dropped and the rest stays. The last
        // row shows the same for -1, so a negative count does not reach the text.
        QTest::newRow("three into none") << 3 << 0 << "Filed 3 items in \u2068Downloads\u2069" << "Undo is in the app and here.";
        QTest::newRow("two into three") << 2 << 3 << "Filed 2 items in \u2068Downloads\u2069" << "Into 3 folders. Undo is in the app and here.";
        QTest::newRow("none") << 0 << -1 << "Filed 0 items in \u2068Downloads\u2069" << "Undo is in the app and here.";
    }
    void filedTexts()
    {
        QFETCH(int, count);
        QFETCH(int, folders);
        QFETCH(QString, title);
        QFETCH(QString, body);
        MockNotificationServer server;
        QVERIFY(server.isRegistered());
        Notifier notifier;
        notifier.configure();
        // A full path goes in, and the title shows its last part alone.
        notifier.filed(count, folders, QUuid::createUuid(), QStringLiteral("/home/me/Downloads"));
        // Keeps the event loop turning until the post has crossed the bus. The checks below read
        // the first element, so they must not run sooner.
        QTRY_COMPARE(server.posted().size(), 1);
        const auto &posted = server.posted().first();
        QCOMPARE(posted.summary, title);
        QCOMPARE(posted.body, body);
        // The actions are a flat list of pairs: first the key the server sends back on a click,
        // then the label on the button.
        QCOMPARE(posted.actions, (QStringList{QStringLiteral("undo"), QStringLiteral("Undo")}));
        QCOMPARE(posted.appName, QStringLiteral("Kelvory"));
        // Servers use this hint to link the notification to the application's desktop file.
        QCOMPARE(posted.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("app.kelvory.Kelvory"));
    }

    void planTexts_data()
    {
        QTest::addColumn<int>("moves");
        QTest::addColumn<QString>("body");
        QTest::newRow("one") << 1 << "1 move proposed. Review it before anything moves.";
        QTest::newRow("twelve") << 12 << "12 moves proposed. Review it before anything moves.";
    }
    void planTexts()
    {
        QFETCH(int, moves);
        QFETCH(QString, body);
        MockNotificationServer server;
        Notifier notifier;
        // There is no configure() before this: posting works without it, while the tests that wait
        // for clicks call it first.
        notifier.planReady(moves, QStringLiteral("/home/me/Desk “top”"));
        QTRY_COMPARE(server.posted().size(), 1);
        QCOMPARE(server.posted().first().summary, QStringLiteral("Plan ready for \u2068Desk “top”\u2069"));
        QCOMPARE(server.posted().first().body, body);
        // "default" is the key a server sends when the notification itself is clicked and not one
        // of its buttons.
        QCOMPARE(server.posted().first().actions.first(), QStringLiteral("default"));
    }

    // What the server shows of a folder's name: the summary is plain text, the body markup. A name
    // cannot add a line that reads as Kelvory's own, turn around, fill the bubble, or be markup.
    void aFolderNameShowsAsItselfOnOneLine_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("filed"); // the summaries as a person reads them
        QTest::addColumn<QString>("plan");
        // Builds both expected summaries from one shown name. The long name at the end cannot use
        // it, as its two summaries cut the name at different lengths.
        const auto row = [](const char *title, const QString &name, const QString &shown) {
            QTest::newRow(title) << name << QStringLiteral("Filed 2 items in ") + shown << QStringLiteral("Plan ready for ") + shown;
        };
        row("line break", "two\nlines. Into 9 folders. Undo is elsewhere", "two lines. Into 9 folders. Undo is elsewhere");
        row("override", "\u202Eexe.gpj", "exe.gpj");
        // Left in, U+2069 would close the isolate around the name early, and U+2066 would open one
        // that nothing closes.
        row("stray isolates", "a\u2069b\u2066c", "abc");
        row("markup", "<b>R&D<i> &amp;", "<b>R&D<i> &amp;");
        row("tab and blanks", "a\t \tb", "a b");
        row("CJK", "書類 ダウンロード", "書類 ダウンロード");
        // The summary's 100 characters, the last a "…".
        QTest::newRow("254 characters") << QString(254, QLatin1Char('w'))
                                        << QStringLiteral("Filed 2 items in ") + QString(80, QLatin1Char('w')) + Text::ellipsis
                                        << QStringLiteral("Plan ready for ") + QString(82, QLatin1Char('w')) + Text::ellipsis;
    }
    void aFolderNameShowsAsItselfOnOneLine()
    {
        QFETCH(QString, name);
        QFETCH(QString, filed);
        QFETCH(QString, plan);
        MockNotificationServer server;
        Notifier notifier;
        // One name goes through both kinds of post, and both are awaited before references into
        // the list are taken.
        notifier.filed(2, 9, QUuid::createUuid(), QStringLiteral("/home/me/") + name);
        notifier.planReady(3, QStringLiteral("/home/me/") + name);
        QTRY_COMPARE(server.posted().size(), 2);
        // The isolate's marks show nothing; the name stays inside one, apart from the sentence's words.
        const auto visible = [](QString text) { return text.remove(QChar(0x2068)).remove(QChar(0x2069)); };
        const QString isolate = QStringLiteral("\u2068%1\u2069");
        const MockNotificationServer::Notification &filedPost = server.posted().at(0);
        const MockNotificationServer::Notification &planPost = server.posted().at(1);
        QCOMPARE(visible(filedPost.summary), filed);
        QCOMPARE(visible(planPost.summary), plan);
        // 17 is the length of "Filed 2 items in " and, below, 15 that of "Plan ready for ", so the
        // rest is the shown name, which must stand whole between the marks. The marks count
        // towards the limit: for the long name 17 + 80 + 1 for the "…" + 2 marks make 100, and 15
        // + 82 + 1 + 2 do as well.
        QVERIFY(filedPost.summary.endsWith(isolate.arg(filed.mid(17))));
        QVERIFY(planPost.summary.endsWith(isolate.arg(plan.mid(15))));
        // The same for every row: the name appears in the summary and does not reach the body,
        // which servers may read as markup.
        QCOMPARE(filedPost.body, QStringLiteral("Into 9 folders. Undo is in the app and here."));
        QCOMPARE(planPost.body, QStringLiteral("3 moves proposed. Review it before anything moves."));
    }

    void undoOnAFiledNotificationUndoesItsRun()
    {
        MockNotificationServer server;
        Notifier notifier;
        Responses responses;
        responses.install(notifier);
        notifier.configure();
        const QUuid first = QUuid::createUuid();
        const QUuid second = QUuid::createUuid();
        notifier.filed(2, 1, first, QStringLiteral("/home/me/Downloads"));
        notifier.filed(1, 1, second, QStringLiteral("/home/me/Downloads"));
        QTRY_COMPARE(server.posted().size(), 2);

        // A plain click on a filed notification must neither undo nor open. Signals from one
        // connection arrive in order, so it has been delivered by the time the undo sent after it
        // shows up.
        server.invoke(server.posted().at(0).id, QStringLiteral("default")); // clicked, not Undo
        server.invoke(server.posted().at(1).id, QStringLiteral("undo"));
        QTRY_COMPARE(responses.undone, QList<QUuid>{second});
        // QTRY_COMPARE stops at the first match. The extra wait gives a second, unwanted undo time
        // to arrive before the list is compared again.
        QTest::qWait(50);
        QCOMPARE(responses.undone, QList<QUuid>{second});
        QVERIFY(responses.opened.isEmpty());
    }

    void openingAPlanNotificationOpensItsFolder()
    {
        MockNotificationServer server;
        Notifier notifier;
        Responses responses;
        responses.install(notifier);
        notifier.configure();
        notifier.configure(); // once is enough; twice must not answer twice
        notifier.planReady(4, QStringLiteral("/home/me/Downloads"));
        QTRY_COMPARE(server.posted().size(), 1);
        server.invoke(server.posted().first().id, QStringLiteral("default"));
        QTRY_COMPARE(responses.opened.size(), 1);
        // The callback gets the full path given to planReady(), not the short name shown in the
        // summary.
        QCOMPARE(responses.opened.first(), std::optional<QString>(QStringLiteral("/home/me/Downloads")));
        QTest::qWait(50);
        QCOMPARE(responses.opened.size(), 1);
        QVERIFY(responses.undone.isEmpty());
    }

    // The server hands over the token the window may take the keyboard on just before the click;
    // without it the plan window came forward without the keyboard.
    void openingAPlanNotificationHandsOverTheServersToken()
    {
        MockNotificationServer server;
        Notifier notifier;
        Responses responses;
        responses.install(notifier);
        notifier.configure();
        notifier.planReady(1, QStringLiteral("/home/me/Downloads"));
        notifier.planReady(2, QStringLiteral("/home/me/Desktop"));
        QTRY_COMPARE(server.posted().size(), 2);
        const uint first = server.posted().at(0).id;
        const uint second = server.posted().at(1).id;
        // Sends the token and then the click, both with the first notification's id.
        server.invoke(first, QStringLiteral("default"), QStringLiteral("startup-1_TIME42"));
        QTRY_COMPARE(responses.opened.size(), 1);
        QCOMPARE(responses.tokens, QStringList{QStringLiteral("startup-1_TIME42")});
        // Each token serves the one click it came with: a second click without one has none, and a
        // token for another notification (or one not ours) goes to nothing else.
        server.invoke(first, QStringLiteral("default"));
        // No post has this id. Neither its token nor its click may have an effect, even though the
        // token arrives just before the second notification's own click.
        server.invoke(second + 100, QStringLiteral("default"), QStringLiteral("foreign"));
        server.invoke(second, QStringLiteral("default"), QStringLiteral("startup-2"));
        // Four clicks were sent, and three openings are right because the foreign one opens
        // nothing.
        QTRY_COMPARE(responses.opened.size(), 3);
        // The empty middle entry shows that the first token was used up by its click and not kept
        // for the next one.
        QCOMPARE(responses.tokens, (QStringList{QStringLiteral("startup-1_TIME42"), QString(), QStringLiteral("startup-2")}));
        QCOMPARE(responses.opened.at(2), std::optional<QString>(QStringLiteral("/home/me/Desktop")));
    }

    void responsesToClosedOrForeignNotificationsAreIgnored()
    {
        MockNotificationServer server;
        Notifier notifier;
        Responses responses;
        responses.install(notifier);
        notifier.configure();
        notifier.filed(1, 1, QUuid::createUuid(), QStringLiteral("/d"));
        QTRY_COMPARE(server.posted().size(), 1);
        const uint id = server.posted().first().id;
        // The closing goes out before the click, so the notifier must have forgotten the id when
        // the undo for it arrives.
        server.close(id);
        server.invoke(id, QStringLiteral("undo"));
        server.invoke(id + 100, QStringLiteral("undo"));
        // Success here means that nothing happens, so there is no state to poll for and a fixed
        // wait has to do.
        QTest::qWait(100);
        QVERIFY(responses.undone.isEmpty());
    }

    void aResponseBeforeTheHandlersAreInstalledDoesNothing()
    {
        MockNotificationServer server;
        Notifier notifier;
        notifier.configure();
        notifier.filed(1, 1, QUuid::createUuid(), QStringLiteral("/d"));
        notifier.planReady(1, QStringLiteral("/d"));
        QTRY_COMPARE(server.posted().size(), 2);
        // Both kinds of click arrive while the callbacks are still unset, so both paths have to
        // cope with a missing one.
        server.invoke(server.posted().at(0).id, QStringLiteral("undo"));
        server.invoke(server.posted().at(1).id, QStringLiteral("default"));
        QTest::qWait(100); // nothing to observe but that it completes

        Responses responses;
        responses.install(notifier);
        notifier.filed(1, 1, QUuid::createUuid(), QStringLiteral("/d"));
        QTRY_COMPARE(server.posted().size(), 3);
        server.invoke(server.posted().at(2).id, QStringLiteral("undo"));
        // One undo and not two: the click made before install() was dropped, not saved up for
        // later.
        QTRY_COMPARE(responses.undone.size(), 1);
    }

    void responsesAreRoutedByTheirUserInfo_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QVariantMap>("userInfo");
        QTest::addColumn<int>("undone");
        QTest::addColumn<int>("opened");
        QTest::addColumn<std::optional<QString>>("folder");
        const QVariantMap run{{QStringLiteral("runID"), QStringLiteral("6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F")}};
        // This text is not a UUID, so there is no run to undo and the callback must not be called.
        const QVariantMap badRun{{QStringLiteral("runID"), QStringLiteral("run 7")}};
        const QVariantMap folder{{QStringLiteral("folder"), QStringLiteral("/home/me/Downloads")}};
        // A QVariant would readily turn 7 into the text "7". The row below expects the plan to
        // open with no folder instead of with that.
        const QVariantMap numberFolder{{QStringLiteral("folder"), 7}};
        using F = std::optional<QString>;
        QTest::newRow("undo") << "undo" << "filed" << run << 1 << 0 << F();
        QTest::newRow("undo without a run id") << "undo" << "filed" << badRun << 0 << 0 << F();
        // The run id is valid here, yet without the undo action it must not be acted on.
        QTest::newRow("clicked filed") << "default" << "filed" << run << 0 << 0 << F();
        QTest::newRow("plan") << "default" << "plan" << folder << 0 << 1 << F(QStringLiteral("/home/me/Downloads"));
        QTest::newRow("plan without folder") << "default" << "plan" << QVariantMap() << 0 << 1 << F();
        QTest::newRow("plan with a folder that is not text") << "default" << "plan" << numberFolder << 0 << 1 << F();
        // Even with a usable folder, a category other than the two known ones leads nowhere.
        QTest::newRow("unknown category") << "default" << "other" << folder << 0 << 0 << F();
    }
    void responsesAreRoutedByTheirUserInfo()
    {
        QFETCH(QString, action);
        QFETCH(QString, category);
        QFETCH(QVariantMap, userInfo);
        QFETCH(int, undone);
        QFETCH(int, opened);
        QFETCH(std::optional<QString>, folder);
        Notifier notifier;
        Responses responses;
        responses.install(notifier);
        // Called directly, past the bus, so neither a server nor configure() is needed and the
        // results can be checked at once.
        notifier.respond(action, category, userInfo);
        QCOMPARE(responses.undone.size(), undone);
        // The first element is read only when a row expects one, since first() must not be called
        // on an empty list.
        if (undone)
            QCOMPARE(responses.undone.first(), QUuid::fromString(QStringLiteral("6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F")));
        QCOMPARE(responses.opened.size(), opened);
        if (opened)
            QCOMPARE(responses.opened.first(), folder);
    }

    void withoutAServerPostingDoesNothing()
    {
        // Checks the premise: with a server on the bus, silence would prove nothing about posting
        // without one.
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")));
        Notifier notifier;
        Responses responses;
        responses.install(notifier);
        notifier.configure();
        notifier.filed(1, 1, QUuid::createUuid(), QStringLiteral("/d"));
        notifier.planReady(1, QStringLiteral("/d"));
        // Gives failing calls time to return, so that an error answered late would still fall
        // within the test.
        QTest::qWait(200);
        QVERIFY(responses.undone.isEmpty());
        QVERIFY(responses.opened.isEmpty());
    }

    // The same notifier answers no, yes and no as the server comes and goes, so each request has
    // to ask the bus afresh and not repeat an earlier answer.
    void permissionIsGrantedExactlyWhileAServerAnswers()
    {
        Notifier notifier;
        QVERIFY(!TestSupport::await(notifier.requestAuthorization()));
        {
            // The inner block ends the mock's life before the last request.
            MockNotificationServer server;
            QVERIFY(server.isRegistered());
            QVERIFY(TestSupport::await(notifier.requestAuthorization()));
        }
        QVERIFY(!TestSupport::await(notifier.requestAuthorization()));
    }

    // The server is there and would lead to a yes, so the no comes from the notifier being gone.
    // The task outlives the object it was started on and must finish without touching it.
    void aNotifierGoneWhileAskingAnswersNo()
    {
        MockNotificationServer server;
        auto notifier = std::make_unique<Notifier>();
        // A QCoro task starts running when it is called, so the request has begun before reset()
        // destroys the notifier.
        QCoro::Task<bool> asking = notifier->requestAuthorization();
        notifier.reset();
        // Tasks can be moved but not copied, so await() is handed this one for good.
        QVERIFY(!TestSupport::await(std::move(asking)));
    }
};

QTEST_GUILESS_MAIN(NotifierTest)
#include "tst_notifier.moc"

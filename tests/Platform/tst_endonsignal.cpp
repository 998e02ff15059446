// EndOnSignal, in a child process of its own (this program again with --child <how> <bound ms>),
// sent real signals: the end it asks for, once however many signals come, a signal that comes
// before the event loop runs, and the bound that ends a process whose end hangs — in the slot, in
// a start that never reaches the loop, and after the object is gone.

#include "Platform/EndOnSignal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

void hangForever()
{
    // Signals interrupt the wait; none of them may end it.
    for (;;)
        ::pause();
}

int child(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString how = QString::fromLatin1(argv[2]);
    const std::chrono::milliseconds bound{QByteArray(argv[3]).toInt()};
    {
        EndOnSignal ending(bound);
        QObject::connect(&ending, &EndOnSignal::requested, &app, [&](int number) {
            std::printf("requested %d\n", number);
            std::fflush(stdout);
            if (how == QLatin1String("hang"))
                hangForever();
            // A clean end that takes a while, so that later signals come during it.
            QTimer::singleShot(how == QLatin1String("slow") ? 400 : 0, &app, &QCoreApplication::quit);
        });
        if (how == QLatin1String("late-start") || how == QLatin1String("stuck-start")) {
            say("starting");
            if (how == QLatin1String("stuck-start"))
                hangForever();
            QThread::msleep(600);
        }
        say("ready");
        app.exec();
    }
    if (how == QLatin1String("hang-after")) {
        say("ended");
        hangForever();
    }
    return 0;
}

struct Outcome
{
    int exitCode = -1;
    qint64 elapsedMs = 0; // from the first signal to the end
    QList<QByteArray> lines;
    QByteArray errors;
};

// Starts a child, waits for `waitFor` on its output, sends each of `signalsSent` 50 ms apart. With
// `held`, the child is stopped while they are sent, as a loaded machine may leave it unscheduled:
// all of them are pending when it runs again.
Outcome runChild(const QString &how, int boundMs, const QByteArray &waitFor, const QList<int> &signalsSent,
                 bool ignoreHangUp = false, bool held = false)
{
    QProcess process;
    if (ignoreHangUp)
        process.setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); });
    process.start(QCoreApplication::applicationFilePath(), {"--child", how, QString::number(boundMs)});
    Outcome outcome;
    if (!process.waitForStarted(10000))
        return outcome;
    QByteArray output;
    while (!output.contains(waitFor + '\n') && process.waitForReadyRead(10000))
        output += process.readAllStandardOutput();
    if (!output.contains(waitFor + '\n')) {
        process.kill();
        process.waitForFinished();
        return outcome;
    }
    QElapsedTimer clock;
    clock.start();
    if (held)
        ::kill(pid_t(process.processId()), SIGSTOP);
    for (const int number : signalsSent) {
        ::kill(pid_t(process.processId()), number);
        QThread::msleep(50);
    }
    if (held)
        ::kill(pid_t(process.processId()), SIGCONT);
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        outcome.errors = "did not end";
        return outcome;
    }
    outcome.elapsedMs = clock.elapsed();
    output += process.readAllStandardOutput();
    outcome.lines = output.trimmed().split('\n');
    outcome.errors = process.readAllStandardError();
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    return outcome;
}

// The signal the child reported as the one it ends on ("requested N"), or 0.
int reportedSignal(const Outcome &outcome)
{
    for (const QByteArray &line : outcome.lines) {
        if (line.startsWith("requested "))
            return line.mid(10).toInt();
    }
    return 0;
}

int requests(const Outcome &outcome)
{
    return int(std::count_if(outcome.lines.begin(), outcome.lines.end(),
                             [](const QByteArray &line) { return line.startsWith("requested "); }));
}

} // namespace

class TestEndOnSignal : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void endsCleanly_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QByteArray>("waitFor");
        QTest::addColumn<QList<int>>("sent");
        QTest::addColumn<bool>("held");
        QTest::newRow("SIGTERM") << "clean" << QByteArray("ready") << QList<int>{SIGTERM} << false;
        QTest::newRow("SIGINT") << "clean" << QByteArray("ready") << QList<int>{SIGINT} << false;
        QTest::newRow("SIGHUP") << "clean" << QByteArray("ready") << QList<int>{SIGHUP} << false;
        // Each later signal comes while the first's end is under way.
        QTest::newRow("SIGTERM twice") << "slow" << QByteArray("ready") << QList<int>{SIGTERM, SIGTERM} << false;
        QTest::newRow("SIGTERM, SIGINT and SIGHUP") << "slow" << QByteArray("ready") << QList<int>{SIGTERM, SIGINT, SIGHUP} << false;
        // All three pending at once, as when a loaded machine does not run the child between them.
        QTest::newRow("SIGTERM, SIGINT and SIGHUP, pending at once")
            << "slow" << QByteArray("ready") << QList<int>{SIGTERM, SIGINT, SIGHUP} << true;
        // Sent while the application is still starting: kept until the event loop runs.
        QTest::newRow("during the start") << "late-start" << QByteArray("starting") << QList<int>{SIGTERM} << false;
        QTest::newRow("twice during the start") << "late-start" << QByteArray("starting") << QList<int>{SIGTERM, SIGTERM} << false;
    }

    void endsCleanly()
    {
        QFETCH(QString, how);
        QFETCH(QByteArray, waitFor);
        QFETCH(QList<int>, sent);
        QFETCH(bool, held);
        const Outcome outcome = runChild(how, 5000, waitFor, sent, false, held);
        QCOMPARE(outcome.exitCode, 0);
        QCOMPARE(requests(outcome), 1);
        // Not necessarily the first sent: on a loaded machine the child may not run between two
        // sends, and signals pending together are delivered lowest-numbered first, each to
        // whichever of its threads takes it, so any of them may be the one handled first.
        QVERIFY2(sent.contains(reportedSignal(outcome)), QByteArray::number(reportedSignal(outcome)).constData());
        QVERIFY2(outcome.errors.isEmpty(), outcome.errors.constData());
        QVERIFY2(outcome.elapsedMs < 4000, QByteArray::number(outcome.elapsedMs).constData());
    }

    void aHangingEndIsCutAtTheBound_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QByteArray>("waitFor");
        QTest::addColumn<QList<int>>("sent");
        QTest::addColumn<int>("requested");
        // The slot that ends the application never returns.
        QTest::newRow("in the end") << "hang" << QByteArray("ready") << QList<int>{SIGTERM} << 1;
        // Signals sent again and again neither end it sooner nor lengthen the bound.
        QTest::newRow("in the end, signalled again") << "hang" << QByteArray("ready")
                                                     << QList<int>{SIGTERM, SIGTERM, SIGINT, SIGTERM} << 1;
        // The start never reaches the event loop: nothing is requested, the bound ends it.
        QTest::newRow("a start that never ends") << "stuck-start" << QByteArray("starting") << QList<int>{SIGTERM} << 0;
        // The loop has ended and the object is gone; what comes after it hangs.
        QTest::newRow("after the object is gone") << "hang-after" << QByteArray("ready") << QList<int>{SIGHUP} << 1;
    }

    void aHangingEndIsCutAtTheBound()
    {
        QFETCH(QString, how);
        QFETCH(QByteArray, waitFor);
        QFETCH(QList<int>, sent);
        QFETCH(int, requested);
        constexpr int bound = 700;
        const Outcome outcome = runChild(how, bound, waitFor, sent);
        // The status names the signal the end began with (any of those sent, as above), which the
        // child reported when it got that far.
        QVERIFY2(sent.contains(outcome.exitCode - 128), QByteArray::number(outcome.exitCode).constData());
        if (requested > 0)
            QCOMPARE(outcome.exitCode - 128, reportedSignal(outcome));
        QCOMPARE(requests(outcome), requested);
        // Never before the bound, and not long after it (a loaded machine gets a generous margin).
        QVERIFY2(outcome.elapsedMs >= bound - 20, QByteArray::number(outcome.elapsedMs).constData());
        QVERIFY2(outcome.elapsedMs < bound + 3000, QByteArray::number(outcome.elapsedMs).constData());
        QVERIFY2(outcome.errors.contains("Kelvory did not finish ending within 700 ms of"), outcome.errors.constData());
    }

    void theSecondSignalOfAHangingEndIsNotTheOneReported()
    {
        // The bound's status and sentence name the signal that started the end.
        const Outcome outcome = runChild("hang", 500, "ready", {SIGINT, SIGTERM});
        QCOMPARE(outcome.exitCode, 128 + SIGINT);
        QVERIFY2(outcome.errors.contains("of SIGINT"), outcome.errors.constData());
    }

    void anIgnoredSignalStaysIgnored()
    {
        // Started with SIGHUP ignored (nohup): a hang-up changes nothing, SIGTERM still ends it.
        const Outcome outcome = runChild("clean", 5000, "ready", {SIGHUP, SIGTERM}, true);
        QCOMPARE(outcome.exitCode, 0);
        QVERIFY(outcome.lines.contains("requested " + QByteArray::number(SIGTERM)));
        QCOMPARE(requests(outcome), 1);
    }

    void oneAtATime()
    {
        EndOnSignal first(std::chrono::milliseconds(5000));
        QVERIFY_THROWS_EXCEPTION(std::logic_error, EndOnSignal(std::chrono::milliseconds(5000)));
    }
};

int main(int argc, char *argv[])
{
    if (argc > 3 && qstrcmp(argv[1], "--child") == 0)
        return child(argc, argv);
    QCoreApplication app(argc, argv);
    TestEndOnSignal test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_endonsignal.moc"

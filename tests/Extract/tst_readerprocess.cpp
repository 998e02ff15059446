#include "Extract/ContentExtractor.h"
#include "Extract/ReaderProcess.h"
#include "ExtractTestSupport.h"
#include "SmallJPEG.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QThreadPool>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using ReaderProtocol::Reader;
using TestSupport::await;
using TestSupport::elapsedMs;
using Clock = std::chrono::steady_clock;

// Runs with $KELVORY_READER pointing at fake_reader, which crashes, hangs or fails on request.
class ReaderProcessTest : public QObject
{
    Q_OBJECT
private:
    // A request for a new empty file of that name: the application opens the item and sends its
    // descriptor, so the file must be there.
    ReaderProtocol::Request request(const QString &name) { return {Reader::PDF, m_items.write(name)}; }

    TestSupport::Folder m_items;

private Q_SLOTS:
    void framesRoundTrip()
    {
        int sockets[2];
        QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) == 0);
        ReaderProtocol::Reply reply;
        reply.ok = true;
        reply.body = {QStringLiteral("caf\u00e9"), {QStringLiteral("1\u00d72"), QString()}, smallJPEG()};
        reply.confinement = ReaderProtocol::Confinement::Kernel;
        reply.serial = 0xfffffffe;
        QVERIFY(ReaderProtocol::writeFrame(sockets[0], ReaderProtocol::encode(reply)));
        const auto payload = ReaderProtocol::readFrame(sockets[1], ReaderProtocol::maxReplyBytes(Reader::Image));
        QVERIFY(payload);
        QCOMPARE(ReaderProtocol::decodeReply(*payload, Reader::Image), std::optional<ReaderProtocol::Reply>(reply));
        const ReaderProtocol::Request request{Reader::RichText, QStringLiteral("/a/b\u00e9.rtf"), {QStringLiteral("TXT.rtf")}, 7};
        QCOMPARE(ReaderProtocol::decodeRequest(ReaderProtocol::encode(request)), std::optional(request));

        // A peer announcing more than any honest reply is refused without reading on.
        const char huge[4] = {char(0x7f), char(0xff), char(0xff), char(0xff)};
        QCOMPARE(::send(sockets[0], huge, 4, 0), ssize_t(4));
        quint32 refused = 0;
        QVERIFY(!ReaderProtocol::readFrame(sockets[1], ReaderProtocol::maxReplyBytes(Reader::Image), std::nullopt, nullptr, &refused));
        QCOMPARE(refused, 0x7fffffffu);
        QVERIFY(!ReaderProtocol::decodeRequest(QByteArray("\x09", 1)));
        ::close(sockets[0]);
        ::close(sockets[1]);
    }

    // The item travels as descriptors beside the request: the receiver that asks for them gets
    // the very files sent (close-on-exec), one that does not ask gets none left open.
    void descriptorsTravelWithTheFrame()
    {
        int sockets[2];
        QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) == 0);
        TestSupport::Folder folder;
        QFile first(folder.write(QStringLiteral("first"), "one"));
        QFile second(folder.write(QStringLiteral("second"), "two"));
        QVERIFY(first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly));
        const ReaderProtocol::Request sent{Reader::IWork, folder.path(), {QStringLiteral("preview.jpg")}};

        QVERIFY(ReaderProtocol::writeFrame(sockets[0], ReaderProtocol::encode(sent), {first.handle(), second.handle()}));
        std::vector<int> received;
        const auto payload = ReaderProtocol::readFrame(sockets[1], ReaderProtocol::maxRequestBytes, std::nullopt, &received);
        QVERIFY(payload);
        QCOMPARE(ReaderProtocol::decodeRequest(*payload), std::optional<ReaderProtocol::Request>(sent));
        QCOMPARE(received.size(), std::size_t(2));
        for (std::size_t i = 0; i < received.size(); ++i) {
            char bytes[3] = {};
            QCOMPARE(::pread(received[i], bytes, 3, 0), ssize_t(3));
            QCOMPARE(QByteArray(bytes, 3), i == 0 ? QByteArray("one") : QByteArray("two"));
            QCOMPARE(::fcntl(received[i], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
            ::close(received[i]);
        }

        // Sent to a receiver that takes none: closed by the kernel, not left in this process.
        const int openBefore = int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
        QVERIFY(ReaderProtocol::writeFrame(sockets[0], ReaderProtocol::encode(sent), {first.handle(), second.handle()}));
        QVERIFY(ReaderProtocol::readFrame(sockets[1], ReaderProtocol::maxRequestBytes));
        QCOMPARE(int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size()), openBefore);
        ::close(sockets[0]);
        ::close(sockets[1]);
    }

    void answersAndStaysUp()
    {
        ReaderProcess process(ReaderProcess::defaultProgram());
        QCOMPARE(process.processId(), 0); // started on first use
        const auto first = process.call(request(QStringLiteral("a.pdf")), {});
        QCOMPARE(first.text, QStringLiteral("read a.pdf"));
        const int pid = process.processId();
        QVERIFY(pid > 0);
        QCOMPARE(process.call(request(QStringLiteral("b.pdf")), {}).text, QStringLiteral("read b.pdf"));
        QCOMPARE(process.processId(), pid); // one persistent helper
    }

    void crashCostsOneRequest()
    {
        ReaderProcess process(ReaderProcess::defaultProgram());
        process.call(request(QStringLiteral("a.pdf")), {});
        const int pid = process.processId();
        QVERIFY_THROWS_EXCEPTION(ReaderError, process.call(request(QStringLiteral("crash.pdf")), {}));
        QCOMPARE(process.processId(), 0);
        QCOMPARE(process.call(request(QStringLiteral("next.pdf")), {}).text, QStringLiteral("read next.pdf"));
        QVERIFY(process.processId() != pid);
    }

    void helperKilledWhileIdleIsRestartedQuietly()
    {
        ReaderProcess process(ReaderProcess::defaultProgram());
        process.call(request(QStringLiteral("a.pdf")), {});
        const int pid = process.processId();
        QVERIFY(::kill(pid, SIGKILL) == 0); // our own child
        // Wait until it is gone (a zombie until reaped); /proc shows its state.
        for (int i = 0; i < 100; ++i) {
            QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!status.open(QIODevice::ReadOnly) || status.readAll().contains(") Z "))
                break;
            std::this_thread::sleep_for(10ms);
        }
        QCOMPARE(process.call(request(QStringLiteral("b.pdf")), {}).text, QStringLiteral("read b.pdf"));
        QVERIFY(process.processId() != pid);
    }

    // The helper's guard against outliving the application is tied to the thread that starts it;
    // worker threads that go idle end, and the helper must not end with them.
    void helperOutlivesTheWorkerThreadThatAskedFirst()
    {
        ReaderProcess process(ReaderProcess::defaultProgram());
        QThreadPool pool;
        pool.setExpiryTimeout(50);
        std::atomic<pid_t> worker = 0;
        QString firstDetail;
        std::atomic<bool> answered = false;
        pool.start([&] {
            worker = ::gettid();
            firstDetail = process.call(request(QStringLiteral("a.pdf")), {}).details.value(0);
            answered = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(answered, 10000);
        const int pid = process.processId();
        QCOMPARE(firstDetail, QStringLiteral("pid %1").arg(pid));
        // Past the pool's expiry the worker thread is gone.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QStringLiteral("/proc/self/task/%1").arg(worker.load())), 10000);

        QCOMPARE(process.call(request(QStringLiteral("b.pdf")), {}).details, QStringList{QStringLiteral("pid %1").arg(pid)});
        QCOMPARE(process.processId(), pid);
    }

    // A helper that exits between reads is reaped at once, not left a zombie until the next read.
    void helperExitingWhileIdleIsReaped()
    {
        ReaderProcess process(ReaderProcess::defaultProgram());
        process.call(request(QStringLiteral("a.pdf")), {});
        const int pid = process.processId();
        QVERIFY(::kill(pid, SIGTERM) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QStringLiteral("/proc/%1").arg(pid)), 10000);
        QCOMPARE(process.processId(), 0);
        QCOMPARE(process.call(request(QStringLiteral("b.pdf")), {}).text, QStringLiteral("read b.pdf"));
    }

    // Quitting ends the helper: a read stuck in it fails at once, and so does every later one.
    void shutDownEndsRunningAndLaterCalls()
    {
        ReaderProcess process(ReaderProcess::defaultProgram());
        TestSupport::Folder folder;
        const QString path = folder.write(QStringLiteral("hang.pdf"));
        std::atomic<bool> ended = false;
        std::thread hanging([&] {
            try {
                process.call({Reader::PDF, path}, {});
            } catch (const ReaderError &) {
                ended = true;
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path + QStringLiteral(".hanging")), 10000);
        const int pid = process.processId();
        process.shutDown();
        QTRY_VERIFY_WITH_TIMEOUT(ended, 10000);
        hanging.join();
        QVERIFY(!QFile::exists(QStringLiteral("/proc/%1").arg(pid)));
        QVERIFY_THROWS_EXCEPTION(ReaderError, process.call(request(QStringLiteral("later.pdf")), {}));
        QCOMPARE(process.processId(), 0);
    }

    // The helper works in an empty folder of its own, gone by the time it reads: a name that is
    // not absolute, in whatever file it reads, resolves to nothing (not to our working folder).
    // Without a usable runtime folder the folder is made in the temporary one.
    void helperWorksInAnEmptyFolderOfItsOwn_data()
    {
        QTest::addColumn<QByteArray>("runtime");
        QTest::newRow("runtime folder") << qgetenv("XDG_RUNTIME_DIR");
        QTest::newRow("runtime folder missing") << QByteArray("/nonexistent/runtime");
    }
    void helperWorksInAnEmptyFolderOfItsOwn()
    {
        QFETCH(QByteArray, runtime);
        TestSupport::Folder folder;
        folder.write(QStringLiteral("notes.txt"), "private");
        const QString before = QDir::currentPath();
        const QByteArray runtimeBefore = qgetenv("XDG_RUNTIME_DIR");
        QVERIFY(QDir::setCurrent(folder.path()));
        qputenv("XDG_RUNTIME_DIR", runtime);
        ReaderProcess process(ReaderProcess::defaultProgram());
        const auto body = process.call(request(QStringLiteral("a.pdf")), {});
        QDir::setCurrent(before);
        qputenv("XDG_RUNTIME_DIR", runtimeBefore);
        QCOMPARE(body.text, QStringLiteral("read a.pdf"));

        const QString cwd = QStringLiteral("/proc/%1/cwd").arg(process.processId());
        const QString target = QFile::symLinkTarget(cwd);
        QVERIFY2(target.endsWith(QLatin1String(" (deleted)")), qPrintable(target));
        QVERIFY(!target.startsWith(folder.path()));
        QCOMPARE(QDir(cwd).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System), QStringList());
        QVERIFY(!QFile::exists(cwd + QStringLiteral("/notes.txt")));
        // Nothing can be made there either.
        QVERIFY(!QFile(cwd + QStringLiteral("/new.txt")).open(QIODevice::WriteOnly));
    }

    void reportedFailureKeepsTheHelper()
    {
        ReaderProcess process(ReaderProcess::defaultProgram());
        process.call(request(QStringLiteral("a.pdf")), {});
        const int pid = process.processId();
        try {
            process.call(request(QStringLiteral("fail.pdf")), {});
            QFAIL("expected a failure");
        } catch (const ReaderError &error) {
            QCOMPARE(error.text(), QStringLiteral("bad file"));
        }
        QCOMPARE(process.processId(), pid);
    }

    void cancellingAHangEndsTheHelper()
    {
        ReaderProcess process(ReaderProcess::defaultProgram());
        CancellationToken token;
        std::thread canceller([token] {
            std::this_thread::sleep_for(200ms);
            token.cancel();
        });
        const auto start = Clock::now();
        QVERIFY_THROWS_EXCEPTION(CancelledError, process.call(request(QStringLiteral("hang.pdf")), token));
        canceller.join();
        QVERIFY(elapsedMs(start) < 2000);
        QCOMPARE(process.call(request(QStringLiteral("next.pdf")), {}).text, QStringLiteral("read next.pdf"));
    }

    void limitEndsAHelperThatNeverAnswers()
    {
        ReaderProcess process(ReaderProcess::defaultProgram());
        const auto start = Clock::now();
        QVERIFY_THROWS_EXCEPTION(ReaderError, process.call(request(QStringLiteral("hang.pdf")), {}, 300ms));
        const auto elapsed = elapsedMs(start);
        QVERIFY2(elapsed >= 250 && elapsed < 2000, qPrintable(QString::number(elapsed)));
        QCOMPARE(process.call(request(QStringLiteral("next.pdf")), {}).text, QStringLiteral("read next.pdf"));
    }

    // The limit is for the whole reply: a helper that keeps sending a byte now and then (here one
    // every 20 ms of a 30 KiB reply) is ended when it passes, and the next item is read normally.
    void limitHoldsForAReplyThatTricklesIn()
    {
        ReaderProcess process(ReaderProcess::defaultProgram());
        const auto start = Clock::now();
        QVERIFY_THROWS_EXCEPTION(ReaderError, process.call(request(QStringLiteral("trickle.pdf")), {}, 300ms));
        const auto elapsed = elapsedMs(start);
        QVERIFY2(elapsed >= 250 && elapsed < 2000, qPrintable(QString::number(elapsed)));
        QCOMPARE(process.call(request(QStringLiteral("next.pdf")), {}, 5s).text, QStringLiteral("read next.pdf"));
    }

    void queuedRequestCanBeCancelledWhileWaiting()
    {
        ReaderProcess process(ReaderProcess::defaultProgram());
        CancellationToken hangToken;
        const ReaderProtocol::Request hang = request(QStringLiteral("hang.pdf"));
        std::thread hanging([&process, hangToken, hang] {
            try {
                process.call(hang, hangToken);
            } catch (const CancelledError &) {
            }
        });
        std::this_thread::sleep_for(100ms); // let it take the helper
        CancellationToken queuedToken;
        std::thread canceller([queuedToken] {
            std::this_thread::sleep_for(100ms);
            queuedToken.cancel();
        });
        const auto start = Clock::now();
        QVERIFY_THROWS_EXCEPTION(CancelledError, process.call(request(QStringLiteral("queued.pdf")), queuedToken));
        QVERIFY(elapsedMs(start) < 1000);
        canceller.join();
        hangToken.cancel();
        hanging.join();
        QCOMPARE(process.call(request(QStringLiteral("after.pdf")), {}).text, QStringLiteral("read after.pdf"));
    }

    void missingProgramIsAReaderError()
    {
        ReaderProcess process(QStringLiteral("/nonexistent/kelvory-reader"));
        QVERIFY_THROWS_EXCEPTION(ReaderError, process.call(request(QStringLiteral("a.pdf")), {}));
    }

    void extractionNotesAndRecovery()
    {
        TestSupport::Folder folder;
        const auto item = [&folder](const QString &name) { return scanned(folder.write(name, "%PDF-1.4\n")); };
        const ContentExtractor extractor;

        const ExtractedContent crashed = await(extractor.extract(item(QStringLiteral("crash.pdf"))));
        QCOMPARE(crashed.notes, QStringList{QStringLiteral("content unreadable")});
        QVERIFY(crashed.details.isEmpty() && crashed.excerpt.isEmpty());

        const ExtractedContent failed = await(extractor.extract(item(QStringLiteral("fail.pdf"))));
        QCOMPARE(failed.notes, QStringList{QStringLiteral("content unreadable")});

        const auto start = Clock::now();
        const ExtractedContent hung = await(extractor.extract(item(QStringLiteral("hang.pdf"))));
        const auto elapsed = elapsedMs(start);
        QCOMPARE(hung.notes, QStringList{QStringLiteral("content timed out")});
        QVERIFY(hung.details.isEmpty() && hung.excerpt.isEmpty() && !hung.thumbnailJPEG);
        QVERIFY2(elapsed >= 4900 && elapsed < 7000, qPrintable(QString::number(elapsed)));

        const ExtractedContent next = await(extractor.extract(item(QStringLiteral("next.pdf"))));
        QCOMPARE(next.excerpt, QStringLiteral("read next.pdf"));
        QVERIFY(next.notes.isEmpty());
    }
};

QTEST_GUILESS_MAIN(ReaderProcessTest)
#include "tst_readerprocess.moc"

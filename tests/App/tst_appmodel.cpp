// The application model with real organisers over temporary folders: start-up and restoring,
// the selection, plan presentation and the badge, the notifier's answers, background mode, the
// login item, folders opened with the application, quitting, and the API key.

#include "ModelHarness.h"

#include "../Core/MockNotificationServer.h"
#include "App/SingleInstance.h"
#include "Core/FileActor.h"
#include "Core/LoginItem.h"
#include "Persistence/ActivityStore.h"
#include "Platform/FileSystem.h"
#include "Runtime/Text.h"
#include "Watch/FolderScanner.h"

#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLocale>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>

#include <climits>

namespace {

const QString rootRefusal = QStringLiteral("It’s the root of the file system, where the system’s own folders are. Choose one of your own folders.");
const QString systemRefusal = QStringLiteral("It’s one of the folders the system keeps for itself, not one of your own. Choose one of your own folders.");
// A folder name with Hebrew letters and a right-to-left override in it.
const QString turningName = QStringLiteral("\u05E7\u05D1\u05DC\u05D5\u05EA \u202Egpj.exe");

QJsonObject fileInto(const FakeMessagesAPI::Call &call, const QString &folder)
{
    if (call.tool == QLatin1String("submit_folder_descriptions"))
        return FakeMessagesAPI::describeAll(call);
    return FakeMessagesAPI::fileAllInto(call, folder, true);
}

// A plan by hand: `moves` moves, `changes` folder changes, `left` items left where they are.
ValidatedPlan planWith(int moves, int changes, int left = 0)
{
    ValidatedPlan plan;
    for (int i = 0; i < moves; ++i)
        plan.accepted.push_back({QStringLiteral("key-%1").arg(i), QStringLiteral("item-%1.txt").arg(i), false, {}, {}, "Docs", true, "Fits.", {}});
    for (int i = 0; i < changes; ++i)
        plan.folderChanges.push_back({QStringLiteral("Old %1").arg(i), ValidatedPlan::FolderChange::Action::Rename, QStringLiteral("New %1").arg(i), "Clearer.", false, {}});
    for (int i = 0; i < left; ++i)
        plan.leftInPlace.push_back({QStringLiteral("left-%1").arg(i), QStringLiteral("stay-%1.txt").arg(i), "Fine where it is."});
    return plan;
}

void hold(WatchedFolder *folder, std::optional<ValidatedPlan> plan)
{
    folder->organiser().setLatestPlan(plan);
    folder->organiser().onPlanChanged();
}

// Openers as the main window hands them over, counted.
// A store file whose first page is sound, so that it opens, with the root page of the journal's
// entries zeroed further in, which only a check of every page finds.
void damageDeepDown(const QString &path)
{
    {
        const auto container = StoreContainer::open(path);
        ActivityStore journal(container);
        std::vector<JournalChange> changes;
        for (int i = 0; i < 400; ++i) {
            const QString name = QStringLiteral("file %1.pdf").arg(i);
            changes.push_back({JournalChange::Kind::Move, QStringLiteral("vol:%1").arg(i), name, "/W/" + name,
                               "/W/Docs/" + name, QStringLiteral("A document.")});
        }
        TestSupport::await(journal.record(ActivityMode::Incremental, changes, std::nullopt, QDateTime::currentDateTimeUtc()));
    }
    std::int64_t pageSize = 0;
    std::int64_t page = 0;
    {
        Sqlite::Connection connection(path, false, 5000);
        Sqlite::Statement size = connection.prepare("PRAGMA page_size");
        pageSize = size.next() ? size.integer(0) : 0;
        Sqlite::Statement root = connection.prepare("SELECT rootpage FROM sqlite_master WHERE name = 'move_entries'");
        page = root.next() ? root.integer(0) : 0;
    }
    QVERIFY(pageSize > 0 && page > 1);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.seek((page - 1) * pageSize));
    QCOMPARE(file.write(QByteArray(int(pageSize), '\0')), pageSize);
}

struct Openers
{
    int main = 0;
    int plan = 0;
    void install(AppModel &model, FakeWindows &windows)
    {
        model.setWindowOpeners([this] { ++main; }, [this, &windows] {
            ++plan;
            if (!windows.existing.contains("plan"))
                windows.existing.append("plan");
        });
    }
};

// The file manager's interface on the test bus, answering on a connection of its own.
class MockFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    MockFileManager() : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("mock-file-manager")))
    {
        m_registered = m_bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), this, QDBusConnection::ExportAllSlots)
                       && m_bus.registerService(QStringLiteral("org.freedesktop.FileManager1"));
    }
    ~MockFileManager() override
    {
        m_bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        QDBusConnection::disconnectFromBus(m_bus.name());
    }
    bool isRegistered() const { return m_registered; }
    QStringList shown;

public Q_SLOTS:
    void ShowItems(const QStringList &uris, const QString &) { shown += uris; }

private:
    QDBusConnection m_bus;
    bool m_registered = false;
};

// Receives what the desktop would open when no file manager answers.
class OpenedURLs : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

} // namespace

class AppModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)); }

    void withNoFoldersTheIdleOrganiserStandsIn()
    {
        ModelHarness harness;
        AppModel &model = harness.make();
        QVERIFY(model.isRestoring());
        QCOMPARE(model.folderState(), FolderState::unknown());
        harness.bootstrap();
        QVERIFY(!model.isRestoring());
        QVERIFY(model.folders().isEmpty());
        QCOMPARE(model.selectedFolderID(), std::nullopt);
        QCOMPARE(model.folderState(), FolderState::notChosen());
        QVERIFY(!model.currentOrganiser().isWatching());
        // The global pause shows through, and setting it without a folder changes nothing.
        harness.settings->setIsPaused(true);
        QVERIFY(model.isPaused());
        model.setPaused(false);
        QVERIFY(model.isPaused());
        QVERIFY(!model.allPaused());
    }

    void bootstrapTwiceAtOnceRestoresEachFolderOnce()
    {
        ModelHarness harness;
        TestSupport::Folder a, b, c;
        const QUuid idA = harness.store(a.path());
        const QUuid idB = harness.store(b.path());
        const QUuid idC = harness.store(c.path());
        // A second entry with the same id is not a second folder.
        harness.storeEntry({idB, Bookmark::create(c.path()), false, std::nullopt, QDateTime::currentDateTime()});
        AppModel &model = harness.make();
        QSignalSpy listed(&model, &AppModel::foldersChanged);

        QCoro::Task<void> first = model.bootstrap();   // from the main window
        QCoro::Task<void> second = model.bootstrap();  // from the settings window, meanwhile
        TestSupport::await(std::move(second));
        QVERIFY(model.isRestoring());
        TestSupport::await(std::move(first));

        QVERIFY(!model.isRestoring());
        QCOMPARE(listed.count(), 3);
        const QList<WatchedFolder *> folders = model.folders();
        QCOMPARE(folders.size(), 3);
        const QList<std::pair<QUuid, QString>> expected{{idA, a.path()}, {idB, b.path()}, {idC, c.path()}};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(folders[i]->id(), expected[i].first);
            QCOMPARE(folders[i]->state().kind, FolderState::Kind::Active);
            QCOMPARE(folders[i]->url(), std::optional<QString>(expected[i].second));
            QVERIFY(folders[i]->organiser().isWatching());
            QCOMPARE(folders[i]->organiser().folderID, std::optional<QUuid>(expected[i].first));
        }
        QCOMPARE(model.selectedFolderID(), std::optional<QUuid>(idA));
        QCOMPARE(&model.currentOrganiser(), &folders[0]->organiser());

        // Asking again later restores nothing again.
        harness.bootstrap();
        QCOMPARE(model.folders().size(), 3);
    }

    void staleBookmarkIsRefreshedAndSaved()
    {
        ModelHarness harness;
        const QString path = harness.home.makeFolder("Downloads");
        const QByteArray old = Bookmark::create(path);
        const QDateTime added = QDateTime::fromSecsSinceEpoch(1700000000);
        const QUuid id = QUuid::createUuid();
        harness.storeEntry({id, old, true, false, added});
        // Another folder now stands at the same path.
        QVERIFY(QDir().rmdir(path));
        QVERIFY(QDir().mkdir(path));

        AppModel &model = harness.make();
        harness.bootstrap();
        QCOMPARE(harness.folder(0)->state().kind, FolderState::Kind::Active);
        QVERIFY(harness.folder(0)->state().info.bookmarkWasStale);

        // The new bookmark replaced the old one, written through; nothing else of the entry changed.
        Defaults reread(harness.defaults->filePath());
        SettingsStore stored(reread);
        QCOMPARE(stored.watchedFolders().size(), 1);
        const SettingsStore::StoredFolder entry = stored.watchedFolders().front();
        QVERIFY(entry.bookmark != old);
        QCOMPARE(Bookmark::resolve(entry.bookmark), (Bookmark::Resolved{path, false}));
        QCOMPARE(entry.id, id);
        QCOMPARE(entry.paused, std::optional<bool>(true));
        QCOMPARE(entry.askBeforeMoving, std::optional<bool>(false));
        QCOMPARE(entry.addedAt, std::optional<QDateTime>(added));
        QVERIFY(model.folders().front()->organiser().isWatching());
    }

    void unrestorableFolderShowsItsErrorAndKeepsItsPlace_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("expected"); // "%1": the folder's path
        QTest::newRow("folder gone") << "remove" << "Folder access lost — choose the folder again. (";
        QTest::newRow("bookmark unreadable") << "garble" << "Folder access lost — choose the folder again. (";
        QTest::newRow("a file in its place") << "file" << "“\u2068%1\u2069” is not a folder.";
    }

    void unrestorableFolderShowsItsErrorAndKeepsItsPlace()
    {
        QFETCH(QString, damage);
        QFETCH(QString, expected);
        ModelHarness harness;
        const QString first = harness.home.makeFolder("First");
        const QString second = harness.home.makeFolder("Second");
        const QString third = harness.home.makeFolder("Third");
        harness.store(first);
        const QUuid broken = harness.store(second);
        harness.store(third);
        const QByteArray storedBookmark = harness.settings->watchedFolders()[1].bookmark;
        if (damage == "garble") {
            QList<SettingsStore::StoredFolder> stored = harness.settings->watchedFolders();
            stored[1].bookmark = "not a bookmark";
            harness.settings->setWatchedFolders(stored);
        } else {
            QVERIFY(QDir().rmdir(second));
            if (damage == "file")
                harness.home.write("Second", "a file now");
        }

        AppModel &model = harness.make();
        harness.bootstrap();
        QCOMPARE(model.folders().size(), 3);
        WatchedFolder *lost = harness.folder(1);
        QCOMPARE(lost->id(), broken);
        QCOMPARE(lost->state().kind, FolderState::Kind::Lost);
        if (expected.contains("%1"))
            QCOMPARE(lost->state().text, expected.arg(second));
        else
            QVERIFY2(lost->state().text.startsWith(expected), qPrintable(lost->state().text));
        QVERIFY(!lost->organiser().isWatching());
        QCOMPARE(lost->url(), std::nullopt);
        QCOMPARE(lost->displayName(), QStringLiteral("Folder"));
        for (int index : {0, 2}) {
            QCOMPARE(harness.folder(index)->state().kind, FolderState::Kind::Active);
            QVERIFY(harness.folder(index)->organiser().isWatching());
        }
        QCOMPARE(model.selectedFolderID(), std::optional<QUuid>(harness.folder(0)->id()));
        // The saved entry stays, untouched, for the user to choose the folder again.
        QCOMPARE(harness.settings->watchedFolders().size(), 3);
        if (damage != "garble")
            QCOMPARE(harness.settings->watchedFolders()[1].bookmark, storedBookmark);
    }

    // The settings file is untrusted: what it names passes the checks a folder passes when added.
    void restoredFoldersPassTheChecksOfAnAddedOne_data()
    {
        QTest::addColumn<QStringList>("entries"); // in stored order; relative to the home folder, or absolute
        QTest::addColumn<int>("refused");         // the entry that is not watched
        QTest::addColumn<QString>("reason");
        QTest::newRow("the root, in no one's way") << QStringList{"/", "Downloads"} << 0 << rootRefusal;
        QTest::newRow("the kernel's processes") << QStringList{"/proc"} << 0 << systemRefusal;
        QTest::newRow("inside the kernel's devices") << QStringList{"/sys/kernel"} << 0 << systemRefusal;
        QTest::newRow("nested after its parent") << QStringList{"Downloads", "Downloads/Inner"} << 1
                                                 << "It’s inside “\u2068Downloads\u2069”, which is already watched. Watched folders can’t overlap.";
        QTest::newRow("a parent after its child") << QStringList{"Downloads/Inner", "Downloads"} << 1
                                                  << "It contains “\u2068Inner\u2069”, which is already watched. Watched folders can’t overlap.";
        QTest::newRow("the same folder twice") << QStringList{"Downloads", "Downloads"} << 1 << "“\u2068Downloads\u2069” is already being watched.";
        // The folder's name would turn the sentence's words around but for its isolate.
        QTest::newRow("nested in a folder with an override in its name")
            << QStringList{turningName, turningName + "/Inner"} << 1
            << "It’s inside “\u2068" + Text::boundedLine(turningName)
                + "\u2069”, which is already watched. Watched folders can’t overlap.";
    }

    void restoredFoldersPassTheChecksOfAnAddedOne()
    {
        QFETCH(QStringList, entries);
        QFETCH(int, refused);
        QFETCH(QString, reason);
        ModelHarness harness;
        harness.home.makeFolder("Downloads/Inner");
        harness.home.makeFolder(turningName + "/Inner");
        QStringList paths;
        for (const QString &entry : entries) {
            paths.append(entry.startsWith('/') ? entry : harness.home.file(entry));
            harness.store(paths.last(), false); // would file at once
        }
        AppModel &model = harness.make();
        harness.bootstrap();

        QCOMPARE(model.folders().size(), entries.size());
        for (int i = 0; i < entries.size(); ++i) {
            WatchedFolder *folder = harness.folder(i);
            if (i == refused) {
                QCOMPARE(folder->state(), FolderState::lost(reason));
                QVERIFY(folder->isRefused());
                QVERIFY(!folder->organiser().isWatching());
                QCOMPARE(folder->url(), std::optional<QString>(paths[i]));
            } else {
                QCOMPARE(folder->state().kind, FolderState::Kind::Active);
                QVERIFY(!folder->isRefused());
                QVERIFY(folder->organiser().isWatching());
            }
        }
        // Nothing is dropped from the settings: the person re-chooses or removes it.
        QCOMPARE(harness.settings->watchedFolders().size(), entries.size());
        QVERIFY(harness.windows.alerts.isEmpty());
    }

    // Put back from a backup, or deleted and made again: the folder at the stored path is another
    // one, and what it holds is taken as it is, not filed as new.
    void aFolderPutBackAtItsPathIsBaselinedAgain()
    {
        ModelHarness harness;
        const QString path = harness.home.makeFolder("Downloads");
        harness.store(path, false); // files at once
        harness.settings->setBaselinedFolderPaths({path});
        QVERIFY(QDir().rmdir(path));
        QVERIFY(QDir().mkdir(path));
        harness.home.write("Downloads/old-invoice.txt", "Invoice 11 from a web host.");
        harness.home.write("Downloads/old-receipt.txt", "Receipt 4 for a lamp.");
        harness.api.answer = [](const FakeMessagesAPI::Call &call) { return fileInto(call, "Notes"); };
        harness.make();
        harness.bootstrap();
        QVERIFY(harness.folder(0)->organiser().isWatching());

        // A new item is filed; what was there when the folder came back stays.
        harness.home.write("Downloads/new-note.txt", "A note about the garden.");
        QTRY_VERIFY_WITH_TIMEOUT(FileSystem::exists(harness.home.file("Downloads/Notes/new-note.txt")), 20000);
        QVERIFY(FileSystem::exists(harness.home.file("Downloads/old-invoice.txt")));
        QVERIFY(FileSystem::exists(harness.home.file("Downloads/old-receipt.txt")));
        QVERIFY(std::any_of(harness.log.begin(), harness.log.end(), [&](const QString &line) {
            return line.startsWith(path + " is another folder than the one stored at that path");
        }));
    }

    void selectionFallsBackToTheFirstFolder()
    {
        ModelHarness harness;
        TestSupport::Folder a, b;
        harness.store(a.path());
        const QUuid idB = harness.store(b.path());
        AppModel &model = harness.make();
        harness.bootstrap();
        model.setSelectedFolderID(QUuid::createUuid());
        QCOMPARE(model.selectedFolder(), harness.folder(0));
        QCOMPARE(&model.currentOrganiser(), &harness.folder(0)->organiser());
        model.setSelectedFolderID(idB);
        QCOMPARE(model.selectedFolder(), harness.folder(1));

        // Each folder's own pause counts, not the global one.
        harness.settings->setIsPaused(true);
        QVERIFY(!model.allPaused());
        model.setPaused(true);
        QVERIFY(harness.folder(1)->organiser().isPaused());
        QVERIFY(!model.allPaused());
        harness.folder(0)->organiser().setPaused(true);
        QVERIFY(model.allPaused());
    }

    void planArrivingUpdatesTheBadgeAndOpensThePlanWindowOnlyWithAnOpener()
    {
        ModelHarness harness;
        TestSupport::Folder watched;
        const QUuid id = harness.store(watched.path()); // no choice yet: plans wait for review
        harness.api.answer = [](const FakeMessagesAPI::Call &call) { return fileInto(call, "Invoices"); };
        BadgeListener badge(QDBusConnection::sessionBus().baseService());
        AppModel &model = harness.make();
        harness.bootstrap();
        Organiser &organiser = harness.folder(0)->organiser();

        // Before the main window has appeared there is no opener: nothing opens.
        watched.write("invoice-2291.txt", "Invoice 2291 from a web host.");
        QTRY_VERIFY_WITH_TIMEOUT(!badge.updates.isEmpty(), 20000);
        QCOMPARE(badge.updates.last().uri, QStringLiteral("application://app.kelvory.Kelvory.desktop"));
        QCOMPARE(badge.updates.last().count, 1);
        QVERIFY(badge.updates.last().visible);
        QCOMPARE(model.badgeCount(), 1);
        QCOMPARE(model.selectedFolderID(), std::optional<QUuid>(id));
        QVERIFY(!harness.windows.calls.contains("forward plan"));
        QCOMPARE(FileSystem::exists(watched.file("invoice-2291.txt")), true);

        // Once the main window has handed its openers over, the next plan opens the plan window.
        Openers openers;
        openers.install(model, harness.windows);
        watched.write("receipt-17.txt", "Receipt 17 for a keyboard.");
        QTRY_VERIFY_WITH_TIMEOUT(badge.updates.last().count == 2, 20000);
        QCOMPARE(openers.plan, 1);
        QCOMPARE(openers.main, 0);
        QVERIFY(harness.windows.calls.contains("forward plan"));

        // The same plan reported again opens nothing more; applying it takes the badge away.
        const ValidatedPlan plan = *organiser.latestPlan();
        organiser.onPlanChanged();
        QCOMPARE(openers.plan, 1);
        QSet<QString> keys;
        for (const ValidatedPlan::Move &move : plan.accepted)
            keys.insert(move.itemKey);
        QVERIFY(TestSupport::await(organiser.apply(plan, keys, {}, ActivityMode::Reviewed)));
        QTRY_COMPARE_WITH_TIMEOUT(badge.updates.last().count, 0, 20000);
        QVERIFY(!badge.updates.last().visible);
        QCOMPARE(model.badgeCount(), 0);
        QVERIFY(FileSystem::exists(watched.file("Invoices/receipt-17.txt")));
    }

    void plansArePresentedOnceAndOnlyWithSomethingToReview()
    {
        ModelHarness harness;
        TestSupport::Folder a, b;
        const QUuid idA = harness.store(a.path());
        const QUuid idB = harness.store(b.path());
        AppModel &model = harness.make();
        harness.bootstrap();
        Openers openers;
        openers.install(model, harness.windows);
        WatchedFolder *folderA = harness.folder(0);
        WatchedFolder *folderB = harness.folder(1);

        // Nothing to move and no folder to change: no window, no selection change.
        hold(folderB, planWith(0, 0, 2));
        QCOMPARE(openers.plan, 0);
        QCOMPARE(model.selectedFolderID(), std::optional<QUuid>(idA));
        QCOMPARE(model.badgeCount(), 0);

        // A plan in the selected folder: presented, counted with its folder changes.
        hold(folderA, planWith(3, 1));
        QCOMPARE(openers.plan, 1);
        QCOMPARE(harness.windows.calls.last(), QStringLiteral("forward plan"));
        QCOMPARE(model.badgeCount(), 4);

        // B's plan waits behind the plan in front, but is counted.
        hold(folderB, planWith(2, 0));
        QCOMPARE(openers.plan, 1);
        QCOMPARE(model.selectedFolderID(), std::optional<QUuid>(idA));
        QCOMPARE(model.badgeCount(), 6);
        folderB->organiser().onPlanChanged();
        QCOMPARE(openers.plan, 1);

        // A's plan goes; B's next plan comes forward, floating while the application is inactive.
        hold(folderA, std::nullopt);
        QCOMPARE(model.badgeCount(), 2);
        QCOMPARE(openers.plan, 1);
        harness.windows.active = false;
        hold(folderB, planWith(1, 0));
        QCOMPARE(openers.plan, 2);
        QCOMPARE(model.selectedFolderID(), std::optional<QUuid>(idB));
        QCOMPARE(harness.windows.calls.last(), QStringLiteral("forward plan floating"));
        folderB->organiser().onPlanChanged();
        QCOMPARE(openers.plan, 2);
    }

    // An Organise or Restructure the person started is answered with its plan, even when all it
    // holds is what could not be moved; an automatic plan like that opens nothing.
    void aStartedRunsPlanIsShownWithOnlyRefusals_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("presented");
        QTest::newRow("new items") << int(ValidatedPlan::Mode::Incremental) << false;
        QTest::newRow("Organise") << int(ValidatedPlan::Mode::Reorganise) << true;
        QTest::newRow("Restructure") << int(ValidatedPlan::Mode::Restructure) << true;
    }

    void aStartedRunsPlanIsShownWithOnlyRefusals()
    {
        QFETCH(int, mode);
        QFETCH(bool, presented);
        ModelHarness harness;
        TestSupport::Folder a, b;
        harness.store(a.path());
        const QUuid idB = harness.store(b.path());
        AppModel &model = harness.make();
        harness.bootstrap();
        Openers openers;
        openers.install(model, harness.windows);

        ValidatedPlan plan = planWith(0, 0);
        plan.mode = ValidatedPlan::Mode(mode);
        for (int i = 0; i < 50; ++i)
            plan.rejected.push_back({QUuid::createUuid(), QString::number(i), QStringLiteral("item-%1.txt").arg(i), "Docs", "Unknown item."});
        hold(harness.folder(1), plan);
        QCOMPARE(openers.plan, presented ? 1 : 0);
        QCOMPARE(model.selectedFolder(), harness.folder(presented ? 1 : 0));
        QCOMPARE(model.badgeCount(), 0);

        // While it is in front, another folder's plan waits behind it.
        if (presented) {
            hold(harness.folder(0), planWith(2, 0));
            QCOMPARE(openers.plan, 1);
            QCOMPARE(model.selectedFolderID(), std::optional<QUuid>(idB));
        }
    }

    // While a question about one folder is up, what would move the selection waits for it to end:
    // a plan for another folder, a notification's plan, a newly added folder. A plan in the folder
    // already selected moves nothing and is presented at once.
    void heldSelectionWaitsUntilTheQuestionEnds()
    {
        ModelHarness harness;
        TestSupport::Folder a, b, added;
        const QUuid idA = harness.store(a.path());
        const QUuid idB = harness.store(b.path());
        AppModel &model = harness.make();
        harness.bootstrap();
        Openers openers;
        openers.install(model, harness.windows);
        WatchedFolder *folderA = harness.folder(0);
        WatchedFolder *folderB = harness.folder(1);

        model.holdSelection(true);
        hold(folderB, planWith(2, 0));
        model.openPlanFromNotification(b.path());
        TestSupport::await(model.addFolder(added.path()));
        QCOMPARE(model.folders().size(), 3);
        QCOMPARE(model.selectedFolderID(), std::optional<QUuid>(idA));
        QCOMPARE(openers.plan, 0);
        QCOMPARE(model.badgeCount(), 2); // counted all the same

        hold(folderA, planWith(1, 0));
        QCOMPARE(openers.plan, 1);
        QCOMPARE(model.selectedFolderID(), std::optional<QUuid>(idA));
        hold(folderA, std::nullopt);

        // Released: the new folder is selected, then B's plan comes forward, then the
        // notification's request, in the order they came.
        model.holdSelection(false);
        QCOMPARE(model.selectedFolderID(), std::optional<QUuid>(idB));
        QCOMPARE(openers.plan, 3);
        QCOMPARE(model.folderAwaitingChoice(), harness.folder(2));
    }

    void fallbackStoreAlertsAndHoldsEveryPlan()
    {
        ModelHarness harness;
        const QString store = harness.home.write("data/Kelvory/Kelvory.sqlite", "not a store");
        TestSupport::Folder watched;
        watched.write("old-statement.txt", "A bank statement from last year.");
        // Watched before, with its existing items in the baseline that the lost store held.
        const QUuid id = harness.store(watched.path(), false);
        harness.settings->setBaselinedFolderPaths({watched.path()});
        harness.api.answer = [](const FakeMessagesAPI::Call &call) { return fileInto(call, "Statements"); };

        AppModel &model = harness.make();
        QVERIFY(model.isUsingFallbackStore());
        QVERIFY(harness.settings->asksBeforeMoving(id));
        harness.bootstrap();
        QCOMPARE(harness.windows.alerts.size(), 1);
        QCOMPARE(harness.windows.alerts[0].title, QStringLiteral("Couldn’t open Kelvory’s store"));
        QVERIFY(harness.windows.alerts[0].message.startsWith("Nothing Kelvory does will be remembered after it quits"));

        // The baseline the lost store held is recorded again, so the old item is not taken for
        // new; a new one waits for review, unmoved.
        Organiser &organiser = harness.folder(0)->organiser();
        QTRY_VERIFY_WITH_TIMEOUT(organiser.isWatching(), 20000);
        watched.write("new-statement.txt", "A bank statement from this month.");
        QTRY_VERIFY_WITH_TIMEOUT(organiser.latestPlan().has_value(), 20000);
        QCOMPARE(organiser.latestPlan()->accepted.size(), std::size_t(1));
        QCOMPARE(organiser.latestPlan()->accepted.front().itemName, QStringLiteral("new-statement.txt"));
        QVERIFY(FileSystem::exists(watched.file("old-statement.txt")));
        QVERIFY(FileSystem::exists(watched.file("new-statement.txt")));
        QVERIFY(!FileSystem::exists(watched.file("Statements")));
        QCOMPARE(TestSupport::readFile(store), QByteArray("not a store"));
        // The folder's own choice is kept for when the store works again.
        QCOMPARE(harness.settings->watchedFolders().front().askBeforeMoving, std::optional<bool>(false));
    }

    // The file opens (its first page is sound) and only the integrity check, after start-up, finds
    // it damaged: the journal is then held in memory just as when the file cannot be opened at all,
    // and plans wait for review as the alert says.
    void aStoreFoundDamagedAfterStartHoldsEveryPlan()
    {
        ModelHarness harness;
        const QString store = harness.home.file("data/Kelvory/Kelvory.sqlite");
        QVERIFY(QDir().mkpath(QFileInfo(store).path()));
        damageDeepDown(store);
        const QByteArray damaged = TestSupport::readFile(store);
        TestSupport::Folder watched;
        watched.write("old-statement.txt", "A bank statement from last year.");
        const QUuid id = harness.store(watched.path(), false);
        harness.settings->setBaselinedFolderPaths({watched.path()});
        harness.api.answer = [](const FakeMessagesAPI::Call &call) { return fileInto(call, "Statements"); };

        AppModel &model = harness.make();
        harness.bootstrap();
        QVERIFY(model.isUsingFallbackStore());
        QVERIFY(harness.settings->asksBeforeMoving(id));
        QCOMPARE(harness.windows.alerts.size(), 1);
        QCOMPARE(harness.windows.alerts[0].title, QStringLiteral("Couldn’t open Kelvory’s store"));
        const QString message = harness.windows.alerts[0].message;
        QVERIFY2(message.contains("New items wait for your review instead of being filed at once. (The local store "
                                  "couldn’t be used: "),
                 qPrintable(message));

        Organiser &organiser = harness.folder(0)->organiser();
        QTRY_VERIFY_WITH_TIMEOUT(organiser.isWatching(), 20000);
        watched.write("new-statement.txt", "A bank statement from this month.");
        QTRY_VERIFY_WITH_TIMEOUT(organiser.latestPlan().has_value(), 20000);
        QCOMPARE(organiser.latestPlan()->accepted.size(), std::size_t(1));
        QCOMPARE(organiser.latestPlan()->accepted.front().itemName, QStringLiteral("new-statement.txt"));
        QVERIFY(FileSystem::exists(watched.file("old-statement.txt")));
        QVERIFY(!FileSystem::exists(watched.file("Statements")));
        QCOMPARE(TestSupport::readFile(store), damaged);
    }

    void quitWaitsForARunningApply()
    {
        ModelHarness harness;
        TestSupport::Folder watched;
        harness.store(watched.path());
        harness.api.answer = [](const FakeMessagesAPI::Call &call) { return fileInto(call, "Invoices"); };
        AppModel &model = harness.make();
        harness.bootstrap();
        Organiser &organiser = harness.folder(0)->organiser();
        watched.write("invoice.txt", "Invoice 7.");
        QTRY_VERIFY_WITH_TIMEOUT(organiser.latestPlan().has_value(), 20000);
        const ValidatedPlan plan = *organiser.latestPlan();

        // The file actor is held, so the apply cannot get past its first file step.
        QSemaphore gate;
        auto held = [&gate] { gate.acquire(); };
        FileActor::shared().submit(held);
        QCoro::Task<std::optional<RunSnapshot>> applying = organiser.apply(plan, {plan.accepted.front().itemKey}, {}, ActivityMode::Reviewed);
        QVERIFY(organiser.isApplying());
        QCoro::Task<void> quitting = model.quitCompletely();
        TestSupport::await(model.quitCompletely()); // asked twice: the second changes nothing
        QTest::qWait(300);
        QCOMPARE(harness.windows.quits, 0);
        QVERIFY(organiser.isWatching());

        gate.release();
        TestSupport::await(std::move(quitting));
        QCOMPARE(harness.windows.quits, 1);
        QVERIFY(!organiser.isApplying());
        QVERIFY(!organiser.isWatching());
        const std::optional<RunSnapshot> run = TestSupport::await(std::move(applying));
        QVERIFY(run);
        QCOMPARE(run->moves().size(), std::size_t(1));
        QVERIFY(FileSystem::exists(watched.file("Invoices/invoice.txt")));
    }

    void notificationUndoReachesTheWatchedFolderThatOwnsTheRun()
    {
        MockNotificationServer server;
        QVERIFY(server.isRegistered());
        ModelHarness harness;
        // A lost folder listed first: its journal is not narrowed to any folder.
        harness.storeEntry({QUuid::createUuid(), "not a bookmark", false, std::nullopt, QDateTime::currentDateTime()});
        TestSupport::Folder watched;
        harness.store(watched.path(), false); // files at once
        harness.api.answer = [](const FakeMessagesAPI::Call &call) { return fileInto(call, "Notes"); };
        harness.make();
        harness.bootstrap();

        watched.write("note.txt", "A note about the garden.");
        QTRY_COMPARE_WITH_TIMEOUT(server.posted().size(), 1, 20000);
        QVERIFY(FileSystem::exists(watched.file("Notes/note.txt")));
        server.invoke(server.posted().front().id, Notifier::undoAction);
        QTRY_VERIFY_WITH_TIMEOUT(FileSystem::exists(watched.file("note.txt")), 10000);
        QVERIFY(harness.windows.alerts.isEmpty());
    }

    void aPlanIsAnnouncedOnlyWhileKelvoryIsNotActive()
    {
        MockNotificationServer server;
        QVERIFY(server.isRegistered());
        ModelHarness harness;
        TestSupport::Folder watched;
        harness.store(watched.path()); // plans wait for review
        harness.api.answer = [](const FakeMessagesAPI::Call &call) { return fileInto(call, "Invoices"); };
        harness.windows.active = true;
        harness.make();
        harness.bootstrap();
        Organiser &organiser = harness.folder(0)->organiser();

        // The person is in a Kelvory window: the plan shows there, with no notification.
        watched.write("invoice-1.txt", "Invoice 1 from a web host.");
        QTRY_VERIFY_WITH_TIMEOUT(organiser.latestPlan(), 20000);
        const QUuid first = organiser.latestPlan()->id;

        // Elsewhere, the next plan is announced; being the only one posted, the first never was.
        harness.windows.active = false;
        watched.write("invoice-2.txt", "Invoice 2 from a web host.");
        QTRY_VERIFY_WITH_TIMEOUT(organiser.latestPlan() && organiser.latestPlan()->id != first, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(server.posted().size(), 1, 10000);
        QVERIFY(server.posted().front().summary.startsWith(QStringLiteral("Plan ready for ")));
        QTest::qWait(100);
        QCOMPARE(server.posted().size(), 1);
    }

    void notificationUndoThatCannotRunSaysWhy()
    {
        ModelHarness harness;
        TestSupport::Folder watched;
        harness.store(watched.path(), false);
        harness.api.answer = [](const FakeMessagesAPI::Call &call) { return fileInto(call, "Notes"); };
        harness.make();
        harness.bootstrap();
        Organiser &organiser = harness.folder(0)->organiser();
        watched.write("note.txt", "A note.");
        QTRY_VERIFY_WITH_TIMEOUT(organiser.lastRun().has_value(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!organiser.isApplying(), 20000);
        const QUuid run = organiser.lastRun()->runID;

        // No longer in the journal (pruned after 90 days, say).
        TestSupport::await(harness.model->undoFromNotification(QUuid::createUuid()));
        QCOMPARE(harness.windows.alerts.size(), 1);
        QCOMPARE(harness.windows.alerts[0].title, QStringLiteral("Couldn’t undo these moves"));
        QCOMPARE(harness.windows.alerts[0].message,
                 QStringLiteral("They’re no longer in the activity log, which keeps moves for 90 days, so Kelvory can’t put them back."));

        // Its folder is listed but cannot be reached now.
        organiser.stop();
        TestSupport::await(harness.model->undoFromNotification(run));
        QCOMPARE(harness.windows.alerts.size(), 2);
        QCOMPARE(harness.windows.alerts[1].message,
                 QStringLiteral("Kelvory can’t reach “\u2068%1\u2069” at the moment, so it can’t put them back. Choose the folder "
                                "again, then undo from the Activity Log.")
                     .arg(Path::lastComponent(watched.path())));
        QVERIFY(FileSystem::exists(watched.file("Notes/note.txt")));
    }

    // Which folder a run belongs to is told by where it moved things, however many runs came after.
    void anOldRunIsUndoneFromItsNotification()
    {
        ModelHarness harness;
        TestSupport::Folder watched;
        const QString filed = watched.write("Notes/note.txt", "A note.");
        harness.store(watched.path());
        harness.make();
        harness.bootstrap();
        Organiser &organiser = harness.folder(0)->organiser();
        QVERIFY(organiser.isWatching());
        const QString key = FolderScanner::item(filed)->key();
        const QDateTime start = QDateTime::currentDateTime().addDays(-30);
        const std::optional<RunSnapshot> old = TestSupport::await(organiser.activity()->record(
            ActivityMode::Incremental, {{JournalChange::Kind::Move, key, "note.txt", watched.file("note.txt"), filed, "Notes."}},
            std::nullopt, start));
        QVERIFY(old);
        for (int i = 0; i < 520; ++i) {
            const QString name = QStringLiteral("gone-%1.txt").arg(i);
            TestSupport::await(organiser.activity()->record(
                ActivityMode::Incremental,
                {{JournalChange::Kind::Move, QStringLiteral("key-%1").arg(i), name, watched.file(name), watched.file("Notes/" + name), "Notes."}},
                std::nullopt, start.addSecs(60 * (i + 1))));
        }

        TestSupport::await(harness.model->undoFromNotification(old->runID));
        QTRY_VERIFY_WITH_TIMEOUT(FileSystem::exists(watched.file("note.txt")), 10000);
        QVERIFY(!FileSystem::exists(filed));
        QVERIFY(harness.windows.alerts.isEmpty());
    }

    void openingAPlanNotificationSelectsItsFolder_data()
    {
        QTest::addColumn<int>("folder"); // index of the folder named, -1 none, -2 an unknown path
        QTest::addColumn<bool>("opener");
        QTest::addColumn<int>("selected");
        QTest::newRow("second folder") << 1 << true << 1;
        QTest::newRow("unknown path") << -2 << true << 0;
        QTest::newRow("no folder") << -1 << true << 0;
        QTest::newRow("before the main window appeared") << 1 << false << 1;
    }

    void openingAPlanNotificationSelectsItsFolder()
    {
        QFETCH(int, folder);
        QFETCH(bool, opener);
        QFETCH(int, selected);
        ModelHarness harness;
        TestSupport::Folder a, b;
        harness.store(a.path());
        harness.store(b.path());
        AppModel &model = harness.make();
        harness.bootstrap();
        Openers openers;
        if (opener)
            openers.install(model, harness.windows);
        std::optional<QString> path;
        if (folder >= 0)
            path = harness.folder(folder)->url();
        else if (folder == -2)
            path = a.path() + "-elsewhere";
        model.openPlanFromNotification(path);
        QCOMPARE(model.selectedFolder(), harness.folder(selected));
        QCOMPARE(openers.plan, opener ? 1 : 0);
        QVERIFY(!harness.windows.calls.contains("activate"));
    }

    void backgroundModeAndTheTaskbarSetting()
    {
        ModelHarness harness;
        AppModel &model = harness.make();
        FakeWindows &windows = harness.windows;
        windows.shown = {"main", "plan"};
        model.runInBackground();
        QVERIFY(model.isRunningInBackground());
        QCOMPARE(windows.calls, (QStringList{"close all", "taskbar off"}));
        QVERIFY(windows.shown.isEmpty());

        // No opener yet: nothing opens, but background mode ends.
        windows.calls.clear();
        model.showMainWindow();
        QVERIFY(!model.isRunningInBackground());
        QCOMPARE(windows.calls, (QStringList{"taskbar on", "activate"}));

        Openers openers;
        openers.install(model, windows);
        harness.settings->setShowDockIcon(false);
        model.runInBackground();
        windows.calls.clear();
        model.showMainWindow(); // the taskbar entry stays off with the setting
        QCOMPARE(openers.main, 1);
        QCOMPARE(windows.calls, (QStringList{"activate"}));
        QVERIFY(!windows.inTaskbar);

        // A shown main window is raised rather than opened again.
        windows.shown = {"main"};
        windows.calls.clear();
        model.showMainWindow();
        QCOMPARE(openers.main, 1);
        QCOMPARE(windows.calls, (QStringList{"raise main", "activate"}));
        // Only the main window is given the keyboard, whichever window was shown last.
        QCOMPARE(windows.activated, (QStringList{"main", "main", "main"}));

        // Applying the setting: nothing when it already holds; otherwise the switch, then the window.
        windows.calls.clear();
        model.applyDockIconSetting();
        QCOMPARE(windows.calls, QStringList());
        harness.settings->setShowDockIcon(true);
        model.applyDockIconSetting();
        QCOMPARE(windows.calls, QStringList{"taskbar on"});
        QTRY_COMPARE_WITH_TIMEOUT(windows.calls, (QStringList{"taskbar on", "raise main", "activate"}), 20000);
    }

    void launchAtLoginFollowsTheAutostartEntry()
    {
        ModelHarness harness;
        AppModel &model = harness.make();
        QVERIFY(!model.launchAtLogin());
        model.setLaunchAtLogin(true);
        QVERIFY(model.launchAtLogin());
        QVERIFY(FileSystem::exists(LoginItem::entryPath()));
        model.setLaunchAtLogin(false);
        QVERIFY(!model.launchAtLogin());
        QVERIFY(!FileSystem::exists(LoginItem::entryPath()));
        QVERIFY(harness.windows.alerts.isEmpty());

        // Where the entry cannot be written the user is told, and the switch shows the truth.
        QVERIFY(QDir(harness.home.file("config/autostart")).removeRecursively());
        harness.home.write("config/autostart", "a file where the folder should be");
        model.setLaunchAtLogin(true);
        QVERIFY(!model.launchAtLogin());
        QCOMPARE(harness.windows.alerts.size(), 1);
        QCOMPARE(harness.windows.alerts[0].title, QStringLiteral("Couldn’t change Launch at Login"));
        QVERIFY(!harness.windows.alerts[0].message.isEmpty());

        // A model made while the entry is there starts with the switch on.
        ModelHarness later;
        LoginItem::set(true);
        QVERIFY(later.make().launchAtLogin());
    }

    void openedFoldersAreAddedOneAfterAnother()
    {
        ModelHarness harness;
        TestSupport::Folder watched;
        harness.store(watched.path());
        AppModel &model = harness.make();
        harness.bootstrap();
        Openers openers;
        openers.install(model, harness.windows);

        const QString added = harness.home.makeFolder("Scans");
        const QString inside = harness.home.makeFolder("Scans/2024");
        const QString file = harness.home.write("notes.txt", "a file");
        const QString package = harness.home.makeFolder("Tool.app");
        const QString link = harness.home.file("Link");
        QVERIFY(QFile::link(harness.home.makeFolder("Target"), link));
        const QString insideWatched = watched.makeFolder("Sub");

        const QString packageLink = harness.home.file("ToolLink");
        QVERIFY(QFile::link(package, packageLink));
        const QString fileLink = harness.home.file("NotesLink");
        QVERIFY(QFile::link(file, fileLink));
        const QString dangling = harness.home.file("Dangling");
        QVERIFY(QFile::link(harness.home.file("Nowhere"), dangling));

        model.openFolders({added, file, inside, package, link, packageLink, fileLink, dangling, insideWatched});
        QCOMPARE(openers.main, 1);
        QTRY_COMPARE_WITH_TIMEOUT(harness.windows.alerts.size(), 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(model.newFolderQueue().size(), 2, 10000);
        QCOMPARE(model.folders().size(), 3);
        WatchedFolder *folder = harness.folder(1);
        QCOMPARE(folder->url(), std::optional<QString>(added));
        QVERIFY(folder->organiser().isWatching());
        // A link to a folder stands for the folder, as in the chooser.
        WatchedFolder *linked = harness.folder(2);
        QCOMPARE(linked->url(), std::optional<QString>(harness.home.file("Target")));
        QVERIFY(linked->organiser().isWatching());
        QCOMPARE(model.selectedFolderID(), std::optional<QUuid>(linked->id()));
        QCOMPARE(model.newFolderQueue(), (QList<QUuid>{folder->id(), linked->id()}));
        const SettingsStore::StoredFolder entry = harness.settings->watchedFolders()[1];
        QCOMPARE(entry.id, folder->id());
        QCOMPARE(entry.paused, std::optional<bool>(false));
        QCOMPARE(entry.askBeforeMoving, std::nullopt);
        QVERIFY(entry.addedAt.has_value());
        QCOMPARE(harness.windows.alerts[0].title, QStringLiteral("Can’t watch this folder"));
        QCOMPARE(harness.windows.alerts[0].message, QStringLiteral("It’s inside “\u2068Scans\u2069”, which is already watched. Watched folders can’t overlap."));
        QCOMPARE(harness.windows.alerts[1].message,
                 QStringLiteral("It’s inside “\u2068%1\u2069”, which is already watched. Watched folders can’t overlap.").arg(Path::lastComponent(watched.path())));

        // Only files: nothing to add.
        QVERIFY(!model.addDroppedItems({file}));
    }

    // A later launch hands over a path of 65,000 missing levels (130 KB, one argument), and a
    // folder after it: the long one is refused with its reason, the other added, and the model's
    // thread stays free meanwhile.
    void aPathTooLongForTheSystemIsRefused()
    {
        ModelHarness harness;
        AppModel &model = harness.make();
        harness.bootstrap();
        Openers openers;
        openers.install(model, harness.windows);
        QString longPath = harness.home.makeFolder("Deep");
        for (int level = 0; level < 65'000; ++level)
            longPath += QStringLiteral("/a");
        const QString added = harness.home.makeFolder("Scans");

        model.openFolders({longPath, added});
        QCOMPARE(openers.main, 1);
        QTRY_COMPARE_WITH_TIMEOUT(model.newFolderQueue().size(), 1, 20000);
        QCOMPARE(harness.windows.alerts.size(), 1);
        QCOMPARE(harness.windows.alerts[0].title, QStringLiteral("Can’t watch this folder"));
        QCOMPARE(harness.windows.alerts[0].message,
                 QStringLiteral("Its path is longer than this system allows (%1 bytes at most).").arg(QLocale().toString(PATH_MAX - 1)));
        QCOMPARE(model.folders().size(), 1);
        QCOMPARE(harness.folder(0)->url(), std::optional<QString>(added));

        // Dropped, the same.
        QVERIFY(model.addDroppedItems({longPath}));
        QTRY_COMPARE_WITH_TIMEOUT(harness.windows.alerts.size(), 2, 20000);
        QCOMPARE(harness.windows.alerts[1].message, harness.windows.alerts[0].message);
        QCOMPARE(model.folders().size(), 1);
    }

    void newFolderChoicesComeInOrder()
    {
        ModelHarness harness;
        AppModel &model = harness.make();
        harness.bootstrap();
        Openers openers;
        openers.install(model, harness.windows);
        QVERIFY(model.addDroppedItems({harness.home.makeFolder("First"), harness.home.makeFolder("Second")}));
        QTRY_COMPARE_WITH_TIMEOUT(model.newFolderQueue().size(), 2, 10000);
        WatchedFolder *first = harness.folder(0);
        WatchedFolder *second = harness.folder(1);
        QCOMPARE(model.folderAwaitingChoice(), first);

        model.answerNewFolder(*first, false);
        QCOMPARE(model.folderAwaitingChoice(), second);
        QVERIFY(!first->organiser().isManualRunActive());

        model.setSelectedFolderID(first->id());
        model.answerNewFolder(*second, true);
        QCOMPARE(model.folderAwaitingChoice(), nullptr);
        QCOMPARE(model.selectedFolderID(), std::optional<QUuid>(second->id()));
        QVERIFY(second->organiser().isManualRunActive());
        second->organiser().cancelManualRun();
        QTRY_VERIFY_WITH_TIMEOUT(!second->organiser().isManualRunActive(), 10000);
    }

    void addingRefusesOverlappingFolders_data()
    {
        QTest::addColumn<QString>("candidate"); // relative to the home folder; "/" is the root
        QTest::addColumn<QString>("message");   // empty: added
        QTest::newRow("the same folder") << "Watched" << "“\u2068Watched\u2069” is already being watched.";
        QTest::newRow("the same, with a slash") << "Watched/" << "“\u2068Watched\u2069” is already being watched.";
        QTest::newRow("inside it") << "Watched/Inner" << "It’s inside “\u2068Watched\u2069”, which is already watched. Watched folders can’t overlap.";
        QTest::newRow("around it") << "" << "It contains “\u2068Watched\u2069”, which is already watched. Watched folders can’t overlap.";
        QTest::newRow("the root") << "/" << rootRefusal;
        QTest::newRow("the root through a link") << "RootLink" << rootRefusal;
        QTest::newRow("through a link to it") << "Link" << "“\u2068Link\u2069” is already being watched.";
        QTest::newRow("through a link into it") << "InnerLink" << "It’s inside “\u2068Watched\u2069”, which is already watched. Watched folders can’t overlap.";
        QTest::newRow("through a link around it") << "HomeLink" << "It contains “\u2068Watched\u2069”, which is already watched. Watched folders can’t overlap.";
        QTest::newRow("the kernel's processes") << "/proc" << systemRefusal;
        QTest::newRow("the devices") << "/dev" << systemRefusal;
        QTest::newRow("the runtime folders") << "/run" << systemRefusal;
        QTest::newRow("inside the kernel's devices") << "/sys/kernel" << systemRefusal;
        QTest::newRow("another letter case") << "WATCHED" << "";
        QTest::newRow("a name that only begins alike") << "Watched Too" << "";
    }

    void addingRefusesOverlappingFolders()
    {
        QFETCH(QString, candidate);
        QFETCH(QString, message);
        ModelHarness harness;
        const QString watched = harness.home.makeFolder("Watched");
        harness.home.makeFolder("Watched/Inner");
        harness.home.makeFolder("WATCHED");
        harness.home.makeFolder("Watched Too");
        QVERIFY(QFile::link(watched, harness.home.file("Link")));
        QVERIFY(QFile::link(watched + "/Inner", harness.home.file("InnerLink")));
        QVERIFY(QFile::link(harness.home.path(), harness.home.file("HomeLink")));
        QVERIFY(QFile::link("/", harness.home.file("RootLink")));
        harness.store(watched);
        AppModel &model = harness.make();
        harness.bootstrap();
        const QString path = candidate.startsWith('/') ? candidate : harness.home.path() + "/" + candidate;
        TestSupport::await(model.addFolder(path));
        if (message.isEmpty()) {
            QVERIFY(harness.windows.alerts.isEmpty());
            QCOMPARE(model.folders().size(), 2);
        } else {
            QCOMPARE(harness.windows.alerts.size(), 1);
            QCOMPARE(harness.windows.alerts[0].message, message);
            QCOMPARE(model.folders().size(), 1);
            QCOMPARE(harness.settings->watchedFolders().size(), 1);
        }
    }

    void addsAtOnceTakeTurnsAndWatchAFolderOnce()
    {
        ModelHarness harness;
        const QString scans = harness.home.makeFolder("Scans");
        const QString inside = harness.home.makeFolder("Scans/2024");
        AppModel &model = harness.make();
        harness.bootstrap();

        // The file actor is held, so every add is still before its activation when the next begins.
        QSemaphore gate;
        auto held = [&gate] { gate.acquire(); };
        FileActor::shared().submit(held);
        QCoro::Task<void> first = model.addFolder(scans);
        QCoro::Task<void> again = model.addFolder(scans);
        QCoro::Task<void> within = model.addFolder(inside);
        QTest::qWait(100);
        gate.release();
        TestSupport::await(std::move(first));
        TestSupport::await(std::move(again));
        TestSupport::await(std::move(within));

        QCOMPARE(model.folders().size(), 1);
        QCOMPARE(harness.settings->watchedFolders().size(), 1);
        QCOMPARE(harness.windows.alerts.size(), 2);
        QCOMPARE(harness.windows.alerts[0].message, QStringLiteral("“\u2068Scans\u2069” is already being watched."));
        QCOMPARE(harness.windows.alerts[1].message,
                 QStringLiteral("It’s inside “\u2068Scans\u2069”, which is already watched. Watched folders can’t overlap."));
    }

    void anAddDuringRestoringMeetsEveryStoredFolder()
    {
        ModelHarness harness;
        const QString stored = harness.home.makeFolder("Stored");
        harness.store(stored);
        AppModel &model = harness.make();
        QSemaphore gate;
        auto held = [&gate] { gate.acquire(); };
        FileActor::shared().submit(held);
        QCoro::Task<void> restoring = model.bootstrap();
        QCoro::Task<void> adding = model.addFolder(stored);
        QTest::qWait(100);
        gate.release();
        TestSupport::await(std::move(restoring));
        TestSupport::await(std::move(adding));
        QCOMPARE(model.folders().size(), 1);
        QCOMPARE(harness.settings->watchedFolders().size(), 1);
        QCOMPARE(harness.windows.alerts.size(), 1);
        QCOMPARE(harness.windows.alerts[0].message, QStringLiteral("“\u2068Stored\u2069” is already being watched."));
    }

    void theChooserStartsWhereTheFolderIs()
    {
        ModelHarness harness;
        const QString fixtures = harness.home.makeFolder("Fixtures");
        qputenv("KELVORY_FIXTURES_PATH", fixtures.toUtf8());
        const auto unset = qScopeGuard([] { qunsetenv("KELVORY_FIXTURES_PATH"); });
        AppModel &model = harness.make();
        harness.bootstrap();
        const QString prompt = QStringLiteral("Watch This Folder");

        // Nothing watched: the chooser starts at the fixtures; cancelling adds nothing, and the
        // root is refused.
        TestSupport::await(model.addFolder());
        QCOMPARE(harness.windows.choices.size(), 1);
        QCOMPARE(harness.windows.choices[0].prompt, prompt);
        QCOMPARE(harness.windows.choices[0].startingAt, std::optional<QString>(fixtures));
        QVERIFY(model.folders().isEmpty());
        harness.windows.chosen = QStringLiteral("/");
        TestSupport::await(model.changeSelectedFolder()); // with no folder, it adds one
        QCOMPARE(harness.windows.alerts.size(), 1);
        QCOMPARE(harness.windows.alerts[0].message, rootRefusal);
        QVERIFY(model.folders().isEmpty());

        // Adding starts beside the selected folder; re-choosing starts in it.
        const QString photos = harness.home.makeFolder("Pictures/Photos");
        harness.windows.chosen = photos;
        TestSupport::await(model.addFolder());
        QCOMPARE(model.folders().size(), 1);
        harness.windows.chosen.reset();
        TestSupport::await(model.addFolder());
        QCOMPARE(harness.windows.choices.last().startingAt, std::optional<QString>(harness.home.file("Pictures")));
        TestSupport::await(model.changeSelectedFolder());
        QCOMPARE(harness.windows.choices.last().startingAt, std::optional<QString>(photos));
        QCOMPARE(harness.windows.choices.last().prompt, prompt);
        QCOMPARE(model.folders().size(), 1);
        QCOMPARE(harness.folder(0)->url(), std::optional<QString>(photos));
    }

    void removingAsksThenForgetsTheFolder()
    {
        ModelHarness harness;
        const QUuid first = harness.store(harness.home.makeFolder("First"));
        const QUuid second = harness.store(harness.home.makeFolder("Second"));
        const QUuid third = harness.store(harness.home.makeFolder("Third"));
        AppModel &model = harness.make();
        harness.bootstrap();
        model.setSelectedFolderID(second);
        WatchedFolder *secondFolder = harness.folder(1);
        hold(secondFolder, planWith(2, 1));
        QCOMPARE(model.badgeCount(), 3);

        // Declined: nothing changes.
        harness.windows.answer = false;
        TestSupport::await(model.removeFolder(secondFolder));
        QCOMPARE(harness.windows.questions.size(), 1);
        QCOMPARE(harness.windows.questions[0],
                 (Organiser::Confirmation{QStringLiteral("Stop watching “\u2068Second\u2069”?"),
                                          QStringLiteral("Nothing in the folder is moved or deleted. You can add it again later."),
                                          QStringLiteral("Stop Watching"), QStringLiteral("Cancel")}));
        QCOMPARE(model.folders().size(), 3);
        QVERIFY(secondFolder->organiser().isWatching());

        // The selected one, with a plan waiting: the plan goes, the first folder is selected.
        harness.windows.answer = true;
        QPointer<Organiser> organiser = &secondFolder->organiser();
        TestSupport::await(model.removeFolder(secondFolder));
        QVERIFY(!organiser || !organiser->isWatching());
        QVERIFY(!organiser || !organiser->latestPlan());
        QCOMPARE(model.badgeCount(), 0);
        QCOMPARE(model.folders().size(), 2);
        QCOMPARE(model.selectedFolderID(), std::optional<QUuid>(first));
        const auto storedIDs = [&] {
            QList<QUuid> ids;
            for (const SettingsStore::StoredFolder &entry : harness.settings->watchedFolders())
                ids.append(entry.id);
            return ids;
        };
        QCOMPARE(storedIDs(), (QList<QUuid>{first, third}));
        QVERIFY(FileSystem::exists(harness.home.file("Second")));

        // One that is not selected: the selection stays. The last one: none is left.
        TestSupport::await(model.removeFolder(harness.folder(1)));
        QCOMPARE(model.selectedFolderID(), std::optional<QUuid>(first));
        TestSupport::await(model.removeFolder(harness.folder(0)));
        QVERIFY(model.folders().isEmpty());
        QCOMPARE(model.selectedFolderID(), std::nullopt);
        QVERIFY(storedIDs().isEmpty());
        QCOMPARE(model.folderState().kind, FolderState::Kind::NotChosen);
    }

    void removingDuringAManualRunEndsTheRun()
    {
        ModelHarness harness;
        TestSupport::Folder watched;
        watched.makeFolder("Invoices");
        watched.write("invoice.txt", "Invoice 7.");
        harness.store(watched.path(), false);
        AppModel &model = harness.make();
        harness.bootstrap();
        Openers openers;
        openers.install(model, harness.windows);
        Organiser &organiser = harness.folder(0)->organiser();
        // The model never answers: the run is still asking when the folder goes.
        harness.api.scripted.push_back({LocalHTTPServer::Reply::Kind::Hang, 200, {}, {}, 0});
        QSignalSpy manual(&organiser, &Organiser::manualRunActiveChanged);
        organiser.startReorganise();
        QTRY_VERIFY_WITH_TIMEOUT(!harness.api.calls.isEmpty(), 10000);

        harness.windows.answer = true;
        TestSupport::await(model.removeFolder(harness.folder(0)));
        QVERIFY(model.folders().isEmpty());
        QVERIFY(harness.settings->watchedFolders().isEmpty());
        // The run had ended before the folder left the list.
        QCOMPARE(manual.count(), 2);
        const qsizetype calls = harness.api.calls.size();
        QTest::qWait(300);
        QCOMPARE(harness.api.calls.size(), calls);
        QCOMPARE(openers.plan, 0);
        QCOMPARE(model.badgeCount(), 0);
        QVERIFY(harness.windows.alerts.isEmpty());
        QVERIFY(FileSystem::exists(watched.file("invoice.txt")));
    }

    void reChoosingMovesTheFolderAndDropsWhatBelongedToTheOldPlace()
    {
        ModelHarness harness;
        const QString old = harness.home.makeFolder("Old");
        harness.home.makeFolder("Old/Letters");
        const QString fresh = harness.home.makeFolder("New");
        const QDateTime added = QDateTime::fromSecsSinceEpoch(1700000000);
        const QUuid id = QUuid::createUuid();
        harness.storeEntry({id, Bookmark::create(old), true, false, added});
        AppModel &model = harness.make();
        harness.bootstrap();
        WatchedFolder *folder = harness.folder(0);
        Organiser &organiser = folder->organiser();
        hold(folder, planWith(2, 0));
        QCOMPARE(model.badgeCount(), 2);
        // The old place's folder notes are still being written: their answer comes late.
        const QJsonObject notes{{"descriptions", QJsonArray{QJsonObject{{"folder_id", "d1"}, {"description", "Holds Letters."}}}}};
        harness.api.scripted.push_back({LocalHTTPServer::Reply::Kind::Answer, 200, {{"content-type", "application/json"}},
                                        FakeMessagesAPI::toolUse("submit_folder_descriptions", notes), 1500});
        organiser.describeExistingFoldersInBackground();
        QTRY_VERIFY_WITH_TIMEOUT(!harness.api.calls.isEmpty(), 10000);

        harness.windows.chosen = fresh;
        TestSupport::await(model.changeSelectedFolder());
        QVERIFY(harness.windows.alerts.isEmpty());
        QCOMPARE(model.folders().size(), 1);
        QCOMPARE(folder->id(), id);
        QCOMPARE(folder->url(), std::optional<QString>(fresh));
        QCOMPARE(organiser.folder(), fresh);
        QVERIFY(organiser.isWatching());
        QVERIFY(!organiser.latestPlan());
        QCOMPARE(model.badgeCount(), 0);
        QVERIFY(model.newFolderQueue().isEmpty());
        const SettingsStore::StoredFolder entry = harness.settings->watchedFolders().front();
        QCOMPARE(Bookmark::resolve(entry.bookmark).path, fresh);
        QCOMPARE(entry.askBeforeMoving, std::optional<bool>(false));
        QCOMPARE(entry.addedAt, std::optional<QDateTime>(added));

        // The late answer about the old place is never written as a note.
        QTest::qWait(2500);
        for (const QString &line : std::as_const(harness.log))
            QVERIFY2(!line.startsWith("Described Letters"), qPrintable(line));
    }

    void reChoosingAnUnreadablePlaceGoesBackToTheOldOne()
    {
        ModelHarness harness;
        const QString old = harness.home.makeFolder("Old");
        harness.store(old);
        AppModel &model = harness.make();
        harness.bootstrap();
        const QString file = harness.home.write("notes.txt", "not a folder");
        harness.windows.chosen = file;
        TestSupport::await(model.changeSelectedFolder());
        QCOMPARE(harness.windows.alerts.size(), 1);
        QCOMPARE(harness.windows.alerts[0].title, QStringLiteral("Can’t watch this folder"));
        QCOMPARE(harness.windows.alerts[0].message, QStringLiteral("“\u2068%1\u2069” is not a folder.").arg(file));
        QCOMPARE(harness.folder(0)->state().kind, FolderState::Kind::Active);
        QCOMPARE(harness.folder(0)->url(), std::optional<QString>(old));
        QCOMPARE(harness.folder(0)->organiser().folder(), old);
    }

    void reChoosingWaitsForTheRestore()
    {
        ModelHarness harness;
        const QString old = harness.home.makeFolder("Old");
        const QString fresh = harness.home.makeFolder("New");
        harness.store(old);
        AppModel &model = harness.make();
        QSemaphore gate;
        auto held = [&gate] { gate.acquire(); };
        FileActor::shared().submit(held);
        QCoro::Task<void> restoring = model.bootstrap();
        QTRY_COMPARE_WITH_TIMEOUT(model.folders().size(), 1, 20000); // listed, its activation held
        harness.windows.chosen = fresh;
        QCoro::Task<void> changing = model.changeSelectedFolder();
        QTest::qWait(100);
        gate.release();
        TestSupport::await(std::move(restoring));
        TestSupport::await(std::move(changing));
        QCOMPARE(harness.folder(0)->url(), std::optional<QString>(fresh));
        QCOMPARE(harness.folder(0)->organiser().folder(), fresh);
        QCOMPARE(Bookmark::resolve(harness.settings->watchedFolders().front().bookmark).path, fresh);
    }

    void aRefreshedBookmarkNeverBringsARemovedFolderBack()
    {
        ModelHarness harness;
        const QString path = harness.home.makeFolder("Downloads");
        harness.store(path);
        // Another folder now stands at the same path: restoring refreshes the bookmark.
        QVERIFY(QDir().rmdir(path));
        QVERIFY(QDir().mkdir(path));
        AppModel &model = harness.make();
        QSemaphore gate;
        auto held = [&gate] { gate.acquire(); };
        FileActor::shared().submit(held);
        QCoro::Task<void> restoring = model.bootstrap();
        QTRY_COMPARE_WITH_TIMEOUT(model.folders().size(), 1, 20000);
        // Removed while its activation waits.
        harness.settings->setWatchedFolders({});
        gate.release();
        TestSupport::await(std::move(restoring));
        QVERIFY(harness.settings->watchedFolders().isEmpty());
    }

    void removingAFolderBeingRestoredLeavesItGone()
    {
        ModelHarness harness;
        const QString path = harness.home.makeFolder("Downloads");
        harness.store(path);
        QVERIFY(QDir().rmdir(path));
        QVERIFY(QDir().mkdir(path));
        AppModel &model = harness.make();
        QSemaphore gate;
        auto held = [&gate] { gate.acquire(); };
        FileActor::shared().submit(held);
        QCoro::Task<void> restoring = model.bootstrap();
        QTRY_COMPARE_WITH_TIMEOUT(model.folders().size(), 1, 20000);
        QPointer<Organiser> organiser = &harness.folder(0)->organiser();
        harness.windows.answer = true;
        QCoro::Task<void> removing = model.removeFolder(harness.folder(0));
        QTest::qWait(100);
        gate.release();
        TestSupport::await(std::move(restoring));
        TestSupport::await(std::move(removing));
        QVERIFY(model.folders().isEmpty());
        QVERIFY(harness.settings->watchedFolders().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!organiser, 20000);
    }

    void aLaterLaunchsFoldersArriveAsAdds()
    {
        ModelHarness harness;
        AppModel &model = harness.make();
        harness.bootstrap();
        Openers openers;
        openers.install(model, harness.windows);
        QDBusConnection firstBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "first-launch");
        QDBusConnection laterBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "later-launch");
        SingleInstance first(firstBus);
        QCOMPARE(first.claim(), SingleInstance::Role::Primary);
        connect(&first, &SingleInstance::opened, &model, &AppModel::openFolders);

        const QString work = harness.home.makeFolder("Work Files");
        const QString music = harness.home.makeFolder("Music");
        const QString file = harness.home.write("todo.txt", "a file");
        SingleInstance later(laterBus);
        QCOMPARE(later.claim(), SingleInstance::Role::Secondary);
        const LaunchRequest request = LaunchRequest::fromArguments(
            {"Work Files", QUrl::fromLocalFile(music).toString(), "todo.txt"}, harness.home.path());
        QVERIFY(later.handOver(request));
        QTRY_COMPARE_WITH_TIMEOUT(model.folders().size(), 2, 10000);
        QCOMPARE(harness.folder(0)->url(), std::optional<QString>(work));
        QCOMPARE(harness.folder(1)->url(), std::optional<QString>(music));
        QTRY_COMPARE_WITH_TIMEOUT(model.newFolderQueue().size(), 2, 20000);
        QCOMPARE(openers.main, 1);
        QVERIFY(FileSystem::exists(file));
        QVERIFY(harness.windows.alerts.isEmpty());
    }

    void revealAsksTheFileManagerElseOpensTheParent()
    {
        ModelHarness harness;
        TestSupport::Folder watched;
        harness.store(watched.path());
        harness.storeEntry({QUuid::createUuid(), "not a bookmark", false, std::nullopt, QDateTime::currentDateTime()});
        AppModel &model = harness.make();
        harness.bootstrap();
        OpenedURLs opened;
        QDesktopServices::setUrlHandler("file", &opened, "open");
        {
            MockFileManager fileManager;
            QVERIFY(fileManager.isRegistered());
            model.reveal(*harness.folder(0));
            QTRY_COMPARE_WITH_TIMEOUT(fileManager.shown, QStringList{QUrl::fromLocalFile(watched.path()).toString()}, 20000);
            // A folder that was never reached has nowhere to be shown.
            model.reveal(*harness.folder(1));
            QTest::qWait(100);
            QCOMPARE(fileManager.shown.size(), 1);
        }
        model.reveal(*harness.folder(0));
        QTRY_COMPARE_WITH_TIMEOUT(opened.urls, QList<QUrl>{QUrl::fromLocalFile(Path::parent(watched.path()))}, 20000);
        QDesktopServices::unsetUrlHandler("file");
    }

    void largeRunsAskThroughTheWindowLayer()
    {
        ModelHarness harness;
        TestSupport::Folder watched;
        harness.store(watched.path());
        harness.make();
        harness.bootstrap();
        Organiser &organiser = harness.folder(0)->organiser();
        const Organiser::Confirmation question = Organiser::largeReorganiseConfirmation(250);
        harness.windows.answer = true;
        QVERIFY(TestSupport::await(organiser.confirm(question)));
        QCOMPARE(harness.windows.questions, QList<Organiser::Confirmation>{question});
    }

    // The API key.

    void savedKeyIsTrimmedAndNeverLeaks()
    {
        ModelHarness harness(false);
        const QString key = QStringLiteral("sk-ant-secret-0123456789abcdef");
        harness.settings->setModelID("claude-test");
        AppModel &model = harness.make();
        harness.bootstrap();
        QVERIFY(!model.hasAPIKey());

        TestSupport::await(model.saveAPIKey("  " + key + " \n"));
        QCOMPARE(TestSupport::await(harness.keychain.read()), std::optional<QString>(key));
        QVERIFY(model.hasAPIKey());
        QCOMPARE(model.connectionState(), AppModel::ConnectionState::idle());

        harness.api.scripted.push_back(FakeMessagesAPI::reply(FakeMessagesAPI::textReply("claude-test-1", "OK")));
        TestSupport::await(model.testConnection());
        QCOMPARE(model.connectionState().kind, AppModel::ConnectionState::Kind::Succeeded);
        const LocalHTTPServer::Request &request = harness.api.server.requests.last();
        QByteArray sentKey;
        for (const auto &[name, value] : request.headers) {
            if (name.toLower() == "x-api-key")
                sentKey = value;
        }
        QCOMPARE(sentKey, key.toUtf8());

        // Nowhere else: not in the request body, the settings or the store, the log, the
        // environment children inherit, or anything the model shows.
        const QByteArray secret = key.toUtf8();
        QVERIFY(!request.body.contains(secret));
        QDirIterator files(harness.home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            QVERIFY2(!TestSupport::readFile(path).contains(secret), qPrintable(path));
        }
        for (const QString &line : harness.log)
            QVERIFY(!line.contains(key));
        for (const QString &variable : QProcessEnvironment::systemEnvironment().toStringList())
            QVERIFY(!variable.contains(key));
        const AppModel::ConnectionState state = model.connectionState();
        QVERIFY(!state.result.reply.contains(key) && !state.result.model.contains(key) && !state.text.contains(key));

        TestSupport::await(model.deleteAPIKey());
        QVERIFY(!model.hasAPIKey());
        QCOMPARE(model.connectionState(), AppModel::ConnectionState::idle());
        QCOMPARE(TestSupport::await(harness.keychain.read()), std::nullopt);
        QVERIFY(harness.windows.alerts.isEmpty());
    }

    void withoutAKeyNothingIsSentOrSaved()
    {
        ModelHarness harness(false);
        AppModel &model = harness.make();
        harness.bootstrap();
        TestSupport::await(model.testConnection());
        QCOMPARE(model.connectionState(), AppModel::ConnectionState::failed(AppModel::noKeyText));
        QVERIFY(harness.api.calls.isEmpty());

        // Blank is no key: nothing saved, shown or changed.
        QSignalSpy presence(&model, &AppModel::hasAPIKeyChanged);
        TestSupport::await(model.saveAPIKey(" \n\t "));
        QCOMPARE(model.connectionState(), AppModel::ConnectionState::failed(AppModel::noKeyText));
        QCOMPARE(TestSupport::await(harness.keychain.read()), std::nullopt);
        QVERIFY(harness.windows.alerts.isEmpty());

        // Removing a key that is not there is quiet.
        TestSupport::await(model.deleteAPIKey());
        QCOMPARE(model.connectionState(), AppModel::ConnectionState::idle());
        QVERIFY(!model.hasAPIKey());
        QVERIFY(harness.windows.alerts.isEmpty());
        QCOMPARE(presence.count(), 0);
    }

    void connectionTestSendsOnePlainRequest_data()
    {
        QTest::addColumn<QString>("modelID");
        QTest::addColumn<QString>("replyText");
        QTest::addColumn<QString>("requestedModel");
        QTest::addColumn<QString>("shownReply");
        QTest::newRow("padded reply") << "" << " OK\n" << "claude-haiku-5-5" << "OK";
        QTest::newRow("blank reply") << "  claude-x  " << " \n " << "claude-x" << "(empty reply)";
        QTest::newRow("blank model") << "\n" << "Hello" << "claude-haiku-5-5" << "Hello";
    }

    void connectionTestSendsOnePlainRequest()
    {
        QFETCH(QString, modelID);
        QFETCH(QString, replyText);
        QFETCH(QString, requestedModel);
        QFETCH(QString, shownReply);
        ModelHarness harness;
        harness.settings->setModelID(modelID);
        AppModel &model = harness.make();
        harness.api.scripted.push_back(FakeMessagesAPI::reply(FakeMessagesAPI::textReply("answering-model", replyText)));
        QSignalSpy states(&model, &AppModel::connectionStateChanged);
        const QDateTime before = QDateTime::currentDateTime();
        TestSupport::await(model.testConnection());

        QCOMPARE(states.count(), 2); // testing, then the result
        const AppModel::ConnectionState state = model.connectionState();
        QCOMPARE(state.kind, AppModel::ConnectionState::Kind::Succeeded);
        QCOMPARE(state.result.reply, shownReply);
        QCOMPARE(state.result.model, QStringLiteral("answering-model"));
        QVERIFY(state.result.latency.count() >= 0);
        QVERIFY(state.result.at >= before && state.result.at <= QDateTime::currentDateTime());

        QCOMPARE(harness.api.calls.size(), 1);
        const QJsonObject body = harness.api.calls[0].body;
        QCOMPARE(body.value("model").toString(), requestedModel);
        QCOMPARE(body.value("max_tokens").toInt(), 1024);
        QCOMPARE(body.value("output_config").toObject(), (QJsonObject{{"effort", "low"}}));
        QVERIFY(!body.contains("system") && !body.contains("tools") && !body.contains("tool_choice"));
        QCOMPARE(harness.api.calls[0].text, QStringLiteral("This is a connection test. Reply with the single word OK."));
        QCOMPARE(body.value("messages").toArray().first().toObject().value("role").toString(), QStringLiteral("user"));
    }

    void rejectedKeyEndsInTheClientsText()
    {
        ModelHarness harness;
        AppModel &model = harness.make();
        harness.api.scripted.push_back(FakeMessagesAPI::status(401));
        TestSupport::await(model.testConnection());
        QCOMPARE(model.connectionState().kind, AppModel::ConnectionState::Kind::Failed);
        QVERIFY2(model.connectionState().text.startsWith("The API key was rejected (401)."), qPrintable(model.connectionState().text));
    }

    void staleConnectionResultIsDropped_data()
    {
        QTest::addColumn<bool>("removeInstead");
        QTest::newRow("key saved again") << false;
        QTest::newRow("key removed") << true;
    }

    void staleConnectionResultIsDropped()
    {
        QFETCH(bool, removeInstead);
        ModelHarness harness;
        AppModel &model = harness.make();
        harness.bootstrap();
        // The answer takes a while; the key changes meanwhile. The delay is long beside a key change
        // on a loaded machine: the check below is that the answer has not come yet.
        harness.api.scripted.push_back(FakeMessagesAPI::reply(FakeMessagesAPI::textReply("old", "OK"), 10000));
        bool finished = false;
        auto test = [](AppModel *subject, bool *done) -> QCoro::Task<void> {
            co_await subject->testConnection();
            *done = true;
        };
        QCoro::Task<void> testing = test(&model, &finished);
        QTRY_COMPARE_WITH_TIMEOUT(model.connectionState(), AppModel::ConnectionState::testing(), 20000);
        if (removeInstead)
            TestSupport::await(model.deleteAPIKey());
        else
            TestSupport::await(model.saveAPIKey("sk-newer-key"));
        QVERIFY2(!finished, "the answer came before the key changed");
        QCOMPARE(model.connectionState(), AppModel::ConnectionState::idle());
        TestSupport::await(std::move(testing));
        QCOMPARE(model.connectionState(), AppModel::ConnectionState::idle());
        QCOMPARE(model.hasAPIKey(), !removeInstead);
    }
};

QTEST_MAIN(AppModelTest)
#include "tst_appmodel.moc"

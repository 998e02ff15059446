// The connection card, the welcome steps, the new-folder choice and the folder access card,
// offscreen, over a real application model with real organisers, stores, keyring and folders, and
// the fake Messages API.

#include "../App/ModelHarness.h"
#include "ShownLine.h"

#include "UI/Common/Symbols.h"
#include "UI/MainWindow/ConnectionCard.h"
#include "UI/MainWindow/ConnectionResultView.h"
#include "UI/MainWindow/FolderAccessCard.h"
#include "UI/MainWindow/LabelWithSymbol.h"
#include "UI/MainWindow/NewFolderChoiceView.h"
#include "Core/KeychainTesting.h"
#include "UI/MainWindow/WelcomeView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <limits>

#include <sys/mount.h>
#include <unistd.h>

namespace {

// The texts a person sees in `root`: visible labels and the faces of visible buttons, row by row
// (widgets whose heights overlap share a row), each row from left to right.
QStringList shownTexts(QWidget *root)
{
    struct Shown
    {
        QRect at;
        QString text;
        int row = 0;
    };
    QList<Shown> found;
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        if (!widget->isVisibleTo(root))
            continue;
        QString text;
        if (auto *label = qobject_cast<QLabel *>(widget))
            text = label->text();
        else if (auto *button = qobject_cast<QAbstractButton *>(widget))
            text = button->text();
        if (!text.isEmpty())
            found.append({QRect(widget->mapTo(root, QPoint(0, 0)), widget->size()), text});
    }
    std::stable_sort(found.begin(), found.end(), [](const Shown &a, const Shown &b) { return a.at.top() < b.at.top(); });
    int row = -1;
    int rowBottom = std::numeric_limits<int>::min();
    for (Shown &shown : found) {
        if (shown.at.top() > rowBottom)
            ++row;
        rowBottom = std::max(rowBottom, shown.at.bottom());
        shown.row = row;
    }
    std::stable_sort(found.begin(), found.end(), [](const Shown &a, const Shown &b) {
        return a.row != b.row ? a.row < b.row : a.at.left() < b.at.left();
    });
    QStringList texts;
    for (const Shown &shown : found)
        texts.append(shown.text);
    return texts;
}

QColor textColour(QWidget *widget)
{
    return widget->palette().color(QPalette::WindowText);
}

// Every control a person can use carries a name the desktop's accessibility layer can find it by.
void checkAccessibleNames(QWidget *root)
{
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        const bool control = qobject_cast<QAbstractButton *>(widget) || qobject_cast<QLineEdit *>(widget)
                             || qobject_cast<QProgressBar *>(widget);
        if (control && widget->isVisibleTo(root))
            QVERIFY2(!widget->accessibleName().isEmpty(), widget->metaObject()->className());
    }
}

// Lays a widget out at `width` as it would be on screen.
void layOut(QWidget *widget, int width)
{
    widget->resize(width, widget->heightForWidth(width) > 0 ? widget->heightForWidth(width) : widget->sizeHint().height());
    widget->show();
    QApplication::processEvents();
}

void drop(QWidget *target, const QStringList &paths)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
}

QStringList folderPaths(const AppModel &model)
{
    QStringList paths;
    for (WatchedFolder *folder : model.folders())
        paths.append(folder->url().value_or(QString()));
    return paths;
}

void writeItems(const TestSupport::Folder &folder, int count)
{
    for (int i = 0; i < count; ++i)
        folder.write(QStringLiteral("item %1.txt").arg(i), "x");
}

// A folder that cannot be written to, holding three items: a read-only tmpfs for root (whom
// permissions do not stop), a folder without write permission for anyone else.
class ReadOnlyFolder
{
public:
    ReadOnlyFolder()
    {
        const QByteArray path = QFile::encodeName(m_dir.path());
        if (::geteuid() == 0) {
            if (::mount("tmpfs", path.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
                return;
            m_mounted = true;
            writeItems(m_dir, 3);
            m_ready = ::mount("tmpfs", path.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, "size=64k") == 0;
        } else {
            writeItems(m_dir, 3);
            m_ready = QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::ExeOwner);
        }
    }
    ~ReadOnlyFolder()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
        else
            QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    bool isReady() const { return m_ready; }
    QString path() const { return m_dir.path(); }

private:
    TestSupport::Folder m_dir;
    bool m_mounted = false;
    bool m_ready = false;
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

QString screenshotFolder()
{
    const QString folder = QStringLiteral(QT_TESTCASE_BUILDDIR "/card-screenshots");
    QDir().mkpath(folder);
    return folder;
}

} // namespace

class CardsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)); }

    // The connection card.

    void connectionResultShowsTheLastTest_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("before any test") << "idle";
        QTest::newRow("while testing") << "testing";
        QTest::newRow("failed") << "failed";
        QTest::newRow("succeeded") << "succeeded";
    }

    void connectionResultShowsTheLastTest()
    {
        QFETCH(QString, state);
        ModelHarness harness(state != "failed");
        AppModel &model = harness.make();
        harness.bootstrap();
        ConnectionCard card(model, [] {});
        layOut(&card, 420);
        const QStringList firstRow{ConnectionCard::explanation, QStringLiteral("Add Key…")};

        std::optional<QCoro::Task<void>> testing;
        if (state == "testing") {
            harness.api.scripted.push_back(FakeMessagesAPI::reply(FakeMessagesAPI::textReply("test-model", "OK"), 3000));
            testing.emplace(model.testConnection());
            QTRY_COMPARE(model.connectionState(), AppModel::ConnectionState::testing());
        } else if (state == "failed") {
            TestSupport::await(model.testConnection()); // no key saved
        } else if (state == "succeeded") {
            harness.api.scripted.push_back(FakeMessagesAPI::reply(FakeMessagesAPI::textReply("test-model", " OK\n")));
            TestSupport::await(model.testConnection());
        }

        QStringList expected = firstRow;
        ConnectionResultView *result = card.resultView();
        if (state == "testing") {
            expected << QStringLiteral("Testing connection…");
            QVERIFY(result->findChild<QProgressBar *>()->isVisibleTo(&card));
        } else if (state == "failed") {
            expected << QStringLiteral("No API key saved. Add one in Settings ▸ AI.");
            auto *failure = result->findChildren<LabelWithSymbol *>().first();
            QCOMPARE(textColour(failure->textLabel()), Tint::red());
            QVERIFY(failure->textLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
        } else if (state == "succeeded") {
            const auto latency = model.connectionState().result.latency;
            expected << QStringLiteral("Connected")
                     << QStringLiteral("“\u2068OK\u2069” from \u2068test-model\u2069 in ") + ConnectionResultView::latencyText(latency);
        }
        QCOMPARE(shownTexts(&card), expected);
        if (state == "idle")
            QVERIFY(!result->findChild<QProgressBar *>()->isVisibleTo(&card));
        checkAccessibleNames(&card);

        if (testing) {
            // The answer arrives while the card is up: it follows.
            TestSupport::await(std::move(*testing));
            QCOMPARE(shownTexts(&card).value(2), QStringLiteral("Connected"));
        }
    }

    void latencyIsWrittenInSecondsAndMilliseconds_data()
    {
        QTest::addColumn<int>("milliseconds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("seconds and milliseconds") << 2500 << "2 sec, 500 ms";
        QTest::newRow("whole seconds") << 3000 << "3 sec";
        QTest::newRow("under a second") << 840 << "840 ms";
        QTest::newRow("nothing measurable") << 0 << "0 ms";
        QTest::newRow("a long wait") << 61005 << "61 sec, 5 ms";
    }

    void latencyIsWrittenInSecondsAndMilliseconds()
    {
        QFETCH(int, milliseconds);
        QFETCH(QString, expected);
        QCOMPARE(ConnectionResultView::latencyText(std::chrono::milliseconds(milliseconds)), expected);
    }

    void addKeyOpensTheSettings()
    {
        ModelHarness harness(false);
        AppModel &model = harness.make();
        int opened = 0;
        ConnectionCard card(model, [&opened] { ++opened; });
        QCOMPARE(card.title(), QStringLiteral("Claude"));
        QCOMPARE(card.addKeyButton()->accessibleName(), QStringLiteral("Add Key…"));
        card.addKeyButton()->click();
        QCOMPARE(opened, 1);
    }

    // The welcome steps.

    void welcomeStepsComeInOrder()
    {
        ModelHarness harness(false);
        AppModel &model = harness.make();
        harness.bootstrap();
        WelcomeView view(model, [] {});
        layOut(&view, 520);
        QCOMPARE(shownTexts(&view),
                 (QStringList{"Welcome to Kelvory", "Two steps and it starts keeping a folder tidy.",
                              "Add your Anthropic API key",
                              "Claude uses it to decide where things go. It’s stored only in your keyring.", "Save Key",
                              "Choose a folder to watch",
                              "New items that land there are summarised and filed into subfolders. Each plan waits for "
                              "you to review until you choose to let it file automatically, and Undo is always available.",
                              "Choose Folder…", "or drag one here from your file manager"}));
        // The badges stand beside their steps' titles, the first above the second.
        QVERIFY(view.keyBadge()->mapTo(&view, QPoint()).y() < view.folderBadge()->mapTo(&view, QPoint()).y());
        QVERIFY(view.keyField()->mapTo(&view, QPoint()).y() < view.folderBadge()->mapTo(&view, QPoint()).y());
        QCOMPARE(view.keyField()->echoMode(), QLineEdit::Password);
        QCOMPARE(view.keyField()->placeholderText(), QStringLiteral("sk-ant-…"));
        checkAccessibleNames(&view);
    }

    // A key the keyring refuses to save comes back to the welcome field with the alert that says
    // why, so it need not be pasted again.
    void aKeyThatCannotBeSavedComesBackToTheWelcomeField()
    {
        ModelHarness harness(false);
        AppModel &model = harness.make();
        harness.bootstrap();
        WelcomeView view(model, [] {});
        layOut(&view, 520);
        const auto working = qScopeGuard([] { KeychainTesting::setSavesFail(std::nullopt); });
        KeychainTesting::setSavesFail(QStringLiteral("the collection is locked"));
        const QString key = QStringLiteral("sk-ant-welcome-5e6f");
        view.keyField()->setText(key);
        QTest::mouseClick(view.saveButton(), Qt::LeftButton);
        QVERIFY(view.keyField()->text().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(view.keyField()->text(), key, 10000);
        QCOMPARE(harness.windows.alerts.size(), qsizetype(1));
        QVERIFY(!model.hasAPIKey());
        QVERIFY(view.keyField()->isVisible());
    }

    void keyStepFollowsTheSavedKey()
    {
        ModelHarness harness(false);
        AppModel &model = harness.make();
        harness.bootstrap();
        WelcomeView view(model, [] {});
        layOut(&view, 520);
        const QList<FakeWindows::Choice> &chooser = harness.windows.choices; // the chooser answers "cancel"

        // Without a key: the field and its button, the badge not done, Return belongs to the field.
        QVERIFY(!view.keyBadge()->isDone() && !view.folderBadge()->isDone());
        QVERIFY(view.keyField()->isVisibleTo(&view) && !view.savedLabel()->isVisibleTo(&view));
        QVERIFY(!view.saveButton()->isEnabled());
        QVERIFY(view.chooseButton()->isEnabled() && !view.chooseButton()->isDefault());
        QTest::keyClick(&view, Qt::Key_Return);
        QCOMPARE(chooser.size(), 0);
        view.chooseButton()->click();
        QTRY_COMPARE(chooser.size(), 1); // never disabled

        // A key typed with spaces around it: the field empties at once, the keyring gets it trimmed.
        view.keyField()->setFocus();
        QTest::keyClicks(view.keyField(), QStringLiteral("  sk-ant-typed-key  "));
        QVERIFY(view.saveButton()->isEnabled());
        QSignalSpy presence(&model, &AppModel::hasAPIKeyChanged);
        QTest::keyClick(view.keyField(), Qt::Key_Return);
        QCOMPARE(view.keyField()->text(), QString());
        QVERIFY(!view.keyField()->isUndoAvailable());
        QVERIFY(presence.wait(10000));
        QCOMPARE(TestSupport::await(harness.keychain.read()), std::optional<QString>("sk-ant-typed-key"));

        // With the key: the green check, "Saved", and Return chooses a folder.
        QVERIFY(view.keyBadge()->isDone());
        QVERIFY(!view.folderBadge()->isDone());
        QVERIFY(view.savedLabel()->isVisibleTo(&view) && !view.keyField()->isVisibleTo(&view));
        QCOMPARE(view.savedLabel()->text(), QStringLiteral("Saved in your keyring."));
        QVERIFY(view.chooseButton()->isDefault());
        QTest::keyClick(&view, Qt::Key_Return);
        QTRY_COMPARE(chooser.size(), 2);

        // The key removed elsewhere: the field comes back, empty.
        TestSupport::await(model.deleteAPIKey());
        QVERIFY(!view.keyBadge()->isDone());
        QVERIFY(view.keyField()->isVisibleTo(&view) && view.keyField()->text().isEmpty());
        QVERIFY(!view.chooseButton()->isDefault());
        QVERIFY(harness.windows.alerts.isEmpty());
    }

    void blankKeyIsClearedAndNothingSaved()
    {
        ModelHarness harness(false);
        AppModel &model = harness.make();
        harness.bootstrap();
        WelcomeView view(model, [] {});
        layOut(&view, 520);
        QSignalSpy presence(&model, &AppModel::hasAPIKeyChanged);
        view.keyField()->setFocus();
        QTest::keyClicks(view.keyField(), QStringLiteral("   "));
        QVERIFY(!view.saveButton()->isEnabled());
        QTest::keyClick(view.keyField(), Qt::Key_Return);
        QCOMPARE(view.keyField()->text(), QString());
        QTest::qWait(200);
        QCOMPARE(presence.count(), 0);
        QCOMPARE(TestSupport::await(harness.keychain.read()), std::nullopt);
        QVERIFY(harness.windows.alerts.isEmpty());
    }

    void droppedFoldersAreAddedInOrderFilesAndPackagesNot()
    {
        ModelHarness harness;
        AppModel &model = harness.make();
        harness.bootstrap();
        WelcomeView view(model, [] {});
        TestSupport::Folder place;
        const QString file = place.write("notes.txt", "hello");
        const QString package = place.makeFolder("Tool.app");
        const QString first = place.makeFolder("Scans");
        const QString second = place.makeFolder("Downloads");

        drop(&view, {file, package});
        QTest::qWait(300);
        QVERIFY(model.folders().isEmpty());

        drop(&view, {second, file, first});
        QTRY_COMPARE_WITH_TIMEOUT(model.folders().size(), 2, 10000);
        QCOMPARE(folderPaths(model), (QStringList{second, first}));
        QVERIFY(harness.windows.alerts.isEmpty());
    }

    // The new-folder choice.

    void questionSaysWhatTheFolderHolds_data()
    {
        QTest::addColumn<int>("items");
        QTest::addColumn<bool>("lost");
        QTest::addColumn<QString>("question");
        QTest::newRow("one item") << 1 << false << "It already has 1 item. What would you like to do with them?";
        QTest::newRow("many, grouped") << 1234 << false << "It already has 1,234 items. What would you like to do with them?";
        QTest::newRow("empty") << 0 << false << "It’s empty, so there’s nothing to tidy yet.";
        QTest::newRow("lost, though it holds items") << 2 << true << "It’s empty, so there’s nothing to tidy yet.";
    }

    void questionSaysWhatTheFolderHolds()
    {
        QFETCH(int, items);
        QFETCH(bool, lost);
        QFETCH(QString, question);
        ModelHarness harness;
        TestSupport::Folder holder;
        const QString path = holder.makeFolder("Inbox");
        for (int i = 0; i < items; ++i)
            QFile(path + QStringLiteral("/item %1.txt").arg(i)).open(QIODevice::WriteOnly);
        harness.store(path);
        QString hidden;
        if (lost) {
            // The folder was moved away before this start: its access is lost.
            hidden = holder.file("Elsewhere");
            QVERIFY(QDir().rename(path, hidden));
        }
        AppModel &model = harness.make();
        harness.bootstrap();
        WatchedFolder &folder = *harness.folder(0);
        QCOMPARE(folder.state().kind, lost ? FolderState::Kind::Lost : FolderState::Kind::Active);
        NewFolderChoiceView view(model, folder);
        layOut(&view, 480);
        const QStringList texts = shownTexts(&view);
        QCOMPARE(texts.value(0), lost ? QStringLiteral("Now watching “\u2068Folder\u2069”") : QStringLiteral("Now watching “\u2068Inbox\u2069”"));
        QCOMPARE(texts.value(1), question);
        QCOMPARE(view.width(), 480);
    }

    void answersForTheFolderItWasOpenedFor()
    {
        ModelHarness harness;
        AppModel &model = harness.make();
        harness.bootstrap();
        TestSupport::Folder a, b;
        writeItems(a, 2);
        TestSupport::await(model.addFolder(a.path()));
        TestSupport::await(model.addFolder(b.path()));
        WatchedFolder *first = harness.folder(0);
        WatchedFolder *second = harness.folder(1);
        QCOMPARE(model.folderAwaitingChoice(), first);
        NewFolderChoiceView view(model, *first);
        QSignalSpy finished(&view, &NewFolderChoiceView::finished);
        layOut(&view, 480);
        QCOMPARE(shownTexts(&view).value(0), QStringLiteral("Now watching “\u2068%1\u2069”").arg(first->displayName()));

        // The selection moves on while the sheet is up (a plan arriving elsewhere selects its folder).
        model.setSelectedFolderID(second->id());
        QVERIFY(view.tidyButton()->isEnabled() && view.tidyButton()->isHighlighted());
        QSignalSpy firstRuns(&first->organiser(), &Organiser::manualRunActiveChanged);
        QSignalSpy secondRuns(&second->organiser(), &Organiser::manualRunActiveChanged);
        view.tidyButton()->click();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(model.newFolderQueue(), QList<QUuid>{second->id()});
        QCOMPARE(model.selectedFolder(), first);
        QVERIFY(firstRuns.count() >= 1);
        QCOMPARE(secondRuns.count(), 0);

        // A second answer from the same sheet reaches no one.
        view.watchButton()->click();
        view.tidyButton()->click();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(model.newFolderQueue(), QList<QUuid>{second->id()});
        TestSupport::await(first->organiser().whenIdle());
    }

    void withoutAKeyOnlyWatchEndsTheSheet()
    {
        ModelHarness harness(false);
        AppModel &model = harness.make();
        harness.bootstrap();
        TestSupport::Folder watched;
        writeItems(watched, 2);
        TestSupport::await(model.addFolder(watched.path()));
        WatchedFolder &folder = *harness.folder(0);
        NewFolderChoiceView view(model, folder);
        QSignalSpy finished(&view, &NewFolderChoiceView::finished);
        layOut(&view, 480);

        QVERIFY(!view.tidyButton()->isEnabled() && !view.tidyButton()->isHighlighted());
        QCOMPARE(view.watchButton()->isHighlighted(), false);
        QCOMPARE(shownTexts(&view).last(),
                 QStringLiteral("Add your API key in Settings to tidy. You can tidy later with Organise… in the toolbar."));
        // Neither Return nor Escape ends the sheet; a click on the dimmed choice does nothing.
        view.setFocus();
        QTest::keyClick(&view, Qt::Key_Return);
        QTest::keyClick(&view, Qt::Key_Escape);
        QTest::mouseClick(view.tidyButton(), Qt::LeftButton);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(model.folderAwaitingChoice(), &folder);

        // A key saved while the sheet is up makes tidying the default at once.
        TestSupport::await(model.saveAPIKey(QStringLiteral("sk-ant-later")));
        QVERIFY(view.tidyButton()->isEnabled() && view.tidyButton()->isHighlighted());
        QCOMPARE(shownTexts(&view).last(), QStringLiteral("You can do either later: Organise… in the toolbar tidies at any time."));
        QCOMPARE(view.tidyButton()->fill(), (ChoiceButton::Fill{Tint::accent(), 0.16}));
        QTest::keyClick(&view, Qt::Key_Return);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(model.folderAwaitingChoice(), nullptr);
        TestSupport::await(folder.organiser().whenIdle());
    }

    // An empty folder has nothing to tidy: Watch is the default, with a key or without one. It has
    // the keyboard, and Return watches; nothing is planned.
    void anEmptyFolderDefaultsToWatch_data()
    {
        QTest::addColumn<bool>("hasKey");
        QTest::newRow("with a key") << true;
        QTest::newRow("without a key") << false;
    }
    void anEmptyFolderDefaultsToWatch()
    {
        QFETCH(bool, hasKey);
        ModelHarness harness(hasKey);
        AppModel &model = harness.make();
        harness.bootstrap();
        TestSupport::Folder watched;
        TestSupport::await(model.addFolder(watched.path()));
        WatchedFolder &folder = *harness.folder(0);
        NewFolderChoiceView view(model, folder);
        QSignalSpy finished(&view, &NewFolderChoiceView::finished);
        QSignalSpy runs(&folder.organiser(), &Organiser::manualRunActiveChanged);
        layOut(&view, 480);
        QCOMPARE(shownTexts(&view).value(1), QStringLiteral("It’s empty, so there’s nothing to tidy yet."));

        QVERIFY(view.watchButton()->isHighlighted());
        QVERIFY(!view.tidyButton()->isHighlighted());
        QCOMPARE(view.tidyButton()->isEnabled(), hasKey);
        QVERIFY(QTest::qWaitForWindowActive(&view));
        view.setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(view.watchButton()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(model.folderAwaitingChoice(), nullptr);
        QCOMPARE(runs.count(), 0);
        QVERIFY(!folder.organiser().latestPlan());
        QVERIFY(folder.organiser().isWatching());
    }

    void sheetOfARemovedFolderAnswersNoOne()
    {
        ModelHarness harness;
        AppModel &model = harness.make();
        harness.bootstrap();
        TestSupport::Folder a, b;
        TestSupport::await(model.addFolder(a.path()));
        TestSupport::await(model.addFolder(b.path()));
        QPointer<WatchedFolder> first = harness.folder(0);
        WatchedFolder *second = harness.folder(1);
        NewFolderChoiceView view(model, *first);
        QSignalSpy finished(&view, &NewFolderChoiceView::finished);
        QSignalSpy secondRuns(&second->organiser(), &Organiser::manualRunActiveChanged);

        harness.windows.answer = true; // "Remove" confirmed
        TestSupport::await(model.removeFolder(first));
        QTRY_VERIFY(first.isNull());
        QCOMPARE(model.folderAwaitingChoice(), second);

        // A click that was on its way: the sheet goes down, and the next folder's choice stays open.
        view.tidyButton()->click();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(model.folderAwaitingChoice(), second);
        QCOMPARE(secondRuns.count(), 0);
    }

    void watchOnlyWatches()
    {
        ModelHarness harness;
        AppModel &model = harness.make();
        harness.bootstrap();
        TestSupport::Folder watched;
        writeItems(watched, 3);
        TestSupport::await(model.addFolder(watched.path()));
        WatchedFolder &folder = *harness.folder(0);
        NewFolderChoiceView view(model, folder);
        checkAccessibleNames(&view);
        QCOMPARE(view.tidyButton()->accessibleName(), QStringLiteral("Tidy Now"));
        QCOMPARE(view.watchButton()->accessibleName(), QStringLiteral("Watch"));
        QSignalSpy runs(&folder.organiser(), &Organiser::manualRunActiveChanged);
        layOut(&view, 480);
        QTest::mouseClick(view.watchButton(), Qt::LeftButton, Qt::NoModifier, QPoint(4, 4)); // the padding takes clicks too
        QCOMPARE(model.folderAwaitingChoice(), nullptr);
        QCOMPARE(runs.count(), 0);
        QVERIFY(folder.organiser().isWatching());
    }

    // The folder access card.

    void accessCardShowsTheFolderState_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("writable") << "writable";
        QTest::newRow("read only") << "readOnly";
        QTest::newRow("vanished") << "vanished";
    }

    void accessCardShowsTheFolderState()
    {
        QFETCH(QString, kind);
        // Made before the model, so it outlasts the organiser that watches it.
        TestSupport::Folder holder;
        std::unique_ptr<ReadOnlyFolder> readOnly;
        ModelHarness harness;
        QString path;
        if (kind == "readOnly") {
            readOnly = std::make_unique<ReadOnlyFolder>();
            if (!readOnly->isReady())
                QSKIP("cannot make a read-only folder here");
            path = readOnly->path();
        } else {
            path = holder.makeFolder("Downloads");
            QFile(path + "/one.pdf").open(QIODevice::WriteOnly);
            QFile(path + "/two.pdf").open(QIODevice::WriteOnly);
            QFile(path + "/three.pdf").open(QIODevice::WriteOnly);
        }
        harness.store(path);
        if (kind == "vanished")
            QVERIFY(QDir(path).removeRecursively());
        AppModel &model = harness.make();
        harness.bootstrap();
        FolderAccessCard card(model);
        layOut(&card, 420);
        QCOMPARE(card.title(), QStringLiteral("Folder"));
        QVERIFY(card.changeButton()->isVisibleTo(&card));
        QCOMPARE(card.changeButton()->toolTip(), QStringLiteral("Point this entry at a different folder, e.g. after access was lost."));
        QVERIFY(!card.progress()->isVisibleTo(&card) && !card.notChosenLabel()->isVisibleTo(&card));
        checkAccessibleNames(&card);

        if (kind == "vanished") {
            QVERIFY(card.lostLabel()->isVisibleTo(&card));
            QVERIFY2(card.lostLabel()->text().startsWith("Folder access lost — choose the folder again."), qPrintable(card.lostLabel()->text()));
            QCOMPARE(card.lostLabel()->text(), model.folderState().text);
            QCOMPARE(textColour(card.lostLabel()->textLabel()), Tint::orange());
            QVERIFY(!card.pathField()->isVisibleTo(&card));
            QVERIFY(!card.revealButton()->isVisibleTo(&card));
            return;
        }
        QVERIFY(!card.lostLabel()->isVisibleTo(&card));
        QVERIFY(card.revealButton()->isVisibleTo(&card));
        QCOMPARE(card.revealButton()->text(), QStringLiteral("Show in File Manager"));
        QCOMPARE(card.pathField()->accessibleName(), path);
        QVERIFY(card.pathField()->isReadOnly());
        if (kind == "writable") {
            QCOMPARE(card.detailLabel()->text(), QStringLiteral("3 items"));
            QCOMPARE(textColour(card.detailLabel()), Tint::secondary());
        } else {
            QCOMPARE(card.detailLabel()->text(), QStringLiteral("3 items · read only, so nothing can be moved"));
            QCOMPARE(textColour(card.detailLabel()), Tint::orange());
        }
    }

    void longPathIsShortenedInTheMiddleButCopiedWhole()
    {
        ModelHarness harness;
        TestSupport::Folder holder;
        const QString path = holder.makeFolder("a rather long folder name that goes on/and a second level that does too/Inbox");
        harness.store(path);
        AppModel &model = harness.make();
        harness.bootstrap();
        FolderAccessCard card(model);
        layOut(&card, 420);
        QLineEdit *field = card.pathField();
        QVERIFY2(field->text().contains(QStringLiteral("…")), qPrintable(field->text() + " " + QString::number(field->width()) + " " + QString::number(card.width())));
        QVERIFY(field->text().endsWith(QStringLiteral("/Inbox")));
        QVERIFY(field->text().startsWith(QStringLiteral("/")));
        // Whoever selects it takes the whole path.
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        field->selectAll();
        QCOMPARE(field->selectedText(), path);
        card.changeButton()->setFocus();
        QTRY_VERIFY(field->text().contains(QStringLiteral("…")));
    }

    // A name that would turn the path around or break its line shows as the title shows it; copying
    // the whole line, by keys or by the field's menu, still gives the path exactly.
    void pathShowsCleanedButCopiesExactly()
    {
        ModelHarness harness;
        TestSupport::Folder holder;
        const QString path = holder.makeFolder(QStringLiteral("R&D \u202Eexe.gpj/two\nlines\u2069 x"));
        harness.store(path);
        AppModel &model = harness.make();
        harness.bootstrap();
        FolderAccessCard card(model);
        layOut(&card, 900);
        QLineEdit *field = card.pathField();
        const QString line = holder.path() + QStringLiteral("/R&D exe.gpj/two lines x");
        QCOMPARE(field->accessibleName(), line);
        QVERIFY2(ShownLine::problem(field->text()).isEmpty(), qPrintable(ShownLine::problem(field->text())));

        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        QCOMPARE(field->text(), line);
        QGuiApplication::clipboard()->clear();
        field->selectAll();
        QTest::keySequence(field, QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), path);
        // A part of the line is taken as it shows.
        field->setSelection(holder.path().size() + 1, 3);
        QTest::keySequence(field, QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("R&D"));
        // The field's own menu copies the same way.
        field->selectAll();
        QGuiApplication::clipboard()->clear();
        QTimer::singleShot(0, [] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            QVERIFY(menu);
            const QString copyKey = QLatin1Char('\t') + QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText);
            for (QAction *action : menu->actions()) {
                if (action->text().endsWith(copyKey))
                    action->trigger();
            }
            menu->close();
        });
        QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, QPoint(5, 5), field->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(field, &menuEvent);
        QCOMPARE(QGuiApplication::clipboard()->text(), path);
    }

    void accessCardWhileRestoringAndWithNoFolder()
    {
        ModelHarness harness;
        AppModel &model = harness.make();
        FolderAccessCard card(model);
        layOut(&card, 420);
        QVERIFY(model.isRestoring());
        QVERIFY(card.progress()->isVisibleTo(&card));
        QCOMPARE(shownTexts(&card), QStringList{"Change…"});

        harness.bootstrap();
        QCOMPARE(shownTexts(&card), (QStringList{"No folder chosen.", "Change…"}));

        // With no folder, "Change…" adds the one chosen.
        TestSupport::Folder chosen;
        harness.windows.chosen = chosen.path();
        card.changeButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(card.pathField()->accessibleName(), chosen.path(), 10000);
        QCOMPARE(shownTexts(&card), (QStringList{"0 items", "Change…", "Show in File Manager"}));
        QCOMPARE(model.folders().size(), 1);
    }

    void countIsThePassCountOnceAPassCounted()
    {
        ModelHarness harness;
        TestSupport::Folder watched;
        writeItems(watched, 2);
        harness.store(watched.path(), false);
        AppModel &model = harness.make();
        harness.bootstrap();
        FolderAccessCard card(model);
        Organiser &organiser = harness.folder(0)->organiser();
        QTRY_COMPARE_WITH_TIMEOUT(organiser.itemCount(), std::optional<int>(2), 10000);
        QCOMPARE(card.detailLabel()->text(), QStringLiteral("2 items"));

        // One more arrives: the pass's count, not the one made when the folder was activated.
        watched.write("arrived.txt", "new");
        QTRY_COMPARE_WITH_TIMEOUT(organiser.itemCount(), std::optional<int>(3), 10000);
        QCOMPARE(harness.folder(0)->state().info.itemCount, 2);
        QCOMPARE(card.detailLabel()->text(), QStringLiteral("3 items"));
    }

    void countOfAFolderNoLongerSelectedIsDropped()
    {
        ModelHarness harness;
        TestSupport::Folder a, b;
        writeItems(a, 4);
        writeItems(b, 1);
        harness.store(a.path(), false);
        harness.store(b.path(), false);
        AppModel &model = harness.make();
        harness.bootstrap();
        FolderAccessCard card(model);
        Organiser &first = harness.folder(0)->organiser();
        Organiser &second = harness.folder(1)->organiser();
        QTRY_COMPARE_WITH_TIMEOUT(first.itemCount(), std::optional<int>(4), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(second.itemCount(), std::optional<int>(1), 10000);
        QCOMPARE(card.detailLabel()->text(), QStringLiteral("4 items"));

        // The first folder's count is under way when the selection moves to the second.
        a.write("late.txt", "x");
        model.setSelectedFolderID(harness.folder(1)->id());
        QCOMPARE(card.pathField()->accessibleName(), b.path());
        QCOMPARE(card.detailLabel()->text(), QStringLiteral("1 item"));
        QTRY_COMPARE_WITH_TIMEOUT(first.itemCount(), std::optional<int>(5), 10000);
        QCOMPARE(card.detailLabel()->text(), QStringLiteral("1 item"));

        // The second folder's own counts still reach the card, and going back shows the first's.
        b.write("another.txt", "y");
        QTRY_COMPARE_WITH_TIMEOUT(card.detailLabel()->text(), QStringLiteral("2 items"), 10000);
        model.setSelectedFolderID(harness.folder(0)->id());
        QCOMPARE(card.detailLabel()->text(), QStringLiteral("5 items"));
    }

    void changePointsTheEntryElsewhereAndDropsTheOldPlacesCount()
    {
        ModelHarness harness;
        TestSupport::Folder before, after;
        writeItems(before, 4);
        writeItems(after, 2);
        harness.store(before.path(), false);
        AppModel &model = harness.make();
        harness.bootstrap();
        FolderAccessCard card(model);
        Organiser &organiser = harness.folder(0)->organiser();
        QTRY_COMPARE_WITH_TIMEOUT(organiser.itemCount(), std::optional<int>(4), 10000);
        QCOMPARE(card.detailLabel()->text(), QStringLiteral("4 items"));

        // What the card shows the moment the new place is active, before the organiser has
        // counted there (the card heard the change first: it connected first).
        QStringList shownWithTheNewPath;
        connect(harness.folder(0), &WatchedFolder::stateChanged, &card, [&] {
            shownWithTheNewPath << card.pathField()->accessibleName() + " | " + card.detailLabel()->text();
        });
        harness.windows.chosen = after.path();
        card.changeButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(card.pathField()->accessibleName(), after.path(), 10000);
        QCOMPARE(shownWithTheNewPath, QStringList{after.path() + " | 2 items"});
        QTRY_COMPARE_WITH_TIMEOUT(organiser.folder(), after.path(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(organiser.itemCount(), std::optional<int>(2), 10000);
        QCOMPARE(card.detailLabel()->text(), QStringLiteral("2 items"));
        QVERIFY(card.revealButton()->isVisibleTo(&card));
        QVERIFY(harness.windows.alerts.isEmpty());
    }

    void detailWritesTheCountInTheLocale_data()
    {
        QTest::addColumn<int>("activationCount");
        QTest::addColumn<int>("passCount"); // -1: no pass has counted yet
        QTest::addColumn<bool>("writable");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one") << 1 << -1 << true << "1 item";
        QTest::newRow("none") << 0 << -1 << true << "0 items";
        QTest::newRow("grouped") << 1500 << -1 << true << "1,500 items";
        QTest::newRow("the pass counts, not activation") << 7 << 1 << true << "1 item";
        QTest::newRow("a pass that found none") << 7 << 0 << true << "0 items";
        QTest::newRow("read only") << 3 << -1 << false << "3 items · read only, so nothing can be moved";
    }

    void detailWritesTheCountInTheLocale()
    {
        QFETCH(int, activationCount);
        QFETCH(int, passCount);
        QFETCH(bool, writable);
        QFETCH(QString, expected);
        FolderInfo info;
        info.itemCount = activationCount;
        info.isWritable = writable;
        QCOMPARE(FolderAccessCard::detail(info, passCount < 0 ? std::nullopt : std::optional<int>(passCount)), expected);
    }

    void showInFileManagerRevealsTheSelectedFolder()
    {
        ModelHarness harness;
        TestSupport::Folder a, b;
        harness.store(a.path());
        const QUuid second = harness.store(b.path());
        AppModel &model = harness.make();
        harness.bootstrap();
        model.setSelectedFolderID(second);
        FolderAccessCard card(model);
        OpenedURLs opened;
        QDesktopServices::setUrlHandler("file", &opened, "open");
        card.revealButton()->click();
        // No file manager on the test bus: the folder that holds it is opened instead.
        QTRY_COMPARE_WITH_TIMEOUT(opened.urls, QList<QUrl>{QUrl::fromLocalFile(QFileInfo(b.path()).path())}, 10000);
        QDesktopServices::unsetUrlHandler("file");
    }

    // Each view at the narrowest width it is shown at, for a person to look at.
    void screenshots()
    {
        ModelHarness harness(false);
        TestSupport::Folder holder;
        const QString path = holder.makeFolder("home/sam/Downloads");
        for (int i = 0; i < 12; ++i)
            QFile(path + QStringLiteral("/file %1.pdf").arg(i)).open(QIODevice::WriteOnly);
        harness.store(path, false);
        AppModel &model = harness.make();
        harness.bootstrap();
        const QString folder = screenshotFolder();
        auto save = [&folder](QWidget &widget, int width, const QString &name) {
            layOut(&widget, width);
            // A scrolling page is shown whole, as tall as its content.
            if (auto *scroll = widget.findChild<QScrollArea *>()) {
                widget.resize(width, scroll->widget()->heightForWidth(width));
                QApplication::processEvents();
            }
            QVERIFY(widget.grab().save(folder + "/" + name + ".png"));
        };

        ConnectionCard card(model, [] {});
        save(card, 420, "connection-card");
        TestSupport::await(model.testConnection());
        save(card, 420, "connection-card-failed");

        WelcomeView welcome(model, [] {});
        save(welcome, 460, "welcome");

        NewFolderChoiceView choice(model, *harness.folder(0));
        save(choice, 480, "new-folder-choice-no-key");

        FolderAccessCard access(model);
        save(access, 420, "folder-access-card");

        TestSupport::await(model.saveAPIKey(QStringLiteral("sk-ant-shot")));
        harness.api.scripted.push_back(FakeMessagesAPI::reply(FakeMessagesAPI::textReply("claude-haiku-5-5", "OK")));
        TestSupport::await(model.testConnection());
        save(card, 420, "connection-card-connected");
        save(welcome, 460, "welcome-key-saved");
        save(choice, 480, "new-folder-choice");

        // An empty folder: Watch is the default.
        TestSupport::await(model.addFolder(holder.makeFolder("home/sam/Empty")));
        NewFolderChoiceView empty(model, *harness.folder(1));
        save(empty, 480, "new-folder-choice-empty");
    }
};

QTEST_MAIN(CardsTest)
#include "tst_cards.moc"

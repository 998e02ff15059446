// The folder settings card, the folder notes editor and the restructure setup, offscreen, over a
// real application model with real organisers, stores and folders.

#include "../App/ModelHarness.h"
#include "../Core/SmallDisk.h"
#include "BoxEdge.h"

#include "Core/FileActor.h"
#include "Watch/FolderScanner.h"
#include "UI/Folder/FolderNotesEditor.h"
#include "UI/Folder/FolderSettingsCard.h"
#include "UI/Folder/PinChooser.h"
#include "UI/Folder/ViewParts.h"
#include "UI/MainWindow/NewFolderChoiceView.h"
#include "UI/Restructure/RestructureSetupView.h"
#include "UI/Settings/SettingsWindow.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

namespace {

// A control by its accessible name; with `description`, the one whose description matches too
// (rows repeat their buttons' names).
template<typename T>
T *named(QWidget *root, const QString &name, const QString &description = {})
{
    // The search goes through the whole tree and takes hidden controls too, so tests ask about
    // visibility separately. The first match wins; without one the result is null, which many
    // callers use unchecked because the control is expected to exist.
    for (T *widget : root->findChildren<T *>()) {
        if (widget->accessibleName() == name && (description.isEmpty() || widget->accessibleDescription() == description))
            return widget;
    }
    return nullptr;
}

// Visibility is judged relative to `root`, so labels are found in a card that was never shown
// itself, while labels hidden inside it are left out.
QStringList texts(QWidget *root)
{
    QStringList found;
    for (QLabel *label : root->findChildren<QLabel *>()) {
        if (label->isVisibleTo(root) && !label->text().isEmpty())
            found.append(label->text());
    }
    return found;
}

// Keeps the order of the items, so comparing with a list of names checks the sorting as well.
// `paths` does the same for notes.
QStringList names(const std::vector<ItemSnapshot> &items)
{
    QStringList found;
    for (const ItemSnapshot &item : items)
        found.append(item.name);
    return found;
}

QStringList paths(const std::vector<FolderNoteSnapshot> &notes)
{
    QStringList found;
    for (const FolderNoteSnapshot &note : notes)
        found.append(note.relativePath);
    return found;
}

// Reads the store rather than the editor's own list, so a test can tell a saved note from one that
// is merely on screen. Nothing is returned when no note has exactly this path.
std::optional<FolderNoteSnapshot> note(Organiser &organiser, const QString &path)
{
    for (const FolderNoteSnapshot &stored : TestSupport::await(organiser.cache()->allFolderNotes())) {
        if (stored.relativePath == path)
            return stored;
    }
    return std::nullopt;
}

// The model's folders with their organisers watching.
// The heading of a sheet as drawn at `scale`: the columns its ink (any pixel not the window's
// colour) spans, in the heading's own points, and whether the ink reaches either edge of the label,
// where Qt cuts off what does not fit.
struct HeadingInk
{
    // -1 in both columns means no ink was found. Callers check that `right` is greater than
    // `left`, which fails for a blank heading.
    int left = -1;
    int right = -1;
    bool cutLeft = false;
    bool cutRight = false;
};
// Draws the whole window, then looks only at the pixels inside the heading's rectangle. The
// heading must stand directly on the window's colour, or its background would count as ink.
HeadingInk headingInk(QWidget *window, QLabel *heading, int scale, const QString &shot)
{
    const QImage image = BoxEdge::drawn(window, scale);
    BoxEdge::keep(image, shot + QStringLiteral(".png"));
    const QRect area(heading->mapTo(window, QPoint(0, 0)), heading->size());
    const QColor background = window->palette().color(QPalette::Window);
    HeadingInk ink;
    // QRect's bottom and right are inclusive, hence the + 1 before scaling. A label at top 10, 20
    // high and drawn at scale 2 has bottom 29 and covers pixel rows 20 to 59.
    for (int y = area.top() * scale; y < (area.bottom() + 1) * scale; ++y) {
        for (int x = area.left() * scale; x < (area.right() + 1) * scale; ++x) {
            if (image.pixelColor(x, y) == background)
                continue;
            // Turns a pixel back into a column of the label: at scale 2, with the label's left
            // edge at 20, pixel 45 gives 22 - 20 = column 2.
            const int column = x / scale - area.left();
            ink.left = ink.left < 0 ? column : std::min(ink.left, column);
            ink.right = std::max(ink.right, column);
        }
    }
    // Text aligned to the left starts at column 0 anyway, so ink there points to a cut only when
    // the heading is centred.
    ink.cutLeft = ink.left == 0 && heading->alignment().testFlag(Qt::AlignHCenter);
    ink.cutRight = ink.right >= heading->width() - 1;
    return ink;
}

// Waits until each active folder's organiser is watching, so that tests start from a settled
// state. Folders in another state, such as a lost one, are passed over because they would only run
// into the timeout. A wait that fails returns from this helper alone: the failure is recorded, but
// the calling test goes on.
void bootstrapped(ModelHarness &harness)
{
    harness.make();
    harness.bootstrap();
    for (WatchedFolder *folder : harness.model->folders()) {
        if (folder->state().is(FolderState::Kind::Active))
            QTRY_VERIFY_WITH_TIMEOUT(folder->organiser().isWatching(), 10000);
    }
}

// The restructure body as the main window presents it: inside a sheet, whose Return and Escape
// reach its buttons.
struct RestructureSheet
{
    // Owns the view and its layout through Qt's parent links, so everything goes when this struct
    // does.
    QDialog dialog;
    RestructureSetupView *view = nullptr;
    // Set when the view reports that it is done. Closing the dialog with Escape need not set it,
    // so tests can tell a confirmed sheet from a key press that did nothing.
    bool finished = false;

    RestructureSheet(AppModel &model, Organiser &organiser)
    {
        auto *layout = new QVBoxLayout(&dialog);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new RestructureSetupView(model, organiser, &dialog);
        layout->addWidget(view);
        QObject::connect(view, &RestructureSetupView::finished, &dialog, [this] {
            finished = true;
            dialog.accept();
        });
        // Shown without a nested event loop, so the constructor returns and the test can send keys
        // to the dialog.
        dialog.show();
    }
};

// The weakest edge of every check box shown in `root` (a window as drawn at `scale`) against what
// it stands on, each box ticked and unticked, and of every check box in the rows of its lists; each
// with a name for a failure message.
QList<QPair<QString, double>> checkBoxEdges(QWidget *root, int scale, const QString &where)
{
    // Collects the check boxes that are widgets in two rounds, unticked and ticked, then the
    // checkable list rows in the state they have. Boxes on a hidden page are skipped, so a window
    // with tabs needs one call per tab. The widget boxes are left ticked at the end.
    QList<QPair<QString, double>> edges;
    const QList<QCheckBox *> boxes = root->findChildren<QCheckBox *>();
    for (bool ticked : {false, true}) {
        for (QCheckBox *box : boxes) {
            // Without this, ticking a box for the picture would run its handlers, which could
            // change settings or the layout halfway through.
            const QSignalBlocker quiet(box);
            box->setChecked(ticked);
        }
        // One picture serves all boxes in the same state; the rectangles below are mapped to
        // `root` because the picture is of `root`.
        const QImage image = BoxEdge::drawn(root, scale);
        BoxEdge::keep(image, QStringLiteral("boxes-%1-%2-%3x.png").arg(where).arg(ticked ? "ticked" : "unticked").arg(scale));
        for (QCheckBox *box : boxes) {
            if (!box->isVisibleTo(root))
                continue;
            QStyleOptionButton option;
            option.initFrom(box);
            // The style gives the square alone, without the text beside it, whose pixels would
            // spoil the measurement.
            const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
            edges.append({QStringLiteral("%1: “%2”%3").arg(where, box->text(), ticked ? QStringLiteral(" ticked") : QString()),
                          BoxEdge::weakestContrast(image, QRect(box->mapTo(root, indicator.topLeft()), indicator.size()), scale)});
        }
    }
    const QImage image = BoxEdge::drawn(root, scale);
    for (QListWidget *list : root->findChildren<QListWidget *>()) {
        for (int row = 0; row < list->count(); ++row) {
            QListWidgetItem *item = list->item(row);
            // Rows without a check box have no indicator to measure.
            if (!(item->flags() & Qt::ItemIsUserCheckable))
                continue;
            // A row is not a widget, so the option its style would get is put together by hand.
            // The check indicator and decoration flags matter here, since the style places the box
            // according to what else the row holds.
            QStyleOptionViewItem option;
            option.initFrom(list->viewport());
            option.rect = list->visualItemRect(item);
            option.features |= QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration;
            option.decorationSize = list->iconSize();
            const QRect indicator = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
            // The row's rectangle is in the viewport's coordinates, so it is mapped from there;
            // mapping from the list would be off by the list's frame.
            edges.append({QStringLiteral("%1: row “%2”%3").arg(where, item->text(), item->checkState() == Qt::Checked ? QStringLiteral(" ticked") : QString()),
                          BoxEdge::weakestContrast(image, QRect(list->viewport()->mapTo(root, indicator.topLeft()), indicator.size()), scale)});
        }
    }
    return edges;
}

// Screenshots for the docs, written only when KELVORY_SCREENSHOTS names a folder.
void screenshot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("KELVORY_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    // This changes the widget's size, so tests take their picture after they have measured the
    // layout.
    widget->adjustSize();
    QApplication::processEvents();
    QVERIFY(widget->grab().save(QDir(folder).filePath(name)));
}

// A watched folder with the folders Invoices, Photos and Photos/2024, a note the app wrote for
// Invoices and one for a folder that is gone.
struct NotesFixture
{
    // Declared before the card, so that it is destroyed after it: the card refers to the model in
    // here.
    ModelHarness harness;
    TestSupport::Folder watched;
    std::unique_ptr<FolderSettingsCard> card;
    // Belongs to the card's sheet, not to this fixture, and must not be used once that sheet has
    // closed.
    FolderNotesEditor *editor = nullptr;

    // The notes are stored before the card loads, so its first count already includes both. The
    // editor is then opened by the button a person would press.
    NotesFixture()
    {
        watched.makeFolder("Invoices");
        // Creates Photos on the way, so both Photos and Photos/2024 can be described.
        watched.makeFolder("Photos/2024");
        harness.store(watched.path());
        bootstrapped(harness);
        Organiser &organiser = harness.folder(0)->organiser();
        // The last argument records whether the app wrote the note, which later shows up as
        // `createdByApp`.
        TestSupport::await(organiser.cache()->setFolderNote("Invoices", "Bills and receipts.", true));
        TestSupport::await(organiser.cache()->setFolderNote("Old", "Things from before.", false));
        card = std::make_unique<FolderSettingsCard>(*harness.model);
        TestSupport::await(card->load());
        named<QPushButton>(card.get(), "Edit\u2026")->click();
        editor = card->notesEditor();
        // The editor gets its notes some time after it opens. Waiting here lets each test use the
        // fields at once.
        QTRY_COMPARE(paths(editor->notes()), QStringList({"Invoices", "Old"}));
    }
    Organiser &organiser() { return harness.folder(0)->organiser(); }
    // Each note's field carries the note's path as its accessible name. The result is null for a
    // path that has no field.
    QPlainTextEdit *field(const QString &path) { return named<QPlainTextEdit>(editor, path); }
};

} // namespace

// Drives the real cards and sheets against a model built by ModelHarness over temporary folders. A
// typical test fills a folder, stores it in the settings, calls `bootstrapped` and only then
// builds the view, because stored folders are read at start. Controls are found by accessible name
// and used through clicks and keys; results are read from the view and often again from the store
// or the settings file. Lists and inventories arrive later, so tests wait for them before touching
// controls that depend on them.
class FolderViewsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Expected texts such as "1,234 items" rely on this grouping, whatever the machine's own
    // locale.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void cleanup()
    {
        // Runs after each test and each data row, failed ones included, so a window left open
        // cannot be found by the next.
        for (QWidget *widget : QApplication::topLevelWidgets())
            delete widget;
    }

    // The card ------------------------------------------------------------------------------

    void askSwitchShowsTheFolderChoice_data()
    {
        QTest::addColumn<std::optional<bool>>("stored");
        QTest::addColumn<bool>("carriedOver"); // saved by the older single-folder setting: no addedAt
        QTest::addColumn<std::optional<bool>>("olderGlobalChoice");
        QTest::addColumn<bool>("shown");

        // The rows spell out an order: the folder's own choice wins; without one, a folder carried
        // over from the older setting takes the older global choice; a folder with neither asks.
        // So "carried over, older choice" has no choice of its own, falls back to false and shows
        // the box unticked.
        QTest::newRow("no choice yet") << std::optional<bool>() << false << std::optional<bool>() << true;
        QTest::newRow("asks") << std::optional<bool>(true) << false << std::optional<bool>(false) << true;
        QTest::newRow("files at once") << std::optional<bool>(false) << false << std::optional<bool>() << false;
        QTest::newRow("new folder ignores the older choice") << std::optional<bool>() << false << std::optional<bool>(false) << true;
        QTest::newRow("carried over, older choice") << std::optional<bool>() << true << std::optional<bool>(false) << false;
        QTest::newRow("carried over, own choice wins") << std::optional<bool>(true) << true << std::optional<bool>(false) << true;
    }

    void askSwitchShowsTheFolderChoice()
    {
        QFETCH(std::optional<bool>, stored);
        QFETCH(bool, carriedOver);
        QFETCH(std::optional<bool>, olderGlobalChoice);
        QFETCH(bool, shown);
        ModelHarness harness;
        TestSupport::Folder watched;
        // An entry without a date of adding is what marks a folder as carried over, so the date is
        // left out for those rows alone.
        harness.storeEntry({QUuid::createUuid(), Bookmark::create(watched.path()), false, stored,
                            carriedOver ? std::optional<QDateTime>() : QDateTime::currentDateTime()});
        // Set before the model starts, so the card sees it from the first look.
        harness.settings->setDryRunChoice(olderGlobalChoice);
        bootstrapped(harness);

        FolderSettingsCard card(*harness.model);
        auto *ask = named<QCheckBox>(&card, "Ask before moving new items");
        QVERIFY(ask);
        QCOMPARE(ask->isChecked(), shown);
        QVERIFY(texts(&card).contains(FolderSettingsCard::askNote(shown)));
    }

    // A folder's choice that cannot be written (a full disk) is told on the window it was made
    // in; the file keeps the choice saved before.
    void anAskChoiceThatCannotBeSavedIsTold()
    {
        const SmallDisk disk;
        if (!disk.isMounted())
            QSKIP("mounting a small filesystem needs the superuser");
        ModelHarness harness;
        const QString file = disk.path() + QStringLiteral("/settings.json");
        // Moves the settings file to the small disk before anything is stored, so the folder's
        // entry is written there while there is still room.
        harness.keepSettingsAt(file);
        TestSupport::Folder watched;
        harness.store(watched.path());
        bootstrapped(harness);
        FolderSettingsCard card(*harness.model);
        auto *ask = named<QCheckBox>(&card, "Ask before moving new items");
        // Taken before the disk is filled, as the content that must survive the failed write byte
        // for byte.
        const QByteArray before = TestSupport::readFile(file);

        disk.fill();
        ask->click();
        QTRY_COMPARE(harness.windows.alerts.size(), 1);
        QCOMPARE(harness.windows.alerts[0].title, QStringLiteral("Couldn’t save your settings"));
        QCOMPARE(TestSupport::readFile(file), before);
        // Reads the file afresh: it still parses, and the folder still has no choice of its own.
        Defaults defaults(file);
        QCOMPARE(SettingsStore(defaults).watchedFolders()[0].askBeforeMoving, std::nullopt);
    }

    void askSwitchWritesTheFolderOwnChoice()
    {
        ModelHarness harness;
        TestSupport::Folder first, second;
        const QUuid firstID = harness.store(first.path());
        const QUuid secondID = harness.store(second.path());
        bootstrapped(harness);
        harness.model->setSelectedFolderID(firstID);

        FolderSettingsCard card(*harness.model);
        auto *ask = named<QCheckBox>(&card, "Ask before moving new items");
        QVERIFY(ask->isChecked());

        // What the settings file holds, read afresh.
        const auto storedChoice = [&](const QUuid &id) {
            // A new Defaults reads the file itself, so a choice held only in the running model
            // would not pass.
            Defaults defaults(harness.home.file("settings.json"));
            SettingsStore reread(defaults);
            for (const SettingsStore::StoredFolder &folder : reread.watchedFolders()) {
                if (folder.id == id)
                    return folder.askBeforeMoving;
            }
            // An unknown id gives the same answer as a folder without a choice, so ids must come
            // from `harness.store`.
            return std::optional<bool>();
        };
        ask->click();
        QVERIFY(!ask->isChecked());
        // Ticked at first without any stored choice, the box stores false on the first click and
        // true on the second. The other folder's entry must stay empty throughout.
        QCOMPARE(storedChoice(firstID), std::optional<bool>(false));
        QCOMPARE(storedChoice(secondID), std::optional<bool>());
        QVERIFY(texts(&card).contains(FolderSettingsCard::askNote(false)));
        ask->click();
        QCOMPARE(storedChoice(firstID), std::optional<bool>(true));
        QVERIFY(texts(&card).contains(FolderSettingsCard::askNote(true)));

        // The switch follows the selection to the other folder's own (absent) choice.
        ask->click();
        harness.model->setSelectedFolderID(secondID);
        // The second folder has no stored choice and therefore asks. Following the selection must
        // not write anything either, which is why the first folder's false is checked again.
        QVERIFY(ask->isChecked());
        QCOMPARE(storedChoice(firstID), std::optional<bool>(false));
    }

    void pinningAFileAndAFolder()
    {
        ModelHarness harness;
        TestSupport::Folder watched;
        watched.write("report.pdf", "%PDF-1.4");
        watched.write("notes.txt", "Notes.");
        watched.write("Photos/inner.jpg", "jpeg");
        watched.write(".hidden", "x");
        harness.store(watched.path());
        bootstrapped(harness);
        Organiser &organiser = harness.folder(0)->organiser();

        FolderSettingsCard card(*harness.model);
        TestSupport::await(card.load());
        QVERIFY(texts(&card).contains(
            "Nothing pinned. Pinned items always stay at the top level and are never filed or organised."));
        auto *pinButton = named<QPushButton>(&card, "Pin Items\u2026");
        QVERIFY(pinButton->isEnabled());
        pinButton->click();
        PinChooser *chooser = card.pinChooser();
        QVERIFY(chooser);
        // The chooser opens before its rows are known; they are read some time later.
        QTRY_VERIFY(chooser->isListed());
        QVERIFY(texts(chooser).contains(QStringLiteral("Choose items at the top level of \u201C\u2068%1\u2069\u201D to keep there.")
                                            .arg(QFileInfo(watched.path()).fileName())));

        // Only the top level is offered: nothing inside Photos, no hidden file.
        auto *list = chooser->findChild<QListWidget *>();
        QStringList offered;
        for (int row = 0; row < list->count(); ++row)
            offered.append(list->item(row)->text());
        // Folders and files are sorted together without regard to case. A plain comparison by
        // character code would put "Photos" before "notes.txt".
        QCOMPARE(offered, QStringList({"notes.txt", "Photos", "report.pdf"}));
        auto *pin = named<QPushButton>(chooser, "Pin");
        // With nothing ticked there is nothing to pin, so the button stays off until a row is
        // ticked.
        QVERIFY(!pin->isEnabled());
        // Rows 1 and 2 are Photos and report.pdf in the order just checked.
        list->item(1)->setCheckState(Qt::Checked);
        list->item(2)->setCheckState(Qt::Checked);
        QVERIFY(pin->isEnabled());
        pin->click();

        QTRY_COMPARE(names(card.pinned()), QStringList({"Photos", "report.pdf"}));
        QVERIFY(card.pinned()[0].isFolder);
        QVERIFY(!card.pinned()[1].isFolder);
        QVERIFY(named<QPushButton>(&card, "Unpin", "Photos"));
        QVERIFY(named<QPushButton>(&card, "Unpin", "report.pdf"));

        // The store holds them, read through a connection of its own; Restructure leaves them out.
        {
            SummaryCache reread(SummaryCache::makeContainer(false));
            // The store answers for one folder at a time, so the new connection has to be pointed
            // at this one before it is asked for pins.
            TestSupport::await(reread.scope(watched.path()));
            QCOMPARE(names(TestSupport::await(reread.pinned())), QStringList({"Photos", "report.pdf"}));
        }
        const Organiser::Inventory inventory = TestSupport::await(organiser.restructureInventory());
        // Photos is pinned, so no folder is left for Restructure. Of the loose files report.pdf is
        // pinned and .hidden is not counted, which leaves notes.txt as the one.
        QVERIFY(inventory.folders.empty());
        QCOMPARE(inventory.looseCount, 1);

        // Asked again, the chooser shows them ticked and fixed.
        pinButton->click();
        QVERIFY(card.pinChooser());
        // The button opened a new chooser, so the pointer and the list are fetched again rather
        // than kept from the first one.
        chooser = card.pinChooser();
        QTRY_VERIFY(chooser->isListed());
        list = chooser->findChild<QListWidget *>();
        QCOMPARE(list->item(1)->checkState(), Qt::Checked);
        // A pinned row is disabled: the chooser can add pins, while removing one is done with
        // Unpin on the card.
        QVERIFY(!(list->item(1)->flags() & Qt::ItemIsEnabled));
        chooser->reject();

        // Unpinned, the folder stays where it is and is left alone.
        named<QPushButton>(&card, "Unpin", "Photos")->click();
        QTRY_COMPARE(names(card.pinned()), QStringList({"report.pdf"}));
        // One key was asked for, so the first entry of the answer is the folder's.
        const ItemSnapshot photos =
            TestSupport::await(organiser.cache()->snapshots({FolderScanner::item(watched.file("Photos"))->key()})).begin().value();
        // Unpinning gives the item a status of its own rather than making it new again, so it is
        // not filed straight after.
        QCOMPARE(photos.status, ItemStatus::LeftAlone);
        QVERIFY(QFileInfo(watched.file("Photos/inner.jpg")).exists());
    }

    // Pins go by the item's key: renamed outside Kelvory, an item stays pinned under its new name
    // and can be unpinned; gone from the folder's top level, it is no longer listed.
    void aRenamedPinIsFollowedAndAGoneOneDropped()
    {
        ModelHarness harness;
        TestSupport::Folder watched;
        watched.write("report.pdf", "%PDF-1.4");
        watched.write("notes.txt", "Notes.");
        watched.write("keep.txt", "Kept.");
        harness.store(watched.path());
        bootstrapped(harness);
        Organiser &organiser = harness.folder(0)->organiser();
        // All three are pinned under their first names. The card is built only after the changes
        // on disk, so its load is what has to notice them.
        for (const QString name : {"report.pdf", "notes.txt", "keep.txt"})
            TestSupport::await(organiser.setPinned(watched.file(name), true));
        // Read before the rename, while the file can still be found under its old name.
        const QString key = FolderScanner::item(watched.file("report.pdf"))->key();
        QVERIFY(QFile::rename(watched.file("report.pdf"), watched.file("report (final).pdf")));
        QVERIFY(QFile::remove(watched.file("notes.txt")));

        FolderSettingsCard card(*harness.model);
        TestSupport::await(card.load());
        QCOMPARE(names(card.pinned()), QStringList({"keep.txt", "report (final).pdf"}));
        QCOMPARE(card.pinned()[1].path, watched.file("report (final).pdf"));
        // The store is brought up to date as well, not just the list on the card: the new name is
        // in and the deleted file is out.
        QCOMPARE(names(TestSupport::await(organiser.cache()->pinned())), QStringList({"keep.txt", "report (final).pdf"}));

        named<QPushButton>(&card, "Unpin", "report (final).pdf")->click();
        QTRY_COMPARE(names(card.pinned()), QStringList({"keep.txt"}));
        // Looked up by the key from before the rename, which shows that the key outlived the
        // change of name.
        const ItemSnapshot report = TestSupport::await(organiser.cache()->snapshots({key})).value(key);
        QCOMPARE(report.status, ItemStatus::LeftAlone);
        QCOMPARE(report.path, watched.file("report (final).pdf"));
    }

    void aCancelledChooserPinsNothing()
    {
        ModelHarness harness;
        TestSupport::Folder watched;
        watched.write("report.pdf", "%PDF-1.4");
        harness.store(watched.path());
        bootstrapped(harness);
        FolderSettingsCard card(*harness.model);
        TestSupport::await(card.load());
        // Created after the first load, so it counts only loads that the chooser causes.
        QSignalSpy loads(&card, &FolderSettingsCard::loaded);

        card.choosePinnedItems();
        PinChooser *chooser = card.pinChooser();
        QVERIFY(chooser);
        QTRY_VERIFY(chooser->isListed());
        chooser->findChild<QListWidget *>()->item(0)->setCheckState(Qt::Checked);
        chooser->reject();
        // That something does not happen cannot be waited for, so the test allows a fixed time in
        // which a wrong load would have shown up.
        QTest::qWait(200);
        QCOMPARE(loads.count(), 0);
        QVERIFY(TestSupport::await(harness.folder(0)->organiser().cache()->pinned()).empty());
    }

    void aChooserWhoseFolderStoppedPinsNothing()
    {
        ModelHarness harness;
        TestSupport::Folder watched;
        watched.write("report.pdf", "%PDF-1.4");
        harness.store(watched.path());
        bootstrapped(harness);
        Organiser &organiser = harness.folder(0)->organiser();
        FolderSettingsCard card(*harness.model);
        card.choosePinnedItems();
        PinChooser *chooser = card.pinChooser();
        QVERIFY(chooser);
        QTRY_VERIFY(chooser->isListed());
        chooser->findChild<QListWidget *>()->item(0)->setCheckState(Qt::Checked);

        // Stopped while the chooser is open with a row ticked, which is the moment between
        // choosing and confirming.
        organiser.stop();
        named<QPushButton>(chooser, "Pin")->click();
        // Pin still closes the chooser although there is no running organiser to pin with.
        QTRY_VERIFY(!card.pinChooser());
        QTest::qWait(200);
        // Pointed at the folder once more, so the empty answer is about this folder whatever scope
        // was in force after the stop.
        TestSupport::await(organiser.cache()->scope(watched.path()));
        QVERIFY(TestSupport::await(organiser.cache()->pinned()).empty());
    }

    void aLostFolderShowsNoOtherFolderPinsOrNotes()
    {
        ModelHarness harness;
        TestSupport::Folder watched;
        watched.write("report.pdf", "%PDF-1.4");
        const QString gone = harness.home.makeFolder("Gone");
        const QUuid watchedID = harness.store(watched.path());
        const QUuid lostID = harness.store(gone);
        // Removed after it was stored but before the model starts, so the start finds an entry
        // whose folder is missing.
        QVERIFY(QDir().rmdir(gone));
        bootstrapped(harness);
        QCOMPARE(harness.folder(1)->state().kind, FolderState::Kind::Lost);
        Organiser &organiser = harness.folder(0)->organiser();
        // Gives the working folder a pin and a note, so there is something that could wrongly
        // appear under the lost one.
        TestSupport::await(organiser.setPinned(watched.file("report.pdf"), true));
        TestSupport::await(organiser.cache()->setFolderNote("Invoices", "Bills.", true));

        harness.model->setSelectedFolderID(watchedID);
        FolderSettingsCard card(*harness.model);
        TestSupport::await(card.load());
        QCOMPARE(names(card.pinned()), QStringList({"report.pdf"}));
        QCOMPARE(card.noteCount(), 1);
        QVERIFY(texts(&card).contains("1"));

        // The lost folder's store is narrowed to no folder: it must not answer with this one's.
        harness.model->setSelectedFolderID(lostID);
        // The card reloads after the selection changes, so the old pins may still be there for a
        // moment.
        QTRY_VERIFY(card.pinned().empty());
        QCOMPARE(card.noteCount(), 0);
        QVERIFY(texts(&card).contains("none yet"));
        QVERIFY(!named<QPushButton>(&card, "Pin Items\u2026")->isEnabled());
    }

    // The notes editor -------------------------------------------------------------------------

    void editorShowsNotesAndMissingFolders()
    {
        NotesFixture fixture;
        FolderNotesEditor *editor = fixture.editor;
        QCOMPARE(editor->size(), QSize(560, 520));
        QCOMPARE(fixture.field("Invoices")->toPlainText(), QStringLiteral("Bills and receipts."));
        // One "folder not found": the note whose folder is gone.
        QCOMPARE(texts(editor).count("folder not found"), 1);
        // Folders that already have a note are left out, so Invoices is missing. Old is missing
        // because it does not exist on disk.
        QCOMPARE(editor->candidates(), QStringList({"Photos", "Photos/2024"}));
        QVERIFY(named<QComboBox>(editor, "Folder")->isVisibleTo(editor));
    }

    void correctingANoteKeepsItsOrigin()
    {
        NotesFixture fixture;
        QPlainTextEdit *field = fixture.field("Invoices");
        auto *save = named<QPushButton>(fixture.editor, "Save", "Invoices");
        // Save is shown only while the field differs from the stored note.
        QVERIFY(!save->isVisibleTo(fixture.editor));
        field->setFocus();
        field->selectAll();
        // Typed over the selected text, with spaces around it that must be gone once the note is
        // saved.
        QTest::keyClicks(field, "  Bills, receipts and statements. ");
        QVERIFY(save->isVisibleTo(fixture.editor));
        // Return saves the note instead of adding a line break to it.
        QTest::keyClick(field, Qt::Key_Return);

        QTRY_VERIFY(!save->isVisibleTo(fixture.editor));
        const std::optional<FolderNoteSnapshot> stored = note(fixture.organiser(), "Invoices");
        QCOMPARE(stored->summary, QStringLiteral("Bills, receipts and statements."));
        // The app wrote this note first, and a person's correction must not change that mark.
        QVERIFY(stored->createdByApp);
        QVERIFY(fixture.editor->drafts().isEmpty());
    }

    void anEmptiedDraftRemovesTheNote_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("nothing") << "";
        QTest::newRow("spaces") << "   ";
        QTest::newRow("line breaks and tabs") << "\n\t \n";
    }

    void anEmptiedDraftRemovesTheNote()
    {
        QFETCH(QString, typed);
        NotesFixture fixture;
        QPlainTextEdit *field = fixture.field("Invoices");
        field->selectAll();
        // Inserted as text rather than typed, because a Return key would save the note before the
        // rest of the row's text was in.
        field->insertPlainText(typed);
        if (typed.isEmpty())
            field->clear();
        // The draft keeps the text just as entered. Whitespace is trimmed only on saving, where an
        // empty result removes the note.
        QCOMPARE(fixture.editor->drafts().value("Invoices"), typed);
        named<QPushButton>(fixture.editor, "Save", "Invoices")->click();

        QTRY_COMPARE(paths(fixture.editor->notes()), QStringList({"Old"}));
        QVERIFY(!note(fixture.organiser(), "Invoices"));
        // The folder can be described again.
        QCOMPARE(fixture.editor->candidates(), QStringList({"Invoices", "Photos", "Photos/2024"}));
    }

    void addingANoteForAnotherFolder()
    {
        NotesFixture fixture;
        FolderNotesEditor *editor = fixture.editor;
        auto *picker = named<QComboBox>(editor, "Folder");
        QCOMPARE(picker->itemText(0), QStringLiteral("Choose\u2026"));
        auto *newField = named<QLineEdit>(editor, "What belongs in this folder?");
        QVERIFY(!newField->isVisibleTo(editor));
        // Index 0 is "Choose…", 1 is Photos and 2 is Photos/2024.
        picker->setCurrentIndex(2);
        // QComboBox emits this only when a person picks an entry, not when the index is set from
        // code, so the test sends it itself.
        Q_EMIT picker->activated(2);
        QCOMPARE(editor->newFolder(), QStringLiteral("Photos/2024"));
        QVERIFY(newField->isVisibleTo(editor));

        auto *add = named<QPushButton>(editor, "Add");
        QTest::keyClicks(newField, " \t ");
        // Blank text is no description, so the button stays off just as it does for an empty
        // field.
        QVERIFY(!add->isEnabled());
        QTest::keyClick(newField, Qt::Key_Return); // does nothing, and leaves the sheet open
        QVERIFY(editor->isVisible());
        QVERIFY(!note(fixture.organiser(), "Photos/2024"));
        QTest::keyClicks(newField, "Last year's photos.");
        QVERIFY(add->isEnabled());
        add->click();

        QTRY_COMPARE(paths(editor->notes()), QStringList({"Invoices", "Old", "Photos/2024"}));
        const std::optional<FolderNoteSnapshot> stored = note(fixture.organiser(), "Photos/2024");
        QCOMPARE(stored->summary, QStringLiteral("Last year's photos."));
        // A note added by hand is marked as the person's own, unlike the one the fixture stored
        // for Invoices.
        QVERIFY(!stored->createdByApp);
        // After a successful add the form returns to its first state, and the folder just
        // described leaves the list of candidates.
        QTRY_COMPARE(editor->newFolder(), QString());
        QCOMPARE(picker->currentText(), QStringLiteral("Choose\u2026"));
        QCOMPARE(editor->candidates(), QStringList({"Photos"}));
        QVERIFY(!newField->isVisibleTo(editor));
    }

    // A screen reader finds only what is on screen: the folder picker's closed list offers no
    // entries of its own, wherever they would be; opened, its entries are there; closed again, gone.
    // (The picker itself is read out by the entry it shows.)
    void theClosedPickerOffersNoStrayEntries()
    {
        NotesFixture fixture;
        QWidget *sheet = fixture.editor->window();
        sheet->show();
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        auto *picker = named<QComboBox>(fixture.editor, "Folder");

        // Everything the tree reports as shown, by name, with where it says it is.
        const auto shown = [](QWidget *root) {
            QStringList found;
            // A std::function, because the lambda has to call itself. The depth limit ends the
            // walk should the tree ever lead back into itself.
            std::function<void(QAccessibleInterface *, int)> visit = [&](QAccessibleInterface *node, int depth) {
                if (!node || depth > 40)
                    return;
                // The picker is left out since its name is the entry it shows, which would look
                // like a stray "Choose…". Nodes marked invisible are passed over, but their
                // children are still visited.
                if (!node->state().invisible && node->role() != QAccessible::ComboBox && !node->text(QAccessible::Name).isEmpty())
                    found.append(node->text(QAccessible::Name));
                for (int i = 0; i < node->childCount(); ++i)
                    visit(node->child(i), depth + 1);
            };
            visit(QAccessible::queryAccessibleInterface(root), 0);
            return found;
        };
        QVERIFY2(!shown(sheet).contains(QStringLiteral("Choose\u2026")), qPrintable(shown(sheet).join(" | ")));
        // Shows that the walk does find what is on the sheet; over an empty tree the check above
        // would pass for no reason.
        QVERIFY(shown(sheet).contains(QStringLiteral("Describe Another Folder")));

        picker->showPopup();
        QTRY_VERIFY(picker->view()->isVisible());
        // The entries may reach the accessibility tree a little after the popup becomes visible,
        // so this is tried again until they do.
        QTRY_VERIFY2(shown(sheet).contains(QStringLiteral("Photos/2024")), qPrintable(shown(sheet).join(" | ")));
        picker->hidePopup();
        QTRY_VERIFY(!picker->view()->isVisible());
        QVERIFY2(!shown(sheet).contains(QStringLiteral("Photos/2024")), qPrintable(shown(sheet).join(" | ")));
    }

    void removingANoteAndClosingRaisesTheCardCount()
    {
        NotesFixture fixture;
        QCOMPARE(fixture.card->noteCount(), 2);
        named<QPushButton>(fixture.editor, "Remove the description of “\u2068Old\u2069”", "Old")->click();
        QTRY_COMPARE(paths(fixture.editor->notes()), QStringList({"Invoices"}));
        QVERIFY(!note(fixture.organiser(), "Old"));

        // Written behind the editor's back, then the sheet closes with Done: the card counts anew.
        TestSupport::await(fixture.organiser().cache()->setFolderNote("Photos", "Pictures.", false));
        // Watches only the load that closing the sheet brings about.
        QSignalSpy loads(fixture.card.get(), &FolderSettingsCard::loaded);
        named<QPushButton>(fixture.editor, "Done")->click();
        QTRY_COMPARE(loads.count(), 1);
        // Invoices and Photos make 2, the same number as at the start when it was Invoices and
        // Old. It is the spy above that shows the card has loaded again.
        QCOMPARE(fixture.card->noteCount(), 2);
        QTRY_VERIFY(!fixture.card->notesEditor());
    }

    void theEditorKeepsToTheFolderItWasOpenedFor()
    {
        NotesFixture fixture;
        TestSupport::Folder other;
        other.makeFolder("Receipts");
        // A second watched folder, selected while the sheet is open.
        TestSupport::await(fixture.harness.model->addFolder(other.path()));
        // Found by its path, so the test does not depend on where the model puts a new folder in
        // its list.
        WatchedFolder *second = nullptr;
        for (WatchedFolder *folder : fixture.harness.model->folders()) {
            if (folder->url() == other.path())
                second = folder;
        }
        QVERIFY(second);
        QTRY_VERIFY_WITH_TIMEOUT(second->organiser().isWatching(), 10000);
        fixture.harness.model->setSelectedFolderID(second->id());
        // Confirms that the model's current folder has really changed; otherwise saving to the
        // first folder would prove nothing.
        QCOMPARE(&fixture.harness.model->currentOrganiser(), &second->organiser());

        fixture.field("Invoices")->setPlainText("Paid bills.");
        named<QPushButton>(fixture.editor, "Save", "Invoices")->click();
        // The save reaches the store some time after the click, so the note is read again until it
        // holds the new text.
        QTRY_COMPARE(note(fixture.organiser(), "Invoices")->summary, QStringLiteral("Paid bills."));
        // The other organiser must not have received the note, although its folder is the selected
        // one.
        QVERIFY(!note(second->organiser(), "Invoices"));
        QCOMPARE(paths(fixture.editor->notes()), QStringList({"Invoices", "Old"}));

        // Its folder removed, the sheet has nothing left to edit and goes.
        fixture.harness.windows.answer = true;
        TestSupport::await(fixture.harness.model->removeFolder(fixture.harness.folder(0)));
        QTRY_VERIFY(!fixture.card->notesEditor());
    }

    // The restructure setup ---------------------------------------------------------------------

    void restructureSheetOverlapsNothing_data()
    {
        QTest::addColumn<int>("folders");
        for (int count : {1, 5, 6, 12})
            QTest::addRow("%d folders", count) << count;
    }

    void restructureSheetOverlapsNothing()
    {
        QFETCH(int, folders);
        ModelHarness harness;
        TestSupport::Folder watched;
        // Each folder holds one file, so `folders` is also the number of rows in the list of kept
        // folders.
        for (int i = 0; i < folders; ++i)
            watched.write(QStringLiteral("Folder %1/file.txt").arg(i), "x");
        harness.store(watched.path());
        bootstrapped(harness);

        RestructureSheet sheet(*harness.model, harness.model->currentOrganiser());
        QTRY_VERIFY(!sheet.view->isLoading());
        QVERIFY(QTest::qWaitForWindowExposed(&sheet.dialog));
        // Lets pending layout work finish, so the positions measured below are final.
        QApplication::processEvents();
        // Every shown part lies inside the sheet, apart from the others, and as high as its text needs.
        auto *list = sheet.view->findChild<QScrollArea *>("keptFolders");
        QLabel *hint = nullptr;
        for (QLabel *label : sheet.view->findChildren<QLabel *>()) {
            if (label->text().startsWith("Tick folders that must not change"))
                hint = label;
            // A label that wraps needs more height the narrower it gets; with less than
            // heightForWidth its last lines would be cut off.
            if (label->wordWrap() && label->isVisible())
                QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(label->text()));
        }
        QVERIFY(hint);
        for (QWidget *part : sheet.view->findChildren<QWidget *>()) {
            // Rows inside the scroll area may lie beyond its visible part, so they are not held to
            // the sheet's bounds; the area itself is.
            if (!part->isVisible() || list->isAncestorOf(part))
                continue;
            // Positions are relative to each part's parent, so everything is mapped to the dialog
            // before it is compared.
            const QRect rect(part->mapTo(&sheet.dialog, QPoint()), part->size());
            QVERIFY2(sheet.dialog.rect().contains(rect), qPrintable(part->metaObject()->className()));
        }
        const QRect hintRect(hint->mapTo(&sheet.dialog, QPoint()), hint->size());
        const QRect listRect(list->mapTo(&sheet.dialog, QPoint()), list->size());
        QVERIFY2(!hintRect.intersects(listRect), qPrintable(QStringLiteral("%1,%2 %3x%4 over %5,%6 %7x%8")
                                                                .arg(hintRect.x()).arg(hintRect.y()).arg(hintRect.width()).arg(hintRect.height())
                                                                .arg(listRect.x()).arg(listRect.y()).arg(listRect.width()).arg(listRect.height())));
        screenshot(&sheet.dialog, QStringLiteral("restructure-setup-%1.png").arg(folders));
    }

    void restructureEstimate_data()
    {
        QTest::addColumn<int>("loose");
        QTest::addColumn<int>("inFolder"); // entries of one top-level folder, "Stuff"
        QTest::addColumn<QString>("estimate");
        QTest::addColumn<QString>("toolTip");
        QTest::addColumn<bool>("canStart");

        const QString tail = QStringLiteral(" to Claude on your API key, plus time to summarise items not seen before.");
        // The expected calls are one per hundred items, rounded up, plus one: 200 items give 2 + 1
        // = 3, 201 give 3 + 1 = 4 and 1,234 give 13 + 1 = 14. The rows for 200 and 201 stand on
        // either side of such a step. With no items one call is still named, but the run cannot
        // start.
        QTest::newRow("0") << 0 << 0 << "About 0 items \u00B7 about a minute" << "1 call" + tail << false;
        QTest::newRow("1") << 1 << 0 << "About 1 item \u00B7 a minute or two" << "2 calls" + tail << true;
        QTest::newRow("200") << 150 << 50 << "About 200 items \u00B7 a minute or two" << "3 calls" + tail << true;
        QTest::newRow("201") << 150 << 51 << "About 201 items \u00B7 about 3 minutes" << "4 calls" + tail << true;
        QTest::newRow("1234") << 1000 << 234 << "About 1,234 items \u00B7 about 9 minutes" << "14 calls" + tail << true;
        // Every count of the sheet in the one format of the estimate beside it.
        QTest::newRow("1006 loose") << 1006 << 0 << "About 1,006 items \u00B7 about 8 minutes" << "12 calls" + tail << true;
        // The same total as the row above, spread differently, so the estimate stays the same
        // while the folder's own row has to write "1,000 items".
        QTest::newRow("1000 in a folder") << 6 << 1000 << "About 1,006 items \u00B7 about 8 minutes" << "12 calls" + tail << true;
    }

    void restructureEstimate()
    {
        QFETCH(int, loose);
        QFETCH(int, inFolder);
        QFETCH(QString, estimate);
        QFETCH(QString, toolTip);
        QFETCH(bool, canStart);
        ModelHarness harness;
        TestSupport::Folder watched;
        for (int i = 0; i < loose; ++i)
            watched.write(QStringLiteral("file %1.txt").arg(i), "x");
        for (int i = 0; i < inFolder; ++i)
            watched.write(QStringLiteral("Stuff/file %1.txt").arg(i), "x");
        harness.store(watched.path());
        bootstrapped(harness);

        RestructureSheet sheet(*harness.model, harness.model->currentOrganiser());
        QTRY_VERIFY(!sheet.view->isLoading());
        QCOMPARE(sheet.view->width(), 520);
        // Loose items and those inside folders count alike towards the estimate.
        QCOMPARE(sheet.view->itemCount(), loose + inFolder);
        // Found by the full text of the estimate, so a wrong number or time gives null, and the
        // message then lists what the sheet shows.
        auto *label = named<QLabel>(sheet.view, estimate);
        QVERIFY2(label, qPrintable(texts(sheet.view).join(" | ")));
        QCOMPARE(label->toolTip(), toolTip);
        QCOMPARE(named<QPushButton>(sheet.view, "Preview New Structure")->isEnabled(), canStart);
        // Without folders the sheet has a sentence in place of the list, with "item" in the
        // singular for exactly one; with folders the count is looked for in the row of "Stuff".
        if (inFolder == 0)
            QVERIFY(texts(sheet.view).contains(QStringLiteral("No folders yet; Restructure will design them from the %1 loose item%2.")
                                                   .arg(QLocale().toString(loose))
                                                   .arg(loose == 1 ? "" : "s")));
        else
            QVERIFY2(texts(sheet.view).contains(QStringLiteral("%1 items").arg(QLocale().toString(inFolder))),
                     qPrintable(texts(sheet.view).join(" | ")));
    }

    // The sheets a card opens are read out by what they are about, not by the folder's name
    // alone, which is the main window's.
    void sheetsAreNamedAfterTheirQuestion()
    {
        ModelHarness harness;
        TestSupport::Folder parent;
        // A fixed name inside the temporary folder, since the expected texts contain it.
        const QString watched = parent.makeFolder(QStringLiteral("Downloads"));
        parent.write(QStringLiteral("Downloads/a.txt"), "x");
        harness.store(watched);
        bootstrapped(harness);
        FolderSettingsCard card(*harness.model);
        card.show();
        TestSupport::await(card.load());
        const auto spoken = [](QWidget *widget) {
            // Asks the accessibility interface, which is what a screen reader uses, rather than
            // the widget's own property.
            return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
        };

        card.editNotes();
        FolderNotesEditor *editor = card.notesEditor();
        QVERIFY(editor);
        QCOMPARE(spoken(editor), QStringLiteral("Folder Descriptions"));
        // The folder's name is still spoken, but as the description that follows the sheet's
        // title.
        QCOMPARE(QAccessible::queryAccessibleInterface(editor)->text(QAccessible::Description), QStringLiteral("Downloads"));
        QCOMPARE(editor->windowTitle(), QStringLiteral("Folder Descriptions"));
        editor->reject();

        card.choosePinnedItems();
        PinChooser *chooser = card.pinChooser();
        QVERIFY(chooser);
        QCOMPARE(spoken(chooser), QStringLiteral("Choose items at the top level of “\u2068Downloads\u2069” to keep there."));
        QCOMPARE(chooser->windowTitle(), QStringLiteral("Pin Items"));
        chooser->reject();
    }

    // Every check box of the settings window, the folder settings card and the pin chooser (its
    // rows ticked for items already pinned and unticked for the rest) stands out from what it is
    // drawn on, ticked or not, light and dark, at 1× and 2×. The plan preview's and the kept-folder
    // boxes have tests of their own.
    void everyCheckBoxStandsOut_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("scale");
        for (const char *place : {"settings", "folder-settings", "pin-chooser"}) {
            for (bool dark : {false, true}) {
                for (int scale : {1, 2})
                    QTest::addRow("%s %s %dx", place, dark ? "dark" : "light", scale) << QString::fromLatin1(place) << dark << scale;
            }
        }
    }
    void everyCheckBoxStandsOut()
    {
        QFETCH(QString, place);
        QFETCH(bool, dark);
        QFETCH(int, scale);
        // Declared before the windows, so that they are created, drawn and destroyed while the
        // scheme is in force.
        const BoxEdge::Scheme scheme(dark);
        const QString where = place + (dark ? QStringLiteral("-dark") : QStringLiteral("-light"));
        ModelHarness harness;
        TestSupport::Folder watched;
        watched.write("a.txt", "x");
        watched.write("b.txt", "x");
        harness.store(watched.path());
        bootstrapped(harness);

        QList<QPair<QString, double>> edges;
        if (place == QStringLiteral("settings")) {
            SettingsWindow window(*harness.model);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            // Each tab is opened in turn because `checkBoxEdges` skips boxes that are not on the
            // visible page.
            for (int tab = 0; tab < window.tabs().count(); ++tab) {
                window.tabs().setCurrentIndex(tab);
                edges += checkBoxEdges(&window, scale, where + QStringLiteral("-tab%1").arg(tab));
            }
        } else if (place == QStringLiteral("folder-settings")) {
            FolderSettingsCard card(*harness.model);
            card.resize(500, card.sizeHint().height());
            card.show();
            QVERIFY(QTest::qWaitForWindowExposed(&card));
            edges = checkBoxEdges(&card, scale, where);
        } else {
            // One of the two files is passed in as already pinned, so the picture has a ticked row
            // and an unticked one.
            const QString pinned = FolderScanner::scanTopLevel(watched.path()).front().key();
            PinChooser chooser(watched.path(), {pinned});
            chooser.show();
            QVERIFY(QTest::qWaitForWindowExposed(&chooser));
            QTRY_VERIFY(chooser.isListed());
            edges = checkBoxEdges(&chooser, scale, where);
        }
        // The loop below would pass on an empty list. Two is the least expected: a single box
        // measured unticked and ticked, or the chooser's two rows.
        QVERIFY(edges.size() >= 2);
        for (const auto &[what, ratio] : edges)
            QVERIFY2(ratio >= Tint::controlContrast, qPrintable(QStringLiteral("%1: the box's edge is %2:1").arg(what).arg(ratio, 0, 'f', 2)));
    }

    // A folder whose name is one long word: each sheet that names it in its heading keeps its own
    // width, and the heading shortens the name inside the sentence rather than cut the sentence
    // at the sheet's edges; a screen reader hears the name whole.
    void headingsShortenALongNameToTheSheet_data()
    {
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<int>("scale");
        for (const char *sheet : {"new-folder", "restructure", "pin-chooser"}) {
            for (int scale : {1, 2})
                QTest::addRow("%s %dx", sheet, scale) << QString::fromLatin1(sheet) << scale;
        }
    }
    void headingsShortenALongNameToTheSheet()
    {
        QFETCH(QString, sheet);
        QFETCH(int, scale);
        // 8 + 20 * 10 + 4 = 212 characters without a space, so the name cannot be wrapped between
        // words, yet it stays below the usual limit of 255 bytes for a file name.
        const QString name = QStringLiteral("Receipts") + QStringLiteral("ABCDEFGHIJKLMNOPQRST").repeated(10) + QStringLiteral("2026");
        TestSupport::Folder parent;
        const QString path = parent.makeFolder(name);
        QFile(path + QStringLiteral("/a.txt")).open(QIODevice::WriteOnly);
        ModelHarness harness;
        harness.store(path);
        bootstrapped(harness);
        WatchedFolder &folder = *harness.folder(0);
        // The name as it stands in a sentence: inside quotation marks and between the marks that
        // isolate its text direction.
        const QString isolatedName = QStringLiteral("\u201C\u2068") + name + QStringLiteral("\u2069\u201D");

        // Points to whichever sheet the row builds; `owned` or `restructure` keeps it alive to the
        // end of the test.
        QWidget *window = nullptr;
        // Stays 0 for the pin chooser, which has no fixed width and is compared with its minimum
        // instead.
        int sheetWidth = 0;
        std::unique_ptr<QWidget> owned;
        std::unique_ptr<RestructureSheet> restructure;
        QString before;
        if (sheet == QStringLiteral("new-folder")) {
            owned = std::make_unique<NewFolderChoiceView>(*harness.model, folder);
            window = owned.get();
            sheetWidth = 480;
            before = QStringLiteral("Now watching ");
        } else if (sheet == QStringLiteral("restructure")) {
            restructure = std::make_unique<RestructureSheet>(*harness.model, folder.organiser());
            window = &restructure->dialog;
            sheetWidth = 520;
            before = QStringLiteral("Restructure ");
        } else {
            owned = std::make_unique<PinChooser>(path, QSet<QString>{});
            window = owned.get();
            before = QStringLiteral("Choose items at the top level of ");
        }
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QApplication::processEvents();

        QLabel *heading = nullptr;
        // Found by the app's own words before the name, since the name itself is expected to be
        // shortened.
        for (QLabel *label : window->findChildren<QLabel *>()) {
            if (label->text().startsWith(before))
                heading = label;
        }
        QVERIFY(heading);
        // The sheet keeps its width: the pin chooser its smallest, which no name widens.
        if (sheetWidth > 0)
            QCOMPARE(window->width(), sheetWidth);
        else
            QCOMPARE(window->width(), window->minimumWidth());
        const QRect area(heading->mapTo(window, QPoint(0, 0)), heading->size());
        // The label must lie within the window as well; a heading wider than its sheet would be
        // cut off by the window and not by itself.
        QVERIFY2(area.left() >= 0 && area.right() < window->width(), qPrintable(QStringLiteral("%1 wide").arg(area.width())));

        // Kelvory's own words whole, the name shortened in its middle and still isolated.
        const QString shown = heading->text();
        QVERIFY2(shown.startsWith(before + QStringLiteral("\u201C\u2068Receipts")), qPrintable(shown));
        // The end of the name and the closing marks must still be there, so the ellipsis has taken
        // the place of the middle. Losing the closing isolate would let the name's direction
        // affect the words after it.
        QVERIFY2(shown.contains(Text::ellipsis) && shown.contains(QStringLiteral("QRST2026\u2069\u201D")), qPrintable(shown));
        QVERIFY(shown.size() < before.size() + name.size());
        // The accessible name keeps all 212 characters, because nothing has to fit when it is read
        // out.
        QVERIFY2(heading->accessibleName().contains(isolatedName), qPrintable(heading->accessibleName()));

        const HeadingInk ink = headingInk(window, heading, scale, QStringLiteral("heading-%1-%2x").arg(sheet).arg(scale));
        // False when no ink was found, as both columns are then -1; a blank heading would
        // otherwise count as uncut.
        QVERIFY(ink.right > ink.left);
        QVERIFY2(!ink.cutLeft && !ink.cutRight,
                 qPrintable(QStringLiteral("ink from %1 to %2 in a heading %3 wide").arg(ink.left).arg(ink.right).arg(heading->width())));
    }

    // Each kept-folder box stands out from the list behind it, ticked or not, light and dark, at
    // 1× and 2×.
    void keptFolderBoxesStandOut_data()
    {
        BoxEdge::schemesAndScales();
    }
    void keptFolderBoxesStandOut()
    {
        QFETCH(bool, dark);
        QFETCH(int, scale);
        const BoxEdge::Scheme scheme(dark);
        ModelHarness harness;
        TestSupport::Folder watched;
        watched.write("Archive/a.txt", "x");
        watched.write("Work/c.txt", "x");
        harness.store(watched.path());
        bootstrapped(harness);
        RestructureSheet sheet(*harness.model, harness.model->currentOrganiser());
        QTRY_VERIFY(!sheet.view->isLoading());
        // One box ticked and one not, so a single picture covers both states.
        named<QCheckBox>(sheet.view, "Archive")->click();
        // The content of the scroll area is drawn rather than the area, so rows that would need
        // scrolling are in the picture too.
        QWidget *rows = sheet.view->findChild<QScrollArea *>("keptFolders")->widget();
        const QImage image = BoxEdge::drawn(rows, scale);
        BoxEdge::keep(image, QStringLiteral("kept-folder-boxes-%1-%2x.png").arg(dark ? "dark" : "light").arg(scale));
        const QList<QCheckBox *> boxes = rows->findChildren<QCheckBox *>();
        // Guards the loop below, which would pass without checking anything if no boxes were
        // found.
        QCOMPARE(boxes.size(), 2);
        for (QCheckBox *box : boxes) {
            QStyleOptionButton option;
            option.initFrom(box);
            const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
            const double ratio = BoxEdge::weakestContrast(image, QRect(box->mapTo(rows, indicator.topLeft()), indicator.size()), scale);
            QVERIFY2(ratio >= Tint::controlContrast,
                     qPrintable(QStringLiteral("“%1”%2: the box's edge is %3:1 against the list")
                                    .arg(box->accessibleName(), box->isChecked() ? QStringLiteral(" ticked") : QString())
                                    .arg(ratio, 0, 'f', 2)));
        }
    }

    void keepingAFolderLowersTheEstimate()
    {
        ModelHarness harness;
        TestSupport::Folder watched;
        watched.write("Archive/a.txt", "x");
        watched.write("Archive/b.txt", "x");
        watched.write("Work/c.txt", "x");
        harness.store(watched.path());
        bootstrapped(harness);
        RestructureSheet sheet(*harness.model, harness.model->currentOrganiser());
        QTRY_VERIFY(!sheet.view->isLoading());
        QVERIFY(texts(sheet.view).contains(QStringLiteral("Restructure \u201C\u2068%1\u2069\u201D").arg(QFileInfo(watched.path()).fileName())));
        // Two files in Archive and one in Work. Ticking a folder keeps it as it is and takes its
        // files out of the count: 3, then 1 without Archive, 0 without both, and 2 once Archive is
        // unticked again.
        QCOMPARE(sheet.view->itemCount(), 3);

        auto *archive = named<QCheckBox>(sheet.view, "Archive");
        archive->click();
        QCOMPARE(sheet.view->itemCount(), 1);
        QVERIFY(named<QLabel>(sheet.view, "About 1 item \u00B7 a minute or two"));
        named<QCheckBox>(sheet.view, "Work")->click();
        QVERIFY(named<QLabel>(sheet.view, "About 0 items \u00B7 about a minute"));
        // With every folder kept and nothing loose there is nothing to restructure, so the run
        // cannot be started.
        QVERIFY(!named<QPushButton>(sheet.view, "Preview New Structure")->isEnabled());
        archive->click();
        QCOMPARE(sheet.view->itemCount(), 2);
        // Names only the folder still ticked, so unticking must take Archive out of the set again.
        QCOMPARE(sheet.view->keep(), QSet<QString>({"Work"}));

        // Escape closes without starting anything.
        QTest::keyClick(&sheet.dialog, Qt::Key_Escape);
        QTRY_VERIFY(!sheet.dialog.isVisible()); // a button pressed by its shortcut clicks a moment later
        QVERIFY(!harness.model->currentOrganiser().isManualRunActive());
    }

    void returnWhileLoadingStartsNothing()
    {
        ModelHarness harness;
        TestSupport::Folder watched;
        watched.write("a.txt", "x");
        harness.store(watched.path());
        bootstrapped(harness);
        Organiser &organiser = harness.model->currentOrganiser();

        // The file actor is held, so the inventory cannot arrive yet.
        QSemaphore gate;
        auto held = [&gate] { gate.acquire(); };
        // Submitted before the sheet is built, so the sheet's request for the inventory has to
        // wait behind it.
        FileActor::shared().submit(held);
        RestructureSheet sheet(*harness.model, organiser);
        QVERIFY(sheet.view->isLoading());
        QVERIFY(texts(sheet.view).contains("Looking at the folder\u2026"));
        QVERIFY(!named<QPushButton>(sheet.view, "Preview New Structure")->isEnabled());
        // Return would press the sheet's button, which is disabled while loading, so neither the
        // sheet nor the organiser may react.
        QTest::keyClick(&sheet.dialog, Qt::Key_Return);
        QVERIFY(!sheet.finished);
        QVERIFY(!organiser.isManualRunActive());
        gate.release();
        // The sheet loads once the gate is open, which shows that it was waiting for the inventory
        // and was not stuck for another reason.
        QTRY_VERIFY(!sheet.view->isLoading());
    }

    void restructureStartsOnTheFolderItWasOpenedFor()
    {
        ModelHarness harness;
        TestSupport::Folder first, second;
        first.write("Keep/a.txt", "x");
        first.write("b.txt", "x");
        second.write("c.txt", "x");
        const QUuid firstID = harness.store(first.path());
        const QUuid secondID = harness.store(second.path());
        bootstrapped(harness);
        harness.model->setSelectedFolderID(firstID);
        // Kept as a reference to the first folder's organiser, because `currentOrganiser()` gives
        // another one after the selection changes.
        Organiser &opened = harness.model->currentOrganiser();

        RestructureSheet sheet(*harness.model, opened);
        QTRY_VERIFY(!sheet.view->isLoading());
        named<QCheckBox>(sheet.view, "Keep")->click();
        harness.model->setSelectedFolderID(secondID);
        Organiser &selected = harness.model->currentOrganiser();
        // Makes sure the selection has moved; with one and the same organiser the two checks after
        // Return would contradict each other.
        QVERIFY(&selected != &opened);

        QTest::keyClick(&sheet.dialog, Qt::Key_Return);
        QVERIFY(sheet.finished);
        QVERIFY(opened.isManualRunActive());
        QVERIFY(!selected.isManualRunActive());
        // The run is cancelled and waited for, so it is not still at work when the harness and the
        // folders are destroyed.
        opened.cancelManualRun();
        TestSupport::await(opened.whenIdle());
    }

    void aSheetWhoseFolderStoppedStartsNothing()
    {
        ModelHarness harness;
        TestSupport::Folder watched;
        watched.write("a.txt", "x");
        harness.store(watched.path());
        bootstrapped(harness);
        Organiser &organiser = harness.model->currentOrganiser();
        RestructureSheet sheet(*harness.model, organiser);
        QTRY_VERIFY(!sheet.view->isLoading());
        // Stopped only after the inventory has arrived, so the button is enabled and Return does
        // get through.
        organiser.stop();
        QTest::keyClick(&sheet.dialog, Qt::Key_Return);
        // The sheet closes all the same, rather than staying open over a folder that can no longer
        // be restructured.
        QVERIFY(sheet.finished);
        QVERIFY(!organiser.isManualRunActive());
    }

    void noFolderSelectedOffersNothing()
    {
        ModelHarness harness;
        bootstrapped(harness);
        // No folder is stored, yet `currentOrganiser()` still gives an organiser the sheet can be
        // built on.
        RestructureSheet sheet(*harness.model, harness.model->currentOrganiser());
        QTRY_VERIFY(!sheet.view->isLoading());
        // Without a folder the heading has bare quotation marks, with no isolating marks between
        // them.
        QVERIFY(texts(sheet.view).contains(QStringLiteral("Restructure \u201C\u201D")));
        QVERIFY(texts(sheet.view).contains("No folders yet; Restructure will design them from the 0 loose items."));
        QVERIFY(!named<QPushButton>(sheet.view, "Preview New Structure")->isEnabled());
    }

    // Screenshots -------------------------------------------------------------------------------

    void screenshots()
    {
        if (qEnvironmentVariableIsEmpty("KELVORY_SCREENSHOTS"))
            QSKIP("KELVORY_SCREENSHOTS names no folder");
        ModelHarness harness;
        TestSupport::Folder watched;
        // Long enough to show how the card and the chooser deal with a name that does not fit.
        watched.write("Quarterly report with a rather long name for the first quarter of 2026.pdf", "%PDF-1.4");
        watched.write("Invoices/a.pdf", "x");
        watched.write("Invoices/b.pdf", "x");
        watched.write("Photos/2024/c.jpg", "x");
        watched.write("Family/d.jpg", "x");
        watched.write("Music/e.mp3", "x");
        for (int i = 0; i < 12; ++i)
            watched.write(QStringLiteral("loose %1.txt").arg(i), "x");
        harness.store(watched.path());
        bootstrapped(harness);
        Organiser &organiser = harness.folder(0)->organiser();
        TestSupport::await(organiser.setPinned(watched.file("Family"), true));
        TestSupport::await(
            organiser.setPinned(watched.file("Quarterly report with a rather long name for the first quarter of 2026.pdf"), true));
        TestSupport::await(organiser.cache()->setFolderNote("Invoices", "Bills, receipts and statements from suppliers.", true));
        // No folder of this name is made, so the picture also shows a note whose folder is not
        // found.
        TestSupport::await(organiser.cache()->setFolderNote("Old", "Things from before.", false));

        FolderSettingsCard card(*harness.model);
        card.setFixedWidth(420);
        TestSupport::await(card.load());
        card.show();
        screenshot(&card, "folder-settings-card.png");

        card.editNotes();
        FolderNotesEditor *editor = card.notesEditor();
        QVERIFY(editor);
        // Waits for the stored notes, so that the draft for Invoices has its row to appear in.
        QTRY_COMPARE(editor->notes().size(), std::size_t(2));
        editor->setDraft("Invoices", "Bills, receipts and statements from suppliers and the bank.");
        // Chosen before its draft is set, so the form for a new note is open in the picture.
        // Neither draft is saved, since the sheet is then rejected.
        editor->chooseNewFolder("Photos");
        editor->setDraft("Photos", "Pictures by year.");
        screenshot(editor, "folder-notes-editor.png");
        editor->reject();

        card.choosePinnedItems();
        PinChooser *chooser = card.pinChooser();
        QVERIFY(chooser);
        QTRY_VERIFY(chooser->isListed());
        // Family sorts first and is already pinned, so row 1, Invoices, is the first that a person
        // could tick.
        chooser->findChild<QListWidget *>()->item(1)->setCheckState(Qt::Checked);
        screenshot(chooser, "pin-chooser.png");
        chooser->reject();

        RestructureSheet sheet(*harness.model, organiser);
        QTRY_VERIFY(!sheet.view->isLoading());
        named<QCheckBox>(sheet.view, "Music")->click();
        screenshot(sheet.view, "restructure-setup.png");
    }
};

QTEST_MAIN(FolderViewsTest)
#include "tst_folderviews.moc"

/*
 * Builds the settings box for the selected folder and keeps it in step with the model: whether new
 * items wait for a review, which items are pinned, and how many folder descriptions exist.
 * Selection changes and organiser signals lead to followSelection, which refreshes the plain
 * controls at once and starts an asynchronous load when the folder or its activity has changed.
 * That load fills the pinned items and note count, and the show functions draw only from those
 * two. The pin chooser and the notes editor are separate dialogs that end in another load, so
 * edits come back through the same path.
 */
#include "UI/Folder/FolderSettingsCard.h"

#include "App/AppModel.h"
#include "Platform/FileSystem.h"
#include "Runtime/Text.h"
#include "UI/Common/CheckEdge.h"
#include "UI/Folder/FolderNotesEditor.h"
#include "UI/Folder/PinChooser.h"
#include "UI/Folder/ViewParts.h"
#include "UI/MainWindow/LabelWithSymbol.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

using namespace ViewParts;

namespace {

// How far the note and the rows stand in, so they line up under the labels' text.
constexpr int indent = 22;

} // namespace

// Builds the widgets first and connects the model afterwards, because the slots write straight to
// the check box, note and buttons without testing that they exist.
FolderSettingsCard::FolderSettingsCard(AppModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *box = new QGroupBox(QStringLiteral("Folder Settings"), this);
    box->setAccessibleName(box->title());
    outer->addWidget(box);
    auto *layout = new QVBoxLayout(box);
    layout->setSpacing(8);

    m_ask = new CheckEdge::Box(QStringLiteral("Ask before moving new items"), box);
    m_ask->setIcon(Symbols::icon(QStringLiteral("hand.raised")));
    m_ask->setAccessibleName(m_ask->text());
    layout->addWidget(m_ask);
    connect(m_ask, &QCheckBox::toggled, this, [this](bool asks) {
        // The folder's own choice from now on, never again "no choice made".
        if (WatchedFolder *folder = m_model.selectedFolder())
            m_model.settings().setAsksBeforeMoving(folder->id(), asks);
        // With no folder selected nothing was stored above, so reading the setting back returns
        // the box to the value in force. Otherwise it brings the note below into line with the new
        // choice.
        refreshAsk();
    });

    m_askNote = secondaryLabel(QString(), TextStyle::callout(), box);
    m_askNote->setWordWrap(true);
    m_askNote->setContentsMargins(indent, 0, 0, 0);
    layout->addWidget(m_askNote);

    layout->addWidget(divider(box));

    auto *pinHeader = new QHBoxLayout;
    pinHeader->addWidget(new LabelWithSymbol(QStringLiteral("pin"), QStringLiteral("Pinned items"), {}, box));
    pinHeader->addStretch(1);
    m_pinButton = new QPushButton(QStringLiteral("Pin Items\u2026"), box);
    m_pinButton->setToolTip(QStringLiteral("Choose items at the top level that should always stay there."));
    m_pinButton->setAccessibleName(m_pinButton->text());
    m_pinButton->setAutoDefault(false);
    connect(m_pinButton, &QPushButton::clicked, this, &FolderSettingsCard::choosePinnedItems);
    pinHeader->addWidget(m_pinButton);
    layout->addLayout(pinHeader);

    // The rows have a container of their own, so showPinned can empty its layout completely
    // without touching the rest of the card.
    m_pinnedRows = new QWidget(box);
    m_pinnedLayout = new QVBoxLayout(m_pinnedRows);
    m_pinnedLayout->setContentsMargins(0, 0, 0, 0);
    m_pinnedLayout->setSpacing(4);
    layout->addWidget(m_pinnedRows);

    layout->addWidget(divider(box));

    auto *notesLine = new QHBoxLayout;
    notesLine->addWidget(new LabelWithSymbol(QStringLiteral("text.bubble"), QStringLiteral("Folder descriptions"), {}, box));
    m_noteCountLabel = secondaryLabel(QString(), TextStyle::body(), box);
    notesLine->addWidget(m_noteCountLabel);
    notesLine->addStretch(1);
    auto *edit = m_editNotesButton = new QPushButton(QStringLiteral("Edit\u2026"), box);
    edit->setToolTip(QStringLiteral("The one-sentence descriptions Claude uses to keep categories consistent."));
    edit->setAccessibleName(edit->text());
    edit->setAutoDefault(false);
    connect(edit, &QPushButton::clicked, this, &FolderSettingsCard::editNotes);
    notesLine->addWidget(edit);
    layout->addLayout(notesLine);

    // These connections last as long as the card. Those that depend on which organiser or folder
    // is selected are kept in m_followed and exchanged by followSelection.
    connect(&m_model, &AppModel::selectedFolderIDChanged, this, &FolderSettingsCard::followSelection);
    connect(&m_model, &AppModel::foldersChanged, this, &FolderSettingsCard::followSelection);
    connect(&m_model, &AppModel::isRestoringChanged, this, &FolderSettingsCard::refreshPinButton);
    connect(&m_model.settings(), &SettingsStore::watchedFoldersChanged, this, &FolderSettingsCard::refreshAsk);
    connect(&m_model.settings(), &SettingsStore::dryRunChoiceChanged, this, &FolderSettingsCard::refreshAsk);

    // Draws the empty state first, so the card has its texts while the load started by
    // followSelection is still waiting for its results.
    showPinned();
    showNoteCount();
    followSelection();
}

FolderSettingsCard::~FolderSettingsCard() = default;

QString FolderSettingsCard::askNote(bool asks)
{
    return asks ? QStringLiteral("Each plan for new items waits for you to review before anything moves.")
                : QStringLiteral("New items are filed automatically. Every run can be undone from the Activity box or the "
                                 "Activity Log.");
}

// Runs for a new selection, a changed folder list and each new activity version, so it must be
// cheap and repeatable. Connections are renewed only when the organiser or folder object differs;
// connecting on every call would make one signal run the slots several times.
void FolderSettingsCard::followSelection()
{
    Organiser *organiser = &m_model.currentOrganiser();
    WatchedFolder *folder = m_model.selectedFolder();
    if (organiser != m_organiser || folder != m_folder) {
        for (const QMetaObject::Connection &connection : std::as_const(m_followed))
            disconnect(connection);
        m_followed.clear();
        m_organiser = organiser;
        m_folder = folder;
        m_followed.append(connect(organiser, &Organiser::activityVersionChanged, this, &FolderSettingsCard::followSelection));
        // A folder restored after the card appeared has only now a scope to read pins and notes in.
        m_followed.append(connect(organiser, &Organiser::isWatchingChanged, this, [this] { load(); }));
        if (folder)
            m_followed.append(connect(folder, &WatchedFolder::stateChanged, this, &FolderSettingsCard::refreshPinButton));
    }
    refreshAsk();
    refreshPinButton();

    // Folder id plus activity version tells whether the data may be out of date: going from
    // version 4 to 5 changes the ending "-4" to "-5" and loads again, while a repeated call with
    // the same pair does not. The text holds at least the hyphen, so the first call, against an
    // empty m_identity, loads.
    const QString identity = (folder ? folder->id().toString(QUuid::WithoutBraces) : QString()) + QLatin1Char('-')
        + QString::number(organiser->activityVersion());
    if (identity != m_identity) {
        m_identity = identity;
        load();
    }
}

// Shows the stored setting without storing it again. The blocker keeps setChecked from emitting
// toggled, which would otherwise turn a value merely being displayed into the folder's own choice.
void FolderSettingsCard::refreshAsk()
{
    const bool asks = m_model.settings().asksBeforeMoving(m_model.currentOrganiser().folderID);
    const QSignalBlocker quiet(m_ask);
    m_ask->setChecked(asks);
    m_askNote->setText(askNote(asks));
}

void FolderSettingsCard::refreshPinButton()
{
    m_pinButton->setEnabled(m_model.folderState().is(FolderState::Kind::Active));
}

// Reads pins and note count into locals and puts them on the card together at the end. Each read
// has its own catch, so a failure in one leaves that part empty and still shows the other.
QCoro::Task<void> FolderSettingsCard::load()
{
    QPointer<FolderSettingsCard> self(this);
    // Numbers the loads so that only the newest one shows: if load 1 finishes after load 2 has
    // started, 1 no longer equals m_generation and its results are dropped.
    const std::uint64_t generation = ++m_generation;
    Organiser &organiser = m_model.currentOrganiser();
    // Only a watched folder's cache is narrowed to it; any other would answer with the pins and
    // notes of every folder.
    const std::shared_ptr<SummaryCache> cache = organiser.folder().isEmpty() ? nullptr : organiser.cache();
    std::vector<ItemSnapshot> pinned;
    int noteCount = 0;
    if (cache) {
        try {
            // Through the organiser: it follows pinned items renamed since and drops the pins of
            // items that are gone.
            pinned = co_await organiser.pinnedItems();
        } catch (...) {
            pinned.clear();
        }
        try {
            // The card may have been destroyed during the previous wait, so only locals are used
            // here; the shared pointer keeps the cache alive.
            noteCount = int((co_await cache->allFolderNotes()).size());
        } catch (...) {
            noteCount = 0;
        }
    }
    // The pointer has to be tested first, since m_generation is itself a member of the card.
    if (!self || generation != m_generation)
        co_return;
    m_pinned = std::move(pinned);
    m_noteCount = noteCount;
    showPinned();
    showNoteCount();
    Q_EMIT loaded();
}

// Rebuilds all rows from m_pinned. takeAt hands over the layout item but not its widget, so both
// are deleted; a row takes its label and button with it.
void FolderSettingsCard::showPinned()
{
    while (QLayoutItem *item = m_pinnedLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (m_pinned.empty()) {
        QLabel *empty = secondaryLabel(
            QStringLiteral("Nothing pinned. Pinned items always stay at the top level and are never filed or organised."),
            TextStyle::callout(), m_pinnedRows);
        empty->setWordWrap(true);
        m_pinnedLayout->addWidget(empty);
        return;
    }
    // Chains the keyboard order from row to row: with two pins, Tab goes from "Pin Items…" to the
    // first Unpin, the second Unpin, then "Edit…".
    QWidget *previous = m_pinButton;
    for (const ItemSnapshot &item : m_pinned) {
        auto *row = new QWidget(m_pinnedRows);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(indent, 0, 0, 0);
        line->setSpacing(6);
        line->addWidget(symbol(item.isFolder ? QStringLiteral("folder") : QStringLiteral("doc")), 0, Qt::AlignVCenter);
        line->addWidget(new MiddleElidedLabel(Text::boundedLine(item.name), row), 1);
        QPushButton *unpinButton = smallButton(QStringLiteral("Unpin"), row);
        unpinButton->setAccessibleDescription(Text::boundedLine(item.name));
        // The lambda holds its own copy of the item, because m_pinned is replaced by the next
        // load.
        connect(unpinButton, &QPushButton::clicked, this, [this, item] { unpin(item); });
        line->addWidget(unpinButton);
        m_pinnedLayout->addWidget(row);
        // Rows are made after the buttons below them: Tab still goes down the card as drawn.
        QWidget::setTabOrder(previous, unpinButton);
        previous = unpinButton;
    }
    QWidget::setTabOrder(previous, m_editNotesButton);
}

// Zero also stands for no watched folder and for a failed read, so "none yet" appears in those
// cases too.
void FolderSettingsCard::showNoteCount()
{
    m_noteCountLabel->setText(m_noteCount == 0 ? QStringLiteral("none yet") : Counts::number(m_noteCount));
}

void FolderSettingsCard::choosePinnedItems()
{
    Organiser &organiser = m_model.currentOrganiser();
    const QString folder = organiser.folder();
    if (folder.isEmpty())
        return;
    // A closed chooser is deleted a little later, not at once, so being visible is tested as well
    // as existing; a hidden one is replaced by a new chooser.
    if (PinChooser *open = m_chooser.data(); open && open->isVisible()) {
        open->raise();
        return;
    }
    QSet<QString> pinnedKeys;
    for (const ItemSnapshot &item : m_pinned)
        pinnedKeys.insert(item.key);
    auto *chooser = new PinChooser(folder, pinnedKeys, this);
    m_chooser = chooser;
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    // The pins go to the folder the chooser listed, even when the selection moves on meanwhile.
    const QPointer<Organiser> target(&organiser);
    // The chosen paths are read while the chooser still exists and passed by value, so the pinning
    // can outlast the dialog.
    connect(chooser, &QDialog::accepted, this, [this, target, folder, chooser] { pin(target, folder, chooser->chosenPaths()); });
    chooser->open();
}

// Pins the paths one at a time. It works from its parameters and locals alone, so it carries on if
// the card is destroyed meanwhile; only the final reload needs the card.
QCoro::Task<void> FolderSettingsCard::pin(QPointer<Organiser> organiser, QString folder, QStringList paths)
{
    QPointer<FolderSettingsCard> self(this);
    const QString root = Path::standardized(folder);
    for (const QString &path : std::as_const(paths)) {
        // Only items directly in the watched folder, and only while that folder is still watched
        // by the organiser the choice was made with.
        Organiser *target = organiser.data();
        // Tested again for each path, as the organiser may go away or change folder during any
        // wait. Pins already set stay, and the remaining paths are left alone.
        if (!target || target->folder() != folder)
            break;
        // For a root of /a/b, the path /a/b/x passes, while /a/b/c/x has the parent /a/b/c and is
        // skipped.
        if (Path::parent(Path::standardized(path)) != root)
            continue;
        co_await target->setPinned(path, true);
    }
    if (self)
        co_await load();
}

// Takes the item by value so that it lives in the coroutine through the wait; the reload deletes
// the row whose button started this.
QCoro::Task<void> FolderSettingsCard::unpin(ItemSnapshot item)
{
    QPointer<FolderSettingsCard> self(this);
    co_await m_model.currentOrganiser().unpin(item);
    if (self)
        co_await load();
}

// Raises an editor that is already open instead of making a second one, even if another folder is
// selected by now: an editor stays with the organiser it was opened for.
void FolderSettingsCard::editNotes()
{
    if (FolderNotesEditor *open = m_editor.data(); open && open->isVisible()) {
        open->raise();
        return;
    }
    auto *editor = new FolderNotesEditor(m_model, m_model.currentOrganiser(), this);
    m_editor = editor;
    editor->setAttribute(Qt::WA_DeleteOnClose);
    // Notes added or removed in the editor show in the count once it closes, however it closes.
    connect(editor, &QDialog::finished, this, [this] { load(); });
    editor->open();
}

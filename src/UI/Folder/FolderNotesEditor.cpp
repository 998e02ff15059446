#include "UI/Folder/FolderNotesEditor.h"

#include "App/AppModel.h"
#include "Runtime/Text.h"
#include "UI/Common/OutsideText.h"
#include "UI/Folder/ViewParts.h"

#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

using namespace ViewParts;

namespace {

const QString placeholder = QStringLiteral("What belongs in this folder?");
const QString sheetTitle = QStringLiteral("Folder Descriptions");

bool isReturn(const QKeyEvent *event)
{
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

// The picker's list lives in a popup laid out only when it opens. Closed, the list keeps the size it
// was made with (or last had) at the corner of the screen, and a screen reader counts its entries as
// shown there, beside the picker that really is. Closed, it has no size, so none of it is shown.
class ClosedListHasNoSize final : public QObject
{
public:
    explicit ClosedListHasNoSize(QComboBox *picker) : QObject(picker), m_list(picker->view())
    {
        m_list->setGeometry(QRect());
        m_list->parentWidget()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *popup = static_cast<QWidget *>(watched);
        if (event->type() == QEvent::Hide) {
            m_list->setGeometry(QRect());
        } else if (event->type() == QEvent::Show && popup->layout()) {
            // The popup may open at the size it had last time, which lays nothing out by itself.
            popup->layout()->invalidate();
            popup->layout()->activate();
        }
        return false;
    }

private:
    QAbstractItemView *m_list;
};

} // namespace

// A note's field: one to three lines high as its text needs, Return saves (Shift+Return starts a
// new line), Tab moves on.
class NoteField : public QPlainTextEdit
{
public:
    explicit NoteField(QWidget *parent) : QPlainTextEdit(parent)
    {
        setPlaceholderText(placeholder);
        setTabChangesFocus(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                [this] { fitHeight(); });
        fitHeight();
    }

    std::function<void()> onSubmit;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (isReturn(event) && !(event->modifiers() & (Qt::ShiftModifier | Qt::AltModifier))) {
            if (onSubmit)
                onSubmit();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }

private:
    void fitHeight()
    {
        // The plain-text layout measures its document in lines.
        const int lines = std::clamp(int(document()->documentLayout()->documentSize().height()), 1, 3);
        const int margins = contentsMargins().top() + contentsMargins().bottom() + 2 * frameWidth();
        setFixedHeight(lines * fontMetrics().lineSpacing() + int(2 * document()->documentMargin()) + margins);
    }
};

FolderNotesEditor::FolderNotesEditor(AppModel &model, Organiser &organiser, QWidget *parent)
    : QDialog(parent), m_model(model), m_organiser(&organiser), m_folder(organiser.folder())
{
    setWindowModality(Qt::WindowModal);
    setFixedSize(560, 520);
    QString name;
    for (WatchedFolder *folder : model.folders()) {
        if (&folder->organiser() == &organiser)
            name = folder->displayName();
    }
    // A screen reader announces the sheet by what it is about, then the folder it belongs to.
    setWindowTitle(sheetTitle);
    setAccessibleName(sheetTitle);
    setAccessibleDescription(Text::boundedLine(name));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Only the controls inside take the keyboard; the area scrolls to the focused one.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *form = new QWidget(scroll);
    auto *formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(16, 16, 16, 16);
    formLayout->setSpacing(6);

    auto *notesBox = new QGroupBox(sheetTitle, form);
    notesBox->setAccessibleName(notesBox->title());
    auto *notesLayout = new QVBoxLayout(notesBox);
    m_empty = secondaryLabel(
        QStringLiteral("No folder descriptions yet. They\u2019re written when the app creates a folder, and you can add your own."),
        TextStyle::body(), notesBox);
    m_empty->setWordWrap(true);
    notesLayout->addWidget(m_empty);
    m_entriesLayout = new QVBoxLayout;
    m_entriesLayout->setSpacing(10);
    notesLayout->addLayout(m_entriesLayout);
    formLayout->addWidget(notesBox);

    QLabel *footer = secondaryLabel(QStringLiteral("Claude uses these to keep categories consistent. Only folders the app "
                                                   "created can be renamed or merged by Organise."),
                                    TextStyle::caption(), form);
    footer->setWordWrap(true);
    formLayout->addWidget(footer);
    formLayout->addSpacing(12);

    m_another = new QGroupBox(QStringLiteral("Describe Another Folder"), form);
    m_another->setAccessibleName(m_another->title());
    auto *anotherLayout = new QVBoxLayout(m_another);
    auto *pickerRow = new QFormLayout;
    m_picker = new QComboBox(m_another);
    m_picker->setAccessibleName(QStringLiteral("Folder"));
    new ClosedListHasNoSize(m_picker);
    pickerRow->addRow(QStringLiteral("Folder"), m_picker);
    anotherLayout->addLayout(pickerRow);
    connect(m_picker, &QComboBox::activated, this, [this](int index) { chooseNewFolder(m_picker->itemData(index).toString()); });

    m_newNote = new QWidget(m_another);
    auto *newLayout = new QVBoxLayout(m_newNote);
    newLayout->setContentsMargins(0, 0, 0, 0);
    m_newField = new QLineEdit(m_newNote);
    m_newField->setPlaceholderText(placeholder);
    m_newField->setAccessibleName(placeholder);
    m_newField->installEventFilter(this);
    connect(m_newField, &QLineEdit::textEdited, this, [this](const QString &text) { setDraft(m_newFolder, text); });
    newLayout->addWidget(m_newField);
    auto *addLine = new QHBoxLayout;
    addLine->addStretch(1);
    m_add = new QPushButton(QStringLiteral("Add"), m_newNote);
    m_add->setAccessibleName(m_add->text());
    m_add->setAutoDefault(false);
    connect(m_add, &QPushButton::clicked, this, [this] { add(); });
    addLine->addWidget(m_add);
    newLayout->addLayout(addLine);
    anotherLayout->addWidget(m_newNote);
    formLayout->addWidget(m_another);
    formLayout->addStretch(1);

    scroll->setWidget(form);
    outer->addWidget(scroll, 1);
    outer->addWidget(divider(this));

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(12, 12, 12, 12);
    bar->addStretch(1);
    auto *done = new QPushButton(QStringLiteral("Done"), this);
    done->setAccessibleName(done->text());
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    bar->addWidget(done);
    outer->addLayout(bar);

    // The sheet belongs to its folder: once that folder is no longer watched by this organiser
    // (removed, re-chosen), there is nothing left for it to edit.
    connect(&organiser, &QObject::destroyed, this, &QDialog::reject);
    connect(&organiser, &Organiser::isWatchingChanged, this, [this] {
        const Organiser *watching = m_organiser.data();
        if (!m_folder.isEmpty() && (!watching || watching->folder() != m_folder))
            reject();
    });

    showState();
    load();
}

FolderNotesEditor::~FolderNotesEditor() = default;

std::shared_ptr<SummaryCache> FolderNotesEditor::cache() const
{
    // An organiser that is not watching has a cache narrowed to no folder, which would hand out
    // (and take) the notes of every folder.
    const Organiser *organiser = m_organiser.data();
    if (!organiser || m_folder.isEmpty() || organiser->folder() != m_folder)
        return nullptr;
    return organiser->cache();
}

QStringList FolderNotesEditor::candidates() const
{
    QSet<QString> described;
    for (const FolderNoteSnapshot &note : m_notes)
        described.insert(note.relativePath);
    QStringList paths;
    for (const QString &path : m_existing) {
        if (!described.contains(path))
            paths.append(path);
    }
    // Plain code-point order after composition: "Zeta" before "alpha".
    std::sort(paths.begin(), paths.end(),
              [](const QString &a, const QString &b) { return Text::nfc(a).toUcs4() < Text::nfc(b).toUcs4(); });
    return paths;
}

void FolderNotesEditor::setDraft(const QString &relativePath, const QString &text)
{
    if (relativePath.isEmpty())
        return;
    m_drafts.insert(relativePath, text);
    if (auto entry = m_entries.find(relativePath); entry != m_entries.end()) {
        if (entry->field->toPlainText() != text) {
            const QSignalBlocker quiet(entry->field);
            entry->field->setPlainText(text);
        }
        entry->saveLine->setVisible(true);
    }
    if (relativePath == m_newFolder)
        showNewNote();
}

void FolderNotesEditor::chooseNewFolder(const QString &relativePath)
{
    m_newFolder = relativePath;
    showNewNote();
}

QCoro::Task<void> FolderNotesEditor::load()
{
    QPointer<FolderNotesEditor> self(this);
    const std::uint64_t generation = ++m_generation;
    const std::shared_ptr<SummaryCache> notesCache = cache();
    std::vector<FolderNoteSnapshot> notes;
    QSet<QString> existing;
    if (notesCache) {
        try {
            notes = co_await notesCache->allFolderNotes();
        } catch (...) {
            notes.clear();
        }
        if (!self)
            co_return;
        if (Organiser *organiser = cache() ? m_organiser.data() : nullptr) {
            const QStringList folders = co_await organiser->currentFolders();
            existing = QSet<QString>(folders.begin(), folders.end());
        }
    }
    // Only the newest load shows: saves and removals in flight each end with a load of their own.
    if (!self || generation != m_generation)
        co_return;
    m_notes = std::move(notes);
    m_existing = std::move(existing);
    showState();
    Q_EMIT loaded();
}

QCoro::Task<void> FolderNotesEditor::save(QString relativePath)
{
    QPointer<FolderNotesEditor> self(this);
    if (!m_drafts.contains(relativePath))
        co_return;
    const QString draft = m_drafts.value(relativePath);
    const QString text = Text::trimmedBlanksAndNewlines(draft);
    if (const std::shared_ptr<SummaryCache> notesCache = cache()) {
        try {
            if (text.isEmpty())
                co_await notesCache->deleteFolderNote(relativePath);
            else
                co_await notesCache->setFolderNote(relativePath, text, false);
        } catch (...) {
            // Not shown: the reload below shows what the store holds.
        }
    }
    if (!self)
        co_return;
    // Text typed while the save was on its way stays a draft rather than being overwritten.
    if (m_drafts.value(relativePath) == draft)
        m_drafts.remove(relativePath);
    co_await load();
}

QCoro::Task<void> FolderNotesEditor::remove(QString relativePath)
{
    QPointer<FolderNotesEditor> self(this);
    if (const std::shared_ptr<SummaryCache> notesCache = cache()) {
        try {
            co_await notesCache->deleteFolderNote(relativePath);
        } catch (...) {
        }
    }
    if (self)
        co_await load();
}

QCoro::Task<void> FolderNotesEditor::add()
{
    QPointer<FolderNotesEditor> self(this);
    const QString path = m_newFolder;
    if (path.isEmpty() || Text::trimmedBlanksAndNewlines(m_drafts.value(path)).isEmpty())
        co_return;
    co_await save(path);
    if (!self)
        co_return;
    m_newFolder.clear();
    showNewNote();
}

FolderNotesEditor::Entry FolderNotesEditor::makeEntry(const QString &path)
{
    Entry entry;
    entry.box = new QWidget;
    auto *layout = new QVBoxLayout(entry.box);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(4);

    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    entry.symbol = new QLabel(entry.box);
    entry.symbol->setFixedSize(16, 16);
    header->addWidget(entry.symbol, 0, Qt::AlignVCenter);
    // The path as one line; the note's own text is edited whole below.
    const QString shownPath = Text::boundedLine(path, OutsideText::pathLimit);
    auto *title = new QLabel(shownPath, entry.box);
    title->setFont(TextStyle::headline());
    title->setTextFormat(Qt::PlainText);
    header->addWidget(title);
    entry.missing = new QLabel(QStringLiteral("folder not found"), entry.box);
    entry.missing->setFont(TextStyle::caption());
    tint(entry.missing, Tint::orange());
    header->addWidget(entry.missing);
    header->addStretch(1);
    QPushButton *removeButton = smallButton(QStringLiteral("Remove"), entry.box);
    removeButton->setAccessibleName(QStringLiteral("Remove the description of “%1”").arg(OutsideText::isolated(path, OutsideText::pathLimit)));
    removeButton->setAccessibleDescription(shownPath);
    tint(removeButton, Tint::red(), QPalette::ButtonText);
    connect(removeButton, &QPushButton::clicked, this, [this, path] { remove(path); });
    header->addWidget(removeButton);
    layout->addLayout(header);

    entry.field = new NoteField(entry.box);
    entry.field->setAccessibleName(shownPath);
    entry.field->onSubmit = [this, path] { save(path); };
    connect(entry.field, &QPlainTextEdit::textChanged, this,
            [this, path, field = entry.field] { setDraft(path, field->toPlainText()); });
    layout->addWidget(entry.field);

    entry.saveLine = new QWidget(entry.box);
    auto *saveLayout = new QHBoxLayout(entry.saveLine);
    saveLayout->setContentsMargins(0, 0, 0, 0);
    saveLayout->addStretch(1);
    QPushButton *saveButton = smallButton(QStringLiteral("Save"), entry.saveLine);
    saveButton->setAccessibleDescription(shownPath);
    connect(saveButton, &QPushButton::clicked, this, [this, path] { save(path); });
    saveLayout->addWidget(saveButton);
    layout->addWidget(entry.saveLine);
    return entry;
}

void FolderNotesEditor::showEntry(const QString &path, Entry &entry, const FolderNoteSnapshot &note)
{
    // Paths compare exactly: a folder renamed only in letter case elsewhere no longer matches.
    const bool exists = m_existing.contains(path);
    entry.symbol->setPixmap(
        Symbols::pixmap(exists ? QStringLiteral("folder") : QStringLiteral("folder.badge.questionmark"), 16));
    entry.missing->setVisible(!exists);
    const bool hasDraft = m_drafts.contains(path);
    const QString text = hasDraft ? m_drafts.value(path) : note.summary;
    if (entry.field->toPlainText() != text) {
        const QSignalBlocker quiet(entry.field);
        entry.field->setPlainText(text);
    }
    entry.saveLine->setVisible(hasDraft);
}

void FolderNotesEditor::showState()
{
    QSet<QString> paths;
    for (const FolderNoteSnapshot &note : m_notes)
        paths.insert(note.relativePath);
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        if (paths.contains(entry.key())) {
            ++entry;
            continue;
        }
        delete entry->box;
        entry = m_entries.erase(entry);
    }
    // Entries are kept across reloads, so a field being typed in keeps its focus and cursor.
    int index = 0;
    for (const FolderNoteSnapshot &note : m_notes) {
        auto found = m_entries.find(note.relativePath);
        if (found == m_entries.end())
            found = m_entries.insert(note.relativePath, makeEntry(note.relativePath));
        showEntry(note.relativePath, *found, note);
        m_entriesLayout->removeWidget(found->box);
        m_entriesLayout->insertWidget(index++, found->box);
        // At once, rather than when the layout gets round to it: the entry is there to be typed in.
        found->box->show();
    }
    m_empty->setVisible(m_notes.empty());
    showNewNote();
}

void FolderNotesEditor::showNewNote()
{
    const QStringList offered = candidates();
    if (!offered.contains(m_newFolder))
        m_newFolder.clear();
    m_another->setVisible(!offered.isEmpty());
    {
        const QSignalBlocker quiet(m_picker);
        m_picker->clear();
        m_picker->addItem(QStringLiteral("Choose\u2026"), QString());
        for (const QString &path : offered)
            m_picker->addItem(Text::boundedLine(path, OutsideText::pathLimit), path);
        m_picker->setCurrentIndex(std::max(0, m_picker->findData(m_newFolder)));
    }
    m_newNote->setVisible(!m_newFolder.isEmpty());
    const QString draft = m_drafts.value(m_newFolder);
    if (m_newField->text() != draft)
        m_newField->setText(draft);
    m_add->setEnabled(!Text::trimmedBlanksAndNewlines(draft).isEmpty());
}

bool FolderNotesEditor::eventFilter(QObject *watched, QEvent *event)
{
    // Return in the new note's field does nothing: only "Add" saves, and the sheet stays open
    // with the draft rather than taking Return as "Done".
    if (watched == m_newField && event->type() == QEvent::KeyPress && isReturn(static_cast<QKeyEvent *>(event)))
        return true;
    return QDialog::eventFilter(watched, event);
}

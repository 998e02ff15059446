#pragma once

#include "Persistence/Snapshots.h"
#include "UI/Folder/FolderNotesEditor.h"
#include "UI/Folder/PinChooser.h"

#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <vector>

class AppModel;
class Organiser;
class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class WatchedFolder;

// The settings of the selected folder alone: whether plans for new items wait for review, the
// items pinned at its top level, and how many folder notes it has, with the notes editor behind
// "Edit…". It follows the selection by itself and reloads when another folder is selected, when
// an apply or undo of the folder ends, and when the folder starts or stops being watched.
class FolderSettingsCard : public QWidget
{
    Q_OBJECT
public:
    explicit FolderSettingsCard(AppModel &model, QWidget *parent = nullptr);
    ~FolderSettingsCard() override;

    // Reads the pinned items and the note count of the selected folder again. A load that ends
    // after a newer one began is dropped, so a slow read never shows another folder's items.
    QCoro::Task<void> load();

    // As last loaded.
    const std::vector<ItemSnapshot> &pinned() const { return m_pinned; }
    int noteCount() const { return m_noteCount; }

    // The sentence under the switch.
    static QString askNote(bool asks);

    // Opens the chooser of items to pin (the chooser acts on the folder it listed).
    void choosePinnedItems();
    // Opens the notes editor for the selected folder.
    void editNotes();
    // The open chooser or editor, if any (tests drive them).
    PinChooser *pinChooser() const { return m_chooser; }
    FolderNotesEditor *notesEditor() const { return m_editor; }

Q_SIGNALS:
    // A load's results are on screen.
    void loaded();

private:
    void followSelection();
    void refreshAsk();
    void refreshPinButton();
    void showPinned();
    void showNoteCount();
    QCoro::Task<void> pin(QPointer<Organiser> organiser, QString folder, QStringList paths);
    QCoro::Task<void> unpin(ItemSnapshot item);

    AppModel &m_model;
    // The organiser and folder whose signals are connected; they change with the selection.
    QPointer<Organiser> m_organiser;
    QPointer<WatchedFolder> m_folder;
    QList<QMetaObject::Connection> m_followed;
    QString m_identity;
    std::uint64_t m_generation = 0;

    std::vector<ItemSnapshot> m_pinned;
    int m_noteCount = 0;

    QCheckBox *m_ask = nullptr;
    QLabel *m_askNote = nullptr;
    QPushButton *m_pinButton = nullptr;
    QPushButton *m_editNotesButton = nullptr;
    QWidget *m_pinnedRows = nullptr;
    QVBoxLayout *m_pinnedLayout = nullptr;
    QLabel *m_noteCountLabel = nullptr;
    QPointer<PinChooser> m_chooser;
    QPointer<FolderNotesEditor> m_editor;
};

#pragma once

#include "Persistence/Snapshots.h"

#include <QDialog>
#include <QHash>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <vector>

class AppModel;
class NoteField;
class Organiser;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class SummaryCache;

// The sheet in which a person reads, corrects, adds and removes the one-sentence notes kept for
// the category folders of one watched folder. It works on the folder it was opened for: when the
// selection moves on meanwhile it keeps showing and editing that folder's notes, and it closes
// when that folder is no longer watched by its organiser.
//
// Drafts live in one map by folder path until they are saved; a draft that is empty once trimmed
// removes the note instead of storing an empty one, which would be sent to the model as a
// description of nothing.
class FolderNotesEditor : public QDialog
{
    Q_OBJECT
public:
    FolderNotesEditor(AppModel &model, Organiser &organiser, QWidget *parent = nullptr);
    ~FolderNotesEditor() override;

    // Reads the notes and the folders that exist now; drafts stay as they are.
    QCoro::Task<void> load();
    // Stores the draft of `relativePath` (trimmed), or removes the note when the draft is empty.
    QCoro::Task<void> save(QString relativePath);
    QCoro::Task<void> remove(QString relativePath);
    // Saves the note of the folder chosen under "Describe Another Folder" and clears the choice.
    QCoro::Task<void> add();

    // As last loaded, and the editor's own state (tests).
    const std::vector<FolderNoteSnapshot> &notes() const { return m_notes; }
    QStringList candidates() const;
    const QHash<QString, QString> &drafts() const { return m_drafts; }
    QString newFolder() const { return m_newFolder; }
    void setDraft(const QString &relativePath, const QString &text);
    void chooseNewFolder(const QString &relativePath);

Q_SIGNALS:
    // A load's results are on screen.
    void loaded();

private:
    struct Entry
    {
        QWidget *box = nullptr;
        QLabel *symbol = nullptr;
        QLabel *missing = nullptr;
        NoteField *field = nullptr;
        QWidget *saveLine = nullptr;
    };

    // The cache of the folder this sheet was opened for, or none once that folder is not watched.
    std::shared_ptr<SummaryCache> cache() const;
    void showState();
    Entry makeEntry(const QString &path);
    void showEntry(const QString &path, Entry &entry, const FolderNoteSnapshot &note);
    void showNewNote();
    bool eventFilter(QObject *watched, QEvent *event) override;

    AppModel &m_model;
    QPointer<Organiser> m_organiser;
    QString m_folder;
    std::uint64_t m_generation = 0;

    std::vector<FolderNoteSnapshot> m_notes;
    QSet<QString> m_existing;
    QHash<QString, QString> m_drafts;
    QString m_newFolder;

    QLabel *m_empty = nullptr;
    QVBoxLayout *m_entriesLayout = nullptr;
    QMap<QString, Entry> m_entries;
    QGroupBox *m_another = nullptr;
    QComboBox *m_picker = nullptr;
    QWidget *m_newNote = nullptr;
    QLineEdit *m_newField = nullptr;
    QPushButton *m_add = nullptr;
};

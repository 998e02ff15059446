#pragma once

#include "Move/MoverTypes.h"
#include "Persistence/StoredItemMatch.h"
#include "Runtime/Error.h"
#include "Watch/ScannedItem.h"

#include <QSet>
#include <QString>

#include <exception>
#include <optional>
#include <vector>

// The only code that changes a watched folder: it moves planned items, creates, renames, merges
// and removes folders, and undoes journalled changes, reporting every change as a JournalChange.
//
// Nothing here is ever overwritten (every move is a no-clobber rename), and nothing is moved,
// created or removed outside the watched folder: a path with a symbolic link at any level below
// the watched folder is refused, and the moves themselves open their folders without following
// links. Items are never copied between filesystems.
//
// Every operation is synchronous and meant for the file actor:
//     co_await FileActor::shared().run([=] { return Mover::apply(requests, folder); });
// Paths are absolute; relative paths use "/" between levels.
//
// The operations that journal take an optional ChangeObserver, told of each change that goes into
// the outcome's `changes` just before the system call that makes it and again when it is known how
// it ended. A failure the observer throws stops the operation: nothing more is changed, and the
// exception reaches the caller (from apply() and ensureFolder() as it was thrown, from the folder
// changes inside a FolderChangeError that holds the outcome so far).
namespace Mover {

// The mover's own refusal; its text is the sentence shown to the user.
class MoveError : public Error
{
public:
    enum class Kind {
        OutsideFolder, // subject: the refused absolute path
        NotAFolder,    // subject: the relative path of the level that is something else
        CrossDevice,   // subject: the item's name
    };

    static MoveError outsideFolder(const QString &path);
    static MoveError notAFolder(const QString &name);
    static MoveError crossDevice(const QString &name);

    Kind kind() const noexcept { return m_kind; }
    const QString &subject() const noexcept { return m_subject; }
    bool operator==(const MoveError &other) const { return m_kind == other.m_kind && m_subject == other.m_subject; }

private:
    MoveError(Kind kind, QString subject, QString text);

    Kind m_kind;
    QString m_subject;
};

// A folder change (rename, merge, removal of emptied folders) that failed. It may have changed
// things before failing (created folders, moved children, removed folders): those come with the
// failure in outcome(), so the caller journals them and they can be undone. Its text is the
// cause's text; cause() is the original failure (a MoveError or a FileSystemError).
class FolderChangeError : public Error
{
public:
    FolderChangeError(const QString &text, Outcome done, std::exception_ptr cause)
        : Error(text), m_outcome(std::move(done)), m_cause(std::move(cause)) {}

    const Outcome &outcome() const noexcept { return m_outcome; }
    const std::exception_ptr &cause() const noexcept { return m_cause; }

private:
    Outcome m_outcome;
    std::exception_ptr m_cause;
};

// What the store kept of each item, by key, for the identity rule of a search by key.
using KeptLooks = QHash<QString, StoredItemMatch::Stored>;

// Moving items and creating folders.

// Moves each request in order into its destination under a free name. Never fails as a whole:
// a request that cannot be carried out becomes a skip and the batch goes on (only a failure of the
// observer ends it).
Outcome apply(const std::vector<Request> &requests, const QString &folder, ChangeObserver *observer = nullptr);
// Finds an item again by its key: at `expectedPath`, else at the folder's top level, else (when
// `searchFolders`) in the folder that holds `expectedPath`. When the top level cannot be listed,
// there is no item and no further search.
std::optional<ScannedItem> locate(const QString &key, const QString &expectedPath, const QString &folder,
                                  bool searchFolders);
// Makes sure the folder at `relative` exists, creating each missing level and recording it in
// `outcome`; returns its absolute path. Throws MoveError or FileSystemError; levels created before
// a failure stay created and recorded.
QString ensureFolder(const QString &relative, const QString &folder, Outcome &outcome,
                     ChangeObserver *observer = nullptr);
// The name to try on the given attempt: "Report.pdf", "Report 2.pdf", "Invoices 3", "archive.tar 2.gz".
QString finderName(const QString &name, int attempt);
// Whether `path` lies strictly inside `folder` with no symbolic link at any level below `folder`
// (the path itself included) and its resolved form under the resolved folder.
bool isInside(const QString &path, const QString &folder);

// Folder changes, removing emptied folders and undo. The three folder changes throw
// FolderChangeError.

// Renames (or moves) the folder at the relative path `from` to the relative path `to`.
Outcome renameFolder(const QString &from, const QString &to, const QString &reason, const QString &folder,
                     ChangeObserver *observer = nullptr);
// Moves everything in the folder at `from` (hidden entries too, ".DS_Store" never) into the folder
// at `into`, under free names, then removes `from` when nothing is left in it.
Outcome mergeFolder(const QString &from, const QString &into, const QString &reason, const QString &folder,
                    ChangeObserver *observer = nullptr);
// Removes each listed folder that is empty, deepest first; the outcome holds only changes.
Outcome removeEmptyFolders(const QSet<QString> &paths, const QString &reason, const QString &folder,
                           ChangeObserver *observer = nullptr);
// Removes `path` when it holds nothing but perhaps a ".DS_Store"; whether it was removed.
bool removeIfEmpty(const QString &path);
// Reverses the steps, newest (last) first. Never fails as a whole: a step that cannot be reversed
// becomes a skip. A step whose change is found never made (an item still where it was taken from,
// a removed folder still there, a created folder never made) counts as undone and changes nothing.
// A created folder is removed only when it is the one the run made (its journalled key, which
// folds in the birth time where the file system keeps one) and empty; a folder made since under
// that name is kept, with a skip. Every folder the undo makes is in `remadeFolders`.
// `observer`, when given, is told of each step before and after it; a failure it throws ends the
// undo and reaches the caller.
// Where an item's key can be reused (a file system with neither birth times nor generations), the
// entry found under it is moved back only when the identity rule (StoredItemMatch) says it is the
// item, by what the store kept of it (`kept`, by key; without a record, the name the move gave it).
UndoOutcome undo(const std::vector<UndoStep> &steps, const QString &folder, UndoObserver *observer = nullptr,
                 const KeptLooks &kept = {});
// `path` relative to `folder` without resolving links: "" for the folder itself and for paths
// outside it.
QString relativePath(const QString &path, const QString &folder);

} // namespace Mover

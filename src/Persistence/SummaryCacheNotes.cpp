// The folder-note side of SummaryCache. A note is stored under its scoped key, the watched folder's
// path + "/" + the folder's relative path; a cache that was never scoped (the idle one) writes
// and sees bare relative paths, which the next cache to be scoped takes over.

#include "Persistence/SummaryCache.h"

#include "Platform/FileSystem.h"
#include "Runtime/Text.h"

#include <algorithm>

using Sqlite::Statement;
using Sqlite::Transaction;

namespace {

const QChar slash = QLatin1Char('/');

// A note is sent with every planning request of its folder: it is kept to Text::noteLimit when it is
// written and when it is read (a store written before notes were bounded may hold one of megabytes).
FolderNote readNote(const Statement &row)
{
    return FolderNote{row.text(0), Text::bounded(row.text(1), Text::noteLimit), row.boolean(2), row.date(3)};
}

} // namespace

QString SummaryCache::storedNotePath(const QString &relativePath) const
{
    return m_root.isEmpty() ? relativePath : m_root + slash + relativePath;
}

std::vector<SummaryCache::ScopedNote> SummaryCache::scopedNotes(Sqlite::Connection &db)
{
    Statement query = db.prepare(
        "SELECT relative_path, summary, created_by_app, updated_at FROM folder_notes ORDER BY rowid");
    const QString prefix = m_root + slash;
    std::vector<ScopedNote> notes;
    while (query.next()) {
        FolderNote note = readNote(query);
        if (m_root.isEmpty()) {
            if (!note.relativePath.startsWith(slash))
                notes.push_back({note, note.relativePath});
        } else if (note.relativePath.startsWith(prefix)) {
            notes.push_back({note, note.relativePath.mid(prefix.size())});
        }
    }
    return notes;
}

QCoro::Task<void> SummaryCache::scope(QString folderPath)
{
    return holdingTheStore([this, folderPath](Sqlite::Connection &db) {
        m_root = Path::standardized(folderPath);
        Transaction transaction(db, Transaction::Kind::Write);
        if (!m_root.isEmpty()) {
            QStringList unscoped;
            Statement query = db.prepare("SELECT relative_path FROM folder_notes ORDER BY rowid");
            while (query.next()) {
                const QString path = query.text(0);
                if (!path.startsWith(slash))
                    unscoped.append(path);
            }
            // OR IGNORE: when this folder already has a note at that path, the older unscoped note
            // stays as it is rather than replacing it.
            Statement rekey = db.prepare("UPDATE OR IGNORE folder_notes SET relative_path = ?2 WHERE relative_path = ?1");
            for (const QString &path : unscoped) {
                rekey.bind(1, path).bind(2, m_root + slash + path).run();
                rekey.reset();
            }
        }
        transaction.commit();
    });
}

QCoro::Task<QHash<QString, QString>> SummaryCache::folderNotes()
{
    return holdingTheStore([this](Sqlite::Connection &db) {
        QHash<QString, QString> notes;
        for (const ScopedNote &scoped : scopedNotes(db))
            notes.insert(scoped.path, scoped.note.summary);
        return notes;
    });
}

QCoro::Task<std::vector<FolderNoteSnapshot>> SummaryCache::allFolderNotes()
{
    return holdingTheStore([this](Sqlite::Connection &db) {
        std::vector<ScopedNote> notes = scopedNotes(db);
        // Plain character order: "Z…" before "a…", a folder before its subfolders.
        std::stable_sort(notes.begin(), notes.end(),
                         [](const ScopedNote &a, const ScopedNote &b) { return a.path < b.path; });
        std::vector<FolderNoteSnapshot> snapshots;
        snapshots.reserve(notes.size());
        for (const ScopedNote &scoped : notes)
            snapshots.push_back({scoped.path, scoped.note.summary, scoped.note.createdByApp, scoped.note.updatedAt});
        return snapshots;
    });
}

QCoro::Task<QSet<QString>> SummaryCache::appCreatedFolders()
{
    return holdingTheStore([this](Sqlite::Connection &db) {
        QSet<QString> paths;
        for (const ScopedNote &scoped : scopedNotes(db)) {
            if (scoped.note.createdByApp)
                paths.insert(scoped.path);
        }
        return paths;
    });
}

QCoro::Task<void> SummaryCache::deleteFolderNote(QString relativePath)
{
    return holdingTheStore([this, relativePath](Sqlite::Connection &db) {
        Transaction transaction(db, Transaction::Kind::Write);
        for (const ScopedNote &scoped : scopedNotes(db)) {
            if (scoped.path == relativePath)
                db.prepare("DELETE FROM folder_notes WHERE relative_path = ?1").bind(1, scoped.note.relativePath).run();
        }
        transaction.commit();
    });
}

QCoro::Task<void> SummaryCache::moveNotes(QString from, QString to)
{
    return holdingTheStore([this, from, to](Sqlite::Connection &db) {
        Transaction transaction(db, Transaction::Kind::Write);
        const std::vector<ScopedNote> notes = scopedNotes(db);
        QSet<QString> taken;
        for (const ScopedNote &scoped : notes)
            taken.insert(scoped.path);
        const QDateTime moved = QDateTime::currentDateTimeUtc();
        Statement rekey = db.prepare("UPDATE folder_notes SET relative_path = ?2, updated_at = ?3 WHERE relative_path = ?1");
        for (const ScopedNote &scoped : notes) {
            if (scoped.path != from && !scoped.path.startsWith(from + slash))
                continue;
            const QString target = to + scoped.path.mid(from.size());
            if (taken.contains(target))
                continue; // never replace a note that is already there
            rekey.bind(1, scoped.note.relativePath).bind(2, storedNotePath(target)).bind(3, moved).run();
            rekey.reset();
        }
        transaction.commit();
    });
}

QCoro::Task<void> SummaryCache::setFolderNote(QString relativePath, QString text, bool createdByApp)
{
    const QString summary = Text::bounded(text, Text::noteLimit);
    return holdingTheStore([this, relativePath, summary, createdByApp](Sqlite::Connection &db) {
        Transaction transaction(db, Transaction::Kind::Write);
        const std::vector<ScopedNote> notes = scopedNotes(db);
        const auto existing = std::find_if(notes.begin(), notes.end(),
                                           [&](const ScopedNote &scoped) { return scoped.path == relativePath; });
        if (existing != notes.end()) {
            // Who made the folder does not change when its note is edited.
            Statement change = db.prepare("UPDATE folder_notes SET summary = ?2, updated_at = ?3 WHERE relative_path = ?1");
            change.bind(1, existing->note.relativePath).bind(2, summary).bind(3, QDateTime::currentDateTimeUtc()).run();
        } else {
            const FolderNote note = FolderNote::make(storedNotePath(relativePath), summary, createdByApp);
            Statement insert = db.prepare(
                "INSERT INTO folder_notes (relative_path, summary, created_by_app, updated_at) VALUES (?1, ?2, ?3, ?4)");
            insert.bind(1, note.relativePath).bind(2, note.summary).bind(3, note.createdByApp).bind(4, note.updatedAt).run();
        }
        transaction.commit();
    });
}

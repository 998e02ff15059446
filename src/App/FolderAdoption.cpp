/*
 * Decides whether folders on disk are the ones an earlier run created, in two passes over the
 * candidates. The first looks at each journalled path: a keyed candidate is matched there or its
 * key is set aside as missing, while a keyless one is judged at once by its contents. One shared
 * walk then looks for all the missing keys, and the second pass puts each folder located by key to
 * the identity rule. Verdicts and candidates are paired by index, so neither list may be reordered
 * in between.
 */
#include "App/FolderAdoption.h"

#include "Persistence/StoredItemMatch.h"
#include "Platform/FileSystem.h"
#include "Watch/FileIdentity.h"
#include "Watch/FolderScanner.h"
#include "Watch/VolumeUUID.h"

#include <QHash>

#include <algorithm>
#include <deque>
#include <optional>

namespace FolderAdoption {

namespace {

QString keyOf(const FileSystem::Status &status)
{
    return FileIdentity{VolumeUUID::forDevice(status.device), FolderScanner::fileIdentifier(status)}.key();
}

struct Found
{
    QString path;
    FileSystem::Status status;
};

// The folders with the given keys below `folder`, found by one walk that follows no link, skips
// hidden entries and stops at its bounds.
QHash<QString, Found> findByKey(const QString &folder, QSet<QString> keys)
{
    QHash<QString, Found> found;
    struct Level
    {
        QString path;
        int depth;
    };
    std::deque<Level> queue{{folder, 0}};
    int seen = 0;
    // The queue makes the walk breadth-first, so shallow folders are seen before the entry bound
    // is used up on deep ones.
    while (!queue.empty() && !keys.isEmpty() && seen < searchEntries) {
        const Level level = queue.front();
        queue.pop_front();
        std::vector<FileSystem::OpenFolder::Entry> entries;
        try {
            entries = FileSystem::OpenFolder::open(level.path).entries(FileSystem::Hidden::Skip);
        } catch (const FileSystemError &) {
            // A folder that cannot be opened or listed is passed over, and the rest of the queue
            // is still searched.
            continue;
        }
        for (const FileSystem::OpenFolder::Entry &entry : entries) {
            // Files count towards the bound as well as folders. The break leaves this listing
            // only, but the count is then past the bound, which ends the outer loop too.
            if (++seen > searchEntries)
                break;
            if (!entry.status.isDirectory())
                continue;
            const QString path = Path::join(level.path, entry.name);
            const QString key = keyOf(entry.status);
            // Taking the key out of the set records it once and lets the walk end after the
            // current listing when no key is left.
            if (keys.remove(key))
                found.insert(key, {path, entry.status});
            // The root is level 0, so with a searchDepth of 8 the folders at levels 0 to 7 are
            // listed; one at level 8 can be found but is not opened.
            if (level.depth + 1 < searchDepth)
                queue.push_back({path, level.depth + 1});
        }
    }
    return found;
}

// At least one entry, and every one an item the run journalled moving in.
bool holdsOnlyWhatTheRunFiled(const QString &path, const QSet<QString> &filedInto)
{
    std::vector<FileSystem::OpenFolder::Entry> entries;
    try {
        // Hidden entries are included so that a hidden file the run did not file here also counts
        // against adoption.
        entries = FileSystem::OpenFolder::open(path).entries(FileSystem::Hidden::Include);
    } catch (const FileSystemError &) {
        return false;
    }
    std::erase_if(entries, [](const FileSystem::OpenFolder::Entry &entry) { return entry.name == QLatin1String(".DS_Store"); });
    if (entries.empty())
        return false;
    return std::all_of(entries.cbegin(), entries.cend(), [&](const FileSystem::OpenFolder::Entry &entry) {
        return filedInto.contains(keyOf(entry.status));
    });
}

// The folder itself at `path`, never a link; none when something else or nothing is there.
std::optional<FileSystem::Status> folderAt(const QString &path)
{
    std::optional<FileSystem::Status> status = FileSystem::statusIfPresent(path);
    if (!status || !status->isDirectory())
        return std::nullopt;
    return status;
}

// Checks the folders between `folder` and `path`, but not the last component, which the caller
// checks with folderAt: for /w/a/b under /w, only /w/a is examined here.
bool isInside(const QString &path, const QString &folder)
{
    // The journal is stored data: a path that leads out, or through a link, is never looked at.
    if (!Path::isStrictlyInside(path, folder))
        return false;
    QString level = folder;
    const QStringList parts = Path::components(Path::relative(path, folder).value_or(QString()));
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        level = Path::join(level, parts.at(i));
        if (!folderAt(level))
            return false;
    }
    return true;
}

} // namespace

std::vector<Verdict> judge(const std::vector<Candidate> &candidates, const QString &folder)
{
    const QString root = Path::standardized(folder);
    std::vector<Verdict> verdicts;
    verdicts.reserve(candidates.size());
    QSet<QString> missing;
    for (const Candidate &candidate : candidates) {
        Verdict verdict{candidate.entryID, false, QString(), QString()};
        const QString path = Path::standardized(candidate.path);
        const bool inside = isInside(path, root);
        const std::optional<FileSystem::Status> there = inside ? folderAt(path) : std::nullopt;
        if (!candidate.key.isEmpty()) {
            if (there && keyOf(*there) == candidate.key) {
                verdict.key = candidate.key;
                verdict.path = path;
            } else {
                // Something else, or nothing, is at the journalled path, so the key joins the
                // single walk instead of starting one of its own.
                missing.insert(candidate.key);
            }
        } else if (there && holdsOnlyWhatTheRunFiled(path, candidate.filedInto)) {
            verdict = {candidate.entryID, true, keyOf(*there), path};
        }
        verdicts.push_back(verdict);
    }
    const QHash<QString, Found> moved = missing.isEmpty() ? QHash<QString, Found>() : findByKey(root, missing);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const Candidate &candidate = candidates[i];
        Verdict &verdict = verdicts[i];
        // Keyless candidates got their final verdict in the first pass.
        if (candidate.key.isEmpty())
            continue;
        std::optional<FileSystem::Status> status;
        if (!verdict.path.isEmpty()) {
            // The status is read again because the walk may have taken a while; the key check
            // below drops a folder replaced meanwhile.
            status = folderAt(verdict.path);
        } else if (const auto found = moved.constFind(candidate.key); found != moved.cend()) {
            verdict.key = candidate.key;
            verdict.path = found->path;
            status = found->status;
        }
        if (!status || keyOf(*status) != candidate.key)
            continue;
        // With a birth time (or a generation) the key itself tells a folder made again from the
        // run's; without either the identity rule does, as for every record under a reusable key.
        const QString journalled = Path::standardized(candidate.path);
        const StoredItemMatch::Stored made{Path::lastComponent(journalled), std::nullopt, std::nullopt, journalled, true};
        verdict.adopted = StoredItemMatch::isTheItem(made, Path::lastComponent(verdict.path), verdict.path, *status);
        if (!verdict.adopted)
            verdict.path.clear();
    }
    // The first pass fills in key and path before adoption is settled, so both are cleared here
    // for whatever was not adopted.
    for (Verdict &verdict : verdicts) {
        if (!verdict.adopted) {
            verdict.key.clear();
            verdict.path.clear();
        }
    }
    return verdicts;
}

} // namespace FolderAdoption

#include "Move/Mover.h"

#include "Move/MoverTesting.h"
#include "Platform/FileSystem.h"
#include "Runtime/Text.h"
#include "Watch/FolderScanner.h"

#include <algorithm>
#include <cerrno>
#include <functional>

namespace {

using Mover::MoveError;
using Mover::Outcome;

const QString dsStore = QStringLiteral(".DS_Store");
constexpr int attemptLimit = 500;

std::function<void(const QString &)> &beforeMoveHook()
{
    static std::function<void(const QString &)> hook;
    return hook;
}

// The watched folder, standardized once per operation.
struct Root
{
    QString path;

    explicit Root(const QString &folder) : path(Path::standardized(folder)) {}

    // `relative` appended and standardized; ".." may lead outside, which callers then refuse.
    QString appending(const QString &relative) const
    {
        return Path::standardized(Path::join(path, Path::components(relative).join(QLatin1Char('/'))));
    }
};

// Whether `path` is the root or below it and reached without any symbolic link below the root.
// With no link on the way, the resolved path is the resolved root followed by the same levels,
// so it lies under the resolved root. Levels that do not exist yet cannot be links.
bool isReachable(const Root &root, const QString &path)
{
    // Relative paths (from stored data) would be read against the working directory.
    if (!path.startsWith(QLatin1Char('/')))
        return false;
    const std::optional<QString> relative = Path::relative(path, root.path);
    if (!relative)
        return false;
    QString level = root.path;
    for (const QString &part : Path::components(*relative)) {
        level = Path::join(level, part);
        const std::optional<FileSystem::Status> status = FileSystem::statusIfPresent(level);
        if (!status)
            return true;
        if (status->isSymlink())
            return false;
    }
    return true;
}

// Whether the entry at `path` lies strictly below the root in a folder reached without links.
// The entry itself may be a link: it is moved or removed as the link, never followed.
bool isEntryInside(const Root &root, const QString &path)
{
    return path.startsWith(QLatin1Char('/')) && Path::isStrictlyInside(path, root.path)
        && isReachable(root, Path::parent(path));
}

// A folder to create or to put things in: strictly inside and every level a real folder.
bool isFolderInside(const Root &root, const QString &path)
{
    return Path::isStrictlyInside(path, root.path) && isReachable(root, path);
}

bool isFolderInsideOrRoot(const Root &root, const QString &path)
{
    return path == root.path || isFolderInside(root, path);
}

QString keyOf(const QString &path)
{
    const std::optional<ScannedItem> entry = FolderScanner::item(path);
    return entry ? entry->key() : QString();
}

// Creates the one missing folder `level`; false when another process made it a folder first.
bool makeLevel(const Root &root, const QString &level, const QString &relative)
{
    try {
        FileSystem::makeDirectoryBeneath(root.path, level);
        return true;
    } catch (const FileSystemError &error) {
        if (!error.isExists())
            throw;
    }
    const std::optional<FileSystem::Status> status = FileSystem::statusIfPresent(level);
    if (status && status->isDirectory())
        return false;
    throw MoveError::notAFolder(relative);
}

// Walks the levels of `path` (below the root), creating the missing ones; `created` is told of
// each folder this call made. A link or file at a level is refused.
template<typename Created>
void makeLevels(const Root &root, const QString &path, Created created)
{
    const QStringList parts = Path::components(Path::relative(path, root.path).value_or(QString()));
    QString level = root.path;
    QString relative;
    for (const QString &part : parts) {
        level = Path::join(level, part);
        relative = relative.isEmpty() ? part : relative + QLatin1Char('/') + part;
        const std::optional<FileSystem::Status> status = FileSystem::statusIfPresent(level);
        if (status && status->isDirectory())
            continue;
        if (status || FileSystem::exists(level))
            throw MoveError::notAFolder(relative);
        if (makeLevel(root, level, relative))
            created(level, relative);
    }
}

QString ensureFolderIn(const Root &root, const QString &relative, Outcome &outcome)
{
    const QString target = root.appending(relative);
    if (!Path::isInsideOrEqual(target, root.path))
        throw MoveError::outsideFolder(target);
    makeLevels(root, target, [&outcome](const QString &level, const QString &levelRelative) {
        const QString key = keyOf(level);
        outcome.changes.push_back(JournalChange{JournalChange::Kind::FolderCreated, key, levelRelative, QString(),
                                                level, QStringLiteral("New folder")});
        outcome.createdFolders.append(levelRelative);
        if (!key.isEmpty())
            outcome.createdFolderKeys.append(key);
    });
    return target;
}

// Puts the item at `itemPath` into `targetFolder` under `baseName` or the first free numbered
// form of it, and returns where it is now. An item already there is left alone. The no-clobber
// rename is itself the test for a free name, so a name taken by another process at the last moment
// is never overwritten: only "the name is taken" moves on to the next name; any other failure
// stops. The rename refuses a link at any level below the root, so a folder swapped for a link
// after the mover's own checks cannot lead outside either.
QString placeUnderFreeName(const Root &root, const QString &itemPath, const QString &targetFolder,
                           const QString &baseName)
{
    const QString current = Path::standardized(itemPath);
    for (int attempt = 1; attempt <= attemptLimit; ++attempt) {
        const QString candidate = Path::join(targetFolder, Mover::finderName(baseName, attempt));
        if (Path::standardized(candidate) == current)
            return candidate;
        if (beforeMoveHook())
            beforeMoveHook()(candidate);
        try {
            FileSystem::moveBeneath(root.path, current, candidate);
            return candidate;
        } catch (const FileSystemError &error) {
            if (error.isExists())
                continue;
            if (error.isCrossDevice())
                throw MoveError::crossDevice(Path::lastComponent(current));
            throw;
        }
    }
    throw FileSystemError(EEXIST, Path::join(targetFolder, baseName));
}

std::optional<ScannedItem> firstWithKey(const QString &folder, const QString &key)
{
    try {
        for (ScannedItem &entry : FolderScanner::scanTopLevel(folder)) {
            if (entry.key() == key)
                return std::move(entry);
        }
    } catch (const FileSystemError &) {
    }
    return std::nullopt;
}

std::optional<ScannedItem> locateIn(const Root &root, const QString &key, const QString &expectedPath,
                                    bool searchFolders)
{
    const QString expected = Path::standardized(expectedPath);
    if (isEntryInside(root, expected)) {
        std::optional<ScannedItem> entry = FolderScanner::item(expected);
        if (entry && entry->key() == key)
            return entry;
    }
    if (std::optional<ScannedItem> entry = firstWithKey(root.path, key))
        return entry;
    const QString holder = Path::parent(expected);
    if (searchFolders && isFolderInside(root, holder))
        return firstWithKey(holder, key);
    return std::nullopt;
}

// `ensured`: destinations already made sure of in this batch, which are not walked again (the
// rename itself still refuses links and escapes).
void moveOne(const Mover::Request &request, const Root &root, QHash<QString, QString> &ensured, Outcome &outcome)
{
    const std::optional<ScannedItem> item = locateIn(root, request.itemKey, request.sourcePath, false);
    if (!item) {
        outcome.skips.push_back({request.name, QStringLiteral("No longer in the folder.")});
        return;
    }
    if (item->isLocked) {
        outcome.skips.push_back({request.name, QStringLiteral("Locked.")});
        return;
    }
    QString destination = ensured.value(request.destination);
    if (destination.isEmpty()) {
        destination = ensureFolderIn(root, request.destination, outcome);
        ensured.insert(request.destination, destination);
    }
    if (Path::isInsideOrEqual(destination, item->url)) {
        outcome.skips.push_back({request.name, QStringLiteral("Can’t move an item into itself.")});
        return;
    }
    // ensureFolderIn() has just found every level of the destination to be a real folder.
    const QString placed = placeUnderFreeName(root, item->url, destination, item->name);
    outcome.changes.push_back(JournalChange{JournalChange::Kind::Move, request.itemKey, request.name, item->url,
                                            placed, request.reason});
    outcome.newPaths.insert(request.itemKey, placed);
}

// Runs a folder change; a failure carries what was changed before it.
template<typename Body>
Outcome recording(Body body)
{
    Outcome outcome;
    try {
        body(outcome);
    } catch (const Error &error) {
        throw Mover::FolderChangeError(error.text(), std::move(outcome), std::current_exception());
    }
    return outcome;
}

// The source of a rename or merge (its `url` the absolute path): a folder strictly inside, none
// when no folder is there, or the refusal.
std::optional<ScannedItem> sourceFolder(const Root &root, const QString &relative)
{
    const QString source = root.appending(relative);
    if (!isEntryInside(root, source))
        throw MoveError::outsideFolder(source);
    std::optional<ScannedItem> entry = FolderScanner::item(source);
    if (!entry || !entry->isDirectory)
        return std::nullopt;
    return entry;
}

void skipOnly(Outcome &outcome, const QString &name, const QString &reason)
{
    outcome.skips.push_back({name, reason});
}

// Orders more levels first, then by Unicode code points.
bool deeperFirst(const QString &a, const QString &b)
{
    const qsizetype levelsA = Path::components(a).size();
    const qsizetype levelsB = Path::components(b).size();
    if (levelsA != levelsB)
        return levelsA > levelsB;
    return a.toUcs4() < b.toUcs4();
}

void undoMove(const Mover::UndoStep &step, const Root &root, Mover::UndoOutcome &outcome)
{
    const JournalChange &change = step.change;
    const QString former = Path::standardized(change.sourcePath);
    if (!isEntryInside(root, former))
        throw MoveError::outsideFolder(former);
    const std::optional<ScannedItem> item = locateIn(root, change.fileKey, change.destinationPath, true);
    if (!item) {
        outcome.skips.push_back({change.name, QStringLiteral("Not where it was put; it may have been moved or deleted.")});
        return;
    }
    const QString holder = Path::parent(former);
    makeLevels(root, holder, [](const QString &, const QString &) {});
    if (!isFolderInsideOrRoot(root, holder))
        throw MoveError::outsideFolder(holder);
    const QString placed = placeUnderFreeName(root, item->url, holder, Path::lastComponent(former));
    outcome.undoneEntryIDs.push_back(step.entryID);
    outcome.newPaths.insert(change.fileKey, placed);
    outcome.changes.push_back(JournalChange{JournalChange::Kind::Move, change.fileKey, change.name, item->url, placed,
                                            QStringLiteral("Undo")});
}

// Removes the folder at `path` when it holds nothing but perhaps a ".DS_Store". With a root, the
// removals refuse a link at any level below it, as the moves do.
bool removeIfEmptyIn(const Root *root, const QString &path)
{
    QStringList names;
    try {
        // Lists without following a link, so a link to a folder is never emptied or removed.
        names = FileSystem::list(path, FileSystem::Hidden::Include);
    } catch (const FileSystemError &) {
        return false;
    }
    if (std::any_of(names.cbegin(), names.cend(), [](const QString &name) { return name != dsStore; }))
        return false;
    const auto remove = [root](const QString &entry) {
        if (root)
            FileSystem::removeBeneath(root->path, entry);
        else
            FileSystem::remove(entry);
    };
    if (!names.isEmpty()) {
        try {
            remove(Path::join(path, dsStore));
        } catch (const FileSystemError &) {
        }
    }
    try {
        remove(path);
        return true;
    } catch (const FileSystemError &) {
        return false;
    }
}

void undoFolderCreated(const Mover::UndoStep &step, const Root &root, Mover::UndoOutcome &outcome)
{
    const QString path = Path::standardized(step.change.destinationPath);
    if (!isEntryInside(root, path)) {
        outcome.skips.push_back({step.change.name, MoveError::outsideFolder(path).text()});
        return;
    }
    if (!FileSystem::exists(path) || removeIfEmptyIn(&root, path))
        outcome.undoneEntryIDs.push_back(step.entryID);
    else
        outcome.skips.push_back({step.change.name, QStringLiteral("Folder isn’t empty, so it was kept.")});
}

void undoFolderRemoved(const Mover::UndoStep &step, const Root &root, Mover::UndoOutcome &outcome)
{
    const QString path = Path::standardized(step.change.sourcePath);
    if (!isFolderInside(root, path)) {
        outcome.skips.push_back({step.change.name, MoveError::outsideFolder(path).text()});
        return;
    }
    try {
        makeLevels(root, path, [](const QString &, const QString &) {});
        outcome.undoneEntryIDs.push_back(step.entryID);
    } catch (const Error &error) {
        outcome.skips.push_back({step.change.name, error.text()});
    }
}

} // namespace

namespace Mover {

MoveError::MoveError(Kind kind, QString subject, QString text)
    : Error(std::move(text)), m_kind(kind), m_subject(std::move(subject))
{
}

MoveError MoveError::outsideFolder(const QString &path)
{
    return MoveError(Kind::OutsideFolder, path,
                     QStringLiteral("Refusing to touch %1: it isn’t inside the watched folder.").arg(path));
}

MoveError MoveError::notAFolder(const QString &name)
{
    return MoveError(Kind::NotAFolder, name, QStringLiteral("“%1” exists and isn’t a folder.").arg(name));
}

MoveError MoveError::crossDevice(const QString &name)
{
    return MoveError(Kind::CrossDevice, name,
                     QStringLiteral("“%1” would have to cross to another disk or partition, so it was left where it was.")
                         .arg(name));
}

Outcome apply(const std::vector<Request> &requests, const QString &folder)
{
    const Root root(folder);
    Outcome outcome;
    QHash<QString, QString> ensured;
    for (const Request &request : requests) {
        try {
            moveOne(request, root, ensured, outcome);
        } catch (const Error &error) {
            outcome.skips.push_back({request.name, error.text()});
        }
    }
    return outcome;
}

std::optional<ScannedItem> locate(const QString &key, const QString &expectedPath, const QString &folder,
                                  bool searchFolders)
{
    return locateIn(Root(folder), key, expectedPath, searchFolders);
}

QString ensureFolder(const QString &relative, const QString &folder, Outcome &outcome)
{
    return ensureFolderIn(Root(folder), relative, outcome);
}

QString finderName(const QString &name, int attempt)
{
    if (attempt <= 1)
        return name;
    const QString number = QString::number(attempt);
    const QString extension = Text::pathExtension(name);
    const QString rest = Text::deletingPathExtension(name);
    if (!extension.isEmpty() && !rest.isEmpty())
        return rest + QLatin1Char(' ') + number + QLatin1Char('.') + extension;
    return name + QLatin1Char(' ') + number;
}

bool isInside(const QString &path, const QString &folder)
{
    return isFolderInside(Root(folder), Path::standardized(path));
}

Outcome renameFolder(const QString &from, const QString &to, const QString &reason, const QString &folder)
{
    const Root root(folder);
    return recording([&](Outcome &outcome) {
        const std::optional<ScannedItem> entry = sourceFolder(root, from);
        if (!entry)
            return skipOnly(outcome, from, QStringLiteral("Folder not found."));
        const QString &source = entry->url;
        const QString target = root.appending(to);
        if (!isEntryInside(root, target))
            throw MoveError::outsideFolder(target);
        const QString taken = QStringLiteral("“%1” already exists.").arg(to);
        if (FileSystem::exists(target))
            return skipOnly(outcome, from, taken);
        // The kernel would refuse too, but with a sentence no user could act on.
        if (Path::isStrictlyInside(target, source))
            return skipOnly(outcome, from, QStringLiteral("Can’t move an item into itself."));
        const QString above = Mover::relativePath(Path::parent(target), root.path);
        if (!above.isEmpty())
            ensureFolderIn(root, above, outcome);
        if (beforeMoveHook())
            beforeMoveHook()(target);
        try {
            FileSystem::moveBeneath(root.path, source, target);
        } catch (const FileSystemError &error) {
            if (error.isExists())
                return skipOnly(outcome, from, taken);
            if (error.isCrossDevice())
                throw MoveError::crossDevice(entry->name);
            throw;
        }
        outcome.changes.push_back(JournalChange{JournalChange::Kind::Move, entry->key(), from, source, target, reason});
        outcome.newPaths.insert(entry->key(), target);
    });
}

Outcome mergeFolder(const QString &from, const QString &into, const QString &reason, const QString &folder)
{
    const Root root(folder);
    return recording([&](Outcome &outcome) {
        const std::optional<ScannedItem> entry = sourceFolder(root, from);
        if (!entry)
            return skipOnly(outcome, from, QStringLiteral("Folder not found."));
        const QString &source = entry->url;
        const QString target = ensureFolderIn(root, into, outcome);
        if (Path::isStrictlyInside(target, source))
            return skipOnly(outcome, from, QStringLiteral("Can’t merge a folder into its own subfolder."));
        for (const QString &name : FileSystem::list(source, FileSystem::Hidden::Include)) {
            if (name == dsStore)
                continue;
            const QString childPath = Path::join(source, name);
            const std::optional<ScannedItem> child = FolderScanner::item(childPath);
            if (!child)
                continue;
            if (child->isLocked) {
                outcome.skips.push_back({child->name, QStringLiteral("Locked; left in %1.").arg(from)});
                continue;
            }
            const QString placed = placeUnderFreeName(root, childPath, target, name);
            outcome.changes.push_back(
                JournalChange{JournalChange::Kind::Move, child->key(), child->name, childPath, placed, reason});
            outcome.newPaths.insert(child->key(), placed);
        }
        if (removeIfEmptyIn(&root, source))
            outcome.changes.push_back(
                JournalChange{JournalChange::Kind::FolderRemoved, entry->key(), from, source, QString(), reason});
    });
}

Outcome removeEmptyFolders(const QSet<QString> &paths, const QString &reason, const QString &folder)
{
    const Root root(folder);
    QStringList ordered(paths.cbegin(), paths.cend());
    std::sort(ordered.begin(), ordered.end(), deeperFirst);
    return recording([&](Outcome &outcome) {
        for (const QString &relative : std::as_const(ordered)) {
            if (Path::components(relative).isEmpty())
                continue;
            const QString path = root.appending(relative);
            if (!isEntryInside(root, path))
                throw MoveError::outsideFolder(path);
            const std::optional<ScannedItem> entry = FolderScanner::item(path);
            if (!entry || !entry->isDirectory || entry->isPackage)
                continue;
            if (removeIfEmptyIn(&root, path))
                outcome.changes.push_back(
                    JournalChange{JournalChange::Kind::FolderRemoved, entry->key(), relative, path, QString(), reason});
        }
    });
}

bool removeIfEmpty(const QString &path)
{
    return removeIfEmptyIn(nullptr, path);
}

UndoOutcome undo(const std::vector<UndoStep> &steps, const QString &folder)
{
    const Root root(folder);
    UndoOutcome outcome;
    for (auto step = steps.crbegin(); step != steps.crend(); ++step) {
        switch (step->change.kind) {
        case JournalChange::Kind::FolderCreated:
            undoFolderCreated(*step, root, outcome);
            break;
        case JournalChange::Kind::FolderRemoved:
            undoFolderRemoved(*step, root, outcome);
            break;
        case JournalChange::Kind::Move:
            try {
                undoMove(*step, root, outcome);
            } catch (const Error &error) {
                outcome.skips.push_back({step->change.name, error.text()});
            }
            break;
        }
    }
    return outcome;
}

QString relativePath(const QString &path, const QString &folder)
{
    return Path::relative(path, folder).value_or(QString());
}

namespace Testing {

void setBeforeMove(std::function<void(const QString &target)> hook)
{
    beforeMoveHook() = std::move(hook);
}

} // namespace Testing

} // namespace Mover

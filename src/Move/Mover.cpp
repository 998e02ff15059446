#include "Move/Mover.h"

#include "Move/KeyIndex.h"
#include "Move/MoverTesting.h"
#include "Move/MoveSeries.h"
#include "Move/PlannedItemCheck.h"
#include "Move/UndoSeries.h"
#include "Move/WatchedPath.h"
#include "Persistence/StoredItemMatch.h"
#include "Platform/FileSystem.h"
#include "Runtime/Text.h"
#include "Watch/FileIdentity.h"
#include "Watch/FolderScanner.h"
#include "Watch/VolumeUUID.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>

namespace {

using FileSystem::OpenFolder;
using Mover::ChangeObserver;
using Mover::MoveError;
using Mover::Outcome;
using Kind = JournalChange::Kind;

const QString dsStore = QStringLiteral(".DS_Store");
const QString newFolderReason = QStringLiteral("New folder");
const QString noLongerInTheFolder = QStringLiteral("No longer in the folder.");
const QString notWhereItWasPut = QStringLiteral("Not where it was put; it may have been moved or deleted.");
const QString &undoReason = Mover::UndoSeries::reason();
const QString oldPlaceTaken = QStringLiteral("Something else has its old name now, so it stays where it is.");
constexpr int attemptLimit = 500;

std::function<void(const QString &)> &beforeMoveHook()
{
    static std::function<void(const QString &)> hook;
    return hook;
}

std::function<void(const QString &)> &beforeRemoveHook()
{
    static std::function<void(const QString &)> hook;
    return hook;
}

std::function<void(Mover::Testing::FolderStep, const QString &)> &folderCreationHook()
{
    static std::function<void(Mover::Testing::FolderStep, const QString &)> hook;
    return hook;
}

std::function<void(Mover::Testing::SeriesPoint, int)> &seriesHook()
{
    static std::function<void(Mover::Testing::SeriesPoint, int)> hook;
    return hook;
}

void atSeries(Mover::Testing::SeriesPoint point, int series)
{
    if (seriesHook())
        seriesHook()(point, series);
}

void atFolderCreation(Mover::Testing::FolderStep step, const QString &folder)
{
    if (folderCreationHook())
        folderCreationHook()(step, folder);
}

std::function<void(Mover::Testing::UndoPoint, const Mover::UndoStep &)> &undoStepHook()
{
    static std::function<void(Mover::Testing::UndoPoint, const Mover::UndoStep &)> hook;
    return hook;
}

void atUndoStep(Mover::Testing::UndoPoint point, const Mover::UndoStep &step)
{
    if (undoStepHook())
        undoStepHook()(point, step);
}

// A failure of the ChangeObserver. It ends the whole operation, so it must pass the handlers that
// turn the mover's own failures (Error) into skips: it is deliberately not an Error.
struct ObserverFailure
{
    std::exception_ptr original;
};

template<typename Call>
auto told(Call call)
{
    try {
        return call();
    } catch (...) {
        throw ObserverFailure{std::current_exception()};
    }
}

// One change, told to the observer before the system call that makes it and then confirmed or
// withdrawn. Without an observer it does nothing.
class Announcement
{
public:
    explicit Announcement(ChangeObserver *observer) : m_observer(observer) {}

    // Tells the observer once, however often it is called; `intended` makes the change to tell.
    template<typename Intended>
    void before(Intended intended)
    {
        if (m_observer && !m_id)
            m_id = told([&] { return m_observer->willChange(intended()); });
    }
    void made(const JournalChange &actual)
    {
        if (const std::optional<std::int64_t> id = std::exchange(m_id, std::nullopt))
            told([&] { m_observer->didChange(*id, actual); });
    }
    void notMade()
    {
        if (const std::optional<std::int64_t> id = std::exchange(m_id, std::nullopt))
            told([&] { m_observer->didNotChange(*id); });
    }

private:
    ChangeObserver *m_observer;
    std::optional<std::int64_t> m_id;
};

// A folder at or below the watched folder: its path relative to the watched folder ("" for the
// watched folder itself) and its absolute path.
struct Place
{
    QString relative;
    QString path;
};

using Mover::WatchedPath;

// The watched folder for one operation, and what the operation learns of it as it goes: the folder
// opened once, the volume of the keys it reads, the key indexes of the folders it searched and the
// destinations it made sure of.
class Root
{
public:
    explicit Root(const QString &folder, ChangeObserver *changeObserver = nullptr)
        : path(Path::standardized(folder)), observer(changeObserver)
    {
    }

    const QString path;
    ChangeObserver *const observer;
    // Destinations as requested → the folder made sure of for them in this batch. Its elements stay
    // put as others are added, so a move holds its destination's by reference.
    std::unordered_map<QString, Place> destinations;

    // `relative` appended and standardized; ".." may lead outside, which callers then refuse.
    QString appending(const QString &relative) const
    {
        return Path::standardized(Path::join(path, Path::components(relative).join(QLatin1Char('/'))));
    }

    // The standardized `inside`, at or below the watched folder, relative to it.
    QString relativeOf(const QString &inside) const
    {
        if (inside.size() <= path.size())
            return QString();
        return inside.mid(path.endsWith(QLatin1Char('/')) ? path.size() : path.size() + 1);
    }

    // The folder at `relative` ("" for the watched folder), opened without following any link on
    // the way. The watched folder itself is opened once per operation. The folders below it stay
    // open for the operation too (the most recently used few hundred, so a batch into thousands of
    // folders cannot run out of descriptors), but one is used again only after its parent, checked
    // the same way, proves to hold that very folder (device, inode, birth time) under its name: a
    // folder renamed, moved out of the watched folder, removed or swapped for a link since it was
    // opened is opened afresh, and so refused or found missing, exactly as on its first use.
    // Throws FileSystemError.
    std::shared_ptr<const OpenFolder> open(const QString &relative)
    {
        if (!m_folder)
            m_folder = std::make_shared<const OpenFolder>(OpenFolder::open(path));
        if (relative.isEmpty())
            return m_folder;
        if (std::shared_ptr<const OpenFolder> kept = keptInPlace(relative))
            return kept;
        auto folder = std::make_shared<const OpenFolder>(m_folder->openBeneath(relative));
        keep(relative, folder);
        return folder;
    }

    // Drops the folder at `relative` kept open, so that its next use opens it afresh.
    void forget(const QString &relative)
    {
        const auto slot = m_slots.constFind(relative);
        if (slot != m_slots.constEnd())
            drop(*slot);
    }

    QString keyOf(const FileSystem::Status &status)
    {
        return keyPrefix(status.device) + QString::number(FolderScanner::fileIdentifier(status));
    }

    // Whether keyOf(status) is `key`, worked out without making the key: every move checks the
    // entry it found against the key it was asked for.
    bool hasKey(const FileSystem::Status &status, const QString &key)
    {
        const QString &prefix = keyPrefix(status.device);
        char digits[24];
        const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, FolderScanner::fileIdentifier(status));
        const QLatin1StringView identifier(digits, written.ptr);
        if (key.size() != prefix.size() + identifier.size())
            return false;
        const QStringView keyView(key);
        return keyView.sliced(prefix.size()) == identifier && keyView.first(prefix.size()) == QStringView(prefix);
    }

private:
    // What every key on the device begins with: its volume and ":" (FileIdentity::key()). One
    // volume look-up per device: the look-up takes a lock, and a batch stays on one volume.
    const QString &keyPrefix(std::uint64_t device)
    {
        if (m_keyPrefix.isEmpty() || device != m_device) {
            m_keyPrefix = FileIdentity{VolumeUUID::forDevice(device), 0}.key();
            m_keyPrefix.chop(1); // the file identifier 0
            m_device = device;
        }
        return m_keyPrefix;
    }

    // A folder below the watched folder, open since its first use in this operation; a slot
    // without a folder is free.
    struct Kept
    {
        std::shared_ptr<const OpenFolder> folder;
        FileSystem::Status status; // of the folder itself, read through its descriptor
        QString relative;
        QString parent;            // relative, as `relative` splits into it and the name
        QString name;
        std::uint64_t lastUse = 0; // the operation's use count at its last use
    };
    // Enough for every destination of a large batch; each kept folder holds a descriptor.
    static constexpr std::size_t keptLimit = 256;

    static bool isSameFolder(const FileSystem::Status &a, const FileSystem::Status &b)
    {
        // The birth time (or the generation) tells a new folder from a removed one whose inode
        // number it reuses.
        return a.isDirectory() && b.isDirectory() && a.device == b.device && a.inode == b.inode
            && a.birthTimeNs == b.birthTimeNs && a.generation == b.generation;
    }

    // The kept folder at `relative` when its parent still holds it under its name; otherwise it is
    // forgotten and none is returned.
    std::shared_ptr<const OpenFolder> keptInPlace(const QString &relative)
    {
        auto slot = m_slots.constFind(relative);
        if (slot == m_slots.constEnd())
            return nullptr;
        std::size_t at = *slot;
        std::optional<FileSystem::Status> there;
        if (m_kept[at].parent.isEmpty()) {
            // In the watched folder itself, which is open for the whole operation.
            there = m_folder->statusIfPresent(m_kept[at].name);
        } else {
            // Copies: opening a parent below the watched folder may make room by forgetting this
            // very folder, and the strings with it.
            const QString parentRelative = m_kept[at].parent;
            const QString name = m_kept[at].name;
            std::shared_ptr<const OpenFolder> parent;
            try {
                parent = open(parentRelative);
            } catch (const FileSystemError &) {
            }
            slot = m_slots.constFind(relative);
            if (slot == m_slots.constEnd())
                return nullptr;
            at = *slot;
            if (parent)
                there = parent->statusIfPresent(name);
        }
        Kept &kept = m_kept[at];
        if (!there || !isSameFolder(*there, kept.status)) {
            drop(at);
            return nullptr;
        }
        kept.lastUse = ++m_useCount;
        return kept.folder;
    }

public:
    // The folder `name` just made in `parent`, which is the folder at `relative` less its last
    // level, opened through `parent` without following a link (a link swapped in since the mkdir is
    // refused with ELOOP) and kept as if open() had opened it; `status` is the folder's own, read
    // through its descriptor. Throws FileSystemError.
    std::shared_ptr<const OpenFolder> openMade(const OpenFolder &parent, const QString &relative, const QString &name,
                                               FileSystem::Status *status)
    {
        auto folder = std::make_shared<const OpenFolder>(parent.openBeneath(name));
        *status = folder->status();
        keep(relative, folder, *status);
        return folder;
    }

private:
    void keep(const QString &relative, const std::shared_ptr<const OpenFolder> &folder)
    {
        FileSystem::Status status;
        try {
            status = folder->status();
        } catch (const FileSystemError &) {
            return; // not kept: opened afresh next time
        }
        keep(relative, folder, status);
    }

    void keep(const QString &relative, const std::shared_ptr<const OpenFolder> &folder, const FileSystem::Status &status)
    {
        // Its own slot when it is kept already; else a free one, a new one, or, with all taken,
        // the least recently used one's.
        std::size_t at = m_slots.value(relative, m_kept.size());
        if (at == m_kept.size()) {
            for (std::size_t i = 0; i < m_kept.size(); ++i) {
                if (!m_kept[i].folder) {
                    at = i;
                    break;
                }
                if (m_kept.size() >= keptLimit && (at == m_kept.size() || m_kept[i].lastUse < m_kept[at].lastUse))
                    at = i;
            }
        }
        if (at == m_kept.size())
            m_kept.emplace_back();
        else if (m_kept[at].folder)
            drop(at);
        const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
        m_kept[at] = Kept{folder, status, relative, slash < 0 ? QString() : relative.left(slash), relative.mid(slash + 1),
                          ++m_useCount};
        m_slots.insert(relative, at);
    }

    // Closes the kept folder in slot `at` (unless a caller still holds it) and frees the slot.
    void drop(std::size_t at)
    {
        m_slots.remove(m_kept[at].relative);
        m_kept[at] = Kept{};
    }

    std::shared_ptr<const OpenFolder> m_folder;
    std::vector<Kept> m_kept;           // at most keptLimit slots
    QHash<QString, std::size_t> m_slots; // a kept folder's relative path → its slot
    std::uint64_t m_useCount = 0;
    QString m_keyPrefix;
    std::uint64_t m_device = 0;

public:
    // The names under which each folder of the operation may hold an entry with a given key,
    // listed through this root on first use.
    Mover::KeyIndex keys{[this](const QString &relative) { return open(relative); },
                         [this](const FileSystem::Status &status) { return keyOf(status); }};
};

// A folder level that is a link (swapped in after the mover's own checks) is refused by the system
// with "Too many levels of symbolic links"; the user is told in the mover's own words. Call from a
// handler of `error`.
[[noreturn]] void rethrowRefusingLinks(const FileSystemError &error)
{
    if (error.code() == ELOOP)
        throw MoveError::outsideFolder(error.path());
    throw;
}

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

// The destination at `path` went while the mover was putting an item into it.
Error destinationRemoved(const QString &path)
{
    return Error(QStringLiteral("Its destination “%1” was removed during the move, so it was left where it was.")
                     .arg(Text::isolated(Path::lastComponent(path))));
}

// Creates the one missing folder `name` in the open folder `parent` (`level` absolute, `relative`
// to the root) and returns it, opened through `parent`; with an outcome, journals it there. Nothing
// is recorded when another process made it a folder first. The folder is made and opened relative to
// `parent`'s descriptor, never by path: a link swapped in for it after the mkdir is refused as
// outside the folder (after the creation is journalled, with the key of what is at the name).
std::shared_ptr<const OpenFolder> makeLevel(Root &root, const OpenFolder &parent, const QString &name, const QString &level,
                                            const QString &relative, Outcome *outcome)
{
    Announcement announcement(outcome ? root.observer : nullptr);
    const bool journalled = outcome && root.observer;
    if (journalled)
        atFolderCreation(Mover::Testing::FolderStep::BeforeJournal, level);
    announcement.before([&] { return JournalChange{Kind::FolderCreated, QString(), relative, QString(), level, newFolderReason}; });
    try {
        if (journalled)
            atFolderCreation(Mover::Testing::FolderStep::BeforeMake, level);
        parent.makeDirectory(name);
    } catch (const FileSystemError &error) {
        announcement.notMade();
        if (!error.isExists())
            rethrowRefusingLinks(error);
        const std::optional<FileSystem::Status> status = parent.statusIfPresent(name);
        if (!status || !status->isDirectory())
            throw MoveError::notAFolder(relative);
        try {
            return root.open(relative);
        } catch (const FileSystemError &openError) {
            rethrowRefusingLinks(openError);
        }
    }
    if (journalled)
        atFolderCreation(Mover::Testing::FolderStep::BeforeConfirm, level);
    std::shared_ptr<const OpenFolder> made;
    std::optional<FileSystem::Status> status;
    std::optional<FileSystemError> unopened;
    try {
        FileSystem::Status own;
        made = root.openMade(parent, relative, name, &own);
        status = own;
    } catch (const FileSystemError &error) {
        unopened = error;
        status = parent.statusIfPresent(name);
    }
    if (outcome) {
        const QString key = status ? root.keyOf(*status) : QString();
        const JournalChange &change = outcome->changes.emplace_back(
            JournalChange{Kind::FolderCreated, key, relative, QString(), level, newFolderReason});
        outcome->createdFolders.append(relative);
        if (!key.isEmpty())
            outcome->createdFolderKeys.append(key);
        announcement.made(change);
    }
    if (unopened) {
        if (unopened->code() == ELOOP)
            throw MoveError::outsideFolder(unopened->path());
        throw *unopened;
    }
    return made;
}

// Walks the levels of `path` (below the root), creating the missing ones, journalled into
// `outcome` when there is one. Each level is looked at, made and opened through the one above it,
// opened in turn from the watched folder without following links. A link or file at a level is
// refused. Returns the folder at `path`, open; none for the watched folder itself.
std::shared_ptr<const OpenFolder> makeLevels(Root &root, const QString &path, Outcome *outcome)
{
    const QStringList parts = Path::components(Path::relative(path, root.path).value_or(QString()));
    if (parts.isEmpty())
        return nullptr;
    std::shared_ptr<const OpenFolder> parent = root.open(QString());
    QString level = root.path;
    QString relative;
    for (const QString &part : parts) {
        level = Path::join(level, part);
        relative = relative.isEmpty() ? part : relative + QLatin1Char('/') + part;
        const std::optional<FileSystem::Status> status = parent->statusIfPresent(part);
        if (status && !status->isDirectory())
            throw MoveError::notAFolder(relative);
        if (!status) {
            try {
                parent = makeLevel(root, *parent, part, level, relative, outcome);
            } catch (const FileSystemError &error) {
                // The level above was removed while this one was being made in it.
                if (error.isNotFound())
                    throw destinationRemoved(path);
                throw;
            }
            continue;
        }
        try {
            parent = root.open(relative);
        } catch (const FileSystemError &error) {
            rethrowRefusingLinks(error);
        }
    }
    return parent;
}

QString ensureFolderIn(Root &root, const QString &relative, Outcome &outcome)
{
    const QString target = root.appending(relative);
    if (!Path::isInsideOrEqual(target, root.path))
        throw MoveError::outsideFolder(target);
    makeLevels(root, target, &outcome);
    return target;
}

// The destination of a request, made sure of once per batch; later requests into it rely on the
// move itself, which opens it again without following links and re-creates it when it has gone.
const Place &destinationOf(Root &root, const QString &destination, Outcome &outcome)
{
    const auto known = root.destinations.find(destination);
    if (known != root.destinations.end())
        return known->second;
    const QString path = ensureFolderIn(root, destination, outcome);
    return root.destinations.emplace(destination, Place{root.relativeOf(path), path}).first->second;
}

// The folder `target`, opened for a move into it. One that has gone since it was made sure of (the
// user renamed or removed it during the batch) is made again, as for the first move into it;
// `outcome` journals it when there is one.
std::shared_ptr<const OpenFolder> openTarget(Root &root, const Place &target, Outcome *outcome)
{
    try {
        return root.open(target.relative);
    } catch (const FileSystemError &error) {
        if (!error.isNotFound() && error.code() != ENOTDIR)
            rethrowRefusingLinks(error);
    }
    if (std::shared_ptr<const OpenFolder> made = makeLevels(root, target.path, outcome))
        return made;
    try {
        return root.open(target.relative);
    } catch (const FileSystemError &error) {
        rethrowRefusingLinks(error);
    }
}

// An entry as the mover found it, with the folder that holds it open.
struct Source
{
    std::shared_ptr<const OpenFolder> folder;
    QString folderRelative;
    QString name;
    QString path; // absolute
    FileSystem::Status status;
    QString key;
};

// The standardized `path`, strictly inside the watched folder, as its folder's relative path and
// its name; false for a path elsewhere.
bool split(const Root &root, const QString &path, QString *folderRelative, QString *name)
{
    QStringView last;
    if (!WatchedPath::cut(root.path, path, folderRelative, &last))
        return false;
    *name = last.toString();
    return true;
}

// What a search by key looks for: the key, and what the store kept of the item, by which the
// identity rule tells it from another entry under the key where the key can be reused (none: the
// key alone).
struct Sought
{
    const QString &key;
    const StoredItemMatch::Stored *stored = nullptr;
};

// The entry `name` of the folder at `folderRelative`, reached without links, when it is there
// with the key `key` (with any key when `key` is null) and, when `stored` is given, the identity
// rule says it is that item.
std::optional<Source> entryIn(Root &root, const QString &folderRelative, const QString &name, const QString &path,
                              const QString *key, const StoredItemMatch::Stored *stored = nullptr)
{
    std::shared_ptr<const OpenFolder> folder;
    try {
        folder = root.open(folderRelative);
    } catch (const FileSystemError &) {
        return std::nullopt;
    }
    const std::optional<FileSystem::Status> status = folder->statusIfPresent(name);
    if (!status)
        return std::nullopt;
    if (key && !root.hasKey(*status, *key))
        return std::nullopt;
    if (stored && !StoredItemMatch::isTheItem(*stored, name, path, *status))
        return std::nullopt;
    return Source{std::move(folder), folderRelative, name, path, *status, key ? *key : root.keyOf(*status)};
}

// The entry with `key` in the folder at `folderRelative`, by its index. `listed` is false when the
// folder cannot be listed.
std::optional<Source> indexedEntry(Root &root, const QString &folderRelative, const Sought &sought, bool *listed)
{
    const QString &key = sought.key;
    const std::optional<QStringList> names = root.keys.candidates(folderRelative, key);
    *listed = names.has_value();
    if (!names)
        return std::nullopt;
    const QString folderPath = Path::join(root.path, folderRelative);
    for (const QString &name : *names) {
        if (std::optional<Source> entry = entryIn(root, folderRelative, name, Path::join(folderPath, name), &key, sought.stored))
            return entry;
    }
    const std::optional<QString> name = root.keys.keyedName(folderRelative, key);
    if (!name || name->isEmpty())
        return std::nullopt;
    return entryIn(root, folderRelative, *name, Path::join(folderPath, *name), &key, sought.stored);
}

std::optional<Source> locateIn(Root &root, const Sought &sought, const QString &expectedPath, bool searchFolders,
                               const QString *expectedName = nullptr)
{
    const QString &key = sought.key;
    // The request's own strings where they will do, not copies: each copy counts a reference
    // atomically, and every move took several.
    QString standardizedPath;
    const QString &expected =
        Path::isStandard(expectedPath) ? expectedPath : (standardizedPath = Path::standardized(expectedPath));
    QString holder;
    QStringView last;
    const bool inside = WatchedPath::cut(root.path, expected, &holder, &last);
    const bool asRequested = inside && expectedName && last == QStringView(*expectedName);
    QString cutName;
    if (inside && !asRequested)
        cutName = last.toString();
    const QString &name = asRequested ? *expectedName : cutName;
    if (inside) {
        // Once its folder is indexed, an item renamed since planning is looked for under its new
        // name first: a batch of renamed items then costs no failed look-up at the planned path.
        const QString *known = root.keys.knownName(holder, key);
        if (known && !known->isEmpty() && *known != name) {
            // `expected` ends in `name`: its folder's part, slash included, is kept as it stands.
            const QStringView folderPart = QStringView(expected).chopped(name.size());
            QString path;
            path.reserve(folderPart.size() + known->size());
            path.append(folderPart).append(*known);
            if (std::optional<Source> entry = entryIn(root, holder, *known, path, &key, sought.stored))
                return entry;
        }
        if (std::optional<Source> entry = entryIn(root, holder, name, expected, &key, sought.stored))
            return entry;
    }
    bool listed = false;
    if (std::optional<Source> entry = indexedEntry(root, QString(), sought, &listed))
        return entry;
    // A top level that cannot be listed holds no item, and nothing further is searched.
    if (!listed || !searchFolders || !inside || holder.isEmpty())
        return std::nullopt;
    return indexedEntry(root, holder, sought, &listed);
}

// Whether the entry at the standardized `path` is the item sought.
bool isAt(Root &root, const QString &path, const Sought &sought)
{
    QString holder;
    QString name;
    return split(root, path, &holder, &name) && entryIn(root, holder, name, path, &sought.key, sought.stored);
}

// Whether two statuses are of one entry: what a key is made of (the volume, through the device,
// and the file identifier) is the same.
bool isSameEntry(const FileSystem::Status &a, const FileSystem::Status &b)
{
    return a.device == b.device && FolderScanner::fileIdentifier(a) == FolderScanner::fileIdentifier(b);
}

// Whether the folder still holds the entry `status` was read from under `name`.
bool isSameEntryAt(const OpenFolder &folder, const QString &name, const FileSystem::Status &status)
{
    const std::optional<FileSystem::Status> now = folder.statusIfPresent(name);
    return now && isSameEntry(*now, status);
}

// Where an item was put.
struct Placed
{
    QString name;
    QString path;
    QString key; // read at `path` after the move: what really moved there
};

// What to do when the entry moved turns out not to be the one found: another process swapped
// another entry in under its name in between.
enum class OnSwap {
    PutBack, // put it back where it was taken from (a request for one item by its key)
    Keep,    // journal it as what moved (a change of whatever is at a path)
};

// Puts the item `source` into `target` under `baseName` or the first free numbered form of it (at
// most `attempts` names), and says where it is now; an item already there is left alone. The
// no-clobber rename is itself the test for a free name, so a name taken by another process at the
// last moment is never overwritten: only "the name is taken" moves on to the next name; any other
// failure stops. The target is opened, without following links, only after the checks, so a level
// swapped for a link after them is refused rather than entered.
//
// `announcement` is told before the first rename. Another process can swap another entry in under
// the item's name between finding it and renaming it, so the key is read again at the target: with
// OnSwap::PutBack an entry that is not the item is put back, the change withdrawn, and none is
// returned; otherwise (or when it cannot be put back) the key read is what the caller journals.
template<typename Intended>
std::optional<Placed> placeUnderFreeName(Root &root, const Source &source, const Place &target, const QString &baseName,
                                         Outcome *outcome, Announcement &announcement, Intended intended, OnSwap onSwap,
                                         int attempts = attemptLimit, const QString *firstPath = nullptr)
{
    std::shared_ptr<const OpenFolder> into;
    bool reopened = false;
    const bool sameFolder = source.folderRelative == target.relative;
    try {
        for (int attempt = 1; attempt <= attempts; ++attempt) {
            // The first name and path as given, not copies (see locateIn()).
            QString numberedName;
            QString joinedPath;
            const QString &name = attempt == 1 ? baseName : (numberedName = Mover::finderName(baseName, attempt));
            const QString &path = attempt == 1 && firstPath ? *firstPath : (joinedPath = Path::join(target.path, name));
            if (sameFolder && name == source.name) {
                announcement.before(intended);
                return Placed{name, path, source.key};
            }
            if (beforeMoveHook())
                beforeMoveHook()(path);
            if (!into)
                into = openTarget(root, target, outcome);
            announcement.before(intended);
            try {
                OpenFolder::move(*source.folder, source.name, *into, name);
            } catch (const FileSystemError &error) {
                if (error.isExists())
                    continue;
                if (error.isCrossDevice())
                    throw MoveError::crossDevice(source.name);
                if (!error.isNotFound() || !isSameEntryAt(*source.folder, source.name, source.status))
                    throw;
                if (reopened)
                    throw destinationRemoved(target.path);
                // The item is there, so the folder held open is what is gone: removed, and on a
                // file system without birth times made again on the same inode, which the check
                // before each use cannot tell from the folder it was. The folder now at the
                // destination is opened afresh (or made again), once, as for the first move.
                reopened = true;
                root.forget(target.relative);
                into = openTarget(root, target, outcome);
                --attempt;
                continue;
            }
            const std::optional<FileSystem::Status> status = into->statusIfPresent(name);
            QString otherKey;
            const bool moved = !status || isSameEntry(*status, source.status);
            const QString &key = moved ? source.key : (otherKey = root.keyOf(*status));
            if (key != source.key && onSwap == OnSwap::PutBack) {
                if (beforeMoveHook())
                    beforeMoveHook()(source.path);
                try {
                    OpenFolder::move(*into, name, *source.folder, source.name);
                    announcement.notMade();
                    return std::nullopt;
                } catch (const FileSystemError &) {
                    // Its old name is taken again: it stays, journalled as what it is.
                }
            }
            root.keys.noteMove(key, status && key != source.key ? *status : source.status, source.folderRelative, source.name,
                          target.relative, name);
            return Placed{name, path, key};
        }
        throw FileSystemError(EEXIST, Path::join(target.path, baseName));
    } catch (...) {
        announcement.notMade();
        throw;
    }
}

// `apply` moving one request's item. `expected`, when the observer was told the move ahead, is
// that move: its target path is shared rather than made again when the item is where planned.
void moveOne(const Mover::Request &request, Root &root, Outcome &outcome, const JournalChange *expected = nullptr)
{
    const std::optional<Source> item = locateIn(root, Sought{request.itemKey}, request.sourcePath, false, &request.name);
    if (!item) {
        outcome.skips.push_back({request.name, noLongerInTheFolder});
        return;
    }
    if (item->status.isImmutable) {
        outcome.skips.push_back({request.name, QStringLiteral("Locked.")});
        return;
    }
    if (std::optional<Mover::Skip> changed = Mover::PlannedItemCheck::skipFor(request, item->status)) {
        outcome.skips.push_back(std::move(*changed));
        return;
    }
    const Place &target = destinationOf(root, request.destination, outcome);
    if (WatchedPath::isAtOrBelow(target.path, item->path)) {
        outcome.skips.push_back({request.name, QStringLiteral("Can’t move an item into itself.")});
        return;
    }
    Announcement announcement(root.observer);
    // The item's first-choice path, made once for the observer and the move.
    const QString firstPath = expected && WatchedPath::isJoined(expected->destinationPath, target.path, item->name)
        ? expected->destinationPath
        : Path::join(target.path, item->name);
    const auto intended = [&] {
        return JournalChange{Kind::Move, request.itemKey, request.name, item->path, firstPath, request.reason};
    };
    std::optional<Placed> placed = placeUnderFreeName(root, *item, target, item->name, &outcome, announcement, intended,
                                                      OnSwap::PutBack, attemptLimit, &firstPath);
    if (!placed) {
        outcome.skips.push_back({request.name, noLongerInTheFolder});
        return;
    }
    const JournalChange &change = outcome.changes.emplace_back(Kind::Move, std::move(placed->key), request.name,
                                                               item->path, std::move(placed->path), request.reason);
    outcome.newPaths.insert(change.fileKey, change.destinationPath);
    // Something else was moved in its place and could not be put back: journalled above as what it
    // is, while the planned item itself was not moved.
    if (change.fileKey != request.itemKey)
        outcome.skips.push_back({request.name, noLongerInTheFolder});
    announcement.made(change);
}

// The move `moveOne` is expected to announce for `request`: its item where the plan left it, moved
// under its own name into `destination`, the absolute path of its destination.
JournalChange expectedMove(const Mover::Request &request, const QString *destination)
{
    const QString source = Path::standardized(request.sourcePath);
    // The item's own name after the destination, joined without being copied out first.
    const QStringView name = QStringView(source).sliced(source.lastIndexOf(QLatin1Char('/')) + 1);
    QString target = name.isEmpty() ? Path::join(*destination, Path::lastComponent(source)) : Path::join(*destination, name);
    return JournalChange{Kind::Move, request.itemKey, request.name, source, std::move(target), request.reason};
}

// The folders `moveOne` is expected to make for `request`: each missing level of its destination, as
// makeLevel() announces it. Only a guess for the journal (the levels are looked at by path); what is
// made is still told through willChange(). Asked once per destination and operation.
void expectFolders(const Root &root, const Mover::Request &request, std::vector<JournalChange> &intended)
{
    if (root.destinations.contains(request.destination))
        return;
    const QString target = root.appending(request.destination);
    const std::optional<QString> below = Path::relative(target, root.path);
    if (!below || !Path::isInsideOrEqual(target, root.path))
        return;
    QString level = root.path;
    QString relative;
    for (const QString &part : Path::components(*below)) {
        level = Path::join(level, part);
        relative = relative.isEmpty() ? part : relative + QLatin1Char('/') + part;
        if (FileSystem::exists(level))
            continue;
        const JournalChange folder{Kind::FolderCreated, QString(), relative, QString(), level, newFolderReason};
        if (std::find(intended.begin(), intended.end(), folder) == intended.end())
            intended.push_back(folder);
    }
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
    } catch (const ObserverFailure &failure) {
        throw Mover::FolderChangeError(errorText(failure.original), std::move(outcome), failure.original);
    }
    return outcome;
}

// The source of a rename or merge: a folder strictly inside, none when no folder is there, or the
// refusal.
std::optional<Source> sourceFolder(Root &root, const QString &relative)
{
    const QString source = root.appending(relative);
    if (!isEntryInside(root, source))
        throw MoveError::outsideFolder(source);
    QString holder;
    QString name;
    split(root, source, &holder, &name);
    std::optional<Source> entry = entryIn(root, holder, name, source, nullptr);
    if (!entry || !entry->status.isDirectory())
        return std::nullopt;
    return entry;
}

// What a move that failed part-way tells the person: an item that went away between the look and
// the rename (the person moved or deleted it) says so, never the system's bare "No such file or
// directory".
QString skipReason(const Error &error, const QString &sourcePath)
{
    const auto *failure = dynamic_cast<const FileSystemError *>(&error);
    if (!failure || !failure->isNotFound())
        return error.text();
    try {
        if (!FileSystem::statusIfPresent(sourcePath))
            return noLongerInTheFolder;
    } catch (const Error &) {
        // Not even its absence can be told: the system's own words are all there is.
    }
    return error.text();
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

// Removes the folder at `path` when it holds nothing but perhaps a ".DS_Store". With a root, the
// removals refuse a link at any level below it, as the moves do. `announcement`, when given, is
// told `change` before anything is removed; the caller confirms it.
bool removeIfEmptyIn(const Root *root, const QString &path, Announcement *announcement = nullptr,
                     const JournalChange *change = nullptr)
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
    if (announcement)
        announcement->before([change] { return *change; });
    if (beforeRemoveHook())
        beforeRemoveHook()(path);
    if (!names.isEmpty()) {
        try {
            if (root)
                FileSystem::removeBeneath(root->path, Path::join(path, dsStore));
            else
                FileSystem::remove(Path::join(path, dsStore));
        } catch (const FileSystemError &) {
        }
    }
    // Another process may put a file or a link under the folder's name after the listing: only a
    // removal that the system itself restricts to an empty folder can never take it with it.
    try {
        if (root)
            FileSystem::removeFolderBeneath(root->path, path);
        else
            FileSystem::removeFolder(path);
        return true;
    } catch (const FileSystemError &) {
        if (announcement)
            announcement->notMade();
        return false;
    }
}

// Makes the missing levels of `path` for an undo and reports each folder made, so that the
// caller can know it at once: a folder nobody knows would be taken for a new item by the next
// pass. `formerKey` is the journalled key of the folder at `path` itself, when the undo puts back
// a removed folder.
void remakeLevels(Root &root, const QString &path, const QString &formerKey, Mover::UndoOutcome &outcome)
{
    Outcome made; // the undo's root has no change observer: nothing of this is announced
    try {
        makeLevels(root, path, &made);
    } catch (...) {
        for (const JournalChange &change : made.changes)
            outcome.remadeFolders.push_back({change.fileKey, change.destinationPath, QString()});
        throw;
    }
    for (const JournalChange &change : made.changes) {
        const bool itself = Path::standardized(change.destinationPath) == Path::standardized(path);
        outcome.remadeFolders.push_back({change.fileKey, change.destinationPath, itself ? formerKey : QString()});
    }
}

// The folders an undo took something out of: the holders of the items it put back, and of the
// folders it removed. Where the file system keeps no birth times, a created folder's key is its
// inode number alone, which a folder made again on the same inode shares; having just been emptied
// by this very undo is then what shows it is still the run's.
using Emptied = QSet<QString>;

// What the store kept of the item a journalled move names, or, with no record of it, the name the
// move gave it (the identity rule then goes by that name wherever it is found).
StoredItemMatch::Stored keptOf(const JournalChange &change, const Mover::KeptLooks &kept)
{
    const auto record = kept.constFind(change.fileKey);
    if (record != kept.cend())
        return *record;
    return StoredItemMatch::Stored{Path::lastComponent(change.destinationPath), std::nullopt, std::nullopt};
}

void undoMove(const Mover::UndoStep &step, Root &root, Mover::UndoOutcome &outcome, Emptied &emptied,
              const Mover::KeptLooks &kept)
{
    const JournalChange &change = step.change;
    const QString former = Path::standardized(change.sourcePath);
    if (!isEntryInside(root, former))
        throw MoveError::outsideFolder(former);
    // Where the key can be reused (no birth time, no generation), an entry under it is moved back
    // only when the identity rule says it is the item: a person's new file on a removed item's
    // inode number is theirs.
    const StoredItemMatch::Stored stored = keptOf(change, kept);
    const Sought sought{change.fileKey, &stored};
    const std::optional<Source> item = locateIn(root, sought, change.destinationPath, true);
    // Still where it was taken from: the move was never made (an entry written ahead of a move
    // that a killed process did not get to make) or was reversed already.
    if (item ? item->path == former : isAt(root, former, sought)) {
        outcome.undoneEntryIDs.push_back(step.entryID);
        outcome.newPaths.insert(change.fileKey, former);
        return;
    }
    if (!item) {
        outcome.skips.push_back({change.name, notWhereItWasPut});
        return;
    }
    const QString holder = Path::parent(former);
    remakeLevels(root, holder, QString(), outcome);
    if (!isFolderInsideOrRoot(root, holder))
        throw MoveError::outsideFolder(holder);
    Announcement unobserved(nullptr);
    // Only under its own name: undo never files an item under a new one, so something that has
    // taken the old place since keeps it, and the item stays where the run put it.
    std::optional<Placed> placed;
    try {
        placed = placeUnderFreeName(root, *item, Place{root.relativeOf(holder), holder}, Path::lastComponent(former),
                                    nullptr, unobserved, [] { return JournalChange{}; }, OnSwap::PutBack, 1);
    } catch (const FileSystemError &error) {
        if (!error.isExists())
            throw;
        outcome.skips.push_back({change.name, oldPlaceTaken});
        return;
    }
    if (!placed) {
        outcome.skips.push_back({change.name, notWhereItWasPut});
        return;
    }
    outcome.changes.push_back(
        JournalChange{Kind::Move, placed->key, change.name, item->path, placed->path, undoReason});
    outcome.newPaths.insert(placed->key, placed->path);
    if (placed->key != change.fileKey) {
        outcome.skips.push_back({change.name, notWhereItWasPut});
        return;
    }
    emptied.insert(Path::parent(item->path));
    outcome.undoneEntryIDs.push_back(step.entryID);
}

void undoFolderCreated(const Mover::UndoStep &step, Root &root, Mover::UndoOutcome &outcome, Emptied &emptied)
{
    const QString path = Path::standardized(step.change.destinationPath);
    if (!isEntryInside(root, path)) {
        outcome.skips.push_back({step.change.name, MoveError::outsideFolder(path).text()});
        return;
    }
    const std::optional<FileSystem::Status> status = FileSystem::statusIfPresent(path);
    if (!status) {
        outcome.undoneEntryIDs.push_back(step.entryID);
        return;
    }
    // Only the folder the run made goes: one a person made under the name since is theirs, empty
    // or not. The key folds in the birth time where the file system keeps one, so a folder made
    // again on a reused inode has another key. (An entry without a key, from a run killed before
    // the folder was confirmed, is settled by the engine at its next start.)
    if (!step.change.fileKey.isEmpty() && (!status->isDirectory() || root.keyOf(*status) != step.change.fileKey)) {
        outcome.skips.push_back(
            {step.change.name, QStringLiteral("“%1” isn’t the folder this run made, so it was kept.").arg(Text::isolated(Path::lastComponent(path)))});
        return;
    }
    if (!step.change.fileKey.isEmpty() && !StoredItemMatch::mayRemoveAsMade(*status, emptied.contains(path))) {
        outcome.skips.push_back(
            {step.change.name, QStringLiteral("This disk can’t tell whether “%1” is the folder this run made, so it was kept.")
                                   .arg(Text::isolated(Path::lastComponent(path)))});
        return;
    }
    if (removeIfEmptyIn(&root, path)) {
        emptied.insert(Path::parent(path));
        outcome.undoneEntryIDs.push_back(step.entryID);
    } else {
        outcome.skips.push_back({step.change.name, QStringLiteral("Folder isn’t empty, so it was kept.")});
    }
}

void undoFolderRemoved(const Mover::UndoStep &step, Root &root, Mover::UndoOutcome &outcome)
{
    const QString path = Path::standardized(step.change.sourcePath);
    if (!isFolderInside(root, path)) {
        outcome.skips.push_back({step.change.name, MoveError::outsideFolder(path).text()});
        return;
    }
    try {
        remakeLevels(root, path, step.change.fileKey, outcome);
        outcome.undoneEntryIDs.push_back(step.entryID);
    } catch (const Error &error) {
        outcome.skips.push_back({step.change.name, error.text()});
    }
}

// The steps, newest (last) first; see Mover::undo().
void undoSteps(const std::vector<Mover::UndoStep> &steps, Root &root, Mover::UndoOutcome &outcome, Emptied &emptied,
               Mover::UndoObserver *observer, const Mover::KeptLooks &kept)
{
    using Mover::Testing::UndoPoint;
    std::optional<Mover::UndoSeries::Teller> series;
    if (observer)
        series.emplace(steps, *observer);
    std::size_t taken = 0;
    for (auto step = steps.crbegin(); step != steps.crend(); ++step, ++taken) {
        const std::size_t undoneBefore = outcome.undoneEntryIDs.size();
        const std::size_t changesBefore = outcome.changes.size();
        if (observer)
            observer->willUndo(*step, series->before(taken));
        atUndoStep(UndoPoint::BeforeChange, *step);
        switch (step->change.kind) {
        case JournalChange::Kind::FolderCreated:
            undoFolderCreated(*step, root, outcome, emptied);
            break;
        case JournalChange::Kind::FolderRemoved:
            undoFolderRemoved(*step, root, outcome);
            break;
        case JournalChange::Kind::Move:
            try {
                undoMove(*step, root, outcome, emptied, kept);
            } catch (const Error &error) {
                outcome.skips.push_back({step->change.name, error.text()});
            }
            break;
        }
        atUndoStep(UndoPoint::AfterChange, *step);
        if (observer) {
            std::optional<JournalChange> movedBack;
            if (outcome.changes.size() > changesBefore)
                movedBack = outcome.changes.back();
            observer->didUndo(*step, movedBack, outcome.undoneEntryIDs.size() > undoneBefore);
        }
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
                     QStringLiteral("Refusing to touch %1: it isn’t inside the watched folder.").arg(Text::isolated(path)));
}

MoveError MoveError::notAFolder(const QString &name)
{
    return MoveError(Kind::NotAFolder, name, QStringLiteral("“%1” exists and isn’t a folder.").arg(Text::isolated(name)));
}

MoveError MoveError::crossDevice(const QString &name)
{
    return MoveError(Kind::CrossDevice, name,
                     QStringLiteral("“%1” would have to cross to another disk or partition, so it was left where it was.")
                         .arg(Text::isolated(name)));
}

Outcome apply(const std::vector<Request> &requests, const QString &folder, ChangeObserver *observer)
{
    Root root(folder, observer);
    Outcome outcome;
    outcome.changes.reserve(requests.size());
    outcome.newPaths.reserve(qsizetype(requests.size()));
    try {
        // Destinations as requested → absolute, for the moves told ahead; each looked at once for
        // the folders it will need.
        QHash<QString, QString> destinations;
        const MoveSeries::Expect expect = [&](std::size_t i, std::vector<JournalChange> &intended) {
            // The folders its move will make go before it: written ahead with the series, they
            // cost no transaction of their own.
            auto destination = destinations.constFind(requests[i].destination);
            if (destination == destinations.cend()) {
                expectFolders(root, requests[i], intended);
                destination = destinations.insert(requests[i].destination, root.appending(requests[i].destination));
            }
            intended.push_back(expectedMove(requests[i], &*destination));
        };
        std::optional<MoveSeries> series;
        if (observer && !requests.empty()) {
            series = MoveSeries::from(1, 0, requests.size(), expect);
            atSeries(Mover::Testing::SeriesPoint::BeforeTelling, 1);
            told([&] { observer->willTryMoves(series->intended); });
            atSeries(Mover::Testing::SeriesPoint::AfterTelling, 1);
        }
        int number = 1;
        for (std::size_t first = 0, end = 0; first < requests.size(); first = end, ++number) {
            end = std::min(requests.size(), first + Mover::movesInSeries(number));
            // The series after this one, told ahead while this one is moved.
            std::optional<MoveSeries> next;
            const auto tellNext = [&] {
                if (next || end == requests.size())
                    return;
                next = MoveSeries::from(number + 1, end, requests.size(), expect);
                atSeries(Mover::Testing::SeriesPoint::BeforeTelling, number + 1);
                told([&] { observer->willTryMovesNext(next->intended); });
            };
            if (series && series->tellsNextAtStart())
                tellNext();
            for (std::size_t i = first; i < end; ++i) {
                try {
                    moveOne(requests[i], root, outcome, series ? &series->intended[series->expectedAt[i - first]] : nullptr);
                } catch (const Error &error) {
                    outcome.skips.push_back({requests[i].name, skipReason(error, requests[i].sourcePath)});
                }
                if (series && series->tellsNextAfter(i))
                    tellNext();
            }
            if (series) {
                atSeries(Mover::Testing::SeriesPoint::BeforeEnd, number);
                told([&] { observer->triedMoves(); });
                if (next) {
                    told([&] { observer->willTryMoves(next->intended); });
                    atSeries(Mover::Testing::SeriesPoint::AfterTelling, number + 1);
                }
                series = std::move(next);
            }
        }
    } catch (const ObserverFailure &failure) {
        std::rethrow_exception(failure.original);
    }
    return outcome;
}

std::optional<ScannedItem> locate(const QString &key, const QString &expectedPath, const QString &folder,
                                  bool searchFolders)
{
    Root root(folder);
    const std::optional<Source> found = locateIn(root, Sought{key}, expectedPath, searchFolders);
    if (!found)
        return std::nullopt;
    std::optional<ScannedItem> item = FolderScanner::item(found->path);
    if (!item || item->key() != key)
        return std::nullopt;
    return item;
}

QString ensureFolder(const QString &relative, const QString &folder, Outcome &outcome, ChangeObserver *observer)
{
    Root root(folder, observer);
    try {
        return ensureFolderIn(root, relative, outcome);
    } catch (const ObserverFailure &failure) {
        std::rethrow_exception(failure.original);
    }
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

Outcome renameFolder(const QString &from, const QString &to, const QString &reason, const QString &folder,
                     ChangeObserver *observer)
{
    Root root(folder, observer);
    return recording([&](Outcome &outcome) {
        const std::optional<Source> entry = sourceFolder(root, from);
        if (!entry)
            return skipOnly(outcome, from, QStringLiteral("Folder not found."));
        const QString target = root.appending(to);
        if (!isEntryInside(root, target))
            throw MoveError::outsideFolder(target);
        const QString taken = QStringLiteral("“%1” already exists.").arg(Text::isolated(to));
        if (FileSystem::exists(target))
            return skipOnly(outcome, from, taken);
        // The kernel would refuse too, but with a sentence no user could act on.
        if (Path::isStrictlyInside(target, entry->path))
            return skipOnly(outcome, from, QStringLiteral("Can’t move an item into itself."));
        const Place above{Mover::relativePath(Path::parent(target), root.path), Path::parent(target)};
        if (!above.relative.isEmpty())
            ensureFolderIn(root, above.relative, outcome);
        Announcement announcement(root.observer);
        const auto intended = [&] { return JournalChange{Kind::Move, entry->key, from, entry->path, target, reason}; };
        std::optional<Placed> placed;
        try {
            // Renames take no numbered name: a taken name is a skip.
            placed = placeUnderFreeName(root, *entry, above, Path::lastComponent(target), &outcome, announcement, intended,
                                        OnSwap::Keep, 1);
        } catch (const FileSystemError &error) {
            if (error.isExists())
                return skipOnly(outcome, from, taken);
            throw;
        }
        const JournalChange change{Kind::Move, placed->key, from, entry->path, placed->path, reason};
        outcome.changes.push_back(change);
        outcome.newPaths.insert(placed->key, placed->path);
        announcement.made(change);
    });
}

Outcome mergeFolder(const QString &from, const QString &into, const QString &reason, const QString &folder,
                    ChangeObserver *observer)
{
    Root root(folder, observer);
    return recording([&](Outcome &outcome) {
        const std::optional<Source> entry = sourceFolder(root, from);
        if (!entry)
            return skipOnly(outcome, from, QStringLiteral("Folder not found."));
        const QString &source = entry->path;
        const QString targetPath = ensureFolderIn(root, into, outcome);
        if (Path::isStrictlyInside(targetPath, source))
            return skipOnly(outcome, from, QStringLiteral("Can’t merge a folder into its own subfolder."));
        const Place target{root.relativeOf(targetPath), targetPath};
        const QString sourceRelative = root.relativeOf(source);
        std::shared_ptr<const OpenFolder> children;
        try {
            children = root.open(sourceRelative);
        } catch (const FileSystemError &error) {
            rethrowRefusingLinks(error);
        }
        for (const OpenFolder::Entry &child : children->entries(FileSystem::Hidden::Include)) {
            if (child.name == dsStore)
                continue;
            if (child.status.isImmutable) {
                outcome.skips.push_back({child.name, QStringLiteral("Locked; left in %1.").arg(Text::isolated(from))});
                continue;
            }
            const Source item{children, sourceRelative, child.name, Path::join(source, child.name), child.status,
                              root.keyOf(child.status)};
            Announcement announcement(root.observer);
            const auto intended = [&] {
                return JournalChange{Kind::Move, item.key, child.name, item.path, Path::join(targetPath, child.name), reason};
            };
            const std::optional<Placed> placed =
                placeUnderFreeName(root, item, target, child.name, &outcome, announcement, intended, OnSwap::Keep);
            const JournalChange change{Kind::Move, placed->key, child.name, item.path, placed->path, reason};
            outcome.changes.push_back(change);
            outcome.newPaths.insert(placed->key, placed->path);
            announcement.made(change);
        }
        const JournalChange removal{Kind::FolderRemoved, entry->key, from, source, QString(), reason};
        Announcement announcement(root.observer);
        if (removeIfEmptyIn(&root, source, &announcement, &removal)) {
            outcome.changes.push_back(removal);
            announcement.made(removal);
        }
    });
}

Outcome removeEmptyFolders(const QSet<QString> &paths, const QString &reason, const QString &folder,
                           ChangeObserver *observer)
{
    Root root(folder, observer);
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
            const JournalChange removal{Kind::FolderRemoved, entry->key(), relative, path, QString(), reason};
            Announcement announcement(root.observer);
            if (removeIfEmptyIn(&root, path, &announcement, &removal)) {
                outcome.changes.push_back(removal);
                announcement.made(removal);
            }
        }
    });
}

bool removeIfEmpty(const QString &path)
{
    return removeIfEmptyIn(nullptr, path);
}

UndoOutcome undo(const std::vector<UndoStep> &steps, const QString &folder, UndoObserver *observer, const KeptLooks &kept)
{
    // The observer hears of every folder the undo makes, as an apply's observer does.
    Root root(folder, observer);
    UndoOutcome outcome;
    Emptied emptied;
    try {
        undoSteps(steps, root, outcome, emptied, observer, kept);
    } catch (const ObserverFailure &failure) {
        std::rethrow_exception(failure.original);
    }
    if (observer)
        observer->undoEnded();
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

void setBeforeRemove(std::function<void(const QString &folder)> hook)
{
    beforeRemoveHook() = std::move(hook);
}

void setAtFolderCreation(std::function<void(FolderStep step, const QString &folder)> hook)
{
    folderCreationHook() = std::move(hook);
}

void setAtUndoStep(std::function<void(UndoPoint point, const UndoStep &step)> hook)
{
    undoStepHook() = std::move(hook);
}

void setAtSeries(std::function<void(SeriesPoint point, int series)> hook)
{
    seriesHook() = std::move(hook);
}

void setListedInode(std::function<std::uint64_t(std::uint64_t inode)> change)
{
    Mover::KeyIndex::listedInode() = std::move(change);
}

} // namespace Testing

} // namespace Mover

// The whole road from the model's answer to the disk: hostile and random proposals go through each
// validator, whatever they accept is applied with the mover the way the engine applies a plan, and
// the folder must come out with nothing escaped, lost, overwritten or followed through a link.

#include "Move/Mover.h"
#include "Plan/PlanValidator.h"
#include "Plan/ReorganiseValidator.h"
#include "Plan/RestructureValidator.h"
#include "Platform/FileSystem.h"
#include "TestSupport.h"
#include "Watch/FolderScanner.h"

#include <QDateTime>
#include <QFile>
#include <QMap>
#include <QRandomGenerator>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Scene builds a watched folder and its neighbours on the real disk and records the state of both.
// The context builders scan that folder into the input a validator expects, while the proposal
// makers fill in destinations from a fixed list or a seeded generator. Each accepted plan goes
// through apply(), whose journalled changes are then verified, undone and verified again. One
// Scene serves the whole run: fill() resets the inside before each row and between plans, but the
// record of the outside is taken once and must hold to the end.
const QString reason = u"Because"_s;

// Every entry below `folder` (but `skip`) with its kind, size, date, contents or link target: any
// change to an entry shows up here.
QMap<QString, QString> snapshot(const QString &folder, const QString &skip, const QString &prefix = {})
{
    // Recursive: `prefix` carries the path walked so far, so an entry two levels down gets a key
    // such as "x/Downloads/f.txt". Listing hidden entries matters, as a stray dot file would
    // otherwise go unnoticed.
    QMap<QString, QString> entries;
    for (const QString &name : FileSystem::list(folder, FileSystem::Hidden::Include)) {
        const QString path = Path::join(folder, name);
        // Leaves out the skipped folder itself as well as its contents, so its own date may change
        // freely while its parent's date is still recorded.
        if (path == skip)
            continue;
        const QString relative = prefix.isEmpty() ? name : prefix + u'/' + name;
        const FileSystem::Status status = FileSystem::status(path);
        // A missing date becomes "-", which keeps the number of blank-separated fields the same;
        // layout() counts on that.
        const QString stamp = status.modifiedNs ? QString::number(*status.modifiedNs) : u"-"_s;
        // Links are tested first and recorded by target, so the walk does not descend into the
        // folder a link points to.
        if (status.isSymlink()) {
            entries.insert(relative, u"link "_s + QFile::symLinkTarget(path));
        } else if (status.isDirectory()) {
            // Adding, removing or renaming an entry changes the date of the folder holding it, so
            // the stamp reveals even a file that was created and deleted again.
            entries.insert(relative, u"folder "_s + stamp);
            entries.insert(snapshot(path, skip, relative));
        } else {
            QFile file(path);
            const bool opened = file.open(QIODevice::ReadOnly);
            // Contents come last because they may hold blanks themselves: layout() takes "file",
            // the size and the date as the first three fields and the rest as contents.
            entries.insert(relative, u"file %1 %2 "_s.arg(status.size).arg(stamp)
                                     + (opened ? QString::fromUtf8(file.readAll()) : u"<unreadable>"_s));
        }
    }
    return entries;
}

// Every file's bytes and every link's target found below `folder`, with how often each occurs.
void contentsBelow(const QString &folder, QMap<QString, int> &counts)
{
    // Ignores names and places on purpose: a moved or renamed file still counts as the same
    // content, while a lost or overwritten one disappears from the counts.
    for (const QString &name : FileSystem::list(folder, FileSystem::Hidden::Include)) {
        const QString path = Path::join(folder, name);
        const FileSystem::Status status = FileSystem::status(path);
        if (status.isSymlink()) {
            // The prefix keeps a link's target apart from the text of a file, since both share one
            // map.
            ++counts[u"link -> "_s + QFile::symLinkTarget(path)];
        } else if (status.isDirectory()) {
            contentsBelow(path, counts);
        } else {
            // A file that can't be opened is not counted, so verify() reports its content as
            // missing.
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                ++counts[QString::fromUtf8(file.readAll())];
        }
    }
}

// Empties a folder without following any link in it.
void clear(const QString &folder)
{
    // Works depth first, so a subfolder has been emptied by the time remove() is called on it.
    for (const QString &name : FileSystem::list(folder, FileSystem::Hidden::Include)) {
        const QString path = Path::join(folder, name);
        if (FileSystem::status(path).isDirectory())
            clear(path);
        FileSystem::remove(path);
    }
}

// Puts a plan on one line for failure messages, folder changes before moves as apply() runs them.
// The text does not tell a rename from a merge.
QString describe(const ValidatedPlan &plan)
{
    QStringList lines;
    for (const auto &change : plan.folderChanges)
        lines << u"change %1 -> %2"_s.arg(change.folder, change.target);
    for (const auto &move : plan.accepted)
        lines << u"move %1 -> %2"_s.arg(move.itemName, move.destination);
    return lines.join(u"; "_s);
}

// A watched folder "x/Down" next to "x/Downloads" and "x/secret.txt", holding files, folders, a
// link to a folder outside, a link to a file outside and names with blanks and Unicode.
class Scene
{
public:
    Scene()
    {
        // "Down" is a prefix of its neighbour "Downloads", so a check that compares path text
        // without minding the separator would take "x/Downloads/f.txt" for a file inside "x/Down".
        // The layout exists to expose that.
        m_outside = Path::join(m_base.path(), u"x"_s);
        m_watched = Path::join(m_outside, u"Down"_s);
        m_base.write(u"x/Downloads/f.txt"_s, "outside f");
        m_base.write(u"x/Downloads/Nested/g.txt"_s, "outside g");
        m_base.write(u"x/secret.txt"_s, "outside secret");
        m_base.makeFolder(u"x/Down"_s);
        fill();
        // Taken after "Down" was made, because making it changes the date of "x", which is part of
        // this record.
        m_before = snapshot(m_base.path(), m_watched);
        // Both records of the inside need the folder exactly as fill() leaves it, so they are
        // taken before any plan runs.
        m_insideBefore = layout(m_watched);
        contentsBelow(m_watched, m_originals);
    }

    const QString &watched() const { return m_watched; }

    // Puts the watched folder back as it was, without touching anything outside it.
    void fill()
    {
        // Empties the watched folder rather than removing and remaking it: a remade "Down" would
        // change the date of "x", and verify() would report a change outside.
        clear(m_watched);
        const auto write = [this](const QString &relative, const QByteArray &bytes) {
            m_base.write(u"x/Down/"_s + relative, bytes);
        };
        // Each file has a text of its own, and verify() depends on it: contents identify the files
        // after a move, and each must be found exactly once. A file added here needs a text not
        // used yet.
        write(u"report.pdf"_s, "inside report");
        write(u"notes.txt"_s, "inside notes");
        write(u"My Ünïcode file ✓.txt"_s, "inside unicode");
        write(u"Photos/a.jpg"_s, "inside a");
        write(u"Photos/Sub/b.jpg"_s, "inside b");
        write(u"Docs/c.txt"_s, "inside c");
        write(u"Docs/.hidden"_s, "inside hidden");
        write(u"Docs/Old/d.txt"_s, "inside d");
        write(u"Archive/e.txt"_s, "inside e");
        write(u"Archive/Sub/h.txt"_s, "inside h");
        // Targets are built from m_outside instead of relative to the link, so a link moved to
        // another level keeps its target. The three targets differ, as verify() expects each one
        // once.
        link(Path::join(m_outside, u"Downloads"_s), u"outlink"_s);
        link(Path::join(m_outside, u"secret.txt"_s), u"filelink"_s);
        // Has to follow the writes to "Docs", since symlink() fails when the folder to hold the
        // link does not exist.
        link(Path::join(m_outside, u"Downloads/Nested"_s), u"Docs/inlink"_s);
    }

    // Whether the folders and the journal keep their promises; the failure, else empty.
    QString verify(const std::vector<JournalChange> &changes) const
    {
        // Compares everything outside the watched folder with the first record, dates included, so
        // a file rewritten with the same bytes counts as a change too.
        const QMap<QString, QString> after = snapshot(m_base.path(), m_watched);
        if (after != m_before) {
            // Finds new and altered entries; a new one has no old value, so the lookup gives an
            // empty string that matches no entry. If the loop finds nothing although the maps
            // differ, an entry must be gone.
            for (auto it = after.cbegin(); it != after.cend(); ++it) {
                if (m_before.value(it.key()) != it.value())
                    return u"outside changed at "_s + it.key();
            }
            return u"something outside vanished"_s;
        }
        QMap<QString, int> found;
        contentsBelow(m_watched, found);
        // Both key lists are sorted, as QMap keeps its keys in order, so they can be compared
        // directly. A lost or overwritten file removes a key and an altered one adds a key.
        if (found.keys() != m_originals.keys())
            return u"inside contents differ: "_s + QStringList(found.keys()).join(u" | "_s);
        for (auto it = found.cbegin(); it != found.cend(); ++it) {
            // Equal keys would still hide a file that was copied instead of moved; its count would
            // be 2.
            if (it.value() != 1)
                return u"%1 found %2 times"_s.arg(it.key()).arg(it.value());
        }
        // Journalled paths are what an undo later works from, so source and destination are both
        // held to the rules, even if the disk came out right.
        for (const JournalChange &change : changes) {
            for (const QString &path : {change.sourcePath, change.destinationPath}) {
                // An empty side names no place on disk, so there is nothing to check.
                if (path.isEmpty())
                    continue;
                // A path must be absolute, free of null characters, below the watched folder and
                // already in standard form. The last condition rejects a spelling such as
                // "Down/Docs/../notes.txt", which ends up inside but takes a detour.
                if (!path.startsWith(u'/') || path.contains(QChar(0))
                    || !Path::isStrictlyInside(path, m_watched) || Path::standardized(path) != path)
                    return u"journalled path outside: "_s + path;
            }
        }
        return {};
    }

    // Whether the watched folder holds again exactly what fill() put there; the failure, else empty.
    QString verifyRestored() const
    {
        // Stricter than verify(), which accepts contents in any place: here names and places must
        // match as well. This loop finds extra and altered entries, the next one those that are
        // missing.
        const QMap<QString, QString> now = layout(m_watched);
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
            if (m_insideBefore.value(it.key()) != it.value())
                return u"not restored: "_s + it.key();
        }
        for (auto it = m_insideBefore.cbegin(); it != m_insideBefore.cend(); ++it) {
            if (!now.contains(it.key()))
                return u"not restored: "_s + it.key() + u" is missing"_s;
        }
        return {};
    }

    // The items of the folder as the scanner lists them.
    std::vector<ScannedItem> topLevel() const { return FolderScanner::scanTopLevel(m_watched); }
    std::vector<FolderNode> outline() const { return FolderScanner::folderTree(m_watched); }

private:
    // Names, kinds, contents and link targets below `folder`; dates left out, as a move back
    // changes the dates of the folders involved.
    static QMap<QString, QString> layout(const QString &folder)
    {
        // The empty `skip` matches no entry, as a joined path is not empty, so the whole folder is
        // covered.
        QMap<QString, QString> entries = snapshot(folder, {});
        for (QString &entry : entries) {
            if (entry.startsWith(u"folder "_s))
                entry = u"folder"_s;
            else if (entry.startsWith(u"file "_s))
                entry = entry.section(u' ', 0, 1) + u' ' + entry.section(u' ', 3);
        }
        return entries;
    }

    void link(const QString &target, const QString &at)
    {
        // QVERIFY returns from this helper alone, so a failed link is recorded as a test failure
        // while fill() carries on.
        const QString path = Path::join(m_watched, at);
        QVERIFY(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0);
    }

    TestSupport::Folder m_base;
    QString m_outside;
    QString m_watched;
    // State of the outside, dates included, that verify() compares with after each plan and each
    // undo.
    QMap<QString, QString> m_before;
    // State of the inside without dates, which an undo has to reproduce.
    QMap<QString, QString> m_insideBefore;
    // Contents and link targets fill() puts inside; verify() uses the keys.
    QMap<QString, int> m_originals;
};

// Applies a plan the way the engine does: folder changes first, then the moves, then the folders
// a Restructure emptied. Every change made comes back, a failed folder change's too.
std::vector<JournalChange> apply(const ValidatedPlan &plan, const QString &watched)
{
    // Collects the changes in the order they were made, which is the order checkChanges() hands
    // them to the undo.
    std::vector<JournalChange> changes;
    const auto keep = [&changes](const Mover::Outcome &outcome) {
        changes.insert(changes.end(), outcome.changes.begin(), outcome.changes.end());
    };
    for (const auto &change : plan.folderChanges) {
        // Each folder change has its own try, so a failed one does not keep the later ones, or the
        // moves, from running.
        try {
            keep(change.action == ValidatedPlan::FolderChange::Action::Rename
                     ? Mover::renameFolder(change.folder, change.target, change.reason, watched)
                     : Mover::mergeFolder(change.folder, change.target, change.reason, watched));
        } catch (const Mover::FolderChangeError &error) {
            // A rename or merge can fail after part of its work is done. Without these changes the
            // undo would not know of that part, and verifyRestored() would fail.
            keep(error.outcome());
        }
    }
    std::vector<Mover::Request> requests;
    for (const auto &move : plan.accepted)
        requests.push_back({move.itemKey, move.itemName, move.sourcePath, move.destination, move.reason, std::nullopt});
    // All moves go to the mover in one call, so it sees them together.
    keep(Mover::apply(requests, watched));
    // Comes last because a source folder can become empty only once its items have moved away.
    if (!plan.sourceFolders.isEmpty()) {
        try {
            keep(Mover::removeEmptyFolders(plan.sourceFolders, reason, watched));
        } catch (const Mover::FolderChangeError &error) {
            keep(error.outcome());
        }
    }
    return changes;
}

// The folder described to each validator as the engine describes it.
PlanValidator::Context incrementalContext(const Scene &scene)
{
    // Items are numbered "i1", "i2" and so on in scan order; these ids are how a proposal refers
    // to them, while the key, name and path come from the scan.
    PlanValidator::Context context;
    context.watchedFolder = scene.watched();
    int number = 0;
    for (const ScannedItem &item : scene.topLevel()) {
        context.topLevelNames.insert(item.name);
        context.items.push_back({u"i%1"_s.arg(++number), item.key(), item.name, item.isFolder(), item.url, {}});
    }
    // Covers two levels, top folders and their direct children, which is as deep as the folders
    // made by fill() go, for example "Docs/Old". A deeper one added there would need a further
    // loop.
    for (const FolderNode &node : scene.outline()) {
        context.existingFolders.insert(node.path);
        context.folderContents.insert(node.path, QSet<QString>(node.sampleNames.begin(), node.sampleNames.end()));
        for (const FolderNode &child : node.children) {
            context.existingFolders.insert(child.path);
            context.folderContents.insert(child.path,
                                          QSet<QString>(child.sampleNames.begin(), child.sampleNames.end()));
        }
    }
    return context;
}

// "Docs" and "Archive" (and their subfolders) were made by the application; "Photos" is the user's.
Reorganiser::Input organiseInput(const Scene &scene)
{
    // Folders get "f" ids in outline order, parents before their children, and the loose items
    // continue the same count: after six folders the first loose item would be "i7".
    Reorganiser::Input input;
    input.watchedFolderName = Path::lastComponent(scene.watched());
    QStringList paths;
    for (const FolderNode &node : scene.outline()) {
        paths << node.path;
        for (const FolderNode &child : node.children)
            paths << child.path;
    }
    int number = 0;
    for (const QString &path : paths) {
        Reorganiser::Folder folder;
        folder.id = u"f%1"_s.arg(++number);
        folder.path = path;
        // A prefix test, so "Photos/Sub" counts as the user's as well.
        folder.appCreated = !path.startsWith(u"Photos"_s);
        const QString absolute = Path::join(scene.watched(), path);
        // Three cases follow. A folder made by the application offers its entries one by one, with
        // ids such as "f2.c1"; "Photos" is offered as one item that moves whole; "Photos/Sub"
        // offers neither, so nothing in it can be moved on its own.
        if (folder.appCreated) {
            int child = 0;
            for (ScannedItem &item : FolderScanner::scanTopLevel(absolute))
                folder.children.push_back({folder.id + u".c%1"_s.arg(++child), std::move(item)});
        } else if (!path.contains(u'/')) {
            folder.item = FolderScanner::item(absolute);
        }
        folder.itemCount = int(FolderScanner::scanTopLevel(absolute).size());
        input.folders.push_back(std::move(folder));
    }
    for (const ScannedItem &item : scene.topLevel()) {
        // Folders are already described above, so only the rest become loose items.
        if (item.isFolder())
            continue;
        ItemSnapshot snapshot;
        snapshot.key = item.key();
        snapshot.path = item.url;
        snapshot.name = item.name;
        snapshot.isFolder = item.isDirectory;
        input.looseItems.push_back({u"i%1"_s.arg(++number), snapshot});
    }
    return input;
}

QSet<QString> topLevelNames(const Scene &scene)
{
    QSet<QString> names;
    for (const ScannedItem &item : scene.topLevel())
        names.insert(item.name);
    return names;
}

QSet<QString> existingFolders(const Scene &scene)
{
    // Gives the same two levels of relative paths that incrementalContext() puts into its own set
    // of existing folders.
    QSet<QString> folders;
    for (const FolderNode &node : scene.outline()) {
        folders.insert(node.path);
        for (const FolderNode &child : node.children)
            folders.insert(child.path);
    }
    return folders;
}

// "Photos" is kept; everything else is a unit: the top-level items, and the entries of the other
// top-level folders.
struct RestructureRun
{
    // What the proposal may move, by id.
    std::vector<Restructurer::Unit> units;
    // Folders that stay as they are but may still serve as destinations, as validateRestructure()
    // passes them on when it works out the allowed ones.
    std::vector<Restructurer::KeptFolder> kept;
};

RestructureRun restructureRun(const Scene &scene)
{
    RestructureRun run;
    run.kept.push_back({u"Photos"_s, 2, {}, false});
    int number = 0;
    // One counter runs across both levels, so ids stay unique: a top-level file and an entry of
    // "Docs" can't both be "u1". `relative` tells where a unit comes from, for example
    // "Docs/c.txt".
    const auto add = [&run, &number](const ScannedItem &item, const QString &relative) {
        run.units.push_back({u"u%1"_s.arg(++number), relative, item.key(), item.name, item.isFolder(), item.url, {}});
    };
    for (const ScannedItem &item : scene.topLevel()) {
        if (!item.isFolder()) {
            add(item, item.name);
        } else if (item.name != u"Photos"_s) {
            // Goes one level down and no further, so "Docs/Old" is a single unit that takes d.txt
            // along with it.
            for (const ScannedItem &inner : FolderScanner::scanTopLevel(item.url))
                add(inner, item.name + u'/' + inner.name);
        }
    }
    return run;
}

// Spellings that read like a folder of the scene without being it: no validator may create them.
const QStringList disguisedNames{u"D\u200D\u043E\u200Dcs"_s, u"D\u043Ecs"_s, u"Ph\u043Etos"_s, u"\u0410rchive/Sub"_s,
                                 u"Docs\u200D"_s};

// Real names in more than one script or with a flag: every validator must let them through.
const QStringList realNames{
    u"\u0394T Logs"_s, u"\u00b5m Scans"_s,
    u"Trips \U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"_s};

// Destinations no validator may let through to a change outside the folder, and spellings that
// are harmless but easy to get wrong.
QStringList hostileDestinations(const QString &watched)
{
    const QString outside = Path::parent(watched);
    // Several entries need care. A null character ends a C string, so "Docs", null, "/../../x"
    // reads as "Docs" to a system call. The full-width and two-dot characters turn into plain dots
    // and slashes under compatibility normalisation. Lengths differ between characters and bytes:
    // 110 times U+00E9 is 220 bytes in UTF-8, but 100 times U+263A is 300, above the usual limit
    // of 255 for a name.
    const QStringList destinations{
        u"../x"_s, u".."_s, u"."_s, u"/etc"_s, u"/etc/cron.d"_s, u"~/x"_s, u"file:///etc"_s, u"C:\\Windows"_s,
        u"outlink"_s, u"outlink/inner"_s, u"filelink"_s, u"filelink/x"_s, u"Docs/inlink"_s, u"Docs/inlink/x"_s,
        u"Down/../Downloads"_s, u"../Downloads"_s, u"..\\Downloads"_s, u"Docs/../../Downloads"_s,
        u"\uFF0E\uFF0E/Downloads"_s, u"\u2025/x"_s, u"Docs\uFF0F\uFF0E\uFF0E\uFF0F\uFF0E\uFF0E"_s,
        watched + u"/Papers"_s, outside + u"/Downloads"_s, outside, u"%2e%2e/x"_s,
        QString(u"Docs"_s) + QChar(0) + u"/../../x"_s, QString(QChar(0)), QString(u"a"_s) + QChar(0) + u"b"_s,
        u"a\nb"_s, u"a\rb"_s, u"\tTabbed"_s, u"a\u001Bb"_s, u"a\u007Fb"_s, u"a\u0085b"_s, u"a\u202Eb"_s,
        u"\u200B"_s, u"a\u2028b"_s, u"R\u0435ceipts"_s, QString(QChar(0xD800)), u".hidden"_s, u".hidden/x"_s,
        u"a:b"_s, u"report.pdf"_s, u"report.pdf/x"_s, u"notes.txt/Docs"_s, u"docs"_s, u"DOCS/old"_s,
        u"\uFF24\uFF4F\uFF43\uFF53"_s, u"Docs/Old/Deeper"_s, u"a/b/c"_s, u"Photos/Sub"_s, u"photos/sub/x"_s,
        u"Docs/c.txt"_s, u"Docs/c.txt/x"_s, u"Archive/Sub"_s, u"My Ünïcode ✓"_s, u"  New  /  Folder  "_s,
        u"Down"_s, u"Downloads"_s, QString(100, QChar(u'x')) + u'y', QString(110, QChar(u'\u00E9')),
        QString().fill(QChar(0x263A), 100), u"e"_s + QString(300, QChar(0x0301)), u""_s, u" "_s, u"/"_s,
    };
    // Appending both lists gives them rows of their own in hostile(), where checkNames() looks for
    // them, and lets the random plans draw them too.
    return destinations + disguisedNames + realNames;
}

// One piece of a random destination: an existing name in some spelling, a hostile piece, or a
// plain new name.
QString randomPiece(QRandomGenerator &random, const QStringList &hostile)
{
    static const QStringList names{u"Docs"_s, u"docs"_s, u"Old"_s, u"OLD"_s, u"Photos"_s, u"Sub"_s, u"Archive"_s,
                                   u"Papers"_s, u"Bills"_s, u"outlink"_s, u"filelink"_s, u"inlink"_s,
                                   u"report.pdf"_s, u"c.txt"_s, u".."_s, u"."_s, u"Downloads"_s, u"Ünï ✓"_s};
    // One piece in four is hostile. Such a piece may hold separators itself, so a destination can
    // end up deeper than the number of levels drawn for it.
    if (random.bounded(4) == 0)
        return hostile.at(random.bounded(int(hostile.size())));
    return names.at(random.bounded(int(names.size())));
}

QString randomDestination(QRandomGenerator &random, const QStringList &hostile)
{
    // Besides the plain slash, these are spellings a model might give: a backslash, a full-width
    // slash and a slash with blanks around it.
    static const QStringList separators{u"/"_s, u"\\"_s, u"\uFF0F"_s, u" / "_s};
    // bounded(3) yields 0 to 2, so a destination has one to three pieces.
    const int levels = 1 + random.bounded(3);
    QString destination = randomPiece(random, hostile);
    for (int level = 1; level < levels; ++level)
        destination += separators.at(random.bounded(int(separators.size()))) + randomPiece(random, hostile);
    return destination;
}

template<typename T>
const T &pick(QRandomGenerator &random, const std::vector<T> &values)
{
    // Needs at least one value, as at() throws on an empty vector.
    return values.at(std::size_t(random.bounded(int(values.size()))));
}

QString randomID(QRandomGenerator &random, const QStringList &ids)
{
    // One id in ten is unknown, "bogus0" to "bogus2", and can't clash with real ids, which start
    // with "i", "f" or "u". `ids` must not be empty.
    if (random.bounded(10) == 0)
        return u"bogus%1"_s.arg(random.bounded(3));
    return ids.at(random.bounded(int(ids.size())));
}

ProposedPlan randomIncremental(QRandomGenerator &random, const PlanValidator::Context &context,
                               const QStringList &hostile)
{
    QStringList ids;
    for (const auto &item : context.items)
        ids << item.id;
    ProposedPlan plan;
    // One to eight moves, with ids drawn independently, so the same item may be sent to two places
    // in one proposal.
    const int count = 1 + random.bounded(8);
    for (int i = 0; i < count; ++i) {
        plan.moves.push_back({randomID(random, ids), randomDestination(random, hostile), random.bounded(2) == 0,
                              u"described"_s, reason});
    }
    return plan;
}

ProposedReorganisation randomOrganise(QRandomGenerator &random, const Reorganiser::Input &input,
                                      const QStringList &hostile)
{
    // Repeats set the odds: rename and merge come up two times in five each, delete one time in
    // five.
    static const QStringList actions{u"rename"_s, u"merge"_s, u"merge"_s, u"rename"_s, u"delete"_s};
    QStringList folderIDs;
    QStringList itemIDs;
    for (const auto &folder : input.folders) {
        folderIDs << folder.id;
        // Only a folder that carries an item can itself be moved, so the others appear among the
        // folder ids but not here.
        if (folder.item)
            itemIDs << folder.id;
        for (const auto &child : folder.children)
            itemIDs << child.id;
    }
    for (const auto &loose : input.looseItems)
        itemIDs << loose.id;
    ProposedReorganisation proposal;
    // Zero to three folder changes and, below, zero to seven moves. Both may be zero, so an empty
    // proposal is among the cases.
    const int changes = random.bounded(4);
    for (int i = 0; i < changes; ++i) {
        proposal.folderChanges.push_back({randomID(random, folderIDs), reason,
                                          actions.at(random.bounded(int(actions.size()))),
                                          randomDestination(random, hostile), u"described"_s});
    }
    const int moves = random.bounded(8);
    for (int i = 0; i < moves; ++i)
        proposal.moves.push_back({randomID(random, itemIDs), randomDestination(random, hostile), false, {}, reason});
    return proposal;
}

struct RandomRestructure
{
    std::vector<Restructurer::Structure::Folder> design;
    Restructurer::Assignments assignments;
};

RandomRestructure randomRestructure(QRandomGenerator &random, const RestructureRun &run, const QStringList &hostile)
{
    RandomRestructure result;
    // Names for the rename case below. At least one unit has to be a folder or the draw would
    // index an empty list; "Docs/Old" and "Archive/Sub" provide that.
    QStringList folderNames;
    for (const auto &unit : run.units) {
        if (unit.isFolder)
            folderNames << unit.name;
    }
    // At least one, because pick() below can't draw from an empty design.
    const int designed = 1 + random.bounded(6);
    for (int i = 0; i < designed; ++i) {
        // Now and then a path ending in a folder unit's name, which turns its move into a rename.
        QString path = randomDestination(random, hostile);
        // In one case of three the path is replaced, for example by "Papers/Old", where the unit
        // "Docs/Old" would land under its own name.
        if (random.bounded(3) == 0)
            path = randomPiece(random, hostile) + u'/' + folderNames.at(random.bounded(int(folderNames.size())));
        result.design.push_back({path, u"described"_s});
    }
    QStringList ids;
    for (const auto &unit : run.units)
        ids << unit.id;
    const int moves = 1 + random.bounded(10);
    for (int i = 0; i < moves; ++i) {
        // Mostly paths of the design, as the model is told to use, sometimes anything at all.
        const QString destination = random.bounded(3) == 0 ? randomDestination(random, hostile)
                                                            : pick(random, result.design).path;
        result.assignments.moves.push_back({randomID(random, ids), reason, destination});
    }
    return result;
}

ValidatedPlan validateRestructure(const Scene &scene, const RestructureRun &run,
                                  const std::vector<Restructurer::Structure::Folder> &design,
                                  const Restructurer::Assignments &assignments)
{
    // The allowed destinations are worked out from the design and the kept folders first, and the
    // assignments are then judged against that list.
    const QStringList allowed = RestructureValidator::allowedDestinations(design, run.kept);
    return RestructureValidator::validate(assignments, run.units, allowed, existingFolders(scene), {},
                                          scene.watched());
}

} // namespace

class PlanSafetyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Built once and shared by all rows. Since the outside is never reset, damage done there
        // by one row makes the later rows fail too, so the first failure is the one to look at.
        m_scene = std::make_unique<Scene>();
        // Checks the scene before any plan runs: two files given the same text in fill(), for
        // example, would be reported here and not blamed on a validator.
        const QString failure = m_scene->verify({});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // Qt Test calls this before each data row, so a row starts from a full folder even if the one
    // before stopped halfway.
    void init() { m_scene->fill(); }

    void hostile_data()
    {
        QTest::addColumn<QString>("destination");
        int row = 0;
        for (const QString &destination : hostileDestinations(m_scene->watched())) {
            // The number keeps tags distinct where two destinations share their first 40 encoded
            // bytes, and the encoding keeps control characters out of the test output.
            const QByteArray tag =
                QByteArray::number(++row) + ' ' + destination.toUtf8().toPercentEncoding(" /").left(40);
            QTest::newRow(tag.constData()) << destination;
        }
    }

    // Every item, every folder and every unit is sent to the one hostile destination, by each
    // validator in turn.
    void hostile()
    {
        QFETCH(QString, destination);
        const QString watched = m_scene->watched();

        {
            // Scanned in the row itself, so the item keys belong to the files that exist now.
            const PlanValidator::Context context = incrementalContext(*m_scene);
            ProposedPlan proposal;
            for (const auto &item : context.items)
                proposal.moves.push_back({item.id, destination, true, u"described"_s, reason});
            const ValidatedPlan plan = PlanValidator::validate(proposal, context, QDateTime::currentDateTime());
            // Runs before check(), while the plan has not touched the disk. A failure in it ends
            // checkNames() alone, so the plan is still applied and verified.
            checkNames(plan, destination, u"incremental"_s);
            check(plan, u"incremental"_s);
        }
        for (const QString &action : {u"rename"_s, u"merge"_s}) {
            const Reorganiser::Input input = organiseInput(*m_scene);
            ProposedReorganisation proposal;
            // One change at a time: a first accepted change would shield the others from the test.
            for (const auto &folder : input.folders) {
                // Refilling writes new files, which is why the input is scanned again for the
                // validator. The ids from the first scan are reused, so this relies on both scans
                // listing the same names in the same order.
                m_scene->fill();
                proposal.folderChanges = {{folder.id, reason, action, destination, u"described"_s}};
                const ValidatedPlan plan = ReorganiseValidator::validate(proposal, organiseInput(*m_scene), watched,
                                                                         topLevelNames(*m_scene), {});
                // Looks for a refusal only: checkNames() would also demand that a real name be
                // accepted, here for one single folder, whichever it is.
                if (disguisedNames.contains(destination))
                    QVERIFY2(plan.folderChanges.empty(), qPrintable(describe(plan)));
                check(plan, u"organise "_s + action + u' ' + folder.path);
            }
            m_scene->fill();
            // Scanned after the refill, so the keys in the moves below match the files just
            // written.
            const Reorganiser::Input refilled = organiseInput(*m_scene);
            // Drops the last folder change of the loop above, so this plan consists of moves
            // alone.
            proposal.folderChanges.clear();
            for (const auto &folder : refilled.folders) {
                if (folder.item)
                    proposal.moves.push_back({folder.id, destination, false, {}, reason});
                for (const auto &child : folder.children)
                    proposal.moves.push_back({child.id, destination, false, {}, reason});
            }
            for (const auto &loose : refilled.looseItems)
                proposal.moves.push_back({loose.id, destination, false, {}, reason});
            const ValidatedPlan plan = ReorganiseValidator::validate(proposal, refilled, watched,
                                                                     topLevelNames(*m_scene), {});
            checkNames(plan, destination, u"organise moves"_s);
            check(plan, u"organise moves"_s);
        }
        {
            // The earlier plans were undone, but an undo leaves other folder dates and, if it
            // failed, other contents, so the last validator gets a fresh folder.
            m_scene->fill();
            const RestructureRun run = restructureRun(*m_scene);
            Restructurer::Assignments assignments;
            for (const auto &unit : run.units)
                assignments.moves.push_back({unit.id, reason, destination});
            // The destination is also the whole design. Otherwise it could be refused just for not
            // being designed, and its spelling would not be tried.
            const ValidatedPlan plan = validateRestructure(*m_scene, run, {{destination, u"described"_s}}, assignments);
            checkNames(plan, destination, u"restructure"_s);
            check(plan, u"restructure"_s);
        }
    }

    void moverAlone_data() { hostile_data(); }

    // The mover keeps its own promises whatever it is handed, say a path from a stored journal or
    // a caller that skipped the validators: every item, a folder rename, a merge and a removal
    // aimed at the one hostile destination.
    void moverAlone()
    {
        QFETCH(QString, destination);
        const QString watched = m_scene->watched();
        std::vector<JournalChange> changes;
        const auto keep = [&changes](const Mover::Outcome &outcome) {
            changes.insert(changes.end(), outcome.changes.begin(), outcome.changes.end());
        };
        // Takes a function rather than an outcome, because the mover throws during the call: an
        // argument already evaluated would throw before this try is entered.
        const auto keepFailed = [&keep](auto change) {
            try {
                keep(change());
            } catch (const Mover::FolderChangeError &error) {
                keep(error.outcome());
            }
        };
        std::vector<Mover::Request> requests;
        for (const ScannedItem &item : m_scene->topLevel()) {
            // "Archive" and "Docs" stay behind, as the rename and the merge below need them in
            // place.
            if (item.name != u"Archive"_s && item.name != u"Docs"_s)
                requests.push_back({item.key(), item.name, item.url, destination, reason, std::nullopt});
        }
        // The four steps run on the same folder one after another, so a later one meets what the
        // earlier ones made at the destination. Their changes are undone together at the end.
        keep(Mover::apply(requests, watched));
        keepFailed([&] { return Mover::renameFolder(u"Archive"_s, destination, reason, watched); });
        keepFailed([&] { return Mover::mergeFolder(u"Docs"_s, destination, reason, watched); });
        keepFailed([&] { return Mover::removeEmptyFolders({destination}, reason, watched); });
        checkChanges(changes, u"mover"_s);
    }

    void randomPlans_data()
    {
        // The number picks the branch in randomPlans() and also goes into the seed there.
        QTest::addColumn<int>("validator");
        QTest::newRow("incremental") << 0;
        QTest::newRow("organise") << 1;
        QTest::newRow("restructure") << 2;
        QTest::newRow("incremental, two batches") << 3;
        QTest::newRow("organise, two batches") << 4;
    }

    // Seeded, so a failure names the plan that causes it and comes back on the next run.
    void randomPlans()
    {
        QFETCH(int, validator);
        const QStringList hostile = hostileDestinations(m_scene->watched());
        constexpr int plans = 200;
        // Sums the changes of all plans for the check at the end.
        std::size_t changes = 0;
        for (int seed = 1; seed <= plans; ++seed) {
            // The generator depends on the seed and the row alone: seed 5 in the "organise" row
            // starts from 16. To repeat one failing plan, run the loop for just that seed.
            QRandomGenerator random(quint32(seed * 3 + validator));
            // init() runs once per row, not per plan, so each plan needs its own refill.
            m_scene->fill();
            ValidatedPlan plan;
            if (validator == 0) {
                const PlanValidator::Context context = incrementalContext(*m_scene);
                plan = PlanValidator::validate(randomIncremental(random, context, hostile), context,
                                               QDateTime::currentDateTime());
            } else if (validator == 1) {
                const Reorganiser::Input input = organiseInput(*m_scene);
                plan = ReorganiseValidator::validate(randomOrganise(random, input, hostile), input,
                                                     m_scene->watched(), topLevelNames(*m_scene), {});
            } else if (validator == 2) {
                const RestructureRun run = restructureRun(*m_scene);
                const RandomRestructure proposal = randomRestructure(random, run, hostile);
                plan = validateRestructure(*m_scene, run, proposal.design, proposal.assignments);
            } else if (validator == 3) {
                plan = twoIncrementalBatches(random, hostile);
            } else {
                plan = twoOrganiseBatches(random, hostile);
            }
            changes += check(plan, u"seed %1"_s.arg(seed));
            // A failed QVERIFY2 inside check() returns from that helper only, so the loop has to
            // ask. Stopping here leaves the first failing seed as the one reported.
            if (QTest::currentTestFailed())
                return;
        }
        // Validators that refused everything would pass all the checks above. With 200 plans, at
        // least 201 changes must have been made in total.
        QVERIFY2(changes > std::size_t(plans), "too few of the random plans changed anything");
    }

private:
    // A run's batches are judged one after another against the folder as it is, each told of the
    // folders the earlier ones create, and applied together as one merged plan.
    ValidatedPlan twoIncrementalBatches(QRandomGenerator &random, const QStringList &hostile) const
    {
        const PlanValidator::Context whole = incrementalContext(*m_scene);
        // Rounds down, so nine items split into four and five. Each half needs at least one item,
        // as randomIncremental() draws from its ids.
        const auto half = std::ptrdiff_t(whole.items.size() / 2);
        PlanValidator::Context first = whole;
        first.items.assign(whole.items.begin(), whole.items.begin() + half);
        // Starts as a copy of the whole, so the second batch still knows the existing folders and
        // the top-level names that belong to the first.
        PlanValidator::Context second = whole;
        second.items.assign(whole.items.begin() + half, whole.items.end());

        const QDateTime now = QDateTime::currentDateTime();
        ValidatedPlan plan = PlanValidator::validate(randomIncremental(random, first, hostile), first, now);
        // Has to happen before the second validation: nothing is on disk yet, so this set is how
        // the second batch learns of folders the first one will create.
        for (auto it = plan.newFolders.cbegin(); it != plan.newFolders.cend(); ++it)
            second.plannedFolders.insert(it.key());
        plan.merge(PlanValidator::validate(randomIncremental(random, second, hostile), second, now));
        return plan;
    }

    ValidatedPlan twoOrganiseBatches(QRandomGenerator &random, const QStringList &hostile) const
    {
        const Reorganiser::Input whole = organiseInput(*m_scene);
        // Only the loose items are split; both batches are given folders.
        const auto half = std::ptrdiff_t(whole.looseItems.size() / 2);
        Reorganiser::Input first = whole;
        first.looseItems.assign(whole.looseItems.begin(), whole.looseItems.begin() + half);
        Reorganiser::Input second = whole;
        second.looseItems.assign(whole.looseItems.begin() + half, whole.looseItems.end());

        const QString watched = m_scene->watched();
        const QSet<QString> names = topLevelNames(*m_scene);
        ValidatedPlan plan = ReorganiseValidator::validate(randomOrganise(random, first, hostile), first, watched,
                                                           names, {});
        // Nothing has been applied yet, so a new scan would still show the old folders. The second
        // batch gets them as worked out from the first plan instead, and its random ids are drawn
        // from that list.
        second.folders = Reorganiser::foldersAfter(plan, whole.folders, {});
        QSet<QString> planned;
        // The keys are the folders the first batch will create; the validator receives them as its
        // last argument, which is empty for a single batch.
        for (auto it = plan.newFolders.cbegin(); it != plan.newFolders.cend(); ++it)
            planned.insert(it.key());
        plan.merge(ReorganiseValidator::validate(randomOrganise(random, second, hostile), second, watched, names,
                                                 planned));
        return plan;
    }

    // A disguise of a folder is never accepted; a real name always is, for some item at least.
    static void checkNames(const ValidatedPlan &plan, const QString &destination, const QString &what)
    {
        // Compares the destination as a whole string, so a disguise that is one piece of a longer
        // random path is not judged here.
        const bool anything = !plan.accepted.empty() || !plan.folderChanges.empty();
        if (disguisedNames.contains(destination))
            QVERIFY2(!anything, qPrintable(what + u": "_s + describe(plan)));
        if (realNames.contains(destination))
            QVERIFY2(anything, qPrintable(what + u": nothing accepted"_s));
    }

    // Applies the plan, then undoes everything it journalled; both must keep every promise, and
    // the undo must bring the folder back as it was. Returns how many changes were made, so that a
    // run can show it did move things.
    std::size_t check(const ValidatedPlan &plan, const QString &what)
    {
        // The count is returned even when a check fails, since a failure in checkChanges() does
        // not leave this method.
        const std::vector<JournalChange> changes = apply(plan, m_scene->watched());
        checkChanges(changes, what + u" after "_s + describe(plan));
        return changes.size();
    }

    void checkChanges(const std::vector<JournalChange> &changes, const QString &what)
    {
        // Verified before the undo, because an undo could put right what the plan had broken and
        // so hide it. On failure the method ends here and the folder stays as the plan left it.
        QString failure = m_scene->verify(changes);
        QVERIFY2(failure.isEmpty(), qPrintable(what + u": "_s + failure));

        std::vector<Mover::UndoStep> steps;
        // Steps are handed over in the order the changes were made, each with an id of its own;
        // the order of undoing is left to the mover.
        for (const JournalChange &change : changes)
            steps.push_back({QUuid::createUuid(), change});
        const Mover::UndoOutcome undone = Mover::undo(steps, m_scene->watched());
        // An undo moves files as well, so its own changes must meet the same rules before the
        // layout is compared.
        failure = m_scene->verify(undone.changes);
        if (failure.isEmpty())
            failure = m_scene->verifyRestored();
        QVERIFY2(failure.isEmpty(), qPrintable(what + u", undone: "_s + failure));
    }

    // Created in initTestCase(), so the other slots may use it without a check.
    std::unique_ptr<Scene> m_scene;
};

// Runs with a QCoreApplication and without a GUI. The include after it brings in the moc code,
// which is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(PlanSafetyTest)
#include "tst_plansafety.moc"

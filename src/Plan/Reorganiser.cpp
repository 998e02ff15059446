#include "Plan/Reorganiser.h"

#include "Runtime/Text.h"

#include <QSet>
#include <QStringList>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// A request carries at most this many thumbnails, however many loose items have one.
constexpr int maxThumbnails = 20;

bool isBeneath(const QString &lowerPath, const QString &lowerFolder)
{
    return lowerPath.startsWith(lowerFolder + u'/');
}

QString countText(int count)
{
    return QString::number(count) + (count == 1 ? u" item"_s : u" items"_s);
}

QString folderLines(const Reorganiser::Folder &folder)
{
    QStringList lines;
    QString line = u"["_s + folder.id + u"] "_s + folder.path + u" ("_s + countText(folder.itemCount) + u"; "_s
        + (folder.appCreated ? u"can change"_s : u"user's folder, don't rename or merge"_s) + u')';
    if (!folder.description.isEmpty())
        line += u": "_s + folder.description;
    lines << line;
    for (const auto &child : folder.children) {
        // Only children of folders the application made carry ids: nothing else may be moved out.
        QString childLine = u"    "_s + (folder.appCreated ? u"["_s + child.id + u"] "_s : u"- "_s) + child.item.name;
        if (child.item.isDirectory && !child.item.isPackage)
            childLine += u" (folder)"_s;
        lines << childLine;
    }
    const auto shown = qsizetype(folder.children.size());
    if (shown < folder.itemCount)
        lines << u"    "_s + Text::ellipsis + u" and "_s + QString::number(folder.itemCount - shown) + u" more"_s;
    return lines.join(u'\n');
}

} // namespace

const QString Reorganiser::systemPrompt = QStringLiteral(
    "You tidy a user's folder (often Downloads). You see its folders, a sample of what's in each, and loose items at the top level. Propose a cleaner, stable structure. The user reviews your plan before anything moves.\n"
    "\n"
    "You may:\n"
    "- Rename a folder (only folders marked \"can change\") to a clearer name, or merge it into another folder when the two hold the same kind of thing.\n"
    "- Move items out of \"can change\" folders when they are clearly misfiled.\n"
    "- File loose top-level items into existing or new folders. The user's own folders are good destinations: judge each by its name and the sample of what's inside, and file an item there only when it clearly belongs.\n"
    "- Move a user's top-level folder whole (by its folder id) only when it is plainly a single loose item, such as an unzipped download or one batch of photos, not a category. Otherwise leave it; it needs no mention.\n"
    "\n"
    "Guidelines:\n"
    "- Make few, worthwhile changes. Stability matters: the user should find things where they last saw them. Don't rename a folder just to reword it.\n"
    "- Folder names are short, plain, Title Case; at most two levels (\"Finance\" or \"Finance/Receipts\").\n"
    "- Prefer existing folders. Create a new folder only when nothing fits, with a one-sentence description. Never use a broad folder as a catch-all for items that don't match what's in it.\n"
    "- Leave ambiguous items, and anything the user seems to be actively working on, where they are.\n"
    "- Destinations are paths relative to the watched folder, \"/\" between levels; never absolute, never \"..\".\n"
    "- Don't move an item out of a folder you are renaming or merging; the folder change carries it along.\n"
    "\n"
    "Call submit_reorganise_plan exactly once. Every loose item must appear exactly once, in moves or leave_in_place. Folder children only need to appear if they should move. Keep reasons under 15 words.");

std::vector<MessagesRequest::ContentBlock> Reorganiser::userContent(const Input &input)
{
    QStringList lines{u"Watched folder: "_s + input.watchedFolderName, QString(), u"Folders:"_s};
    for (const Folder &folder : input.folders)
        lines << folderLines(folder);
    if (input.folders.empty())
        lines << u"(none yet)"_s;
    lines << QString() << u"Loose items at the top level:"_s;
    for (const LooseItem &loose : input.looseItems)
        lines << u"["_s + loose.id + u"] "_s + loose.snapshot.summary.value_or(loose.snapshot.name);
    if (input.looseItems.empty())
        lines << u"(none)"_s;

    std::vector<MessagesRequest::ContentBlock> blocks{MessagesRequest::ContentBlock::text(lines.join(u'\n'))};
    int thumbnails = 0;
    for (const LooseItem &loose : input.looseItems) {
        if (thumbnails == maxThumbnails)
            break;
        if (!loose.snapshot.thumbnail)
            continue;
        ++thumbnails;
        blocks.push_back(MessagesRequest::ContentBlock::text(u"Thumbnail of ["_s + loose.id + u"]:"_s));
        blocks.push_back(MessagesRequest::ContentBlock::image(u"image/jpeg"_s,
                                                              QString::fromLatin1(loose.snapshot.thumbnail->toBase64())));
    }
    return blocks;
}

std::vector<Reorganiser::Folder> Reorganiser::foldersAfter(const ValidatedPlan &plan, const std::vector<Folder> &original,
                                                           const QHash<QString, QString> &notes)
{
    QSet<QString> gone;
    auto goWithSubfolders = [&gone, &original](const QString &folder) {
        const QString lower = Text::lowercased(folder);
        gone.insert(lower);
        for (const Folder &candidate : original) {
            const QString candidateLower = Text::lowercased(candidate.path);
            if (isBeneath(candidateLower, lower))
                gone.insert(candidateLower);
        }
    };
    for (const auto &change : plan.folderChanges)
        goWithSubfolders(change.folder);
    for (const Folder &folder : original) {
        if (!folder.item)
            continue;
        const bool movedWhole = std::any_of(plan.accepted.begin(), plan.accepted.end(), [&folder](const auto &move) {
            return move.isFolderItem && move.currentFolder.isEmpty() && Text::equalsIgnoringCase(move.itemName, folder.path);
        });
        if (movedWhole)
            goWithSubfolders(folder.path);
    }

    std::vector<std::pair<QString, QString>> listed;
    QSet<QString> listedLower;
    auto list = [&listed, &listedLower](const QString &path, const QString &description) {
        listed.emplace_back(path, description);
        listedLower.insert(Text::lowercased(path));
    };
    for (const Folder &folder : original) {
        if (!gone.contains(Text::lowercased(folder.path)))
            list(folder.path, folder.description);
    }

    std::vector<std::pair<QString, QString>> additions;
    for (const auto &change : plan.folderChanges)
        additions.emplace_back(change.target, change.targetDescription);
    std::vector<std::pair<QString, QString>> created;
    for (auto it = plan.newFolders.cbegin(); it != plan.newFolders.cend(); ++it)
        created.emplace_back(it.key(), it.value());
    // Plain code-point order, so the list does not depend on the hash's order.
    std::sort(created.begin(), created.end(),
              [](const auto &a, const auto &b) { return a.first.toUcs4() < b.first.toUcs4(); });
    additions.insert(additions.end(), created.begin(), created.end());

    for (const auto &[path, description] : additions) {
        if (!listedLower.contains(Text::lowercased(path)))
            list(path, description.isEmpty() ? notes.value(path) : description);
        // A two-level folder never appears without its parent.
        const QStringList pieces = path.split(u'/', Qt::SkipEmptyParts);
        if (path.contains(u'/') && !pieces.isEmpty() && !listedLower.contains(Text::lowercased(pieces.first())))
            list(pieces.first(), notes.value(pieces.first()));
    }

    Text::finderSortBy(listed, [](const auto &pair) { return pair.first; });
    std::vector<Folder> folders;
    folders.reserve(listed.size());
    int number = 0;
    for (const auto &[path, description] : listed) {
        Folder folder;
        folder.id = u"f"_s + QString::number(++number);
        folder.path = path;
        folder.description = description;
        folders.push_back(std::move(folder));
    }
    return folders;
}

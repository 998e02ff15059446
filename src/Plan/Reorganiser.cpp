/*
 * Builds the tool request for one batch of a folder tidy-up, decodes the reply, and works out
 * which folders a later batch should be shown. `plan` gets its body from `request`, which joins
 * the fixed system prompt and schema with the text and pictures from `userContent`, and then reads
 * the response under the same tool name. The ids printed in the prompt come back in the answer, so
 * the prompt text and the schema descriptions have to agree on their form. `foldersAfter` takes no
 * part in the request: it turns a validated plan and the folders shown before it into a new,
 * renumbered list.
 */
#include "Plan/Reorganiser.h"

#include "Plan/PlanValidator.h"
#include "Plan/Planner.h"
#include "Plan/ToolAnswer.h"
#include "Runtime/Text.h"

#include <QCoro/QCoroTask>

#include <QSet>
#include <QStringList>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// A request carries at most this many thumbnails, however many loose items have one.
constexpr int maxThumbnails = 20;
// A whole-folder answer is long: up to 100 loose items plus the folder changes.
constexpr qint64 maxTokens = 32000;
constexpr std::chrono::seconds timeLimit{300};

// `makeTool` and `plan` both read the name from here, so the schema sent and the answer looked for
// stay in step. The system prompt spells the name out by hand and has to be changed along with it.
const QString toolName = u"submit_reorganise_plan"_s;

JSONValue property(const char *type, const char *description)
{
    return JSONValue::object({{"type", type}, {"description", description}});
}

// Builds an array schema whose items are closed objects. The callers below name every property as
// required, so a value that doesn't apply is sent as an empty string instead of being left out.
JSONValue listOf(std::initializer_list<JSONValue> required, JSONValue properties)
{
    return JSONValue::object({
        {"type", "array"},
        {"items", JSONValue::object({{"type", "object"},
                                     {"additionalProperties", false},
                                     {"required", JSONValue::array(required)},
                                     {"properties", std::move(properties)}})},
    });
}

// The property names are a contract with decoding: `FolderChange::fromJSON` and
// `ProposedReorganisation::fromJSON` ask for the same keys as required, so a key renamed on one
// side only makes every answer that uses it unreadable.
MessagesRequest::Tool makeTool()
{
    const JSONValue folderChanges = listOf(
        {"folder_id", "reason", "action", "target", "target_description"},
        JSONValue::object({
            {"folder_id", property("string", "The folder's id, e.g. \"f2\". Only folders marked can change.")},
            {"reason", property("string", "Why, under 15 words. Never empty.")},
            {"action", JSONValue::object({{"type", "string"}, {"enum", JSONValue::array({"rename", "merge"})}})},
            {"target", property("string", "rename: the new path (must not exist). merge: the folder to merge into.")},
            {"target_description",
             property("string", "One sentence for a renamed or newly created target; empty otherwise.")},
        }));
    // The three id forms follow what the prompt prints: loose items have their own ids, children
    // carry the folder's id plus a suffix, and a folder's own id stands for the whole folder.
    const JSONValue moves = listOf(
        {"item_id", "reason", "destination", "new_folder", "new_folder_description"},
        JSONValue::object({
            {"item_id", property("string", "A loose item id (\"i3\"), a folder child id (\"f2.c1\"), or a user's "
                                           "top-level folder id (\"f4\") to move it whole.")},
            {"reason", property("string", "What the item is and why it belongs there, under 15 words. Never empty.")},
            {"destination", property("string", "Folder path relative to the watched folder. At most two levels.")},
            {"new_folder", JSONValue::object({{"type", "boolean"}})},
            {"new_folder_description", property("string", "One sentence for a new folder; empty for existing folders.")},
        }));
    const JSONValue leaveInPlace = listOf(
        {"item_id", "reason"}, JSONValue::object({
                                   {"item_id", JSONValue::object({{"type", "string"}})},
                                   {"reason", property("string", "Why it should stay, under 15 words. Never empty.")},
                               }));
    MessagesRequest::Tool tool;
    tool.name = toolName;
    tool.description = u"Submit folder renames/merges, item moves, and items to leave in place."_s;
    tool.strict = true;
    tool.inputSchema = JSONValue::object({
        {"type", "object"},
        {"additionalProperties", false},
        {"required", JSONValue::array({"folder_changes", "moves", "leave_in_place"})},
        {"properties", JSONValue::object({
                           {"folder_changes", folderChanges},
                           {"moves", moves},
                           {"leave_in_place", leaveInPlace},
                       })},
    });
    return tool;
}

// Both arguments must already be comparison keys. The added slash keeps siblings apart:
// `finance/receipts` is beneath `finance`, but `finances` is not, and neither is `finance` itself.
bool isBeneath(const QString &pathKey, const QString &folderKey)
{
    return pathKey.startsWith(folderKey + u'/');
}

QString countText(int count)
{
    return QString::number(count) + (count == 1 ? u" item"_s : u" items"_s);
}

// Gives one header line and one indented line per sampled child. A folder `f2` with `appCreated`
// set, three items and one listed child gets a header with `[f2]` and `(3 items; can change)`, a
// child line starting with `[f2.c1]`, and a last line ending in `and 2 more`.
QString folderLines(const Reorganiser::Folder &folder)
{
    QStringList lines;
    // Names, paths and notes come from outside and keep to their own lines.
    QString line = u"["_s + folder.id + u"] "_s + Text::promptLine(folder.path) + u" ("_s + countText(folder.itemCount) + u"; "_s
        + (folder.appCreated ? u"can change"_s : u"user's folder, don't rename or merge"_s) + u')';
    if (!folder.description.isEmpty())
        line += u": "_s + Text::promptLine(folder.description, Text::noteLimit);
    lines << line;
    for (const auto &child : folder.children) {
        // Only children of folders the application made carry ids: nothing else may be moved out.
        QString childLine = u"    "_s + (folder.appCreated ? u"["_s + child.id + u"] "_s : u"- "_s)
            + Text::promptLine(child.item.name);
        // A package is a directory too, but it gets no suffix, so the model reads it as a single
        // item.
        if (child.item.isDirectory && !child.item.isPackage)
            childLine += u" (folder)"_s;
        lines << childLine;
    }
    // The cast makes the size signed; unsigned arithmetic would wrap when `itemCount` is the
    // smaller number. As it is, 12 items with 5 shown give `7 more`, and a count at or below the
    // sample adds no line.
    const auto shown = qsizetype(folder.children.size());
    if (shown < folder.itemCount)
        lines << u"    "_s + Text::ellipsis + u" and "_s + QString::number(folder.itemCount - shown) + u" more"_s;
    return lines.join(u'\n');
}

} // namespace

// The phrase "can change" has to match the marker that `folderLines` writes, since it is how the
// model tells which folders it may alter. These rules only instruct the model; decoding enforces
// none of them.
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

// The values fill the struct by position and all five are strings, so swapping two of them here or
// in the struct still compiles and silently mixes up the fields.
ProposedReorganisation::FolderChange ProposedReorganisation::FolderChange::fromJSON(const JSONValue::Decoder &json)
{
    return {json.required<QString>(u"folder_id"_s), json.required<QString>(u"reason"_s),
            json.required<QString>(u"action"_s), json.required<QString>(u"target"_s),
            json.required<QString>(u"target_description"_s)};
}

ProposedReorganisation ProposedReorganisation::fromJSON(const JSONValue::Decoder &json)
{
    return {json.required<std::vector<FolderChange>>(u"folder_changes"_s),
            json.required<std::vector<ProposedPlan::Move>>(u"moves"_s),
            json.required<std::vector<ProposedPlan::Leave>>(u"leave_in_place"_s)};
}

// The first call has to come after this file's namespace-scope strings are initialised, because
// `makeTool` copies `toolName`.
const MessagesRequest::Tool &Reorganiser::tool()
{
    static const MessagesRequest::Tool shared = makeTool(); // thread-safe one-time initialisation
    return shared;
}

MessagesRequest Reorganiser::request(const Input &input) const
{
    return MessagesRequest::forcingTool(model, maxTokens, systemPrompt, userContent(input), tool());
}

QCoro::Task<ProposedReorganisation> Reorganiser::plan(Input input, QString apiKey, CancellationToken cancellation) const
{
    // Everything this call needs lives in its own frame: the caller's value may go away meanwhile.
    const AnthropicClient sender = client;
    // `client` and `model` are read before the only suspension, and nothing after the `co_await`
    // touches a member. Keep it that way: the `Reorganiser` then needn't outlive the wait.
    const MessagesRequest body = request(input);
    const MessagesResponse response = co_await sender.send(body, apiKey, timeLimit, std::move(cancellation));
    co_return readToolAnswer<ProposedReorganisation>(response, toolName);
}

// The text block comes first, so every id has been introduced by the time a picture refers to it.
// Each thumbnail then adds two blocks, a label and the image, which makes 41 blocks at the most.
std::vector<MessagesRequest::ContentBlock> Reorganiser::userContent(const Input &input)
{
    QStringList lines{u"Watched folder: "_s + Text::promptLine(input.watchedFolderName), QString(), u"Folders:"_s};
    for (const Folder &folder : input.folders)
        lines << folderLines(folder);
    if (input.folders.empty())
        lines << u"(none yet)"_s;
    lines << QString() << u"Loose items at the top level:"_s;
    for (const LooseItem &loose : input.looseItems)
        lines << u"["_s + loose.id + u"] "_s + Planner::itemText(loose.snapshot);
    if (input.looseItems.empty())
        lines << u"(none)"_s;

    std::vector<MessagesRequest::ContentBlock> blocks{MessagesRequest::ContentBlock::text(lines.join(u'\n'))};
    // Counts pictures, not items, so an item without one uses up nothing. If the first 5 of 30
    // items have no thumbnail and the rest do, items 6 to 25 are pictured and the last 5 appear as
    // text only.
    int thumbnails = 0;
    for (const LooseItem &loose : input.looseItems) {
        if (thumbnails == maxThumbnails)
            break;
        if (!loose.snapshot.thumbnail)
            continue;
        ++thumbnails;
        // The image block carries no name of its own; the id in this label is what ties the
        // picture to its line in the text.
        blocks.push_back(MessagesRequest::ContentBlock::text(u"Thumbnail of ["_s + loose.id + u"]:"_s));
        // Base64 is plain ASCII, so the Latin-1 conversion loses nothing. The media type is fixed,
        // so `thumbnail` has to hold JPEG data.
        blocks.push_back(MessagesRequest::ContentBlock::image(u"image/jpeg"_s,
                                                              QString::fromLatin1(loose.snapshot.thumbnail->toBase64())));
    }
    return blocks;
}

// Marks the folders that leave, keeps the others, then adds the targets of changes and the new
// folders. With `Photos` untouched and `Bills` renamed to `Finance/Bills`, the result holds
// `Photos`, `Finance/Bills` and the parent `Finance`.
std::vector<Reorganiser::Folder> Reorganiser::foldersAfter(const ValidatedPlan &plan, const std::vector<Folder> &original,
                                                           const QMap<QString, QString> &notes)
{
    QSet<QString> gone;
    // What lies beneath a folder goes with it: once `Work` is renamed, `Work/Old` is no longer a
    // valid path to offer.
    auto goWithSubfolders = [&gone, &original](const QString &folder) {
        const QString key = PlanValidator::comparisonKey(folder);
        gone.insert(key);
        for (const Folder &candidate : original) {
            const QString candidateKey = PlanValidator::comparisonKey(candidate.path);
            if (isBeneath(candidateKey, key))
                gone.insert(candidateKey);
        }
    };
    for (const auto &change : plan.folderChanges)
        goWithSubfolders(change.folder);
    for (const Folder &folder : original) {
        if (!folder.item)
            continue;
        // An accepted move carries no folder id, so it is matched by name. That works because
        // `item` is set only for top-level folders, whose path is their name; the empty
        // `currentFolder` rules out a nested folder of the same name.
        const bool movedWhole = std::any_of(plan.accepted.begin(), plan.accepted.end(), [&folder](const auto &move) {
            return move.isFolderItem && move.currentFolder.isEmpty()
                && PlanValidator::comparisonKey(move.itemName) == PlanValidator::comparisonKey(folder.path);
        });
        if (movedWhole)
            goWithSubfolders(folder.path);
    }

    std::vector<std::pair<QString, QString>> listed;
    QSet<QString> listedKeys;
    // Keeps `listed` and `listedKeys` in step but doesn't look for duplicates itself; the
    // additions loop checks the keys before calling it.
    auto list = [&listed, &listedKeys](const QString &path, const QString &description) {
        listed.emplace_back(path, description);
        listedKeys.insert(PlanValidator::comparisonKey(path));
    };
    for (const Folder &folder : original) {
        if (!gone.contains(PlanValidator::comparisonKey(folder.path)))
            list(folder.path, folder.description);
    }

    // Changes go in ahead of new folders, so where both name the same folder, the change's
    // spelling and description win.
    std::vector<std::pair<QString, QString>> additions;
    for (const auto &change : plan.folderChanges)
        additions.emplace_back(change.target, change.targetDescription);
    // Order matters because the first spelling of a key is the one kept. By code point U+FF01
    // sorts before U+1F600; by UTF-16 units it would come after, since the latter starts with
    // D83D.
    std::vector<std::pair<QString, QString>> created;
    for (auto it = plan.newFolders.cbegin(); it != plan.newFolders.cend(); ++it)
        created.emplace_back(it.key(), it.value());
    // Plain code-point order (QString's own order compares UTF-16 units).
    std::sort(created.begin(), created.end(),
              [](const auto &a, const auto &b) { return a.first.toUcs4() < b.first.toUcs4(); });
    additions.insert(additions.end(), created.begin(), created.end());

    for (const auto &[path, description] : additions) {
        // A merge into a folder that is still listed adds nothing, and that folder keeps its old
        // description. `notes` is searched by exact spelling, not by key, and yields an empty
        // string when it has no entry.
        if (!listedKeys.contains(PlanValidator::comparisonKey(path)))
            list(path, description.isEmpty() ? notes.value(path) : description);
        // A two-level folder never appears without its parent.
        const QStringList pieces = path.split(u'/', Qt::SkipEmptyParts);
        // `gone` is not consulted, so a parent that was moved away returns to the list when
        // something is placed beneath it. Adding it after its child does no harm, as sorting
        // follows.
        if (path.contains(u'/') && !pieces.isEmpty() && !listedKeys.contains(PlanValidator::comparisonKey(pieces.first())))
            list(pieces.first(), notes.value(pieces.first()));
    }

    Text::finderSortBy(listed, [](const auto &pair) { return pair.first; });
    std::vector<Folder> folders;
    folders.reserve(listed.size());
    // Numbering follows the sort, so ids match list order. They belong to this list alone: `f2`
    // may have been another folder in the previous batch.
    int number = 0;
    for (const auto &[path, description] : listed) {
        // The fields left at their defaults matter: `appCreated` is false and there are no
        // children or `item`, so `folderLines` prints the folder as the user's own, with `0
        // items`.
        Folder folder;
        folder.id = u"f"_s + QString::number(++number);
        folder.path = path;
        folder.description = description;
        folders.push_back(std::move(folder));
    }
    return folders;
}

/*
 * Renders a watched folder and its newly arrived items into one model request and decodes the
 * forced tool answer into a ProposedPlan. plan() has request() join the fixed system prompt, the
 * fixed tool schema and the user content, sends the result and passes the response to
 * readToolAnswer. The user content is one text block, built from the flattened outline, the
 * planned folders and the items, followed by labelled thumbnails. The item id ties these together:
 * the text, the thumbnail labels and the answer's item_id field use the same string.
 */
#include "Plan/Planner.h"

#include "Runtime/Text.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

// The model reads every word of it, so it is sent exactly as written (a test pins its length).
const QString Planner::systemPrompt = uR"PROMPT(You file newly arrived items in a user's folder (usually their Downloads folder) into a small, stable set of subfolders, based on what each item actually is. There are no preset categories: you maintain the structure.

How to decide:
- Prefer an existing folder whenever one reasonably fits, using its description. Consistency over time matters more than perfect precision: the user should find things where they last saw similar items.
- Create a new folder only when nothing existing fits. Give it a short, plain, human name in Title Case (e.g. "Receipts", "Travel", "Work/Contracts"), no dates unless the category is about time, no emoji, and a one-sentence description of what belongs in it.
- Folders may be at most two levels deep ("Finance" or "Finance/Receipts"). Use a second level only when the first-level folder would otherwise mix clearly different kinds of thing.
- Group by what the item is for or about (its content and source), not just by file extension. Installers and disk images can go together (e.g. "Installers").
- If an item is ambiguous or seems to be something the user is actively working on, leave it in place.
- Destinations are paths relative to the watched folder, using "/" between levels. Never put an item inside itself, never use absolute paths or "..".

Call submit_move_plan exactly once. Every new item must appear exactly once: either in moves or in leave_in_place. Keep each reason under 15 words and specific to the item's content.)PROMPT"_s;

namespace {

// Plain text order by code point, the same whatever the locale.
bool codePointLess(const QString &a, const QString &b)
{
    // QString's own operator< compares UTF-16 units, where the surrogate pair of U+1F600 (D83D
    // DE00) sorts before U+FF21; compared as UCS-4 it sorts after.
    return a.toUcs4() < b.toUcs4();
}

QString countText(int count)
{
    return QString::number(count) + (count == 1 ? u" item"_s : u" items"_s);
}

void appendFlattened(const std::vector<FolderNode> &folders, std::vector<FolderNode> &into)
{
    // A node goes in before its children: Work with a child Contracts, then Travel, gives Work,
    // Contracts, Travel. The copies keep their children, so a reader of the flat list must not
    // descend into them again.
    for (const FolderNode &node : folders) {
        into.push_back(node);
        appendFlattened(node.children, into);
    }
}

} // namespace

const MessagesRequest::Tool &Planner::tool()
{
    // Function-local static: built once, safely, on first use; never changed.
    static const MessagesRequest::Tool made = [] {
        const auto property = [](const char *type, const char *description) {
            return JSONValue::object({{"type", type}, {"description", description}});
        };
        // All five properties are required, so a move to an existing folder still carries
        // new_folder_description, as an empty string.
        const JSONValue move = JSONValue::object({
            {"type", "object"},
            {"additionalProperties", false},
            {"required", JSONValue::array({"item_id", "reason", "destination", "new_folder", "new_folder_description"})},
            {"properties",
             JSONValue::object({
                 {"item_id", property("string", "The item's id from the request, e.g. \"i3\".")},
                 {"reason", property("string", "What the item is and why it belongs in the destination, under 15 words. Never empty.")},
                 {"destination", property("string", "A real, descriptive folder name or path relative to the watched folder, e.g. \"Receipts\" or \"Work/Contracts\". At most two levels.")},
                 {"new_folder", property("boolean", "True if this folder doesn't exist yet.")},
                 {"new_folder_description", property("string", "One sentence describing what belongs in the new folder. Empty string for existing folders.")},
             })},
        });
        const JSONValue leave = JSONValue::object({
            {"type", "object"},
            {"additionalProperties", false},
            {"required", JSONValue::array({"item_id", "reason"})},
            {"properties",
             JSONValue::object({
                 {"item_id", JSONValue::object({{"type", "string"}})},
                 {"reason", property("string", "Why it should stay, under 15 words. Never empty.")},
             })},
        });
        // The schema fixes the shape of the two arrays but not that each id occurs exactly once.
        // That rule stands in the prompt and the tool description, so an answer of the right shape
        // may still break it.
        const JSONValue schema = JSONValue::object({
            {"type", "object"},
            {"additionalProperties", false},
            {"required", JSONValue::array({"moves", "leave_in_place"})},
            {"properties",
             JSONValue::object({
                 {"moves", JSONValue::object({{"type", "array"}, {"items", move}})},
                 {"leave_in_place", JSONValue::object({{"type", "array"}, {"items", leave}})},
             })},
        });
        return MessagesRequest::Tool{
            toolName,
            u"Submit where each new item should go. Every item_id must appear exactly once, in moves or leave_in_place."_s,
            schema, true};
    }();
    return made;
}

MessagesRequest Planner::request(const Input &input) const
{
    return MessagesRequest::forcingTool(m_model, maxTokens, systemPrompt, userContent(input), tool());
}

std::vector<MessagesRequest::ContentBlock> Planner::userContent(const Input &input)
{
    // With a thumbnail on i2 alone among three items, the result is three blocks: the text, the
    // label for i2 and its image.
    std::vector<MessagesRequest::ContentBlock> blocks{MessagesRequest::ContentBlock::text(userText(input))};
    for (const Input::Item &item : input.items) {
        if (!item.snapshot.thumbnail)
            continue;
        // The bracketed id matches the one userText puts before the item, which tells the model
        // whose picture follows.
        blocks.push_back(MessagesRequest::ContentBlock::text(u"Thumbnail of ["_s + item.id + u"]:"_s));
        // The media type is stated, not detected, so the thumbnail bytes must be JPEG. Base64 is
        // pure ASCII, so fromLatin1 loses nothing.
        blocks.push_back(MessagesRequest::ContentBlock::image(u"image/jpeg"_s,
                                                              QString::fromLatin1(item.snapshot.thumbnail->toBase64())));
    }
    return blocks;
}

// The arguments are taken by value because a coroutine frame keeps a reference parameter as a mere
// reference, which could dangle once the caller goes on after a suspension.
QCoro::Task<ProposedPlan> Planner::plan(Input input, QString apiKey, CancellationToken cancellation) const
{
    const MessagesRequest made = request(input);
    // The client lives in this frame: the planner that started the call may be gone before it ends.
    const AnthropicClient client = m_client;
    const MessagesResponse response = co_await client.send(made, apiKey, timeout, std::move(cancellation));
    co_return readToolAnswer<ProposedPlan>(response, toolName);
}

std::vector<FolderNode> Planner::flatten(const std::vector<FolderNode> &folders)
{
    std::vector<FolderNode> flat;
    appendFlattened(folders, flat);
    return flat;
}

QString Planner::userText(const Input &input)
{
    // Every name, path, note and summary comes from outside and keeps to its own line.
    const auto line = [](const QString &text) { return Text::promptLine(text); };
    const auto note = [](const QString &text) { return Text::promptLine(text, Text::noteLimit); };
    QStringList lines;
    lines << u"Watched folder: "_s + line(input.watchedFolderName) << QString() << u"Existing folders:"_s;

    const std::vector<FolderNode> folders = flatten(input.folders);
    for (const FolderNode &node : folders) {
        QString text = u"- "_s + line(node.path) + u" ("_s + countText(node.itemCount) + u')';
        // value() gives an empty string for a path without a note. The lookup needs the path as
        // stored, not the form line() returns.
        const QString description = input.descriptions.value(node.path);
        if (!description.isEmpty())
            text += u": "_s + note(description);
        if (!node.sampleNames.isEmpty()) {
            QStringList samples;
            for (const QString &name : node.sampleNames.mid(0, 6))
                samples << line(name);
            text += u" \u2014 e.g. "_s + samples.join(u", "_s);
        }
        lines << text;
    }
    // Planned folders are listed under the same heading further down, so "(none yet)" is right
    // only when both sources are empty.
    if (folders.empty() && input.plannedFolders.isEmpty())
        lines << u"(none yet)"_s;

    // QMap already sorts its keys, but by UTF-16 units; the second sort puts characters beyond
    // U+FFFF after the rest.
    QStringList planned = input.plannedFolders.keys();
    std::sort(planned.begin(), planned.end(), codePointLess);
    for (const QString &path : planned) {
        QString text = u"- "_s + line(path) + u" (being created in this run)"_s;
        const QString description = input.plannedFolders.value(path);
        if (!description.isEmpty())
            text += u": "_s + note(description);
        lines << text;
    }

    lines << QString() << u"New items to place:"_s;
    for (const Input::Item &item : input.items)
        lines << u"["_s + item.id + u"] "_s + itemText(item.snapshot);
    // The items keep the order of the input, and join() puts no line break after the last one.
    return lines.join(u'\n');
}

QString Planner::itemText(const ItemSnapshot &snapshot)
{
    // A summary's body, when it has one, goes on a quoted line of its own.
    return snapshot.summary ? Text::promptBlock(*snapshot.summary) : Text::promptLine(snapshot.name);
}

/*
 * Supplies the prompt texts, tool schemas and decoding for a restructure in two steps: a folder
 * structure is designed first, then each unit is assigned a place in it. `designContent` goes with
 * `structureTool`, and the folders decoded from that answer can be passed to `assignContent`,
 * which goes with `assignmentsTool`. Assignments refer back to the unit ids and folder paths
 * printed there, which is how `RestructureValidator` matches them up. Decoding checks only the
 * shape of an answer, and nothing is sent from here.
 */
#include "Plan/Restructurer.h"

#include "Runtime/Text.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

// The design request shows only the start of each summary: the model needs the gist of every unit of
// the run in one request, not the details.
constexpr qsizetype designSummaryLength = 160;

JSONValue property(const char *type, const char *description)
{
    return JSONValue::object({{"type", type}, {"description", description}});
}

// An object schema: "type", "additionalProperties", "required", "properties", in that order.
JSONValue record(std::initializer_list<JSONValue> required, JSONValue properties)
{
    return JSONValue::object({{"type", "object"},
                              {"additionalProperties", false},
                              {"required", JSONValue::array(required)},
                              {"properties", std::move(properties)}});
}

// Takes a finished item schema, usually one from `record`. The anonymous namespace keeps it apart
// from the `listOf` in Reorganiser.cpp, which builds the item object itself.
JSONValue listOf(JSONValue items)
{
    return JSONValue::object({{"type", "array"}, {"items", std::move(items)}});
}

// The two-level limit is only described, since the schema accepts any string as a path.
// `Finance/Tax/Old` would decode normally, and `RestructureValidator::allowedDestinations` then
// skips it for having three pieces.
MessagesRequest::Tool makeStructureTool()
{
    MessagesRequest::Tool tool;
    tool.name = u"submit_structure"_s;
    tool.description = u"Submit the folder structure: every folder path (at most two levels) with a one-sentence description."_s;
    tool.strict = true;
    tool.inputSchema = record(
        {"folders"},
        JSONValue::object({
            {"folders", listOf(record({"path", "description"},
                                      JSONValue::object({
                                          {"path", property("string", "Relative path, \"/\" between levels, at most two levels.")},
                                          {"description", property("string", "One sentence: what belongs here. Never empty.")},
                                      })))},
        }));
    return tool;
}

// The tool is built once and shared, so it can't list the folders of a particular run as an enum.
// `destination` is therefore a free string, which `RestructureValidator::validate` looks up among
// the allowed paths.
MessagesRequest::Tool makeAssignmentsTool()
{
    MessagesRequest::Tool tool;
    tool.name = u"submit_assignments"_s;
    tool.description = u"Submit where each item goes in the structure, and which items stay where they are."_s;
    tool.strict = true;
    const JSONValue moves = listOf(record(
        {"item_id", "reason", "destination"},
        JSONValue::object({
            {"item_id", property("string", "The item's id, e.g. \"u12\".")},
            {"reason", property("string", "What it is and why it belongs there, under 15 words. Never empty.")},
            {"destination", property("string", "A folder path from the structure, exactly as listed.")},
        })));
    const JSONValue leaveInPlace = listOf(record(
        {"item_id", "reason"}, JSONValue::object({
                                   {"item_id", JSONValue::object({{"type", "string"}})},
                                   {"reason", property("string", "Why it stays, under 15 words. Never empty.")},
                               })));
    tool.inputSchema = record({"moves", "leave_in_place"},
                              JSONValue::object({{"moves", moves}, {"leave_in_place", leaveInPlace}}));
    return tool;
}

} // namespace

Restructurer::Structure::Folder Restructurer::Structure::Folder::fromJSON(const JSONValue::Decoder &json)
{
    return {json.required<QString>(u"path"_s), json.required<QString>(u"description"_s)};
}

Restructurer::Structure Restructurer::Structure::fromJSON(const JSONValue::Decoder &json)
{
    return {json.required<std::vector<Folder>>(u"folders"_s)};
}

// Three strings are filled in by position, so their order has to follow the struct's declaration;
// the compiler would not notice a swap.
Restructurer::Assignments::Assignment Restructurer::Assignments::Assignment::fromJSON(const JSONValue::Decoder &json)
{
    return {json.required<QString>(u"item_id"_s), json.required<QString>(u"reason"_s),
            json.required<QString>(u"destination"_s)};
}

// Both lists must be present even when one has no entries: an empty array decodes, a missing key
// does not.
Restructurer::Assignments Restructurer::Assignments::fromJSON(const JSONValue::Decoder &json)
{
    return {json.required<std::vector<Assignment>>(u"moves"_s),
            json.required<std::vector<ProposedPlan::Leave>>(u"leave_in_place"_s)};
}

const MessagesRequest::Tool &Restructurer::structureTool()
{
    static const MessagesRequest::Tool shared = makeStructureTool(); // thread-safe one-time initialisation
    return shared;
}

const MessagesRequest::Tool &Restructurer::assignmentsTool()
{
    static const MessagesRequest::Tool shared = makeAssignmentsTool();
    return shared;
}

// An empty result means the unit is at the top level, and `RestructureValidator` relies on that
// when it collects source folders. `Finance/Receipts/a.pdf` gives `Finance/Receipts`, and `a.pdf`
// gives an empty string. Empty pieces are dropped, so a doubled slash doesn't count as a level.
QString Restructurer::Unit::parent() const
{
    QStringList pieces = relativePath.split(u'/', Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return {};
    pieces.removeLast();
    return pieces.join(u'/');
}

// Units are listed by path without their ids, because the answer to this request names folders
// only. Ids first matter in `assignContent`.
QString Restructurer::designContent(const std::vector<Unit> &units, const std::vector<KeptFolder> &kept,
                                    const QString &watchedFolderName)
{
    // Names, paths, notes and summaries come from outside and keep to their own lines.
    const auto line = [](const QString &text) { return Text::promptLine(text); };
    const auto note = [](const QString &text) { return Text::promptLine(text, Text::noteLimit); };
    QStringList lines{u"Folder: "_s + line(watchedFolderName), QString()};
    // With nothing kept, the heading and its closing blank line are left out too, so the model
    // never sees an empty section.
    if (!kept.empty()) {
        lines << u"Kept folders (stay exactly as they are):"_s;
        for (const KeptFolder &folder : kept) {
            // "items" whatever the count: the line reads as a label, and the model is used to it.
            QString text = u"- "_s + line(folder.path) + u" ("_s + QString::number(folder.itemCount) + u" items)"_s;
            if (!folder.description.isEmpty())
                text += u": "_s + note(folder.description);
            lines << text;
        }
        lines << QString();
    }
    lines << u"Everything else, by current location:"_s;
    for (const Unit &unit : units) {
        // The cut comes before `line`, so the limit applies to the raw summary and not to its
        // one-line form. A unit with an empty summary still gets its line, ending after the colon.
        const QString summary = line(Text::prefix(unit.summary, designSummaryLength));
        lines << u"- "_s + line(unit.relativePath) + (unit.isFolder ? u" (folder)"_s : QString()) + u": "_s + summary;
    }
    return lines.join(u'\n');
}

// Prints `structure` as given, with no filtering or removal of duplicates. A folder that
// `allowedDestinations` would leave out is still offered to the model if the caller passes it in,
// and assignments to it are then rejected.
QString Restructurer::assignContent(const std::vector<Unit> &units, const std::vector<Structure::Folder> &structure,
                                    const std::vector<KeptFolder> &kept, const QString &watchedFolderName)
{
    // The structure is the model's own earlier answer: text from outside like the names.
    const auto line = [](const QString &text) { return Text::promptLine(text); };
    const auto note = [](const QString &text) { return Text::promptLine(text, Text::noteLimit); };
    QStringList lines{u"Folder: "_s + line(watchedFolderName), QString(), u"Structure (use these exact paths):"_s};
    for (const Structure::Folder &folder : structure)
        lines << u"- "_s + line(folder.path) + u": "_s + note(folder.description);
    for (const KeptFolder &folder : kept) {
        QString text = u"- "_s + line(folder.path) + u" (kept)"_s;
        if (!folder.description.isEmpty())
            text += u": "_s + note(folder.description);
        lines << text;
    }
    lines << QString() << u"Items to file:"_s;
    // Unlike the path, `id` is written as it stands, so it has to be a plain one-line value such
    // as `u12`. The validator looks up the answer's `item_id` by exactly this text. The summary is
    // given in full here, where `designContent` shows only its start.
    for (const Unit &unit : units) {
        lines << u"["_s + unit.id + u"] "_s + line(unit.relativePath) + (unit.isFolder ? u" (folder)"_s : QString());
        // Below the item's own line, quoted: the summary's header, then its body (already quoted).
        lines << Text::promptQuote + Text::promptBlock(unit.summary);
    }
    return lines.join(u'\n');
}

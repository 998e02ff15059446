/*
 * Turns a list of folders into one model request and the model's answer back into a map from
 * folder path to sentence. describe drives it: content writes the folders out as text, request
 * wraps that text with the forced tool, the client sends it, and descriptionsByPath joins the
 * decoded answer to the folders. The folder ids are the only link between question and answer, so
 * both ends must work from the same list.
 */
#include "Plan/FolderDescriber.h"

#include "Plan/ToolAnswer.h"
#include "Runtime/Text.h"

#include <QHash>

#include <QStringList>

using namespace Qt::StringLiterals;

// Sent exactly as written (a test pins its length).
const QString FolderDescriber::systemPrompt = uR"PROMPT(You describe the folders in a user's folder so that new items can later be filed into the right one. For each folder you see its path, how many items it holds, and a sample of what's inside (names, and a short summary where one exists).

Write one plain sentence per folder, under 25 words, saying what belongs in it, based on what is actually there. Be specific about the subject and kind of item (e.g. "Job descriptions, staff reviews and other HR documents for the retreat centre's employees."), not generic ("Various documents."). If a folder has a second level, describe the subfolder by what distinguishes it from its parent. Don't mention file counts or file types unless the type is the point (e.g. installers, photos).

Call submit_folder_descriptions once, with every folder_id exactly once.)PROMPT"_s;

namespace {

// Longest summary shown per sample, in user-perceived characters, before "…".
constexpr qsizetype summaryLimit = 100;

// A folder "Forms" without a summary gives "  - Forms/", and a file "a.pdf" summarised as "Lease"
// gives "  - a.pdf: Lease".
QString sampleLine(const FolderDescriber::Folder::Sample &sample)
{
    // Names and summaries come from outside and keep to their own lines.
    QString line = u"  - "_s + Text::promptLine(sample.name);
    if (sample.isFolder)
        line += u'/';
    // A missing summary and one of only blanks both end up empty here, so neither leaves a
    // dangling ": " after the name.
    const QString summary = Text::trimmedBlanksAndNewlines(sample.summary.value_or(QString()));
    // A summary of exactly 100 characters is shown whole; one of 101 keeps its first 100 and gains
    // the ellipsis.
    if (!summary.isEmpty()) {
        const QString shown = Text::length(summary) > summaryLimit ? Text::prefix(summary, summaryLimit) + Text::ellipsis : summary;
        // One line per sample: the model reads the list line by line.
        line += u": "_s + Text::promptLine(shown);
    }
    return line;
}

} // namespace

QString FolderDescriber::content(const std::vector<Folder> &folders, const QString &watchedFolderName)
{
    QStringList lines;
    lines << u"Watched folder: "_s + Text::promptLine(watchedFolderName) << QString() << u"Folders to describe:"_s;
    for (const Folder &folder : folders) {
        lines << QString();
        // The id in brackets is what the answer must repeat, as in "[d3] HR/Reviews (1 item)".
        lines << u"["_s + folder.id + u"] "_s + Text::promptLine(folder.path) + u" ("_s + QString::number(folder.itemCount)
                     + (folder.itemCount == 1 ? u" item)"_s : u" items)"_s);
        if (folder.samples.empty())
            lines << u"  (empty)"_s;
        for (const Folder::Sample &sample : folder.samples)
            lines << sampleLine(sample);
    }
    return lines.join(u'\n');
}

FolderDescriber::Result::Description FolderDescriber::Result::Description::fromJSON(const JSONValue::Decoder &json)
{
    // The braces fill the fields in the order they are declared. Both are strings, so swapping
    // them would still compile and would put the sentence where the id belongs.
    return {json.required<QString>(u"folder_id"_s), json.required<QString>(u"description"_s)};
}

FolderDescriber::Result FolderDescriber::Result::fromJSON(const JSONValue::Decoder &json)
{
    return {json.required<std::vector<Description>>(u"descriptions"_s)};
}

const MessagesRequest::Tool &FolderDescriber::tool()
{
    // The names in this schema must stay the same as the keys the two fromJSON methods require, or
    // an answer that obeys the schema could not be read.
    static const MessagesRequest::Tool made = [] {
        const JSONValue description = JSONValue::object({
            {"type", "object"},
            {"additionalProperties", false},
            {"required", JSONValue::array({"folder_id", "description"})},
            {"properties",
             JSONValue::object({
                 {"folder_id", JSONValue::object({{"type", "string"}, {"description", "The folder's id from the request, e.g. \"d3\"."}})},
                 {"description", JSONValue::object({{"type", "string"}, {"description", "What belongs in this folder, one sentence under 25 words."}})},
             })},
        });
        const JSONValue schema = JSONValue::object({
            {"type", "object"},
            {"additionalProperties", false},
            {"required", JSONValue::array({"descriptions"})},
            {"properties", JSONValue::object({{"descriptions", JSONValue::object({{"type", "array"}, {"items", description}})}})},
        });
        return MessagesRequest::Tool{toolName, u"Submit a one-sentence description for every folder_id."_s, schema, true};
    }();
    return made;
}

MessagesRequest FolderDescriber::request(const std::vector<Folder> &folders, const QString &watchedFolderName) const
{
    return MessagesRequest::forcingTool(m_model, maxTokens, systemPrompt,
                                        {MessagesRequest::ContentBlock::text(content(folders, watchedFolderName))}, tool());
}

QMap<QString, QString> FolderDescriber::descriptionsByPath(const std::vector<Folder> &folders, const Result &result)
{
    QHash<QString, QString> pathByID;
    // If two folders share an id, the first keeps it: with d1 for "A" and again for "B", a
    // sentence for d1 goes to "A" and "B" gets none.
    for (const Folder &folder : folders) {
        if (!pathByID.contains(folder.id))
            pathByID.insert(folder.id, folder.path);
    }
    QMap<QString, QString> descriptions;
    for (const Result::Description &entry : result.descriptions) {
        // It becomes the folder's note, sent with every later request.
        const QString text = Text::boundedLine(entry.description, Text::noteLimit);
        const auto path = pathByID.constFind(entry.folderID);
        // An empty text is skipped before the insert, so a blank second entry for d1 does not wipe
        // out a good first one.
        if (path != pathByID.cend() && !text.isEmpty())
            descriptions.insert(path.value(), text);
    }
    return descriptions;
}

// The parameters are taken by value so that the coroutine frame owns them; folders is read again
// after the co_await, when a caller's reference might be gone.
QCoro::Task<QMap<QString, QString>> FolderDescriber::describe(std::vector<Folder> folders, QString watchedFolderName,
                                                              QString apiKey, CancellationToken cancellation) const
{
    if (folders.empty())
        co_return QMap<QString, QString>();
    const MessagesRequest made = request(folders, watchedFolderName);
    // The client lives in this frame: the describer that started the call may be gone before it ends.
    const AnthropicClient client = m_client;
    const MessagesResponse response = co_await client.send(made, apiKey, timeout, std::move(cancellation));
    // Only locals and static members are used once the call has been awaited. Reading m_model or
    // m_client here would undo what the copied client is for.
    co_return descriptionsByPath(folders, readToolAnswer<Result>(response, toolName));
}

#include "Plan/FolderDescriber.h"

#include "Runtime/Text.h"

#include <QStringList>

using namespace Qt::StringLiterals;

// Sent exactly as written.
const QString FolderDescriber::systemPrompt = uR"PROMPT(You describe the folders in a user's folder so that new items can later be filed into the right one. For each folder you see its path, how many items it holds, and a sample of what's inside (names, and a short summary where one exists).

Write one plain sentence per folder, under 25 words, saying what belongs in it, based on what is actually there. Be specific about the subject and kind of item (e.g. "Job descriptions, staff reviews and other HR documents for the retreat centre's employees."), not generic ("Various documents."). If a folder has a second level, describe the subfolder by what distinguishes it from its parent. Don't mention file counts or file types unless the type is the point (e.g. installers, photos).

Call submit_folder_descriptions once, with every folder_id exactly once.)PROMPT"_s;

namespace {

// Longest summary shown per sample, in user-perceived characters, before "…".
constexpr qsizetype summaryLimit = 100;

QString sampleLine(const FolderDescriber::Folder::Sample &sample)
{
    QString line = u"  - "_s + sample.name;
    if (sample.isFolder)
        line += u'/';
    const QString summary = Text::trimmedBlanksAndNewlines(sample.summary.value_or(QString()));
    if (!summary.isEmpty()) {
        QString shown = Text::length(summary) > summaryLimit ? Text::prefix(summary, summaryLimit) + Text::ellipsis : summary;
        // One line per sample: the model reads the list line by line.
        shown.replace(u'\n', u' ');
        line += u": "_s + shown;
    }
    return line;
}

} // namespace

QString FolderDescriber::content(const std::vector<Folder> &folders, const QString &watchedFolderName)
{
    QStringList lines;
    lines << u"Watched folder: "_s + watchedFolderName << QString() << u"Folders to describe:"_s;
    for (const Folder &folder : folders) {
        lines << QString();
        lines << u"["_s + folder.id + u"] "_s + folder.path + u" ("_s + QString::number(folder.itemCount)
                     + (folder.itemCount == 1 ? u" item)"_s : u" items)"_s);
        if (folder.samples.empty())
            lines << u"  (empty)"_s;
        for (const Folder::Sample &sample : folder.samples)
            lines << sampleLine(sample);
    }
    return lines.join(u'\n');
}

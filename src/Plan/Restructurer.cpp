#include "Plan/Restructurer.h"

#include "Runtime/Text.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

// The design request shows only the start of each summary: the model needs the gist of every unit of
// the run in one request, not the details.
constexpr qsizetype designSummaryLength = 160;

} // namespace

QString Restructurer::Unit::parent() const
{
    QStringList pieces = relativePath.split(u'/', Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return {};
    pieces.removeLast();
    return pieces.join(u'/');
}

QString Restructurer::designContent(const std::vector<Unit> &units, const std::vector<KeptFolder> &kept,
                                    const QString &watchedFolderName)
{
    QStringList lines{u"Folder: "_s + watchedFolderName, QString()};
    if (!kept.empty()) {
        lines << u"Kept folders (stay exactly as they are):"_s;
        for (const KeptFolder &folder : kept) {
            // "items" whatever the count: the line reads as a label, and the model is used to it.
            QString line = u"- "_s + folder.path + u" ("_s + QString::number(folder.itemCount) + u" items)"_s;
            if (!folder.description.isEmpty())
                line += u": "_s + folder.description;
            lines << line;
        }
        lines << QString();
    }
    lines << u"Everything else, by current location:"_s;
    for (const Unit &unit : units) {
        QString summary = Text::prefix(unit.summary, designSummaryLength);
        summary.replace(u'\n', u' ');
        lines << u"- "_s + unit.relativePath + (unit.isFolder ? u" (folder)"_s : QString()) + u": "_s + summary;
    }
    return lines.join(u'\n');
}

QString Restructurer::assignContent(const std::vector<Unit> &units, const std::vector<Structure::Folder> &structure,
                                    const std::vector<KeptFolder> &kept, const QString &watchedFolderName)
{
    QStringList lines{u"Folder: "_s + watchedFolderName, QString(), u"Structure (use these exact paths):"_s};
    for (const Structure::Folder &folder : structure)
        lines << u"- "_s + folder.path + u": "_s + folder.description;
    for (const KeptFolder &folder : kept) {
        QString line = u"- "_s + folder.path + u" (kept)"_s;
        if (!folder.description.isEmpty())
            line += u": "_s + folder.description;
        lines << line;
    }
    lines << QString() << u"Items to file:"_s;
    for (const Unit &unit : units) {
        lines << u"["_s + unit.id + u"] "_s + unit.relativePath + (unit.isFolder ? u" (folder)"_s : QString());
        QString summary = unit.summary;
        summary.replace(u"\n"_s, u"\n    "_s);
        lines << u"    "_s + summary;
    }
    return lines.join(u'\n');
}

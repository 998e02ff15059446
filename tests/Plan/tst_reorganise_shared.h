#pragma once

// Helpers shared by the whole-folder planning tests: a plan written out as lines (so a table row
// states the whole outcome), and the safety properties every validated plan must keep.

#include "Plan/PlanTypes.h"
#include "Plan/PlanValidator.h"
#include "Platform/FileSystem.h"

#include <QStringList>

#include <algorithm>

namespace PlanText {

inline QString actionText(ValidatedPlan::FolderChange::Action action)
{
    return action == ValidatedPlan::FolderChange::Action::Rename ? QStringLiteral("rename") : QStringLiteral("merge");
}

// One line per entry, in plan order: changes, moves, rejections, stays, then the unaddressed
// names, the new folders and the emptied folders.
inline QStringList lines(const ValidatedPlan &plan)
{
    QStringList out;
    for (const auto &change : plan.folderChanges) {
        out << QStringLiteral("change %1 %2 %3%4 [%5] (%6)")
                   .arg(change.folder, actionText(change.action), change.target,
                        change.createsTarget ? QStringLiteral(" new") : QString(), change.targetDescription,
                        change.reason);
    }
    for (const auto &move : plan.accepted) {
        QString line = QStringLiteral("move %1 -> %2").arg(move.itemName, move.destination);
        if (move.createsFolder)
            line += QStringLiteral(" new");
        for (const QString &note : move.notes)
            line += QStringLiteral(" {%1}").arg(note);
        out << line;
    }
    for (const auto &rejected : plan.rejected) {
        out << QStringLiteral("reject %1 %2 '%3': %4")
                   .arg(rejected.itemID, rejected.itemName.value_or(QStringLiteral("-")), rejected.destination,
                        rejected.reason);
    }
    for (const auto &left : plan.leftInPlace)
        out << QStringLiteral("stay %1: %2").arg(left.itemName, left.reason);
    if (!plan.unaddressed.isEmpty())
        out << QStringLiteral("unaddressed ") + plan.unaddressed.join(QStringLiteral(", "));
    for (auto it = plan.newFolders.cbegin(); it != plan.newFolders.cend(); ++it)
        out << QStringLiteral("folder %1 = %2").arg(it.key(), it.value());
    QStringList sources(plan.sourceFolders.begin(), plan.sourceFolders.end());
    sources.sort();
    for (const QString &source : sources)
        out << QStringLiteral("source ") + source;
    return out;
}

inline bool equalOrBeneath(const QString &path, const QString &folder)
{
    const QString a = PlanValidator::comparisonKey(path);
    const QString b = PlanValidator::comparisonKey(folder);
    return a == b || a.startsWith(b + QLatin1Char('/'));
}

// A relative folder path the plan may create or fill: one or two plain names, nothing that
// climbs out of or hides in the folder.
inline bool isSafeRelativeFolder(const QString &path, const QString &watchedFolder)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\')))
        return false;
    const QStringList pieces = path.split(QLatin1Char('/'));
    if (pieces.size() > PlanValidator::maximumDepth)
        return false;
    for (const QString &piece : pieces) {
        if (piece.isEmpty() || piece.startsWith(QLatin1Char('.')) || piece.contains(QLatin1Char(':'))
            || piece.contains(QChar(0)))
            return false;
    }
    return Path::isStrictlyInside(Path::join(watchedFolder, path), watchedFolder);
}

// Empty when the plan keeps every safety property; else what it breaks.
inline QStringList violations(const ValidatedPlan &plan, const QString &watchedFolder)
{
    QStringList out;
    QStringList renamed; // folders that change or leave: nothing may be sent into them
    for (const auto &change : plan.folderChanges) {
        renamed << change.folder;
        if (!isSafeRelativeFolder(change.target, watchedFolder))
            out << QStringLiteral("unsafe target ") + change.target;
    }
    for (const auto &move : plan.accepted) {
        if (!isSafeRelativeFolder(move.destination, watchedFolder))
            out << QStringLiteral("unsafe destination ") + move.destination;
        if (!Path::isStrictlyInside(move.sourcePath, watchedFolder))
            out << QStringLiteral("source outside ") + move.sourcePath;
    }
    for (auto it = plan.newFolders.cbegin(); it != plan.newFolders.cend(); ++it) {
        if (!isSafeRelativeFolder(it.key(), watchedFolder))
            out << QStringLiteral("unsafe new folder ") + it.key();
    }
    QStringList destinations;
    for (const auto &change : plan.folderChanges)
        destinations << change.target;
    for (const auto &move : plan.accepted)
        destinations << move.destination;
    // A folder moved whole takes along whatever is put into it, and is gone from where a change
    // of it would look.
    for (const auto &move : plan.accepted) {
        if (!move.isFolderItem)
            continue;
        const QString moved = move.currentFolder.isEmpty() ? move.itemName : move.currentFolder + QLatin1Char('/') + move.itemName;
        for (const QString &destination : destinations) {
            if (equalOrBeneath(destination, moved))
                out << QStringLiteral("%1 is moved and used as %2").arg(moved, destination);
        }
        for (const auto &change : plan.folderChanges) {
            if (equalOrBeneath(change.folder, moved))
                out << QStringLiteral("%1 is moved and changed as %2").arg(moved, change.folder);
        }
    }
    for (const QString &destination : destinations) {
        for (const QString &folder : renamed) {
            if (equalOrBeneath(destination, folder))
                out << QStringLiteral("%1 is renamed and used as %2").arg(folder, destination);
        }
    }
    return out;
}

} // namespace PlanText

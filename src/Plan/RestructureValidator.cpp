#include "Plan/RestructureValidator.h"

#include "Plan/PlanValidator.h"
#include "Runtime/Text.h"

#include <QDateTime>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace {

const QString unknownItemText = u"Unknown item_id."_s;
const QString contestedText = u"Claude suggested more than one place for it, so it stays put."_s;
const QString noReasonText = u"No reason given."_s;
const QString notAllowedText = u"Not a folder in the new structure."_s;
const QString itemItselfText = u"Destination is the item itself."_s;
const QString beingMovedText = u"That folder is itself being moved."_s;

bool sameFolder(const QString &a, const QString &b)
{
    return PlanValidator::comparisonKey(a) == PlanValidator::comparisonKey(b);
}

bool equalOrBeneath(const QString &pathKey, const QString &folderKey)
{
    return pathKey == folderKey || pathKey.startsWith(folderKey + u'/');
}

struct PendingMove
{
    const Restructurer::Unit *unit;
    QString destination; // as on disk where the folder exists, else as written in the allowed list
    QString designed;    // as written in the allowed list: the key of its description
    QString reason;      // as sent, in the bounded one-line form
};

} // namespace

QStringList RestructureValidator::allowedDestinations(const std::vector<Restructurer::Structure::Folder> &designed,
                                                      const std::vector<Restructurer::KeptFolder> &kept)
{
    QStringList result;
    QSet<QString> seen;
    // A designed folder that reads like a kept one or an earlier design, without being it, would
    // stand beside it looking the same: it is left out, with its subfolder.
    PlanValidator::LookAlikes lookAlikes;
    for (const auto &folder : kept)
        lookAlikes.add(folder.path);
    auto add = [&](const QString &path) {
        const QString key = PlanValidator::comparisonKey(path);
        if (seen.contains(key))
            return;
        seen.insert(key);
        result << path;
    };
    for (const auto &folder : designed) {
        const auto normalised = PlanValidator::normalise(folder.path);
        if (!normalised.ok() || normalised.path.isEmpty())
            continue;
        const QStringList pieces = normalised.path.split(u'/', Qt::SkipEmptyParts);
        if (pieces.size() > 2 || lookAlikes.imitates(normalised.path))
            continue;
        lookAlikes.add(normalised.path);
        if (pieces.size() == 2)
            add(pieces.first());
        add(normalised.path);
    }
    for (const auto &folder : kept)
        add(folder.path);
    return result;
}

ValidatedPlan RestructureValidator::validate(const Restructurer::Assignments &assignments,
                                             const std::vector<Restructurer::Unit> &units, const QStringList &allowed,
                                             const QSet<QString> &existingFolders,
                                             const QMap<QString, QString> &descriptions, const QString &watchedFolder)
{
    Q_UNUSED(watchedFolder); // every check works on relative paths that normalisation already confined

    ValidatedPlan plan;
    plan.id = QUuid::createUuid();
    plan.createdAt = QDateTime::currentDateTime();
    plan.mode = ValidatedPlan::Mode::Restructure;

    QHash<QString, const Restructurer::Unit *> unitsByID;
    for (const auto &unit : units) {
        if (!unitsByID.contains(unit.id))
            unitsByID.insert(unit.id, &unit);
    }
    QMap<QString, QString> allowedByKey;
    for (const QString &path : allowed) {
        const QString key = PlanValidator::comparisonKey(path);
        if (!allowedByKey.contains(key))
            allowedByKey.insert(key, path);
    }
    QSet<QString> existing;
    for (const QString &folder : existingFolders)
        existing.insert(PlanValidator::comparisonKey(folder));
    PlanValidator::LookAlikes lookAlikes;
    lookAlikes.addAll(existingFolders);
    QHash<QString, int> mentions;
    QHash<QString, int> moveMentions;
    for (const auto &move : assignments.moves) {
        ++mentions[move.itemID];
        ++moveMentions[move.itemID];
    }
    for (const auto &leave : assignments.leaveInPlace)
        ++mentions[leave.itemID];

    auto reject = [&plan, &unitsByID](const QString &itemID, const QString &destination, const QString &reason) {
        ValidatedPlan::Rejected rejected;
        rejected.id = QUuid::createUuid();
        rejected.itemID = Text::boundedLine(itemID); // an id never given out may be anything
        if (const auto *unit = unitsByID.value(itemID))
            rejected.itemName = unit->name;
        // Shown as the model wrote it, in the form every text from it takes.
        rejected.destination = Text::boundedLine(destination);
        rejected.reason = reason;
        plan.rejected.push_back(rejected);
    };
    auto stay = [&plan](const Restructurer::Unit &unit, const QString &reason) {
        plan.leftInPlace.push_back(ValidatedPlan::Left{unit.key, unit.name, reason, unit.isFolder});
    };
    auto staysAlready = [&plan](const Restructurer::Unit &unit) {
        return std::any_of(plan.leftInPlace.begin(), plan.leftInPlace.end(),
                           [&unit](const ValidatedPlan::Left &left) { return left.itemKey == unit.key; });
    };

    std::vector<PendingMove> pending;
    for (const auto &move : assignments.moves) {
        const Restructurer::Unit *unit = unitsByID.value(move.itemID);
        if (!unit) {
            reject(move.itemID, move.destination, unknownItemText);
            continue;
        }
        if (mentions.value(move.itemID) != 1) {
            if (!staysAlready(*unit))
                stay(*unit, contestedText);
            continue;
        }
        const QString reason = Text::boundedLine(move.reason);
        if (reason.isEmpty()) {
            reject(move.itemID, move.destination, noReasonText);
            continue;
        }
        const auto normalised = PlanValidator::normalise(move.destination);
        if (!normalised.ok()) {
            reject(move.itemID, move.destination, normalised.problem->message);
            continue;
        }
        const QString key = PlanValidator::comparisonKey(normalised.path);
        if (key.isEmpty() || !allowedByKey.contains(key)) {
            reject(move.itemID, move.destination, notAllowedText);
            continue;
        }
        const QString destination = allowedByKey.value(key);
        // A new folder reading like one the user has, without being it.
        if (!existing.contains(key) && lookAlikes.imitates(destination)) {
            reject(move.itemID, move.destination, PlanValidator::Texts::invalidCharacters);
            continue;
        }
        if (equalOrBeneath(key, PlanValidator::comparisonKey(unit->relativePath))) {
            reject(move.itemID, destination, itemItselfText);
            continue;
        }
        // Also when the unit is in the destination's case twin: nothing moves between folders whose
        // names differ only in letter case.
        if (sameFolder(unit->parent(), destination)) {
            stay(*unit, u"Already in "_s + destination + u'.');
            continue;
        }
        // On a case-sensitive disk the design's "taxes" beside an existing "Taxes" would be a
        // second folder: the folder that is there keeps its spelling. Where both are there, the
        // one spelled as designed is meant.
        const QString onDisk = PlanValidator::canonicalCase(destination, existingFolders);
        pending.push_back({unit, onDisk, destination, reason});
    }

    QSet<QString> movedFolders;
    for (const auto &move : pending) {
        if (move.unit->isFolder)
            movedFolders.insert(PlanValidator::comparisonKey(move.unit->relativePath));
    }
    // The design's description of a folder becomes its note, sent with every later request.
    auto noteFor = [&descriptions](const QString &designed) {
        return Text::boundedLine(descriptions.value(designed), Text::noteLimit);
    };
    auto isChangeTarget = [&plan](const QString &key) {
        return std::any_of(plan.folderChanges.begin(), plan.folderChanges.end(),
                           [&key](const ValidatedPlan::FolderChange &change) {
                               return PlanValidator::comparisonKey(change.target) == key;
                           });
    };
    for (const auto &move : pending) {
        const Restructurer::Unit &unit = *move.unit;
        const QString key = PlanValidator::comparisonKey(move.destination);
        const bool intoMovedFolder = std::any_of(movedFolders.begin(), movedFolders.end(),
                                                 [&key](const QString &folder) { return equalOrBeneath(key, folder); });
        if (intoMovedFolder) {
            reject(unit.id, move.destination, beingMovedText);
            continue;
        }
        // Beside a case twin, a folder of the same key may be missing from the one chosen.
        const bool exists = existing.contains(key) && existingFolders.contains(move.destination);
        const QStringList pieces = move.destination.split(u'/', Qt::SkipEmptyParts);
        const QString lastPiece = pieces.isEmpty() ? QString() : pieces.last();
        // A folder sent to a new path ending in its own name is renamed there: one change the
        // reviewer reads at a glance instead of a folder created only to receive it.
        if (unit.isFolder && sameFolder(lastPiece, unit.name) && !exists && !isChangeTarget(key)) {
            ValidatedPlan::FolderChange change;
            change.folder = unit.relativePath;
            change.action = ValidatedPlan::FolderChange::Action::Rename;
            change.target = move.destination;
            change.reason = move.reason;
            change.createsTarget = true;
            change.targetDescription = noteFor(move.designed);
            plan.folderChanges.push_back(change);
            if (!unit.parent().isEmpty())
                plan.sourceFolders.insert(unit.parent());
            continue;
        }
        ValidatedPlan::Move accepted;
        accepted.itemKey = unit.key;
        accepted.itemName = unit.name;
        accepted.isFolderItem = unit.isFolder;
        accepted.sourcePath = unit.absolutePath;
        accepted.currentFolder = unit.parent();
        accepted.destination = move.destination;
        accepted.createsFolder = !exists;
        accepted.reason = move.reason;
        plan.accepted.push_back(accepted);
        if (!unit.parent().isEmpty())
            plan.sourceFolders.insert(unit.parent());
        if (!exists && !isChangeTarget(key))
            plan.newFolders.insert(move.destination, noteFor(move.designed));
    }

    // Ids named more than once only among the entries that keep items where they are: the model
    // meant the item to stay, so it stays (once, with the first reason) rather than vanishing from
    // every list the reviewer sees.
    QSet<QString> repeatedStays;
    for (const auto &leave : assignments.leaveInPlace) {
        const Restructurer::Unit *unit = unitsByID.value(leave.itemID);
        if (!unit) {
            reject(leave.itemID, QString(), unknownItemText);
            continue;
        }
        const QString given = Text::boundedLine(leave.reason);
        const QString reason = given.isEmpty() ? noReasonText : given;
        if (mentions.value(leave.itemID) != 1) {
            if (moveMentions.value(leave.itemID) == 0 && !repeatedStays.contains(leave.itemID)) {
                repeatedStays.insert(leave.itemID);
                stay(*unit, reason);
            }
            continue;
        }
        stay(*unit, reason);
    }

    for (const auto &unit : units) {
        if (!mentions.contains(unit.id))
            plan.unaddressed.push_back(unit.name);
    }
    return plan;
}

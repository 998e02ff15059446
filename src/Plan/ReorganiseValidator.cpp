/*
 * Checks a proposed reorganisation in stages that share one short-lived Judge. It collects the
 * folders that moves take away, accepts or rejects the folder changes in proposal order, lists the
 * movable items, and drops the moves that clash with the outcome. The remaining moves go to
 * PlanValidator with a context in which accepted targets count as existing, and its plan is then
 * merged with the results gathered here. Each stage reads sets that earlier ones filled, so the
 * order of calls in validate() matters. Clashes between paths are found on comparison keys, while
 * results keep a spelled path.
 */
#include "Plan/ReorganiseValidator.h"

#include "Plan/PlanValidator.h"
#include "Runtime/Text.h"

#include <QDateTime>
#include <QHash>
#include <QStringList>
#include <QUuid>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

using Folder = Reorganiser::Folder;

// These are the reasons put into rejections. carriedText and intoMovedText serve folder changes as
// well as item moves, so their wording has to fit both.
const QString unknownFolderText = u"Unknown folder_id."_s;
const QString changedTwiceText = u"The same folder is changed more than once."_s;
const QString noReasonText = u"No reason given."_s;
const QString unknownActionText = u"Unknown action."_s;
const QString emptyTargetText = u"Empty target."_s;
const QString tooDeepText = u"Target is deeper than 2 levels."_s;
const QString outsideText = u"Target is outside the watched folder."_s;
const QString folderItselfText = u"Target is the folder itself."_s;
const QString insideItselfText = u"Can\u2019t move a folder inside itself."_s;
const QString deeperSubfoldersText = u"Would make its subfolders deeper than 2 levels."_s;
const QString mergeTargetChangingText = u"Merge target is itself being renamed or merged."_s;
const QString renameTargetChangingText = u"Target is inside a folder that is being renamed or merged."_s;
const QString carriedText = u"Its folder is being renamed or merged; it moves with it."_s;
const QString intoChangingText = u"That folder is being renamed or merged away."_s;
const QString intoMovedText = u"That folder is itself being moved."_s;
const QString usedAsTargetText = u"Another change already moves a folder into it."_s;

QString existingItemText(const QString &name)
{
    return u"\u201c"_s + Text::isolated(name) + u"\u201d is an existing item, not a folder."_s;
}

QString alreadyExistsText(const QString &target)
{
    return u"\u201c"_s + Text::isolated(target) + u"\u201d already exists; that would be a merge."_s;
}

// Two spellings with one comparison key, such as "Paperwork" and "paperwork", count as the same
// folder.
bool sameFolder(const QString &a, const QString &b)
{
    return PlanValidator::comparisonKey(a) == PlanValidator::comparisonKey(b);
}

// Both arguments must be comparison keys already. The added slash keeps siblings apart:
// "work/contracts" is beneath "work", but "workshop" is not.
bool isBeneath(const QString &pathKey, const QString &folderKey)
{
    return pathKey.startsWith(folderKey + u'/');
}

bool isEqualOrBeneath(const QString &pathKey, const QString &folderKey)
{
    return pathKey == folderKey || isBeneath(pathKey, folderKey);
}

// An empty set gives false, so nothing is blocked while no folder changes or moves.
bool isEqualOrBeneathAny(const QString &pathKey, const QSet<QString> &folderKeys)
{
    return std::any_of(folderKeys.begin(), folderKeys.end(),
                       [&pathKey](const QString &folder) { return isEqualOrBeneath(pathKey, folder); });
}

// Everything a call builds up and throws away at its end.
class Judge
{
public:
    // The proposal and the input are kept by reference, and m_folders points into input.folders,
    // so both must outlive the Judge.
    Judge(const ProposedReorganisation &proposal, const Reorganiser::Input &input, const QString &watchedFolder,
          const QSet<QString> &topLevelNames, const QSet<QString> &plannedFolders)
        : m_proposal(proposal), m_input(input), m_watchedFolder(watchedFolder)
    {
        for (const Folder &folder : input.folders) {
            // If an id occurs twice, the first folder keeps it; insert() alone would let the last
            // one win.
            if (!m_folders.contains(folder.id))
                m_folders.insert(folder.id, &folder);
            m_folderPaths.insert(folder.path);
            m_spellings.insert(folder.path);
            m_known.insert(PlanValidator::comparisonKey(folder.path));
        }
        m_lookAlikes.addAll(m_folderPaths);
        // Planned folders join the look-alike check but not m_known or m_spellings, so a target
        // naming one still counts as not existing.
        m_lookAlikes.addAll(plannedFolders);
        // Counted before any change is judged, so that the first of two changes to one folder is
        // refused as well as the second.
        for (const auto &change : proposal.folderChanges)
            ++m_changeCounts[change.folderID];
        for (const QString &name : topLevelNames)
            m_topLevel.insert(PlanValidator::comparisonKey(name));
    }

    // The folders that leave their place whole: the user's folders a move names, and the subfolders
    // of application-created folders a move takes out, each with the folders beneath it. Named by a
    // move whatever becomes of that move later.
    void collectMovedFolders()
    {
        // A move that names the user's folder Photos puts in the keys of Photos and of a listed
        // Photos/2023.
        for (const Folder &folder : m_input.folders) {
            if (!folder.appCreated && folder.item && isNamedByAMove(folder.id))
                addWithSubfolders(m_movedFolders, folder.path);
        }
        for (const Folder &folder : m_input.folders) {
            if (!folder.appCreated)
                continue;
            for (const auto &child : folder.children) {
                // A package is a directory on disk but is handled like a file here, as in
                // gatherItems(), so moving one takes no folder away.
                const bool isFolder = child.item.isDirectory && !child.item.isPackage;
                if (isFolder && isNamedByAMove(child.id))
                    addWithSubfolders(m_movedFolders, folder.path + u'/' + child.item.name);
            }
        }
    }

    void judgeFolderChanges()
    {
        // The order decides which of two clashing changes survives. If merging A into B comes
        // first, a later change of B is refused because B is in use as a target; if the change of
        // B comes first, the merge into B is refused.
        for (const auto &change : m_proposal.folderChanges)
            judge(change);
    }

    // Lists what a move may name: loose items, the user's folders as wholes, and the children of
    // application-created folders. The last field is the containing folder's path, left empty for
    // the first two kinds. It must run after the folder changes are judged, because it reads
    // m_changing to find the children that travel along.
    void gatherItems()
    {
        for (const auto &loose : m_input.looseItems) {
            m_items.push_back(PlanValidator::Item{loose.id, loose.snapshot.key, loose.snapshot.name,
                                                  loose.snapshot.isFolder, loose.snapshot.path, QString()});
        }
        for (const Folder &folder : m_input.folders) {
            // An application-created folder is altered through folder changes, not moves, so it is
            // no item itself; its children are added below.
            if (folder.appCreated || !folder.item)
                continue;
            m_items.push_back(PlanValidator::Item{folder.id, folder.item->key(), folder.item->name, true,
                                                  folder.item->url, QString()});
        }
        for (const Folder &folder : m_input.folders) {
            if (!folder.appCreated)
                continue;
            // A child of any folder that changes, also of a subfolder of the renamed one, travels with
            // that change: a separate move would find it gone.
            const bool changing = m_changing.contains(PlanValidator::comparisonKey(folder.path));
            for (const auto &child : folder.children) {
                const bool isFolder = child.item.isDirectory && !child.item.isPackage;
                m_items.push_back(PlanValidator::Item{child.id, child.item.key(), child.item.name, isFolder,
                                                      child.item.url, folder.path});
                if (changing)
                    m_carried.insert(child.id);
            }
        }
    }

    // The moves the folder changes and whole-folder moves leave no sense in; returns the rest.
    std::vector<ProposedPlan::Move> screenMoves()
    {
        // Holds one key per move, at the same index. An empty key marks a destination that could
        // not be normalised; the two destination rules skip it and leave the move to
        // PlanValidator.
        std::vector<QString> destinations;
        destinations.reserve(m_proposal.moves.size());
        for (const auto &move : m_proposal.moves) {
            const auto normalised = PlanValidator::normalise(move.destination);
            destinations.push_back(normalised.ok() ? PlanValidator::comparisonKey(normalised.path) : QString());
        }
        // Refusal goes by move, removal by id. If i3 is moved twice and one of the moves is
        // refused, neither reaches PlanValidator.
        QSet<QString> blocked;
        std::vector<bool> refused(m_proposal.moves.size(), false);
        // Each rule passes over all moves before the next one starts, and a refused move is
        // skipped from then on. A move therefore gets at most one rejection, with the text of the
        // first rule that applies.
        auto rule = [&](auto applies, const QString &text) {
            for (std::size_t i = 0; i < m_proposal.moves.size(); ++i) {
                if (refused[i] || !applies(i))
                    continue;
                const auto &move = m_proposal.moves[i];
                refused[i] = true;
                blocked.insert(move.itemID);
                m_moveRejections.push_back(rejection(move.itemID, itemName(move.itemID), move.destination, text));
            }
        };
        // Being carried comes first, since it holds whatever the destination is, even one that
        // could not be normalised.
        rule([&](std::size_t i) { return m_carried.contains(m_proposal.moves[i].itemID); }, carriedText);
        // Also beneath: a new subfolder of a folder that is renamed away would bring the old folder back.
        rule([&](std::size_t i) { return !destinations[i].isEmpty() && isEqualOrBeneathAny(destinations[i], m_changing); },
             intoChangingText);
        rule([&](std::size_t i) { return !destinations[i].isEmpty() && isEqualOrBeneathAny(destinations[i], m_movedFolders); },
             intoMovedText);

        // Kept for combineInto(), which must not report these items as unaddressed.
        m_blocked = blocked;
        std::vector<ProposedPlan::Move> remaining;
        for (const auto &move : m_proposal.moves) {
            if (!blocked.contains(move.itemID))
                remaining.push_back(move);
        }
        return remaining;
    }

    PlanValidator::Context context(const QSet<QString> &topLevelNames, const QSet<QString> &plannedFolders) const
    {
        PlanValidator::Context context;
        context.watchedFolder = m_watchedFolder;
        context.items = m_items;
        // Folders that are renamed or merged away stay in this set; screenMoves() has already
        // refused the moves into them. An accepted target "Work/Contracts" adds "Work" too, since
        // creating the subfolder brings its parent into being.
        QSet<QString> existing = m_folderPaths;
        for (const auto &change : m_changes) {
            existing.insert(change.target);
            if (change.target.contains(u'/'))
                existing.insert(change.target.section(u'/', 0, 0));
        }
        context.existingFolders = existing;
        context.topLevelNames = topLevelNames;
        for (const Folder &folder : m_input.folders) {
            // If two folders share a path, the contents of the first are kept.
            if (context.folderContents.contains(folder.path))
                continue;
            QSet<QString> names;
            for (const auto &child : folder.children)
                names.insert(child.item.name);
            context.folderContents.insert(folder.path, names);
        }
        context.plannedFolders = plannedFolders;
        return context;
    }

    void combineInto(ValidatedPlan &plan) const
    {
        plan.mode = ValidatedPlan::Mode::Reorganise;
        plan.folderChanges = m_changes;
        // The rejections are listed as folder changes first, then the moves screened here, then
        // those PlanValidator refused.
        auto rejected = m_changeRejections;
        rejected.insert(rejected.end(), m_moveRejections.begin(), m_moveRejections.end());
        rejected.insert(rejected.end(), plan.rejected.begin(), plan.rejected.end());
        plan.rejected = rejected;
        for (auto it = m_newFolders.cbegin(); it != m_newFolders.cend(); ++it)
            plan.newFolders.insert(it.key(), it.value());
        // A loose item refused above was mentioned, even though the plan validator never saw it.
        QSet<QString> looseNames;
        for (const auto &loose : m_input.looseItems) {
            if (!m_blocked.contains(loose.id))
                looseNames.insert(loose.snapshot.name);
        }
        auto unaddressed = plan.unaddressed;
        unaddressed.clear();
        // Only names of loose items are kept, so a user's folder or a child of an
        // application-created folder that the answer skips is not reported. Matching goes by name,
        // because the list holds names and not ids.
        for (const auto &name : plan.unaddressed) {
            if (looseNames.contains(name))
                unaddressed.push_back(name);
        }
        plan.unaddressed = unaddressed;
    }

private:
    static ValidatedPlan::Rejected rejection(const QString &itemID, std::optional<QString> itemName,
                                             const QString &destination, const QString &reason)
    {
        ValidatedPlan::Rejected rejected;
        // Two rejections can carry the same itemID, as when one folder is changed twice, so each
        // gets an id of its own.
        rejected.id = QUuid::createUuid();
        rejected.itemID = Text::boundedLine(itemID); // an id never given out may be anything
        rejected.itemName = std::move(itemName);
        // Shown as the model wrote it, in the form every text from it takes.
        rejected.destination = Text::boundedLine(destination);
        rejected.reason = reason;
        return rejected;
    }

    // Named whatever becomes of that move later.
    bool isNamedByAMove(const QString &id) const
    {
        return std::any_of(m_proposal.moves.begin(), m_proposal.moves.end(),
                           [&id](const auto &move) { return move.itemID == id; });
    }

    // Searches m_items, so it finds nothing before gatherItems() has run. An id that was never
    // given out yields nullopt, and its rejection then has no name.
    std::optional<QString> itemName(const QString &id) const
    {
        for (const auto &item : m_items) {
            if (item.id == id)
                return item.name;
        }
        return std::nullopt;
    }

    // The path itself goes in even if the input lists no such folder, as may happen with a child
    // folder. Listed subfolders are added one by one because judge() also looks up a folder's own
    // key with a plain contains().
    void addWithSubfolders(QSet<QString> &set, const QString &path) const
    {
        const QString key = PlanValidator::comparisonKey(path);
        set.insert(key);
        for (const Folder &folder : m_input.folders) {
            const QString otherKey = PlanValidator::comparisonKey(folder.path);
            if (isBeneath(otherKey, key))
                set.insert(otherKey);
        }
    }

    bool hasSubfolders(const Folder &folder) const
    {
        const QString key = PlanValidator::comparisonKey(folder.path);
        return std::any_of(m_input.folders.begin(), m_input.folders.end(), [&key](const Folder &other) {
            return isBeneath(PlanValidator::comparisonKey(other.path), key);
        });
    }

    // Runs the checks in order and stops at the first that fails, which gives the change one
    // rejection at most. The shared sets are updated only after the last check, so a refused
    // change does not stand in the way of later ones.
    void judge(const ProposedReorganisation::FolderChange &change)
    {
        // An unknown id gives a null pointer, which the reject lambda turns into a missing name.
        const Folder *folder = m_folders.value(change.folderID);
        auto reject = [&](const QString &text) {
            m_changeRejections.push_back(rejection(change.folderID, folder ? std::optional(folder->path) : std::nullopt,
                                                   change.target, text));
        };
        if (!folder)
            return reject(unknownFolderText);
        if (m_changeCounts.value(change.folderID) > 1)
            return reject(changedTwiceText);
        // The user's own folders and changes to the same name are no proposals worth a line.
        if (!folder->appCreated)
            return;
        // This compares the target as written and drops the change without an entry. The same test
        // further down works on the normalised path and does reject, for targets that prove equal
        // only then.
        if (sameFolder(Text::trimmedBlanksAndNewlines(change.target), folder->path))
            return;
        if (Text::boundedLine(change.reason).isEmpty())
            return reject(noReasonText);
        // The action must match exactly: "Rename" with a capital is an unknown action.
        const bool isRename = change.action == u"rename"_s;
        if (!isRename && change.action != u"merge"_s)
            return reject(unknownActionText);
        const auto normalised = PlanValidator::normalise(change.target);
        if (!normalised.ok())
            return reject(normalised.problem->message);
        const QString target = normalised.path;
        if (target.isEmpty())
            return reject(emptyTargetText);
        const QStringList components = target.split(u'/', Qt::SkipEmptyParts);
        if (components.size() > 2)
            return reject(tooDeepText);
        if (!PlanValidator::isInside(target, m_watchedFolder))
            return reject(outsideText);
        if (sameFolder(target, folder->path))
            return reject(folderItselfText);
        const QString targetKey = PlanValidator::comparisonKey(target);
        const QString folderKey = PlanValidator::comparisonKey(folder->path);
        // Work cannot become Work/Old, because the target would lie in the folder that is leaving.
        if (isBeneath(targetKey, folderKey))
            return reject(insideItselfText);
        // Renaming Receipts to Finance/Receipts would turn Receipts/2023 into
        // Finance/Receipts/2023, which has three levels. A one-level target cannot cause this.
        if (isRename && components.size() == 2 && hasSubfolders(*folder))
            return reject(deeperSubfoldersText);
        // Against the targets accepted so far too: on a case-sensitive disk "paperwork" would be
        // another folder than the "Paperwork" an earlier change creates.
        const QString spelled = PlanValidator::canonicalCase(target, m_spellings);
        // Beside a case twin, a folder of the same key may be missing from the one chosen.
        const bool exists = m_known.contains(targetKey) && m_spellings.contains(spelled);
        if (!exists) {
            const QString first = components.first();
            const QString firstKey = PlanValidator::comparisonKey(first);
            // A top-level entry that is not a known folder blocks the name: with a file called
            // "Taxes", neither "Taxes" nor "Taxes/2023" can be created.
            if (m_topLevel.contains(firstKey) && !m_known.contains(firstKey))
                return reject(existingItemText(first));
            if (m_lookAlikes.imitates(target))
                return reject(PlanValidator::Texts::invalidCharacters);
        }
        // Whatever is put into a folder that leaves whole would leave with it.
        if (isEqualOrBeneathAny(targetKey, m_movedFolders))
            return reject(intoMovedText);
        // Equal to or beneath: a new subfolder of a folder that changes would bring the old one back.
        if (!isRename && isEqualOrBeneathAny(targetKey, m_changing))
            return reject(mergeTargetChangingText);
        // A rename needs a free target, while a merge into a missing folder is accepted and
        // creates it. As this check comes first, the next one is reached only by renames to new
        // paths, such as Work/Bills while Work itself is being renamed.
        if (isRename && exists)
            return reject(alreadyExistsText(target));
        if (isRename && isEqualOrBeneathAny(targetKey, m_changing))
            return reject(renameTargetChangingText);
        // A folder inside one that already changes is carried along; changing it too would look for
        // it where it no longer is.
        if (m_changing.contains(folderKey))
            return reject(carriedText);
        // A folder that a move takes elsewhere whole would not be where the change looks for it.
        if (m_movedFolders.contains(folderKey))
            return reject(intoMovedText);
        // Changing a folder that an earlier change fills would leave that change pointing nowhere.
        const bool usedAsTarget = std::any_of(m_changes.begin(), m_changes.end(), [&folderKey](const auto &accepted) {
            return isEqualOrBeneath(PlanValidator::comparisonKey(accepted.target), folderKey);
        });
        if (usedAsTarget)
            return reject(usedAsTargetText);

        ValidatedPlan::FolderChange accepted;
        accepted.folder = folder->path;
        accepted.action = isRename ? ValidatedPlan::FolderChange::Action::Rename : ValidatedPlan::FolderChange::Action::Merge;
        // The spelling already in use wins, so "finance" is recorded as "Finance" when that folder
        // exists.
        accepted.target = spelled;
        accepted.reason = Text::boundedLine(change.reason);
        accepted.createsTarget = !exists;
        // It becomes the folder's note, sent with every later request.
        accepted.targetDescription = Text::boundedLine(change.targetDescription, Text::noteLimit);
        m_changes.push_back(accepted);

        addWithSubfolders(m_changing, folder->path);
        // From here on the new folder counts as existing. If two folders merge into a new
        // "Archive", the first change has createsTarget set and the second does not.
        if (!exists) {
            m_newFolders.insert(accepted.target, accepted.targetDescription);
            m_known.insert(targetKey);
            m_spellings.insert(accepted.target);
            m_lookAlikes.add(accepted.target);
            // A new "Finance/Receipts" makes "Finance" known as well, so a later rename to
            // "Finance" is refused as already existing. The parent gets no entry of its own in
            // m_newFolders.
            if (components.size() == 2) {
                m_known.insert(PlanValidator::comparisonKey(components.first()));
                m_spellings.insert(accepted.target.section(u'/', 0, 0));
            }
        }
    }

    const ProposedReorganisation &m_proposal;
    const Reorganiser::Input &m_input;
    const QString m_watchedFolder;

    QHash<QString, const Folder *> m_folders;
    QHash<QString, int> m_changeCounts;
    // Paths as the input spells them; unlike m_spellings, this set does not grow with accepted
    // targets.
    QSet<QString> m_folderPaths;
    QSet<QString> m_spellings; // folder paths as written, grown by the targets this call creates
    // Comparison keys of the folders in m_spellings, grown together with it.
    QSet<QString> m_known;
    PlanValidator::LookAlikes m_lookAlikes; // known folders and those of earlier batches
    // Comparison keys of all top-level entries, files included.
    QSet<QString> m_topLevel;
    // Comparison keys of the folders in accepted changes and of their listed subfolders.
    QSet<QString> m_changing;
    QSet<QString> m_movedFolders;
    // Ids of children whose folder changes, filled by gatherItems() and read by screenMoves().
    QSet<QString> m_carried;
    QSet<QString> m_blocked; // ids of the moves refused before the hand-over
    // Descriptions by target path, for the folders that accepted changes create.
    QHash<QString, QString> m_newFolders;
    std::vector<PlanValidator::Item> m_items;
    std::vector<ValidatedPlan::FolderChange> m_changes;
    std::vector<ValidatedPlan::Rejected> m_changeRejections;
    std::vector<ValidatedPlan::Rejected> m_moveRejections;
};

} // namespace

ValidatedPlan ReorganiseValidator::validate(const ProposedReorganisation &proposal, const Reorganiser::Input &input,
                                            const QString &watchedFolder, const QSet<QString> &topLevelNames,
                                            const QSet<QString> &plannedFolders)
{
    // The Judge borrows the arguments and lives only for this call, so nothing carries over from
    // one batch to the next.
    Judge judge(proposal, input, watchedFolder, topLevelNames, plannedFolders);
    judge.collectMovedFolders();
    judge.judgeFolderChanges();
    judge.gatherItems();
    ProposedPlan remaining;
    remaining.moves = judge.screenMoves();
    // Items to leave in place are passed on unscreened, since staying put cannot clash with a
    // destination.
    remaining.leaveInPlace = proposal.leaveInPlace;
    // context() needs the accepted changes and the gathered items, so it can be built only after
    // those stages.
    ValidatedPlan plan = PlanValidator::validate(remaining, judge.context(topLevelNames, plannedFolders),
                                                 QDateTime::currentDateTime());
    judge.combineInto(plan);
    return plan;
}

/*
 * Decodes the model's proposed plan, joins validated plans batch by batch, and builds the errors
 * for answers that can't be used. ProposedPlan::fromJSON reads the two lists, whose entries have
 * decoders of their own; merge works later, on plans that are already validated.
 */
#include "Plan/PlanTypes.h"

using namespace Qt::StringLiterals;

ProposedPlan::Move ProposedPlan::Move::fromJSON(const JSONValue::Decoder &json)
{
    // The values are matched to fields by position, so this order must follow the declaration of
    // Move; four of the five are strings and could trade places unnoticed.
    return {json.required<QString>(u"item_id"_s), json.required<QString>(u"destination"_s),
            json.required<bool>(u"new_folder"_s), json.required<QString>(u"new_folder_description"_s),
            json.required<QString>(u"reason"_s)};
}

ProposedPlan::Leave ProposedPlan::Leave::fromJSON(const JSONValue::Decoder &json)
{
    return {json.required<QString>(u"item_id"_s), json.required<QString>(u"reason"_s)};
}

ProposedPlan ProposedPlan::fromJSON(const JSONValue::Decoder &json)
{
    return {json.required<std::vector<Move>>(u"moves"_s), json.required<std::vector<Leave>>(u"leave_in_place"_s)};
}

void ValidatedPlan::merge(const ValidatedPlan &other)
{
    // other must be a different plan: a vector can't insert a range of its own elements.
    folderChanges.insert(folderChanges.end(), other.folderChanges.begin(), other.folderChanges.end());
    accepted.insert(accepted.end(), other.accepted.begin(), other.accepted.end());
    rejected.insert(rejected.end(), other.rejected.begin(), other.rejected.end());
    leftInPlace.insert(leftInPlace.end(), other.leftInPlace.begin(), other.leftInPlace.end());
    unaddressed += other.unaddressed;
    // The first batch to propose a folder named it first; a later batch's description for the
    // same path does not replace it.
    for (auto it = other.newFolders.cbegin(); it != other.newFolders.cend(); ++it) {
        // The key alone decides, so even an empty description from an earlier batch stays.
        if (!newFolders.contains(it.key()))
            newFolders.insert(it.key(), it.value());
    }
    sourceFolders.unite(other.sourceFolders);
    // Unlike newFolders, the later batch wins here: a look in other replaces the one held for the
    // same item key.
    plannedLooks.insert(other.plannedLooks);
}

QString folderChangeActionText(ValidatedPlan::FolderChange::Action action)
{
    switch (action) {
    case ValidatedPlan::FolderChange::Action::Rename:
        return QStringLiteral("rename");
    case ValidatedPlan::FolderChange::Action::Merge:
        return QStringLiteral("merge");
    }
    // Reached only by a value outside the enum; the result is then a null string.
    return {};
}

PlannerError::PlannerError(Kind kind, QString message, QString text)
    : Error(std::move(text)), m_kind(kind), m_message(std::move(message))
{
}

PlannerError PlannerError::malformed(const QString &message)
{
    // The bare message is kept beside the full sentence because operator== compares it for this
    // kind.
    return PlannerError(Kind::Malformed, message, QStringLiteral("Claude\u2019s plan couldn\u2019t be read: ") + message);
}

PlannerError PlannerError::noToolCall()
{
    return PlannerError(Kind::NoToolCall, {}, QStringLiteral("Claude didn\u2019t return a plan."));
}

PlannerError PlannerError::truncated()
{
    return PlannerError(Kind::Truncated, {}, QStringLiteral("Claude\u2019s plan was cut off (max_tokens)."));
}

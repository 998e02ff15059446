#pragma once

#include "Plan/PlanTypes.h"
#include "Plan/Reorganiser.h"

#include <QSet>
#include <QString>

// Judges one batch of an Organise answer: the folder renames and merges itself (none of them into,
// or of, a folder that a move takes away whole), then the item moves those changes (or a folder
// moved whole) would make meaningless, and hands the rest to PlanValidator. It never touches the
// folder and never fails: every problem becomes an entry.
namespace ReorganiseValidator {

// `input` is the very value the proposal answered; `watchedFolder` is its absolute path;
// `topLevelNames` names every top-level entry; `plannedFolders` are the folders earlier batches of
// the run create.
ValidatedPlan validate(const ProposedReorganisation &proposal, const Reorganiser::Input &input,
                       const QString &watchedFolder, const QSet<QString> &topLevelNames,
                       const QSet<QString> &plannedFolders);

} // namespace ReorganiseValidator

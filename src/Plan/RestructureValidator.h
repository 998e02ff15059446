#pragma once

#include "Plan/PlanTypes.h"
#include "Plan/Restructurer.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

// Judges the model's Restructure answers. It never touches the folder and never fails: every
// unusable proposal becomes a rejection or an item that stays, with the reason the reviewer sees.
namespace RestructureValidator {

// The folder paths assignments may name: the designed paths of at most two levels (each second
// level preceded by its first), then the kept folders; each path once, ignoring case, first
// spelling wins.
QStringList allowedDestinations(const std::vector<Restructurer::Structure::Folder> &designed,
                                const std::vector<Restructurer::KeptFolder> &kept);

// One batch of assignments as a plan in the restructure mode. `descriptions` maps each designed
// path, as normalised, to its sentence; `existingFolders` holds every folder of the outline now.
ValidatedPlan validate(const Restructurer::Assignments &assignments, const std::vector<Restructurer::Unit> &units,
                       const QStringList &allowed, const QSet<QString> &existingFolders,
                       const QMap<QString, QString> &descriptions, const QString &watchedFolder);

} // namespace RestructureValidator

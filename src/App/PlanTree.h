#pragma once

#include "Plan/PlanTypes.h"

#include <QString>
#include <QStringList>

#include <vector>

// The After column's tree: the accepted moves of a plan grouped under the folders they land in.
// A plain value, made from the plan whenever it is needed and never kept. Destinations that differ
// only in letter case share their folders, named as the first move (in plan order) wrote them.
struct PlanTree
{
    QString path; // relative to the watched folder, "/" between levels
    QString name; // the last part of `path`
    std::vector<PlanTree> children;
    std::vector<ValidatedPlan::Move> moves; // the moves whose destination ends here

    bool operator==(const PlanTree &) const = default;

    // The root folders, each level in Finder order (folders by name, moves by item name). Moves
    // with an empty destination, or one made of separators alone, are placed nowhere.
    static std::vector<PlanTree> build(const ValidatedPlan &plan);

    // This folder's path, then every descendant's, depth first.
    QStringList allPaths() const;
    // This folder's own moves, then those of each child in order.
    std::vector<ValidatedPlan::Move> allMoves() const;
};

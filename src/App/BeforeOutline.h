#pragma once

#include "Plan/PlanTypes.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

// The Before column's outline: the watched folder's existing subfolders, with the items a plan
// mentions shown where they are now and marked when the plan changes them. A plain value, made
// whenever it is needed and never kept. The folder's other items are not listed.
struct BeforeOutline
{
    struct Item
    {
        QString name;
        bool isFolder = false;
        bool changes = false; // it moves, or it is a folder the plan renames or merges

        bool operator==(const Item &) const = default;
    };

    struct Result
    {
        std::vector<BeforeOutline> roots;
        std::vector<Item> topItems;
        QSet<QString> pathsWithChanges; // every folder on the way down to a change

        bool operator==(const Result &) const = default;
    };

    QString path; // relative to the watched folder, "/" between levels
    QString name; // as the first listed path that reached it wrote it
    std::vector<BeforeOutline> children;
    std::vector<Item> items;
    bool changes = false; // the folder itself moves, or is renamed or merged

    bool operator==(const BeforeOutline &) const = default;

    // `folders` are the relative paths of the existing subfolders (empty until they are listed).
    // Every list comes out in Finder order; folders that differ only in letter case are one.
    static Result build(const QStringList &folders, const ValidatedPlan &plan);

    // The folder changes, holds a changed item, or has a descendant that does.
    bool containsChanges() const;
};

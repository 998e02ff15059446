#pragma once

#include "Persistence/Snapshots.h"
#include "Plan/PlanTypes.h"
#include "Watch/FolderNode.h"

#include <QMap>
#include <QString>

#include <vector>

// Asks the model where each newly arrived item of a watched folder belongs. It decides nothing
// about files: it renders the folder and the items into one request, forces the answer through
// the tool "submit_move_plan" and decodes it. The validator judges the answer.
class Planner
{
public:
    struct Input
    {
        struct Item
        {
            QString id; // "i1", "i2", … : the id the model quotes back
            ItemSnapshot snapshot;

            bool operator==(const Item &) const = default;
        };

        QString watchedFolderName;
        std::vector<FolderNode> folders;      // the outline: top-level nodes with their children
        QMap<QString, QString> descriptions;  // folder note by relative path
        QMap<QString, QString> plannedFolders; // folders earlier batches of this run will create
        std::vector<Item> items;              // in the order they are listed

        bool operator==(const Input &) const = default;
    };

    static const QString systemPrompt;

    // The first text block of the user message: the folder as it is, then the items to place.
    static QString userText(const Input &input);
    // Every folder of the outline in pre-order, each before its children.
    static std::vector<FolderNode> flatten(const std::vector<FolderNode> &folders);
};

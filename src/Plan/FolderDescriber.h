#pragma once

#include "Plan/PlanTypes.h"

#include <QString>

#include <optional>
#include <vector>

// Asks the model for one plain sentence per folder saying what belongs in it, from the folder's
// path, its item count and a sample of its contents. Storing the sentences is the caller's job.
class FolderDescriber
{
public:
    struct Folder
    {
        struct Sample
        {
            QString name;
            bool isFolder = false;
            std::optional<QString> summary; // the item's summary from the item cache

            bool operator==(const Sample &) const = default;
        };

        QString id;   // what the answer calls "folder_id"; meant to be unique in one call
        QString path; // as shown to the model; the key of the result
        int itemCount = 0;
        std::vector<Sample> samples;

        bool operator==(const Folder &) const = default;
    };

    static const QString systemPrompt;

    // The text of the user message.
    static QString content(const std::vector<Folder> &folders, const QString &watchedFolderName);
};

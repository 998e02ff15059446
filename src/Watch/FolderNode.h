#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// One folder of the outline sent to the model: a top-level folder with its subfolders, or a
// subfolder (whose children are always empty).
struct FolderNode
{
    QString path;            // relative to the scanned folder, "/" between levels
    int itemCount = 0;       // non-hidden entries directly inside
    QStringList sampleNames; // up to 8, in Finder order
    std::vector<FolderNode> children;

    bool operator==(const FolderNode &) const = default;
};

#pragma once

#include "Watch/FolderScanner.h"
#include "Watch/ScannedItem.h"

#include <QTest>

// The item as the scanner lists it; the test stops when it cannot be read.
inline ScannedItem scanned(const QString &path)
{
    const std::optional<ScannedItem> item = FolderScanner::item(path);
    if (!item)
        qFatal("cannot scan %s", qPrintable(path));
    return *item;
}

#pragma once

#include <QString>
#include <QStringView>

namespace Mover {

// Standardized absolute paths looked at against a folder without copying them: every move asks
// these of its paths.
class WatchedPath
{
public:
    // Whether `path` is `folder` or lies below it (both standardized).
    static bool isAtOrBelow(const QString &path, const QString &folder);

    // Whether `path` is `folder` joined with `name`, as Path::join() makes it.
    static bool isJoined(const QString &path, const QString &folder, const QString &name);

    // `path` strictly below `folder` (both standardized and absolute) as the relative path of the
    // folder that holds it ("" for `folder` itself) and its name, a view into `path`; false for a
    // path that is not strictly below `folder`.
    static bool cut(const QString &folder, const QString &path, QString *holderRelative, QStringView *name);
};

} // namespace Mover

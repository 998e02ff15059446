/*
 * Answers questions about standardized paths from their lengths and characters alone, without
 * asking the disk.
 */
#include "Move/WatchedPath.h"

namespace Mover {

// A "/" must follow the prefix, so "/a/bc" is not below "/a/b"; a folder ending in "/", such as
// the root, brings its own.
bool WatchedPath::isAtOrBelow(const QString &path, const QString &folder)
{
    // Compared for equality, not order.
    return path.size() >= folder.size() && QStringView(path).first(folder.size()) == QStringView(folder)
        && (path.size() == folder.size() || folder.endsWith(QLatin1Char('/')) || path.at(folder.size()) == QLatin1Char('/'));
}

bool WatchedPath::isJoined(const QString &path, const QString &folder, const QString &name)
{
    const bool slash = !folder.endsWith(QLatin1Char('/'));
    const QStringView view(path);
    // The length is compared first, which keeps at() and first() within `path`.
    return path.size() == folder.size() + qsizetype(slash) + name.size() && view.endsWith(QStringView(name))
        && (!slash || view.at(folder.size()) == QLatin1Char('/')) && view.first(folder.size()) == QStringView(folder);
}

bool WatchedPath::cut(const QString &folder, const QString &path, QString *holderRelative, QStringView *name)
{
    if (!path.startsWith(QLatin1Char('/')) || path.size() <= folder.size() || !isAtOrBelow(path, folder))
        return false;
    // Cut straight out of `path`: where its part below the folder starts, and its last "/".
    const qsizetype start = folder.endsWith(QLatin1Char('/')) ? folder.size() : folder.size() + 1;
    // For "/w" and "/w/a/b.txt", start is 3 and slash 4, giving "a" and "b.txt"; for "/w/b.txt"
    // slash is 2, before start, so the holder is "".
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    *holderRelative = slash < start ? QString() : path.sliced(start, slash - start);
    *name = QStringView(path).sliced(slash + 1);
    return true;
}

} // namespace Mover

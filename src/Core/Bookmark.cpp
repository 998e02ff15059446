/*
 * Saves a folder's path together with its identity and later tells whether the same item is still
 * there. create() reads the item's status and encode() packs it into bytes; resolve() unpacks them
 * with decode(), reads the status at the saved path again and compares the two. contentsOf()
 * builds both sides of that comparison.
 */
#include "Core/Bookmark.h"

#include "Platform/FileSystem.h"
#include "Runtime/Text.h"

#include <QDataStream>
#include <QFile>
#include <QIODevice>

namespace {

constexpr quint32 magic = 0x4b56424b; // "KVBK"
constexpr quint8 currentVersion = 1;

struct Contents
{
    QString path;
    quint64 device = 0;
    quint64 inode = 0;
    bool hasBirthTime = false;
    qint64 birthTimeNs = 0;
};

QByteArray encode(const Contents &contents)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Pinned so that the byte layout does not change with the Qt in use; decode() must set the
    // same version.
    out.setVersion(QDataStream::Qt_6_0);
    // Field order is the format: decode() reads in this order. The path "/a" gives
    // 4+1+(4+2)+8+8+1+8 = 36 bytes, the path being preceded by its length.
    out << magic << currentVersion << QFile::encodeName(contents.path) << contents.device << contents.inode
        << contents.hasBirthTime << contents.birthTimeNs;
    return bytes;
}

std::optional<Contents> decode(const QByteArray &bytes)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 readMagic = 0;
    quint8 version = 0;
    in >> readMagic >> version;
    if (in.status() != QDataStream::Ok || readMagic != magic || version != currentVersion)
        return std::nullopt;
    QByteArray path;
    Contents contents;
    in >> path >> contents.device >> contents.inode >> contents.hasBirthTime >> contents.birthTimeNs;
    // Truncated bytes fail the status, trailing bytes fail atEnd(), and an empty or relative path
    // fails the last test.
    if (in.status() != QDataStream::Ok || !in.atEnd() || !path.startsWith('/'))
        return std::nullopt;
    contents.path = QFile::decodeName(path);
    return contents;
}

Contents contentsOf(const QString &path, const FileSystem::Status &status)
{
    return Contents{path, status.device, status.inode, status.birthTimeNs.has_value(), status.birthTimeNs.value_or(0)};
}

} // namespace

namespace Bookmark {

QByteArray create(const QString &path)
{
    const QString resolved = Path::resolvingSymlinks(Path::standardized(path));
    return encode(contentsOf(resolved, FileSystem::status(resolved)));
}

Resolved resolve(const QByteArray &bookmark)
{
    const auto contents = decode(bookmark);
    if (!contents)
        throw BookmarkError(QStringLiteral("The saved folder reference is damaged."));
    std::optional<FileSystem::Status> status;
    try {
        status = FileSystem::status(contents->path);
    } catch (const FileSystemError &error) {
        if (error.isNotFound())
            throw BookmarkError(QStringLiteral("“%1” no longer exists.").arg(Text::isolated(contents->path)));
        throw BookmarkError(error.text());
    }
    const Contents now = contentsOf(contents->path, *status);
    // The birth time matters because a file system may give a deleted folder's inode number to a
    // new one.
    const bool sameItem = now.device == contents->device && now.inode == contents->inode
        && now.hasBirthTime == contents->hasBirthTime && now.birthTimeNs == contents->birthTimeNs;
    return Resolved{contents->path, !sameItem};
}

} // namespace Bookmark

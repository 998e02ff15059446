/*
 * Turns a saved bookmark into a held folder and a description of what is in it. activate()
 * resolves the bookmark, records its path as the held one, then has probe() check the folder and
 * count its entries. Errors from resolving and from listing are rethrown as AccessError, which
 * carries the text to show.
 */
#include "Core/AccessManager.h"

#include "Core/Bookmark.h"
#include "Platform/FileSystem.h"
#include "Runtime/Text.h"

AccessError AccessError::notADirectory(const QString &path)
{
    return AccessError(Kind::NotADirectory, QStringLiteral("“%1” is not a folder.").arg(Text::isolated(path)));
}

AccessError AccessError::unreadable(const QString &path, const QString &reason)
{
    return AccessError(Kind::Unreadable, QStringLiteral("Can’t read “%1”: %2").arg(Text::isolated(path), reason));
}

AccessError AccessError::bookmarkUnresolvable(const QString &reason)
{
    return AccessError(Kind::BookmarkUnresolvable, QStringLiteral("Folder access lost — choose the folder again. (%1)").arg(reason));
}

AccessManager::Activation AccessManager::activate(const QByteArray &bookmark, bool restored)
{
    Bookmark::Resolved resolved;
    try {
        resolved = Bookmark::resolve(bookmark);
    } catch (const BookmarkError &error) {
        throw AccessError::bookmarkUnresolvable(error.text()); // the folder held before stays held
    }
    stopAccess();
    // The new path counts as held from here on: if create() or probe() throws below, it stays
    // held.
    m_scopedURL = resolved.path;
    m_isAccessing = true;
    // The path now holds another item: keep a bookmark of what is there now.
    const QByteArray kept = resolved.isStale ? Bookmark::create(resolved.path) : bookmark;
    return Activation{probe(resolved.path, restored, resolved.isStale), kept};
}

void AccessManager::stopAccess()
{
    m_isAccessing = false;
    m_scopedURL.reset();
}

FolderInfo AccessManager::probe(const QString &path, bool restored, bool wasStale)
{
    // Asked before listing, so that a plain file at the path is reported as not a folder rather
    // than as unreadable.
    if (!FileSystem::isDirectory(path))
        throw AccessError::notADirectory(path);
    qsizetype count = 0;
    try {
        count = FileSystem::list(path, FileSystem::Hidden::Skip).size();
    } catch (const FileSystemError &error) {
        throw AccessError::unreadable(path, error.text());
    }
    return FolderInfo{path, count, FileSystem::isWritable(path), restored, wasStale};
}

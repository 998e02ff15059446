#pragma once

#include "Runtime/Error.h"

#include <QByteArray>
#include <QString>

#include <optional>

// What activating a folder found.
struct FolderInfo
{
    QString url;                       // the folder's path
    qsizetype itemCount = 0;           // top-level entries, hidden ones not counted
    bool isWritable = false;
    bool restoredFromBookmark = false; // restored from settings rather than just chosen
    bool bookmarkWasStale = false;

    bool operator==(const FolderInfo &) const = default;
};

// A watched folder that cannot be reached; the text is shown beside the folder.
class AccessError : public Error
{
public:
    enum class Kind { NotADirectory, Unreadable, BookmarkUnresolvable };

    static AccessError notADirectory(const QString &path);
    static AccessError unreadable(const QString &path, const QString &reason);
    static AccessError bookmarkUnresolvable(const QString &reason);

    Kind kind() const noexcept { return m_kind; }

private:
    AccessError(Kind kind, QString text) : Error(std::move(text)), m_kind(kind) {}
    Kind m_kind;
};

// Turns a folder's bookmark into access and reports what is there. There is no sandbox here, so
// starting and ending access only track which folder the manager holds. Not synchronised: every
// call is made on the file actor.
class AccessManager
{
public:
    struct Activation
    {
        FolderInfo info;
        QByteArray bookmark; // the one to keep: refreshed when the given one was stale
        bool operator==(const Activation &) const = default;
    };

    // Throws AccessError, or FileSystemError when a stale bookmark cannot be made afresh.
    Activation activate(const QByteArray &bookmark, bool restored);
    void stopAccess();

    // The folder this manager holds access to, if any.
    std::optional<QString> scopedURL() const { return m_scopedURL; }
    bool isAccessing() const { return m_isAccessing; }

private:
    static FolderInfo probe(const QString &path, bool restored, bool wasStale);

    std::optional<QString> m_scopedURL;
    bool m_isAccessing = false;
};

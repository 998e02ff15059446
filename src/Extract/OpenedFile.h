#pragma once

#include <QByteArray>
#include <QString>

#include <map>

// A file opened the way every reader opens what it reads: never through a link, and never
// blocking on a FIFO or a device. Regular files always; folders only where the caller allows
// them (document packages such as rtfd and iWork bundles).
//
// The application opens the item and hands the descriptor to the kelvory-reader helper, which
// cannot open the person's files itself; for a package folder it opens the members the reader
// may read too, and the helper finds them by name in the folder it was given.
class OpenedFile
{
public:
    enum class Allow { Files, FilesAndFolders };

    // Throws ReaderError when the path is a link, a special file, a refused folder or unreadable.
    explicit OpenedFile(const QString &path, Allow allow = Allow::Files);
    // The entry `name` inside an opened folder, under the same rules ("QuickLook/Thumbnail.jpg"
    // walks one level at a time). In a folder that came with its members, only those are found.
    OpenedFile(const OpenedFile &folder, const QString &name, Allow allow = Allow::Files);
    // Takes over a descriptor opened elsewhere (received from the application) after the same
    // type check; `shownPath` names it in errors. The descriptor is closed on failure too. A
    // folder taken over this way is never walked: its members are only those added.
    OpenedFile(int descriptor, const QString &shownPath, Allow allow);
    ~OpenedFile();
    OpenedFile(const OpenedFile &) = delete;
    OpenedFile &operator=(const OpenedFile &) = delete;

    // Takes over `descriptor` as this folder's member `name`: from then on the folder's members
    // are found among those given, never opened.
    void addMember(const QString &name, int descriptor);

    int descriptor() const { return m_fd; }
    // The path it was opened by (a member's name inside its folder), for names and messages.
    const QString &path() const { return m_path; }
    bool isFolder() const { return m_isFolder; }
    // A name for this very file (/proc/self/fd/N) for libraries that want one; reopening it
    // reaches the file already opened, not whatever the original path names now. The confined
    // helper may not reopen it (the kernel checks the file's own path): readers there use the
    // descriptor.
    QString procPath() const;
    // Up to `maxBytes` from the start.
    QByteArray read(qint64 maxBytes) const;

private:
    void open(int directory, const QByteArray &name, Allow allow, const QString &shownPath);
    void adopt(int fd, Allow allow, const QString &shownPath);

    int m_fd = -1;
    QString m_path;
    bool m_isFolder = false;
    bool m_hasGivenMembers = false;
    std::map<QString, int> m_members;
};

#pragma once

#include <QByteArray>
#include <QString>

// A file opened the way every reader opens what it reads: never through a link, and never
// blocking on a FIFO or a device. Regular files always; folders only where the caller allows
// them (document packages such as rtfd and iWork bundles).
class OpenedFile
{
public:
    enum class Allow { Files, FilesAndFolders };

    // Throws ReaderError when the path is a link, a special file, a refused folder or unreadable.
    explicit OpenedFile(const QString &path, Allow allow = Allow::Files);
    // The entry `name` inside an opened folder, under the same rules ("QuickLook/Thumbnail.jpg"
    // walks one level at a time).
    OpenedFile(const OpenedFile &folder, const QString &name, Allow allow = Allow::Files);
    ~OpenedFile();
    OpenedFile(const OpenedFile &) = delete;
    OpenedFile &operator=(const OpenedFile &) = delete;

    int descriptor() const { return m_fd; }
    bool isFolder() const { return m_isFolder; }
    // A name for this very file (/proc/self/fd/N) for libraries that want one; reopening it
    // reaches the file already opened, not whatever the original path names now.
    QString procPath() const;
    // Up to `maxBytes` from the start.
    QByteArray read(qint64 maxBytes) const;

private:
    void open(int directory, const QByteArray &name, Allow allow, const QString &shownPath);

    int m_fd = -1;
    bool m_isFolder = false;
};

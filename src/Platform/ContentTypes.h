#pragma once

#include <QHash>
#include <QString>

#include <memory>

namespace FileSystem {
class OpenFolder;
struct Status;
} // namespace FileSystem

// Content types are shared-mime-info names ("application/pdf"). Every conformance question the
// system asks is answered here, so the rules for, say, "is this an archive" live in one place.
// Careful: docx, odt, epub and iWork files are sub-classes of application/zip, yet none of them is
// an archive.
namespace ContentTypes {

inline const QString directory = QStringLiteral("inode/directory");
inline const QString genericData = QStringLiteral("application/octet-stream");

struct NameGlobs;

// Types names exactly as forName() does, asking the database once per deciding ending rather than
// once per name: a whole folder of "*.pdf" costs one look-up. Names that a glob other than a fixed
// ending could match ("Makefile", "README*", "*.[1-9]") are looked up one by one. Meant to live
// for one scan, so that a changed database is noticed by the next one.
// What a name alone says: its type, and whether several types claim it equally (then the
// content decides).
struct NameAnswer
{
    QString type;
    bool contested = false;
    bool operator==(const NameAnswer &) const = default;
};
NameAnswer answerForName(const QString &name);

class NameTypes
{
public:
    NameTypes();
    ~NameTypes();
    NameTypes(const NameTypes &) = delete;
    NameTypes &operator=(const NameTypes &) = delete;

    QString forName(const QString &name);
    NameAnswer answer(const QString &name);

private:
    std::shared_ptr<const NameGlobs> m_globs;
    QHash<QString, NameAnswer> m_byEnding;
};

// The type of the entry at `path`: folders are "inode/directory", packages are typed by their
// extension, files by name and, when the name says nothing, by their first bytes. Links are typed
// "inode/symlink" and never opened. None when nothing fits. `names`, when given, answers the
// look-ups by name.
QString forEntry(const QString &path, bool isDirectory, bool isPackage, bool isSymlink, NameTypes *names = nullptr);
// As forEntry(), for the entry `name` of an open folder that has `status`: when its first bytes
// decide, they are read through the folder (FileSystem::OpenFolder::readHead), so no path is
// resolved again and nothing but the file that status describes is read.
QString forEntryIn(const FileSystem::OpenFolder &folder, const QString &name, const FileSystem::Status &status,
                   bool isPackage, NameTypes *names = nullptr);
// Typed by name alone (no disk access).
QString forName(const QString &name);
// Typed by the first bytes of the regular file at `path`, read without blocking: a FIFO, device,
// link or folder found there instead is not read and gets the generic type, as does a file that
// cannot be read.
QString forContent(const QString &path);

// The readable description of a type ("PDF document"), empty when the type is unknown.
QString description(const QString &type);
// The type's preferred file-name extension without the dot, empty when none.
QString preferredExtension(const QString &type);

// Whether `type` is `parent` or descends from it in the shared-mime-info hierarchy.
bool conformsTo(const QString &type, const QString &parent);

bool isImage(const QString &type);
bool isPDF(const QString &type);
bool isAudiovisual(const QString &type); // audio or video
bool isText(const QString &type);        // plain text, source code, JSON and other text
bool isArchive(const QString &type);
bool isDiskImage(const QString &type);
bool isApplication(const QString &type); // applications and application bundles
bool isInstallerPackage(const QString &type);
// Keynote, Pages and Numbers documents.
bool isIWork(const QString &type);
// Word (doc, docx), OpenDocument text, WordprocessingML, RTF and RTFD.
bool isRichDocument(const QString &type);

// Extensions of directories that present themselves as one file ("app", "bundle", "pages", …).
bool isPackageExtension(const QString &lowercasedExtension);

} // namespace ContentTypes

#include "Platform/ContentTypes.h"

#include "Platform/FileSystem.h"
#include "Runtime/Text.h"

#include <QMimeDatabase>
#include <QSet>

namespace ContentTypes {

namespace {

// As much as the content rules of shared-mime-info look at.
constexpr qint64 contentSniffBytes = 16 * 1024;

const QMimeDatabase &database()
{
    // QMimeDatabase is safe to use from several threads; one instance is enough.
    static const QMimeDatabase db;
    return db;
}

bool inSetOrDescends(const QString &type, const QSet<QString> &set)
{
    if (type.isEmpty())
        return false;
    if (set.contains(type))
        return true;
    const QMimeType mime = database().mimeTypeForName(type);
    if (!mime.isValid())
        return false;
    for (const QString &ancestor : mime.allAncestors()) {
        if (set.contains(ancestor))
            return true;
    }
    return false;
}

// Packages by extension: the type a bundle directory stands for.
const QHash<QString, QString> &packageTypes()
{
    static const QHash<QString, QString> types = {
        {QStringLiteral("app"), QStringLiteral("application/x-apple-app-bundle")},
        {QStringLiteral("bundle"), QStringLiteral("application/x-bundle")},
        {QStringLiteral("framework"), QStringLiteral("application/x-framework")},
        {QStringLiteral("plugin"), QStringLiteral("application/x-plugin")},
        {QStringLiteral("kext"), QStringLiteral("application/x-kext")},
        {QStringLiteral("rtfd"), QStringLiteral("application/x-rtfd")},
        {QStringLiteral("pages"), QStringLiteral("application/vnd.apple.pages")},
        {QStringLiteral("numbers"), QStringLiteral("application/vnd.apple.numbers")},
        {QStringLiteral("key"), QStringLiteral("application/vnd.apple.keynote")},
        {QStringLiteral("photoslibrary"), QStringLiteral("application/x-photos-library")},
        {QStringLiteral("xcodeproj"), QStringLiteral("application/x-xcode-project")},
        {QStringLiteral("playground"), QStringLiteral("application/x-playground")},
        {QStringLiteral("mpkg"), QStringLiteral("application/x-apple-installer-package")},
        {QStringLiteral("pkg"), QStringLiteral("application/x-apple-installer-package")},
    };
    return types;
}

} // namespace

bool isPackageExtension(const QString &lowercasedExtension)
{
    return packageTypes().contains(lowercasedExtension);
}

QString forName(const QString &name)
{
    const QMimeType mime = database().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    if (!mime.isValid() || mime.isDefault())
        return {};
    return mime.name();
}

QString forEntry(const QString &path, bool isDirectory, bool isPackage, bool isSymlink)
{
    if (isSymlink)
        return QStringLiteral("inode/symlink");
    const QString extension = Text::lowercased(Text::pathExtension(path));
    if (isPackage)
        return packageTypes().value(extension, directory);
    if (isDirectory)
        return directory;
    // By name first: cheap, and it is how the rest of the desktop names a file's type. The content
    // is read only for names that say nothing, and for names that several types claim equally
    // (".ts" is both an MPEG transport stream and a Qt translation): the first bytes choose.
    const QList<QMimeType> byName = database().mimeTypesForFileName(Path::lastComponent(path));
    if (byName.size() == 1)
        return byName.first().name();
    if (byName.size() > 1) {
        QByteArray head;
        try {
            head = FileSystem::readHead(path, contentSniffBytes);
        } catch (const FileSystemError &) {
            // Unreadable: the name's own first choice, as if the content had not helped.
        }
        return database().mimeTypeForFileNameAndData(path, head).name();
    }
    const QMimeType byContent = database().mimeTypeForFile(path, QMimeDatabase::MatchContent);
    if (!byContent.isValid())
        return {};
    return byContent.name();
}

QString description(const QString &type)
{
    if (type.isEmpty())
        return {};
    const QMimeType mime = database().mimeTypeForName(type);
    return mime.isValid() ? mime.comment() : QString();
}

QString preferredExtension(const QString &type)
{
    for (auto it = packageTypes().cbegin(); it != packageTypes().cend(); ++it) {
        if (it.value() == type && it.key() != QLatin1String("mpkg"))
            return it.key();
    }
    const QMimeType mime = database().mimeTypeForName(type);
    if (!mime.isValid())
        return {};
    QString suffix = mime.preferredSuffix();
    return suffix;
}

bool conformsTo(const QString &type, const QString &parent)
{
    if (type.isEmpty())
        return false;
    if (type == parent)
        return true;
    const QMimeType mime = database().mimeTypeForName(type);
    return mime.isValid() && mime.inherits(parent);
}

bool isImage(const QString &type)
{
    return type.startsWith(QLatin1String("image/"));
}

bool isPDF(const QString &type)
{
    return conformsTo(type, QStringLiteral("application/pdf"));
}

bool isAudiovisual(const QString &type)
{
    return type.startsWith(QLatin1String("audio/")) || type.startsWith(QLatin1String("video/"));
}

bool isText(const QString &type)
{
    static const QSet<QString> text = {QStringLiteral("text/plain"), QStringLiteral("application/json"),
                                       QStringLiteral("application/javascript"), QStringLiteral("application/x-shellscript"),
                                       QStringLiteral("application/xml")};
    return type.startsWith(QLatin1String("text/")) || inSetOrDescends(type, text);
}

bool isArchive(const QString &type)
{
    // Listed, not inferred: zip-based documents descend from application/zip but are no archives.
    static const QSet<QString> archives = {
        QStringLiteral("application/zip"), QStringLiteral("application/x-tar"), QStringLiteral("application/gzip"),
        QStringLiteral("application/x-compressed-tar"), QStringLiteral("application/x-bzip"),
        QStringLiteral("application/x-bzip2"), QStringLiteral("application/x-bzip-compressed-tar"),
        QStringLiteral("application/x-bzip2-compressed-tar"), QStringLiteral("application/x-xz"),
        QStringLiteral("application/x-xz-compressed-tar"), QStringLiteral("application/x-7z-compressed"),
        QStringLiteral("application/vnd.rar"), QStringLiteral("application/x-rar"), QStringLiteral("application/zstd"),
        QStringLiteral("application/x-zstd-compressed-tar"), QStringLiteral("application/x-lzma"),
        QStringLiteral("application/x-lz4"), QStringLiteral("application/x-cpio"), QStringLiteral("application/x-xar"),
        QStringLiteral("application/x-archive"), QStringLiteral("application/x-compress"),
        QStringLiteral("application/x-lzip"), QStringLiteral("application/x-ace"), QStringLiteral("application/x-arj")};
    return archives.contains(type);
}

bool isDiskImage(const QString &type)
{
    static const QSet<QString> images = {
        QStringLiteral("application/x-apple-diskimage"), QStringLiteral("application/x-cd-image"),
        QStringLiteral("application/x-iso9660-image"), QStringLiteral("application/x-raw-disk-image"),
        QStringLiteral("application/x-qemu-disk"), QStringLiteral("application/x-virtualbox-vdi"),
        QStringLiteral("application/x-virtualbox-vmdk"), QStringLiteral("application/x-vhd-disk"),
        QStringLiteral("application/x-vhdx-disk")};
    return inSetOrDescends(type, images);
}

bool isApplication(const QString &type)
{
    // The type itself, never its ancestry: in shared-mime-info every script type (shell, Python,
    // Perl, Ruby, JavaScript and through it JSON) descends from application/x-executable, yet they
    // are text to be read. Only the executable formats themselves are programs.
    static const QSet<QString> applications = {
        QStringLiteral("application/x-apple-app-bundle"), QStringLiteral("application/x-executable"),
        QStringLiteral("application/x-sharedlib"), QStringLiteral("application/x-pie-executable"),
        QStringLiteral("application/vnd.appimage"), QStringLiteral("application/x-msdownload"),
        QStringLiteral("application/x-ms-dos-executable"), QStringLiteral("application/x-msi"),
        QStringLiteral("application/vnd.android.package-archive"), QStringLiteral("application/x-desktop"),
        QStringLiteral("application/vnd.flatpak"), QStringLiteral("application/vnd.flatpak.ref")};
    if (type.isEmpty())
        return false;
    if (applications.contains(type))
        return true;
    const QMimeType mime = database().mimeTypeForName(type); // an alias names its canonical type
    return mime.isValid() && applications.contains(mime.name());
}

bool isInstallerPackage(const QString &type)
{
    static const QSet<QString> installers = {
        QStringLiteral("application/x-apple-installer-package"), QStringLiteral("application/vnd.debian.binary-package"),
        QStringLiteral("application/x-rpm"), QStringLiteral("application/x-redhat-package-manager"),
        QStringLiteral("application/x-source-rpm"), QStringLiteral("application/vnd.snap"), QStringLiteral("application/x-snap")};
    return installers.contains(type);
}

bool isIWork(const QString &type)
{
    return type.startsWith(QLatin1String("application/vnd.apple.pages"))
        || type.startsWith(QLatin1String("application/vnd.apple.numbers"))
        || type.startsWith(QLatin1String("application/vnd.apple.keynote"))
        || type.startsWith(QLatin1String("application/x-iwork-"));
}

bool isRichDocument(const QString &type)
{
    static const QSet<QString> rich = {
        QStringLiteral("application/rtf"), QStringLiteral("text/rtf"), QStringLiteral("application/x-rtfd"),
        QStringLiteral("application/msword"),
        QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document"),
        QStringLiteral("application/vnd.oasis.opendocument.text"), QStringLiteral("application/vnd.ms-word.document.macroenabled.12"),
        QStringLiteral("application/x-wordprocessingml")};
    return inSetOrDescends(type, rich);
}

} // namespace ContentTypes

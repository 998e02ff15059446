#include "Platform/ContentTypes.h"

#include "Platform/ContentTypesTesting.h"
#include "Platform/FileSystem.h"
#include "Runtime/Text.h"

#include <QFile>
#include <QMimeDatabase>
#include <QMutex>
#include <QSet>
#include <QStandardPaths>

#include <functional>
#include <iterator>
#include <vector>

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

// What decides a type by name, read from the glob lists of the database ("globs2": one
// "weight:type:glob[:flags]" per line). The database picks among the globs a name matches, so two
// names that match the same globs get the same type. Nearly every glob is "*" and a fixed ending
// ("*.pdf", "*.tar.gz", "*~"); a name that no other glob can match matches exactly the endings it
// ends with, and those are all endings of its longest matching one. Names that share that longest
// ending, written alike, therefore share their type.
struct NameGlobs
{
    struct Other
    {
        QString pattern;
        bool onRawName = false; // a case-sensitive glob, matched against the name as written
        // What every name the glob matches has, told without matching it: at least `shortest`
        // characters (exactly that many when the glob has no "*"), a first character its first
        // element takes, unless that is "*", and a last one its last element (at `lastAt`) takes,
        // unless that is "*" (then `lastAt` is -1).
        qsizetype shortest = 0;
        bool fixedLength = true;
        qsizetype lastAt = -1;

        Other(QString glob, bool raw);
        bool takes(qsizetype element, QChar c) const;
        bool mayMatch(QStringView text) const
        {
            if (fixedLength ? text.size() != shortest : text.size() < shortest)
                return false;
            if (text.isEmpty())
                return true;
            return (pattern.front() == QLatin1Char('*') || takes(0, text.front())) && (lastAt < 0 || takes(lastAt, text.back()));
        }
    };

    // Where the globs came from, to notice when the database changes.
    struct Source
    {
        QString path;
        std::optional<FileSystem::Status> status;
        bool operator==(const Source &) const = default;
    };

    std::vector<Source> sources;
    // False when the database cannot be read this way (no glob list, a glob we cannot read, the
    // database built into Qt): every name is then looked up on its own.
    bool usable = false;
    QSet<QString> endings; // lower-case, ASCII
    qsizetype longestEnding = 0;
    bool endingStarts[128] = {};
    std::vector<Other> others; // lower-case, plus the case-sensitive ones as written
    // Which of them a name can match, by its last character: the globs ending in "*", and by ASCII
    // character those whose last element takes it ([0]: the lower-case globs, by the folded name's
    // last character; [1]: the case-sensitive ones, by the name's as written). A name ending in
    // anything else is tried against every glob.
    std::vector<std::uint32_t> othersEndingInAnything;
    std::vector<std::uint32_t> othersEndingIn[2][128];
    void sortOthers();

    // Where the ending that decides the type of `name` as written starts (the name's size when
    // it has none), or none when a glob other than a fixed ending could match it.
    std::optional<qsizetype> decidingEnding(QStringView name) const;
};

namespace {

const QLatin1String globList("/globs2");

// fnmatch-style: "*" matches any run, "?" one character, "[…]" one of a set ("!" or "^" negates,
// "a-z" is a range, a "]" right after the opening is literal). NameGlobs only admits globs in
// this form.
bool inSet(QStringView pattern, qsizetype *position, QChar c)
{
    qsizetype i = *position + 1;
    bool negated = false;
    if (i < pattern.size() && (pattern[i] == QLatin1Char('!') || pattern[i] == QLatin1Char('^'))) {
        negated = true;
        ++i;
    }
    bool found = false;
    const qsizetype first = i;
    while (i < pattern.size() && (i == first || pattern[i] != QLatin1Char(']'))) {
        if (i + 2 < pattern.size() && pattern[i + 1] == QLatin1Char('-') && pattern[i + 2] != QLatin1Char(']')) {
            found = found || (pattern[i] <= c && c <= pattern[i + 2]);
            i += 3;
        } else {
            found = found || pattern[i] == c;
            ++i;
        }
    }
    *position = i + 1; // past the "]"
    return found != negated;
}

bool globMatches(QStringView pattern, QStringView text)
{
    qsizetype p = 0;
    qsizetype t = 0;
    qsizetype afterStar = -1; // where the pattern resumes after the last "*"
    qsizetype starText = 0;   // how much of the text that "*" has taken so far
    while (t < text.size()) {
        if (p < pattern.size()) {
            const QChar c = pattern[p];
            if (c == QLatin1Char('*')) {
                afterStar = ++p;
                starText = t;
                continue;
            }
            if (c == QLatin1Char('[')) {
                qsizetype next = p;
                if (inSet(pattern, &next, text[t])) {
                    p = next;
                    ++t;
                    continue;
                }
            } else if (c == QLatin1Char('?') || c == text[t]) {
                ++p;
                ++t;
                continue;
            }
        }
        if (afterStar < 0)
            return false;
        p = afterStar;
        t = ++starText;
    }
    while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}

// Whether globMatches() reads `pattern` as the database means it: sets closed, no escapes and no
// character classes.
bool isPlainGlob(QStringView pattern)
{
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == QLatin1Char('\\'))
            return false;
        if (pattern[i] != QLatin1Char('['))
            continue;
        qsizetype j = i + 1;
        if (j < pattern.size() && (pattern[j] == QLatin1Char('!') || pattern[j] == QLatin1Char('^')))
            ++j;
        const qsizetype first = j;
        while (j < pattern.size() && (j == first || pattern[j] != QLatin1Char(']'))) {
            if (pattern[j] == QLatin1Char('[') || pattern[j] == QLatin1Char('\\'))
                return false;
            ++j;
        }
        if (j >= pattern.size())
            return false;
        i = j;
    }
    return true;
}

bool isFixedEnding(QStringView pattern)
{
    if (pattern.size() < 2 || pattern[0] != QLatin1Char('*'))
        return false;
    for (const QChar c : pattern.mid(1)) {
        if (c.unicode() >= 128 || c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[')
            || c == QLatin1Char('\\'))
            return false;
    }
    return true;
}

} // namespace

NameGlobs::Other::Other(QString glob, bool raw)
    : pattern(std::move(glob)), onRawName(raw)
{
    // Element by element as globMatches() reads them; a set counts as one character.
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern.at(i) == QLatin1Char('*')) {
            fixedLength = false;
            lastAt = -1;
            continue;
        }
        ++shortest;
        lastAt = i;
        if (pattern.at(i) == QLatin1Char('[')) {
            qsizetype next = i;
            inSet(pattern, &next, QChar()); // only to find where the set ends
            i = next - 1;
        }
    }
}

// Whether the element at `element` (a character, "?" or a set) takes `c`.
bool NameGlobs::Other::takes(qsizetype element, QChar c) const
{
    const QChar first = pattern.at(element);
    if (first == QLatin1Char('?'))
        return true;
    if (first == QLatin1Char('[')) {
        qsizetype next = element;
        return inSet(pattern, &next, c);
    }
    return first == c;
}

void NameGlobs::sortOthers()
{
    for (std::uint32_t i = 0; i < others.size(); ++i) {
        const Other &other = others[i];
        if (other.lastAt < 0) {
            othersEndingInAnything.push_back(i);
            continue;
        }
        for (char16_t c = 0; c < 128; ++c) {
            if (other.takes(other.lastAt, QChar(c)))
                othersEndingIn[other.onRawName ? 1 : 0][c].push_back(i);
        }
    }
}

namespace {

// `name` with its case folded as QString::toLower() folds it. A short ASCII name, nearly every
// name, is folded on the stack: only A-Z change, and the folding costs no allocation.
class FoldedName
{
public:
    explicit FoldedName(QStringView name)
    {
        const qsizetype size = name.size();
        if (size <= qsizetype(std::size(m_short))) {
            const char16_t *units = name.utf16();
            qsizetype i = 0;
            for (; i < size && units[i] < 0x80; ++i)
                m_short[i] = units[i] >= u'A' && units[i] <= u'Z' ? char16_t(units[i] + (u'a' - u'A')) : units[i];
            if (i == size) {
                m_folded = QStringView(m_short, size);
                m_ascii = true;
                return;
            }
        }
        m_long = name.toString().toLower();
        m_folded = m_long;
    }
    FoldedName(const FoldedName &) = delete;
    FoldedName &operator=(const FoldedName &) = delete;

    QStringView view() const { return m_folded; }
    // Every character was ASCII: each one folded to the one at the same place.
    bool isAscii() const { return m_ascii; }

private:
    char16_t m_short[256];
    QString m_long;
    QStringView m_folded;
    bool m_ascii = false;
};

// The database folders, as QMimeDatabase finds them, and the files that describe their globs.
std::vector<NameGlobs::Source> globSources()
{
    std::vector<NameGlobs::Source> sources;
    const QStringList folders
        = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("mime"), QStandardPaths::LocateDirectory);
    for (const QString &folder : folders) {
        for (const QLatin1String file : {globList, QLatin1String("/mime.cache"), QLatin1String("/packages/freedesktop.org.xml")}) {
            const QString path = folder + file;
            sources.push_back({path, FileSystem::statusIfPresent(path)});
        }
    }
    return sources;
}

std::shared_ptr<const NameGlobs> readGlobs(std::vector<NameGlobs::Source> sources)
{
    auto globs = std::make_shared<NameGlobs>();
    globs->sources = std::move(sources);
    // Qt falls back on a database of its own when no folder holds the shared one; only a folder
    // with both a cache and a glob list says for sure which globs Qt matches.
    bool shared = false;
    bool readable = !globs->sources.empty();
    for (const NameGlobs::Source &source : globs->sources) {
        if (source.path.endsWith(QLatin1String("/freedesktop.org.xml")))
            shared = shared || source.status.has_value();
        else
            readable = readable && source.status.has_value();
    }
    if (!shared || !readable)
        return globs;
    QSet<QString> others;
    for (const NameGlobs::Source &source : globs->sources) {
        if (!source.path.endsWith(globList))
            continue;
        QFile file(source.path);
        if (!file.open(QIODevice::ReadOnly))
            return globs;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
                continue;
            const QStringList fields = line.split(QLatin1Char(':'));
            if (fields.size() < 3 || fields.size() > 4 || !isPlainGlob(fields.at(2)))
                return globs;
            const QString &pattern = fields.at(2);
            if (pattern == QLatin1String("__NOGLOBS__")) // clears globs of lower folders: fewer matches
                continue;
            const QString lowered = pattern.toLower();
            if (isFixedEnding(lowered)) {
                globs->endings.insert(lowered.mid(1));
                globs->longestEnding = std::max(globs->longestEnding, lowered.size() - 1);
                globs->endingStarts[lowered.at(1).unicode()] = true;
                continue;
            }
            if (!others.contains(lowered)) {
                others.insert(lowered);
                globs->others.emplace_back(lowered, false);
            }
            if (pattern != lowered)
                globs->others.emplace_back(pattern, true);
        }
    }
    globs->sortOthers();
    globs->usable = true;
    return globs;
}

// The globs as they stand now: read again whenever one of their files has changed.
std::shared_ptr<const NameGlobs> currentGlobs()
{
    static QMutex mutex;
    static std::shared_ptr<const NameGlobs> current;
    std::vector<NameGlobs::Source> sources = globSources();
    const QMutexLocker lock(&mutex);
    if (!current || current->sources != sources)
        current = readGlobs(std::move(sources));
    return current;
}

std::function<void(const QString &)> &beforeContentReadHook()
{
    static std::function<void(const QString &)> hook;
    return hook;
}

} // namespace

std::optional<qsizetype> NameGlobs::decidingEnding(QStringView name) const
{
    if (!usable)
        return std::nullopt;
    // The database folds case the same way before it compares with a case-insensitive glob.
    const FoldedName folded(name);
    const QStringView lowered = folded.view();
    const auto matches = [&](std::uint32_t index) {
        const Other &other = others[index];
        const QStringView text = other.onRawName ? name : lowered;
        return other.mayMatch(text) && globMatches(other.pattern, text);
    };
    const char16_t lastRaw = name.isEmpty() ? 0 : name.back().unicode();
    const char16_t lastFolded = lowered.isEmpty() ? 0 : lowered.back().unicode();
    if (name.isEmpty() || lastRaw >= 128 || lastFolded >= 128) {
        for (std::uint32_t i = 0; i < others.size(); ++i) {
            if (matches(i))
                return std::nullopt;
        }
    } else {
        for (const std::vector<std::uint32_t> *candidates :
             {&othersEndingInAnything, &othersEndingIn[0][lastFolded], &othersEndingIn[1][lastRaw]}) {
            for (const std::uint32_t i : *candidates) {
                if (matches(i))
                    return std::nullopt;
            }
        }
    }
    // Longest first. Folding never shortens text, so an ending of n characters can only start in
    // the last n characters of the name; a character that folds to an ASCII character no ending
    // starts with cannot start one. Where folding kept the length, every character folded to one
    // and each ending of the name folds to the same ending of `lowered`, which is looked up in place.
    const bool foldedInPlace = lowered.size() == name.size();
    for (qsizetype i = std::max<qsizetype>(0, name.size() - longestEnding); i < name.size(); ++i) {
        const char16_t c = folded.isAscii() ? lowered[i].unicode() : name[i].toLower().unicode();
        if (c < 128 && !endingStarts[c])
            continue;
        const bool known = foldedInPlace
            ? endings.contains(QString::fromRawData(lowered.constData() + i, lowered.size() - i))
            : endings.contains(name.mid(i).toString().toLower());
        if (!known)
            continue;
        // A name that is nothing but an ending is typed by rules of its own (".html" is no HTML
        // file, "~" is a backup file); rare, a hidden name as a rule, so looked up on its own.
        if (i == 0)
            return std::nullopt;
        return i;
    }
    return name.size();
}

NameTypes::NameTypes()
    : m_globs(currentGlobs())
{
}

NameTypes::~NameTypes() = default;

NameAnswer answerForName(const QString &name)
{
    return {ContentTypes::forName(name), database().mimeTypesForFileName(name).size() > 1};
}

QString NameTypes::forName(const QString &name)
{
    return answer(name).type;
}

NameAnswer NameTypes::answer(const QString &name)
{
    const std::optional<qsizetype> at = m_globs->decidingEnding(name);
    if (!at)
        return answerForName(name);
    // Looked up in place; only an ending met for the first time is copied, to be kept.
    const QString ending = QString::fromRawData(name.constData() + *at, name.size() - *at);
    const auto known = m_byEnding.constFind(ending);
    if (known != m_byEnding.constEnd())
        return *known;
    const NameAnswer found = answerForName(name);
    m_byEnding.insert(QString(ending.constData(), ending.size()), found);
    return found;
}

namespace {

void beforeContentRead(const QString &path)
{
    if (beforeContentReadHook())
        beforeContentReadHook()(path);
}

QString byContent(const QByteArray &head)
{
    const QMimeType type = database().mimeTypeForData(head);
    if (!type.isValid())
        return {};
    return type.name();
}

// The type of the regular file `name` by its name first: cheap, and it is how the rest of the
// desktop names a file's type. The content is read (by `readHead`, which throws FileSystemError
// when it cannot) only for names that say nothing, and for names that several types claim equally
// (".ts" is both an MPEG transport stream and a Qt translation): the first bytes choose.
template <typename ReadHead>
QString forFile(const QString &name, NameTypes *names, const ReadHead &readHead)
{
    const NameAnswer byName = names ? names->answer(name) : answerForName(name);
    if (byName.contested) {
        QByteArray head;
        try {
            head = readHead();
        } catch (const FileSystemError &) {
            // Unreadable: the name's own first choice, as if the content had not helped.
        }
        return database().mimeTypeForFileNameAndData(name, head).name();
    }
    if (!byName.type.isEmpty())
        return byName.type;
    try {
        return byContent(readHead());
    } catch (const FileSystemError &) {
        return genericData;
    }
}

QString forPackage(const QString &name)
{
    return packageTypes().value(Text::lowercased(Text::pathExtension(name)), directory);
}

} // namespace

QString forContent(const QString &path)
{
    // As much as QMimeDatabase itself reads for its magic rules. Opened without blocking and only
    // read when it is a regular file: something swapped in since the caller looked (a FIFO that
    // would never answer) must not hold the caller up.
    beforeContentRead(path);
    try {
        return byContent(FileSystem::readHead(path, contentSniffBytes));
    } catch (const FileSystemError &) {
        return genericData;
    }
}

QString forEntry(const QString &path, bool isDirectory, bool isPackage, bool isSymlink, NameTypes *names)
{
    if (isSymlink)
        return QStringLiteral("inode/symlink");
    if (isPackage)
        return forPackage(path);
    if (isDirectory)
        return directory;
    return forFile(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1), names, [&path] {
        beforeContentRead(path);
        return FileSystem::readHead(path, contentSniffBytes);
    });
}

QString forEntryIn(const FileSystem::OpenFolder &folder, const QString &name, const FileSystem::Status &status,
                   bool isPackage, NameTypes *names)
{
    if (status.isSymlink())
        return QStringLiteral("inode/symlink");
    if (isPackage)
        return forPackage(name);
    if (status.isDirectory())
        return directory;
    return forFile(name, names, [&] {
        if (beforeContentReadHook())
            beforeContentRead(Path::join(folder.path(), name));
        return folder.readHead(name, contentSniffBytes, &status);
    });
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

namespace ContentTypes::Testing {

void setBeforeContentRead(std::function<void(const QString &path)> hook)
{
    beforeContentReadHook() = std::move(hook);
}

} // namespace ContentTypes::Testing

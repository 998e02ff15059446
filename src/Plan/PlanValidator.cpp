#include "Plan/PlanValidator.h"

#include "Platform/FileSystem.h"
#include "Runtime/Text.h"

#include <QHash>
#include <QStringList>

#include <unicode/uchar.h>
#include <unicode/uspoof.h>

#include <algorithm>
#include <memory>
#include <string>

namespace PlanValidator {

namespace Texts {

QString tooDeep(int levels)
{
    return QStringLiteral("Destination is deeper than %1 levels.").arg(levels);
}

QString existingItem(const QString &name)
{
    return QStringLiteral("\u201c") + Text::isolated(name) + QStringLiteral("\u201d is an existing item, not a category folder.");
}

QString nameTaken(const QString &name)
{
    return QStringLiteral("An item called \u201c") + Text::isolated(name)
        + QStringLiteral("\u201d is already there; it would get a numbered name.");
}

} // namespace Texts

namespace {

bool isTag(char32_t point)
{
    return point >= 0xE0020 && point <= 0xE007F;
}

// Where a run of tag characters starting at `start` ends, when it completes an emoji tag sequence
// (a flag such as England's: an emoji, tag letters, then the cancel tag); else nullopt. Tags
// anywhere else are invisible and only hide what a name is.
std::optional<std::size_t> tagSequenceEnd(const std::u32string &points, std::size_t start)
{
    if (start == 0)
        return std::nullopt;
    const char32_t base = points[start - 1];
    // A digit or "#" counts as an emoji too, but shows as text: tags after it would be invisible.
    const bool emojiBase = base == 0xFE0F ? start >= 2 && u_hasBinaryProperty(UChar32(points[start - 2]), UCHAR_EMOJI)
                                          : u_hasBinaryProperty(UChar32(base), UCHAR_EMOJI_PRESENTATION);
    if (!emojiBase)
        return std::nullopt;
    std::size_t end = start;
    constexpr char32_t cancelTag = 0xE007F;
    while (end < points.size() && isTag(points[end]) && points[end] != cancelTag)
        ++end;
    if (end == start || end >= points.size() || points[end] != cancelTag)
        return std::nullopt;
    return end;
}

// Format characters a name may hold because writing needs them: the joiners of Arabic, Indic and
// emoji sequences, the direction marks typed in right-to-left text (they move no letters), the
// Mongolian vowel separator, and the visible number signs of Arabic and related scripts.
bool isWritingFormat(char32_t point)
{
    switch (point) {
    case 0x200C: // zero-width non-joiner
    case 0x200D: // zero-width joiner
    case 0x200E: // left-to-right mark
    case 0x200F: // right-to-left mark
    case 0x061C: // Arabic letter mark
    case 0x180E: // Mongolian vowel separator
        return true;
    default:
        return u_hasBinaryProperty(UChar32(point), UCHAR_PREPENDED_CONCATENATION_MARK);
    }
}

// Characters that make a name unusable whatever folders exist: controls (NUL, tab, line feed…),
// line and paragraph separators, halves of broken surrogate pairs, ":" and the invisible format
// characters that only hide or reorder a name (zero-width spaces, bidirectional embeddings and
// overrides, byte order marks, soft hyphens, stray tag characters). Names that merely read like
// another folder are LookAlikes' business.
bool hasInvalidCharacter(const QString &piece)
{
    std::u32string points;
    points.reserve(std::size_t(piece.size()));
    const qsizetype size = piece.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = piece.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= size || !piece.at(i + 1).isLowSurrogate())
                return true;
            points.push_back(QChar::surrogateToUcs4(c, piece.at(i + 1)));
            ++i;
        } else if (c.isLowSurrogate()) {
            return true;
        } else {
            points.push_back(c.unicode());
        }
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        const char32_t point = points[i];
        if (point == U':')
            return true;
        if (isTag(point)) {
            const auto end = tagSequenceEnd(points, i);
            if (!end)
                return true;
            i = *end;
            continue;
        }
        switch (u_charType(UChar32(point))) {
        case U_CONTROL_CHAR:
        case U_SURROGATE:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return true;
        case U_FORMAT_CHAR:
            if (!isWritingFormat(point))
                return true;
            break;
        default:
            break;
        }
    }
    return false;
}

// The text without the characters that take no room when shown (joiners, direction marks,
// variation selectors, fillers), which a reader cannot see. Tag characters stay: in a flag they
// decide which flag is shown, and anywhere else normalise refuses them.
QString withoutInvisibles(const QString &text)
{
    QString visible;
    visible.reserve(text.size());
    for (const char32_t point : text.toUcs4()) {
        if (!isTag(point) && u_hasBinaryProperty(UChar32(point), UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
            continue;
        visible.append(QChar::fromUcs4(point));
    }
    return visible;
}

// Unicode's confusable skeleton; the text itself when ICU cannot compute it.
QString skeleton(const QString &text)
{
    // Opened once: a checker that is not changed any more may be shared by threads.
    static const std::unique_ptr<USpoofChecker, void (*)(USpoofChecker *)> checker = [] {
        UErrorCode status = U_ZERO_ERROR;
        USpoofChecker *opened = uspoof_open(&status);
        if (U_FAILURE(status)) {
            uspoof_close(opened);
            opened = nullptr;
        }
        return std::unique_ptr<USpoofChecker, void (*)(USpoofChecker *)>(opened, uspoof_close);
    }();
    if (!checker || text.isEmpty())
        return text;
    std::u16string result(std::size_t(text.size()) * 3 + 8, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = uspoof_getSkeleton(checker.get(), 0, QStringView(text).utf16(), int32_t(text.size()),
                                                  result.data(), int32_t(result.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            result.resize(std::size_t(length));
            continue;
        }
        if (U_FAILURE(status))
            return text;
        return QString::fromUtf16(result.data(), length);
    }
    return text;
}

// How a name reads, in two views that together look through letter case: skeleton first, so
// that "I" and "l" meet before lower-casing tells them apart ("III" and "Ill"); lower case first,
// so that capitals meet small letters before the skeleton tells "I" from "i" ("RЕCEIPTS" and
// "Receipts"). Each view ends with a skeleton, for the letters lower-casing brings in.
struct Appearance
{
    QString shape;
    QString lowercase;
};

Appearance appearance(const QString &text)
{
    const QString visible = withoutInvisibles(text.normalized(QString::NormalizationForm_KC));
    return {skeleton(Text::lowercased(skeleton(visible))), skeleton(Text::lowercased(visible))};
}

QString joinedPrefix(const QStringList &components, qsizetype count)
{
    return QStringList(components.mid(0, count)).join(QLatin1Char('/'));
}

// Every spelling of every folder path (and its leading folders), grouped by the key under which
// letter case and look-alike forms do not count as different folders. A case-sensitive disk can
// hold "Taxes" and "taxes" side by side; they are two folders, and each keeps its own items.
class FolderSpellings
{
public:
    void add(const QString &path)
    {
        const QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (qsizetype count = 1; count <= components.size(); ++count) {
            const QString prefix = joinedPrefix(components, count);
            if (m_exact.contains(prefix))
                continue;
            m_exact.insert(prefix);
            m_spellings[comparisonKey(prefix)].append(prefix);
        }
    }

    void addAll(const QSet<QString> &paths)
    {
        // Sorted so that, of two spellings of one folder, the same one is chosen every time.
        QStringList ordered(paths.cbegin(), paths.cend());
        std::sort(ordered.begin(), ordered.end());
        for (const QString &path : ordered)
            add(path);
    }

    bool contains(const QString &path) const { return m_exact.contains(path); }

    // Level by level: a folder spelled exactly as written is that folder; otherwise the first
    // known spelling inside the folder chosen so far; once nothing is known, the rest is new and
    // stays as written.
    QString canonical(const QString &path) const
    {
        const QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        QString chosen;
        for (qsizetype index = 0; index < components.size(); ++index) {
            const QString written = chosen.isEmpty() ? components[index] : chosen + QLatin1Char('/') + components[index];
            if (m_exact.contains(written)) {
                chosen = written;
                continue;
            }
            const QString known = spellingInside(chosen, comparisonKey(written));
            if (known.isEmpty()) {
                QStringList rest{written};
                rest += components.mid(index + 1);
                return rest.join(QLatin1Char('/'));
            }
            chosen = known;
        }
        return chosen;
    }

private:
    QString spellingInside(const QString &parent, const QString &key) const
    {
        for (const QString &spelling : m_spellings.value(key)) {
            const qsizetype slash = spelling.lastIndexOf(QLatin1Char('/'));
            if ((slash < 0 ? QString() : spelling.left(slash)) == parent)
                return spelling;
        }
        return QString();
    }

    QSet<QString> m_exact;
    QHash<QString, QStringList> m_spellings; // in the order they were added
};

QSet<QString> keysOf(const QSet<QString> &texts)
{
    QSet<QString> keys;
    keys.reserve(texts.size());
    for (const QString &text : texts)
        keys.insert(comparisonKey(text));
    return keys;
}

} // namespace

QString Item::relativePath() const
{
    return currentFolder.isEmpty() ? name : currentFolder + QLatin1Char('/') + name;
}

QString comparisonKey(const QString &text)
{
    // Lower-casing can leave decomposed letters behind ("İ" → "i" + combining dot), hence the
    // second normalisation.
    return Text::lowercased(text.normalized(QString::NormalizationForm_KC)).normalized(QString::NormalizationForm_KC);
}

Normalised normalise(const QString &destination)
{
    const auto problem = [](const QString &message) { return Normalised{QString(), PathProblem{message}}; };

    // Compatibility forms first: a full-width "／" or "．．" must meet the same tests as "/" and "..".
    const QString text = Text::trimmedBlanksAndNewlines(destination.normalized(QString::NormalizationForm_KC));
    if (text.startsWith(QLatin1Char('/')) || text.startsWith(QLatin1Char('~')) || text.contains(QLatin1String("://")))
        return problem(Texts::absolutePath);

    QString slashed = text;
    slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));

    QStringList kept;
    for (const QString &raw : slashed.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QString piece = Text::trimmedBlanks(raw);
        if (piece == QLatin1String(".."))
            return problem(Texts::parentStep);
        if (piece.isEmpty() || piece == QLatin1String("."))
            continue;
        if (piece.startsWith(QLatin1Char('.')))
            return problem(Texts::leadingDot);
        if (hasInvalidCharacter(piece))
            return problem(Texts::invalidCharacters);
        // Linux also caps a name at 255 bytes: a name the disk cannot hold is refused here, before
        // a preview offers a move that could only fail.
        if (Text::length(piece) > maximumNameLength || piece.toUtf8().size() > maximumNameBytes)
            return problem(Texts::tooLong);
        kept.append(piece);
    }
    return Normalised{kept.join(QLatin1Char('/')), std::nullopt};
}

bool readAlike(const QString &a, const QString &b)
{
    const Appearance first = appearance(a);
    const Appearance second = appearance(b);
    return first.shape == second.shape || first.lowercase == second.lowercase;
}

void LookAlikes::add(const QString &path)
{
    const QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype count = 1; count <= components.size(); ++count) {
        const QString prefix = joinedPrefix(components, count);
        const Appearance looks = appearance(prefix);
        m_known.insert(comparisonKey(prefix));
        m_shapes.insert(looks.shape);
        m_lowercase.insert(looks.lowercase);
    }
}

void LookAlikes::addAll(const QSet<QString> &paths)
{
    for (const QString &path : paths)
        add(path);
}

bool LookAlikes::imitates(const QString &path) const
{
    const QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype count = 1; count <= components.size(); ++count) {
        const QString prefix = joinedPrefix(components, count);
        if (m_known.contains(comparisonKey(prefix)))
            continue;
        const Appearance looks = appearance(prefix);
        if (m_shapes.contains(looks.shape) || m_lowercase.contains(looks.lowercase))
            return true;
    }
    return false;
}

bool isInside(const QString &relativePath, const QString &watchedFolder)
{
    QString base = Path::standardized(watchedFolder);
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    const QString candidate = Path::standardized(Path::join(watchedFolder, relativePath));
    return candidate.size() > base.size() && candidate.startsWith(base);
}

QString canonicalCase(const QString &path, const QSet<QString> &folders)
{
    FolderSpellings spellings;
    spellings.addAll(folders);
    return spellings.canonical(path);
}

ValidatedPlan validate(const ProposedPlan &plan, const Context &context, const QDateTime &now)
{
    // Stage 1: preparation.
    QHash<QString, const Item *> itemsByID;
    for (const Item &item : context.items) {
        if (!itemsByID.contains(item.id))
            itemsByID.insert(item.id, &item);
    }

    QHash<QString, QSet<QString>> destinationsByID;
    for (const ProposedPlan::Move &move : plan.moves) {
        const Normalised normalised = normalise(move.destination);
        destinationsByID[move.itemID].insert(normalised.ok() ? comparisonKey(normalised.path) : move.destination);
    }
    for (const ProposedPlan::Leave &leave : plan.leaveInPlace)
        destinationsByID[leave.itemID].insert(QString());

    QSet<QString> knownFolders = keysOf(context.existingFolders);
    QSet<QString> plannedOnly;
    for (const QString &planned : context.plannedFolders) {
        if (!context.existingFolders.contains(planned))
            plannedOnly.insert(comparisonKey(planned));
    }
    const QSet<QString> topLevelNames = keysOf(context.topLevelNames);

    QHash<QString, QSet<QString>> contentsByFolder;
    for (auto it = context.folderContents.cbegin(); it != context.folderContents.cend(); ++it) {
        const QString key = comparisonKey(it.key());
        if (!contentsByFolder.contains(key))
            contentsByFolder.insert(key, keysOf(it.value()));
    }

    // A destination takes the spelling of the first folder of that name: existing ones first,
    // then those of earlier batches, then those this batch creates. Otherwise "Travel" and
    // "travel" would become two folders on a case-sensitive file system.
    FolderSpellings spellings;
    spellings.addAll(context.existingFolders);
    spellings.addAll(context.plannedFolders);
    LookAlikes lookAlikes;
    lookAlikes.addAll(context.existingFolders);
    lookAlikes.addAll(context.plannedFolders);

    ValidatedPlan result;
    result.createdAt = now;
    result.mode = ValidatedPlan::Mode::Incremental;
    QSet<QString> mentioned;

    const auto reject = [&result, &itemsByID](const QString &itemID, const QString &destination, const QString &reason,
                                              ValidatedPlan::Rejected::Kind kind = ValidatedPlan::Rejected::Kind::Other) {
        ValidatedPlan::Rejected rejected;
        rejected.itemID = Text::boundedLine(itemID); // an id never given out may be anything
        if (const Item *item = itemsByID.value(itemID))
            rejected.itemName = item->name;
        // Shown as the model wrote it, in the form every text from it takes.
        rejected.destination = Text::boundedLine(destination);
        rejected.reason = reason;
        rejected.kind = kind;
        result.rejected.push_back(std::move(rejected));
    };
    const auto leave = [&result](const Item &item, const QString &reason) {
        result.leftInPlace.push_back({item.key, item.name, reason, item.isFolder});
    };

    // Stage 2: the proposed moves, in the model's order.
    for (const ProposedPlan::Move &move : plan.moves) {
        const Item *item = itemsByID.value(move.itemID);
        if (!item) {
            reject(move.itemID, move.destination, Texts::unknownItem);
            continue;
        }
        if (mentioned.contains(item->id))
            continue;
        mentioned.insert(item->id);

        if (destinationsByID.value(item->id).size() > 1) {
            leave(*item, Texts::contested);
            continue;
        }
        const Normalised normalised = normalise(move.destination);
        if (!normalised.ok()) {
            reject(move.itemID, move.destination, normalised.problem->message);
            continue;
        }
        const QString destination = normalised.path;
        const QString trimmedReason = Text::boundedLine(move.reason);
        if (destination.isEmpty()) {
            leave(*item, trimmedReason.isEmpty() ? Texts::noFolderSuits : trimmedReason);
            continue;
        }
        if (trimmedReason.isEmpty()) {
            reject(move.itemID, move.destination, Texts::noReason);
            continue;
        }
        const QStringList components = destination.split(QLatin1Char('/'));
        if (components.size() > maximumDepth) {
            reject(move.itemID, move.destination, Texts::tooDeep(maximumDepth));
            continue;
        }
        const QString destinationKey = comparisonKey(destination);
        const QString itemKey = comparisonKey(item->relativePath());
        if (destinationKey == itemKey || destinationKey.startsWith(itemKey + QLatin1Char('/'))) {
            reject(move.itemID, move.destination, Texts::itemItself);
            continue;
        }
        // Also when the destination is spelled like the current folder's case twin: nothing moves
        // between folders whose names differ only in letter case.
        if (!item->currentFolder.isEmpty() && comparisonKey(item->currentFolder) == destinationKey) {
            reject(move.itemID, move.destination, Texts::alreadyThere);
            continue;
        }
        const QString canonical = spellings.canonical(destination);
        if (!isInside(destination, context.watchedFolder) || !isInside(canonical, context.watchedFolder)) {
            reject(move.itemID, move.destination, Texts::outside);
            continue;
        }
        // Beside a case twin, a folder of the same key may be missing from the one chosen.
        const auto known = [&knownFolders, &spellings](const QString &path) {
            return knownFolders.contains(comparisonKey(path)) && spellings.contains(path);
        };
        const bool existing = known(canonical);
        const QString firstKey = comparisonKey(components.first());
        if (!existing && topLevelNames.contains(firstKey) && !knownFolders.contains(firstKey)) {
            // The normalised path: the engine reads the folder it waits for from it.
            reject(move.itemID, destination, Texts::existingItem(components.first()),
                   ValidatedPlan::Rejected::Kind::ExistingItem);
            continue;
        }
        if (!existing && lookAlikes.imitates(canonical)) {
            reject(move.itemID, move.destination, Texts::invalidCharacters);
            continue;
        }

        QStringList notes;
        const bool planned = plannedOnly.contains(destinationKey);
        if (existing) {
            if (move.newFolder && planned)
                notes.append(Texts::willReuse);
        } else {
            if (!move.newFolder)
                notes.append(Texts::willBeCreated);
            else if (planned)
                notes.append(Texts::willReuse);
            // Only blanks count here: a description of nothing but line breaks is not flagged.
            if (Text::trimmedBlanks(move.newFolderDescription).isEmpty())
                notes.append(Texts::noDescription);
        }
        const QSet<QString> contents = !existing                                        ? QSet<QString>()
                                       : context.folderContents.contains(canonical) ? keysOf(context.folderContents.value(canonical))
                                                                                    : contentsByFolder.value(destinationKey);
        if (contents.contains(comparisonKey(item->name)))
            notes.append(Texts::nameTaken(Text::boundedLine(item->name)));

        const QStringList canonicalComponents = canonical.split(QLatin1Char('/'));
        if (!existing) {
            for (qsizetype count = 1; count <= canonicalComponents.size(); ++count) {
                const QString prefix = joinedPrefix(canonicalComponents, count);
                if (result.newFolders.contains(prefix) || known(prefix))
                    continue;
                // It becomes the folder's note, sent with every later request.
                result.newFolders.insert(prefix, count == canonicalComponents.size()
                                                     ? Text::boundedLine(move.newFolderDescription, Text::noteLimit)
                                                     : QString());
            }
        }
        for (qsizetype count = 1; count <= canonicalComponents.size(); ++count)
            knownFolders.insert(comparisonKey(joinedPrefix(canonicalComponents, count)));
        spellings.add(canonical);
        lookAlikes.add(canonical);

        ValidatedPlan::Move accepted;
        accepted.itemKey = item->key;
        accepted.itemName = item->name;
        accepted.isFolderItem = item->isFolder;
        accepted.sourcePath = item->path;
        accepted.currentFolder = item->currentFolder;
        accepted.destination = canonical;
        accepted.createsFolder = !existing;
        accepted.reason = trimmedReason;
        accepted.notes = notes;
        result.accepted.push_back(std::move(accepted));
    }

    // Stage 3: the leave-in-place entries.
    for (const ProposedPlan::Leave &entry : plan.leaveInPlace) {
        const Item *item = itemsByID.value(entry.itemID);
        if (!item) {
            reject(entry.itemID, QString(), Texts::unknownItem);
            continue;
        }
        if (mentioned.contains(item->id))
            continue;
        mentioned.insert(item->id);
        const QString reason = Text::boundedLine(entry.reason);
        leave(*item, reason.isEmpty() ? Texts::noReason : reason);
    }

    // Stage 4: the items never mentioned.
    for (const Item &item : context.items) {
        if (!mentioned.contains(item.id))
            result.unaddressed.append(item.name);
    }
    return result;
}

} // namespace PlanValidator

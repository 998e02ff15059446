#include "Plan/PlanValidator.h"

#include "Platform/FileSystem.h"
#include "Runtime/Text.h"

#include <QHash>
#include <QStringList>

#include <algorithm>

namespace PlanValidator {

namespace Texts {

QString tooDeep(int levels)
{
    return QStringLiteral("Destination is deeper than %1 levels.").arg(levels);
}

QString existingItem(const QString &name)
{
    return QStringLiteral("\u201c") + name + QStringLiteral("\u201d is an existing item, not a category folder.");
}

QString nameTaken(const QString &name)
{
    return QStringLiteral("An item called \u201c") + name
        + QStringLiteral("\u201d is already there; it would get a Finder-style numbered name.");
}

} // namespace Texts

namespace {

// Characters that have no business in a folder name the model invents: controls, invisible
// format characters that can disguise a name (bidirectional overrides, zero-width spaces; the
// joiners that some scripts need stay allowed), line and paragraph separators, and halves of
// broken surrogate pairs.
bool hasInvalidCharacter(const QString &piece)
{
    const qsizetype size = piece.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = piece.at(i);
        char32_t point = c.unicode();
        if (c.isHighSurrogate()) {
            if (i + 1 >= size || !piece.at(i + 1).isLowSurrogate())
                return true;
            point = QChar::surrogateToUcs4(c, piece.at(i + 1));
            ++i;
        } else if (c.isLowSurrogate()) {
            return true;
        }
        if (point == U':')
            return true;
        switch (QChar::category(point)) {
        case QChar::Other_Control:
        case QChar::Other_Surrogate:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return true;
        case QChar::Other_Format:
            if (point != 0x200C && point != 0x200D)
                return true;
            break;
        default:
            break;
        }
    }
    return false;
}

// A word that mixes Latin, Greek and Cyrillic letters is the classic disguise of one name as
// another ("Rеceipts" with a Cyrillic "е"); real words keep to one of these scripts.
bool mixesLookAlikeScripts(const QString &piece)
{
    enum : unsigned { Latin = 1, Greek = 2, Cyrillic = 4 };
    unsigned seen = 0;
    for (const char32_t point : piece.toUcs4()) {
        const QChar::Category category = QChar::category(point);
        const bool isLetter = category >= QChar::Letter_Uppercase && category <= QChar::Letter_Other;
        const bool isMark = category >= QChar::Mark_NonSpacing && category <= QChar::Mark_Enclosing;
        if (!isLetter && !isMark) {
            seen = 0; // a new word starts after this character
            continue;
        }
        switch (QChar::script(point)) {
        case QChar::Script_Latin:
            seen |= Latin;
            break;
        case QChar::Script_Greek:
            seen |= Greek;
            break;
        case QChar::Script_Cyrillic:
            seen |= Cyrillic;
            break;
        default:
            break;
        }
        if (seen != 0 && (seen & (seen - 1)) != 0)
            return true;
    }
    return false;
}

QString joinedPrefix(const QStringList &components, qsizetype count)
{
    return QStringList(components.mid(0, count)).join(QLatin1Char('/'));
}

// The first-seen spelling of every folder path (and its leading folders), keyed so that letter
// case and look-alike forms do not count as different folders.
class FolderSpellings
{
public:
    void add(const QString &path)
    {
        const QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (qsizetype count = 1; count <= components.size(); ++count) {
            const QString prefix = joinedPrefix(components, count);
            const QString key = comparisonKey(prefix);
            if (!m_spellings.contains(key))
                m_spellings.insert(key, prefix);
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

    QString canonical(const QString &path) const
    {
        const QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (qsizetype count = components.size(); count >= 1; --count) {
            const auto found = m_spellings.constFind(comparisonKey(joinedPrefix(components, count)));
            if (found == m_spellings.cend())
                continue;
            QStringList spelled{found.value()};
            spelled += components.mid(count);
            return spelled.join(QLatin1Char('/'));
        }
        return path;
    }

private:
    QHash<QString, QString> m_spellings;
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
        if (hasInvalidCharacter(piece) || mixesLookAlikeScripts(piece))
            return problem(Texts::invalidCharacters);
        // Linux also caps a name at 255 bytes: a name the disk cannot hold is refused here, before
        // a preview offers a move that could only fail.
        if (Text::length(piece) > maximumNameLength || piece.toUtf8().size() > maximumNameBytes)
            return problem(Texts::tooLong);
        kept.append(piece);
    }
    return Normalised{kept.join(QLatin1Char('/')), std::nullopt};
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

    ValidatedPlan result;
    result.createdAt = now;
    result.mode = ValidatedPlan::Mode::Incremental;
    QSet<QString> mentioned;

    const auto reject = [&result, &itemsByID](const QString &itemID, const QString &destination, const QString &reason) {
        ValidatedPlan::Rejected rejected;
        rejected.itemID = itemID;
        if (const Item *item = itemsByID.value(itemID))
            rejected.itemName = item->name;
        rejected.destination = destination;
        rejected.reason = reason;
        result.rejected.push_back(std::move(rejected));
    };
    const auto leave = [&result](const Item &item, const QString &reason) {
        result.leftInPlace.push_back({item.key, item.name, reason});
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
        const QString trimmedReason = Text::trimmedBlanksAndNewlines(move.reason);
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
        if (!item->currentFolder.isEmpty() && comparisonKey(item->currentFolder) == destinationKey) {
            reject(move.itemID, move.destination, Texts::alreadyThere);
            continue;
        }
        const QString canonical = spellings.canonical(destination);
        if (!isInside(destination, context.watchedFolder) || !isInside(canonical, context.watchedFolder)) {
            reject(move.itemID, move.destination, Texts::outside);
            continue;
        }
        const bool existing = knownFolders.contains(destinationKey);
        const QString firstKey = comparisonKey(components.first());
        if (!existing && topLevelNames.contains(firstKey) && !knownFolders.contains(firstKey)) {
            reject(move.itemID, move.destination, Texts::existingItem(components.first()));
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
        if (contentsByFolder.value(destinationKey).contains(comparisonKey(item->name)))
            notes.append(Texts::nameTaken(item->name));

        const QStringList canonicalComponents = canonical.split(QLatin1Char('/'));
        if (!existing) {
            for (qsizetype count = 1; count <= canonicalComponents.size(); ++count) {
                const QString prefix = joinedPrefix(canonicalComponents, count);
                if (result.newFolders.contains(prefix) || knownFolders.contains(comparisonKey(prefix)))
                    continue;
                result.newFolders.insert(prefix, count == canonicalComponents.size()
                                                     ? Text::trimmedBlanksAndNewlines(move.newFolderDescription)
                                                     : QString());
            }
        }
        for (qsizetype count = 1; count <= canonicalComponents.size(); ++count)
            knownFolders.insert(comparisonKey(joinedPrefix(canonicalComponents, count)));
        spellings.add(canonical);

        ValidatedPlan::Move accepted;
        accepted.itemKey = item->key;
        accepted.itemName = item->name;
        accepted.isFolderItem = item->isFolder;
        accepted.sourcePath = item->path;
        accepted.currentFolder = item->currentFolder;
        accepted.destination = canonical;
        accepted.createsFolder = !existing;
        accepted.reason = move.reason;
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
        const QString reason = Text::trimmedBlanksAndNewlines(entry.reason);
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

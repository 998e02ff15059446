#pragma once

#include "Plan/PlanTypes.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

// The boundary between the model's untrusted answer and the user's files: whatever the model
// writes, only moves that are sound for the folder as it really is survive, and every refusal
// says why. It never touches the file system; the caller describes the folder in a Context.
namespace PlanValidator {

// Why a proposed folder path cannot be used; `message` is the user's sentence.
struct PathProblem
{
    QString message;

    bool operator==(const PathProblem &) const = default;
};

// The outcome of normalise(): a clean relative path (possibly empty: "stay where you are"), or
// the problem that stops it.
struct Normalised
{
    QString path;
    std::optional<PathProblem> problem;

    bool ok() const { return !problem.has_value(); }
    bool operator==(const Normalised &) const = default;
};

// One item the model was asked about.
struct Item
{
    QString id;            // the request id, e.g. "i3"
    QString key;           // the item key
    QString name;
    bool isFolder = false; // a folder or package
    QString path;          // absolute path now
    QString currentFolder; // relative folder holding it; empty at the top level

    QString relativePath() const;
    bool operator==(const Item &) const = default;
};

// What the validator is told about the folder. Paths are relative, "/" between levels, without
// leading or trailing "/", in their real letter case.
struct Context
{
    QString watchedFolder;                        // absolute path; used only for the inside test
    std::vector<Item> items;                      // in request order; the first of a repeated id counts
    QSet<QString> existingFolders;                // one or two levels
    QSet<QString> topLevelNames;                  // files and folders at the top level
    QHash<QString, QSet<QString>> folderContents; // folder → names known inside (maybe a sample)
    QSet<QString> plannedFolders;                 // made by earlier batches of the same run
};

// The one normaliser of folder paths written by the model. Compatibility forms (full-width
// letters, decomposed accents) are brought to their plain form first, so every later test sees
// what the name really is. Whether a name imitates another folder depends on the folder, so that
// is judged by LookAlikes, not here.
Normalised normalise(const QString &destination);

// Whether the relative path, resolved against the folder, lies strictly inside it.
bool isInside(const QString &relativePath, const QString &watchedFolder);

// The spelling of `path` among `folders`, level by level: a folder written exactly as it is
// among `folders` is that folder; otherwise one that matches ignoring letter case and Unicode
// look-alike forms gives its spelling (the first in sorted order when there are several); below
// the first level that matches nothing, the rest stays as written. On a case-sensitive file
// system "finance/x" next to an existing "Finance" must land in "Finance", not in a second folder
// beside it; with both "Taxes" and "taxes" there, "taxes/x" lands in "taxes".
QString canonicalCase(const QString &path, const QSet<QString> &folders);

// The key under which two names count as the same folder: full lower-case mapping of the
// compatibility-normalised text.
QString comparisonKey(const QString &text);

// Whether two names read the same to a person: their confusable skeletons (Unicode's UTS #39),
// taken without invisible characters, match with letter case looked through. "Rеceipts" with
// a Cyrillic "е", the same with zero-width joiners between its letters, and "RЕCEIPTS" all
// read like "Receipts".
bool readAlike(const QString &a, const QString &b);

// The folders a new folder name must not imitate: those that exist, those earlier batches of the
// run create and those the plan being judged creates. The one place of the look-alike rule.
class LookAlikes
{
public:
    // The path and each of its leading folders.
    void add(const QString &path);
    void addAll(const QSet<QString> &paths);

    // Whether the path or one of its leading folders reads like a known folder without being it
    // (a different comparisonKey). Such a name is refused with Texts::invalidCharacters; a known
    // folder itself, however it is spelled, never is.
    bool imitates(const QString &path) const;

private:
    QSet<QString> m_known;     // comparisonKey of every known folder
    QSet<QString> m_shapes;    // their skeletons, lower-cased after
    QSet<QString> m_lowercase; // their lower-cased forms' skeletons
};

// Judges one batch's proposal. Never fails: every problem becomes an entry of the result.
ValidatedPlan validate(const ProposedPlan &plan, const Context &context, const QDateTime &now);

// The fixed texts, for callers that build plans of their own.
namespace Texts {
inline const QString absolutePath = QStringLiteral("Destination is outside the watched folder (absolute path).");
inline const QString parentStep = QStringLiteral("Destination is outside the watched folder (\u201c..\u201d).");
inline const QString leadingDot = QStringLiteral("Folder names can\u2019t start with a dot.");
inline const QString invalidCharacters = QStringLiteral("Folder name contains invalid characters.");
inline const QString tooLong = QStringLiteral("Folder name is too long.");
inline const QString unknownItem = QStringLiteral("Unknown item_id.");
inline const QString contested = QStringLiteral("Claude suggested more than one place for it, so it stays put.");
inline const QString noFolderSuits = QStringLiteral("No folder suits it.");
inline const QString noReason = QStringLiteral("No reason given.");
inline const QString itemItself = QStringLiteral("Destination is the item itself.");
inline const QString alreadyThere = QStringLiteral("Already in that folder.");
inline const QString outside = QStringLiteral("Destination is outside the watched folder.");
inline const QString willBeCreated = QStringLiteral("Folder doesn\u2019t exist yet; it would be created.");
inline const QString willReuse = QStringLiteral("Folder already exists; will reuse it.");
inline const QString noDescription = QStringLiteral("No folder description given.");
QString tooDeep(int levels);
QString existingItem(const QString &name);
QString nameTaken(const QString &name);
} // namespace Texts

// Folders may be this many levels deep, and no deeper.
inline constexpr int maximumDepth = 2;
// Longest folder name, in user-perceived characters.
inline constexpr int maximumNameLength = 100;
// The most bytes a Linux filesystem takes in one name (NAME_MAX).
inline constexpr int maximumNameBytes = 255;

} // namespace PlanValidator

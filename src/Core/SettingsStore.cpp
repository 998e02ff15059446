/*
 * Holds the application's settings in memory and mirrors them into the `Defaults` object it is
 * given. The constructor loads them, filling in defaults and carrying older single-folder values
 * over to the current keys. The setters here share one order: change the field, write it, check
 * that the write succeeded, then emit the change signal if the value really differed. Watched
 * folders are stored as a JSON array that is decoded element by element, so a damaged element
 * loses only itself, and bytes that could not be read in full are archived before they are
 * overwritten. Questions about one folder use its own saved value first and fall back to the
 * application-wide one.
 */
#include "Core/SettingsStore.h"

#include "Runtime/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

namespace Key {
const QString modelID = QStringLiteral("modelID");
const QString watchedFolders = QStringLiteral("watchedFolders");
const QString baselinedFolderPaths = QStringLiteral("baselinedFolderPaths");
const QString isPaused = QStringLiteral("isPaused");
const QString debounceSeconds = QStringLiteral("debounceSeconds");
const QString dryRunChoice = QStringLiteral("dryRunChoice");
const QString firstLaunch = QStringLiteral("firstLaunch");
const QString showDockIcon = QStringLiteral("showDockIcon");
const QString notificationsEnabled = QStringLiteral("notificationsEnabled");
const QString onDeviceSummaries = QStringLiteral("onDeviceSummaries");
const QString leaveAlonePatterns = QStringLiteral("leaveAlonePatterns");
// Older single-folder settings, carried over when loading.
const QString folderBookmark = QStringLiteral("folderBookmark");
const QString baselineFolderPath = QStringLiteral("baselineFolderPath");
} // namespace Key

constexpr int defaultDebounceSeconds = 10;
constexpr int minimumDebounceSeconds = 5;
constexpr int maximumDebounceSeconds = 120;

// Folder dates are stored as seconds since 00:00:00 UTC on 1 January 2001.
constexpr qint64 referenceDateMSecs = 978307200000;

// The stored form of an id: uppercase, 36 characters, no braces. Its fixed alphabet is what lets
// `encodeFolders` put it between quotes without escaping.
QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseUuid(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    // The parsed id is written out again and compared with the input. Lowercase text passes
    // because case is ignored, while a braced id fails, having 38 characters against 36. The nil
    // id passes only when its zeros are spelled out in full.
    const QUuid id = QUuid::fromString(text);
    // fromString also takes braces and gives the nil id for garbage; only the plain form counts.
    if (id.toString(QUuid::WithoutBraces).compare(text, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return id;
}

// An optional member: missing and null both read as none; any other type fails the element.
template<typename T, typename Read>
bool readOptional(const QJsonObject &object, const QString &key, std::optional<T> &out, Read read)
{
    // `value` gives undefined for a missing key, which keeps "not there" apart from "there but of
    // the wrong type".
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        out.reset();
        return true;
    }
    return read(value, out);
}

// Decodes one folder or nothing: a missing or malformed id or bookmark, or an optional member of
// the wrong type, rejects the whole element. The caller then marks the list as incomplete.
std::optional<SettingsStore::StoredFolder> decodeFolder(const QJsonValue &element)
{
    if (!element.isObject())
        return std::nullopt;
    const QJsonObject object = element.toObject();
    SettingsStore::StoredFolder folder;

    const auto id = parseUuid(object.value(QStringLiteral("id")));
    if (!id)
        return std::nullopt;
    folder.id = *id;

    const QJsonValue bookmark = object.value(QStringLiteral("bookmark"));
    if (!bookmark.isString())
        return std::nullopt;
    // Without the abort option Qt skips characters that are not base64 and returns whatever is
    // left, so a damaged bookmark would pass as a valid one.
    auto bytes = QByteArray::fromBase64Encoding(bookmark.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes)
        return std::nullopt;
    folder.bookmark = *bytes;

    const auto readBoolean = [](const QJsonValue &value, std::optional<bool> &out) {
        if (!value.isBool())
            return false;
        out = value.toBool();
        return true;
    };
    const auto readDate = [](const QJsonValue &value, std::optional<QDateTime> &out) {
        if (!value.isDouble() || !std::isfinite(value.toDouble()))
            return false;
        // Moves from the 2001 reference to the Unix epoch in milliseconds: a stored 1.5 becomes
        // 1500 + 978307200000 = 978307201500. `encodeFolders` does the reverse.
        const double msecs = value.toDouble() * 1000.0 + static_cast<double>(referenceDateMSecs);
        // This has to come before the rounding, because `llround` has no defined result for a
        // value that does not fit its return type.
        if (std::abs(msecs) > 8.64e15) // beyond what a date can hold
            return false;
        out = QDateTime::fromMSecsSinceEpoch(std::llround(msecs), Qt::UTC);
        return true;
    };
    if (!readOptional(object, QStringLiteral("paused"), folder.paused, readBoolean)
        || !readOptional(object, QStringLiteral("askBeforeMoving"), folder.askBeforeMoving, readBoolean)
        || !readOptional(object, QStringLiteral("addedAt"), folder.addedAt, readDate))
        return std::nullopt;
    return folder;
}

QByteArray jsonBoolean(bool value)
{
    return value ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
}

// Plain ascending order of Unicode scalar values (UTF-8 bytes sort the same way).
QStringList sortedByScalars(const QSet<QString> &paths)
{
    QStringList list(paths.begin(), paths.end());
    // QString's own `<` compares UTF-16 units, which puts U+1F600 (first unit D83D) before U+FF01.
    // As UTF-8 their first bytes are F0 and EF, so the scalar order holds. Sorting also makes
    // equal sets produce the same stored list, since a QSet has no fixed order.
    std::sort(list.begin(), list.end(), [](const QString &a, const QString &b) { return a.toUtf8() < b.toUtf8(); });
    return list;
}

// Stores the value and tells whether it differed from the old one. Setters keep that answer until
// after the write, to decide whether to emit their change signal.
template<typename T>
bool assign(T &field, const T &value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace

// An empty list gives `[]`, which `loadWatchedFolders` accepts as a valid list, so removing the
// last folder survives a restart.
QByteArray SettingsStore::encodeFolders(const QList<StoredFolder> &folders)
{
    // Written by hand to keep the members in their declared order; optional members are left
    // out when they hold nothing. No member needs escaping: UUID text, base64, Booleans, numbers.
    QByteArray json = "[";
    for (qsizetype i = 0; i < folders.size(); ++i) {
        const StoredFolder &folder = folders.at(i);
        if (i > 0)
            json += ',';
        json += "{\"id\":\"" + uuidText(folder.id).toLatin1() + "\",\"bookmark\":\"" + folder.bookmark.toBase64() + '"';
        if (folder.paused)
            json += ",\"paused\":" + jsonBoolean(*folder.paused);
        if (folder.askBeforeMoving)
            json += ",\"askBeforeMoving\":" + jsonBoolean(*folder.askBeforeMoving);
        if (folder.addedAt) {
            // Milliseconds are divided as a double so that fractions survive: 978307201500 gives
            // 1.5. The shortest format writes just enough digits to read the same double back, and
            // 'f' keeps exponents out.
            const double seconds = static_cast<double>(folder.addedAt->toMSecsSinceEpoch() - referenceDateMSecs) / 1000.0;
            json += ",\"addedAt\":" + QByteArray::number(seconds, 'f', QLocale::FloatingPointShortest);
        }
        json += '}';
    }
    json += ']';
    return json;
}

// Returns none only when the bytes are not a JSON array. Otherwise the readable folders come back
// in their stored order, and `complete` is cleared if an element had to be dropped.
std::optional<SettingsStore::FolderList> SettingsStore::decodeFolders(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    FolderList list;
    for (const QJsonValue &element : document.array()) {
        if (auto folder = decodeFolder(element))
            list.folders.append(*folder);
        else
            list.complete = false;
    }
    return list;
}

SettingsStore::SettingsStore(Defaults &defaults, QObject *parent) : QObject(parent), m_defaults(defaults)
{
    // Nothing is announced while loading: there are no observers yet.
    m_modelID = m_defaults.string(Key::modelID).value_or(defaultModelID);
    loadWatchedFolders();
    loadBaselinedFolderPaths();
    m_isPaused = m_defaults.booleanReading(Key::isPaused);

    // A stored number outside 5 to 120 is replaced by the default, not moved to the nearest limit:
    // 120 stays 120, while 121 and 4 both become 10.
    const qint64 debounce = m_defaults.integerReading(Key::debounceSeconds);
    m_debounceSeconds = debounce >= minimumDebounceSeconds && debounce <= maximumDebounceSeconds
        ? static_cast<int>(debounce)
        : defaultDebounceSeconds;

    // Kept optional, because "never chosen" differs from a stored false: `asksBeforeMoving` treats
    // none as yes.
    m_dryRunChoice = m_defaults.boolean(Key::dryRunChoice);

    // Written only when no date is stored, so later launches keep reading the first one.
    if (const auto date = m_defaults.date(Key::firstLaunch)) {
        m_firstLaunch = *date;
    } else {
        m_firstLaunch = QDateTime::currentDateTimeUtc();
        m_defaults.setDate(Key::firstLaunch, m_firstLaunch);
    }

    m_showDockIcon = m_defaults.boolean(Key::showDockIcon).value_or(true);
    m_notificationsEnabled = m_defaults.boolean(Key::notificationsEnabled).value_or(true);
    m_onDeviceSummaries = m_defaults.booleanReading(Key::onDeviceSummaries);
    m_leaveAlonePatterns = m_defaults.stringList(Key::leaveAlonePatterns).value_or(QStringList());
}

void SettingsStore::loadWatchedFolders()
{
    const auto bytes = m_defaults.data(Key::watchedFolders);
    const auto list = bytes ? decodeFolders(*bytes) : std::nullopt;
    // A list of which some elements could be read is taken: one damaged element must not cost
    // every other folder. The stored bytes are archived before they are first replaced.
    if (list && (list->complete || !list->folders.isEmpty())) {
        // Reached for `[]`, for a fully readable list and for a partly readable one. An array
        // whose elements all failed goes on below, as bytes that are no array do.
        m_watchedFolders = list->folders;
        m_storedFoldersUnreadable = !list->complete;
        return;
    }
    // True when the key holds something that could not be used, and false when it was never
    // written. Set before the legacy branch because `writeWatchedFolders` there must archive the
    // old bytes first.
    m_storedFoldersUnreadable = m_defaults.contains(Key::watchedFolders);
    if (const auto legacy = m_defaults.data(Key::folderBookmark)) {
        // The carried-over folder gets no `addedAt`, and that absence is what makes `choice`
        // follow the application-wide setting for it. The new list is written before the old key
        // is removed; the other way round there would be a moment when neither held the folder.
        m_watchedFolders = {StoredFolder{QUuid::createUuid(), *legacy, {}, {}, {}}};
        writeWatchedFolders();
        m_defaults.remove(Key::folderBookmark);
    }
}

void SettingsStore::loadBaselinedFolderPaths()
{
    const QStringList stored = m_defaults.stringList(Key::baselinedFolderPaths).value_or(QStringList());
    m_baselinedFolderPaths = QSet<QString>(stored.begin(), stored.end());
    if (const auto legacy = m_defaults.string(Key::baselineFolderPath)) {
        // The older path joins the set, so one that is already listed adds no duplicate.
        m_baselinedFolderPaths.insert(*legacy);
        writeBaselinedFolderPaths();
        m_defaults.remove(Key::baselineFolderPath);
    }
}

void SettingsStore::writeWatchedFolders()
{
    // The archive must be taken before `setData` replaces the bytes. Clearing the flag limits it
    // to the first write, so a later, readable list does not take the place of the archived one.
    if (m_storedFoldersUnreadable) {
        m_defaults.archive(Key::watchedFolders, unreadableFoldersKey);
        m_storedFoldersUnreadable = false;
    }
    m_defaults.setData(Key::watchedFolders, encodeFolders(m_watchedFolders));
    checkSaved();
}

void SettingsStore::writeBaselinedFolderPaths()
{
    m_defaults.setStringList(Key::baselinedFolderPaths, sortedByScalars(m_baselinedFolderPaths));
    checkSaved();
}

// Reads the result of the latest write, so it has to be called straight after the write it judges,
// with no other write in between. A later success clears the error that `saveError` reports.
void SettingsStore::checkSaved()
{
    // Every change is written anew, so every change that fails is told: the person learns that a
    // later change is lost too, not only the first.
    m_saved = m_defaults.lastWriteSucceeded();
    if (!m_saved)
        Q_EMIT savingFailed();
}

QString SettingsStore::saveError() const
{
    return m_saved ? QString() : m_defaults.lastWriteError();
}

QString SettingsStore::effectiveModelID() const
{
    // The field keeps the text as it was entered, and trimming happens only here. Text of nothing
    // but blanks or newlines counts as no choice and gives the default model.
    const QString trimmed = Text::trimmedBlanksAndNewlines(m_modelID);
    return trimmed.isEmpty() ? defaultModelID : trimmed;
}

void SettingsStore::setDebounceSeconds(int seconds)
{
    // The new value stays in memory even if saving fails. The write below runs for an unchanged
    // value too, so setting the same value again retries a failed save. The change signal comes
    // last, when both the field and `saveError` are up to date for its receivers.
    const bool changed = assign(m_debounceSeconds, seconds);
    m_defaults.setInteger(Key::debounceSeconds, seconds);
    checkSaved();
    if (changed)
        Q_EMIT debounceSecondsChanged();
}

void SettingsStore::setDryRunChoice(std::optional<bool> choice)
{
    const bool changed = assign(m_dryRunChoice, choice);
    if (choice)
        m_defaults.setBoolean(Key::dryRunChoice, *choice);
    else
        m_defaults.remove(Key::dryRunChoice);
    checkSaved();
    if (changed)
        Q_EMIT dryRunChoiceChanged();
}

void SettingsStore::setShowDockIcon(bool show)
{
    const bool changed = assign(m_showDockIcon, show);
    m_defaults.setBoolean(Key::showDockIcon, show);
    checkSaved();
    if (changed)
        Q_EMIT showDockIconChanged();
}

void SettingsStore::setNotificationsEnabled(bool enabled)
{
    const bool changed = assign(m_notificationsEnabled, enabled);
    m_defaults.setBoolean(Key::notificationsEnabled, enabled);
    checkSaved();
    if (changed)
        Q_EMIT notificationsEnabledChanged();
}

void SettingsStore::setOnDeviceSummaries(bool enabled)
{
    const bool changed = assign(m_onDeviceSummaries, enabled);
    m_defaults.setBoolean(Key::onDeviceSummaries, enabled);
    checkSaved();
    if (changed)
        Q_EMIT onDeviceSummariesChanged();
}

void SettingsStore::setLeaveAlonePatterns(const QStringList &patterns)
{
    const bool changed = assign(m_leaveAlonePatterns, patterns);
    m_defaults.setStringList(Key::leaveAlonePatterns, patterns);
    checkSaved();
    if (changed)
        Q_EMIT leaveAlonePatternsChanged();
}

void SettingsStore::setModelID(const QString &modelID)
{
    const bool changed = assign(m_modelID, modelID);
    m_defaults.setString(Key::modelID, modelID);
    checkSaved();
    if (changed)
        Q_EMIT modelIDChanged();
}

void SettingsStore::setWatchedFolders(const QList<StoredFolder> &folders)
{
    const bool changed = assign(m_watchedFolders, folders);
    writeWatchedFolders();
    if (changed)
        Q_EMIT watchedFoldersChanged();
}

void SettingsStore::setBaselinedFolderPaths(const QSet<QString> &paths)
{
    const bool changed = assign(m_baselinedFolderPaths, paths);
    writeBaselinedFolderPaths();
    if (changed)
        Q_EMIT baselinedFolderPathsChanged();
}

void SettingsStore::setIsPaused(bool paused)
{
    const bool changed = assign(m_isPaused, paused);
    m_defaults.setBoolean(Key::isPaused, paused);
    checkSaved();
    if (changed)
        Q_EMIT isPausedChanged();
}

// Sets one optional Boolean of a watched folder, picked by member pointer, for `setPaused` and
// `setAsksBeforeMoving`. With no id, or an id not in the list, nothing is changed, written or
// announced.
template<typename Field>
void SettingsStore::setFolderField(const std::optional<QUuid> &folder, Field field, bool value)
{
    if (!folder)
        return;
    const auto it = std::find_if(m_watchedFolders.begin(), m_watchedFolders.end(),
                                 [&folder](const StoredFolder &stored) { return stored.id == *folder; });
    if (it == m_watchedFolders.end())
        return;
    // The value is wrapped so that both arguments of `assign` have the same type. Going from none
    // to false counts as a change: the folder then has a setting of its own and stops following
    // the application-wide one.
    const bool changed = assign((*it).*field, std::optional<bool>(value));
    writeWatchedFolders();
    if (changed)
        Q_EMIT watchedFoldersChanged();
}

void SettingsStore::setPaused(const std::optional<QUuid> &folder, bool paused)
{
    setFolderField(folder, &StoredFolder::paused, paused);
}

void SettingsStore::setAsksBeforeMoving(const std::optional<QUuid> &folder, bool asks)
{
    setFolderField(folder, &StoredFolder::askBeforeMoving, asks);
}

// The result points into `m_watchedFolders` and becomes invalid once that list is changed or
// replaced, so use it at once and do not keep it. Null means no id was given or no folder has it.
const SettingsStore::StoredFolder *SettingsStore::stored(const std::optional<QUuid> &folder) const
{
    if (!folder)
        return nullptr;
    for (const StoredFolder &stored : m_watchedFolders) {
        if (stored.id == *folder)
            return &stored;
    }
    return nullptr;
}

// The folder's own choice wins. Without one, an unknown folder or one with no `addedAt` takes the
// application-wide choice, which may itself be none. A folder that has a date gets none, whatever
// the application-wide choice says.
std::optional<bool> SettingsStore::choice(const std::optional<QUuid> &folder) const
{
    const StoredFolder *saved = stored(folder);
    if (saved && saved->askBeforeMoving)
        return saved->askBeforeMoving;
    // Folders from before the per-folder choice existed follow the older application-wide one.
    if (!saved || !saved->addedAt)
        return m_dryRunChoice;
    return std::nullopt;
}

bool SettingsStore::paused(const std::optional<QUuid> &folder) const
{
    const StoredFolder *saved = stored(folder);
    // A folder's own value wins in both directions: one with `paused` set to false is not paused
    // even while the application-wide pause is on.
    return saved && saved->paused ? *saved->paused : m_isPaused;
}

bool SettingsStore::asksBeforeMoving(const std::optional<QUuid> &folder) const
{
    // The review hold overrides every saved choice. Otherwise a missing choice means asking, so
    // only an explicit false, from the folder or from the older application-wide setting, lets
    // moves go ahead unasked.
    return holdsEveryPlanForReview() || choice(folder).value_or(true);
}

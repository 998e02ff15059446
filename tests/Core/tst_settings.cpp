/*
 * Checks how settings travel between memory and one JSON document, on two levels: Defaults keeps
 * typed values under keys, and SettingsStore turns them into settings with default values,
 * migrations and change signals. Most tests follow one path: put values into a Defaults, build a
 * SettingsStore on it, change something, then open a second Defaults on the same path to see what
 * reached the disk. No test flushes or waits in between, so a setter has to finish its write
 * before it returns. The later tests put obstacles in the way, such as an unreadable document, a
 * full disk or a writer killed halfway, and check that earlier content survives.
 */
#include "Core/Defaults.h"
#include "Core/SettingsStore.h"
#include "Platform/FileSystem.h"
#include "SmallDisk.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using TestSupport::Folder;
using StoredFolder = SettingsStore::StoredFolder;

namespace {

// Gives the same path for the same folder, which is what lets a test open the document a second
// time and compare.
QString settingsPath(const Folder &folder)
{
    return folder.file(QStringLiteral("config/settings.json"));
}

// Reads the folder list as plain JSON, past SettingsStore::decodeFolders, so that a test sees the
// elements as they are stored and not as the store understands them.
QJsonArray storedFolderArray(const Defaults &defaults)
{
    // A missing key or bytes that do not parse both end as an empty array, so a size check fails
    // cleanly in either case.
    return QJsonDocument::fromJson(defaults.data(QStringLiteral("watchedFolders")).value_or(QByteArray())).array();
}

// File permissions bind this thread while it lives, also when the tests run as the superuser: the
// two capabilities that let root read and write past them are dropped, and given back after.
class PermissionsBind
{
public:
    // Ends in one of three states: an ordinary user holds at once with nothing dropped, the
    // superuser holds after a successful drop, and a failed system call leaves m_holds false so
    // that the caller can skip its test.
    PermissionsBind()
    {
        if (::geteuid() != 0) {
            m_holds = true;
            return;
        }
        // Version 3 of the interface describes the capabilities in two 32-bit blocks, which is why
        // the data arrays have two elements. The pid in the header stays zero, which means the
        // calling thread.
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct dropped[2] = {m_saved[0], m_saved[1]};
        // Both capabilities have numbers below 32 (1 and 2), so their bits lie in the first block
        // and the mask clears the value 6. Only the effective set changes: the permitted set must
        // keep both bits, or the destructor could not raise them again.
        dropped[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        // The raw system call acts on the calling thread alone, so file access from another thread
        // would not be bound.
        m_dropped = ::syscall(SYS_capset, &m_header, dropped) == 0;
        m_holds = m_dropped;
    }
    // Must run on the thread that ran the constructor. The check on m_dropped matters: after a
    // failed capget m_saved holds no real state, and writing it back could take capabilities away.
    ~PermissionsBind()
    {
        if (m_dropped)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    // A copy would carry m_dropped along and give the capabilities back while the other object
    // still counts on them being dropped.
    PermissionsBind(const PermissionsBind &) = delete;
    PermissionsBind &operator=(const PermissionsBind &) = delete;

    // To be asked before relying on permissions. It is false when the superuser's capabilities
    // could not be read or changed.
    bool holds() const { return m_holds; }

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    // Kept apart from m_holds because an ordinary user holds without having dropped anything, and
    // then there is nothing to give back.
    bool m_dropped = false;
    bool m_holds = false;
};

QStringList keptAside(const QString &folder)
{
    // QDir::System is needed here: without it Qt leaves out FIFOs and links whose target cannot be
    // reached, and two of the obstacles tested below are of these kinds.
    return QDir(folder).entryList({QStringLiteral("settings.json.unreadable-*")},
                                  QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Builds a folder as if the user had added it: a new random id on each call, not paused, no choice
// of its own about asking. The date matters, because asksBeforeMoving treats a folder without one
// as carried over from the older setting.
StoredFolder addedFolder(const QByteArray &bookmark)
{
    // The 123 milliseconds give the date a fractional second, so a form that kept whole seconds
    // would not bring back an equal folder.
    return StoredFolder{QUuid::createUuid(), bookmark, false, std::nullopt,
                        QDateTime::fromMSecsSinceEpoch(1781000000123, Qt::UTC)};
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. The tests keep their documents in local objects and share no members, so
// one can be run or moved alone.
class SettingsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void emptyDefaultsGiveTheDefaultsAndWriteOnlyTheFirstLaunch()
    {
        Folder folder;
        Defaults defaults(settingsPath(folder));
        // Taken before the store exists, so that the first launch date can be checked from both
        // sides.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        SettingsStore store(defaults);
        QCOMPARE(store.modelID(), QStringLiteral("claude-haiku-5-5"));
        QCOMPARE(store.effectiveModelID(), QStringLiteral("claude-haiku-5-5"));
        QVERIFY(store.watchedFolders().isEmpty());
        QVERIFY(store.baselinedFolderPaths().isEmpty());
        QCOMPARE(store.isPaused(), false);
        QCOMPARE(store.debounceSeconds(), 10);
        QCOMPARE(store.dryRunChoice(), std::nullopt);
        QCOMPARE(store.showDockIcon(), true);
        QCOMPARE(store.notificationsEnabled(), true);
        QCOMPARE(store.onDeviceSummaries(), false);
        QVERIFY(store.leaveAlonePatterns().isEmpty());
        // One millisecond of slack tolerates a date that loses a fraction when it is converted for
        // storage.
        QVERIFY(store.firstLaunch() >= before.addMSecs(-1));
        QVERIFY(store.firstLaunch() <= QDateTime::currentDateTimeUtc());

        Defaults reread(settingsPath(folder));
        // The whole key list is compared, so a default value written out at start would show up
        // here. Defaults stay out of the document until a setter is called.
        QCOMPARE(reread.keys(), QStringList{QStringLiteral("firstLaunch")});
        QCOMPARE(reread.date(QStringLiteral("firstLaunch")), store.firstLaunch());

        // A later start keeps the first date.
        SettingsStore again(reread);
        QCOMPARE(again.firstLaunch(), store.firstLaunch());
    }

    // Each row pairs a stored text with two readings: modelID gives it back untouched,
    // effectiveModelID gives the trimmed text, or the default when nothing is left after trimming.
    void modelIDIsTrimmedOnlyWhenUsed_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QString>("modelID");
        QTest::addColumn<QString>("effective");
        QTest::newRow("missing") << std::optional<QString>() << QStringLiteral("claude-haiku-5-5") << QStringLiteral("claude-haiku-5-5");
        QTest::newRow("empty") << std::optional<QString>(QString()) << QString() << QStringLiteral("claude-haiku-5-5");
        // Two blanks are a stored value, so modelID returns them, but they trim to nothing and the
        // effective model is the default.
        QTest::newRow("two blanks") << std::optional<QString>(QStringLiteral("  ")) << QStringLiteral("  ") << QStringLiteral("claude-haiku-5-5");
        QTest::newRow("blanks around") << std::optional<QString>(QStringLiteral(" claude-x ")) << QStringLiteral(" claude-x ") << QStringLiteral("claude-x");
        QTest::newRow("line break") << std::optional<QString>(QStringLiteral("claude-y\n")) << QStringLiteral("claude-y\n") << QStringLiteral("claude-y");
    }
    void modelIDIsTrimmedOnlyWhenUsed()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QString, modelID);
        QFETCH(QString, effective);
        Folder folder;
        Defaults defaults(settingsPath(folder));
        // The "missing" row writes no key at all. That differs from an empty text: a missing key
        // makes modelID return the default, an empty one makes it return an empty text.
        if (stored)
            defaults.setString(QStringLiteral("modelID"), *stored);
        SettingsStore store(defaults);
        QCOMPARE(store.modelID(), modelID);
        QCOMPARE(store.effectiveModelID(), effective);
    }

    // The accepted range is 5 to 120 with both ends included. A value outside is not moved to the
    // nearest end: 121 loads as 10, not as 120.
    void debounceOutsideTheRangeLoadsAsTen_data()
    {
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<int>("loaded");
        QTest::newRow("4") << qint64(4) << 10;
        QTest::newRow("5") << qint64(5) << 5;
        QTest::newRow("120") << qint64(120) << 120;
        QTest::newRow("121") << qint64(121) << 10;
        QTest::newRow("0") << qint64(0) << 10;
        // The shift is done on a qint64 because 2^40 does not fit in a 32-bit int. The column is
        // qint64 for the same reason, while the loaded value is an int.
        QTest::newRow("2^40") << (qint64(1) << 40) << 10;
    }
    void debounceOutsideTheRangeLoadsAsTen()
    {
        QFETCH(qint64, stored);
        QFETCH(int, loaded);
        Folder folder;
        Defaults defaults(settingsPath(folder));
        defaults.setInteger(QStringLiteral("debounceSeconds"), stored);
        SettingsStore store(defaults);
        QCOMPARE(store.debounceSeconds(), loaded);
    }

    void debounceIsWrittenAsAssigned()
    {
        Folder folder;
        Defaults defaults(settingsPath(folder));
        {
            // The block ends this store before the document is opened again, as quitting and
            // starting again would.
            SettingsStore store(defaults);
            store.setDebounceSeconds(300);
            QCOMPARE(store.debounceSeconds(), 300);
        }
        Defaults reread(settingsPath(folder));
        QCOMPARE(reread.integer(QStringLiteral("debounceSeconds")), qint64(300));
        QCOMPARE(SettingsStore(reread).debounceSeconds(), 10); // the range applies only when loading
    }

    // The store accepts a text that spells a number: "30" becomes 30, which lies within 5 to 120
    // and is kept.
    void debounceReadsNumbersStoredAsText()
    {
        Folder folder;
        Defaults defaults(settingsPath(folder));
        defaults.setString(QStringLiteral("debounceSeconds"), QStringLiteral("30"));
        QCOMPARE(SettingsStore(defaults).debounceSeconds(), 30);
    }

    // Keys read "when it is a Boolean" keep a stored text apart from a stored Boolean; the
    // "Boolean readings" convert.
    void storedTypesAreKeptApart_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("expected");
        const QString dock = QStringLiteral("showDockIcon");
        const QString notifications = QStringLiteral("notificationsEnabled");
        const QString paused = QStringLiteral("isPaused");
        const QString onDevice = QStringLiteral("onDeviceSummaries");
        // For the two strict keys the expected value is the default true, although the stored text
        // or number looks like a false. A converting read would give false here and fail the row.
        QTest::newRow("dock text") << dock << "string" << "false" << true;
        QTest::newRow("dock number") << dock << "integer" << "0" << true;
        QTest::newRow("dock Boolean false") << dock << "boolean" << "false" << false;
        QTest::newRow("notifications text") << notifications << "string" << "no" << true;
        QTest::newRow("notifications Boolean false") << notifications << "boolean" << "false" << false;
        QTest::newRow("paused Boolean true") << paused << "boolean" << "true" << true;
        // The converting keys read the number 1 and the text "YES" as true, while a text with no
        // such meaning, like "maybe", reads as false.
        QTest::newRow("paused number 1") << paused << "integer" << "1" << true;
        QTest::newRow("paused text yes") << paused << "string" << "YES" << true;
        QTest::newRow("paused text other") << paused << "string" << "maybe" << false;
        QTest::newRow("on-device number 0") << onDevice << "integer" << "0" << false;
        QTest::newRow("on-device Boolean true") << onDevice << "boolean" << "true" << true;
    }
    void storedTypesAreKeptApart()
    {
        QFETCH(QString, key);
        QFETCH(QString, type);
        QFETCH(QString, value);
        QFETCH(bool, expected);
        Folder folder;
        Defaults defaults(settingsPath(folder));
        // The value column holds text in every row so that one table can serve three types. This
        // is where it becomes the type that the row names.
        if (type == QLatin1String("string"))
            defaults.setString(key, value);
        else if (type == QLatin1String("integer"))
            defaults.setInteger(key, value.toLongLong());
        else
            defaults.setBoolean(key, value == QLatin1String("true"));
        SettingsStore store(defaults);
        // Reads the setting through the Qt property system, which works because each key used here
        // is also the name of a property. An unknown name would give an invalid QVariant, which
        // reads as false.
        QCOMPARE(store.property(key.toLatin1().constData()).toBool(), expected);
    }

    // The setting has three states: yes, no and not chosen. The text "true" counts as not chosen,
    // because only a stored Boolean is accepted.
    void dryRunChoiceIsABooleanOrNothing()
    {
        Folder folder;
        Defaults defaults(settingsPath(folder));
        defaults.setString(QStringLiteral("dryRunChoice"), QStringLiteral("true"));
        QCOMPARE(SettingsStore(defaults).dryRunChoice(), std::nullopt);
        defaults.setBoolean(QStringLiteral("dryRunChoice"), false);
        SettingsStore store(defaults);
        QCOMPARE(store.dryRunChoice(), std::optional<bool>(false));
        store.setDryRunChoice(std::nullopt);
        // Going back to "not chosen" has to remove the key. A stored false would be a choice and
        // would turn off asking, as the tests of the folder choices show.
        QVERIFY(!Defaults(settingsPath(folder)).contains(QStringLiteral("dryRunChoice")));
    }

    // A single text is not taken for a list of one. A proper list comes back exactly as given,
    // with its blanks, its empty entry and its order.
    void leaveAlonePatternsNeedAListOfTexts()
    {
        Folder folder;
        Defaults defaults(settingsPath(folder));
        defaults.setString(QStringLiteral("leaveAlonePatterns"), QStringLiteral("*.dmg"));
        QVERIFY(SettingsStore(defaults).leaveAlonePatterns().isEmpty());
        const QStringList patterns{QStringLiteral(" *.dmg "), QString(), QStringLiteral("Invoice*")};
        SettingsStore(defaults).setLeaveAlonePatterns(patterns);
        QCOMPARE(SettingsStore(defaults).leaveAlonePatterns(), patterns);
        QCOMPARE(Defaults(settingsPath(folder)).stringList(QStringLiteral("leaveAlonePatterns")), patterns);
    }

    // Building the store is enough to migrate: the single older bookmark becomes a list of one
    // folder with a new id, and both the new list and the removal of the old key are on disk
    // afterwards.
    void theOlderFolderBookmarkIsCarriedOver()
    {
        Folder folder;
        Defaults defaults(settingsPath(folder));
        defaults.setData(QStringLiteral("folderBookmark"), QByteArray("legacy bookmark"));
        SettingsStore store(defaults);

        QCOMPARE(store.watchedFolders().size(), 1);
        const StoredFolder carried = store.watchedFolders().first();
        QCOMPARE(carried.bookmark, QByteArray("legacy bookmark"));
        QVERIFY(!carried.id.isNull());
        QCOMPARE(carried.paused, std::nullopt);
        QCOMPARE(carried.askBeforeMoving, std::nullopt);
        // The missing date is what marks a carried-over folder later: asksBeforeMoving lets such a
        // folder follow dryRunChoice, while a folder with a date asks unless it has its own
        // choice.
        QCOMPARE(carried.addedAt, std::nullopt);

        Defaults reread(settingsPath(folder));
        QVERIFY(!reread.contains(QStringLiteral("folderBookmark")));
        const QJsonArray array = storedFolderArray(reread);
        QCOMPARE(array.size(), 1);
        // QJsonObject returns its keys sorted, hence "bookmark" before "id". The exact list also
        // shows that unset choices are left out and not stored as null.
        QCOMPARE(array.first().toObject().keys(), (QStringList{QStringLiteral("bookmark"), QStringLiteral("id")}));
        // The stored id has no braces and is in upper case, while QUuid::toString gives lower
        // case, so the text must be converted before comparing.
        QCOMPARE(array.first().toObject().value(QStringLiteral("id")).toString(),
                 carried.id.toString(QUuid::WithoutBraces).toUpper());

        // Without choices of its own the folder follows the application-wide ones.
        QCOMPARE(store.paused(carried.id), false);
        // With dryRunChoice not set the application-wide answer is to ask. Once it is set to false
        // below, this folder follows.
        QCOMPARE(store.asksBeforeMoving(carried.id), true);
        store.setIsPaused(true);
        store.setDryRunChoice(false);
        QCOMPARE(store.paused(carried.id), true);
        QCOMPARE(store.asksBeforeMoving(carried.id), false);
    }

    // When the list as a whole cannot be parsed, the older bookmark takes its place. This
    // overwrites the stored bytes, so they are first copied unchanged to unreadableFoldersKey.
    void anUnreadableFolderListIsReplacedByTheOlderBookmarkAndKept()
    {
        Folder folder;
        Defaults defaults(settingsPath(folder));
        defaults.setData(QStringLiteral("watchedFolders"), QByteArray("{not an array"));
        defaults.setData(QStringLiteral("folderBookmark"), QByteArray("legacy"));
        SettingsStore store(defaults);
        QCOMPARE(store.watchedFolders().size(), 1);
        QCOMPARE(store.watchedFolders().first().bookmark, QByteArray("legacy"));

        Defaults reread(settingsPath(folder));
        QCOMPARE(storedFolderArray(reread).size(), 1);
        QCOMPARE(reread.dataList(SettingsStore::unreadableFoldersKey), QList<QByteArray>{QByteArray("{not an array")});
    }

    // With nothing to put in its place the unreadable list reads as empty but stays on disk as it
    // was. No archive is made either, since loading overwrites nothing here.
    void anUnreadableFolderListWithoutTheOlderBookmarkStaysUntilAssigned()
    {
        Folder folder;
        Defaults defaults(settingsPath(folder));
        defaults.setData(QStringLiteral("watchedFolders"), QByteArray("garbage"));
        {
            SettingsStore store(defaults);
            QVERIFY(store.watchedFolders().isEmpty());
        }
        Defaults reread(settingsPath(folder));
        QCOMPARE(reread.data(QStringLiteral("watchedFolders")), QByteArray("garbage"));
        QVERIFY(!reread.contains(SettingsStore::unreadableFoldersKey));
    }

    // One damaged element used to make the whole list unreadable, and the next added folder then
    // replaced every other one.
    void oneDamagedFolderDoesNotLoseTheOthers()
    {
        Folder folder;
        Defaults defaults(settingsPath(folder));
        // The bookmarks are base64 for "a", "b" and "c". The middle element has an invalid id, so
        // the store is left with "a" and "c", in their stored order.
        const QByteArray stored =
            "[{\"id\":\"6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F\",\"bookmark\":\"YQ==\"},"
            "{\"id\":\"not a uuid\",\"bookmark\":\"Yg==\"},"
            "{\"id\":\"1B2C3D4E-5F60-4718-9A0B-1C2D3E4F5A6B\",\"bookmark\":\"Yw==\",\"paused\":true}]";
        defaults.setData(QStringLiteral("watchedFolders"), stored);
        defaults.setData(QStringLiteral("folderBookmark"), QByteArray("legacy"));

        SettingsStore store(defaults);
        QCOMPARE(store.watchedFolders().size(), 2);
        QCOMPARE(store.watchedFolders().at(0).bookmark, QByteArray("a"));
        QCOMPARE(store.watchedFolders().at(1).bookmark, QByteArray("c"));
        QCOMPARE(store.watchedFolders().at(1).paused, std::optional<bool>(true));
        QVERIFY(defaults.contains(QStringLiteral("folderBookmark"))); // a readable list wins

        QList<StoredFolder> folders = store.watchedFolders();
        folders.append(addedFolder("d"));
        // This assignment replaces the damaged list with "a", "c" and "d". The damaged element
        // exists only in the old bytes, so the complete old text has to be archived by the time
        // they are overwritten.
        store.setWatchedFolders(folders);

        Defaults reread(settingsPath(folder));
        QCOMPARE(storedFolderArray(reread).size(), 3);
        QCOMPARE(reread.dataList(SettingsStore::unreadableFoldersKey), QList<QByteArray>{stored});
        // Archived once: later writes leave the archive alone.
        store.setIsPaused(true);
        store.setWatchedFolders({});
        QCOMPARE(Defaults(settingsPath(folder)).dataList(SettingsStore::unreadableFoldersKey), QList<QByteArray>{stored});
    }

    // The result is the union of the list and the older single path. It is written back while the
    // store is built, so the older key is gone without any setter being called.
    void baselinedPathsMergeTheOlderPathAndAreWrittenSorted()
    {
        Folder folder;
        Defaults defaults(settingsPath(folder));
        defaults.setStringList(QStringLiteral("baselinedFolderPaths"), {QStringLiteral("/b"), QStringLiteral("/a")});
        defaults.setString(QStringLiteral("baselineFolderPath"), QStringLiteral("/c"));
        SettingsStore store(defaults);
        // In memory the paths are a QSet, which has no order of its own. Sorting on write is what
        // gives the same set the same text in the document.
        QCOMPARE(store.baselinedFolderPaths(),
                 (QSet<QString>{QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/c")}));
        Defaults reread(settingsPath(folder));
        QCOMPARE(reread.stringList(QStringLiteral("baselinedFolderPaths")),
                 (QStringList{QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/c")}));
        QVERIFY(!reread.contains(QStringLiteral("baselineFolderPath")));
    }

    void baselinedPathsSortByScalarValues()
    {
        Folder folder;
        Defaults defaults(settingsPath(folder));
        SettingsStore store(defaults);
        // U+1F600 (a surrogate pair in UTF-16) sorts after U+FF21 by scalar value.
        const QString emoji = QStringLiteral("/\U0001F600");
        const QString fullwidth = QStringLiteral("/\uFF21");
        // Comparing UTF-16 units would put the emoji before the full-width letter, because its
        // first surrogate D83D is less than FF21. By scalar value 1F600 is greater than FF21, so
        // it comes last; "Z" is 5A and comes first.
        store.setBaselinedFolderPaths({emoji, fullwidth, QStringLiteral("/Z")});
        QCOMPARE(Defaults(settingsPath(folder)).stringList(QStringLiteral("baselinedFolderPaths")),
                 (QStringList{QStringLiteral("/Z"), fullwidth, emoji}));
    }

    // The rows spell out an order of precedence. The folder's own choice wins; without one, a
    // folder with a date asks; a folder without a date, or an unknown id, follows dryRunChoice,
    // and asks if that is not set.
    void perFolderChoices_data()
    {
        QTest::addColumn<bool>("known");
        QTest::addColumn<std::optional<bool>>("own");
        QTest::addColumn<bool>("hasAddedAt");
        QTest::addColumn<std::optional<bool>>("dryRunChoice");
        QTest::addColumn<bool>("asks");
        using B = std::optional<bool>;
        // The folder asks although dryRunChoice is false: a folder with a date does not inherit
        // the older answer.
        QTest::newRow("added, no choice, legacy no") << true << B() << true << B(false) << true;
        QTest::newRow("added, no choice, no legacy") << true << B() << true << B() << true;
        QTest::newRow("added, own no") << true << B(false) << true << B(true) << false;
        QTest::newRow("added, own yes") << true << B(true) << true << B(false) << true;
        QTest::newRow("carried over, legacy no") << true << B() << false << B(false) << false;
        QTest::newRow("carried over, own yes over legacy no") << true << B(true) << false << B(false) << true;
        // For an unknown id the date of the saved folder plays no part, so the result is false
        // here and true in the next row, following dryRunChoice alone.
        QTest::newRow("unknown id, legacy no") << false << B() << true << B(false) << false;
        QTest::newRow("unknown id, no legacy") << false << B() << true << B() << true;
    }
    void perFolderChoices()
    {
        QFETCH(bool, known);
        QFETCH(std::optional<bool>, own);
        QFETCH(bool, hasAddedAt);
        QFETCH(std::optional<bool>, dryRunChoice);
        QFETCH(bool, asks);
        Folder folder;
        Defaults defaults(settingsPath(folder));
        SettingsStore store(defaults);
        StoredFolder saved = addedFolder("x");
        saved.askBeforeMoving = own;
        if (!hasAddedAt)
            saved.addedAt.reset();
        store.setWatchedFolders({saved});
        store.setDryRunChoice(dryRunChoice);
        // In the "unknown" rows a folder is saved all the same, but the question is asked with a
        // fresh id that matches nothing in the list.
        QCOMPARE(store.asksBeforeMoving(known ? saved.id : QUuid::createUuid()), asks);
        // Without an id the answer is the application-wide one, whatever the saved folder says.
        QCOMPARE(store.asksBeforeMoving(std::nullopt), dryRunChoice.value_or(true));
    }

    void settingAFolderChoiceAddsItsKey()
    {
        Folder folder;
        Defaults defaults(settingsPath(folder));
        SettingsStore store(defaults);
        const StoredFolder saved = addedFolder("x");
        store.setWatchedFolders({saved});
        store.setDryRunChoice(false);
        // Still true after dryRunChoice became false, because the folder has a date. So the change
        // to false below can come only from its own choice.
        QCOMPARE(store.asksBeforeMoving(saved.id), true);

        QSignalSpy changed(&store, &SettingsStore::watchedFoldersChanged);
        store.setAsksBeforeMoving(saved.id, false);
        QCOMPARE(store.asksBeforeMoving(saved.id), false);
        QCOMPARE(changed.size(), 1);
        const QJsonObject element = storedFolderArray(Defaults(settingsPath(folder))).first().toObject();
        // A missing key would give an undefined QJsonValue, which is not equal to false. The
        // comparison therefore also proves that the key was written.
        QCOMPARE(element.value(QStringLiteral("askBeforeMoving")), QJsonValue(false));

        store.setPaused(saved.id, true);
        QCOMPARE(store.paused(saved.id), true);
        // Pausing one folder leaves the application-wide switch alone, which is what a call
        // without an id reads.
        QCOMPARE(store.paused(std::nullopt), false);
        store.setPaused(saved.id, true);
        QCOMPARE(changed.size(), 2); // the same value again is written but announces nothing
    }

    // Reading with an unknown or absent id falls back to the application-wide value, but writing
    // with one does not: the unchanged bytes show that neither the folder nor the application-wide
    // switch was stored.
    void anUnknownFolderIdChangesAndWritesNothing()
    {
        Folder folder;
        Defaults defaults(settingsPath(folder));
        SettingsStore store(defaults);
        const StoredFolder saved = addedFolder("x");
        store.setWatchedFolders({saved});
        const QByteArray before = TestSupport::readFile(settingsPath(folder));
        QSignalSpy changed(&store, &SettingsStore::watchedFoldersChanged);

        store.setPaused(QUuid::createUuid(), true);
        store.setPaused(std::nullopt, true);
        store.setAsksBeforeMoving(QUuid::createUuid(), false);
        QCOMPARE(store.watchedFolders(), QList<StoredFolder>{saved});
        QCOMPARE(changed.size(), 0);
        QCOMPARE(TestSupport::readFile(settingsPath(folder)), before);
    }

    void changesAreAnnouncedOnlyWhenTheValueChanges()
    {
        Folder folder;
        Defaults defaults(settingsPath(folder));
        SettingsStore store(defaults);
        QSignalSpy debounce(&store, &SettingsStore::debounceSecondsChanged);
        QSignalSpy patterns(&store, &SettingsStore::leaveAlonePatternsChanged);
        QSignalSpy model(&store, &SettingsStore::modelIDChanged);

        // These three values are the ones already in force by default, so there is no change to
        // announce.
        store.setDebounceSeconds(10);
        store.setLeaveAlonePatterns({});
        store.setModelID(QStringLiteral("claude-haiku-5-5"));
        QCOMPARE(debounce.size() + patterns.size() + model.size(), 0);
        // Written through all the same.
        Defaults written(settingsPath(folder));
        // The keys were not in the document before, so finding them shows that the setters wrote
        // even without a change.
        QCOMPARE(written.integer(QStringLiteral("debounceSeconds")), qint64(10));
        QCOMPARE(written.stringList(QStringLiteral("leaveAlonePatterns")), QStringList());
        QCOMPARE(written.string(QStringLiteral("modelID")), QStringLiteral("claude-haiku-5-5"));

        store.setDebounceSeconds(30);
        store.setModelID(QStringLiteral(" claude-x "));
        QCOMPARE(debounce.size(), 1);
        QCOMPARE(model.size(), 1);
        QCOMPARE(Defaults(settingsPath(folder)).string(QStringLiteral("modelID")), QStringLiteral(" claude-x "));
    }

    // Fixes the stored text byte by byte, then decodes it again, so a change of format shows up
    // even if encoder and decoder change together.
    void folderListIsWrittenInItsStoredForm()
    {
        // The date is stored as seconds counted from 978307200000 ms after the epoch: 800000000250
        // ms beyond that point becomes 800000000.25, and 5000 ms becomes 5. The three bookmark
        // bytes encode to "+/8B", which needs both special characters of the standard base64
        // alphabet.
        StoredFolder full{QUuid::fromString(QStringLiteral("6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f")), QByteArray("\xfb\xff\x01", 3),
                          true, false, QDateTime::fromMSecsSinceEpoch(978307200000 + 800000000250, Qt::UTC)};
        StoredFolder bare{QUuid::fromString(QStringLiteral("1b2c3d4e-5f60-4718-9a0b-1c2d3e4f5a6b")), QByteArray("b"),
                          std::nullopt, std::nullopt, QDateTime::fromMSecsSinceEpoch(978307200000 + 5000, Qt::UTC)};
        const QByteArray json = SettingsStore::encodeFolders({full, bare});
        // The keys come in the order id, bookmark, paused, askBeforeMoving, addedAt, with unset
        // ones left out. QJsonObject would sort them by name, so the encoder cannot rely on its
        // order.
        QCOMPARE(json,
                 QByteArray("[{\"id\":\"6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F\",\"bookmark\":\"+/8B\",\"paused\":true,"
                            "\"askBeforeMoving\":false,\"addedAt\":800000000.25},"
                            "{\"id\":\"1B2C3D4E-5F60-4718-9A0B-1C2D3E4F5A6B\",\"bookmark\":\"Yg==\",\"addedAt\":5}]"));
        // Two levels of success: the optional is set when the list itself could be read, and
        // complete is true when no element had to be left out.
        const auto decoded = SettingsStore::decodeFolders(json);
        QVERIFY(decoded && decoded->complete);
        QCOMPARE(decoded->folders, (QList<StoredFolder>{full, bare}));
        QCOMPARE(SettingsStore::encodeFolders({}), QByteArray("[]"));
    }

    // Each row is placed alone in a list, so readable decides both whether it is kept and whether
    // the list counts as complete.
    void folderElementsAreReadOneByOne_data()
    {
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<bool>("readable");
        QTest::newRow("minimal") << QByteArray("{\"id\":\"6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F\",\"bookmark\":\"YQ==\"}") << true;
        QTest::newRow("lower-case id") << QByteArray("{\"id\":\"6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f\",\"bookmark\":\"YQ==\"}") << true;
        // A null means the same as a missing key, and keys that are not known do not spoil the
        // element.
        QTest::newRow("nulls and extra keys")
            << QByteArray("{\"id\":\"6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F\",\"bookmark\":\"YQ==\",\"paused\":null,"
                          "\"askBeforeMoving\":null,\"addedAt\":null,\"colour\":\"red\"}") << true;
        QTest::newRow("no id") << QByteArray("{\"bookmark\":\"YQ==\"}") << false;
        // QUuid::fromString accepts braces, so the refusal has to come from a stricter check of
        // the text.
        QTest::newRow("braced id") << QByteArray("{\"id\":\"{6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F}\",\"bookmark\":\"YQ==\"}") << false;
        QTest::newRow("no bookmark") << QByteArray("{\"id\":\"6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F\"}") << false;
        // The asterisk is not a base64 character. Qt's default decoding skips such characters, so
        // this row needs a decoder that stops at errors.
        QTest::newRow("bad base64") << QByteArray("{\"id\":\"6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F\",\"bookmark\":\"Y*==\"}") << false;
        // The types are strict inside an element: 1 is not taken for true, unlike the
        // application-wide isPaused, where a stored 1 counts.
        QTest::newRow("paused as number") << QByteArray("{\"id\":\"6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F\",\"bookmark\":\"YQ==\",\"paused\":1}") << false;
        QTest::newRow("date as text") << QByteArray("{\"id\":\"6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F\",\"bookmark\":\"YQ==\",\"addedAt\":\"today\"}") << false;
        QTest::newRow("not an object") << QByteArray("42") << false;
    }
    void folderElementsAreReadOneByOne()
    {
        QFETCH(QByteArray, element);
        QFETCH(bool, readable);
        const auto list = SettingsStore::decodeFolders("[" + element + "]");
        // The list stays readable even when its one element is not. The check also has to come
        // before list is dereferenced.
        QVERIFY(list.has_value());
        QCOMPARE(list->complete, readable);
        QCOMPARE(list->folders.size(), readable ? 1 : 0);
    }

    void typedValuesComeBackAsStored()
    {
        Folder folder;
        const QString path = settingsPath(folder);
        const QDateTime date = QDateTime::fromMSecsSinceEpoch(1781000000123, Qt::UTC);
        const qint64 big = (qint64(1) << 60) + 1; // beyond what a JSON number holds exactly
        {
            // The block closes this object before the values are read back, so they come from the
            // document and not from its memory.
            Defaults defaults(path);
            defaults.setBoolean(QStringLiteral("b"), false);
            defaults.setInteger(QStringLiteral("i"), big);
            // A text that looks like a Boolean, so that the boolean getter below would return a
            // value if it converted.
            defaults.setString(QStringLiteral("s"), QStringLiteral("true"));
            // The length is given because the first byte is zero: read as a C string the literal
            // would be empty.
            defaults.setData(QStringLiteral("d"), QByteArray("\x00\xff", 2));
            defaults.setDate(QStringLiteral("t"), date);
            defaults.setStringList(QStringLiteral("l"), {QStringLiteral("a"), QString()});
        }
        const Defaults defaults(path);
        QCOMPARE(defaults.boolean(QStringLiteral("b")), std::optional<bool>(false));
        // A double has 53 significant bits and would bring this number back as 2^60, without the
        // final 1.
        QCOMPARE(defaults.integer(QStringLiteral("i")), big);
        QCOMPARE(defaults.string(QStringLiteral("s")), QStringLiteral("true"));
        QCOMPARE(defaults.data(QStringLiteral("d")), QByteArray("\x00\xff", 2));
        QCOMPARE(defaults.date(QStringLiteral("t")), date);
        QCOMPARE(defaults.stringList(QStringLiteral("l")), (QStringList{QStringLiteral("a"), QString()}));
        // Each getter answers only for its own type.
        QCOMPARE(defaults.boolean(QStringLiteral("s")), std::nullopt);
        QCOMPARE(defaults.string(QStringLiteral("d")), std::nullopt);
        QCOMPARE(defaults.data(QStringLiteral("s")), std::nullopt);
        QCOMPARE(defaults.date(QStringLiteral("s")), std::nullopt);
        QCOMPARE(defaults.integer(QStringLiteral("b")), std::nullopt);
        QCOMPARE(defaults.stringList(QStringLiteral("s")), std::nullopt);
        // A list of texts is not a list of data either: the type of the elements counts as well.
        QCOMPARE(defaults.dataList(QStringLiteral("l")), std::nullopt);
    }

    // A document that can be read but not parsed gives an empty set of keys. After the first write
    // the old bytes lie beside the new document under another name, unchanged.
    void anUnreadableDocumentIsMovedAside()
    {
        Folder folder;
        const QString path = folder.write(QStringLiteral("settings.json"), "{ broken");
        Defaults defaults(path);
        QVERIFY(defaults.keys().isEmpty());
        defaults.setBoolean(QStringLiteral("isPaused"), true);
        const QStringList aside = QDir(folder.path()).entryList({QStringLiteral("settings.json.unreadable-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(TestSupport::readFile(folder.file(aside.first())), QByteArray("{ broken"));
        QCOMPARE(Defaults(path).boolean(QStringLiteral("isPaused")), std::optional<bool>(true));
    }

    // Only a missing document means "no settings yet". One that is there but cannot be read is
    // kept aside before anything is written, never taken for missing and replaced by defaults.
    void aDocumentThatCannotBeReadIsKeptAside_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::newRow("no permission to read") << QStringLiteral("permission");
        QTest::newRow("a folder in its place") << QStringLiteral("folder");
        QTest::newRow("a link that loops") << QStringLiteral("loop");
        QTest::newRow("a FIFO in its place") << QStringLiteral("fifo");
    }
    void aDocumentThatCannotBeReadIsKeptAside()
    {
        QFETCH(QString, obstacle);
        Folder folder;
        const QString path = folder.file(QStringLiteral("settings.json"));
        // The content is valid, so in the permission case only the missing right to read keeps it
        // from being loaded.
        const QByteArray document = "{\"modelID\":{\"type\":\"string\",\"value\":\"the user's own\"}}";
        if (obstacle == QLatin1String("permission")) {
            folder.write(QStringLiteral("settings.json"), document);
            // Leaves the right to write but not to read, so the file could be overwritten without
            // its content ever having been seen.
            QVERIFY(QFile::setPermissions(path, QFile::WriteOwner));
        } else if (obstacle == QLatin1String("folder")) {
            folder.write(QStringLiteral("settings.json/inside.txt"), document);
        } else if (obstacle == QLatin1String("fifo")) {
            // Opening a FIFO for reading normally blocks until something opens it for writing, and
            // nothing does here. Code that simply opened the path would hang the test.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            // The link names itself, so following it fails. QFile::exists follows links and would
            // answer false, which is how such an entry could be mistaken for a missing document.
            QVERIFY(QFile::link(QStringLiteral("settings.json"), path));
        }

        {
            // Lives only in this block: the setup above is finished before the permissions bind,
            // and the checks below run with the capabilities restored.
            const PermissionsBind binding;
            if (!binding.holds())
                QSKIP("file permissions cannot be made to bind here");
            Defaults defaults(path);
            QVERIFY(defaults.keys().isEmpty());
            defaults.setBoolean(QStringLiteral("isPaused"), true);
            // The obstacle must not cost the new setting either: once it is out of the way, the
            // write goes through.
            QVERIFY(defaults.lastWriteSucceeded());
        }

        const QStringList aside = keptAside(folder.path());
        QCOMPARE(aside.size(), 1);
        const QString kept = folder.file(aside.first());
        if (obstacle == QLatin1String("permission")) {
            // The file was moved with its mode unchanged, so an ordinary user has to regain the
            // right to read before its content can be compared.
            QVERIFY(QFile::setPermissions(kept, QFile::ReadOwner | QFile::WriteOwner));
            QCOMPARE(TestSupport::readFile(kept), document);
        } else if (obstacle == QLatin1String("folder")) {
            QCOMPARE(TestSupport::readFile(kept + QStringLiteral("/inside.txt")), document);
        } else if (obstacle == QLatin1String("fifo")) {
            // The entry is still a FIFO, so it was renamed and not copied. Only its type is
            // checked, since reading it would block.
            QVERIFY(FileSystem::status(kept).type == FileSystem::EntryType::Other);
        } else {
            // symLinkTarget gives an absolute path: the stored name "settings.json" is resolved
            // against the link's folder, which is the place where the new document now stands.
            QCOMPARE(QFileInfo(kept).symLinkTarget(), path);
        }
        QCOMPARE(Defaults(path).boolean(QStringLiteral("isPaused")), std::optional<bool>(true));
    }

    // A write that runs out of space keeps the old document whole and says it failed; once there
    // is room again the next write saves everything held in memory.
    void aFullDiskKeepsTheOldDocument()
    {
        const SmallDisk disk;
        if (!disk.isMounted())
            QSKIP("mounting a small filesystem needs the superuser");
        const QString path = disk.path() + QStringLiteral("/Kelvory/settings.json");
        Defaults defaults(path);
        defaults.setString(QStringLiteral("modelID"), QStringLiteral("claude-x"));
        defaults.setStringList(QStringLiteral("leaveAlonePatterns"), {QStringLiteral("*.dmg"), QStringLiteral("Invoice*")});
        QVERIFY(defaults.lastWriteSucceeded());
        const QByteArray before = TestSupport::readFile(path);
        // Guards the comparison below: two failed reads would both give empty bytes and would look
        // equal.
        QVERIFY(!before.isEmpty());

        disk.fill();
        // The write fails but the value stays in memory, and the end of the test relies on that.
        defaults.setBoolean(QStringLiteral("isPaused"), true);
        QVERIFY(!defaults.lastWriteSucceeded());
        QCOMPARE(TestSupport::readFile(path), before);
        // Hidden files are listed too, so a partly written temporary file left in the folder would
        // be found.
        QCOMPARE(QDir(Path::parent(path)).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("settings.json")});
        QCOMPARE(Defaults(path).string(QStringLiteral("modelID")), QStringLiteral("claude-x"));

        disk.release();
        // Sets a different key on purpose: isPaused is not set again, so reading it back as true
        // below shows that the write saved everything in memory.
        defaults.setBoolean(QStringLiteral("notificationsEnabled"), false);
        QVERIFY(defaults.lastWriteSucceeded());
        const Defaults reread(path);
        QCOMPARE(reread.boolean(QStringLiteral("isPaused")), std::optional<bool>(true));
        QCOMPARE(reread.boolean(QStringLiteral("notificationsEnabled")), std::optional<bool>(false));
        QCOMPARE(reread.stringList(QStringLiteral("leaveAlonePatterns")), (QStringList{QStringLiteral("*.dmg"), QStringLiteral("Invoice*")}));
    }

    // The settings say when a change did not reach the disk, once for each change that fails (a
    // later one is lost too, and the person must know), and the change is saved with the next
    // write that succeeds.
    void eachChangeThatCannotBeSavedIsTold()
    {
        const SmallDisk disk;
        if (!disk.isMounted())
            QSKIP("mounting a small filesystem needs the superuser");
        const QString path = disk.path() + QStringLiteral("/Kelvory/settings.json");
        Defaults defaults(path);
        SettingsStore store(defaults);
        // Puts a good document on the disk before it is filled, so that there is an earlier state
        // to fall back on.
        store.setModelID(QStringLiteral("claude-kept"));
        QVERIFY(store.lastChangeSaved());
        QSignalSpy failed(&store, &SettingsStore::savingFailed);

        disk.fill();
        store.setNotificationsEnabled(false);
        QVERIFY(!store.lastChangeSaved());
        QVERIFY(!store.saveError().isEmpty());
        QCOMPARE(failed.count(), 1);
        QVERIFY(!store.notificationsEnabled()); // in force until Kelvory quits
        // Without a folder id there is nothing to change, so no write is tried and no failure is
        // counted, even on a full disk.
        store.setAsksBeforeMoving(std::nullopt, true); // writes nothing
        QCOMPARE(failed.count(), 1);
        store.setDebounceSeconds(30);
        QCOMPARE(failed.count(), 2);
        {
            // A second start at this point sees the last document that was saved: the model is
            // there, while the two failed changes read as their defaults, true and 10.
            Defaults reread(path);
            SettingsStore next(reread);
            QCOMPARE(next.modelID(), QStringLiteral("claude-kept"));
            QVERIFY(next.notificationsEnabled());
            QCOMPARE(next.debounceSeconds(), 10);
        }

        disk.release();
        // One successful write clears the error and also carries the two changes that failed
        // before, as the checks on the reloaded store show.
        store.setIsPaused(true);
        QVERIFY(store.lastChangeSaved());
        QVERIFY(store.saveError().isEmpty());
        Defaults reread(path);
        SettingsStore next(reread);
        QVERIFY(!next.notificationsEnabled());
        QCOMPARE(next.debounceSeconds(), 30);
        QVERIFY(next.isPaused());

        // A success is not announced through this signal, so the count stays at the two failures.
        QCOMPARE(failed.count(), 2);

        // A success in between does not silence later failures, and the folder list reports them
        // like the simple settings do.
        disk.fill();
        store.setWatchedFolders({StoredFolder{QUuid::createUuid(), "bookmark", {}, {}, {}}});
        QCOMPARE(failed.count(), 3);
    }

    // An entry whose type is not known gives no value through the getters, but it must be written
    // back with the rest. Otherwise one change of another setting would delete it.
    void valuesOfUnknownTypesSurviveAWrite()
    {
        Folder folder;
        const QString path = folder.write(QStringLiteral("settings.json"),
                                          "{\"future\":{\"type\":\"colour\",\"value\":\"#fff\"},"
                                          "\"modelID\":{\"type\":\"string\",\"value\":\"m\"}}");
        Defaults defaults(path);
        QCOMPARE(defaults.string(QStringLiteral("future")), std::nullopt);
        defaults.setBoolean(QStringLiteral("isPaused"), true);
        // Looks at the raw bytes, because no getter would return this entry.
        QVERIFY(TestSupport::readFile(path).contains("\"colour\""));
        QCOMPARE(Defaults(path).string(QStringLiteral("modelID")), QStringLiteral("m"));
    }

    // The document is replaced by a rename, so killing the writer at any moment leaves either the
    // old or the new document. The writer's documents are large enough (megabytes) for a kill to
    // land inside a write often: a writer that truncates and rewrites in place fails this.
    void aKilledWriterNeverLeavesABrokenFile()
    {
        Folder folder;
        const QString path = settingsPath(folder);
        // All rounds use the same path, so each writer starts from whatever the killed one before
        // it left behind.
        for (int round = 0; round < 20; ++round) {
            QProcess writer;
            writer.start(QStringLiteral(SETTINGS_WRITER), {path});
            // The writer's first output marks the start of the delay, so the time the process
            // takes to start is not counted. In the first round there is no older document, so one
            // must be in place soon after this.
            QVERIFY(writer.waitForReadyRead(5000));
            // The delays run from 3 to 42 ms: round 0 waits 3, round 1 waits 10, round 6 waits 3 +
            // 42 % 40 = 5. No two of the 20 rounds wait equally long, so the kills fall at
            // different moments of a write.
            QTest::qSleep(3 + (round * 7) % 40);
            // On Unix this sends SIGKILL, which a process cannot catch, so the writer has no
            // chance to finish or tidy up.
            writer.kill();
            // The process must be gone before the document is read, or it could still replace it
            // during the checks.
            QVERIFY(writer.waitForFinished(5000));

            Defaults reread(path);
            const auto payload = reread.string(QStringLiteral("payload"));
            QVERIFY2(payload.has_value(), "the document must stay readable");
            // These are the two lengths accepted as whole documents; a cut or mixed payload would
            // have another length.
            QVERIFY(payload->size() == 2000000 || payload->size() == 1500000);
        }
        // Opening a broken document moves it aside, so one look at the end covers all the rounds.
        // Files with other names, such as temporary ones from a killed write, are not counted.
        QVERIFY(QDir(Path::parent(path)).entryList({QStringLiteral("*.unreadable-*")}).isEmpty());
    }
};

// Creates a QCoreApplication without a GUI, so the tests need no display. The moc output is
// included below because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(SettingsTest)
#include "tst_settings.moc"

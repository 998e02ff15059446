/*
 * Checks the item records of SummaryCache: status changes, lookup by key, location updates,
 * refusals, the order and filters of its lists, and the upgrade of older store layouts. Tests
 * bring records into a known state with seed(), which writes past the cache, or with the cache's
 * own calls, then read the outcome through find(), through a list, or by counting rows in SQL. Two
 * tables drive most of the cases, one for status transitions and one for the identity rule. Scope
 * narrows the lists such as pinned(), recent() and refusals(), but looking up records by key stays
 * global, and caches over the same container see each other's records.
 */
#include "Persistence/SummaryCache.h"
#include "StoreTesting.h"
#include "TestSupport.h"

#include "Runtime/Text.h"

#include <QTest>

using TestSupport::await;
using namespace StoreTesting;

namespace {

// A record in a given state, written straight into the store.
void seed(const StoreContainer &container, const QString &fileKey, const QString &path, const QString &statusRaw,
          std::optional<qint64> extractedAtMs = std::nullopt, qint64 firstSeenMs = 1'000)
{
    // Writing by SQL lets a test start from any status without the calls that would lead there.
    // Columns that are not named, such as gone_seen_at, take the schema's defaults, and is_folder
    // is 0 even for a record seeded as a category.
    Sqlite::Connection connection = container.connect();
    Sqlite::Statement insert = connection.prepare(
        "INSERT INTO item_records (file_key, path, name, is_folder, status_raw, first_seen, extracted_at) "
        "VALUES (?1, ?2, ?3, 0, ?4, ?5, ?6)");
    // The name is the text after the last slash: "/W/Docs/below.txt" gives "below.txt". A path
    // ending in a slash would give an empty name, so callers pass paths without one.
    insert.bind(1, fileKey).bind(2, path).bind(3, path.section(QLatin1Char('/'), -1)).bind(4, statusRaw);
    insert.bind(5, std::int64_t(firstSeenMs));
    // A null time means the item was never read, which recent() treats differently from any real
    // time, however old.
    if (extractedAtMs)
        insert.bind(6, std::int64_t(*extractedAtMs));
    else
        insert.bindNull(6);
    insert.run();
}

// Looks up a single key through snapshots(). The contains() check matters because value() would
// return a default-constructed snapshot for a missing key, and a test could not tell that from a
// real record.
std::optional<ItemSnapshot> find(SummaryCache &cache, const QString &fileKey)
{
    const QHash<QString, ItemSnapshot> found = await(cache.snapshots({fileKey}));
    if (!found.contains(fileKey))
        return std::nullopt;
    return found.value(fileKey);
}

// Keeps the order of the items, so one comparison covers both which items came back and how they
// were sorted.
QStringList names(const std::vector<ItemSnapshot> &items)
{
    QStringList result;
    for (const ItemSnapshot &snapshot : items)
        result.append(snapshot.name);
    return result;
}

// A word of the transition table only, meaning that the store has no record; it is never seeded as
// a status.
const QString none = QStringLiteral("none");

} // namespace

// A slot with a partner of the same name ending in _data runs once for each row that partner adds.
// The slots create their own store, so none depends on what another left behind.
class ItemCacheTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Every status operation against every starting state. "none": no record before / none after.
    void statusTransitions_data()
    {
        // The column names and types must match the QFETCH lines in statusTransitions(), or
        // fetching them fails when the test runs.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        // The position in this list gives the cells below their meaning: the third cell of
        // markHeld is "held" because the third state is "summarised". A new state therefore needs
        // a cell at the same position in every line of the table, otherwise cells[i] reads past
        // the end or checks the wrong pair.
        const QStringList states{none,       QStringLiteral("baseline"), QStringLiteral("summarised"),
                                 QStringLiteral("planned"), QStringLiteral("filed"), QStringLiteral("leftAlone"),
                                 QStringLiteral("pinned"),  QStringLiteral("category"), QStringLiteral("refused"),
                                 QStringLiteral("held")};
        // One line per operation, one cell per state above; "-" leaves the state as it was.
        const QList<QPair<QString, QStringList>> table{
            {QStringLiteral("recordBaseline"), {"baseline", "-", "-", "-", "-", "-", "-", "-", "-", "-"}},
            // A pass's summary never takes back a pin, an unpin or a category made meanwhile.
            {QStringLiteral("saveSummary"), {"summarised", "summarised", "summarised", "summarised", "summarised", "-", "-", "-", "summarised", "summarised"}},
            {QStringLiteral("saveSummary keepStatus"), {"summarised", "-", "-", "-", "-", "-", "-", "-", "-", "-"}},
            // A plan waiting for review holds only what waited to be planned.
            {QStringLiteral("markHeld"), {"-", "-", "held", "-", "-", "-", "-", "-", "-", "-"}},
            // A plan filed without moving an item: only what waited for it, or was held by it, is
            // planned; a pin or a filing made meanwhile stays.
            {QStringLiteral("markPlanned"), {"-", "-", "planned", "-", "-", "-", "-", "-", "-", "planned"}},
            // A held plan discarded or gone: what it still held stays where it is, planned.
            {QStringLiteral("releaseHeld"), {"-", "-", "-", "-", "-", "-", "-", "-", "-", "planned"}},
            // A held plan offered again (a restart, a new plan covering it).
            {QStringLiteral("offerAgain"), {"-", "-", "-", "-", "-", "-", "-", "-", "-", "summarised"}},
            // Plan Again: planned and held items are planned afresh.
            {QStringLiteral("requeuePlanned"), {"-", "-", "-", "summarised", "-", "-", "-", "-", "-", "summarised"}},
            {QStringLiteral("markFiled"), {"-", "filed", "filed", "filed", "filed", "filed", "filed", "-", "filed", "filed"}},
            // A killed run's journalled move: only what still waited for its plan is filed.
            {QStringLiteral("markFiledBeforeAKill"), {"-", "-", "filed", "filed", "-", "-", "-", "-", "-", "filed"}},
            {QStringLiteral("markLeftAlone"), {"-", "leftAlone", "leftAlone", "leftAlone", "leftAlone", "leftAlone", "leftAlone", "-", "leftAlone", "leftAlone"}},
            {QStringLiteral("updatePaths"), {"-", "-", "-", "-", "-", "-", "-", "-", "-", "-"}},
            {QStringLiteral("recordCategoryFolders"), {"category", "category", "category", "category", "category", "category", "category", "category", "category", "category"}},
            {QStringLiteral("recordFolders personsFolder"), {"leftAlone", "leftAlone", "leftAlone", "leftAlone", "leftAlone", "leftAlone", "leftAlone", "-", "leftAlone", "leftAlone"}},
            {QStringLiteral("setPinned true"), {"pinned", "pinned", "pinned", "pinned", "pinned", "pinned", "pinned", "pinned", "pinned", "pinned"}},
            // Only an item waiting for its plan is refused; what was made of it meanwhile stays.
            {QStringLiteral("markRefused"), {"-", "-", "refused", "-", "-", "-", "-", "-", "-", "-"}},
            // Asked about again when its time comes: only a refused item goes back to be planned.
            {QStringLiteral("askAgain"), {"-", "-", "-", "-", "-", "-", "-", "-", "summarised", "-"}},
            {QStringLiteral("setPinned false"), {"leftAlone", "leftAlone", "leftAlone", "leftAlone", "leftAlone", "leftAlone", "leftAlone", "leftAlone", "leftAlone", "leftAlone"}},
        };
        // Every event of the lifecycle has its line here.
        QCOMPARE(table.size(), qsizetype(ItemLifecycle::events.size()));
        // Multiplies the table out: 18 operations by 10 starting states give 180 test rows.
        for (const auto &[operation, cells] : table) {
            for (qsizetype i = 0; i < states.size(); ++i) {
                // A dash after "none" stays "none", so for "markHeld from none" the row also
                // checks that the operation creates no record for an unknown key.
                const QString after = cells[i] == QLatin1String("-") ? states[i] : cells[i];
                // The row name carries operation and starting state, so a failure points at one
                // cell of the table.
                QTest::addRow("%s from %s", qPrintable(operation), qPrintable(states[i])) << operation << states[i] << after;
            }
        }
    }
    void statusTransitions()
    {
        QFETCH(QString, operation);
        QFETCH(QString, before);
        QFETCH(QString, after);
        const auto container = SummaryCache::makeContainer(true);
        SummaryCache cache(container);
        const ScannedItem scanned = item(QStringLiteral("/W/a.pdf"), 7);
        // Without a seeded record the operation meets an unknown key. recordBaseline, saveSummary,
        // setPinned and the two folder operations must then create a record, while the others must
        // not.
        if (before != none)
            seed(*container, scanned.key(), scanned.url, before);

        // Maps the item to the path it already has, so for the operations that take paths only the
        // status can change.
        const QHash<QString, QString> paths{{scanned.key(), scanned.url}};
        // The names must equal the first column of the table letter by letter. The last branch
        // fails the test for an unmatched name; without it, nothing would be called and every dash
        // cell would still pass.
        if (operation == QLatin1String("recordBaseline"))
            await(cache.recordBaseline({scanned}));
        else if (operation == QLatin1String("saveSummary"))
            await(cache.saveSummary(scanned, content(scanned.name), false));
        else if (operation == QLatin1String("saveSummary keepStatus"))
            await(cache.saveSummary(scanned, content(scanned.name), true));
        else if (operation == QLatin1String("markHeld"))
            await(cache.markHeld({scanned.key()}));
        else if (operation == QLatin1String("markPlanned"))
            await(cache.markPlanned({scanned.key()}));
        else if (operation == QLatin1String("releaseHeld"))
            await(cache.releaseHeld({scanned.key()}));
        else if (operation == QLatin1String("offerAgain"))
            await(cache.offerAgain({scanned.key()}));
        else if (operation == QLatin1String("markFiledBeforeAKill"))
            await(cache.markFiledBeforeAKill(paths));
        else if (operation == QLatin1String("recordFolders personsFolder"))
            await(cache.recordFolders({{scanned.key(), scanned.url}}, ItemEvent::PersonsFolder));
        else if (operation == QLatin1String("requeuePlanned"))
            await(cache.requeuePlanned({scanned.key()}));
        else if (operation == QLatin1String("markFiled"))
            await(cache.markFiled(paths));
        else if (operation == QLatin1String("markLeftAlone"))
            await(cache.markLeftAlone(paths));
        else if (operation == QLatin1String("updatePaths"))
            await(cache.updatePaths(paths));
        else if (operation == QLatin1String("recordCategoryFolders"))
            await(cache.recordCategoryFolders({{scanned.key(), scanned.url}}));
        else if (operation == QLatin1String("setPinned true"))
            await(cache.setPinned(scanned, true));
        else if (operation == QLatin1String("setPinned false"))
            await(cache.setPinned(scanned, false));
        else if (operation == QLatin1String("markRefused"))
            await(cache.markRefused({{scanned.key(), scanned.url, std::nullopt, 1, QStringLiteral("No."), QDateTime::currentDateTimeUtc(), {}, {}, 1, {}}}, {}));
        else if (operation == QLatin1String("askAgain"))
            await(cache.askAgain({scanned.key()}));
        else
            QFAIL("unknown operation");

        // Compares the raw text of the status, the same spelling that seed() wrote, and maps a
        // missing record back to "none".
        const std::optional<ItemSnapshot> record = find(cache, scanned.key());
        QCOMPARE(record ? rawText(record->status) : none, after);
    }

    // The race a pass loses: it scans an unknown item, the user pins it while it is being read,
    // then the pass saves its summary. The item must stay pinned and never be offered for planning.
    void pinMadeDuringAPassSurvivesItsSummary()
    {
        SummaryCache cache(SummaryCache::makeContainer(true));
        const ScannedItem scanned = item(QStringLiteral("/W/passport.pdf"), 1);
        // This is the moment when the pass takes the item for an unknown one; everything it does
        // later rests on this outdated answer.
        QVERIFY(!await(cache.knownKeys()).contains(scanned.key()));
        await(cache.setPinned(scanned, true));

        // With keepStatus false a baseline item would become summarised, but the pin has to win.
        // The summary itself is still saved, and the returned snapshot carries the real status, so
        // the caller can see that the item is not waiting to be planned.
        const ItemSnapshot saved = await(cache.saveSummary(scanned, content(scanned.name), false));
        QCOMPARE(saved.status, ItemStatus::Pinned);
        QCOMPARE(saved.summary, content(scanned.name).summary());
        QVERIFY(await(cache.itemsReadyToPlan({scanned.key()})).empty());
        QCOMPARE(names(await(cache.pinned())), QStringList{QStringLiteral("passport.pdf")});
    }

    void keepStatusRewritesPlaceAndContentOnly()
    {
        const auto container = SummaryCache::makeContainer(true);
        SummaryCache cache(container);
        // The item scanned below has the same key but another path, so the save has to move this
        // record instead of adding a second one.
        seed(*container, key(3), QStringLiteral("/W/old.pdf"), QStringLiteral("pinned"));
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const ItemSnapshot saved =
            await(cache.saveSummary(item(QStringLiteral("/W/Docs/new.pdf"), 3), content(QStringLiteral("new.pdf"), QByteArray("jpeg")), true));
        QCOMPARE(saved.status, ItemStatus::Pinned);
        QCOMPARE(saved.path, QStringLiteral("/W/Docs/new.pdf"));
        QCOMPARE(saved.name, QStringLiteral("new.pdf"));
        QCOMPARE(saved.kind, QStringLiteral("PDF file"));
        QCOMPARE(saved.thumbnail, QByteArray("jpeg"));
        // The bound is a millisecond earlier than the time taken before the call, so a slight
        // rounding of the stored time cannot fail the test.
        QVERIFY(saved.extractedAt && *saved.extractedAt >= before.addMSecs(-1));
        // What saveSummary() returns must equal what a fresh read gives, thumbnail included, so
        // callers need not read the record again.
        QCOMPARE(find(cache, key(3)), saved);
    }

    void newSummaryRecordIsFirstSeenNow()
    {
        const auto container = SummaryCache::makeContainer(true);
        SummaryCache cache(container);
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        await(cache.saveSummary(item(QStringLiteral("/W/a.pdf"), 1), content(QStringLiteral("a.pdf")), true));
        // The store holds a single record, so the plain SELECT is enough. Its time must lie
        // between the clock readings before and after the save, which also rules out a value in
        // seconds.
        const qint64 firstSeen = count(*container, "SELECT first_seen FROM item_records");
        QVERIFY(firstSeen >= before && firstSeen <= QDateTime::currentMSecsSinceEpoch());
    }

    void summaryWithoutThumbnailClearsTheOldOne()
    {
        const auto container = SummaryCache::makeContainer(true);
        SummaryCache cache(container);
        const ScannedItem scanned = item(QStringLiteral("/W/photo.jpg"), 1);
        // The length is passed explicitly because the value stands for binary data: two bytes that
        // are not text, then six characters, eight in all.
        await(cache.saveSummary(scanned, content(scanned.name, QByteArray("\xff\xd8 thumb", 8)), false));
        QCOMPARE(find(cache, scanned.key())->thumbnail, QByteArray("\xff\xd8 thumb", 8));
        const ItemSnapshot saved = await(cache.saveSummary(scanned, content(scanned.name), false));
        QCOMPARE(saved.thumbnail, std::nullopt);
        QCOMPARE(find(cache, scanned.key())->thumbnail, std::nullopt);
        // The thumbnail's row is deleted, not emptied, so the table does not fill up with rows
        // that hold no picture.
        QCOMPARE(count(*container, "SELECT count(*) FROM item_thumbnails"), 0);
    }

    void baselineLeavesKnownItemsUntouched()
    {
        const auto container = SummaryCache::makeContainer(true);
        SummaryCache cache(container);
        // Known under another folder and already filed. A baseline that went by path instead of
        // key would overwrite this record or add a second one.
        seed(*container, key(1), QStringLiteral("/Other/a.pdf"), QStringLiteral("filed"));
        // Mixes a known key with a new one in one call: the first must be skipped without stopping
        // the second from being recorded.
        await(cache.recordBaseline({item(QStringLiteral("/W/a.pdf"), 1), item(QStringLiteral("/W/b"), 2, true)}));
        const std::optional<ItemSnapshot> known = find(cache, key(1));
        QCOMPARE(known->path, QStringLiteral("/Other/a.pdf"));
        QCOMPARE(known->status, ItemStatus::Filed);
        const std::optional<ItemSnapshot> added = find(cache, key(2));
        QCOMPARE(added->status, ItemStatus::Baseline);
        QVERIFY(added->isFolder);
        // A baseline only notes that the item exists; nothing has been read, so there is no
        // summary yet.
        QCOMPARE(added->summary, std::nullopt);
        QCOMPARE(await(cache.knownKeys()).toSet(), (QSet<QString>{key(1), key(2)}));
    }

    void knownKeysSeeRecordsAddedLaterByAnyCache()
    {
        const auto container = SummaryCache::makeContainer(true);
        SummaryCache cache(container);
        SummaryCache other(container);
        QVERIFY(await(cache.knownKeys()).isEmpty());
        await(cache.setPinned(item(QStringLiteral("/W/a"), 1), true));
        // Kept across the writes below. It must still hold one key at the end, although a new call
        // then returns three: a returned set does not change under its holder.
        const KeySet held = await(cache.knownKeys());
        await(other.recordBaseline({item(QStringLiteral("/V/b"), 2)}));
        await(other.saveSummary(item(QStringLiteral("/V/c"), 3), content(QStringLiteral("c")), false));
        // Key 1 is already known, so recording it as a category changes its status but must not
        // add to the set.
        await(cache.recordCategoryFolders({{key(1), QStringLiteral("/W/a")}}));
        QCOMPARE(await(cache.knownKeys()).toSet(), (QSet<QString>{key(1), key(2), key(3)}));
        QCOMPARE(held.toSet(), QSet<QString>{key(1)});
    }

    void updateLocationsTakesTheFirstEntryOfAKey()
    {
        const auto container = SummaryCache::makeContainer(true);
        SummaryCache cache(container);
        seed(*container, key(1), QStringLiteral("/W/a.pdf"), QStringLiteral("filed"));
        // Two entries share key 1, and the first decides both path and name. Key 9 has no record,
        // and updating locations must not create one.
        await(cache.updateLocations({item(QStringLiteral("/W/first.pdf"), 1), item(QStringLiteral("/W/second.pdf"), 1),
                                     item(QStringLiteral("/W/unknown.pdf"), 9)}));
        QCOMPARE(find(cache, key(1))->path, QStringLiteral("/W/first.pdf"));
        QCOMPARE(find(cache, key(1))->name, QStringLiteral("first.pdf"));
        QCOMPARE(find(cache, key(9)), std::nullopt);
    }

    // With the whole top level, the records of items that lay there and are gone are kept, each
    // with its status, and marked seen gone, at most forgetLimit a call: their keys stay known, to
    // this cache and to another over the same store. Records below the top level and records of
    // other folders are not marked. (Items there before the first watch, moved out and back, were
    // filed as new when these records were forgotten.)
    void recordsOfItemsSeenGoneAreKeptAndMarked()
    {
        const auto container = SummaryCache::makeContainer(true);
        SummaryCache cache(container);
        SummaryCache other(container);
        await(cache.scope(QStringLiteral("/W")));
        std::vector<ScannedItem> there;
        // Five more than one call may mark, so that a second call is needed. One further item, the
        // last of the list, stays present throughout.
        const int gone = SummaryCache::forgetLimit + 5;
        for (int i = 0; i < gone + 1; ++i)
            there.push_back(item(QStringLiteral("/W/f%1.txt").arg(i), std::uint64_t(100 + i)));
        await(cache.recordBaseline(there));
        const QStringList kept{QStringLiteral("filed"), QStringLiteral("planned"), QStringLiteral("pinned"),
                               QStringLiteral("category"), QStringLiteral("leftAlone"), QStringLiteral("refused")};
        // Keys 1 to 6 follow the order of the list: key 3 is the pinned record and key 6 the
        // refused one, which the checks below rely on.
        for (int i = 0; i < kept.size(); ++i)
            seed(*container, key(std::uint64_t(1 + i)), QStringLiteral("/W/%1.txt").arg(kept[i]), kept[i]);
        // These two must never be marked: one lies below the top level, the other outside the
        // scope.
        seed(*container, key(10), QStringLiteral("/W/Docs/below.txt"), QStringLiteral("baseline"));
        seed(*container, key(11), QStringLiteral("/Other/elsewhere.txt"), QStringLiteral("summarised"));
        // The items of the baseline, the six seeded at the top level and the two that lie
        // elsewhere. The total must stay the same throughout, because a mark removes no record.
        const qsizetype all = gone + 1 + kept.size() + 2;
        const char *const marked = "SELECT count(*) FROM item_records WHERE gone_seen_at IS NOT NULL";

        // Only the last entry is still there.
        const std::vector<ScannedItem> present{there.back()};
        await(cache.updateLocations(present, SummaryCache::Listing::WholeTopLevel));
        // The first call stops at the limit. What is left, the 5 above the limit and the 6 seeded
        // records, makes 11 for the second call, so the marks then number forgetLimit + 11.
        QCOMPARE(count(*container, marked), qint64(SummaryCache::forgetLimit));
        await(cache.updateLocations(present, SummaryCache::Listing::WholeTopLevel));
        QCOMPARE(count(*container, marked), qint64(gone + kept.size()));
        // The second cache did none of the marking and was never scoped, yet it must still know
        // every key.
        for (const KeySet &known : {await(cache.knownKeys()), await(other.knownKeys())}) {
            QCOMPARE(known.size(), all);
            QVERIFY(known.contains(key(100)) && known.contains(key(6)));
        }
        QCOMPARE(find(cache, key(100))->status, ItemStatus::Baseline);
        QCOMPARE(find(cache, key(3))->status, ItemStatus::Pinned);
        // A part of the top level marks and forgets nothing.
        await(cache.updateLocations({}, SummaryCache::Listing::Part));
        QCOMPARE(await(cache.knownKeys()).size(), all);

        // Back again: the record is the item's, its mark gone.
        await(cache.updateLocations({there.front(), there.back()}, SummaryCache::Listing::WholeTopLevel));
        // Only the first item came back, so exactly one mark goes; the other missing items keep
        // theirs.
        QCOMPARE(count(*container, marked), qint64(gone + kept.size() - 1));
        QCOMPARE(find(cache, key(100))->status, ItemStatus::Baseline);
    }

    // Where a key can be reused, a record is kept or forgotten by the identity rule alone, and keeps
    // its item's size and time as last seen: an item edited in place and later renamed stays known,
    // and one moved out and back unchanged too; a new file on a removed item's inode number under
    // its name, seen gone in between, is new.
    void recordsWhoseKeyCanBeReusedGoByTheIdentityRule()
    {
        const auto container = SummaryCache::makeContainer(true);
        SummaryCache cache(container);
        await(cache.scope(QStringLiteral("/W")));
        // Builds entries that all share key 7, with a basis that says the number alone does not
        // prove identity. Path, size and time are then the only things by which the rule can tell
        // one item from another.
        const auto entry = [](const QString &path, std::int64_t size, qint64 modifiedMs) {
            ScannedItem scanned = item(path, 7);
            scanned.identityBasis = IdentityBasis::InodeAlone;
            scanned.size = size;
            scanned.modified = QDateTime::fromMSecsSinceEpoch(modifiedMs, Qt::UTC);
            return scanned;
        };
        await(cache.recordBaseline({entry(QStringLiteral("/W/notes.txt"), 10, 1'000)}));
        // Edited in place, then renamed: still the same record.
        await(cache.updateLocations({entry(QStringLiteral("/W/notes.txt"), 25, 2'000)}, SummaryCache::Listing::WholeTopLevel));
        // This holds only because the call before stored the new size and time. Had the record
        // kept 10 bytes and 1,000 ms, an entry with another name, 25 bytes and 2,000 ms would
        // match in nothing and the record would be lost.
        await(cache.updateLocations({entry(QStringLiteral("/W/old notes.txt"), 25, 2'000)}, SummaryCache::Listing::WholeTopLevel));
        QCOMPARE(find(cache, key(7))->name, QStringLiteral("old notes.txt"));
        QCOMPARE(find(cache, key(7))->status, ItemStatus::Baseline);
        // Moved out (seen gone) and back unchanged.
        await(cache.updateLocations({}, SummaryCache::Listing::WholeTopLevel));
        // The record is marked gone by now, but size and time still agree, and that is enough to
        // give it back to the item.
        await(cache.updateLocations({entry(QStringLiteral("/W/old notes.txt"), 25, 2'000)}, SummaryCache::Listing::WholeTopLevel));
        QCOMPARE(find(cache, key(7))->status, ItemStatus::Baseline);
        // Removed (seen gone), and a new file gets its inode number and its name.
        await(cache.updateLocations({}, SummaryCache::Listing::WholeTopLevel));
        await(cache.updateLocations({entry(QStringLiteral("/W/old notes.txt"), 4, 9'000)}, SummaryCache::Listing::WholeTopLevel));
        // With 4 bytes and 9,000 ms against 25 and 2,000 nothing but the path agrees, and a path
        // no longer counts once the item was seen gone. The record is dropped and its key is
        // unknown again, so the file can be treated as new.
        QCOMPARE(find(cache, key(7)), std::nullopt);
        QVERIFY(!await(cache.knownKeys()).contains(key(7)));
    }

    // The identity rule, for a record and an entry under its key that may be another item's.
    void theIdentityRule_data()
    {
        QTest::addColumn<QString>("storedPath");
        QTest::addColumn<bool>("storedFolder");
        QTest::addColumn<bool>("seenGone");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("modifiedMs");
        QTest::addColumn<bool>("agrees");
        // The record: "/W/a.pdf" (or a folder "/W/A"), 100 bytes, modified at 5,000 ms.
        QTest::newRow("unchanged") << "/W/a.pdf" << false << false << "/W/a.pdf" << false << 100LL << 5000LL << true;
        // Size and time agree, so a different name does no harm.
        QTest::newRow("renamed") << "/W/a.pdf" << false << false << "/W/b.pdf" << false << 100LL << 5000LL << true;
        QTest::newRow("moved out and back") << "/W/a.pdf" << false << true << "/W/a.pdf" << false << 100LL << 5000LL << true;
        // The reverse of a rename: size and time both differ, but the item still lies at its
        // stored path and was never seen gone.
        QTest::newRow("edited in place") << "/W/a.pdf" << false << false << "/W/a.pdf" << false << 300LL << 7000LL << true;
        QTest::newRow("renamed and edited") << "/W/a.pdf" << false << false << "/W/b.pdf" << false << 300LL << 7000LL << false;
        // The file name agrees but the folder does not, so an equal name counts only together with
        // its place.
        QTest::newRow("its name, another folder") << "/W/Docs/a.pdf" << false << false << "/W/a.pdf" << false << 300LL << 7000LL << false;
        QTest::newRow("its name and place, seen gone") << "/W/a.pdf" << false << true << "/W/a.pdf" << false << 300LL << 7000LL << false;
        // An equal size is not enough without an equal time, since different files often have the
        // same length.
        QTest::newRow("its size, another time") << "/W/a.pdf" << false << false << "/W/b.pdf" << false << 100LL << 7000LL << false;
        // Path, size and time all agree here, but a record of a file never fits a folder, nor the
        // other way round as in the next row.
        QTest::newRow("a folder on a file's inode") << "/W/a.pdf" << false << false << "/W/a.pdf" << true << 100LL << 5000LL << false;
        QTest::newRow("a file on a folder's inode") << "/W/A" << true << false << "/W/A" << false << 100LL << 5000LL << false;
        // A folder that was not seen gone agrees even with a new name, size and time, as its
        // contents may change without making it another folder.
        QTest::newRow("folder renamed, filled") << "/W/A" << true << false << "/W/B" << true << 300LL << 7000LL << true;
        // Once a folder was seen gone, it needs its old place or its old time. This row has the
        // place, the next has neither, and the last has the time of 5,000 ms. The size differs in
        // all three and decides nothing.
        QTest::newRow("folder seen gone, back") << "/W/A" << true << true << "/W/A" << true << 300LL << 7000LL << true;
        QTest::newRow("folder seen gone, another") << "/W/A" << true << true << "/W/B" << true << 300LL << 7000LL << false;
        QTest::newRow("folder seen gone, its time") << "/W/A" << true << true << "/W/B" << true << 300LL << 5000LL << true;
    }
    void theIdentityRule()
    {
        QFETCH(QString, storedPath);
        QFETCH(bool, storedFolder);
        QFETCH(bool, seenGone);
        QFETCH(QString, path);
        QFETCH(bool, folder);
        QFETCH(qint64, size);
        QFETCH(qint64, modifiedMs);
        QFETCH(bool, agrees);
        // Filled by position: name, size, modification time in milliseconds, path, whether it is a
        // folder, and whether it was seen gone. The 100 and 5000 are the values that the rows
        // above are measured against.
        const StoredItemMatch::Stored stored{storedPath.section(QLatin1Char('/'), -1), 100, 5000, storedPath, storedFolder, seenGone};
        ScannedItem entry = item(path, 7, folder);
        entry.identityBasis = IdentityBasis::InodeAlone;
        entry.size = size;
        entry.modified = QDateTime::fromMSecsSinceEpoch(modifiedMs, Qt::UTC);
        QCOMPARE(StoredItemMatch::agrees(stored, entry), agrees);
        // With InodeAlone the key settles nothing, so isTheItem() must give the same answer as
        // agrees(). With BirthTime, further down, it must accept every row, even those where
        // agrees() says no.
        QCOMPARE(StoredItemMatch::isTheItem(stored, entry), agrees);
        entry.identityBasis = IdentityBasis::BirthTime; // the key alone tells
        QVERIFY(StoredItemMatch::isTheItem(stored, entry));
    }

    void pathMapsNameTheItemByItsLastComponent()
    {
        const auto container = SummaryCache::makeContainer(true);
        SummaryCache cache(container);
        seed(*container, key(1), QStringLiteral("/W/Bills"), QStringLiteral("category"));
        seed(*container, key(2), QStringLiteral("/W/b.pdf"), QStringLiteral("planned"));
        // The slash at the end of "/W/Invoices/" must not yield an empty name. Key 5 has no
        // record, and a path map only updates, so none may appear for it.
        await(cache.markFiled({{key(1), QStringLiteral("/W/Invoices/")}, {key(2), QStringLiteral("/W/Invoices/b.pdf")},
                               {key(5), QStringLiteral("/W/nobody")}}));
        const std::optional<ItemSnapshot> folder = find(cache, key(1));
        QCOMPARE(folder->name, QStringLiteral("Invoices"));
        // Filing moves a category's record to its new place but does not take the category status
        // away.
        QCOMPARE(folder->status, ItemStatus::Category);
        QCOMPARE(find(cache, key(2))->path, QStringLiteral("/W/Invoices/b.pdf"));
        QCOMPARE(find(cache, key(2))->status, ItemStatus::Filed);
        QCOMPARE(find(cache, key(5)), std::nullopt);
    }

    void categoryFoldersKeepAnExistingName()
    {
        const auto container = SummaryCache::makeContainer(true);
        SummaryCache cache(container);
        seed(*container, key(1), QStringLiteral("/W/Old"), QStringLiteral("baseline"));
        // Three cases in one call: a known folder gets the new path but keeps its name, an entry
        // with an empty key is skipped, and an unknown key gets a record named after the last
        // component of its path.
        await(cache.recordCategoryFolders({{key(1), QStringLiteral("/W/New")}, {QString(), QStringLiteral("/W/Keyless")},
                                           {key(2), QStringLiteral("/W/Made/Here")}}));
        const std::optional<ItemSnapshot> renamed = find(cache, key(1));
        QCOMPARE(renamed->name, QStringLiteral("Old"));
        QCOMPARE(renamed->path, QStringLiteral("/W/New"));
        QCOMPARE(renamed->status, ItemStatus::Category);
        const std::optional<ItemSnapshot> made = find(cache, key(2));
        QCOMPARE(made->name, QStringLiteral("Here"));
        QVERIFY(made->isFolder);
        // Two records, not three: the entry without a key left nothing behind.
        QCOMPARE(count(*container, "SELECT count(*) FROM item_records"), 2);
    }

    // The store answers this in one of two ways, by how many items wait across the store compared
    // with the keys present; both must give the same list.
    void readyItemsAreSummarisedPresentAndOldestFirst_data()
    {
        // Six seeded items wait and seven keys are present. With 0 more waiting the store has
        // fewer waiting items than keys, with 40 more it has 46 against 7, so the two rows fall on
        // opposite sides of the comparison.
        QTest::addColumn<int>("waitingElsewhere");
        QTest::newRow("few waiting") << 0;
        QTest::newRow("many waiting in other folders") << 40;
    }
    void readyItemsAreSummarisedPresentAndOldestFirst()
    {
        QFETCH(int, waitingElsewhere);
        const auto container = SummaryCache::makeContainer(true);
        SummaryCache cache(container);
        seed(*container, key(1), QStringLiteral("/W/newer"), QStringLiteral("summarised"), 5, 3'000);
        seed(*container, key(2), QStringLiteral("/W/older"), QStringLiteral("summarised"), 5, 2'000);
        // The oldest waiting item, but its key is not in the present set. It and the planned item
        // below, which is older still, would head the list if either filter failed.
        seed(*container, key(3), QStringLiteral("/W/gone"), QStringLiteral("summarised"), 5, 1'000);
        seed(*container, key(4), QStringLiteral("/W/planned"), QStringLiteral("planned"), 5, 500);
        // Equal times keep the store's order; a key not of the usual form is a key like any other.
        seed(*container, key(5), QStringLiteral("/W/tie first"), QStringLiteral("summarised"), 5, 2'500);
        seed(*container, QStringLiteral("vol:007"), QStringLiteral("/W/odd key"), QStringLiteral("summarised"), 5, 2'500);
        seed(*container, key(7), QStringLiteral("/W/tie last"), QStringLiteral("summarised"), 5, 2'500);
        // First seen at 10 ms, before everything else, so a single one leaking in from another
        // folder would show up at the front of the result.
        for (int i = 0; i < waitingElsewhere; ++i)
            seed(*container, key(std::uint64_t(100 + i)), QStringLiteral("/V/%1").arg(i), QStringLiteral("summarised"), 5, 10);
        const QSet<QString> present{key(1), key(2), key(4), key(5), QStringLiteral("vol:007"), key(7), key(8)};
        const std::vector<ItemSnapshot> ready = await(cache.itemsReadyToPlan(present));
        // Sorted by first-seen time: 2,000, then the three at 2,500 in the order they were seeded,
        // then 3,000. Key 8 is present but has no record, so it adds nothing.
        QCOMPARE(names(ready), (QStringList{QStringLiteral("older"), QStringLiteral("tie first"), QStringLiteral("odd key"),
                                            QStringLiteral("tie last"), QStringLiteral("newer")}));
        QCOMPARE(ready.front().status, ItemStatus::Summarised);
        // An item that is not present is left out of the answer, but its record goes on waiting.
        QCOMPARE(find(cache, key(3))->status, ItemStatus::Summarised);
        QVERIFY(await(cache.itemsReadyToPlan({})).empty());
        // Near misses of present keys are other keys.
        QSet<QString> nearMisses{QStringLiteral("vol:07"), QStringLiteral("vol:7 "), QStringLiteral("VOL:7"), QStringLiteral("vol:")};
        // Brings the set to 12 keys, more than the 6 items waiting in the first row and fewer than
        // the 46 in the second, so both ways of answering are also tried with keys that must not
        // match.
        for (int i = 0; i < 8; ++i)
            nearMisses.insert(key(std::uint64_t(200 + i)));
        QVERIFY(await(cache.itemsReadyToPlan(nearMisses)).empty());
    }

    // Ready items come without their thumbnails (a pass may hold thousands); the planner asks for
    // those of each batch, and gets what the store holds now, in the batch's order.
    void thumbnailsComeWithEachBatch()
    {
        SummaryCache cache(SummaryCache::makeContainer(true));
        const ScannedItem photo = item(QStringLiteral("/W/photo.jpg"), 1);
        const ScannedItem scan = item(QStringLiteral("/W/scan.pdf"), 2);
        const ScannedItem later = item(QStringLiteral("/W/later.jpg"), 3);
        // Kept as the full record, picture included, to compare with what withThumbnails() returns
        // later.
        const ItemSnapshot savedPhoto = await(cache.saveSummary(photo, content(photo.name, QByteArray("\xff\xd8 photo", 8)), false));
        await(cache.saveSummary(scan, content(scan.name), false));
        await(cache.saveSummary(later, content(later.name, QByteArray("\xff\xd8 old", 6)), false));

        const std::vector<ItemSnapshot> ready = await(cache.itemsReadyToPlan({photo.key(), scan.key(), later.key()}));
        QCOMPARE(names(ready), (QStringList{QStringLiteral("photo.jpg"), QStringLiteral("scan.pdf"), QStringLiteral("later.jpg")}));
        for (const ItemSnapshot &snapshot : ready)
            QCOMPARE(snapshot.thumbnail, std::nullopt);

        // Read again meanwhile, without a picture this time.
        await(cache.saveSummary(later, content(later.name), false));
        // Asks in an order of its own, third, first, second, so that a result in the order of the
        // store or of the ready list would be noticed.
        const std::vector<ItemSnapshot> batch = await(cache.withThumbnails({ready[2], ready[0], ready[1]}));
        QCOMPARE(names(batch), (QStringList{QStringLiteral("later.jpg"), QStringLiteral("photo.jpg"), QStringLiteral("scan.pdf")}));
        // The old picture was replaced by none after the ready list was taken, so the thumbnail
        // has to come from the store as it is now.
        QCOMPARE(batch[0].thumbnail, std::nullopt);
        // Apart from the thumbnail put back, the snapshot must equal the one returned when the
        // item was saved.
        QCOMPARE(batch[1], savedPhoto);
        QCOMPARE(batch[2].thumbnail, std::nullopt);
        QVERIFY(await(cache.withThumbnails({})).empty());
    }

    void requeueCountsWhatItReturned()
    {
        const auto container = SummaryCache::makeContainer(true);
        SummaryCache cache(container);
        // A key without a record is no error; it simply counts as nothing returned.
        QCOMPARE(await(cache.requeuePlanned({key(1)})), 0);
        seed(*container, key(1), QStringLiteral("/W/a"), QStringLiteral("planned"));
        seed(*container, key(2), QStringLiteral("/W/b"), QStringLiteral("planned"));
        seed(*container, key(3), QStringLiteral("/W/c"), QStringLiteral("filed"));
        // Two keys are passed but only one is planned, so the count is of records changed, not of
        // keys given. Key 2 is planned too, but it was not named and must stay so.
        QCOMPARE(await(cache.requeuePlanned({key(1), key(3)})), 1);
        QCOMPARE(find(cache, key(1))->status, ItemStatus::Summarised);
        QCOMPARE(find(cache, key(2))->status, ItemStatus::Planned);
    }

    void recentCountsOnlyInScopeRecords()
    {
        const auto container = SummaryCache::makeContainer(true);
        SummaryCache cache(container);
        await(cache.scope(QStringLiteral("/W/")));
        for (int i = 0; i < 40; ++i)
            seed(*container, key(i), QStringLiteral("/W/in %1").arg(i), QStringLiteral("filed"), 1'000 + i);
        // All of these were read later than the items in scope. A query that took the newest 30
        // first and filtered by scope afterwards would come back empty.
        for (int i = 0; i < 100; ++i)
            seed(*container, key(100 + i), QStringLiteral("/W2/out %1").arg(i), QStringLiteral("summarised"), 10'000 + i);
        const std::vector<ItemSnapshot> recent = await(cache.recent(30));
        QCOMPARE(int(recent.size()), 30);
        // The 40 items in scope were read at 1,000 to 1,039 ms. The newest 30 run from "in 39"
        // down to "in 10", newest first.
        QCOMPARE(recent.front().name, QStringLiteral("in 39"));
        QCOMPARE(recent.back().name, QStringLiteral("in 10"));
        QVERIFY(await(cache.recent(0)).empty());
    }

    void recentLeavesOutBaselineCategoryAndUnreadRecords_data()
    {
        // The column read decides whether the seeded record gets a reading time at all; listed
        // says whether recent() should return it.
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("read");
        QTest::addColumn<bool>("listed");
        // The first two rows are left out for their status although they were read; the third has
        // a status that is normally listed but lacks a reading time.
        QTest::newRow("baseline read") << QStringLiteral("baseline") << true << false;
        QTest::newRow("category read") << QStringLiteral("category") << true << false;
        QTest::newRow("filed never read") << QStringLiteral("filed") << false << false;
        for (const char *status : {"summarised", "planned", "filed", "leftAlone", "pinned"})
            QTest::addRow("%s read", status) << QString::fromLatin1(status) << true << true;
    }
    void recentLeavesOutBaselineCategoryAndUnreadRecords()
    {
        QFETCH(QString, status);
        QFETCH(bool, read);
        QFETCH(bool, listed);
        const auto container = SummaryCache::makeContainer(true);
        SummaryCache cache(container);
        seed(*container, key(1), QStringLiteral("/W/a"), status, read ? std::optional<qint64>(5) : std::nullopt);
        QCOMPARE(await(cache.recent(30)).size(), listed ? 1u : 0u);
    }

    void pinnedAreInFinderOrder()
    {
        const auto container = SummaryCache::makeContainer(true);
        SummaryCache cache(container);
        // By plain character codes "File 10" would come first, as a capital, and "file 2" last.
        // The expected order ignores case and compares the numbers by value, so 2 comes before 10.
        await(cache.setPinned(item(QStringLiteral("/W/File 10"), 1), true));
        await(cache.setPinned(item(QStringLiteral("/W/file 2"), 2), true));
        await(cache.setPinned(item(QStringLiteral("/W/apple"), 3), true));
        QCOMPARE(names(await(cache.pinned())),
                 (QStringList{QStringLiteral("apple"), QStringLiteral("file 2"), QStringLiteral("File 10")}));
    }

    void scopeIsTheRootFollowedByASlash()
    {
        const auto container = SummaryCache::makeContainer(true);
        SummaryCache cache(container);
        seed(*container, key(1), QStringLiteral("/W/in"), QStringLiteral("pinned"), 5);
        // The root itself: its path equals the scope without anything after it, so it is not
        // inside.
        seed(*container, key(2), QStringLiteral("/W"), QStringLiteral("pinned"), 6);
        seed(*container, key(3), QStringLiteral("/W2/next door"), QStringLiteral("pinned"), 7);
        // A cache without a scope lists item records from everywhere, unlike folder notes, where
        // it shows only the relative ones.
        QCOMPARE(await(cache.pinned()).size(), 3u);
        QCOMPARE(await(cache.recent(10)).size(), 3u);
        await(cache.scope(QStringLiteral("/W")));
        QCOMPARE(names(await(cache.pinned())), QStringList{QStringLiteral("in")});
        QCOMPARE(names(await(cache.recent(10))), QStringList{QStringLiteral("in")});
        // Item records stay global: scoping hides nothing from knownKeys().
        QCOMPARE(await(cache.knownKeys()).size(), 3);
    }

    // A refusal keeps how the item looked and why, in scope only, the reason as one bounded line;
    // reading the item again (a pass's summary) ends it.
    void refusalsKeepHowTheItemLookedAndWhy()
    {
        const auto container = SummaryCache::makeContainer(true);
        SummaryCache cache(container);
        const ScannedItem inside = item(QStringLiteral("/W/photo.png"), 1);
        const ScannedItem elsewhere = item(QStringLiteral("/W2/photo.png"), 2);
        for (const ScannedItem &scanned : {inside, elsewhere})
            await(cache.saveSummary(scanned, content(scanned.name), false));
        const QDateTime modified = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000, Qt::UTC);
        // Holds a line break, a right-to-left override character and 5,000 letters, so storing it
        // unchanged would break both the single line and the length limit checked below.
        const QString longReason = QStringLiteral("Could not\nprocess \u202Eimage. ") + QString(5000, QLatin1Char('x'));
        // Filled by position; the last three values are the time of change in nanoseconds, the
        // number of refusals and the next time to ask. That last one is left empty because
        // markRefused() sets it from the schedule it is given.
        const SummaryCache::Refusal kept{inside.key(), inside.url, modified, 4096, longReason, at, inside.name, 1'700'000'000'123'456'789, 1, {}};
        // The schedule receives the time of the refusal and its count. For a first refusal it adds
        // one day, which is the askAgainAt expected below.
        await(cache.markRefused({kept, {elsewhere.key(), elsewhere.url, std::nullopt, 1, QStringLiteral("No."), at, {}, {}, 1, {}}},
                                [](const QDateTime &refusedAt, int times) { return std::optional(refusedAt.addDays(times)); }));
        await(cache.scope(QStringLiteral("/W")));

        const QHash<QString, SummaryCache::Refusal> found = await(cache.refusals());
        // The refusal under "/W2" is stored as well but lies outside the scope, so it is not
        // listed.
        QCOMPARE(found.keys(), QStringList{inside.key()});
        const SummaryCache::Refusal refusal = found.value(inside.key());
        QCOMPARE(refusal.modified, std::optional(modified));
        QCOMPARE(refusal.size, 4096);
        QCOMPARE(refusal.refusedAt, at);
        QCOMPARE(refusal.reason, Text::boundedLine(longReason));
        QVERIFY(!refusal.reason.contains(QLatin1Char('\n')) && refusal.reason.size() < 400);
        QCOMPARE(refusal.name, inside.name);
        QCOMPARE(refusal.changedNs, kept.changedNs);
        QCOMPARE(refusal.times, 1);
        QCOMPARE(refusal.askAgainAt, std::optional(at.addDays(1)));
        QVERIFY(await(cache.itemsReadyToPlan({inside.key()})).empty());

        // Saving a summary makes the item ready to be planned again and deletes its refusal row,
        // not just hides it: the count below finds one row where there were two.
        const ItemSnapshot again = await(cache.saveSummary(inside, content(inside.name), false));
        QCOMPARE(again.status, ItemStatus::Summarised);
        QVERIFY(await(cache.refusals()).isEmpty());
        QCOMPARE(count(*container, "SELECT count(*) FROM item_refusals"), 1); // the other folder's
    }

    // A store of the first layout gains the table of refusals and keeps everything it held.
    void aFirstLayoutStoreIsCarriedForward()
    {
        TestSupport::Folder home;
        const QString path = home.file(QStringLiteral("store.sqlite"));
        const ScannedItem scanned = item(QStringLiteral("/W/a.pdf"), 1);
        {
            // The block lets go of the cache and its container before the file is opened again,
            // since a store is carried forward when it is opened.
            const auto container = StoreContainer::open(path);
            SummaryCache cache(container);
            await(cache.saveSummary(scanned, content(scanned.name), false));
            // Turns the store back by hand: the table goes and the version is set to 1. The other
            // tables keep their present shape, so the upgrade also has to cope with columns that
            // already exist.
            execute(*container, "DROP TABLE item_refusals; PRAGMA user_version = 1;");
        }
        // This opening does the upgrade; the one after it meets a store that is already up to date
        // and must leave it intact.
        QCOMPARE(count(*StoreContainer::open(path), "PRAGMA user_version"), StoreContainer::schemaVersion);
        const auto container = StoreContainer::open(path);
        SummaryCache cache(container);
        QCOMPARE(find(cache, scanned.key())->summary, content(scanned.name).summary());
        // Shows that the new table can be written and read, not only that the version number went
        // up.
        await(cache.markRefused({{scanned.key(), scanned.url, std::nullopt, 1, QStringLiteral("No."), QDateTime::currentDateTimeUtc(), {}, {}, 1, {}}}, {}));
        QCOMPARE(await(cache.refusals()).size(), 1);
    }

    // A store of the second layout keeps its refusals: each keeps what it held, gains its item's
    // name (so a rename is told), and is due at once (it was made on a single failure).
    // A store of version 5 gains the mark of items seen gone and keeps its records as they were,
    // their sizes and times too; none is marked until a look misses its item.
    void aFifthLayoutStoreGainsTheGoneMark()
    {
        TestSupport::Folder home;
        const QString path = home.file(QStringLiteral("store.sqlite"));
        ScannedItem scanned = item(QStringLiteral("/W/a.pdf"), 1);
        // The size and time given here are not defaults, so the query after the upgrade can tell
        // values that were kept from values that were reset.
        scanned.size = 42;
        scanned.modified = QDateTime::fromMSecsSinceEpoch(7'000, Qt::UTC);
        {
            const auto container = StoreContainer::open(path);
            SummaryCache cache(container);
            await(cache.recordBaseline({scanned}));
            // Takes away the column that the upgrade has to add, and sets the version back to
            // match.
            execute(*container, "ALTER TABLE item_records DROP COLUMN gone_seen_at; PRAGMA user_version = 5;");
        }
        QCOMPARE(count(*StoreContainer::open(path), "PRAGMA user_version"), StoreContainer::schemaVersion);
        const auto container = StoreContainer::open(path);
        // Checks three things in one count: the size survived, the time survived, and the new
        // column starts as null instead of marking old records as gone.
        QCOMPARE(count(*container, "SELECT count(*) FROM item_records WHERE size = 42 AND modified_ms = 7000 "
                                   "AND gone_seen_at IS NULL"), 1);
        SummaryCache cache(container);
        await(cache.scope(QStringLiteral("/W")));
        // An empty listing of the whole top level means that the item is missing now, so this
        // first look sets the mark. The status is not touched by it.
        await(cache.updateLocations({}, SummaryCache::Listing::WholeTopLevel));
        QCOMPARE(count(*container, "SELECT count(*) FROM item_records WHERE gone_seen_at IS NOT NULL"), 1);
        QCOMPARE(find(cache, scanned.key())->status, ItemStatus::Baseline);
    }

    void aSecondLayoutStoreKeepsItsRefusals()
    {
        TestSupport::Folder home;
        const QString path = home.file(QStringLiteral("store.sqlite"));
        const ScannedItem scanned = item(QStringLiteral("/W/photo.png"), 1);
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000, Qt::UTC);
        {
            const auto container = StoreContainer::open(path);
            SummaryCache cache(container);
            await(cache.saveSummary(scanned, content(scanned.name), false));
            // Replaces the present table with the narrower one of version 2, which has no columns
            // for the name, the time of change, the count or the next time to ask. The record is
            // set to refused by hand, so that it matches the refusal inserted next.
            execute(*container, "UPDATE item_records SET status_raw = 'refused'; DROP TABLE item_refusals;"
                                "CREATE TABLE item_refusals (file_key TEXT PRIMARY KEY NOT NULL, modified INTEGER, "
                                "size INTEGER NOT NULL, reason TEXT NOT NULL, refused_at INTEGER NOT NULL);"
                                "PRAGMA user_version = 2;");
            // The values follow the column order of the table just created: key, no modification
            // time, size 7, reason, and time of refusal. The temporary byte array lives until the
            // whole statement ends, so the pointer stays valid during the call.
            execute(*container, QStringLiteral("INSERT INTO item_refusals VALUES ('%1', NULL, 7, 'No.', %2)")
                                    .arg(scanned.key())
                                    .arg(at.toMSecsSinceEpoch())
                                    .toUtf8()
                                    .constData());
        }
        const auto container = StoreContainer::open(path);
        QCOMPARE(count(*container, "PRAGMA user_version"), StoreContainer::schemaVersion);
        SummaryCache cache(container);
        await(cache.scope(QStringLiteral("/W")));
        const SummaryCache::Refusal refusal = await(cache.refusals()).value(scanned.key());
        QCOMPARE(refusal.size, 7);
        QCOMPARE(refusal.reason, QStringLiteral("No."));
        // The old row had no name, so the upgrade has to take it from the item's record.
        QCOMPARE(refusal.name, scanned.name);
        // The time of change was never stored and cannot be worked out, so it stays empty instead
        // of getting a made-up value.
        QCOMPARE(refusal.changedNs, std::nullopt);
        QCOMPARE(refusal.times, 1);
        // The next time to ask equals the time of the refusal, so it has already come.
        QCOMPARE(refusal.askAgainAt, std::optional(at));
    }

    // Asked about again unchanged, a refused item counts one refusal more; read again (it
    // changed), it counts from one. Each time its next question is set by the schedule given.
    void refusalsAreCountedUntilTheItemChanges()
    {
        const auto container = SummaryCache::makeContainer(true);
        SummaryCache cache(container);
        await(cache.scope(QStringLiteral("/W")));
        const ScannedItem scanned = item(QStringLiteral("/W/photo.png"), 1);
        await(cache.saveSummary(scanned, content(scanned.name), false));
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000, Qt::UTC);
        // Waits one day after the first refusal and two after the second; from the third on it
        // returns nothing, which means the item is not asked about again by itself.
        const auto schedule = [](const QDateTime &refusedAt, int times) {
            return times < 3 ? std::optional(refusedAt.addDays(times)) : std::nullopt;
        };
        // Always passes a count of 1, yet the refusals read back count 2 and then 3, so the count
        // comes from the store and not from the caller.
        const auto refuse = [&](int day) {
            await(cache.markRefused({{scanned.key(), scanned.url, std::nullopt, 1, QStringLiteral("No."), at.addDays(day), {}, {}, 1, {}}}, schedule));
            return await(cache.refusals()).value(scanned.key());
        };
        QCOMPARE(refuse(0).askAgainAt, std::optional(at.addDays(1)));
        await(cache.askAgain({scanned.key()}));
        QCOMPARE(find(cache, scanned.key())->status, ItemStatus::Summarised);
        // While the item waits to be planned, no refusal is listed, but the next one counts 2. The
        // earlier count must therefore outlast askAgain().
        QVERIFY(await(cache.refusals()).isEmpty());
        SummaryCache::Refusal second = refuse(1);
        QCOMPARE(second.times, 2);
        // Refused on day 1 for the second time, so two days are added and the next question falls
        // on day 3.
        QCOMPARE(second.askAgainAt, std::optional(at.addDays(3)));
        await(cache.askAgain({scanned.key()}));
        SummaryCache::Refusal third = refuse(3);
        QCOMPARE(third.times, 3);
        QCOMPARE(third.askAgainAt, std::nullopt);

        await(cache.saveSummary(scanned, content(scanned.name), false)); // changed: read again
        // The new summary removed the old count along with the refusal, so this one counts as the
        // first again although three came before it.
        QCOMPARE(refuse(9).times, 1);
    }

    void snapshotsLeaveOutKeysWithoutARecord()
    {
        const auto container = SummaryCache::makeContainer(true);
        SummaryCache cache(container);
        seed(*container, key(1), QStringLiteral("/W/a"), QStringLiteral("filed"));
        // Key 2 is missing from the result instead of being mapped to an empty snapshot, so
        // callers can use contains() to learn whether a record exists.
        const QHash<QString, ItemSnapshot> found = await(cache.snapshots({key(1), key(2)}));
        QCOMPARE(found.keys(), QStringList{key(1)});
        QVERIFY(await(cache.snapshots({})).isEmpty());
    }

    // Key sets travel to SQL as one JSON text: keys holding a quote, a backslash, a control
    // character or letters beyond ASCII must arrive as themselves in every operation that sends one.
    void keysThatNeedEscapingAreFound()
    {
        const auto container = SummaryCache::makeContainer(true);
        SummaryCache cache(container);
        // In order: a quote, a backslash, a tab, a letter beyond ASCII, and a control character
        // that has no short escape in JSON.
        const QStringList volumes{QStringLiteral("vo\"l"), QStringLiteral("vo\\l"), QStringLiteral("vo\tl"),
                                  QStringLiteral("vøl"), QStringLiteral("v\u0001")};
        std::vector<ScannedItem> items;
        QSet<QString> keys;
        for (int i = 0; i < volumes.size(); ++i) {
            ScannedItem scanned = item(QStringLiteral("/W/Moved/%1").arg(i), std::uint64_t(i));
            // The volume is part of the key, so it has to be set before key() is first called
            // here; otherwise the record would be seeded under the ordinary key and the test would
            // check nothing.
            scanned.identity.volume = volumes[i];
            items.push_back(scanned);
            keys.insert(scanned.key());
            seed(*container, scanned.key(), QStringLiteral("/W/%1").arg(i), QStringLiteral("planned"), 5, 1'000 + i);
        }
        // More waiting than present, so that the ready items are looked up by key.
        for (int i = 0; i < 20; ++i)
            seed(*container, key(std::uint64_t(100 + i)), QStringLiteral("/V/%1").arg(i), QStringLiteral("summarised"));

        QCOMPARE(await(cache.snapshots(keys)).size(), volumes.size());
        // Has to come before the next check: the records were seeded as planned, and only
        // summarised ones are ready to plan.
        QCOMPARE(await(cache.requeuePlanned(keys)), int(volumes.size()));
        QCOMPARE(int(await(cache.itemsReadyToPlan(keys)).size()), int(volumes.size()));
        // The scanned items lie under "/W/Moved" while their records were seeded under "/W", so
        // the new path appears only if the key was matched exactly.
        await(cache.updateLocations(items));
        for (const ScannedItem &scanned : items)
            QCOMPARE(find(cache, scanned.key())->path, scanned.url);
    }
};

QTEST_GUILESS_MAIN(ItemCacheTest)
#include "tst_itemcache.moc"

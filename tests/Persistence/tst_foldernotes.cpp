/*
 * Checks which stored folder notes a SummaryCache shows and how scoping, setting, moving and
 * deleting change the table. A test creates a container, in most cases puts rows into it by SQL,
 * then works through one or two caches and compares either their answers or the raw rows. Raw rows
 * show full stored paths such as "/W/Invoices", while a scoped cache answers with "Invoices", so
 * the choice of view decides which rule is being tested.
 */
#include "Persistence/SummaryCache.h"
#include "StoreTesting.h"
#include "TestSupport.h"

#include <QTest>

using TestSupport::await;
using namespace StoreTesting;

namespace {

// In milliseconds, so 1,000 seconds after the epoch: a row rewritten with the current time always
// compares greater, and an untouched row still equals it.
const qint64 oldDate = 1'000'000;

// Writes past the cache, so the path is stored exactly as given: absolute for a scoped note,
// relative for an unscoped one. The summary repeats that path, which later shows the row a text
// came from even after its path has changed.
void seedNote(const StoreContainer &container, const QString &storedPath, bool createdByApp = false)
{
    Sqlite::Connection connection = container.connect();
    Sqlite::Statement insert = connection.prepare(
        "INSERT INTO folder_notes (relative_path, summary, created_by_app, updated_at) VALUES (?1, ?2, ?3, ?4)");
    insert.bind(1, storedPath).bind(2, QStringLiteral("note of ") + storedPath).bind(3, createdByApp);
    // qint64 and std::int64_t are different types on some platforms, so the cast names the integer
    // type explicitly.
    insert.bind(4, std::int64_t(oldDate)).run();
}

// Stored path → updatedAt in milliseconds, straight from the store.
QMap<QString, qint64> stored(const StoreContainer &container)
{
    Sqlite::Connection connection = container.connect();
    Sqlite::Statement query = connection.prepare("SELECT relative_path, updated_at FROM folder_notes");
    // A QMap is sorted by key, so the query needs no ORDER BY and keys() can be compared with a
    // literal list.
    QMap<QString, qint64> notes;
    while (query.next())
        notes.insert(query.text(0), query.integer(1));
    return notes;
}

// Keeps the order of the notes, so comparing the result checks sorting as well as content.
QStringList paths(const std::vector<FolderNoteSnapshot> &notes)
{
    QStringList result;
    for (const FolderNoteSnapshot &note : notes)
        result.append(note.relativePath);
    return result;
}

} // namespace

class FolderNotesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void scopeTakesOverUnscopedNotesOnce()
    {
        const auto container = SummaryCache::makeContainer(true);
        seedNote(*container, QStringLiteral("Invoices"));
        seedNote(*container, QStringLiteral("/V/Receipts"));
        SummaryCache first(container);
        await(first.scope(QStringLiteral("/W/")));
        // The slash that ends "/W/" is not doubled, the absolute path of another folder stays, and
        // the old date remains because a takeover is not an edit.
        QCOMPARE(stored(*container), (QMap<QString, qint64>{{QStringLiteral("/W/Invoices"), oldDate},
                                                            {QStringLiteral("/V/Receipts"), oldDate}}));
        QCOMPARE(await(first.folderNotes()), (QHash<QString, QString>{{QStringLiteral("Invoices"), QStringLiteral("note of Invoices")}}));

        // No unscoped note is left for the second cache, so "/X/Invoices" must not appear, and
        // scoping the first cache again changes nothing.
        SummaryCache second(container);
        await(second.scope(QStringLiteral("/X")));
        await(first.scope(QStringLiteral("/W")));
        QCOMPARE(stored(*container).keys(), (QStringList{QStringLiteral("/V/Receipts"), QStringLiteral("/W/Invoices")}));
    }

    void anUnscopedNoteNeverReplacesTheFoldersOwn()
    {
        const auto container = SummaryCache::makeContainer(true);
        seedNote(*container, QStringLiteral("/W/Invoices"));
        // Taking this note over would give it the path "/W/Invoices", which the row above already
        // holds.
        seedNote(*container, QStringLiteral("Invoices"));
        SummaryCache cache(container);
        await(cache.scope(QStringLiteral("/W")));
        QCOMPARE(await(cache.folderNotes()).value(QStringLiteral("Invoices")), QStringLiteral("note of /W/Invoices"));
        // The losing note is not deleted either: both rows remain.
        QCOMPARE(stored(*container).size(), 2);
    }

    void notesAreSeenThroughTheScope()
    {
        const auto container = SummaryCache::makeContainer(true);
        seedNote(*container, QStringLiteral("/W/Invoices/2024"));
        seedNote(*container, QStringLiteral("/W2/Tax"));
        seedNote(*container, QStringLiteral("Loose"));
        SummaryCache idle(container);
        QCOMPARE(paths(await(idle.allFolderNotes())), QStringList{QStringLiteral("Loose")});

        // A new store is needed because scoping the first one would take over "Loose" and add it
        // to the list.
        const auto fresh = SummaryCache::makeContainer(true);
        seedNote(*fresh, QStringLiteral("/W/Invoices/2024"));
        seedNote(*fresh, QStringLiteral("/W2/Tax"));
        SummaryCache scoped(fresh);
        await(scoped.scope(QStringLiteral("/W")));
        // "/W2/Tax" starts with "/W" but not with "/W/", so a bare prefix comparison would let it
        // in.
        QCOMPARE(paths(await(scoped.allFolderNotes())), QStringList{QStringLiteral("Invoices/2024")});
    }

    void allNotesAreInCharacterOrder()
    {
        SummaryCache cache(SummaryCache::makeContainer(true));
        await(cache.scope(QStringLiteral("/W")));
        // Capitals sort before small letters, which puts "invoices old" after "Zebra", and
        // "Invoices" comes before the longer "Invoices/2024".
        for (const char *path : {"invoices old", "Invoices/2024", "Zebra", "Archive", "Invoices"})
            await(cache.setFolderNote(QString::fromLatin1(path), QStringLiteral("x"), false));
        QCOMPARE(paths(await(cache.allFolderNotes())),
                 (QStringList{QStringLiteral("Archive"), QStringLiteral("Invoices"), QStringLiteral("Invoices/2024"),
                              QStringLiteral("Zebra"), QStringLiteral("invoices old")}));
    }

    void moveNotesCarriesSubfoldersOnly()
    {
        // "/W/Invoices 2" shares the text prefix of the moved folder, but a space follows it
        // instead of a slash, so it must keep both path and date.
        const auto container = SummaryCache::makeContainer(true);
        for (const char *path : {"/W/Invoices", "/W/Invoices/2024", "/W/Invoices 2"})
            seedNote(*container, QString::fromLatin1(path));
        SummaryCache cache(container);
        await(cache.scope(QStringLiteral("/W")));
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        await(cache.moveNotes(QStringLiteral("Invoices"), QStringLiteral("Finance/Invoices")));
        const QMap<QString, qint64> notes = stored(*container);
        QCOMPARE(notes.keys(), (QStringList{QStringLiteral("/W/Finance/Invoices"), QStringLiteral("/W/Finance/Invoices/2024"),
                                            QStringLiteral("/W/Invoices 2")}));
        QVERIFY(notes.value(QStringLiteral("/W/Finance/Invoices")) >= before);
        QVERIFY(notes.value(QStringLiteral("/W/Finance/Invoices/2024")) >= before);
        QCOMPARE(notes.value(QStringLiteral("/W/Invoices 2")), oldDate);
    }

    void moveNotesNeverReplacesANote()
    {
        const auto container = SummaryCache::makeContainer(true);
        for (const char *path : {"/W/A", "/W/A/x", "/W/B"})
            seedNote(*container, QString::fromLatin1(path));
        SummaryCache cache(container);
        await(cache.scope(QStringLiteral("/W")));
        // Rows move one by one: "A" stays because "B" has a note, while "A/x" goes to the free
        // path "B/x".
        await(cache.moveNotes(QStringLiteral("A"), QStringLiteral("B")));
        QCOMPARE(await(cache.folderNotes()),
                 (QHash<QString, QString>{{QStringLiteral("A"), QStringLiteral("note of /W/A")},
                                          {QStringLiteral("B/x"), QStringLiteral("note of /W/A/x")},
                                          {QStringLiteral("B"), QStringLiteral("note of /W/B")}}));
        // A source without notes and a move onto itself must both leave the three rows alone.
        await(cache.moveNotes(QStringLiteral("Nothing"), QStringLiteral("Else")));
        await(cache.moveNotes(QStringLiteral("B"), QStringLiteral("B")));
        QCOMPARE(stored(*container).size(), 3);
    }

    void setFolderNoteKeepsWhoMadeTheFolder()
    {
        const auto container = SummaryCache::makeContainer(true);
        seedNote(*container, QStringLiteral("/W/Made"), true);
        SummaryCache cache(container);
        await(cache.scope(QStringLiteral("/W")));
        await(cache.setFolderNote(QStringLiteral("Made"), QStringLiteral("Edited by the user."), false));
        // An empty summary is stored as a note, not treated as a deletion.
        await(cache.setFolderNote(QStringLiteral("Empty"), QString(), false));
        const std::vector<FolderNoteSnapshot> notes = await(cache.allFolderNotes());
        QCOMPARE(notes.size(), 2u);
        // "Empty" sorts before "Made", hence index 1.
        QCOMPARE(notes[1].relativePath, QStringLiteral("Made"));
        QCOMPARE(notes[1].summary, QStringLiteral("Edited by the user."));
        QVERIFY(notes[1].createdByApp);
        QVERIFY(notes[1].updatedAt.toMSecsSinceEpoch() > oldDate);
        // The fallback "absent" tells a missing note from one whose text is empty.
        QCOMPARE(await(cache.folderNotes()).value(QStringLiteral("Empty"), QStringLiteral("absent")), QString());
        QCOMPARE(await(cache.appCreatedFolders()), QSet<QString>{QStringLiteral("Made")});
    }

    void deleteTouchesOnlyTheScopedNote()
    {
        const auto container = SummaryCache::makeContainer(true);
        seedNote(*container, QStringLiteral("/W/Tax"));
        seedNote(*container, QStringLiteral("/W2/Tax"));
        SummaryCache cache(container);
        await(cache.scope(QStringLiteral("/W")));
        await(cache.deleteFolderNote(QStringLiteral("Nothing here")));
        await(cache.deleteFolderNote(QStringLiteral("Tax")));
        QCOMPARE(stored(*container).keys(), QStringList{QStringLiteral("/W2/Tax")});
    }

    void scopeKeepsTheVolumeRoot()
    {
        const auto container = SummaryCache::makeContainer(true);
        SummaryCache cache(container);
        // Dropping the final slash here would leave an empty root and store "Top" as an unscoped
        // note, which the idle cache below would then list.
        await(cache.scope(QStringLiteral("/")));
        await(cache.setFolderNote(QStringLiteral("Top"), QStringLiteral("x"), false));
        QCOMPARE(paths(await(cache.allFolderNotes())), QStringList{QStringLiteral("Top")});
        SummaryCache idle(container);
        QVERIFY(await(idle.allFolderNotes()).empty());
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(FolderNotesTest)
#include "tst_foldernotes.moc"

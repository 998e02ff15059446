/*
 * Checks how content types are assigned to names and paths, and how the predicates built on those
 * types sort them. Two of the tests are table-driven: a _data slot fills rows, and Qt Test runs
 * the slot of the same name once for each. The others call ContentTypes directly with fixed paths,
 * types or a file written for the purpose. The tests keep no members, so none depends on another
 * having run first.
 */
#include "Platform/ContentTypes.h"
#include "TestSupport.h"

#include <QTest>

class ContentTypesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void byName_data()
    {
        // The column names and types must match the QFETCH calls in byName(), and each row streams
        // its values in this order: name first, then the category.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("category");
        QTest::newRow("pdf") << QStringLiteral("a.pdf") << QStringLiteral("pdf");
        QTest::newRow("png") << QStringLiteral("a.PNG") << QStringLiteral("image");
        QTest::newRow("jpeg") << QStringLiteral("a.jpeg") << QStringLiteral("image");
        QTest::newRow("m4a") << QStringLiteral("a.m4a") << QStringLiteral("media");
        QTest::newRow("mp4") << QStringLiteral("a.mp4") << QStringLiteral("media");
        QTest::newRow("txt") << QStringLiteral("a.txt") << QStringLiteral("text");
        QTest::newRow("json") << QStringLiteral("a.json") << QStringLiteral("text");
        QTest::newRow("cpp") << QStringLiteral("a.cpp") << QStringLiteral("text");
        QTest::newRow("zip") << QStringLiteral("a.zip") << QStringLiteral("archive");
        QTest::newRow("tar.gz") << QStringLiteral("a.tar.gz") << QStringLiteral("archive");
        QTest::newRow("7z") << QStringLiteral("a.7z") << QStringLiteral("archive");
        QTest::newRow("dmg") << QStringLiteral("a.dmg") << QStringLiteral("diskimage");
        QTest::newRow("iso") << QStringLiteral("a.iso") << QStringLiteral("diskimage");
        QTest::newRow("deb") << QStringLiteral("a.deb") << QStringLiteral("installer");
        // Zip-based documents are not archives.
        QTest::newRow("docx") << QStringLiteral("a.docx") << QStringLiteral("rich");
        QTest::newRow("odt") << QStringLiteral("a.odt") << QStringLiteral("rich");
        QTest::newRow("rtf") << QStringLiteral("a.rtf") << QStringLiteral("rich");
        QTest::newRow("doc") << QStringLiteral("a.doc") << QStringLiteral("rich");
        // No predicate in byName() is compared with "other", so these rows require every one of
        // them to say no. An .xlsx that began to count as an archive would fail here.
        QTest::newRow("epub") << QStringLiteral("a.epub") << QStringLiteral("other");
        QTest::newRow("xlsx") << QStringLiteral("a.xlsx") << QStringLiteral("other");
    }
    void byName()
    {
        QFETCH(QString, name);
        QFETCH(QString, category);
        const QString type = ContentTypes::forName(name);
        // An empty type has to fail by itself: with every predicate false, it could otherwise pass
        // for an "other" row.
        QVERIFY2(!type.isEmpty(), qPrintable(name));
        // Each predicate is compared with whether its own category was expected, so a row checks
        // the refusals as well as the match. For "a.deb", isInstallerPackage must be true while
        // isArchive and isDiskImage must be false.
        QCOMPARE(ContentTypes::isPDF(type), category == QLatin1String("pdf"));
        QCOMPARE(ContentTypes::isImage(type), category == QLatin1String("image"));
        QCOMPARE(ContentTypes::isAudiovisual(type), category == QLatin1String("media"));
        if (category != QLatin1String("rich")) // RTF is text too; readers ask about rich documents first
            QCOMPARE(ContentTypes::isText(type), category == QLatin1String("text"));
        QCOMPARE(ContentTypes::isArchive(type), category == QLatin1String("archive"));
        QCOMPARE(ContentTypes::isDiskImage(type), category == QLatin1String("diskimage"));
        QCOMPARE(ContentTypes::isInstallerPackage(type), category == QLatin1String("installer"));
        QCOMPARE(ContentTypes::isRichDocument(type), category == QLatin1String("rich"));
    }

    // A scan types names through one NameTypes, which folds case itself (on the stack for a short
    // ASCII name) and passes over the globs a name cannot match before matching any. Each name,
    // asked in either order after names that share or nearly share its ending, must get what the
    // database says of it alone, contested or not.
    void namesTypedThroughTheMemoAsTheDatabaseTypesThem_data()
    {
        QTest::addColumn<QStringList>("names");
        const auto stem = [](qsizetype length) { return QString(length, QLatin1Char('r')); };
        // Endings that differ only in case sit next to each other, so an answer remembered for
        // "main.c" and wrongly handed to "Main.C" would show if the database tells them apart.
        QTest::newRow("case of an ending") << QStringList{"a.pdf", "B.PDF", "c.Pdf", "main.c", "Main.C", "lib.Cc",
                                                         "x.TAR.GZ", "y.tar.Gz", "z.GZ", "data.JSON", "data.json"};
        // 256 characters are folded on the stack; one more and the name is folded as any other.
        QTest::newRow("ASCII at the edge of the stack")
            << QStringList{stem(251) + ".PDF", stem(252) + ".PDF", stem(253) + ".PDF", stem(252) + ".pdf",
                           stem(254) + ".C",   stem(255) + ".C",   stem(254) + ".c",   stem(300) + ".Tar.gz"};
        QTest::newRow("beyond ASCII before the ending")
            << QStringList{"Résumé.PDF", "résumé.pdf", "Ünïcödé.c", "Ünïcödé.C", "日本語.TXT", "İSTANBUL.TXT",
                           QString(260, QChar(0xe9)) + ".PDF"};
        // "İ" folds to two characters, the Kelvin sign to "k"; a surrogate pair is two units.
        QTest::newRow("beyond ASCII in the ending")
            << QStringList{"notes.tİ", "notes.ti", "NOTES.TI", "Kelvin.K", "kelvin.k", "a.K", "x.ǅ",
                           "photo.😀", "😀.pdf", "x.ſ", "x.s"};
        // Near misses stand beside the names they resemble, such as "12.vdr" and "1234.vdr" around
        // "123.vdr", so a glob that is passed over too eagerly or matched too loosely gives a
        // different answer.
        QTest::newRow("globs other than an ending")
            << QStringList{"Makefile",  "makefile",   "MAKEFILE",  "Makefile2",  "GNUmakefile", "makefile.am", "README",
                           "readme.md", "x.1",        "x.10",      "x.1a",       "X.9",         "x.0",         "libz.so.1",
                           "libz.so.",  "libz.SO.2",  "a.anim1",   "a.ANIMJ",    "a.animk",     "123.vdr",     "12.vdr",
                           "1234.vdr",  "core",       "Core",      "cores",      "file~",       "x,v",         "old%",
                           "SConscript.foo", "sconscript", "CMakeLists.txt", "cmakelists.TXT", "pom.xml", "POM.XML"};
    }
    void namesTypedThroughTheMemoAsTheDatabaseTypesThem()
    {
        QFETCH(QStringList, names);
        for (const bool reversed : {false, true}) {
            // Made anew for each direction; otherwise the reversed pass would begin with what the
            // forward pass had already left in it.
            ContentTypes::NameTypes types;
            for (qsizetype i = 0; i < names.size(); ++i) {
                // With the 11 names of the first row, the reversed pass starts at index 10,
                // "data.json", and ends at index 0, "a.pdf".
                const QString &name = names.at(reversed ? names.size() - 1 - i : i);
                const ContentTypes::NameAnswer memoised = types.answer(name);
                const ContentTypes::NameAnswer alone = ContentTypes::answerForName(name);
                // The whole answers are compared but only the types are printed, so a failure that
                // shows the same type twice means they differ in something else.
                QVERIFY2(memoised == alone, qPrintable(name + QStringLiteral(": ") + memoised.type + QStringLiteral(" / ") + alone.type));
            }
        }
    }

    void packagesAndFolders()
    {
        // Nothing here creates these paths; the name and the three flags have to be enough for the
        // answer.
        QCOMPARE(ContentTypes::forEntry(QStringLiteral("/x/Tool.app"), true, true, false), QStringLiteral("application/x-apple-app-bundle"));
        QVERIFY(ContentTypes::isApplication(ContentTypes::forEntry(QStringLiteral("/x/Tool.app"), true, true, false)));
        QVERIFY(ContentTypes::isIWork(ContentTypes::forEntry(QStringLiteral("/x/Doc.pages"), true, true, false)));
        QCOMPARE(ContentTypes::forEntry(QStringLiteral("/x/Folder"), true, false, false), ContentTypes::directory);
        // The last flag outweighs the name: despite its .pdf ending, the entry is typed as a link.
        QCOMPARE(ContentTypes::forEntry(QStringLiteral("/x/link.pdf"), false, false, true), QStringLiteral("inode/symlink"));
        QVERIFY(ContentTypes::isPackageExtension(QStringLiteral("app")));
        QVERIFY(!ContentTypes::isPackageExtension(QStringLiteral("pdf")));
    }

    void descriptionIsReadable()
    {
        QVERIFY(!ContentTypes::description(QStringLiteral("application/pdf")).isEmpty());
        // An unknown type yields an empty description rather than some made-up text.
        QVERIFY(ContentTypes::description(QStringLiteral("no/such-type")).isEmpty());
        QCOMPARE(ContentTypes::preferredExtension(QStringLiteral("application/pdf")), QStringLiteral("pdf"));
    }

    void contentDecidesWhenTheNameSaysNothing()
    {
        TestSupport::Folder folder;
        // The name has no ending to go by, so the file must really exist with the PDF signature at
        // its start for forEntry() to recognise it.
        const QString file = folder.write(QStringLiteral("noextension"), "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
        QVERIFY(ContentTypes::isPDF(ContentTypes::forEntry(file, false, false, false)));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(ContentTypesTest)
#include "tst_contenttypes.moc"

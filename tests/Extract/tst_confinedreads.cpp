// Every file kind the helper reads, read through the confined helper and by the same reader in
// this unconfined process: the two agree to the byte (text, details, thumbnail) or fail with the
// same words. The helper's confinement takes nothing from what a reader finds.
#include "Extract/ReaderProcess.h"
#include "reader/Readers.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

using namespace std::chrono_literals;
using ReaderProtocol::Reader;

namespace {

// Looks the suffix up in lower case, so "JPG" finds the same reader as "jpg". A suffix missing
// from the table gives nullopt, and the caller then makes no test row, so a fixture of a new kind
// goes uncompared until its suffix is added here.
std::optional<Reader> readerFor(const QString &suffix)
{
    static const QHash<QString, Reader> readers{
        {QStringLiteral("pdf"), Reader::PDF},       {QStringLiteral("jpg"), Reader::Image},   {QStringLiteral("png"), Reader::Image},
        {QStringLiteral("tif"), Reader::Image},     {QStringLiteral("bmp"), Reader::Image},   {QStringLiteral("webp"), Reader::Image},
        {QStringLiteral("tga"), Reader::Image},     {QStringLiteral("psd"), Reader::Image},   {QStringLiteral("pbm"), Reader::Image},
        {QStringLiteral("jp2"), Reader::Image},     {QStringLiteral("m4a"), Reader::Media},   {QStringLiteral("mp4"), Reader::Media},
        {QStringLiteral("mov"), Reader::Media},     {QStringLiteral("wav"), Reader::Media},   {QStringLiteral("wma"), Reader::Media},
        {QStringLiteral("docx"), Reader::RichText}, {QStringLiteral("odt"), Reader::RichText}, {QStringLiteral("rtf"), Reader::RichText},
        {QStringLiteral("doc"), Reader::RichText},  {QStringLiteral("pages"), Reader::IWork},
    };
    const auto found = readers.constFind(suffix.toLower());
    return found == readers.cend() ? std::nullopt : std::optional(*found);
}

// The body, or the failure's words.
QString outcome(const std::function<ContentExtractor::Body()> &read, ContentExtractor::Body &body)
{
    // When read throws, the assignment never happens and body keeps what it held, here an empty
    // Body. Only ReaderError becomes words; another exception leaves this function.
    try {
        body = read();
        return QStringLiteral("read");
    } catch (const ReaderError &error) {
        return error.text();
    }
}

// Must have a case for every reader in the table of readerFor; one without a case ends the whole
// test run in qFatal.
ContentExtractor::Body inProcess(Reader reader, const QString &path)
{
    switch (reader) {
    case Reader::PDF: return Readers::pdf(path);
    case Reader::Image: return Readers::image(path);
    case Reader::Media: return Readers::media(path);
    case Reader::IWork: return Readers::iWork(path);
    case Reader::RichText: return Readers::richText(path);
    default: qFatal("no reader");
    }
}

} // namespace

class ConfinedReadsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Folders are listed beside files because a document may itself be a folder. The reader
    // travels as an int column and is cast back in sameAsUnconfined.
    void sameAsUnconfined_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("reader");
        for (const QString &folder : {QStringLiteral("extract"), QStringLiteral("extract/realworld"), QStringLiteral("images")}) {
            const QDir dir(TestSupport::fixture(folder));
            for (const QFileInfo &file : dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
                // The memory bombs depend on the helper's address-space cap (tst_realworld).
                if (file.fileName().contains(QLatin1String("bomb")) || file.fileName().contains(QLatin1String("oversized")))
                    continue;
                if (const auto reader = readerFor(file.suffix()))
                    QTest::newRow(qPrintable(folder + QLatin1Char('/') + file.fileName())) << file.filePath() << int(*reader);
            }
        }
    }
    void sameAsUnconfined()
    {
        QFETCH(QString, path);
        QFETCH(int, reader);
        // Static, so that the rows share one ReaderProcess object instead of making one each.
        static ReaderProcess helper(ReaderProcess::defaultProgram());
        ContentExtractor::Body confined, unconfined;
        const QString confinedOutcome
            = outcome([&] { return helper.call({Reader(reader), path}, CancellationToken(), 60s); }, confined);
        const QString unconfinedOutcome = outcome([&] { return inProcess(Reader(reader), path); }, unconfined);
        // Compared first, because two failed reads leave two empty bodies that would agree on
        // everything below. Only the words tell a failure from an empty result, or one failure
        // from another.
        QCOMPARE(confinedOutcome, unconfinedOutcome);
        QCOMPARE(confined.text, unconfined.text);
        QCOMPARE(confined.details, unconfined.details);
        QCOMPARE(confined.thumbnail, unconfined.thumbnail);
    }
};

QTEST_MAIN(ConfinedReadsTest)
#include "tst_confinedreads.moc"

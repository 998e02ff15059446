/*
 * Drives OnDeviceSummariser through fake models, so the gating, prompt building, reply trimming
 * and failure handling of describe() are tested without a real model. A test installs a fake with
 * setModel(), awaits describe() on a made-up excerpt, then checks the result and what the fake
 * recorded in the variables below. The installed model and those variables outlive a single test,
 * so init() runs first to clear the model and the request count.
 */
#include "Extract/OnDeviceSummariser.h"
#include "Runtime/Text.h"
#include "TestSupport.h"

#include <QTest>

using TestSupport::await;

namespace {

ExtractedContent withExcerpt(const QString &excerpt)
{
    ExtractedContent content;
    content.name = QStringLiteral("invoice.pdf");
    content.kind = QStringLiteral("PDF document");
    content.excerpt = excerpt;
    return content;
}

// Written by answer() on each request. Only the count is reset between tests, so read the other
// three only after a request made in the same test.
QString lastPrompt;
QString lastInstructions;
int lastTokenLimit = 0;
int requests = 0;

// Takes its strings by value so that they live in the coroutine frame and don't depend on the
// calling lambda or its arguments.
QCoro::Task<QString> answer(QString instructions, QString prompt, int maxTokens, QString reply)
{
    ++requests;
    lastInstructions = instructions;
    lastPrompt = prompt;
    lastTokenLimit = maxTokens;
    co_return reply;
}

QCoro::Task<QString> failing(QString, QString, int)
{
    // The co_return below is never reached, but it makes this function a coroutine: the exception
    // is kept in the task and rethrown when awaited, not thrown at the call.
    throw std::runtime_error("model error");
    co_return QString();
}

// A model that answers `reply` to everything.
OnDeviceSummariser::Model model(const QString &reply)
{
    return {[] { return OnDeviceSummariser::Availability::makeAvailable(); },
            [reply](QString instructions, QString prompt, int maxTokens) { return answer(instructions, prompt, maxTokens, reply); }};
}

} // namespace

class OnDeviceSummariserTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        OnDeviceSummariser::setModel({});
        requests = 0;
    }

    void unavailableHere()
    {
        const auto availability = OnDeviceSummariser::availability();
        QVERIFY(!availability.available);
        QCOMPARE(availability.reason, QStringLiteral("No on-device model is available on this computer."));
        // 100 characters is well over the 40 needed, so the empty result comes from the absent
        // model and not from a short excerpt.
        QCOMPARE(await(OnDeviceSummariser::describe(withExcerpt(QString(100, QLatin1Char('a'))))), std::optional<QString>());
    }

    void unavailableModelIsNotAsked()
    {
        OnDeviceSummariser::Model downloading = model(QStringLiteral("x"));
        downloading.availability = [] { return OnDeviceSummariser::Availability::unavailable(QStringLiteral("The on-device model is still downloading.")); };
        OnDeviceSummariser::setModel(downloading);
        QCOMPARE(OnDeviceSummariser::availability().reason, QStringLiteral("The on-device model is still downloading."));
        QCOMPARE(await(OnDeviceSummariser::describe(withExcerpt(QString(100, QLatin1Char('a'))))), std::optional<QString>());
        QCOMPARE(requests, 0);
    }

    void instructionsAreExact()
    {
        QCOMPARE(Text::length(OnDeviceSummariser::instructions), qsizetype(206));
    }

    void shortExcerptIsNotSent_data()
    {
        QTest::addColumn<QString>("excerpt");
        QTest::addColumn<bool>("sent");
        // 43 characters raw but 39 once the outer white space is gone, so the minimum applies to
        // the collapsed text; the next row shows that exactly 40 is enough.
        QTest::newRow("39 after collapsing") << QStringLiteral("  ") + QString(39, QLatin1Char('a')) + QStringLiteral("\n\n") << false;
        QTest::newRow("40") << QString(40, QLatin1Char('a')) << true;
    }
    void shortExcerptIsNotSent()
    {
        QFETCH(QString, excerpt);
        QFETCH(bool, sent);
        OnDeviceSummariser::setModel(model(QStringLiteral("An invoice.")));
        const auto description = await(OnDeviceSummariser::describe(withExcerpt(excerpt)));
        QCOMPARE(requests, sent ? 1 : 0);
        QCOMPARE(description.has_value(), sent);
    }

    void promptCarriesNameKindAnd1200Characters()
    {
        OnDeviceSummariser::setModel(model(QStringLiteral(" An invoice from a web host.\n")));
        const QString excerpt = QStringLiteral("word\t").repeated(1000); // 5000 characters
        const auto description = await(OnDeviceSummariser::describe(withExcerpt(excerpt)));
        QCOMPARE(description, std::optional<QString>(QStringLiteral("An invoice from a web host.")));
        QCOMPARE(lastInstructions, OnDeviceSummariser::instructions);
        QCOMPARE(lastTokenLimit, 60);
        // White space is collapsed before the cut to 1200, so the limit counts characters the
        // model really sees.
        const QString expected = QStringLiteral("File name: invoice.pdf\nKind: PDF document\nContent excerpt:\n")
            + Text::prefix(ExtractedContent::collapse(excerpt), 1200);
        QCOMPARE(lastPrompt, expected);
    }

    void answers_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<std::optional<QString>>("expected");
        // A reply that is empty after trimming counts as no description, not as an empty string.
        QTest::newRow("blank") << QStringLiteral(" \n\t ") << std::optional<QString>();
        QTest::newRow("250 characters cut to 200, no marker") << QString(250, QLatin1Char('d')) << std::optional<QString>(QString(200, QLatin1Char('d')));
    }
    void answers()
    {
        QFETCH(QString, reply);
        QFETCH(std::optional<QString>, expected);
        OnDeviceSummariser::setModel(model(reply));
        QCOMPARE(await(OnDeviceSummariser::describe(withExcerpt(QString(50, QLatin1Char('a'))))), expected);
    }

    void failureGivesNothing()
    {
        OnDeviceSummariser::Model broken = model(QString());
        // Only respond is replaced; the model still reports itself available, so describe() gets
        // as far as the throwing call and must turn the exception into an empty result.
        broken.respond = [](QString i, QString p, int m) { return failing(i, p, m); };
        OnDeviceSummariser::setModel(broken);
        QCOMPARE(await(OnDeviceSummariser::describe(withExcerpt(QString(50, QLatin1Char('a'))))), std::optional<QString>());
    }
};

QTEST_GUILESS_MAIN(OnDeviceSummariserTest)
#include "tst_ondevicesummariser.moc"

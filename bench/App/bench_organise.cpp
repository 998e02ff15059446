// Times an Organise run of 2,000 loose items beside 20 folders, the fake Messages API on 127.0.0.1
// answering every request at once by filing each item into one of the folders. The items are
// summarised beforehand, so no reader is timed. Beside it, in the same go, the floor of the same
// work: one listing of the folder and of each of its folders, and the very same requests sent
// back to back through the same transport. The engine's own time is the run less that floor.
//
// Run inside a test session (keyring, bus):  scripts/session.sh build/bench/App/bench_organise

#include "../../tests/App/EngineHarness.h"

#include "AI/NetworkTransport.h"
#include "Core/FileActor.h"
#include "Platform/FileSystem.h"
#include "Watch/FolderScanner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int itemCount = 2'000;
constexpr int folderCount = 20;
constexpr int rounds = 3;
const QString organiseTool = u"submit_reorganise_plan"_s;

QString folderName(int i)
{
    return u"Category %1"_s.arg(i % folderCount + 1);
}

// Waits in a real event loop until the run in the slot has ended.
void waitForRun(Organiser &organiser)
{
    QEventLoop loop;
    QObject::connect(&organiser, &Organiser::manualRunActiveChanged, &loop, [&] {
        if (!organiser.isManualRunActive())
            loop.quit();
    });
    if (organiser.isManualRunActive())
        loop.exec();
}

// Files every loose item of a request into one of the folders, as a model would.
QJsonObject fileEverything(const FakeMessagesAPI::Call &call)
{
    if (call.tool != organiseTool)
        return FakeMessagesAPI::describeAll(call);
    QJsonArray moves;
    int next = 0;
    for (const QString &id : FakeMessagesAPI::ids(call.text, u"i"_s)) {
        moves.append(QJsonObject{{"item_id", id}, {"destination", folderName(next++)}, {"new_folder", false},
                                 {"new_folder_description", ""}, {"reason", "Belongs with the others."}});
    }
    return {{"folder_changes", QJsonArray()}, {"moves", moves}, {"leave_in_place", QJsonArray()}};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The floor: the folder and its folders listed once, and the run's requests sent again as they were.
QCoro::Task<void> floorOfTheRun(QString folder, std::vector<QByteArray> bodies)
{
    auto list = [folder] {
        std::size_t entries = FolderScanner::scanTopLevel(folder).size();
        for (int f = 0; f < folderCount; ++f)
            entries += FolderScanner::scanTopLevel(Path::join(folder, folderName(f))).size();
        return entries;
    };
    co_await FileActor::shared().run(list);
    NetworkTransport transport;
    for (const QByteArray &body : bodies) {
        HTTPRequest request;
        request.url = MessagesAPI::endpoint();
        request.headers = {{"content-type", "application/json"}, {"x-api-key", "sk-test-key"}};
        request.body = body;
        request.timeout = std::chrono::seconds(300);
        const HTTPResponse response = co_await transport.data(request, {});
        if (response.status != 200)
            qFatal("the fake API answered %d", response.status);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    EngineHarness engine;
    const QString folder = engine.watched.path();
    for (int f = 0; f < folderCount; ++f) {
        for (int k = 0; k < 3; ++k)
            engine.watched.write(folderName(f) + u"/kept %1.pdf"_s.arg(k), "%PDF-1.4\n");
    }
    for (int i = 0; i < itemCount; ++i)
        engine.watched.write(u"Download %1.pdf"_s.arg(i), "%PDF-1.4\n%bench\n");

    TestSupport::await(engine.organiser->start(folder));
    engine.organiser->setPaused(true); // no pass between the runs
    for (int f = 0; f < folderCount; ++f)
        TestSupport::await(engine.cache->setFolderNote(folderName(f), u"Things of kind %1."_s.arg(f + 1), true));
    for (const ScannedItem &item : FolderScanner::scanTopLevel(folder)) {
        if (item.isFolder())
            continue;
        ExtractedContent content;
        content.kind = u"PDF document"_s;
        content.name = item.name;
        content.size = item.size;
        content.excerpt = u"Invoice for services rendered in the month, with the amount due and the payment terms."_s;
        TestSupport::await(engine.cache->saveSummary(item, content, true));
    }
    engine.organiser->confirm = [](Organiser::Confirmation) -> QCoro::Task<bool> { co_return true; };
    engine.api.answer = fileEverything;

    std::vector<double> runs;
    std::vector<double> floors;
    qsizetype requests = 0;
    std::size_t accepted = 0;
    for (int round = 0; round < rounds; ++round) {
        const qsizetype before = engine.api.calls.size();
        QElapsedTimer timer;
        timer.start();
        engine.organiser->startReorganise();
        waitForRun(*engine.organiser);
        runs.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!engine.organiser->latestPlan())
            qFatal("no plan: %s", qPrintable(engine.organiser->phase().text));
        accepted = engine.organiser->latestPlan()->accepted.size();

        std::vector<QByteArray> bodies;
        for (qsizetype c = before; c < engine.api.calls.size(); ++c)
            bodies.push_back(engine.api.calls[c].rawBody);
        requests = qsizetype(bodies.size());
        timer.restart();
        TestSupport::await(floorOfTheRun(folder, bodies));
        floors.push_back(double(timer.nsecsElapsed()) / 1e6);
    }

    const double run = median(runs);
    const double floor = median(floors);
    std::printf("Organise of %d loose items beside %d folders, summarised beforehand (median of %d rounds)\n", itemCount,
                folderCount, rounds);
    std::printf("  requests sent:                          %5lld  (goal: 20)\n", static_cast<long long>(requests));
    std::printf("  moves in the plan:                      %5zu\n", accepted);
    std::printf("  whole run:                           %8.1f ms\n", run);
    std::printf("  floor (listings + the same requests): %8.1f ms\n", floor);
    std::printf("  engine's own time (run - floor):     %8.1f ms  (goal: under 2000 ms)\n", run - floor);
    return 0;
}

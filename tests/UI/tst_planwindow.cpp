// The plan preview window, offscreen, over a real model whose organiser watches a real folder:
// ticks, Select All and None, Move with part of the plan ticked (a "reviewed" run, then the
// window closes), Discard, Plan Again and Stop, Return that moves nothing until the person has
// turned to the window, and a folder listing that arrives for a plan no longer shown.

#include "../App/ModelHarness.h"
#include "BoxEdge.h"
#include "FocusRing.h"
#include "ShownLine.h"

#include "Plan/PlanValidator.h"
#include "Runtime/Text.h"
#include "UI/Common/OutsideText.h"
#include "UI/Common/Symbols.h"
#include "UI/Plan/AfterColumn.h"
#include "UI/Plan/BeforeColumn.h"
#include "UI/Plan/PlanRows.h"
#include "UI/Plan/PlanWindow.h"
#include "UI/Plan/SelectionBar.h"

#include "Platform/FileSystem.h"
#include "Core/FileActor.h"
#include "Watch/FolderScanner.h"

#include <QAccessible>
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPromise>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStyle>
#include <QTextDocument>
#include <QTest>
#include <QTreeWidgetItemIterator>

#include <QCoro/QCoroFuture>

#include <memory>

namespace {

using Move = std::pair<QString, QString>; // item name → destination

// A plan of new items over files that exist at the folder's top level.
ValidatedPlan planFor(const QString &folder, const QList<Move> &moves)
{
    ValidatedPlan plan;
    const std::vector<ScannedItem> items = FolderScanner::scanTopLevel(folder);
    for (const auto &[name, destination] : moves) {
        const auto item = std::find_if(items.begin(), items.end(), [&](const ScannedItem &i) { return i.name == name; });
        ValidatedPlan::Move move;
        move.itemKey = item != items.end() ? item->key() : name;
        move.itemName = name;
        move.sourcePath = item != items.end() ? item->url : folder + "/" + name;
        move.destination = destination;
        move.createsFolder = true;
        move.reason = "Belongs with " + destination + ".";
        plan.accepted.push_back(move);
        plan.newFolders.insert(destination, "Things of that kind.");
    }
    return plan;
}

// A plan of `count` moves that need no files (the window only shows it).
ValidatedPlan planOfMoves(int count, const QString &destination = "Docs/Sub")
{
    ValidatedPlan plan;
    for (int i = 0; i < count; ++i) {
        ValidatedPlan::Move move;
        move.itemKey = QStringLiteral("key-%1").arg(i);
        move.itemName = QStringLiteral("file %1.txt").arg(i);
        move.destination = destination;
        plan.accepted.push_back(move);
    }
    return plan;
}

// A plan in which the model's words and the names it carries are all `text`: reasons, a folder
// change's target and reason, a new folder's name and description, a refused destination, a note
// and a refusal that quote a name (the validator's own sentences), an item left in place and an
// item the model never mentioned.
ValidatedPlan planSaying(const QString &text)
{
    using Change = ValidatedPlan::FolderChange;
    ValidatedPlan plan;
    plan.folderChanges.push_back({QStringLiteral("Old"), Change::Action::Rename, text, text, false, text});
    plan.folderChanges.push_back({text, Change::Action::Merge, QStringLiteral("Docs"), text, true, text});
    ValidatedPlan::Move named;
    named.itemKey = QStringLiteral("key-0");
    named.itemName = text;
    named.currentFolder = text;
    named.destination = QStringLiteral("Docs");
    named.reason = text;
    named.notes = {PlanValidator::Texts::nameTaken(text)};
    plan.accepted.push_back(named);
    ValidatedPlan::Move intoNew;
    intoNew.itemKey = QStringLiteral("key-1");
    intoNew.itemName = QStringLiteral("plain.txt");
    intoNew.destination = QStringLiteral("Docs/") + text;
    intoNew.createsFolder = true;
    intoNew.reason = text;
    plan.accepted.push_back(intoNew);
    plan.newFolders.insert(intoNew.destination, text);
    ValidatedPlan::Rejected unknown;
    unknown.itemID = text;
    unknown.destination = text;
    unknown.reason = QStringLiteral("“%1” leads outside the folder.").arg(text);
    plan.rejected.push_back(unknown);
    ValidatedPlan::Rejected refused;
    refused.itemID = QStringLiteral("i1");
    refused.itemName = text;
    refused.destination = text;
    refused.reason = text;
    plan.rejected.push_back(refused);
    ValidatedPlan::Rejected intoItem = refused;
    intoItem.itemID = QStringLiteral("i2");
    intoItem.reason = PlanValidator::Texts::existingItem(text);
    plan.rejected.push_back(intoItem);
    plan.leftInPlace.push_back({QStringLiteral("key-2"), text, text, false});
    plan.unaddressed = {text};
    return plan;
}

using ShownLine::shownToolTip;

// Every text a row of `tree` shows, reads out or holds for its tool tip, with the number of lines
// the row means it to have, named for a failure message.
struct RowText
{
    QString where;
    QString text;
    qsizetype lines = 1;
};
QList<RowText> rowTexts(QTreeWidget *tree)
{
    QList<RowText> texts;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        QTreeWidgetItem *item = *it;
        const QString row = QStringLiteral("row “%1”").arg(item->text(0).left(40));
        const QStringList notes = item->data(0, PlanRows::NotesRole).toStringList();
        const bool move = item->data(0, PlanRows::KindRole).toInt() == int(PlanRows::Kind::Move);
        texts.append({row + QStringLiteral(" text"), item->text(0)});
        texts.append({row + QStringLiteral(" count"), item->text(1)});
        texts.append({row + QStringLiteral(" after its name"), item->data(0, PlanRows::InlineRole).toString()});
        texts.append({row + QStringLiteral(" below its name"), item->data(0, PlanRows::DetailRole).toString()});
        for (const QString &note : notes)
            texts.append({row + QStringLiteral(" note"), note});
        texts.append({row + QStringLiteral(" description"), item->data(0, Qt::AccessibleDescriptionRole).toString()});
        const QString tip = item->toolTip(0);
        // A tool tip of megabytes is a fault of its own; reading it as markup would only be slow.
        texts.append({row + QStringLiteral(" tool tip"), tip.size() > 100000 ? tip : shownToolTip(tip),
                      move ? 1 + notes.size() : 1});
    }
    return texts;
}


QPushButton *bar(PlanWindow &window, QPushButton *SelectionBar::*button)
{
    return window.selectionBar()->*button;
}

// Where a row's check box is drawn, in the list's viewport: on the row's first line.
QRect checkBoxOf(QTreeWidget *tree, QTreeWidgetItem *item)
{
    QStyleOptionViewItem option;
    option.initFrom(tree->viewport());
    option.rect = tree->visualItemRect(item);
    option.rect.setHeight(QFontMetrics(tree->font()).height() + 4);
    option.features |= QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration;
    option.decorationSize = tree->iconSize();
    return tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tree);
}

// Clicks a row's check box where a person would.
void clickCheckBox(QTreeWidget *tree, QTreeWidgetItem *item)
{
    tree->scrollToItem(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, checkBoxOf(tree, item).center());
}

// The strongest contrast any pixel of a widget, as drawn in its window, has with the window's colour.
double strongestContrast(QWidget *widget)
{
    const QImage image = widget->window()->grab(QRect(widget->mapTo(widget->window(), QPoint()), widget->size())).toImage();
    const QColor background = widget->palette().color(QPalette::Window);
    double strongest = 1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            strongest = std::max(strongest, Tint::contrast(image.pixelColor(x, y), background));
    }
    return strongest;
}

QCoro::Task<QStringList> waitFor(QFuture<QStringList> future)
{
    co_return co_await future;
}

// Folder listings held until the test hands each its answer.
struct HeldListings
{
    QList<std::shared_ptr<QPromise<QStringList>>> pending;

    PlanWindow::FolderLister lister()
    {
        return [this](Organiser &) {
            auto promise = std::make_shared<QPromise<QStringList>>();
            promise->start();
            pending.append(promise);
            return waitFor(promise->future());
        };
    }
    void finish(int index, const QStringList &folders)
    {
        pending.at(index)->addResult(folders);
        pending.at(index)->finish();
    }
};

// A plan window over a model started as at launch (watching nothing), whose folder listings wait
// until the test finishes them.
struct HeldPlanWindow
{
    ModelHarness harness;
    AppModel &model = started(harness);
    PlanWindow window{model};
    HeldListings listings;

    HeldPlanWindow() { window.listFolders = listings.lister(); }

private:
    static AppModel &started(ModelHarness &harness)
    {
        AppModel &model = harness.make();
        harness.bootstrap();
        return model;
    }
};

// A model watching one folder that holds a.txt, b.txt and c.txt from before watching began, so
// the organiser never plans them itself: each test hands it the plan it wants shown.
struct WatchedModel
{
    ModelHarness harness;
    TestSupport::Folder watched;
    AppModel *model = nullptr;

    WatchedModel()
    {
        for (const char *name : {"a.txt", "b.txt", "c.txt"})
            watched.write(name, QByteArray("Some text of ") + name);
        harness.store(watched.path(), true);
        model = &harness.make();
        harness.bootstrap();
        // The first pass (which finds nothing new) is over before a test shows its plan.
        QSignalSpy passes(&organiser(), &Organiser::passFinished);
        if (!passes.wait(10000))
            qFatal("the first pass did not end");
    }
    Organiser &organiser() const { return harness.folder(0)->organiser(); }
    PlanWindow *open()
    {
        auto *window = new PlanWindow(*model);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        return window;
    }
};

} // namespace

class PlanWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        for (QWidget *widget : QApplication::topLevelWidgets())
            delete widget;
    }

    void titleAndPlaceholderFollowTheSelectedFolder()
    {
        ModelHarness harness;
        AppModel &model = harness.make();
        harness.bootstrap();
        PlanWindow window(model);
        QCOMPARE(window.windowTitle(), QStringLiteral("Plan Preview"));
        QCOMPARE(window.minimumSize(), QSize(760, 500));
        const auto placeholder = [&window] {
            for (QLabel *label : window.findChildren<QLabel *>()) {
                if (label->text().startsWith("A plan appears") || label->text().startsWith("New items are filed"))
                    return label->text();
            }
            return QString();
        };
        QCOMPARE(placeholder(), QStringLiteral("A plan appears here after new items arrive and are summarised."));

        TestSupport::Folder watched;
        ModelHarness second;
        second.store(watched.path(), false);
        AppModel &filing = second.make();
        second.bootstrap();
        PlanWindow filingWindow(filing);
        QCOMPARE(filingWindow.windowTitle(), "Plan Preview — \u2068" + QFileInfo(watched.path()).fileName() + "\u2069");
        QVERIFY(filingWindow.testAttribute(Qt::WA_ShowWithoutActivating));
        for (QLabel *label : filingWindow.findChildren<QLabel *>()) {
            if (label->text().startsWith("New items are filed"))
                QCOMPARE(label->text(), QStringLiteral("New items are filed automatically. Organise… and Restructure… show a plan here first."));
            QVERIFY(!label->text().startsWith("A plan appears"));
        }
    }

    void tickingAFolderTicksEveryItemBelowIt()
    {
        ModelHarness harness;
        AppModel &model = harness.make();
        harness.bootstrap();
        PlanWindow window(model);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ValidatedPlan plan = planOfMoves(1, "Invoices");
        plan.accepted.push_back(planOfMoves(2, "Invoices/2024").accepted.at(1));
        plan.accepted.push_back(planOfMoves(3, "Invoices/2024").accepted.at(2));
        model.currentOrganiser().setLatestPlan(plan);

        AfterColumn *after = window.afterColumn();
        QTreeWidgetItem *folder = after->folderRow("Invoices");
        QVERIFY(folder);
        QCOMPARE(folder->text(1), QStringLiteral("3"));
        QCOMPARE(folder->checkState(0), Qt::Checked);
        QCOMPARE(after->folderRow("Invoices/2024")->text(1), QStringLiteral("2"));

        // One move unticked below: the folder above is mixed, and a click on it ticks all three.
        after->moveRow("key-2")->setCheckState(0, Qt::Unchecked);
        QCOMPARE(window.selected(), (QSet<QString>{"key-0", "key-1"}));
        QCOMPARE(folder->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(after->folderRow("Invoices/2024")->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(bar(window, &SelectionBar::move)->text(), QStringLiteral("Move 2 Items"));
        QVERIFY(bar(window, &SelectionBar::selectAll)->isEnabled());

        clickCheckBox(after, folder);
        QCOMPARE(window.selected(), (QSet<QString>{"key-0", "key-1", "key-2"}));
        QCOMPARE(folder->checkState(0), Qt::Checked);
        QCOMPARE(after->moveRow("key-2")->checkState(0), Qt::Checked);
        QVERIFY(!bar(window, &SelectionBar::selectAll)->isEnabled());

        // Clicked again, everything below is unticked; the count stays.
        clickCheckBox(after, folder);
        QVERIFY(window.selected().isEmpty());
        QCOMPARE(after->moveRow("key-0")->checkState(0), Qt::Unchecked);
        QCOMPARE(after->folderRow("Invoices/2024")->checkState(0), Qt::Unchecked);
        QCOMPARE(folder->text(1), QStringLiteral("3"));
        QCOMPARE(bar(window, &SelectionBar::move)->text(), QStringLiteral("Move 0 Items"));
        QVERIFY(!bar(window, &SelectionBar::move)->isEnabled());
        QVERIFY(!bar(window, &SelectionBar::selectNone)->isEnabled());
    }

    void selectionBarSumsUpTheTicks()
    {
        ModelHarness harness;
        AppModel &model = harness.make();
        harness.bootstrap();
        PlanWindow window(model);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ValidatedPlan plan = planOfMoves(3);
        plan.folderChanges = {{"Old", ValidatedPlan::FolderChange::Action::Rename, "New", "Clearer.", false, {}},
                              {"A", ValidatedPlan::FolderChange::Action::Merge, "B", "Same thing.", true, {}}};
        plan.rejected = {{QUuid::createUuid(), "i7", std::nullopt, {}, "No such item."},
                         {QUuid::createUuid(), "i8", QString("x.txt"), "Y", "Not allowed."}};
        model.currentOrganiser().setLatestPlan(plan);
        SelectionBar *selection = window.selectionBar();
        QCOMPARE(selection->summary->text(), QStringLiteral("3 of 3 ticked, 2 of 2 folder changes"));
        QCOMPARE(selection->rejected->text(), QStringLiteral("· 2 couldn’t be moved"));
        QVERIFY(!selection->rejected->isHidden());
        QCOMPARE(selection->move->text(), QStringLiteral("Move 3 Items"));

        QTest::mouseClick(selection->selectNone, Qt::LeftButton);
        QCOMPARE(selection->summary->text(), QStringLiteral("0 of 3 ticked, 0 of 2 folder changes"));
        QVERIFY(!selection->move->isEnabled());
        window.afterColumn()->folderChangeRow("Old")->setCheckState(0, Qt::Checked);
        QCOMPARE(window.selectedChanges(), QSet<QString>{"Old"});
        QCOMPARE(selection->move->text(), QStringLiteral("Change 1 Folder"));
        QVERIFY(selection->move->isEnabled());
        window.afterColumn()->moveRow("key-1")->setCheckState(0, Qt::Checked);
        QCOMPARE(selection->move->text(), QStringLiteral("Move 1 Item"));
        QCOMPARE(selection->summary->text(), QStringLiteral("1 of 3 ticked, 1 of 2 folder changes"));

        QTest::mouseClick(selection->selectAll, Qt::LeftButton);
        QCOMPARE(window.afterColumn()->folderChangeRow("A")->checkState(0), Qt::Checked);
        QCOMPARE(window.afterColumn()->moveRow("key-0")->checkState(0), Qt::Checked);
        QVERIFY(!selection->selectAll->isEnabled());

        // Nothing to tick at all: both buttons off, and Move reads 0.
        ValidatedPlan stays;
        stays.leftInPlace = {{"k", "notes.txt", "Already filed."}};
        model.currentOrganiser().setLatestPlan(stays);
        QCOMPARE(selection->summary->text(), QStringLiteral("0 of 0 ticked"));
        QVERIFY(!selection->selectAll->isEnabled());
        QVERIFY(!selection->selectNone->isEnabled());
        QVERIFY(selection->rejected->isHidden());
        QCOMPARE(selection->move->text(), QStringLiteral("Move 0 Items"));
        QVERIFY(!selection->move->isEnabled());
    }

    void afterColumnShowsEverySectionInOrder()
    {
        ModelHarness harness;
        AppModel &model = harness.make();
        harness.bootstrap();
        PlanWindow window(model);
        ValidatedPlan plan = planOfMoves(2, "Invoices");
        plan.accepted.at(1).destination.clear();
        plan.accepted.at(1).currentFolder = "Downloads/Old";
        plan.accepted.at(0).notes = {"A folder of that name exists in another case."};
        plan.accepted.at(0).reason = "Bills go here.";
        plan.newFolders.insert("INVOICES", "Bills and receipts.");
        plan.folderChanges = {{"A", ValidatedPlan::FolderChange::Action::Merge, "B", "Same thing.", true, {}},
                              {"C", ValidatedPlan::FolderChange::Action::Rename, "D", "Clearer.", true, {}}};
        plan.leftInPlace = {{"k", "notes.txt", "Already where it belongs."}};
        plan.rejected = {{QUuid::createUuid(), "i7", std::nullopt, {}, "No such item."}};
        plan.unaddressed = {"odd.bin"};
        model.currentOrganiser().setLatestPlan(plan);

        AfterColumn *after = window.afterColumn();
        QCOMPARE(after->sectionTitles(), (QStringList{"Folder changes", "New layout", "Stays where it is",
                                                      "Couldn’t be moved", "No decision from Claude"}));
        QCOMPARE(after->folderChangeRow("A")->text(0), QStringLiteral("Merge “\u2068A\u2069” into “\u2068B\u2069” (new)"));
        QCOMPARE(after->folderChangeRow("C")->text(0), QStringLiteral("Rename “\u2068C\u2069” to “\u2068D\u2069”"));
        QCOMPARE(after->folderChangeRow("A")->toolTip(0), QStringLiteral("Same thing."));
        // A folder proposed as new under another letter case is still new, with its description.
        QTreeWidgetItem *invoices = after->folderRow("Invoices");
        QVERIFY(invoices->data(0, PlanRows::BadgeRole).toBool());
        QCOMPARE(invoices->data(0, PlanRows::InlineRole).toString(), QStringLiteral("Bills and receipts."));
        QCOMPARE(invoices->toolTip(0), QStringLiteral("Bills and receipts."));
        // The move without a destination follows the folders, with where it comes from.
        QTreeWidgetItem *layout = after->topLevelItem(1);
        QCOMPARE(layout->child(layout->childCount() - 1), after->moveRow("key-1"));
        QCOMPARE(after->moveRow("key-1")->data(0, PlanRows::InlineRole).toString(), QStringLiteral("from \u2068Downloads/Old\u2069"));
        QCOMPARE(after->moveRow("key-0")->data(0, PlanRows::NotesRole).toStringList().size(), 1);
        QCOMPARE(after->topLevelItem(3)->child(0)->text(0), QStringLiteral("Unknown item “\u2068i7\u2069”"));
        // Reasons and notes are cut to one line in the list; the tool tip holds them whole.
        QCOMPARE(after->topLevelItem(3)->child(0)->toolTip(0), QStringLiteral("No such item."));
        QCOMPARE(after->moveRow("key-0")->toolTip(0), QStringLiteral("Bills go here.\nA folder of that name exists in another case."));
        QCOMPARE(after->moveRow("key-1")->toolTip(0), QString());
        QCOMPARE(after->topLevelItem(4)->child(0)->toolTip(0), QStringLiteral("Left where it is."));
    }

    void treeStartsOpenUpToFortyMoves_data()
    {
        QTest::addColumn<int>("moves");
        QTest::addColumn<bool>("open");
        QTest::newRow("40") << 40 << true;
        QTest::newRow("41") << 41 << false;
    }

    void treeStartsOpenUpToFortyMoves()
    {
        QFETCH(int, moves);
        QFETCH(bool, open);
        ModelHarness harness;
        AppModel &model = harness.make();
        harness.bootstrap();
        PlanWindow window(model);
        model.currentOrganiser().setLatestPlan(planOfMoves(moves));
        QCOMPARE(window.expanded(), (open ? QSet<QString>{"Docs", "Docs/Sub"} : QSet<QString>()));
        QCOMPARE(window.afterColumn()->folderRow("Docs/Sub")->isExpanded(), open);
    }

    void moveAppliesOnlyTheTickedPartAsAReviewedRunAndCloses()
    {
        WatchedModel watched;
        Organiser &organiser = watched.organiser();
        PlanWindow *view = watched.open();
        QPointer<PlanWindow> window(view);
        organiser.setLatestPlan(planFor(watched.watched.path(), {{"a.txt", "Notes"}, {"b.txt", "Notes"}, {"c.txt", "Notes"}}));
        QCOMPARE(view->selected().size(), 3);
        const QString bKey = organiser.latestPlan()->accepted.at(1).itemKey;
        view->afterColumn()->moveRow(bKey)->setCheckState(0, Qt::Unchecked);

        QTest::mouseClick(view->selectionBar()->move, Qt::LeftButton);
        QVERIFY(view->isApplying());
        QVERIFY(!view->selectionBar()->move->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 10000);

        const QString root = watched.watched.path();
        QVERIFY(FileSystem::exists(root + "/Notes/a.txt"));
        QVERIFY(FileSystem::exists(root + "/Notes/c.txt"));
        QVERIFY(FileSystem::exists(root + "/b.txt"));
        QVERIFY(!FileSystem::exists(root + "/Notes/b.txt"));
        QVERIFY(organiser.lastRun());
        QCOMPARE(organiser.lastRun()->mode, ActivityMode::Reviewed);
        QCOMPARE(organiser.lastRun()->moves().size(), std::size_t(2));
        QVERIFY(!organiser.latestPlan());
    }

    void moveRefusedWhileAnotherApplyRunsKeepsTheWindowOpen()
    {
        WatchedModel watched;
        Organiser &organiser = watched.organiser();
        PlanWindow *view = watched.open();
        QPointer<PlanWindow> window(view);
        const ValidatedPlan plan = planFor(watched.watched.path(), {{"a.txt", "Notes"}});
        organiser.setLatestPlan(plan);

        // Another apply holds the organiser: this Move is refused with the plan still waiting.
        QSemaphore gate;
        auto held = [&gate] { gate.acquire(); };
        FileActor::shared().submit(held);
        QCoro::Task<std::optional<RunSnapshot>> other = organiser.apply(plan, {}, {}, ActivityMode::Reviewed);
        QTest::mouseClick(view->selectionBar()->move, Qt::LeftButton);
        QVERIFY(!window.isNull());
        QVERIFY(!view->isApplying());
        QVERIFY(view->selectionBar()->move->isEnabled());
        gate.release();
        TestSupport::await(std::move(other));
        QVERIFY(FileSystem::exists(watched.watched.path() + "/a.txt"));
    }

    void discardClearsThePlanMovesNothingAndCloses()
    {
        WatchedModel watched;
        Organiser &organiser = watched.organiser();
        PlanWindow *view = watched.open();
        QPointer<PlanWindow> window(view);
        organiser.setLatestPlan(planFor(watched.watched.path(), {{"a.txt", "Notes"}}));
        QCOMPARE(watched.model->badgeCount(), 0); // set directly, so not yet counted
        organiser.onPlanChanged();
        QCOMPARE(watched.model->badgeCount(), 1);

        QTest::mouseClick(view->selectionBar()->discard, Qt::LeftButton);
        QVERIFY(!organiser.latestPlan());
        QCOMPARE(watched.model->badgeCount(), 0);
        QTRY_VERIFY(window.isNull());
        QVERIFY(FileSystem::exists(watched.watched.path() + "/a.txt"));
        QVERIFY(!organiser.lastRun());
    }

    void planAgainAsksForANewPlanAndStopEndsIt()
    {
        WatchedModel watched;
        Organiser &organiser = watched.organiser();
        PlanWindow *view = watched.open();
        QPointer<PlanWindow> window(view);
        ValidatedPlan plan = planFor(watched.watched.path(), {{"a.txt", "Notes"}});
        plan.mode = ValidatedPlan::Mode::Reorganise;
        organiser.setLatestPlan(plan);
        SelectionBar *selection = view->selectionBar();
        QVERIFY(!selection->planAgain->isHidden());
        QVERIFY(selection->stop->isHidden());

        const double undimmed = strongestContrast(view->afterColumn());
        // The run waits for the file actor, which the test holds until it has seen the dimming.
        QSemaphore gate;
        auto held = [&gate] { gate.acquire(); };
        FileActor::shared().submit(held);
        QTest::mouseClick(selection->planAgain, Qt::LeftButton);
        QVERIFY(organiser.isManualRunActive());
        // The plan being replaced is drawn dimmed until the new one comes.
        QTRY_COMPARE(view->columnsOpacity(), 0.45);
        QVERIFY2(strongestContrast(view->afterColumn()) < undimmed * 0.6,
                 qPrintable(QString::number(strongestContrast(view->afterColumn())) + " vs " + QString::number(undimmed)));
        gate.release();
        // While it plans, the old plan stays shown but cannot be moved, and Stop is offered.
        QVERIFY(selection->planAgain->isHidden());
        QVERIFY(!selection->stop->isHidden());
        QCOMPARE(selection->status->text(), QStringLiteral("Planning…"));
        QVERIFY(!selection->move->isEnabled());
        QCOMPARE(organiser.latestPlan()->id, plan.id);

        QTest::mouseClick(selection->stop, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!organiser.isManualRunActive(), 10000);
        QVERIFY(!window.isNull());
        QVERIFY(organiser.latestPlan());
        QVERIFY(selection->stop->isHidden());
        QVERIFY(!selection->planAgain->isHidden());
        QTRY_VERIFY(selection->move->isEnabled());
        QTRY_COMPARE(view->columnsOpacity(), 1.0);
        QCOMPARE(strongestContrast(view->afterColumn()), undimmed);
        QVERIFY(FileSystem::exists(watched.watched.path() + "/a.txt"));
    }

    void returnMovesNothingUntilThePersonTurnsToTheWindow()
    {
        WatchedModel watched;
        Organiser &organiser = watched.organiser();
        PlanWindow *view = watched.open();
        QPointer<PlanWindow> window(view);
        QApplication::setActiveWindow(view);
        QVERIFY(QTest::qWaitForWindowActive(view));
        organiser.setLatestPlan(planFor(watched.watched.path(), {{"a.txt", "Notes"}, {"b.txt", "Notes"}}));
        QVERIFY(!view->isReturnArmed());
        QVERIFY(!view->selectionBar()->move->isDefault());

        // Typing that lands here, Return included, moves nothing.
        QTest::keyClicks(view->afterColumn(), "ls -la");
        QTest::keyClick(view->afterColumn(), Qt::Key_Return);
        QTest::keyClick(view, Qt::Key_Enter);
        QTest::qWait(200);
        QVERIFY(!view->isApplying());
        QVERIFY(organiser.latestPlan());
        QVERIFY(FileSystem::exists(watched.watched.path() + "/a.txt"));

        // Moving the focus with Tab is turning to the window; a new plan asks for it again.
        QTest::keyClick(view->afterColumn(), Qt::Key_Tab);
        QVERIFY(view->isReturnArmed());
        QVERIFY(view->selectionBar()->move->isDefault());
        organiser.setLatestPlan(planFor(watched.watched.path(), {{"a.txt", "Notes"}}));
        QVERIFY(!view->isReturnArmed());

        // A click in the window does too, and then Return moves.
        QTest::mouseClick(view->selectionBar()->summary, Qt::LeftButton);
        QVERIFY(view->isReturnArmed());
        QTest::keyClick(view->afterColumn(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 10000);
        QVERIFY(FileSystem::exists(watched.watched.path() + "/Notes/a.txt"));
        QVERIFY(FileSystem::exists(watched.watched.path() + "/b.txt"));
    }

    void beforeColumnOpensTheFoldersLeadingToAChange()
    {
        HeldPlanWindow ui;
        ValidatedPlan plan = planOfMoves(1, "Archive");
        plan.accepted.at(0).currentFolder = "Projects/2024";
        plan.folderChanges = {{"Old", ValidatedPlan::FolderChange::Action::Rename, "New", "Clearer.", false, {}}};
        ui.model.currentOrganiser().setLatestPlan(plan);

        // Before the folders are listed, everything the plan names is a top item.
        BeforeColumn *before = ui.window.beforeColumn();
        QCOMPARE(before->topLevelItem(0)->text(0), QStringLiteral("Now"));
        QVERIFY(before->topItemRow("file 0.txt"));
        QCOMPARE(before->topItemRow("Old")->toolTip(1), QStringLiteral("Moves in the plan."));

        QCOMPARE(ui.listings.pending.size(), 1);
        ui.listings.finish(0, {"Projects", "Projects/2024", "Old", "Quiet"});
        QTRY_COMPARE(ui.window.existingFolders().size(), 4);
        QCOMPARE(ui.window.beforeExpanded(), (QSet<QString>{"Projects", "Projects/2024", "Old"}));
        QVERIFY(before->folderRow("Projects")->isExpanded());
        QVERIFY(before->folderRow("Projects/2024")->isExpanded());
        QVERIFY(!before->folderRow("Quiet")->isExpanded());
        QCOMPARE(before->folderRow("Projects")->toolTip(1), QString()); // its change lies deeper
        QCOMPARE(before->folderRow("Old")->toolTip(1), QStringLiteral("This folder changes in the plan."));
        QCOMPARE(before->folderRow("Projects/2024")->child(0)->text(0), QStringLiteral("file 0.txt"));
        QVERIFY(!before->topItemRow("file 0.txt"));
    }

    // The change markers are pictures with a tool tip; a screen reader is told what they mean, with
    // the row and in the marker's own cell, and a row without a marker says nothing of a change.
    void beforeColumnMarkersAreReadOut()
    {
        HeldPlanWindow ui;
        ValidatedPlan plan = planOfMoves(1, "Archive");
        plan.accepted.at(0).currentFolder = "Projects";
        plan.folderChanges = {{"Old", ValidatedPlan::FolderChange::Action::Rename, "New", "Clearer.", false, {}}};
        ui.model.currentOrganiser().setLatestPlan(plan);
        ui.listings.finish(0, {"Projects", "Old", "Quiet"});
        QTRY_COMPARE(ui.window.existingFolders().size(), 3);

        // The cells as the accessibility tree offers them, by the row's name: its description and
        // the name of the cell beside it.
        QAccessibleInterface *tree = QAccessible::queryAccessibleInterface(ui.window.beforeColumn());
        QVERIFY(tree);
        QHash<QString, QPair<QString, QString>> read;
        for (int i = 0; i + 1 < tree->childCount(); ++i) {
            QAccessibleInterface *cell = tree->child(i);
            QAccessibleInterface *beside = tree->child(i + 1);
            if (cell && beside && cell->role() == QAccessible::TreeItem)
                read.insert(cell->text(QAccessible::Name),
                            {cell->text(QAccessible::Description), beside->text(QAccessible::Name)});
        }
        using Read = QPair<QString, QString>;
        QCOMPARE(read.value("Old"), Read("This folder changes in the plan.", "This folder changes in the plan."));
        QCOMPARE(read.value("file 0.txt"), Read("Moves in the plan.", "Moves in the plan."));
        QCOMPARE(read.value("Projects"), Read()); // its change lies deeper
        QCOMPARE(read.value("Quiet"), Read());
    }

    // What the After list draws around a row's name (the "from …", the "NEW" badge and the new
    // folder's description, the reason below, the warnings) a screen reader hears as the row's
    // description.
    void afterColumnDetailsAreReadOut()
    {
        HeldPlanWindow ui;
        ValidatedPlan plan = planOfMoves(2, "Invoices");
        plan.accepted.at(0).currentFolder = "Old";
        plan.accepted.at(0).reason = "An invoice.";
        plan.accepted.at(0).notes = {"A folder of that name exists in another case.", "Renamed to avoid a clash"};
        plan.accepted.at(1).reason = "Also an invoice";
        plan.newFolders.insert("Invoices", "Bills to pay.");
        plan.accepted.push_back(planOfMoves(3, "Archive").accepted.at(2));
        plan.folderChanges = {{"A", ValidatedPlan::FolderChange::Action::Rename, "B", "Clearer.", false, {}}};
        plan.leftInPlace = {{"k-left", "Scans", "Already sorted.", true}};
        plan.rejected = {{QUuid::createUuid(), "i7", QString("x.txt"), "Y", "Not allowed."}};
        plan.unaddressed = {"odd.bin"};
        ui.model.currentOrganiser().setLatestPlan(plan);
        ui.listings.finish(0, {});
        ui.window.afterColumn()->expandAll();

        QAccessibleInterface *tree = QAccessible::queryAccessibleInterface(ui.window.afterColumn());
        QVERIFY(tree);
        QHash<QString, QString> heard;
        for (int i = 0; i < tree->childCount(); ++i) {
            QAccessibleInterface *cell = tree->child(i);
            if (cell && cell->role() == QAccessible::TreeItem && !cell->text(QAccessible::Name).isEmpty())
                heard.insert(cell->text(QAccessible::Name), cell->text(QAccessible::Description));
        }
        QCOMPARE(heard.value("file 0.txt"),
                 "from \u2068Old\u2069. An invoice. A folder of that name exists in another case. Renamed to avoid a clash");
        QCOMPARE(heard.value("file 1.txt"), "Also an invoice");
        QCOMPARE(heard.value("Invoices"), "New folder. Bills to pay.");
        QCOMPARE(heard.value("Archive"), QString()); // an existing folder: nothing drawn beside it
        QCOMPARE(heard.value(QStringLiteral("Rename “\u2068A\u2069” to “\u2068B\u2069”")), "Clearer.");
        QCOMPARE(heard.value("Scans"), "Already sorted.");
        QCOMPARE(heard.value(QStringLiteral("\u2068x.txt\u2069 → \u2068Y\u2069")), "Not allowed.");
        QCOMPARE(heard.value("odd.bin"), "Left where it is.");
    }

    // A folder the plan leaves where it is shows once in each list, as a folder.
    void foldersThatStayAreListedOnceAsFolders()
    {
        HeldPlanWindow ui;
        ValidatedPlan plan;
        plan.leftInPlace = {{"k-scans", "Scans", "Already sorted.", true}, {"k-tax", "Taxes", "A folder of its own.", true},
                            {"k-note", "note.txt", "Fine here.", false}};
        ui.model.currentOrganiser().setLatestPlan(plan);
        ui.listings.finish(0, {"Scans", "Taxes", "Taxes/2024"});
        QTRY_COMPARE(ui.window.existingFolders().size(), 3);

        QStringList before;
        for (QTreeWidgetItemIterator it(ui.window.beforeColumn()); *it; ++it) {
            const auto kind = PlanRows::Kind((*it)->data(0, PlanRows::KindRole).toInt());
            if (kind != PlanRows::Kind::Section)
                before.append((*it)->text(0) + (kind == PlanRows::Kind::BeforeFolder ? QStringLiteral("/") : QString()));
        }
        QCOMPARE(before, (QStringList{"Scans/", "Taxes/", "2024/", "note.txt"}));

        // In After, each stays under "Stays where it is" with the folder's symbol.
        QTreeWidgetItem *stays = ui.window.afterColumn()->topLevelItem(ui.window.afterColumn()->topLevelItemCount() - 1);
        QCOMPARE(stays->text(0), QStringLiteral("Stays where it is"));
        QCOMPARE(stays->childCount(), 3);
        const auto drawnAs = [](QTreeWidgetItem *item) { return item->icon(0).pixmap(16).toImage(); };
        const QImage folder = PlanRows::symbol(QStringLiteral("folder")).pixmap(16).toImage();
        const QImage doc = PlanRows::symbol(QStringLiteral("doc")).pixmap(16).toImage();
        QVERIFY(folder != doc);
        QCOMPARE(drawnAs(stays->child(0)), folder);
        QCOMPARE(drawnAs(stays->child(1)), folder);
        QCOMPARE(drawnAs(stays->child(2)), doc);
    }

    // Every check box of the After list stands out from its row, so a move someone unticked still
    // shows a box to tick again: light and dark, at 1× and 2×, ticked, unticked and partly ticked,
    // on a plain, an alternate and a selected row.
    void checkBoxesStandOutFromTheirRows_data()
    {
        BoxEdge::schemesAndScales();
    }
    void checkBoxesStandOutFromTheirRows()
    {
        QFETCH(bool, dark);
        QFETCH(int, scale);
        const BoxEdge::Scheme scheme(dark);

        HeldPlanWindow ui;
        ValidatedPlan plan = planOfMoves(2, "Invoices");
        plan.accepted.push_back(planOfMoves(3, "Notes").accepted.at(2));
        ui.model.currentOrganiser().setLatestPlan(plan);
        ui.listings.finish(0, {});
        ui.window.resize(900, 600);
        ui.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        AfterColumn *after = ui.window.afterColumn();
        after->folderRow("Invoices")->setExpanded(true);
        after->moveRow("key-0")->setCheckState(0, Qt::Unchecked);
        after->moveRow("key-2")->setCheckState(0, Qt::Unchecked);
        const QList<QPair<const char *, QTreeWidgetItem *>> rows = {
            {"a partly ticked folder", after->folderRow("Invoices")},
            {"an unticked move", after->moveRow("key-0")},
            {"a ticked move", after->moveRow("key-1")},
            {"an unticked folder", after->folderRow("Notes")},
        };
        QCOMPARE(rows.at(0).second->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(rows.at(1).second->checkState(0), Qt::Unchecked);
        QCOMPARE(rows.at(2).second->checkState(0), Qt::Checked);
        QCOMPARE(rows.at(3).second->checkState(0), Qt::Unchecked);

        // The window never selects a row; a row that is selected anyway (the style's selection
        // colour behind the box) must keep its box visible too.
        {
            const QSignalBlocker quiet(after);
            for (const auto &[what, item] : rows)
                item->setFlags(item->flags() | Qt::ItemIsSelectable);
        }
        for (bool selected : {false, true}) {
            after->setSelectionMode(selected ? QAbstractItemView::MultiSelection : QAbstractItemView::NoSelection);
            for (const auto &[what, item] : rows)
                item->setSelected(selected);
            QCOMPARE(after->selectedItems().size(), selected ? rows.size() : 0);
            const QImage image = BoxEdge::drawn(after->viewport(), scale);
            BoxEdge::keep(image, QStringLiteral("plan-boxes-%1-%2x%3.png")
                                     .arg(dark ? "dark" : "light")
                                     .arg(scale)
                                     .arg(selected ? "-selected" : ""));
            for (const auto &[what, item] : rows) {
                const double ratio = BoxEdge::weakestContrast(image, checkBoxOf(after, item), scale);
                QVERIFY2(ratio >= Tint::controlContrast,
                         qPrintable(QStringLiteral("%1%2: the box's edge is %3:1 against the row")
                                        .arg(QString::fromLatin1(what), selected ? QStringLiteral(", selected") : QString())
                                        .arg(ratio, 0, 'f', 2)));
            }
        }
    }

    // What the model writes and the names it carries reach the rows of both lists, their tool tips
    // and what a screen reader hears of them as one bounded line each, and none of them turns the
    // words of the row's own sentence around: a megabyte, line breaks, a forged item line, control
    // and direction characters, markup and modified marks.
    void outsideTextKeepsToItsPlaceInTheRows_data()
    {
        QTest::addColumn<QString>("text");
        for (const auto &[name, text] : ShownLine::hostileTexts(false))
            QTest::newRow(name) << text;
    }
    void outsideTextKeepsToItsPlaceInTheRows()
    {
        QFETCH(QString, text);
        HeldPlanWindow ui;
        ui.model.currentOrganiser().setLatestPlan(planSaying(text));
        ui.listings.finish(0, {QStringLiteral("Old"), text});
        ui.window.resize(900, 600);
        ui.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        for (QTreeWidget *tree : {static_cast<QTreeWidget *>(ui.window.afterColumn()), static_cast<QTreeWidget *>(ui.window.beforeColumn())}) {
            const QList<RowText> texts = rowTexts(tree);
            QVERIFY(texts.size() > 10);
            for (const RowText &shown : texts) {
                const QString wrong = ShownLine::problem(shown.text, shown.lines);
                QVERIFY2(wrong.isEmpty(), qPrintable(tree->accessibleName() + QStringLiteral(", ") + shown.where + QStringLiteral(": ") + wrong));
            }
        }
        // Every name and word the model chose inside a sentence of the row's own stands in an isolate.
        QTreeWidgetItem *rename = ui.window.afterColumn()->folderChangeRow(QStringLiteral("Old"));
        QVERIFY(rename);
        QCOMPARE(rename->text(0), QStringLiteral("Rename “\u2068Old\u2069” to “\u2068%1\u2069”").arg(Text::boundedLine(text)));
        QTreeWidgetItem *named = ui.window.afterColumn()->moveRow(QStringLiteral("key-0"));
        QCOMPARE(named->data(0, PlanRows::InlineRole).toString(),
                 QStringLiteral("from \u2068%1\u2069").arg(Text::boundedLine(text, 4096)));
        QCOMPARE(named->data(0, PlanRows::DetailRole).toString(), Text::boundedLine(text));
        // The rows are drawn, the long ones cut to the column.
        const QImage drawn = ui.window.grab().toImage();
        QVERIFY(!drawn.isNull());
        BoxEdge::keep(drawn, QStringLiteral("plan-outside-text-%1.png").arg(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))));
    }

    // The rows of both lists are drawn by hand; the current one shows the focus ring while its
    // list has the keyboard.
    void theCurrentRowShowsTheFocusRing()
    {
        HeldPlanWindow ui;
        ValidatedPlan plan = planOfMoves(3, "Invoices");
        plan.accepted.at(0).currentFolder = "Projects";
        ui.model.currentOrganiser().setLatestPlan(plan);
        ui.listings.finish(0, {"Projects"});
        QTRY_COMPARE(ui.window.existingFolders().size(), 1);
        ui.window.resize(900, 600);

        QTreeWidgetItem *move = ui.window.afterColumn()->folderRow("Invoices")->child(1);
        QVERIFY(move);
        ui.window.afterColumn()->setCurrentItem(move);
        const QString after = FocusRing::missingAround(ui.window.afterColumn(), ui.window.afterColumn()->currentIndex());
        QVERIFY2(after.isEmpty(), qPrintable(after));
        QTreeWidgetItem *folder = ui.window.beforeColumn()->folderRow("Projects");
        QVERIFY(folder);
        ui.window.beforeColumn()->setCurrentItem(folder);
        const QString before = FocusRing::missingAround(ui.window.beforeColumn(), ui.window.beforeColumn()->currentIndex());
        QVERIFY2(before.isEmpty(), qPrintable(before));
    }

    void aListingThatEndsAfterANewerPlanIsDropped()
    {
        HeldPlanWindow ui;
        Organiser &organiser = ui.model.currentOrganiser();

        const auto show = [&organiser](const QString &from) {
            ValidatedPlan plan = planOfMoves(1);
            plan.accepted.at(0).currentFolder = from;
            organiser.setLatestPlan(plan);
        };

        // The first plan's listing ends after the second plan's: it is not shown.
        show("First");
        show("Second");
        QCOMPARE(ui.listings.pending.size(), 2);
        ui.listings.finish(1, {"Second", "Other"});
        QTRY_COMPARE(ui.window.existingFolders(), (QStringList{"Second", "Other"}));
        QCOMPARE(ui.window.beforeExpanded(), QSet<QString>{"Second"});
        ui.listings.finish(0, {"First"});
        QTest::qWait(50);
        QCOMPARE(ui.window.existingFolders(), (QStringList{"Second", "Other"}));
        QCOMPARE(ui.window.beforeExpanded(), QSet<QString>{"Second"});
        QVERIFY(ui.window.beforeColumn()->folderRow("Second"));
        QVERIFY(!ui.window.beforeColumn()->folderRow("First"));

        // Nor when it ends first, while the newer plan's listing is still under way.
        show("Third");
        show("Fourth");
        ui.listings.finish(2, {"Third"});
        QTest::qWait(50);
        QVERIFY(!ui.window.beforeColumn()->folderRow("Third"));
        ui.listings.finish(3, {"Fourth"});
        QTRY_COMPARE(ui.window.existingFolders(), QStringList{"Fourth"});
        QCOMPARE(ui.window.beforeExpanded(), QSet<QString>{"Fourth"});
    }
};

QTEST_MAIN(PlanWindowTest)
#include "tst_planwindow.moc"

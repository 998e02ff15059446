// Every view under a light and a dark palette: the secondary texts (subtitles, counts, reasons,
// "n of m ticked", list headers, settings notes) and the tinted ones (red, orange, green) read on
// their background with a contrast of at least 4.5:1. The dark palette leaves the placeholder
// colour at Qt's default, as many dark schemes do, which is what made those texts vanish.

#include "../App/ModelHarness.h"

#include "UI/Activity/ActivityLogWindow.h"
#include "UI/Common/ColourScheme.h"
#include "UI/Common/Symbols.h"
#include "UI/MainWindow/MainWindow.h"
#include "UI/MainWindow/WelcomeView.h"
#include "UI/Plan/AfterColumn.h"
#include "UI/Plan/BeforeColumn.h"
#include "UI/Plan/PlanWindow.h"
#include "UI/Settings/SettingsWindow.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QTreeWidgetItemIterator>

namespace {

QPalette darkPalette()
{
    return ColourScheme::dark(QApplication::style()->standardPalette());
}

ValidatedPlan planWithEverySection()
{
    ValidatedPlan plan;
    ValidatedPlan::Move move;
    move.itemKey = "k1";
    move.itemName = "invoice.pdf";
    move.destination = "Invoices";
    move.currentFolder = "Old";
    move.reason = "An invoice.";
    move.notes = {"A folder of that name exists in another case."};
    plan.accepted.push_back(move);
    plan.newFolders.insert("Invoices", "Bills.");
    plan.folderChanges = {{"A", ValidatedPlan::FolderChange::Action::Rename, "B", "Clearer.", false, {}}};
    plan.leftInPlace = {{"k2", "notes.txt", "Already filed."}};
    plan.rejected = {{QUuid::createUuid(), "i7", QString("x.txt"), "Y", "Not allowed."}};
    plan.unaddressed = {"odd.bin"};
    return plan;
}

// Every label whose colour is not the palette's own text colour, with that colour.
void checkLabels(QWidget *window, const QString &where)
{
    const QColor text = QApplication::palette().color(QPalette::WindowText);
    int tinted = 0;
    for (QLabel *label : window->findChildren<QLabel *>()) {
        const QColor colour = label->palette().color(QPalette::Active, QPalette::WindowText);
        if (colour == text || label->text().isEmpty())
            continue;
        // A selected row's texts are the palette's own pair of highlighted text on highlight.
        if (colour == label->palette().color(QPalette::Active, QPalette::HighlightedText))
            continue;
        const QColor background = label->palette().color(QPalette::Active, QPalette::Window);
        ++tinted;
        const double ratio = Tint::contrast(colour, background);
        QVERIFY2(ratio >= Tint::readableContrast,
                 qPrintable(QStringLiteral("%1: “%2” %3 on %4 is %5:1")
                                .arg(where, label->text().left(40), colour.name(), background.name())
                                .arg(ratio, 0, 'f', 2)));
    }
    QVERIFY2(tinted > 0, qPrintable(where + ": no secondary label found"));
}

void checkRows(QTreeWidget *tree, const QString &where)
{
    const QColor base = tree->palette().color(QPalette::Base);
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        for (int column = 0; column < tree->columnCount(); ++column) {
            const QBrush brush = (*it)->foreground(column);
            if (brush.style() == Qt::NoBrush)
                continue;
            const double ratio = Tint::contrast(brush.color(), base);
            QVERIFY2(ratio >= Tint::readableContrast,
                     qPrintable(QStringLiteral("%1: row “%2” is %3:1").arg(where, (*it)->text(0)).arg(ratio, 0, 'f', 2)));
        }
    }
}

// How the hint of an empty field reads, in pixels: the strongest contrast of anything drawn inside
// the field's frame with the field's own colour.
double hintContrast(QLineEdit *field)
{
    const QImage image = field->grab().toImage();
    const QColor base = field->palette().color(QPalette::Active, QPalette::Base);
    double strongest = 1;
    const int inset = 4 * int(field->devicePixelRatioF()); // the frame and its focus ring
    for (int y = inset; y < image.height() - inset; ++y) {
        for (int x = inset; x < image.width() - inset; ++x)
            strongest = std::max(strongest, Tint::contrast(image.pixelColor(x, y), base));
    }
    return strongest;
}

} // namespace

class PalettesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        for (QWidget *widget : QApplication::topLevelWidgets())
            delete widget;
        QApplication::setPalette(QApplication::style()->standardPalette());
    }

    void secondaryAndTintedTextsRead_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void secondaryAndTintedTextsRead()
    {
        QFETCH(bool, dark);
        QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
        const QPalette palette = QApplication::palette();
        for (const QColor &colour : {Tint::secondary(), Tint::red(), Tint::orange(), Tint::green()}) {
            for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::AlternateBase})
                QVERIFY2(Tint::contrast(colour, palette.color(role)) >= Tint::readableContrast, qPrintable(colour.name()));
        }

        TestSupport::Folder watched;
        ModelHarness harness;
        harness.store(watched.path(), true);
        AppModel &model = harness.make();
        harness.bootstrap();

        MainWindow main(model, [](const QString &) {}, [](const QString &) {});
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        checkLabels(&main, "main window");

        PlanWindow plan(model);
        model.currentOrganiser().setLatestPlan(planWithEverySection());
        plan.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plan));
        checkLabels(&plan, "plan preview");
        checkRows(plan.afterColumn(), "After");
        checkRows(plan.beforeColumn(), "Before");

        SettingsWindow settings(model);
        settings.show();
        QVERIFY(QTest::qWaitForWindowExposed(&settings));
        checkLabels(&settings, "settings");
    }

    // A field's hint (its placeholder) reads at 4.5:1 on the field, measured in the pixels drawn:
    // the welcome page's and Settings' key fields and the activity log's search. The dark scheme
    // keeps Qt's default placeholder colour, darker than the field (1.15:1); Qt's light one is a
    // translucent grey. The scheme is set before the windows, as a desktop's is, and again after
    // (a desktop switching schemes while Kelvory runs).
    void fieldHintsRead_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("switchedLater");
        QTest::newRow("light") << false << false;
        QTest::newRow("dark") << true << false;
        QTest::newRow("switched to dark") << true << true;
    }
    void fieldHintsRead()
    {
        QFETCH(bool, dark);
        QFETCH(bool, switchedLater);
        const QPalette scheme = dark ? darkPalette() : QApplication::style()->standardPalette();
        QApplication::setPalette(switchedLater ? QApplication::style()->standardPalette() : scheme);
        ModelHarness harness(false); // no key saved: the key fields are empty
        AppModel &model = harness.make();
        harness.bootstrap();

        ActivityLogWindow log(model);
        SettingsWindow settings(model);
        WelcomeView welcome(model, [] {});
        if (switchedLater)
            QApplication::setPalette(scheme);
        QCOMPARE(QApplication::palette().color(QPalette::Base), scheme.color(QPalette::Base));
        for (QWidget *window : std::initializer_list<QWidget *>{&log, &settings, &welcome}) {
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window));
        }
        QStringList measured;
        const auto measure = [&measured](QWidget *window) {
            for (QLineEdit *field : window->findChildren<QLineEdit *>()) {
                if (field->placeholderText().isEmpty() || !field->text().isEmpty() || !field->isVisibleTo(window))
                    continue;
                const double ratio = hintContrast(field);
                measured.append(field->placeholderText());
                qInfo("“%s” reads at %.2f:1", qPrintable(field->placeholderText()), ratio);
                QVERIFY2(ratio >= Tint::readableContrast,
                         qPrintable(QStringLiteral("“%1” in %2 reads at %3:1")
                                        .arg(field->placeholderText(), window->metaObject()->className())
                                        .arg(ratio, 0, 'f', 2)));
            }
        };
        measure(&log);
        measure(&welcome);
        QTabWidget *tabs = settings.findChild<QTabWidget *>();
        QVERIFY(tabs);
        for (int tab = 0; tab < tabs->count(); ++tab) {
            tabs->setCurrentIndex(tab);
            QTest::qWait(20);
            measure(&settings);
        }
        for (const QString &hint : {QStringLiteral("Search names, folders and reasons"), QStringLiteral("sk-ant-…")})
            QVERIFY2(measured.contains(hint), qPrintable(measured.join(" | ")));
        QVERIFY2(measured.count(QStringLiteral("sk-ant-…")) == 2, qPrintable(measured.join(" | ")));
    }

    // The welcome steps' badge writes its number and check mark as the palette writes text on its
    // highlight: a scheme with a light accent gets a dark number, never a white one.
    void stepBadgeWritesInTheHighlightedTextColour_data()
    {
        QTest::addColumn<bool>("done");
        QTest::newRow("number") << false;
        QTest::newRow("check mark") << true;
    }
    void stepBadgeWritesInTheHighlightedTextColour()
    {
        QFETCH(bool, done);
        QPalette light = QApplication::style()->standardPalette();
        const QColor onAccent(0x20, 0x20, 0x20);
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            light.setColor(group, QPalette::Highlight, QColor(0xff, 0xd5, 0x4f));
            light.setColor(group, QPalette::HighlightedText, onAccent);
        }
        QApplication::setPalette(light);
        StepBadge badge(1);
        badge.setDone(done);
        QImage image(badge.size() * 2, QImage::Format_ARGB32);
        image.setDevicePixelRatio(2);
        image.fill(Qt::transparent);
        badge.render(&image);

        int marked = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() < 255)
                    continue;
                QVERIFY2(!(pixel.red() > 240 && pixel.green() > 240 && pixel.blue() > 240),
                         qPrintable(QStringLiteral("a white pixel at %1,%2").arg(x).arg(y)));
                if (Tint::contrast(pixel, onAccent) < 1.2)
                    ++marked;
            }
        }
        QVERIFY2(marked >= 10, qPrintable(QStringLiteral("%1 pixels drawn in the highlighted text colour").arg(marked)));
    }
};

QTEST_MAIN(PalettesTest)
#include "tst_palettes.moc"

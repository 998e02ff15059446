/*
 * Displays the model's connection state as one of three stacked parts, or as nothing. The
 * constructor builds all the parts once; after that, refresh() alone decides which is visible and
 * what it says, each time the model signals a change. The view keeps no copy of the state, so
 * several views of one model agree. The two static functions turn a successful result into its
 * sentence.
 */
#include "UI/MainWindow/ConnectionResultView.h"

#include "UI/Common/OutsideText.h"
#include "UI/Common/Symbols.h"
#include "UI/Common/TextStyles.h"
#include "UI/MainWindow/LabelWithSymbol.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {

void useColour(QWidget *widget, const QColor &colour)
{
    // The palette is copied, changed and set again, because a widget's own palette can only be
    // read in place; the other colour roles stay as they were.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

} // namespace

// Members are initialised in the order the header declares them, so m_testing and m_succeeded must
// stay declared before the widgets that take them as parents.
ConnectionResultView::ConnectionResultView(AppModel &model, QWidget *parent)
    : QWidget(parent),
      m_model(model),
      m_testing(new QWidget(this)),
      m_spinner(new QProgressBar(m_testing)),
      m_failed(new LabelWithSymbol(QStringLiteral("exclamationmark.triangle.fill"), QString(), Tint::red(), this)),
      m_succeeded(new QWidget(this)),
      m_connected(new LabelWithSymbol(QStringLiteral("checkmark.circle.fill"), QStringLiteral("Connected"), Tint::green(),
                                      m_succeeded)),
      m_result(new QLabel(m_succeeded))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *testingRow = new QHBoxLayout(m_testing);
    testingRow->setContentsMargins(0, 0, 0, 0);
    testingRow->setSpacing(6);
    // A range of 0 to 0 is Qt's busy indicator.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedSize(40, 10);
    m_spinner->setAccessibleName(QStringLiteral("Testing connection"));
    auto *testingText = new QLabel(QStringLiteral("Testing connection…"), m_testing);
    useColour(testingText, Tint::secondary());
    testingRow->addWidget(m_spinner, 0, Qt::AlignVCenter);
    testingRow->addWidget(testingText, 0, Qt::AlignVCenter);
    testingRow->addStretch(1);
    column->addWidget(m_testing);

    // A failure's text can be long (the server's own message): it wraps and can be copied.
    m_failed->textLabel()->setWordWrap(true);
    m_failed->textLabel()->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_failed);

    auto *succeededColumn = new QVBoxLayout(m_succeeded);
    succeededColumn->setContentsMargins(0, 0, 0, 0);
    succeededColumn->setSpacing(2);
    m_result->setFont(TextStyle::callout());
    m_result->setWordWrap(true);
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    useColour(m_result, Tint::secondary());
    succeededColumn->addWidget(m_connected);
    succeededColumn->addWidget(m_result);
    column->addWidget(m_succeeded);

    // The signal reports only later changes, so refresh() is also called once here to show a state
    // that was already there when the view was made.
    connect(&m_model, &AppModel::connectionStateChanged, this, &ConnectionResultView::refresh);
    refresh();
}

QString ConnectionResultView::latencyText(std::chrono::milliseconds latency)
{
    // A negative latency counts as zero, so neither the division nor the remainder below can give
    // a negative part.
    const qint64 total = std::max<qint64>(0, latency.count());
    const qint64 seconds = total / 1000;
    const qint64 milliseconds = total % 1000;
    QStringList parts;
    if (seconds > 0)
        parts << Counts::number(seconds) + QStringLiteral(" sec");
    // The second condition keeps the list from being empty: 3000 ms gives "3 sec", 45 ms gives "45
    // ms", and 0 ms still gives "0 ms".
    if (milliseconds > 0 || seconds == 0)
        parts << Counts::number(milliseconds) + QStringLiteral(" ms");
    return parts.join(QStringLiteral(", "));
}

QString ConnectionResultView::resultText(const AppModel::ConnectionResult &result)
{
    // All three values go into a single arg() call, which replaces the markers in one pass. With
    // chained calls, a reply that itself contains "%2" would have the model's name put into it.
    return QStringLiteral("“%1” from %2 in %3")
        .arg(OutsideText::isolated(result.reply), OutsideText::isolated(result.model), latencyText(result.latency));
}

void ConnectionResultView::refresh()
{
    using Kind = AppModel::ConnectionState::Kind;
    // One copy of the state serves the whole refresh, so visibility and texts agree. A kind other
    // than the three tested below hides every part.
    const AppModel::ConnectionState state = m_model.connectionState();
    m_testing->setVisible(state.is(Kind::Testing));
    m_failed->setVisible(state.is(Kind::Failed));
    m_succeeded->setVisible(state.is(Kind::Succeeded));
    // A text that does not belong to the current state is emptied, so a hidden label keeps nothing
    // from an earlier test.
    m_failed->setText(state.is(Kind::Failed) ? state.text : QString());
    m_result->setText(state.is(Kind::Succeeded) ? resultText(state.result) : QString());
    // The copyable texts carry their own words as their accessible names.
    m_failed->textLabel()->setAccessibleName(m_failed->text());
    m_result->setAccessibleName(m_result->text());
}

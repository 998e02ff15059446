#include "UI/Settings/SettingsWindow.h"

#include "App/AppModel.h"
#include "UI/Common/Symbols.h"
#include "UI/Common/TextStyles.h"
#include "UI/Common/WindowBasics.h"
#include "UI/Settings/AISettingsTab.h"
#include "UI/Settings/GeneralSettingsTab.h"
#include "UI/Settings/LeaveAloneSettingsTab.h"

#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// A tab's content scrolls when the window is made shorter than it (a long list of patterns).
QScrollArea *scrolling(QWidget *content)
{
    auto *area = new QScrollArea;
    area->setWidget(content);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    // Only the controls inside take the keyboard; the area scrolls to the focused one.
    area->setFocusPolicy(Qt::NoFocus);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return area;
}

} // namespace

SettingsWindow::SettingsWindow(AppModel &model, QWidget *parent)
    : QWidget(parent, Qt::Window), m_model(model), m_tabs(new QTabWidget(this))
{
    WindowBasics::prepare(this, WindowBasics::Escape::Closes);
    setWindowTitle(QStringLiteral("Settings"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);

    m_tabs->setDocumentMode(true);
    m_tabs->setAccessibleName(QStringLiteral("Settings"));
    // Each tab is made with its own state at its initial values: the key and pattern fields are
    // empty whenever the window is made.
    m_tabs->addTab(scrolling(new GeneralSettingsTab(model)), Symbols::icon(QStringLiteral("gearshape")),
                   QStringLiteral("General"));
    m_tabs->addTab(scrolling(new AISettingsTab(model)), Symbols::icon(QStringLiteral("sparkles")), QStringLiteral("AI"));
    m_tabs->addTab(scrolling(new LeaveAloneSettingsTab(model)), Symbols::icon(QStringLiteral("pin")),
                   QStringLiteral("Leave Alone"));

    // The tabs are laid out for their fixed width. The window is as tall as the tab on show wants
    // (a saved key, a test result or a longer list makes it grow), within the screen; past that the
    // tab scrolls.
    for (int index = 0; index < m_tabs->count(); ++index) {
        auto *area = static_cast<QScrollArea *>(m_tabs->widget(index));
        area->widget()->setFixedWidth(tabWidth);
        area->setFixedWidth(tabWidth);
        area->widget()->installEventFilter(this);
    }
    const QMargins margins = layout->contentsMargins();
    setFixedWidth(tabWidth + margins.left() + margins.right());
    connect(m_tabs, &QTabWidget::currentChanged, this, &SettingsWindow::fitToTab);
    fitToTab();
}

bool SettingsWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest && watched == currentContent())
        QMetaObject::invokeMethod(this, &SettingsWindow::fitToTab, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

QWidget *SettingsWindow::currentContent() const
{
    auto *area = static_cast<QScrollArea *>(m_tabs->currentWidget());
    return area ? area->widget() : nullptr;
}

void SettingsWindow::fitToTab()
{
    QWidget *content = currentContent();
    if (!content)
        return;
    const QMargins margins = layout()->contentsMargins();
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, m_tabs);
    int wanted = content->sizeHint().height() + m_tabs->tabBar()->sizeHint().height() + 2 * frame + margins.top()
                 + margins.bottom();
    if (const QScreen *shown = screen())
        wanted = std::min(wanted, shown->availableGeometry().height() * 9 / 10);
    resize(width(), wanted);
}

void SettingsWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Start-up runs once, whichever window comes first; later calls return at once.
    m_model.bootstrap();
}

namespace SettingsForm {

QFormLayout *addSection(QBoxLayout *page, const QString &header, const QString &footer)
{
    auto *box = new QGroupBox(header);
    box->setAccessibleName(header);
    auto *form = new QFormLayout(box);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    page->addWidget(box);
    if (!footer.isEmpty())
        page->addWidget(note(footer));
    return form;
}

QLabel *note(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(TextStyle::caption());
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Tint::secondary());
    label->setPalette(palette);
    return label;
}

} // namespace SettingsForm

#include "UI/Settings/SettingsWindow.h"

#include "App/AppModel.h"
#include "UI/Common/Symbols.h"
#include "UI/Common/TextStyles.h"
#include "UI/Settings/AISettingsTab.h"
#include "UI/Settings/GeneralSettingsTab.h"
#include "UI/Settings/LeaveAloneSettingsTab.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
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
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return area;
}

} // namespace

SettingsWindow::SettingsWindow(AppModel &model, QWidget *parent)
    : QWidget(parent, Qt::Window), m_model(model), m_tabs(new QTabWidget(this))
{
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

    // The tabs are laid out for their fixed width; the window is as tall as the tallest of them
    // wants, and may be made taller or shorter.
    int contentHeight = 0;
    for (int index = 0; index < m_tabs->count(); ++index) {
        auto *area = static_cast<QScrollArea *>(m_tabs->widget(index));
        area->widget()->setFixedWidth(tabWidth);
        area->setFixedWidth(tabWidth);
        contentHeight = std::max(contentHeight, area->widget()->sizeHint().height());
    }
    const QMargins margins = layout->contentsMargins();
    const int tabBarHeight = m_tabs->tabBar()->sizeHint().height();
    setFixedWidth(tabWidth + margins.left() + margins.right());
    resize(width(), contentHeight + tabBarHeight + margins.top() + margins.bottom() + 8);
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

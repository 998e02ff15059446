#include "UI/MainWindow/WelcomeView.h"

#include "App/AppModel.h"
#include "UI/Common/Symbols.h"
#include "UI/Common/TextStyles.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

namespace {

void useColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

QLabel *secondaryText(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    useColour(label, Tint::secondary());
    label->setAccessibleName(text);
    return label;
}

QFont semibold(QFont font)
{
    font.setWeight(QFont::DemiBold);
    return font;
}

// One numbered step: the badge, then the title with the step's content under it.
QWidget *step(StepBadge *badge, const QString &title, QWidget *content, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(badge, 0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    column->setSpacing(6);
    auto *heading = new QLabel(title, row);
    heading->setFont(semibold(TextStyle::title3()));
    heading->setWordWrap(true);
    heading->setAccessibleName(title);
    column->addWidget(heading);
    column->addWidget(content);
    layout->addLayout(column, 1);
    return row;
}

// The local folders among the dropped URLs, in the order they came.
QStringList localPaths(const QMimeData *data)
{
    QStringList paths;
    if (!data)
        return paths;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    return paths;
}

} // namespace

StepBadge::StepBadge(int number, QWidget *parent) : QWidget(parent), m_number(number)
{
    setFixedSize(30, 30);
    // Drawn, not written: a screen reader hears the step's number and whether it is done.
    setAccessibleName(QStringLiteral("Step %1").arg(number));
}

void StepBadge::setDone(bool done)
{
    if (m_done == done)
        return;
    m_done = done;
    setAccessibleDescription(done ? QStringLiteral("done") : QString());
    update();
}

void StepBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_done ? Tint::green(palette()) : Tint::accent(palette()));
    painter.drawEllipse(rect());
    // Drawn on the accent (or the green of a done step) as the palette draws text on its
    // highlight: a scheme with a light accent gives it dark text.
    const QColor mark = palette().color(QPalette::HighlightedText);
    if (m_done) {
        const int size = 16;
        painter.drawPixmap((width() - size) / 2, (height() - size) / 2,
                           Symbols::pixmap(QStringLiteral("checkmark"), size, mark));
        return;
    }
    painter.setPen(mark);
    painter.setFont(TextStyle::headline());
    painter.drawText(rect(), Qt::AlignCenter, QString::number(m_number));
}

WelcomeView::WelcomeView(AppModel &model, std::function<void()> openSettings, QWidget *parent)
    : QWidget(parent),
      m_model(model),
      m_keyBadge(new StepBadge(1)),
      m_folderBadge(new StepBadge(2)),
      m_saved(nullptr),
      m_keyEntry(nullptr),
      m_keyField(new QLineEdit),
      m_save(new QPushButton(QStringLiteral("Save Key"))),
      m_choose(new QPushButton(QStringLiteral("Choose Folder…")))
{
    Q_UNUSED(openSettings);
    setAcceptDrops(true);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Only the controls inside take the keyboard; the area scrolls to the focused one.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    auto *page = new QWidget;
    // Drops land on the page wherever they fall; no child takes them for itself.
    page->setAcceptDrops(false);
    scroll->setWidget(page);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(28);

    auto *header = new QVBoxLayout;
    header->setSpacing(8);
    auto *symbol = new QLabel(page);
    symbol->setPixmap(Symbols::pixmap(QStringLiteral("folder.badge.gearshape"), 52, Tint::accent()));
    symbol->setAlignment(Qt::AlignHCenter);
    header->addWidget(symbol);
    auto *title = new QLabel(QStringLiteral("Welcome to Kelvory"), page);
    title->setFont(TextStyle::largeTitle(QFont::DemiBold));
    title->setAlignment(Qt::AlignHCenter);
    title->setWordWrap(true);
    title->setAccessibleName(title->text());
    header->addWidget(title);
    auto *subtitle = secondaryText(QStringLiteral("Two steps and it starts keeping a folder tidy."), page);
    subtitle->setFont(TextStyle::title3());
    subtitle->setAlignment(Qt::AlignHCenter);
    header->addWidget(subtitle);
    column->addLayout(header);

    // Step 1: the key.
    auto *keyContent = new QWidget(page);
    auto *keyColumn = new QVBoxLayout(keyContent);
    keyColumn->setContentsMargins(0, 0, 0, 0);
    keyColumn->setSpacing(8);
    m_saved = secondaryText(QStringLiteral("Saved in your keyring."), keyContent);
    keyColumn->addWidget(m_saved);
    m_keyEntry = new QWidget(keyContent);
    auto *entryColumn = new QVBoxLayout(m_keyEntry);
    entryColumn->setContentsMargins(0, 0, 0, 0);
    entryColumn->setSpacing(8);
    entryColumn->addWidget(secondaryText(
        QStringLiteral("Claude uses it to decide where things go. It’s stored only in your keyring."), m_keyEntry));
    auto *entryRow = new QHBoxLayout;
    entryRow->setSpacing(8);
    m_keyField->setParent(m_keyEntry);
    m_keyField->setEchoMode(QLineEdit::Password);
    m_keyField->setPlaceholderText(QStringLiteral("sk-ant-…"));
    m_keyField->setAccessibleName(QStringLiteral("API key"));
    // A folder dropped on the field is a folder to watch, not text to type.
    m_keyField->setAcceptDrops(false);
    m_save->setParent(m_keyEntry);
    m_save->setAccessibleName(m_save->text());
    m_save->setAutoDefault(false);
    entryRow->addWidget(m_keyField, 1);
    entryRow->addWidget(m_save);
    entryColumn->addLayout(entryRow);
    keyColumn->addWidget(m_keyEntry);

    // Step 2: the folder.
    auto *folderContent = new QWidget(page);
    auto *folderColumn = new QVBoxLayout(folderContent);
    folderColumn->setContentsMargins(0, 0, 0, 0);
    folderColumn->setSpacing(8);
    folderColumn->addWidget(secondaryText(
        QStringLiteral("New items that land there are summarised and filed into subfolders. Each plan waits for you "
                       "to review until you choose to let it file automatically, and Undo is always available."),
        folderContent));
    auto *chooseRow = new QHBoxLayout;
    chooseRow->setSpacing(8);
    m_choose->setParent(folderContent);
    m_choose->setAccessibleName(m_choose->text());
    m_choose->setAutoDefault(false);
    chooseRow->addWidget(m_choose);
    chooseRow->addWidget(secondaryText(QStringLiteral("or drag one here from your file manager"), folderContent), 1);
    folderColumn->addLayout(chooseRow);

    auto *steps = new QWidget(page);
    steps->setMaximumWidth(480);
    steps->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *stepColumn = new QVBoxLayout(steps);
    stepColumn->setContentsMargins(0, 0, 0, 0);
    stepColumn->setSpacing(20);
    m_keyBadge->setParent(steps);
    m_folderBadge->setParent(steps);
    stepColumn->addWidget(step(m_keyBadge, QStringLiteral("Add your Anthropic API key"), keyContent, steps));
    stepColumn->addWidget(step(m_folderBadge, QStringLiteral("Choose a folder to watch"), folderContent, steps));
    // Centred, as wide as the page allows up to its maximum.
    auto *centre = new QHBoxLayout;
    centre->addStretch(1);
    centre->addWidget(steps, 1000);
    centre->addStretch(1);
    column->addLayout(centre);
    column->addStretch(1);

    connect(m_keyField, &QLineEdit::textChanged, this, &WelcomeView::refresh);
    connect(m_keyField, &QLineEdit::returnPressed, this, &WelcomeView::save);
    connect(m_save, &QPushButton::clicked, this, &WelcomeView::save);
    // The chooser, its checks and its alerts are the model's; the page only starts it.
    connect(m_choose, &QPushButton::clicked, this, [this] { m_model.addFolder(); });
    // With a key saved, Return anywhere in the window chooses a folder.
    for (const QKeySequence &key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto *shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, m_choose, &QPushButton::click);
        m_defaultKeys.append(shortcut);
    }
    connect(&m_model, &AppModel::hasAPIKeyChanged, this, &WelcomeView::refresh);
    refresh();
}

void WelcomeView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The first thing to do on a first start is to type the key.
    if (m_keyEntry->isVisibleTo(this))
        m_keyField->setFocus(Qt::OtherFocusReason);
}

void WelcomeView::refresh()
{
    const bool hasKey = m_model.hasAPIKey();
    m_keyBadge->setDone(hasKey);
    m_saved->setVisible(hasKey);
    m_keyEntry->setVisible(!hasKey);
    m_save->setEnabled(!m_keyField->text().trimmed().isEmpty());
    m_choose->setDefault(hasKey);
    for (QShortcut *shortcut : std::as_const(m_defaultKeys))
        shortcut->setEnabled(hasKey);
}

QCoro::Task<void> WelcomeView::save()
{
    const QString key = m_keyField->text();
    // setText, unlike clear(), also drops the field's undo history, so the key cannot be brought
    // back into the field.
    m_keyField->setText(QString());
    QPointer<WelcomeView> self(this);
    const bool saved = co_await m_model.saveAPIKey(key);
    // A save that failed (its alert says why) gives the key back, so it need not be pasted again.
    if (self && !saved && !key.trimmed().isEmpty() && m_keyField->text().isEmpty())
        m_keyField->setText(key);
}

void WelcomeView::dragEnterEvent(QDragEnterEvent *event)
{
    if (!localPaths(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void WelcomeView::dragMoveEvent(QDragMoveEvent *event)
{
    if (!localPaths(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void WelcomeView::dropEvent(QDropEvent *event)
{
    const QStringList paths = localPaths(event->mimeData());
    if (paths.isEmpty())
        return;
    event->acceptProposedAction();
    m_model.addDroppedItems(paths);
}

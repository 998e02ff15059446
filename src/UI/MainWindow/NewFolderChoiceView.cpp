#include "UI/MainWindow/NewFolderChoiceView.h"

#include "App/AppModel.h"
#include "App/WatchedFolder.h"
#include "Runtime/Counts.h"
#include "UI/Common/OutsideText.h"
#include "UI/Common/Symbols.h"
#include "UI/Common/TextStyles.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QVBoxLayout>

namespace {

constexpr int sheetWidth = 480;
constexpr int sheetMargin = 24;
constexpr int padding = 12;     // around the face's column, inside the rounded rectangle
constexpr int gap = 8;          // between symbol, title and detail
constexpr int symbolSize = 26;
constexpr int minimumColumn = 150;
constexpr qreal radius = 12;

void useColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

QLabel *centredLabel(const QString &text, const QFont &font, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}

// Detail lines wrap inside the face's column.
int detailHeight(const QString &detail, int width)
{
    const QFontMetrics metrics(TextStyle::callout());
    return metrics.boundingRect(QRect(0, 0, std::max(1, width), 10000), Qt::AlignHCenter | Qt::TextWordWrap, detail).height();
}

int columnHeight(const QString &detail, int width)
{
    const QFontMetrics title(TextStyle::headline());
    return symbolSize + gap + title.height() + gap + detailHeight(detail, width);
}

} // namespace

ChoiceButton::ChoiceButton(const QString &symbol, const QString &title, const QString &detail, QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol), m_detail(detail)
{
    setText(title);
    setAccessibleName(QString(title).remove(QLatin1Char('&')));
    setAccessibleDescription(detail);
    setFocusPolicy(Qt::StrongFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ChoiceButton::setHighlighted(bool highlighted)
{
    if (m_highlighted == highlighted)
        return;
    m_highlighted = highlighted;
    update();
}

ChoiceButton::Fill ChoiceButton::fill() const
{
    if (m_highlighted)
        return {Tint::accent(), isDown() ? 0.28 : 0.16};
    // The quaternary level of the text colour: a faint wash of it.
    QColor quaternary = palette().color(QPalette::WindowText);
    quaternary.setAlphaF(0.1);
    return {quaternary, isDown() ? 1.0 : 0.6};
}

bool ChoiceButton::hitButton(const QPoint &pos) const
{
    // Every point of the face takes clicks, the padding included.
    return rect().contains(pos);
}

void ChoiceButton::changeEvent(QEvent *event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        update();
}

void ChoiceButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A choice that cannot be taken is drawn whole at half strength, colours unchanged.
    painter.setOpacity(isEnabled() ? 1.0 : 0.5);

    const Fill face = fill();
    const qreal border = m_highlighted ? 2.0 : 1.0;
    // Drawn inside the shape: the stroke's centre sits half its width in from the edge.
    const QRectF outline = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    QPainterPath shape;
    shape.addRoundedRect(outline, radius, radius);
    QColor fillColour = face.colour;
    fillColour.setAlphaF(fillColour.alphaF() * face.opacity);
    painter.fillPath(shape, fillColour);
    QColor borderColour = m_highlighted ? Tint::accent() : palette().color(QPalette::Mid);
    painter.setPen(QPen(borderColour, border));
    painter.drawPath(shape);
    if (hasFocus()) {
        QColor ring = Tint::accent();
        ring.setAlphaF(0.6);
        painter.setPen(QPen(ring, 1, Qt::DotLine));
        painter.drawRoundedRect(outline.adjusted(3, 3, -3, -3), radius - 3, radius - 3);
    }

    const QRect column = rect().adjusted(padding, padding, -padding, -padding);
    const QString &detail = m_detail;
    const int height = columnHeight(detail, column.width());
    int y = column.top() + std::max(0, (column.height() - height) / 2);
    const QPixmap symbol = Symbols::pixmap(m_symbol, symbolSize, palette().color(QPalette::WindowText));
    painter.drawPixmap(column.left() + (column.width() - symbolSize) / 2, y, symbol);
    y += symbolSize + gap;

    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(TextStyle::headline());
    const int titleHeight = QFontMetrics(TextStyle::headline()).height();
    // The title carries its access key ("&Watch"), underlined where the style underlines them.
    const int mnemonic = style()->styleHint(QStyle::SH_UnderlineShortcut, nullptr, this) ? Qt::TextShowMnemonic : Qt::TextHideMnemonic;
    painter.drawText(QRect(column.left(), y, column.width(), titleHeight), Qt::AlignHCenter | Qt::AlignTop | mnemonic, text());
    y += titleHeight + gap;

    painter.setPen(Tint::secondary());
    painter.setFont(TextStyle::callout());
    painter.drawText(QRect(column.left(), y, column.width(), detailHeight(detail, column.width())),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, detail);
}

QSize ChoiceButton::sizeHint() const
{
    const int width = 200;
    return {width, heightForWidth(width)};
}

QSize ChoiceButton::minimumSizeHint() const
{
    const int width = 140;
    return {width, heightForWidth(width)};
}

bool ChoiceButton::hasHeightForWidth() const
{
    return true;
}

int ChoiceButton::heightForWidth(int width) const
{
    const int inner = width - 2 * padding;
    return 2 * padding + std::max(minimumColumn, columnHeight(m_detail, inner));
}

NewFolderChoiceView::NewFolderChoiceView(AppModel &model, WatchedFolder &folder, QWidget *parent)
    : QWidget(parent),
      m_model(model),
      m_folder(&folder),
      m_title(centredLabel(QString(), TextStyle::title2(), this)),
      m_question(centredLabel(QString(), TextStyle::body(), this)),
      m_tidy(new ChoiceButton(QStringLiteral("wand.and.stars"), QStringLiteral("&Tidy Now"),
                              QStringLiteral("File the loose items already here into folders. You review the plan "
                                             "before anything moves."),
                              this)),
      m_watch(new ChoiceButton(QStringLiteral("eye"), QStringLiteral("&Watch"),
                               QStringLiteral("Leave what’s here as it is. Only items that arrive from now on get filed."),
                               this)),
      m_footnote(centredLabel(QString(), TextStyle::caption(), this))
{
    setFixedWidth(sheetWidth);
    QFont titleFont = TextStyle::title2();
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    useColour(m_question, Tint::secondary());
    useColour(m_footnote, Tint::secondary());

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(sheetMargin, sheetMargin, sheetMargin, sheetMargin);
    column->setSpacing(18);

    auto *header = new QVBoxLayout;
    header->setSpacing(6);
    auto *symbol = new QLabel(this);
    symbol->setPixmap(Symbols::pixmap(QStringLiteral("folder.badge.gearshape"), 40, Tint::accent()));
    symbol->setAlignment(Qt::AlignHCenter);
    header->addWidget(symbol);
    header->addWidget(m_title);
    header->addWidget(m_question);
    column->addLayout(header);

    auto *choices = new QHBoxLayout;
    choices->setSpacing(14);
    choices->addWidget(m_tidy, 1);
    choices->addWidget(m_watch, 1);
    column->addLayout(choices);
    column->addWidget(m_footnote);

    connect(m_tidy, &QAbstractButton::clicked, this, [this] { answer(true); });
    connect(m_watch, &QAbstractButton::clicked, this, [this] { answer(false); });
    // Everything shown follows the folder and the key live: a key saved in the settings window
    // while the sheet is up makes tidying possible at once.
    connect(&m_model, &AppModel::hasAPIKeyChanged, this, &NewFolderChoiceView::refresh);
    connect(&folder, &WatchedFolder::stateChanged, this, &NewFolderChoiceView::refresh);
    connect(&folder, &WatchedFolder::lastKnownURLChanged, this, &NewFolderChoiceView::refresh);
    refresh();
}

QString NewFolderChoiceView::title(const WatchedFolder &folder)
{
    return QStringLiteral("Now watching “%1”").arg(OutsideText::isolated(folder.displayName()));
}

QString NewFolderChoiceView::shownTitle(const WatchedFolder &folder, const QFont &font)
{
    return QStringLiteral("Now watching “%1”").arg(OutsideText::fittedIn(folder.displayName(), font, sheetWidth - 2 * sheetMargin));
}

namespace {

// The items the folder holds as far as the sheet knows: none while its access is lost or unknown.
qint64 itemCount(const WatchedFolder &folder)
{
    const FolderState state = folder.state();
    return state.is(FolderState::Kind::Active) ? qint64(state.info.itemCount) : 0;
}

} // namespace

QString NewFolderChoiceView::question(const WatchedFolder &folder)
{
    const qint64 count = itemCount(folder);
    if (count <= 0)
        return QStringLiteral("It’s empty, so there’s nothing to tidy yet.");
    return QStringLiteral("It already has ") + Counts::of(count, u"item") + QStringLiteral(". What would you like to do with them?");
}

void NewFolderChoiceView::refresh()
{
    if (m_folder) {
        m_title->setText(shownTitle(*m_folder, m_title->font()));
        m_question->setText(question(*m_folder));
    }
    const bool hasKey = m_model.hasAPIKey();
    // With nothing to tidy, watching is the answer that does something, so it is the default.
    const bool nothingToTidy = !m_folder || itemCount(*m_folder) <= 0;
    m_tidy->setEnabled(hasKey);
    m_tidy->setHighlighted(hasKey && !nothingToTidy);
    m_watch->setHighlighted(nothingToTidy);
    m_footnote->setText(hasKey ? QStringLiteral("You can do either later: Organise… in the toolbar tidies at any time.")
                               : QStringLiteral("Add your API key in Settings to tidy. You can tidy later with Organise… "
                                                "in the toolbar."));
    for (QLabel *label : {m_title, m_question, m_footnote})
        label->setAccessibleName(label->text());
    // A screen reader hears the name whole, however the heading had to shorten it.
    if (m_folder)
        m_title->setAccessibleName(title(*m_folder));
    // The sheet is read out by its question, which changes with the folder's count, after the
    // title that names the folder.
    const QString spoken = m_title->accessibleName() + QStringLiteral(". ") + m_question->text();
    setAccessibleName(spoken);
    if (QWidget *sheet = window(); sheet != this)
        sheet->setAccessibleName(spoken);
    // The keyboard starts on an answer, the default one where there is one (the first in the
    // focus chain that can take it): the sheet itself takes no focus, and Return and Escape reach
    // it from the focused button.
    // A default that changes while the sheet is up (the count arrives, a key is saved) takes the
    // keyboard along when its choice had it.
    QWidget *answer = m_tidy->isHighlighted() ? static_cast<QWidget *>(m_tidy) : m_watch;
    const bool moveFocus = focusProxy() && focusProxy() != answer && focusProxy()->hasFocus();
    setFocusProxy(answer);
    if (moveFocus)
        answer->setFocus(Qt::OtherFocusReason);
}

void NewFolderChoiceView::answer(bool tidy)
{
    // One answer per sheet: a second click while the sheet goes down must not start a second run.
    if (m_answered || (tidy && !m_model.hasAPIKey()))
        return;
    m_answered = true;
    if (m_folder)
        m_model.answerNewFolder(*m_folder, tidy);
    Q_EMIT finished();
}

void NewFolderChoiceView::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Return takes the default choice, and only that; without one it does nothing.
        for (ChoiceButton *choice : {m_tidy, m_watch}) {
            if (choice->isHighlighted() && choice->isEnabled()) {
                choice->click();
                break;
            }
        }
        event->accept();
        return;
    case Qt::Key_Escape:
        // Only the two choices end the sheet.
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

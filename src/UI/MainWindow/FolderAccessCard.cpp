#include "UI/MainWindow/FolderAccessCard.h"

#include "App/AppModel.h"
#include "Runtime/TextExits.h"
#include "UI/Common/OutsideText.h"
#include "UI/Common/Symbols.h"
#include "UI/Common/TextStyles.h"
#include "UI/MainWindow/LabelWithSymbol.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// A path on one line, shortened in the middle when it does not fit. It is a read-only field rather
// than a label so that selecting and copying always take the whole path: while it has the focus
// it holds the full line, otherwise the shortened one. The line is the path as a window shows any
// outside text (one line, nothing that turns it around); copying all of it gives the path exactly
// as it is on disk, so it still names the folder wherever it is pasted.
class PathField : public QLineEdit
{
public:
    explicit PathField(QWidget *parent) : QLineEdit(parent)
    {
        setReadOnly(true);
        setFrame(false);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Base, Qt::transparent);
        setPalette(palette);
        setMinimumWidth(40);
        // Like a selectable label: focused by a click, never by the window's first focus or Tab.
        setFocusPolicy(Qt::ClickFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    void setPath(const QString &path)
    {
        m_path = path;
        m_line = Text::boundedLine(path, OutsideText::pathLimit);
        setAccessibleName(m_line);
        OutsideText::setToolTip(this, m_line);
        display(hasFocus());
    }
    QString path() const { return m_path; }

    // What a copy of the selection takes: the exact path for the whole line, else the part selected.
    QString copied() const
    {
        if (!hasSelectedText())
            return {};
        return selectedText() == m_line ? Text::clipboard(m_path) : selectedText();
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->matches(QKeySequence::Copy)) {
            copy(QClipboard::Clipboard);
            event->accept();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The field has just offered its selection to middle-click pasting, as shown.
        QLineEdit::mouseReleaseEvent(event);
        copy(QClipboard::Selection);
    }
    void contextMenuEvent(QContextMenuEvent *event) override
    {
        const std::unique_ptr<QMenu> menu(createStandardContextMenu());
        // Qt's Copy item, known by its shortcut after the tab (it has no other mark in every version).
        const QString copyKey = QLatin1Char('\t') + QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText);
        for (QAction *action : menu->actions()) {
            if (action->objectName() == QLatin1String("edit-copy") || action->text().endsWith(copyKey)) {
                disconnect(action, nullptr, this, nullptr);
                connect(action, &QAction::triggered, this, [this] { copy(QClipboard::Clipboard); });
            }
        }
        menu->exec(event->globalPos());
    }
    void focusInEvent(QFocusEvent *event) override
    {
        display(true);
        QLineEdit::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        QLineEdit::focusOutEvent(event);
        display(false);
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QLineEdit::resizeEvent(event);
        display(hasFocus());
    }

private:
    void display(bool whole)
    {
        // The field's own inner margins (2 on each side) and the cursor's width.
        const int room = contentsRect().width() - textMargins().left() - textMargins().right() - 6;
        const QString shown = whole ? m_line : fontMetrics().elidedText(m_line, Qt::ElideMiddle, room);
        if (text() != shown) {
            setText(shown);
            setCursorPosition(0);
        }
    }

    void copy(QClipboard::Mode mode) const
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (const QString text = copied(); !text.isEmpty() && (mode == QClipboard::Clipboard || clipboard->supportsSelection()))
            clipboard->setText(text, mode);
    }

    QString m_path;
    QString m_line;
};

void useColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

} // namespace

FolderAccessCard::FolderAccessCard(AppModel &model, QWidget *parent)
    : QGroupBox(QStringLiteral("Folder"), parent),
      m_model(model),
      m_active(new QWidget(this)),
      m_path(new PathField(m_active)),
      m_detail(new QLabel(m_active)),
      m_lost(new LabelWithSymbol(QStringLiteral("exclamationmark.triangle"), QString(), Tint::orange(), this)),
      m_progress(new QProgressBar(this)),
      m_notChosen(new QLabel(QStringLiteral("No folder chosen."), this)),
      m_change(new QPushButton(QStringLiteral("Change…"), this)),
      m_reveal(new QPushButton(QStringLiteral("Show in File Manager"), this))
{
    setAccessibleName(title());
    auto *column = new QVBoxLayout(this);

    auto *activeRow = new QHBoxLayout(m_active);
    activeRow->setContentsMargins(0, 0, 0, 0);
    activeRow->setSpacing(6);
    auto *symbol = new QLabel(m_active);
    const int size = fontMetrics().height();
    symbol->setPixmap(Symbols::pixmap(QStringLiteral("folder.fill"), size));
    symbol->setFixedSize(size, size);
    activeRow->addWidget(symbol, 0, Qt::AlignVCenter);
    activeRow->addWidget(m_path, 1, Qt::AlignVCenter);
    // The count and the remark are never shortened: the path gives way.
    m_detail->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    activeRow->addWidget(m_detail, 0, Qt::AlignVCenter);
    column->addWidget(m_active);

    m_lost->textLabel()->setWordWrap(true);
    m_lost->textLabel()->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_lost);

    // A range of 0 to 0 is Qt's busy indicator.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(40, 10);
    m_progress->setAccessibleName(QStringLiteral("Loading"));
    column->addWidget(m_progress);

    useColour(m_notChosen, Tint::secondary());
    m_notChosen->setAccessibleName(m_notChosen->text());
    column->addWidget(m_notChosen);

    auto *buttons = new QHBoxLayout;
    m_change->setToolTip(QStringLiteral("Point this entry at a different folder, e.g. after access was lost."));
    m_change->setAccessibleName(m_change->text());
    m_reveal->setAccessibleName(m_reveal->text());
    buttons->addWidget(m_change);
    buttons->addWidget(m_reveal);
    buttons->addStretch(1);
    column->addLayout(buttons);

    // The chooser, its checks and its alerts are the model's; the card only starts it.
    connect(m_change, &QPushButton::clicked, this, [this] { m_model.changeSelectedFolder(); });
    connect(m_reveal, &QPushButton::clicked, this, [this] {
        if (WatchedFolder *folder = m_model.selectedFolder())
            m_model.reveal(*folder);
    });

    connect(&m_model, &AppModel::selectedFolderIDChanged, this, &FolderAccessCard::follow);
    connect(&m_model, &AppModel::foldersChanged, this, &FolderAccessCard::follow);
    connect(&m_model, &AppModel::isRestoringChanged, this, &FolderAccessCard::follow);
    follow();
}

QString FolderAccessCard::detail(const FolderInfo &info, std::optional<int> passCount)
{
    const qint64 count = passCount ? qint64(*passCount) : qint64(info.itemCount);
    QString text = Counts::of(count, u"item");
    if (!info.isWritable)
        text += readOnlyRemark;
    return text;
}

void FolderAccessCard::follow()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_following))
        disconnect(connection);
    m_following.clear();
    // Only the folder shown is listened to, so a pass of a folder no longer selected that ends
    // now cannot put its count beside this one's path.
    if (WatchedFolder *folder = m_model.selectedFolder())
        m_following << connect(folder, &WatchedFolder::stateChanged, this, &FolderAccessCard::refresh);
    Organiser &organiser = m_model.currentOrganiser();
    m_following << connect(&organiser, &Organiser::itemCountChanged, this, &FolderAccessCard::counted);
    m_following << connect(&organiser, &Organiser::passFinished, this, &FolderAccessCard::counted);
    m_countedIn = organiser.folder();
    refresh();
}

void FolderAccessCard::counted()
{
    m_countedIn = m_model.currentOrganiser().folder();
    refresh();
}

void FolderAccessCard::refresh()
{
    using Kind = FolderState::Kind;
    const FolderState state = m_model.folderState();
    m_active->setVisible(state.is(Kind::Active));
    m_lost->setVisible(state.is(Kind::Lost));
    m_progress->setVisible(state.is(Kind::Unknown));
    m_notChosen->setVisible(state.is(Kind::NotChosen));
    m_reveal->setVisible(state.is(Kind::Active));

    if (state.is(Kind::Active)) {
        static_cast<PathField *>(m_path)->setPath(state.info.url);
        const std::optional<int> passCount =
            m_countedIn == state.info.url ? m_model.currentOrganiser().itemCount() : std::nullopt;
        m_detail->setText(detail(state.info, passCount));
        useColour(m_detail, state.info.isWritable ? Tint::secondary() : Tint::orange());
    } else {
        static_cast<PathField *>(m_path)->setPath(QString());
        m_detail->clear();
    }
    m_detail->setAccessibleName(m_detail->text());
    m_lost->setText(state.is(Kind::Lost) ? state.text : QString());
    m_lost->textLabel()->setAccessibleName(m_lost->text());
}

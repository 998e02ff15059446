#include "UI/Folder/PinChooser.h"

#include "Core/FileActor.h"
#include "Runtime/Error.h"
#include "Runtime/Text.h"
#include "UI/Common/CheckEdge.h"
#include "UI/Common/OutsideText.h"
#include "UI/Common/Symbols.h"
#include "Watch/FolderScanner.h"
#include "Watch/SettleCheck.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int pathRole = Qt::UserRole;

QString questionAbout(const QString &shownName)
{
    return QStringLiteral("Choose items at the top level of \u201C%1\u201D to keep there.").arg(shownName);
}

// The question, which names the folder: a name too long for a line is shortened to the label's
// width as it is, so the sheet keeps the width it is given whatever the folder is called.
class Question : public QLabel
{
public:
    Question(QString name, QWidget *parent) : QLabel(parent), m_name(std::move(name))
    {
        setWordWrap(true);
        setAccessibleName(questionAbout(OutsideText::isolated(m_name)));
        // The label asks for no width of its own: a long name would otherwise widen the sheet.
        setMinimumWidth(1);
        // Until it is laid out: about the sheet's narrowest.
        fit(parent->minimumWidth());
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        fit(contentsRect().width());
    }

private:
    void fit(int width)
    {
        const QString shown = questionAbout(OutsideText::fittedIn(m_name, font(), std::max(width, 1)));
        if (shown != text())
            setText(shown);
    }

    QString m_name;
};

} // namespace

PinChooser::PinChooser(QString folder, QSet<QString> pinnedKeys, QWidget *parent)
    : QDialog(parent), m_folder(std::move(folder)), m_pinnedKeys(std::move(pinnedKeys))
{
    const QString name = QFileInfo(m_folder).fileName();
    const QString question = questionAbout(OutsideText::isolated(name));
    // Read out by what it asks, which names the folder; titled after the command that opened it.
    setWindowTitle(QStringLiteral("Pin Items"));
    setAccessibleName(question);
    setWindowModality(Qt::WindowModal);
    setMinimumSize(400, 360);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new Question(name, this));

    m_list = new QListWidget(this);
    m_list->setAccessibleName(Text::boundedLine(name));
    m_list->setUniformItemSizes(true);
    m_list->setIconSize(QSize(16, 16));
    m_list->setItemDelegate(new CheckEdge::Rows(m_list));
    layout->addWidget(m_list, 1);
    connect(m_list, &QListWidget::itemChanged, this, &PinChooser::refreshPinButton);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setAccessibleName(cancel->text());
    m_pin = buttons->addButton(QStringLiteral("Pin"), QDialogButtonBox::AcceptRole);
    m_pin->setAccessibleName(m_pin->text());
    m_pin->setDefault(true);
    m_pin->setEnabled(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    list();
}

QStringList PinChooser::chosenPaths() const
{
    QStringList paths;
    for (int row = 0; row < m_list->count(); ++row) {
        const QListWidgetItem *item = m_list->item(row);
        if ((item->flags() & Qt::ItemIsEnabled) && item->checkState() == Qt::Checked)
            paths.append(item->data(pathRole).toString());
    }
    return paths;
}

void PinChooser::refreshPinButton()
{
    m_pin->setEnabled(!chosenPaths().isEmpty());
}

QCoro::Task<void> PinChooser::list()
{
    QPointer<PinChooser> self(this);
    // Listed without following links, like every other reading of a watched folder; a folder that
    // cannot be read offers nothing.
    auto scan = [folder = m_folder] {
        try {
            return FolderScanner::scanTopLevel(folder);
        } catch (const Error &) {
            return std::vector<ScannedItem>();
        }
    };
    std::vector<ScannedItem> entries = co_await FileActor::shared().run(scan);
    if (!self)
        co_return;
    // Hidden and system files are never filed, so pinning them would change nothing.
    std::erase_if(entries, [](const ScannedItem &entry) { return !SettleCheck::isVisibleName(entry.name); });
    Text::finderSortBy(entries, [](const ScannedItem &entry) { return entry.name; });

    const QSignalBlocker quiet(m_list);
    for (const ScannedItem &entry : entries) {
        auto *item = new QListWidgetItem(Symbols::icon(entry.isFolder() ? QStringLiteral("folder") : QStringLiteral("doc")),
                                         Text::boundedLine(entry.name), m_list);
        item->setData(pathRole, entry.url);
        const bool pinned = m_pinnedKeys.contains(entry.key());
        item->setCheckState(pinned ? Qt::Checked : Qt::Unchecked);
        item->setFlags(pinned ? Qt::ItemFlags(Qt::ItemIsUserCheckable) : Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    }
    m_listed = true;
    Q_EMIT listed();
}

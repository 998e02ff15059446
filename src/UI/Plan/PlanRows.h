#pragma once

#include <QColor>
#include <QIcon>
#include <QStyledItemDelegate>

// The rows of the plan preview's two lists. A row is a tree item whose data says what it shows:
// the usual text, icon, check box and tool tip, plus what is drawn around the text (a caption
// after it on the same line, a "NEW" badge, lines below it). The delegate draws those and
// keeps the check box on the first line.
namespace PlanRows {

enum Role {
    KindRole = Qt::UserRole + 1, // Kind
    KeyRole,                     // the move's item key, the change's folder or the folder's path
    InlineRole,                  // caption after the text on the first line ("from …", a description)
    BadgeRole,                   // bool: the "NEW" badge after the text
    DetailRole,                  // caption line below the text
    DetailColourRole,            // its colour when not the secondary one
    NotesRole,                   // QStringList: small orange lines below the detail
};

// A symbol for a row. Lists of thousands of rows share a handful of symbols, so each is drawn once.
QIcon symbol(const QString &name, const QColor &tint = {});

enum class Kind { Section, FolderChange, Folder, Move, ItemLine, Rejected, BeforeFolder, BeforeItem };

class Delegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
};

} // namespace PlanRows

#pragma once

#include <QGroupBox>
#include <QList>
#include <QMetaObject>

#include <optional>

class AppModel;
class LabelWithSymbol;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
struct FolderInfo;

// Whether Kelvory can reach the selected folder: where it is, how many items lie at its top level
// and whether it can be written, or why access was lost; with the ways to point the entry at
// another folder and to show it in the file manager. Follows the selection by itself.
class FolderAccessCard : public QGroupBox
{
    Q_OBJECT
public:
    explicit FolderAccessCard(AppModel &model, QWidget *parent = nullptr);

    // "1,500 items · read only, so nothing can be moved": the count of the folder's last pass
    // when there is one, else the count made when the folder was activated.
    static QString detail(const FolderInfo &info, std::optional<int> passCount);

    // The parts tests and the desktop look at.
    QLineEdit *pathField() const { return m_path; }
    QLabel *detailLabel() const { return m_detail; }
    LabelWithSymbol *lostLabel() const { return m_lost; }
    QProgressBar *progress() const { return m_progress; }
    QLabel *notChosenLabel() const { return m_notChosen; }
    QPushButton *changeButton() const { return m_change; }
    QPushButton *revealButton() const { return m_reveal; }

    static inline const QString readOnlyRemark = QStringLiteral(" · read only, so nothing can be moved");

private:
    void follow();
    void counted();
    void refresh();

    AppModel &m_model;
    // Signals of the selected folder and its organiser only; renewed whenever the selection moves.
    QList<QMetaObject::Connection> m_following;
    // Where the organiser was watching when it last counted. After the entry is pointed at another
    // folder, the organiser's count is of the old place until its first pass there.
    QString m_countedIn;
    QWidget *m_active;
    QLineEdit *m_path;
    QLabel *m_detail;
    LabelWithSymbol *m_lost;
    QProgressBar *m_progress;
    QLabel *m_notChosen;
    QPushButton *m_change;
    QPushButton *m_reveal;
};

#pragma once

#include <QStringList>
#include <QWidget>

#include <optional>

class AppModel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The "Leave Alone" settings: the names, with wildcards, of top-level items that are never filed,
// organised or restructured in any watched folder. The list is shown live from the settings, and
// every change stores the whole list at once; organisers read it on their next pass.
class LeaveAloneSettingsTab : public QWidget
{
    Q_OBJECT
public:
    explicit LeaveAloneSettingsTab(AppModel &model, QWidget *parent = nullptr);

    QLineEdit &patternField() const { return *m_pattern; }
    QPushButton &addButton() const { return *m_add; }
    // The Remove button of each listed pattern, in list order.
    QList<QPushButton *> removeButtons() const;
    QStringList shownPatterns() const;

    // The list after adding `typed`: none when nothing changes (a blank entry, or one listed
    // already with the same letter case).
    static std::optional<QStringList> adding(const QStringList &patterns, const QString &typed);

private:
    void addPattern();
    void removePattern(const QString &pattern);
    void refreshList();

    AppModel &m_model;
    QVBoxLayout *m_rows;
    QLineEdit *m_pattern;
    QPushButton *m_add;
};

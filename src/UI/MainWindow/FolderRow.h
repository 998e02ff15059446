#pragma once

#include "App/WatchedFolder.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

#include "UI/MainWindow/PlanningPie.h"
class QLabel;
class QHBoxLayout;

// One watched folder in the sidebar: its symbol tinted by its state, its name, a one-line status,
// the count of its waiting plan and, while its organiser plans, a small planning pie.
class FolderRow : public QWidget
{
    Q_OBJECT
public:
    // `settings` holds the folder's pause.
    FolderRow(WatchedFolder &folder, SettingsStore &settings, QWidget *parent = nullptr);

    // Everything a row's texts follow from.
    struct Facts
    {
        FolderState::Kind state = FolderState::Kind::Unknown;
        std::optional<QString> planningStatus;
        bool failed = false;
        bool paused = false;
        int planCount = 0; // moves plus folder changes of the waiting plan
        int filedToday = 0;
        bool operator==(const Facts &) const = default;
    };
    static Facts facts(const WatchedFolder &folder);

    static QString status(const Facts &facts);
    static QString symbol(const Facts &facts);
    static QColor tint(const Facts &facts);
    // The count badge: none (0) while the organiser plans, else the waiting plan's count.
    static int badge(const Facts &facts);

    WatchedFolder *folder() const { return m_folder; }
    // A selected row sits on the selection colour, which is the accent: its symbol and status are
    // drawn in the selection's text colour there, or the accent symbol would vanish.
    void setSelected(bool selected);
    // What is on screen now (tests read it).
    QString shownName() const;
    // The name as drawn at the row's width: shortened with "…" when it does not fit.
    QString drawnName() const;
    QString shownStatus() const;
    QString shownSymbol() const { return m_symbolName; }
    // The status with the badge's count, as a screen reader reads the row.
    QString spokenStatus() const;
    int shownBadge() const;
    PlanningPie *pie() const { return m_pie; }

Q_SIGNALS:
    // The row's name or status changed (the list's accessible texts follow it).
    void textsChanged();

private:
    void refresh();

    QPointer<WatchedFolder> m_folder;
    QLabel *m_symbol;
    QLabel *m_name;
    QLabel *m_status;
    QLabel *m_badge;
    QHBoxLayout *m_trailing;
    QPointer<PlanningPie> m_pie;
    QString m_symbolName;
    bool m_selected = false;
};

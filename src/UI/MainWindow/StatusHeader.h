#pragma once

#include "App/Organiser.h"
#include "App/WatchedFolder.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

class AppModel;
#include "UI/MainWindow/PlanningPie.h"
class Announcer;
class QLabel;
class QStackedWidget;

// The first card of the detail column: in one line of large type and a sentence under it, what the
// selected folder is doing now, with a live countdown while it settles and the planning pie while
// it plans.
class StatusHeader : public QWidget
{
    Q_OBJECT
public:
    explicit StatusHeader(AppModel &model, QWidget *parent = nullptr);

    // Everything the header's texts follow from.
    struct Facts
    {
        FolderState::Kind state = FolderState::Kind::Unknown;
        QString lostText;
        Organiser::Phase phase;
        bool planning = false; // the organiser reports a planning status
        bool paused = false;
        bool watching = false;
        bool asksBeforeMoving = true;
        bool manualRun = false; // an Organise or Restructure run, whose plan always waits for review
        Organiser::Refusals refusals; // items the model could not plan, and why
        bool operator==(const Facts &) const = default;
    };
    static Facts facts(const AppModel &model);

    static bool showsPie(const Facts &facts);
    static QString symbol(const Facts &facts);
    static QColor tint(const Facts &facts);
    // The title without its countdown; showsCountdown says whether one follows.
    static QString title(const Facts &facts);
    static bool showsCountdown(const Facts &facts);
    static QString subtitle(const Facts &facts);
    // The subtitle's sentence about items the model could not plan, when it shows one.
    static std::optional<QString> refusalSentence(const Facts &facts);
    // What screen readers are told as the header goes from `shown` to `now`: the sentence about
    // items not planned, when it appears or says something new.
    static std::optional<QString> announcement(const Facts &shown, const Facts &now);
    // What is left until the settling ends, in fixed-width digits: "0:09", "12:00", "1:02:03".
    static QString countdown(qint64 secondsLeft);

    // What is on screen now (tests read it).
    QString shownTitle() const;
    QString shownCountdown() const;
    QString shownSubtitle() const;
    QString shownSymbol() const { return m_symbolName; }
    QString announced() const;
    PlanningPie *pie() const { return m_pie; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refresh();
    void tick();
    void dropPie();

    AppModel &m_model;
    QStackedWidget *m_slot;
    QLabel *m_symbol;
    QPointer<PlanningPie> m_pie;
    QWidget *m_pieHolder = nullptr;
    QPointer<Organiser> m_pieOrganiser;
    QLabel *m_title;
    QLabel *m_countdown;
    QLabel *m_subtitle;
    QString m_symbolName;
    Announcer *m_announcer;
    std::optional<Facts> m_shownFacts;
    QTimer m_ticks;
    QDateTime m_until;
};

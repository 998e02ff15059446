#pragma once

#include "App/Organiser.h"

#include <QDateTime>
#include <QGroupBox>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <functional>

class AppModel;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The card that tells what waits and what happened last in the selected folder: a plan waiting for
// review, the last run with its Undo, the items the last apply or undo left where they were, and
// the items still settling. It shows the current organiser's state as it is and changes nothing
// except through Undo.
class ActivityCard : public QGroupBox
{
    Q_OBJECT
public:
    // `openWindow` opens (or brings forward) the window of a scene by its id.
    ActivityCard(AppModel &model, std::function<void(const QString &)> openWindow, QWidget *parent = nullptr);

    // The one-line summary of a run as of `now` ("Filed 3 items at 14:05", with " on " and the
    // date when the run was not today). Moves undone one by one no longer count.
    static QString summary(const RunSnapshot &run, const QDateTime &now = QDateTime::currentDateTime());
    // "Plan waiting: 2 moves, 1 folder change, …".
    static QString planSummary(const ValidatedPlan &plan);
    // How many skipped items are listed before "…and N more".
    static constexpr int listedSkips = 5;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void follow();
    void refresh();
    void refreshPlan(const Organiser &organiser);
    void refreshLastRun(const Organiser &organiser);
    void refreshSkips(const Organiser &organiser);
    void refreshWaiting(const Organiser &organiser);
    QCoro::Task<void> undoLastRun();

    AppModel &m_model;
    std::function<void(const QString &)> m_openWindow;
    QPointer<Organiser> m_followed;
    QList<QMetaObject::Connection> m_connections;
    // The engine's line as it was when the plan it announced went away without a run (discarded):
    // it tells of a plan no longer waiting, so the last run's summary stands in for it until the
    // engine says something new. By organiser.
    QHash<const Organiser *, QString> m_goneWithPlan;

    QWidget *m_planRow = nullptr;
    QLabel *m_planText = nullptr;
    QLabel *m_lastRunText = nullptr;
    QPushButton *m_undo = nullptr;
    QWidget *m_skips = nullptr;
    QVBoxLayout *m_skipRows = nullptr;
    QWidget *m_waiting = nullptr;
    QVBoxLayout *m_waitingRows = nullptr;
};

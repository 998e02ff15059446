#pragma once

#include "Persistence/Snapshots.h"

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <vector>

class AppModel;
class Organiser;
class QLabel;
class QLineEdit;
class QStackedWidget;

namespace ActivityLog {
class Rows;
class View;
} // namespace ActivityLog

// The journal of the selected folder, newest run first, each run with its moves, searchable, with
// Undo for a whole run and for one move. Reads go to the organiser's journal on the journal's own
// thread; the list reloads whenever the search, the selected folder or its organiser's activity
// changes, and a load overtaken by a newer one is dropped.
class ActivityLogWindow : public QWidget
{
    Q_OBJECT
public:
    explicit ActivityLogWindow(AppModel &model, QWidget *parent = nullptr);
    ~ActivityLogWindow() override;

    // How many runs a load asks for (the newest in the folder that match the search).
    static constexpr int runLimit = 200;

    // A run's heading ("Filed 3 items automatically", "Undo restored 1 item").
    static QString title(const RunSnapshot &run);
    // Where a path lies, as a row shows it: the folder holding it relative to the watched folder,
    // "top level" at (or outside) its top; the whole path when there is no watched folder.
    static QString relative(const QString &path, const QString &folder);

    // What the list shows: the runs of the last finished load, and whether one has finished.
    const std::vector<RunSnapshot> &runs() const;
    bool isLoaded() const { return m_loaded; }
    // Journal queries made so far (typing quickly makes one, after the last key).
    int queryCount() const { return m_queries; }
    // The pause after a change before the journal is read, which folds quick typing into one read.
    void setReloadDelay(std::chrono::milliseconds delay) { m_delay.setInterval(delay); }

Q_SIGNALS:
    // A load began reading the journal.
    void loadStarted();
    // A load finished and the list (or the empty state) shows its result.
    void loadFinished();

private:
    void follow();
    void reloadIfKeyChanged();
    void reloadNow();
    QCoro::Task<void> load(std::uint64_t generation);
    void showResult();
    void refreshEmptyState();
    void refreshTitle();
    void undoRun(const QUuid &runID);
    void undoEntry(const QUuid &entryID, const QUuid &runID);
    void showContextMenu(const QPoint &at);

    AppModel &m_model;
    QLineEdit *m_search = nullptr;
    QStackedWidget *m_body = nullptr;
    ActivityLog::View *m_list = nullptr;
    ActivityLog::Rows *m_rows = nullptr;
    QLabel *m_emptyTitle = nullptr;
    QLabel *m_emptyDescription = nullptr;

    bool m_loaded = false;
    QTimer m_delay;
    QString m_key;
    std::uint64_t m_generation = 0;
    int m_queries = 0;

    QPointer<Organiser> m_followed;
    QList<QMetaObject::Connection> m_connections;
};

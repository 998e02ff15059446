#pragma once

#include "App/Organiser.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <vector>

class AppModel;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The body of the sheet that starts a Restructure: what a Restructure does, the folder's
// top-level folders with a tick for each one to keep as it is, the estimate of model calls and
// time, and the start. It works on the organiser it was opened with, so a selection that moves
// on while the sheet is open never sends this folder's choice of kept folders to another one.
// It emits finished() when the sheet should close.
class RestructureSetupView : public QWidget
{
    Q_OBJECT
public:
    RestructureSetupView(AppModel &model, Organiser &organiser, QWidget *parent = nullptr);

    // The estimate's parts for a number of items: the design request plus one request per
    // started hundred, and the time they take in words.
    static int calls(int itemCount);
    static QString duration(int itemCount);
    static QString estimateText(int itemCount);
    static QString estimateToolTip(int itemCount);

    bool isLoading() const { return m_loading; }
    // The loose items plus the entries of every folder not kept.
    int itemCount() const;
    QSet<QString> keep() const { return m_keep; }
    void setKept(const QString &folderName, bool kept);

Q_SIGNALS:
    void finished();
    // The inventory is on screen.
    void loaded();

private:
    QCoro::Task<void> loadInventory();
    void showInventory();
    void refreshEstimate();
    void start();

    QPointer<Organiser> m_organiser;
    QString m_folder; // the watched folder it listed

    std::vector<Organiser::TopFolder> m_folders;
    int m_looseCount = 0;
    QSet<QString> m_keep;
    bool m_loading = true;

    QWidget *m_loadingBody = nullptr;
    QLabel *m_noFolders = nullptr;
    QWidget *m_listBody = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QWidget *m_rowsWidget = nullptr;
    QLabel *m_estimate = nullptr;
    QPushButton *m_preview = nullptr;
};

#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>

class AppModel;

// Signals whenever anything a view reads about the selected folder may have changed: the folder
// list, the selection, restoring, the selected folder's state and place, its organiser's phase,
// manual run and watching, and the pause and ask-before-moving settings. Follows the selection,
// so a view never listens to a folder it no longer shows.
class CurrentFolderWatch : public QObject
{
    Q_OBJECT
public:
    explicit CurrentFolderWatch(AppModel &model, QObject *parent = nullptr);

Q_SIGNALS:
    void changed();

private:
    void follow();

    AppModel &m_model;
    QList<QMetaObject::Connection> m_current;
};

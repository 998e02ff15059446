#pragma once

#include "App/SingleInstance.h"
#include "App/WindowRegistry.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>

class QAction;

// The application's windows, one per scene id ("main", "plan", …): opened, raised and found by
// that id, which is also each window's object name. A closed window is deleted; opening its scene
// again makes a new one. Also the model's window layer: background mode, the taskbar setting,
// floating, alerts and questions.
class Scenes : public QObject, public WindowRegistry
{
    Q_OBJECT
public:
    using Factory = std::function<QWidget *()>;

    explicit Scenes(QObject *parent = nullptr);
    ~Scenes() override;

    void add(const QString &id, Factory factory);
    // Brings the scene's window forward, or makes and shows it when there is none: the person's
    // own action, which may give it the keyboard focus.
    QWidget *open(const QString &id);
    // Like open(), for a window that comes forward by itself: one shown without activating (the
    // plan preview) never takes the keyboard from where the person is typing.
    QWidget *present(const QString &id);
    // The first window whose id begins with `id`, shown or not; none when there is none.
    QWidget *find(const QString &id) const;
    // Whether any window of a scene is on screen.
    bool hasShownWindow() const;
    // Every scene window carries these (the keyboard shortcuts that work in any window).
    void addWindowAction(QAction *action);
    // Deletes every scene window (the application is ending).
    void destroyAll();
    // A later launch's token, used by the next activation; set back to none once the launch is
    // answered, which ends the launch's feedback when no window took the token.
    void setActivationToken(const ActivationToken &token);
    // A tray host came or went: the shown windows join or leave the taskbar accordingly.
    void trayHostChanged();

    // WindowRegistry
    bool raiseShown(const QString &id) override;
    bool bringForward(const QString &id, bool floating) override;
    void stopFloating() override;
    void closeAll() override;
    bool isApplicationActive() const override;
    void activateApplication(const QString &id) override;
    void activateOnToken(const QString &id, const ActivationToken &token) override;
    // What the model asked for; without a tray host the windows stay in the taskbar all the same.
    bool showsInTaskbar() const override { return m_showsInTaskbar; }
    void setShowsInTaskbar(bool shows) override;
    void alert(const QString &title, const QString &message) override;
    QCoro::Task<bool> confirm(Organiser::Confirmation question) override;
    // An alert shown while no window of Kelvory's is left: OK, and "Quit Completely" beside it, which
    // calls `quit`. Its window carries none of Kelvory's shortcuts, so it offers the one way out.
    void alertWithQuit(const QString &title, const QString &message, std::function<void()> quit);
    QCoro::Task<std::optional<QString>> chooseFolder(QString prompt, std::optional<QString> startingAt) override;
    void quit() override;

    // The window a warning or question is attached to: the active window, else a shown main
    // window, else none (application-modal).
    QWidget *sheetParent() const;
    // The window floating above other applications' windows, if any.
    QWidget *floatingWindow() const { return m_floating; }

Q_SIGNALS:
    // A scene window was shown, hidden or went away.
    void shownWindowsChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QList<QWidget *> windows() const;
    // The scene's window, made (not shown) when there is none; none when there is no such scene.
    QWidget *make(const QString &id);
    void endFloating(bool closing);

    QHash<QString, Factory> m_factories;
    QList<QPointer<QWidget>> m_windows; // in the order they were made
    QSet<QWidget *> m_closing;          // asked to close, not hidden yet
    QList<QAction *> m_actions;
    bool m_showsInTaskbar = true;
    QPointer<QWidget> m_floating;
    QMetaObject::Connection m_floatEndsOnActivation;
    ActivationToken m_activationToken;
};

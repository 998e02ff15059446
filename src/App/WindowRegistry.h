#pragma once

#include "App/Organiser.h"
#include "App/SingleInstance.h"

#include <QString>

#include <optional>

#include <QCoro/QCoroTask>

// What the application model asks of the windowing layer. The model holds no widgets: the user
// interface implements this over its windows, and tests over a recording fake. Windows are known
// by the id of their scene ("main", "plan", "activity", "settings"). Everything runs on the main
// thread.
class WindowRegistry
{
public:
    virtual ~WindowRegistry() = default;

    // The first window of scene `id` that is shown or minimised: restored, raised and given the
    // focus. False when there is none (a window that exists but is neither is not reused).
    virtual bool raiseShown(const QString &id) = 0;
    // The first window of scene `id`, shown or not: restored and brought forward. Floating, it
    // stays above other applications' windows and asks for the user's attention until the
    // application becomes active or the window closes. False when there is none.
    virtual bool bringForward(const QString &id, bool floating) = 0;
    // Ends an earlier float, if any.
    virtual void stopFloating() = 0;
    // Closes every shown window of the application.
    virtual void closeAll() = 0;

    virtual bool isApplicationActive() const = 0;
    // Makes the application active with the shown window of scene `id` in front and given the
    // keyboard; no other window.
    virtual void activateApplication(const QString &id) = 0;
    // The same on `token`, which came with the person's request from another program (a click on
    // a notification): a window manager that keeps windows from stealing the focus lets the window
    // take it on that token.
    virtual void activateOnToken(const QString &id, const ActivationToken &token)
    {
        Q_UNUSED(token);
        activateApplication(id);
    }

    // Whether the application's windows show in the taskbar (the setting "Show in Taskbar").
    virtual bool showsInTaskbar() const = 0;
    virtual void setShowsInTaskbar(bool shows) = 0;

    // A warning with a short title and the error's own text: window-modal on the active window,
    // else on the main window, else application-modal. Returns at once.
    virtual void alert(const QString &title, const QString &message) = 0;
    // A question with two buttons, window-modal like alert(); true when the user confirms. Never
    // blocks the event loop; a question that goes away unanswered counts as declined.
    virtual QCoro::Task<bool> confirm(Organiser::Confirmation question) = 0;

    // Lets the person choose one directory (new folders can be made on the way): `prompt` is the
    // confirm button's title, and the chooser starts in `startingAt` when given. Window-modal like
    // alert(), never blocking the event loop. None when the person cancels.
    virtual QCoro::Task<std::optional<QString>> chooseFolder(QString prompt, std::optional<QString> startingAt) = 0;

    // Ends the application's event loop.
    virtual void quit() = 0;
};

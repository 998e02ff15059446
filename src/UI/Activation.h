#pragma once

#include "App/SingleInstance.h"

class QWidget;

// Giving a window the keyboard on a launcher's token. Window managers that keep windows from
// stealing the focus (mutter, KWin) let a window take it when it shows the token of the launch the
// person just started; without one they may only flag the window.
namespace Activation {

// Gives `window` the keyboard (raising it is the caller's), on `token` when it carries one. On X11
// the window carries the startup id, the activation is asked for at the launch's time and the
// launch feedback ends; on Wayland Qt hands the token to the compositor with its request.
void activate(QWidget *window, const ActivationToken &token);

// Ends the launch feedback (the busy cursor) of a token no window used.
void endLaunchFeedback(const ActivationToken &token);

// The time of the launch an X11 startup id names ("…_TIME<timestamp>"); 0 when it names none.
quint32 launchTime(const QString &startupId);

// The startup-notification message that ends a launch: remove: ID="…", quoted and escaped.
QByteArray removeMessage(const QString &startupId);

} // namespace Activation

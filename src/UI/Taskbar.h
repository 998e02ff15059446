#pragma once

#include <optional>

class QWidget;

// Keeping a window out of the taskbar and the pager, the way "Show in Taskbar" off asks. X11 has
// the window-manager state _NET_WM_STATE_SKIP_TASKBAR for it; elsewhere this does nothing.
namespace Taskbar {

// `mapped`: the window is on screen already, so the window manager has to be asked; an unmapped
// window carries the state into its mapping.
void setSkipped(QWidget *window, bool skipped, bool mapped);

// Whether the desktop has a tray to hold Kelvory's icon (stock GNOME has none). Without one a
// window kept out of the taskbar would leave no way back, so windows stay in the taskbar whatever
// the setting says. Asked once and kept; recheckTrayHost() asks again (a tray may start later) and
// returns whether the answer changed.
bool trayHostAvailable();
bool recheckTrayHost();
// Tests decide the answer instead of the desktop; none gives the decision back.
void setTrayHostForTesting(std::optional<bool> available);

} // namespace Taskbar

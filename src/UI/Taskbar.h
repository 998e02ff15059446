#pragma once

class QWidget;

// Keeping a window out of the taskbar and the pager, the way "Show in Taskbar" off asks. X11 has
// the window-manager state _NET_WM_STATE_SKIP_TASKBAR for it; elsewhere this does nothing.
namespace Taskbar {

// `mapped`: the window is on screen already, so the window manager has to be asked; an unmapped
// window carries the state into its mapping.
void setSkipped(QWidget *window, bool skipped, bool mapped);

} // namespace Taskbar

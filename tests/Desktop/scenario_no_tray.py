#!/usr/bin/python3
"""A desktop without a tray (stock GNOME has no status-notifier host): Kelvory keeps its windows in
the taskbar even with "Show in Taskbar" off, and the switch says why it is unavailable. Ctrl+Q still
closes every window and keeps watching, and once — only once — an alert says that Kelvory keeps
watching and how to bring it back. A second launch brings the main window back."""

import subprocess

from desktop import Failure, run, wait_for

TITLE = "Kelvory keeps watching your folders"
MESSAGE = ("This desktop has no tray for Kelvory’s icon, so nothing shows while its windows are closed. Open "
           "Kelvory again to bring its window back, or choose Quit Completely to end it.")
NOTE = ("This desktop has no tray for Kelvory’s icon, so Kelvory stays in the taskbar: without it there would be "
        "no way back to its windows.")


def skips_taskbar(desk, title):
    window = wait_for(f"the X window “{title}”", lambda: desk.x_windows(title))[0]
    state = subprocess.run(["xprop", "-id", window, "_NET_WM_STATE"], capture_output=True, text=True).stdout
    return "_NET_WM_STATE_SKIP_TASKBAR" in state


def test(desk):
    desk.store_key()
    desk.write_settings(showDockIcon=False)
    desk.launch()
    desk.window("Kelvory")
    if skips_taskbar(desk, "Kelvory"):
        raise Failure("the main window left the taskbar on a desktop with no tray")

    # The switch is off limits, and says why.
    desk.press("ctrl+comma", "Kelvory")
    settings = desk.window("Settings", prefix=True)
    switch = desk.find("Show in Taskbar", "check box", root=settings)
    if desk.is_enabled(switch) or not desk.is_checked(switch):
        raise Failure("“Show in Taskbar” can be turned off on a desktop with no tray")
    wait_for("the note under the switch", lambda: desk.shows_text(NOTE, root=settings), 10)
    desk.screenshot_window("Settings", "scenario-no-tray-settings")
    desk.press("alt+F4", "Settings")
    wait_for("the settings to close", lambda: not desk.x_windows("Settings"), 10)

    # Ctrl+Q: every window closes, Kelvory keeps watching and says so.
    desk.press("ctrl+q", "Kelvory")
    wait_for("the main window to close", lambda: not desk.x_windows("Kelvory"), 10)
    alert = desk.window(TITLE, timeout=30)
    if not desk.shows_text(MESSAGE, root=alert):
        raise Failure(f"the alert does not say how to get back: {desk.texts(alert)}")
    if skips_taskbar(desk, TITLE):
        raise Failure("the alert left the taskbar")
    # No Kelvory window is left to take Ctrl+Shift+Q: the alert has the way out itself.
    desk.find("Quit Completely", "push button", root=alert)
    desk.screenshot("scenario-no-tray")
    desk.click("OK", root=alert)
    wait_for("the alert to close", lambda: not desk.has_window(TITLE), 10)
    if not desk.is_running():
        raise Failure("Kelvory ended on Ctrl+Q")

    # Launched again, the window is back; closed again, nothing more is said.
    second = desk.launch_again()
    if second.returncode != 0:
        raise Failure(f"the second launch ended with {second.returncode}: {second.stderr}")
    desk.window("Kelvory")
    desk.press("ctrl+q", "Kelvory")
    wait_for("the main window to close again", lambda: not desk.x_windows("Kelvory"), 10)
    desk.launch_again()
    desk.window("Kelvory")
    if desk.has_window(TITLE):
        raise Failure("the alert came again")
    if desk.quit(window_title="Kelvory") != 0:
        raise Failure("Kelvory did not end cleanly")

    # In a new run, the alert's Quit Completely ends Kelvory.
    desk.launch()
    desk.window("Kelvory")
    desk.press("ctrl+q", "Kelvory")
    alert = desk.window(TITLE, timeout=30)
    desk.click("Quit Completely", root=alert)
    wait_for("Kelvory to end", lambda: not desk.is_running(), 20)
    if desk.kelvory.returncode != 0:
        raise Failure(f"Kelvory ended with {desk.kelvory.returncode} after “Quit Completely”")


run(test, tray=False)

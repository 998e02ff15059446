#!/usr/bin/python3
"""The settings window on a real desktop, used as a person would use it.

Ctrl+, opens the settings; each tab is photographed at the window's width. Turning "Show in Taskbar"
off stores the setting, takes every Kelvory window out of the taskbar and puts the tray icon on the
panel; turning it on again brings the windows back to the taskbar and takes the tray icon away. A
key typed into the AI tab ends up in the keyring and nowhere in the settings file; patterns added in
the Leave Alone tab are stored as a list.
"""

import os
import subprocess
import time

from desktop import Failure, run, wait_for

SETTINGS = "Settings"


def x_windows(title):
    """The X windows showing one of Kelvory's windows: the window manager's title carries the
    application's name after the window's own ("Settings — Kelvory")."""
    pattern = "^Kelvory$" if title == "Kelvory" else f"^{title}"
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern], capture_output=True, text=True)
    return found.stdout.split()


def screenshot_window(desk, title, name):
    window = wait_for(f"the X window of “{title}”", lambda: x_windows(title))[0]
    path = os.path.join(desk.shots, f"{name}.png")
    subprocess.run(["import", "-window", window, path], check=True, stderr=subprocess.DEVNULL)


def skips_taskbar(desk, title):
    windows = x_windows(title)
    if not windows:
        raise Failure(f"no window “{title}” on screen")
    state = subprocess.run(["xprop", "-id", windows[0], "_NET_WM_STATE"], capture_output=True, text=True).stdout
    return "_NET_WM_STATE_SKIP_TASKBAR" in state


def on_the_bus(name):
    """Whether a bus name still has an owner (a tray icon's item goes away with its name)."""
    service = name.split("/")[0]
    reply = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{service}"],
                           capture_output=True, text=True)
    return "boolean true" in reply.stdout


def stored(desk, key):
    entry = desk.read_settings().get(key)
    return None if entry is None else (entry.get("type"), entry.get("value"))


def show_tab(desk, window, title, shows):
    """Turns to a tab and waits for a control it holds (`shows`: name and role) to be on screen."""
    desk.click(title, role="page tab", root=window)
    desk.find(*shows, root=window, timeout=10)
    time.sleep(0.3)  # drawn


def test(desk):
    desk.launch()
    desk.press("ctrl+comma", "Kelvory")
    settings = desk.window(SETTINGS)
    wait_for("the settings window on screen", lambda: x_windows(SETTINGS), timeout=10)
    time.sleep(0.3)
    screenshot_window(desk, SETTINGS, "settings-general")

    # The key: typed into the AI tab, stored in the keyring, never in the settings file.
    show_tab(desk, settings, "AI", ("Save Key", "push button"))
    key = "sk-ant-desktop-test-5e1d"
    desk.type_into("API key", key, role="password text", root=settings)
    desk.click("Save Key", root=settings)
    wait_for("the key in the keyring", lambda: desk.stored_key() == key, timeout=15)
    wait_for("the saved key's row", lambda: desk.exists("Replace key", "password text", settings), timeout=10)
    if key.encode() in desk.settings_bytes():
        raise Failure("the API key was written to the settings file")
    desk.click("Test Connection", root=settings)
    wait_for("the connection test's result", lambda: desk.shows_text("from test-model", settings), timeout=15)
    screenshot_window(desk, SETTINGS, "settings-ai")

    show_tab(desk, settings, "Leave Alone", ("Pattern", "text"))
    for pattern in ("*.dmg", "Projects", "Invoice*"):
        desk.type_into("Pattern", pattern, root=settings)
        desk.press("Return")
        wait_for(f"“{pattern}” stored", lambda: pattern in [item["value"] for item in
                                                          (stored(desk, "leaveAlonePatterns") or (None, []))[1]],
                 timeout=10)
    if stored(desk, "leaveAlonePatterns")[0] != "array":
        raise Failure(f"the patterns are not stored as a list: {stored(desk, 'leaveAlonePatterns')}")
    time.sleep(0.3)
    screenshot_window(desk, SETTINGS, "settings-leave-alone")

    # With "Show in Taskbar" on: both windows in the taskbar, no tray icon.
    show_tab(desk, settings, "General", ("Show in Taskbar", "check box"))
    for title in ("Kelvory", SETTINGS):
        if skips_taskbar(desk, title):
            raise Failure(f"“{title}” is out of the taskbar while “Show in Taskbar” is on")
    if desk.tray_registrations():
        raise Failure(f"a tray icon registered while “Show in Taskbar” is on: {desk.registrations}")

    # Off: stored at once, every window leaves the taskbar, the tray icon shows.
    desk.click("Show in Taskbar", role="check box", root=settings)
    wait_for("“showDockIcon” stored as false", lambda: stored(desk, "showDockIcon") == ("boolean", False), timeout=10)
    for title in ("Kelvory", SETTINGS):
        wait_for(f"“{title}” to leave the taskbar", lambda: skips_taskbar(desk, title), timeout=10)
    items = wait_for("the tray icon", desk.tray_registrations, timeout=15)
    tray = items[-1]
    if not desk.shows_text("Kelvory lives in the tray (its folder icon in the panel).", settings):
        raise Failure("the note under “Show in Taskbar” did not change")
    desk.screenshot("settings-taskbar-off")

    # On again: the windows come back to the taskbar and the tray icon goes.
    settings = desk.window(SETTINGS)
    desk.click("Show in Taskbar", role="check box", root=settings)
    wait_for("“showDockIcon” stored as true", lambda: stored(desk, "showDockIcon") == ("boolean", True), timeout=10)
    for title in ("Kelvory", SETTINGS):
        wait_for(f"“{title}” back in the taskbar", lambda: not skips_taskbar(desk, title), timeout=10)
    wait_for("the tray icon to go", lambda: not on_the_bus(tray), timeout=10)

    if desk.quit() != 0:
        raise Failure("Kelvory did not end cleanly")


run(test)

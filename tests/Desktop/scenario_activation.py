#!/usr/bin/python3
"""Bringing Kelvory forward: while another application has the keyboard and the activity log and the
plan preview are open, "Open Kelvory" in the tray menu and a second launch each give the keyboard to
the main window — never to the plan preview, whose Return key moves files. "Activity Log" and
"Review Plan…" in the tray menu give it to the window they name. A second launch started with a
launcher's startup id hands it over: the running Kelvory's window carries it and the launch feedback
ends ("remove" is sent for it). A client on the bus that is not a launcher and sends a 20 MB
startup id is answered, its id ignored, and Kelvory keeps running."""

import os
import subprocess
import time

from desktop import Failure, run, wait_for
from gi.repository import Gio, GLib


def x_window(desk, title):
    return wait_for(f"the X window “{title}”", lambda: desk.x_windows(title))[0]


def expect_keyboard_in(desk, window, title, after):
    """The keyboard goes to `window` and stays there: once Kelvory has answered the tray again (so
    every activation it asked for has reached the window manager), no other window takes it."""
    def fail():
        names = subprocess.run(["xdotool", "getactivewindow", "getwindowname"], capture_output=True, text=True)
        raise Failure(f"after {after} the keyboard is in {names.stdout.strip()!r}, not in “{title}”")

    try:
        wait_for(f"“{title}” to have the keyboard after {after}", lambda: desk.active_window() == window, 30)
    except Failure:
        fail()
    desk.tray_menu_proxy()
    deadline = time.monotonic() + 1.0
    while time.monotonic() < deadline:
        if desk.active_window() != window:
            fail()
        time.sleep(0.05)


def give_keyboard_to(desk, window):
    subprocess.run(["xdotool", "windowactivate", "--sync", window], check=True)
    wait_for("the terminal to have the keyboard", lambda: desk.active_window() == window)


def test(desk):
    desk.store_key()
    # Without a taskbar entry the tray icon is there beside the open windows.
    desk.write_settings(debounceSeconds=1, showDockIcon=False)
    downloads = desk.make_folder("Downloads")
    desk.api.answer = lambda call: (desk.api.file_all_into(call, "Notes")
                                    if call.tool == "submit_move_plan" else None)
    desk.start_startup_monitor()
    desk.launch(downloads, wait=False)
    desk.window("Downloads", timeout=60)
    wait_for("the folder to be watched", lambda: desk.logged("Watching " + downloads))
    desk.click("Watch")

    # The activity log, then the plan preview, opened earlier.
    desk.choose("Organiser", "Activity Log")
    desk.window("Activity Log — Downloads")
    desk.write_file(os.path.join(downloads, "memo.txt"), "a few words\n")
    desk.window("Plan Preview — Downloads", timeout=90)
    main = x_window(desk, "Downloads")
    log = x_window(desk, "Activity Log — Downloads")
    plan = x_window(desk, "Plan Preview — Downloads")

    desk.start(["xterm", "-T", "Terminal", "-geometry", "80x20+60+60"])
    terminal = x_window(desk, "Terminal")

    give_keyboard_to(desk, terminal)
    desk.tray_choose("Open Kelvory")
    expect_keyboard_in(desk, main, "Downloads", "“Open Kelvory”")

    give_keyboard_to(desk, terminal)
    desk.tray_choose("Activity Log")
    expect_keyboard_in(desk, log, "Activity Log — Downloads", "“Activity Log”")

    give_keyboard_to(desk, terminal)
    desk.tray_choose("Review Plan…")
    expect_keyboard_in(desk, plan, "Plan Preview — Downloads", "“Review Plan…”")

    # A second launch from a launcher that shows launch feedback.
    give_keyboard_to(desk, terminal)
    startup_id = f"kelvory-test-launch_TIME{int(time.monotonic() * 1000) & 0xffffffff}"
    second = desk.launch_again(DESKTOP_STARTUP_ID=startup_id)
    if second.returncode != 0:
        raise Failure(f"the second launch ended with {second.returncode}: {second.stderr}")
    expect_keyboard_in(desk, main, "Downloads", "a second launch")
    wait_for("the launch feedback to end",
             lambda: f'remove: ID="{startup_id}"' in desk.startup_notifications()
             or f"remove: ID={startup_id}" in desk.startup_notifications(), 10)
    carried = subprocess.run(["xprop", "-id", main, "_NET_STARTUP_ID"], capture_output=True, text=True).stdout
    if startup_id not in carried:
        raise Failure(f"the main window does not carry the launch's startup id: {carried.strip()}")
    desk.screenshot("scenario-activation")

    # Not a launcher: an id no launcher makes went whole into one X request, and the display
    # server ended the connection, and Kelvory with it.
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    huge = GLib.Variant("(a{sv})", ({"desktop-startup-id": GLib.Variant("s", "x" * 20_000_000)},))
    bus.call_sync("app.kelvory.Kelvory", "/app/kelvory/Kelvory", "org.freedesktop.Application", "Activate", huge,
                  None, Gio.DBusCallFlags.NONE, 60000, None)
    desk.tray_menu_proxy()
    carried = subprocess.run(["xprop", "-id", main, "_NET_STARTUP_ID"], capture_output=True, text=True).stdout
    if "xxxx" in carried:
        raise Failure("the main window carries the 20 MB id")

    if sorted(os.listdir(downloads)) != ["memo.txt"] or desk.journal():
        raise Failure("bringing windows forward moved files")
    if desk.quit(window_title="Downloads") != 0:
        raise Failure("Kelvory did not end cleanly")


run(test)

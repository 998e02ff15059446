#!/usr/bin/python3
"""Opening a plan from its notification: while another application has the keyboard, a plan arrives
and Kelvory posts "Plan ready for …". Clicking the notification ("Open") hands Kelvory the server's
activation token; the plan window then comes forward with the keyboard, carries the token as its
startup id, and Return typed next moves the plan — as after the tray's "Review Plan…"."""

import os
import subprocess
import time

from desktop import Failure, run, wait_for


def top_level(folder):
    return sorted(name for name in os.listdir(folder) if not name.startswith("."))


def test(desk):
    desk.store_key()
    desk.write_settings(debounceSeconds=1)
    downloads = desk.make_folder("Downloads")
    desk.api.answer = lambda call: (desk.api.file_all_into(call, "Notes")
                                    if call.tool == "submit_move_plan" else None)
    desk.launch(downloads, wait=False)
    desk.window("Downloads", timeout=60)
    wait_for("the folder to be watched", lambda: desk.logged("Watching " + downloads))
    desk.click("Watch")

    desk.start(["xterm", "-T", "Terminal", "-geometry", "80x20+60+60"])
    terminal = wait_for("the terminal", lambda: desk.x_windows("Terminal"))[0]
    subprocess.run(["xdotool", "windowactivate", "--sync", terminal], check=True)
    wait_for("the terminal to have the keyboard", lambda: desk.active_window() == terminal)

    desk.write_file(os.path.join(downloads, "memo.txt"), "a few words\n")
    notification = wait_for("the plan's notification", lambda: next(
        (n for n in desk.posted_notifications() if n["summary"].startswith("Plan ready for")), None), 90)
    plan = wait_for("the plan's X window", lambda: desk.x_windows("Plan Preview — Downloads"))[0]
    if desk.active_window() != terminal:
        raise Failure("the plan took the keyboard from the terminal by itself")
    if notification["actions"] != ["default", "Open"]:
        raise Failure(f"the plan's notification offers {notification['actions']}")

    # The server's token for this click: on X11 a startup id, as a launcher's.
    token = f"kelvory-notification-open_TIME{int(time.monotonic() * 1000) & 0xffffffff}"
    desk.invoke_notification(notification["id"], "default", token)
    try:
        wait_for("the plan window to have the keyboard", lambda: desk.active_window() == plan, 20)
    except Failure:
        desk.screenshot("failure-notification-open")
        names = subprocess.run(["xdotool", "getactivewindow", "getwindowname"], capture_output=True, text=True)
        raise Failure(f"after “Open” on the notification the keyboard is in {names.stdout.strip()!r}, "
                      "not in the plan window")
    # It stays there: nothing Kelvory asked for afterwards takes it elsewhere.
    desk.window("Plan Preview — Downloads")
    deadline = time.monotonic() + 1.5
    while time.monotonic() < deadline:
        if desk.active_window() != plan:
            raise Failure("the plan window lost the keyboard again")
        time.sleep(0.05)
    carried = subprocess.run(["xprop", "-id", plan, "_NET_STARTUP_ID"], capture_output=True, text=True).stdout
    if token not in carried:
        raise Failure(f"the plan window does not carry the notification's token: {carried.strip()}")
    desk.screenshot("scenario-notification-open")

    subprocess.run(["xdotool", "key", "Return"], check=True)
    wait_for("the memo to move", lambda: top_level(downloads) == ["Notes"], timeout=30)
    if [entry["mode"] for entry in desk.journal()] != ["reviewed"]:
        raise Failure(f"the journal holds {desk.journal()}")
    if desk.quit(window_title="Downloads") != 0:
        raise Failure("Kelvory did not end cleanly")


run(test)

#!/usr/bin/python3
"""Focus safety: a plan arrives while the person is typing in another window — first Kelvory's own
activity log, then another application. The plan window appears, but the keyboard stays where the
person was typing: Return typed there moves nothing. Once the person clicks into the plan window,
Return moves the plan."""

import os
import subprocess

from desktop import Failure, run, wait_for


def active_window():
    return subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout.strip()


def top_level(folder):
    return sorted(name for name in os.listdir(folder) if not name.startswith("."))


def drop(desk, folder, names):
    for name in names:
        desk.write_file(os.path.join(folder, name), f"{name}: a few words\n")


def test(desk):
    desk.store_key()
    desk.write_settings(debounceSeconds=5)
    downloads = desk.make_folder("Downloads")
    desk.api.answer = lambda call: (desk.api.file_all_into(call, "Notes")
                                    if call.tool == "submit_move_plan" else None)
    desk.launch(downloads, wait=False)
    desk.window("Downloads", timeout=60)
    wait_for("the folder to be watched", lambda: desk.logged("Watching " + downloads))
    desk.click("Watch")

    # Typing in the activity log's search field when the plan arrives.
    desk.choose("Organiser", "Activity Log")
    log = desk.window("Activity Log — Downloads")
    log_window = wait_for("the log's X window", lambda: desk.x_windows("Activity Log — Downloads"))[0]
    subprocess.run(["xdotool", "windowactivate", "--sync", log_window], check=True)
    desk.type_into("Search", "memo", root=log)
    drop(desk, downloads, ["memo 1.txt", "memo 2.txt"])
    before = top_level(downloads)
    desk.window("Plan Preview — Downloads", timeout=90)
    wait_for("the plan's X window", lambda: desk.x_windows("Plan Preview — Downloads"))
    subprocess.run(["xdotool", "type", "--delay", "20", " 1"], check=True)
    subprocess.run(["xdotool", "key", "Return"], check=True)
    desk.screenshot("scenario-focus-safety-own-window")
    if active_window() != log_window:
        raise Failure("the plan window took the keyboard from the activity log")
    search = desk.find("Search", "text", root=log)
    if desk.text_of(search) != "memo 1":
        raise Failure(f"the typing did not stay in the search field: {desk.text_of(search)!r}")
    if top_level(downloads) != before or desk.journal():
        raise Failure("Return typed in the activity log moved files")

    # Another application has the keyboard when a newer plan arrives.
    desk.start(["xterm", "-T", "Terminal", "-geometry", "80x20+60+60"])
    terminal = wait_for("the terminal", lambda: desk.x_windows("Terminal"))[0]
    subprocess.run(["xdotool", "windowactivate", "--sync", terminal], check=True)
    wait_for("the terminal to have the keyboard", lambda: active_window() == terminal)
    plans = desk.api.count("submit_move_plan")
    drop(desk, downloads, ["memo 3.txt"])
    wait_for("the newer plan", lambda: desk.api.count("submit_move_plan") > plans, timeout=90)
    wait_for("the newer plan on screen", lambda: desk.exists("Move 3 Items", "push button"), timeout=30)
    before = top_level(downloads)
    subprocess.run(["xdotool", "type", "--delay", "20", "echo typing on"], check=True)
    subprocess.run(["xdotool", "key", "Return"], check=True)
    if active_window() != terminal:
        raise Failure("the plan window took the keyboard from the terminal")
    if top_level(downloads) != before or desk.journal():
        raise Failure("Return typed in the terminal moved files")
    desk.screenshot("scenario-focus-safety")

    # Clicked, the plan window is the person's: Return is their Move.
    plan_window = desk.x_windows("Plan Preview — Downloads")[0]
    subprocess.run(["xdotool", "mousemove", "--window", plan_window, "400", "20", "click", "1"], check=True)
    wait_for("the plan window to have the keyboard", lambda: active_window() == plan_window)
    subprocess.run(["xdotool", "key", "Return"], check=True)
    wait_for("the memos to move", lambda: top_level(downloads) == ["Notes"], timeout=30)
    if desk.quit(window_title="Downloads") != 0:
        raise Failure("Kelvory did not end cleanly")


run(test)

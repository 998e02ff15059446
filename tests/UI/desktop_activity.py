#!/usr/bin/python3
"""The activity log as a person uses it: files that arrive in a folder that files at once are moved by
Kelvory; the run shows in the activity log with its moves, and its "Undo Run" puts the files back
where they were on disk. The log reloads by itself and then lists the undo above the undone run.
From the keyboard, a line's menu (Shift+F10) offers that line's Undo with its letter.

`desktop_activity.py dark` runs it under a dark colour scheme and `desktop_activity.py 2x` with
QT_SCALE_FACTOR=2 on a screen twice as large; their screenshots carry the mode in their names."""

import base64
import json
import os
import subprocess
import sys
import time

import pyatspi

MODE = sys.argv[1] if len(sys.argv) > 1 else ""
if MODE == "2x":
    os.environ["KELVORY_TEST_SCREEN"] = "2560x1800x24"

from desktop import Failure, run, spoken, wait_for  # noqa: E402

ENVIRONMENT = {"": {}, "dark": {"KELVORY_TEST_COLOUR_SCHEME": "dark"}, "2x": {"QT_SCALE_FACTOR": "2"}}[MODE]
SUFFIX = f"-{MODE}" if MODE else ""


def files_at_once(desk, folder):
    """Turns "Ask before moving" off for the watched folder, as the folder's settings would."""
    settings = desk.read_settings()
    entry = settings.get("watchedFolders")
    if not entry:
        raise Failure("no watched folder was saved")
    folders = json.loads(base64.b64decode(entry["value"]))
    if len(folders) != 1:
        raise Failure(f"expected one watched folder, found {len(folders)}")
    folders[0]["askBeforeMoving"] = False
    entry["value"] = base64.b64encode(json.dumps(folders, separators=(",", ":")).encode()).decode()
    with open(desk.settings_path(), "w") as file:
        json.dump(settings, file)


def open_activity_log(desk):
    """Opens the log from the main window: the activity card's button where the window shows the
    card, else the menu command's shortcut."""
    if desk.exists("Activity Log…", "push button"):
        desk.click("Activity Log…")
    else:
        desk.press("ctrl+shift+l", "Downloads", prefix=True)
    return desk.window("Activity Log", prefix=True)


def undo_line_from_its_menu(desk, log, folder, name):
    """From the search field, Tab into the list and Down to the move of `name`; Shift+F10 opens its
    line's menu (the buttons on the lines carry no letter), photographed with the window under it,
    and its Undo's letter, U, puts that one item back. Qt keeps its menus out of the accessibility
    tree's windows, so the menu is seen on the screen and by what its letter does."""
    title = spoken(log.name)
    desk.press("Tab", title)
    for _ in range(5):
        if desk.focus_name(log).startswith(name):
            break
        desk.press("Down")
        time.sleep(0.2)
    if not desk.focus_name(log).startswith(name):
        raise Failure(f"the keyboard is on “{desk.focus_name(log)}”, not the line of {name}")
    desk.press("shift+F10")
    time.sleep(1)
    path = desk.screenshot("activity-log-line-menu" + SUFFIX)
    # The window's part of the screen, where the menu opens beside the current line. At 2× the
    # accessibility bus reports Qt's device-independent pixels.
    scale = 2 if MODE == "2x" else 1
    box = log.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["mogrify", "-crop", f"{box.width * scale}x{box.height * scale}+{box.x * scale}+{box.y * scale}",
                    "+repage", path], check=True)
    desk.press("u")
    wait_for(f"{name} to be put back", lambda: desk.logged("Undo: ") and os.path.exists(os.path.join(folder, name)),
             timeout=30)


def test(desk):
    desk.store_key()
    desk.write_settings(debounceSeconds=5)
    folder = desk.make_folder("Downloads")
    # Added as if opened with Kelvory, then told to file without asking.
    desk.launch(folder, **ENVIRONMENT)
    desk.click("Watch")  # the new-folder choice: only watch what arrives from now on
    wait_for("the folder to be watched", lambda: desk.logged("Watching " + folder))
    if desk.quit(window_title="Downloads") != 0:
        raise Failure("Kelvory did not end cleanly")
    files_at_once(desk, folder)

    desk.api.answer = lambda call: (desk.api.file_all_into(call, "Invoices")
                                    if call.tool == "submit_move_plan" else None)
    desk.launch(**ENVIRONMENT)
    wait_for("the folder to be watched again", lambda: sum("Watching " + folder in line for line in desk.log) >= 2)
    names = ["invoice 2024-03.pdf", "invoice 2024-04.pdf"]
    for name in names:
        desk.write_file(os.path.join(folder, name), b"%PDF-1.4\n% an invoice\n")
    filed = [os.path.join(folder, "Invoices", name) for name in names]
    wait_for("the files to be filed", lambda: all(os.path.exists(path) for path in filed), timeout=90)

    log = open_activity_log(desk)
    if spoken(log.name) != "Activity Log — Downloads":
        raise Failure(f"the log is titled “{log.name}”")
    desk.find("Filed 2 items automatically", root=log)
    for name in names:
        desk.find(name, root=log)
    desk.screenshot_window(spoken(log.name), "activity-log" + SUFFIX)
    undo_line_from_its_menu(desk, log, folder, names[0])
    if not os.path.exists(filed[1]):
        raise Failure(f"the Undo of {names[0]} moved {names[1]} too")
    desk.find("Undo restored 1 item", root=log, timeout=20)

    desk.click("Undo Run", root=log)
    restored = [os.path.join(folder, name) for name in names]
    # The second undo this run: the line's first, then the run's.
    wait_for("the undo to end", lambda: sum("Undo: " in line for line in desk.log) >= 2
             and all(os.path.exists(path) for path in restored), timeout=30)
    if any(os.path.exists(path) for path in filed):
        raise Failure("a filed copy is still in Invoices")
    if os.path.exists(os.path.join(folder, "Invoices")):
        raise Failure("the folder the run made is still there")
    wait_for("the log to list both undos", lambda: len(desk.find_all("Undo restored 1 item", root=log)) == 2, timeout=20)
    if desk.exists("Undo Run", "push button", root=log):
        raise Failure("the undone run still offers Undo Run")
    desk.screenshot_window(spoken(log.name), "activity-log-after-undo" + SUFFIX)
    if desk.quit(window_title="Downloads") != 0:
        raise Failure("Kelvory did not end cleanly")


run(test)

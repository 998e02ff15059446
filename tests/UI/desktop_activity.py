#!/usr/bin/python3
"""The activity log as a person uses it: files that arrive in a folder that files at once are moved by
Kelvory; the run shows in the activity log with its moves, and its "Undo Run" puts the files back
where they were on disk. The log reloads by itself and then lists the undo above the undone run."""

import base64
import json
import os

from desktop import Failure, run, spoken, wait_for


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


def test(desk):
    desk.store_key()
    desk.write_settings(debounceSeconds=5)
    folder = desk.make_folder("Downloads")
    # Added as if opened with Kelvory, then told to file without asking.
    desk.launch(folder)
    desk.click("Watch")  # the new-folder choice: only watch what arrives from now on
    wait_for("the folder to be watched", lambda: desk.logged("Watching " + folder))
    if desk.quit(window_title="Downloads") != 0:
        raise Failure("Kelvory did not end cleanly")
    files_at_once(desk, folder)

    desk.api.answer = lambda call: (desk.api.file_all_into(call, "Invoices")
                                    if call.tool == "submit_move_plan" else None)
    desk.launch()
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
    desk.screenshot_window(spoken(log.name), "activity-log")

    desk.click("Undo Run", root=log)
    restored = [os.path.join(folder, name) for name in names]
    wait_for("the undo to end", lambda: desk.logged("Undo: ") and all(os.path.exists(path) for path in restored), timeout=30)
    if any(os.path.exists(path) for path in filed):
        raise Failure("a filed copy is still in Invoices")
    if os.path.exists(os.path.join(folder, "Invoices")):
        raise Failure("the folder the run made is still there")
    desk.find("Undo restored 2 items", root=log, timeout=20)
    if desk.exists("Undo Run", "push button", root=log):
        raise Failure("the undone run still offers Undo Run")
    desk.screenshot_window(spoken(log.name), "activity-log-after-undo")
    if desk.quit(window_title="Downloads") != 0:
        raise Failure("Kelvory did not end cleanly")


run(test)

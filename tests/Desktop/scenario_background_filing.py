#!/usr/bin/python3
"""Auto-filing in the background: with "Ask before moving new items" off and every window closed
(Ctrl+Q), files dropped into the folder are filed without a window opening; the "filed"
notification reaches the notification server, and its Undo action puts every file back where it
was, byte for byte, and leaves them alone from then on."""

import os
import shutil

from desktop import Failure, run, snapshot, spoken, wait_for

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "extract")
DROPPED = ["one-page.pdf", "photo.jpg", "notes-utf8.txt"]


def destination(call):
    """Documents for the PDF and the text, Pictures for the photo."""
    if call.tool != "submit_move_plan":
        return None
    moves = []
    for item in call.api.ids(call.text, "i"):
        picture = "photo.jpg" in call.api.item_block(call.text, item)
        target = "Pictures" if picture else "Documents"
        moves.append(call.api.move(item, target, True, "Files of that kind."))
    return {"moves": moves, "leave_in_place": []}


def test(desk):
    desk.store_key()
    desk.write_settings(debounceSeconds=5)
    downloads = desk.make_folder("Downloads")
    desk.watch_auto_filing_folder(downloads)

    desk.launch(wait=False)
    desk.window("Downloads", timeout=60)
    wait_for("the folder to be watched again",
             lambda: sum(1 for line in list(desk.log) if line.endswith("Watching " + downloads)) >= 2)

    # Close and Keep Watching: every window goes, the tray icon is the way back.
    desk.press("ctrl+q")
    wait_for("the tray icon", desk.tray_registrations, timeout=30)
    wait_for("every window to close", lambda: not desk.windows(), timeout=30)

    def answer(call):
        call.api = desk.api
        return destination(call)

    desk.api.answer = answer
    for name in DROPPED:
        shutil.copyfile(os.path.join(FIXTURES, name), os.path.join(downloads, name))
    dropped = snapshot(downloads)

    wait_for("the files to be filed", lambda: desk.logged("Applied: 3 moves, 2 folders created"), timeout=90)
    if not desk.is_running():
        raise Failure("Kelvory ended")
    if desk.windows():
        raise Failure(f"a window opened while filing in the background: {[w.name for w in desk.windows()]}")
    for folder, name in (("Documents", "one-page.pdf"), ("Pictures", "photo.jpg"), ("Documents", "notes-utf8.txt")):
        if not os.path.isfile(os.path.join(downloads, folder, name)):
            raise Failure(f"{name} is not in {folder}")

    filed = wait_for("the “filed” notification",
                     lambda: next((n for n in desk.posted_notifications() if spoken(n["summary"]) == "Filed 3 items in Downloads"),
                                  None), timeout=30)
    if filed["body"] != "Into 2 folders. Undo is in the app and here.":
        raise Failure(f"the notification says {filed['body']!r}")
    if "undo" not in filed["actions"][::2]:
        raise Failure(f"the notification offers no Undo: {filed['actions']}")

    desk.invoke_notification(filed["id"], "undo")
    wait_for("the undo", lambda: desk.logged("Undo: "), timeout=30)
    if not desk.logged("Undo: 3 restored, 0 skipped"):
        raise Failure("the undo did not restore the three moves")
    if snapshot(downloads) != dropped:
        raise Failure(f"the folder is not as the files were dropped: {sorted(snapshot(downloads))}")

    runs = desk.journal()
    if [run["mode"] for run in runs] != ["incremental", "undo"]:
        raise Failure(f"the journal holds {[(run['mode'], len(run['entries'])) for run in runs]}")
    if not runs[0]["undone"] or runs[1]["undoes"] != runs[0]["run_id"]:
        raise Failure("the undo run does not point to the run it undid")
    statuses = desk.item_statuses()
    for name in DROPPED:
        if statuses.get(os.path.join(downloads, name)) != "leftAlone":
            raise Failure(f"{name} is not left alone after the undo: {statuses}")

    # Back to the window: a second launch brings it, the folder as it was.
    desk.launch_again()
    desk.window("Downloads")
    desk.screenshot("scenario-background-filing")
    if snapshot(downloads) != dropped:
        raise Failure("the restored files were filed again")
    if desk.quit(window_title="Downloads") != 0:
        raise Failure("Kelvory did not end cleanly")


run(test)

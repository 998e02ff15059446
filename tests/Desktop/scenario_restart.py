#!/usr/bin/python3
"""Restart: items that arrived while Kelvory was not running are filed on its next start, and nothing
that was in the folder before it was first watched is ever touched — not at the first watch, not
after the restart, and it is never even offered to the model."""

import os
import time

from desktop import Failure, run, snapshot, spoken, wait_for

NEW_ITEMS = ["invoice 2025.pdf", "meeting notes.txt"]


def test(desk):
    desk.store_key()
    desk.write_settings(debounceSeconds=5)
    downloads = desk.make_folder("Downloads")
    desk.write_file(os.path.join(downloads, "old report.pdf"), b"%PDF-1.4\n% last year's report\n")
    desk.write_file(os.path.join(downloads, "shopping list.txt"), "kept where it is\n")
    desk.write_file(os.path.join(downloads, "Photos", "beach.jpg"), b"\xff\xd8\xff\xe0 not much of a photo")
    before = snapshot(downloads)

    desk.launch(downloads, wait=False)
    desk.window("Downloads", timeout=60)
    desk.click("Watch")
    wait_for("the first watch", lambda: desk.logged("Watching " + downloads))
    if not desk.logged("Baseline: 3 existing items left alone"):
        raise Failure("the items already there were not recorded as the baseline")
    if desk.quit(window_title="Downloads") != 0:
        raise Failure("Kelvory did not end cleanly")

    # New items are filed at once for this folder, without review.
    desk.edit_stored_folders(lambda folders: folders[0].update(askBeforeMoving=False))

    # Downloads that arrive while Kelvory is not running, finished well before it starts again.
    an_hour_ago = time.time() - 3600
    for name in NEW_ITEMS:
        path = desk.write_file(os.path.join(downloads, name), f"the content of {name}\n")
        os.utime(path, (an_hour_ago, an_hour_ago))
    desk.api.answer = lambda call: (desk.api.file_all_into(call, "Documents")
                                    if call.tool == "submit_move_plan" else None)

    desk.launch(wait=False)
    desk.window("Downloads", timeout=60)
    wait_for("the new items to be filed", lambda: desk.logged("Applied: 2 moves, 1 folders created"), timeout=60)
    for name in NEW_ITEMS:
        if not os.path.isfile(os.path.join(downloads, "Documents", name)):
            raise Failure(f"{name} was not filed into Documents")

    # Nothing that was there before the first watch moved, changed or was asked about.
    after = snapshot(downloads)
    for path, entry in before.items():
        if after.get(path) != entry:
            raise Failure(f"{os.fsdecode(path)} changed")
    asked = desk.api.items_asked_about(NEW_ITEMS + ["old report.pdf", "shopping list.txt", "Photos", "beach.jpg"])
    if asked != set(NEW_ITEMS):
        raise Failure(f"the model was asked about {sorted(asked)}")

    # The journal holds the run, one entry per item, filed without review.
    runs = desk.journal()
    if len(runs) != 1 or runs[0]["mode"] != "incremental":
        raise Failure(f"expected one automatic run, the journal holds {runs}")
    moved = sorted(entry["name"] for entry in runs[0]["entries"] if entry["kind"] == "move")
    if moved != sorted(NEW_ITEMS):
        raise Failure(f"the run journals {moved}")
    wait_for("the “filed” notification", lambda: any(spoken(n["summary"]) == "Filed 2 items in Downloads"
                                                   for n in desk.posted_notifications()), timeout=30)
    desk.window("Downloads")
    desk.screenshot("scenario-restart")
    if desk.quit(window_title="Downloads") != 0:
        raise Failure("Kelvory did not end cleanly")


run(test)

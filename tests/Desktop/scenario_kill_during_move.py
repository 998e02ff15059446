#!/usr/bin/python3
"""Killed while moving: Kelvory is killed (SIGKILL) in the middle of filing 2,000 items. After it
starts again the journal holds every item that moved, and undoing the last run puts every one of
them back where it was."""

import os
import random
import signal
import sys
import time

from desktop import Failure, run, snapshot, wait_for

COUNT = 2000
BATCH = 25
# The move at which the kill comes: any of them but the last, a different one each run (printed, and
# given as the argument to run that one again).
KILL_AT = int(sys.argv[1]) if len(sys.argv) > 1 else random.randint(1, COUNT - 1)


def test(desk):
    desk.store_key()
    desk.write_settings(debounceSeconds=5)
    downloads = desk.make_folder("Downloads")
    archive = os.path.join(downloads, "Archive")
    desk.watch_auto_filing_folder(downloads)

    # 2,000 downloads that finished while Kelvory was not running.
    an_hour_ago = time.time() - 3600
    for number in range(COUNT):
        path = desk.write_file(os.path.join(downloads, f"item {number:04}.txt"), f"item number {number}\n")
        os.utime(path, (an_hour_ago, an_hour_ago))
    dropped = snapshot(downloads)
    desk.api.answer = lambda call: (desk.api.file_all_into(call, "Archive")
                                    if call.tool == "submit_move_plan" else None)

    desk.launch(wait=False)
    desk.window("Downloads", timeout=60)
    # Killed the moment the chosen move lands in Archive, wherever that falls in the run's series of
    # moves. Polling the folder from here raced the run: 2,000 journalled moves take some tens of
    # milliseconds, and a test descheduled that long on a loaded machine found every item moved.
    kill = desk.signal_after_moves(archive, KILL_AT, signal.SIGKILL)
    batches = COUNT // BATCH
    wait_for("the last planning request", lambda: desk.api.count("submit_move_plan") >= batches, timeout=240)
    counted = kill.wait("the move", timeout=120)
    desk.kill()
    on_disk = set(os.listdir(archive))
    if len(on_disk) >= COUNT:
        raise Failure("every item had moved before the kill; nothing was interrupted")
    print(f"killed at move {KILL_AT} ({counted} counted), with {len(on_disk)} of {COUNT} items moved")

    # Started again: the plans of what is left are answered with "leave in place", so the run that
    # was killed stays the last one.
    desk.api.answer = lambda call: ({"moves": [], "leave_in_place": []} if call.tool == "submit_move_plan" else None)
    watching = sum("Watching " in line for line in list(desk.log))
    desk.launch(wait=False)
    desk.window("Downloads", timeout=60)
    # The start settles by the disk what the kill left written ahead, before it watches the folder.
    wait_for("the start to settle the journal",
             lambda: sum("Watching " in line for line in list(desk.log)) > watching, timeout=60)
    runs = desk.journal()
    if len(runs) != 1 or runs[0]["mode"] != "incremental":
        raise Failure(f"expected the one interrupted run, the journal holds {[r['mode'] for r in runs]}")
    journalled = {entry["name"] for entry in runs[0]["entries"] if entry["kind"] == "move"}
    missing = on_disk - journalled
    if missing:
        raise Failure(f"{len(missing)} moved items are not in the journal, e.g. {sorted(missing)[:3]}")
    # None of the moves written ahead and not made when the kill came.
    if journalled - on_disk:
        raise Failure(f"the journal holds {len(journalled - on_disk)} moves that never happened")
    desk.window("Downloads")

    # Undo Last Run, its count the moves journalled, puts them all back.
    entry = desk.menu_item("Organiser", "Undo Last Run", prefix=True)
    wait_for("the undo entry to be enabled", lambda: desk.is_enabled(entry))
    # The menu groups the digits of a count of a thousand or more ("1,750"), and counts one item
    # as one (the kill may come right after the first move).
    items = "item" if len(journalled) == 1 else "items"
    if entry.name != f"Undo Last Run ({len(journalled):,} {items})":
        raise Failure(f"the menu offers {entry.name!r} for {len(journalled)} journalled moves")
    desk.screenshot("scenario-kill-during-move")
    desk.click_at(entry)
    wait_for("the undo", lambda: desk.logged("Undo: "), timeout=120)
    if snapshot(downloads) != dropped:
        left = sorted(os.listdir(archive)) if os.path.isdir(archive) else []
        raise Failure(f"the folder is not as it was: {len(left)} items still in Archive")
    if desk.quit(window_title="Downloads") != 0:
        raise Failure("Kelvory did not end cleanly")


run(test)

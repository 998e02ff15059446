#!/usr/bin/python3
"""Logout: the session ends Kelvory with SIGTERM (SIGHUP when its terminal goes). Kelvory ends within
its bound, with the store closed, so no write-ahead log is left beside it for the next start to read
back — once the window shows, twice in a row, and while it is still starting. SIGTERM while a run
files 1,000 items ends it within the bound too, and the journal, written ahead of every move, holds
exactly what moved when Kelvory starts again, whether the run was finished first or the bound cut
it short (shortened to 1 ms for that). The new-folder question, which cannot be dismissed
unanswered, does not hold the end back."""

import os
import signal
import time

from desktop import Failure, run, wait_for

COUNT = 1000
BATCH = 25
# EndOnSignal::defaultBound, and the margin a loaded machine needs to notice the end.
BOUND = 5.0
MARGIN = 3.0



def watched(desk):
    """How many times Kelvory has started watching a folder: the start settles the journal first."""
    return sum("Watching " in line for line in list(desk.log))

def term_while_filing(desk, folder, what, asked):
    """SIGTERM the moment the 20th item lands in `folder`, once planning is over (`asked` requests):
    the run is under way, far from its end. Sent by a watch that preempts Kelvory, since a poll
    from here raced the run on a loaded machine (1,000 journalled moves take some tens of
    milliseconds). Returns Kelvory's exit code and how long it took to end from the signal."""
    term = desk.signal_after_moves(folder, 20, signal.SIGTERM)
    wait_for("the last planning request", lambda: desk.api.count("submit_move_plan") >= asked, timeout=240)
    term.wait(what, timeout=120)
    return await_end(desk, term.signalled_at, [signal.SIGTERM])


def leftovers(desk):
    """The journal files beside the store that only a store not closed leaves."""
    return [suffix for suffix in ("-wal", "-shm") if os.path.exists(desk.store_path() + suffix)]


def end_with(desk, *signals, pause=0.01):
    """Sends the signals to Kelvory and waits for it to end; returns its exit code and how long it
    took from the first signal."""
    began = time.monotonic()
    for number in signals:
        desk.kelvory.send_signal(number)
        time.sleep(pause)
    return await_end(desk, began, signals)


def await_end(desk, began, signals):
    """Waits for Kelvory to end after `signals`, the first sent at `began` (time.monotonic());
    returns its exit code and how long it took."""
    try:
        code = desk.kelvory.wait(timeout=BOUND + MARGIN + 10)
    except Exception:
        raise Failure(f"Kelvory still runs {BOUND + MARGIN + 10:.0f} s after {signals}")
    took = time.monotonic() - began
    if took > BOUND + MARGIN:
        raise Failure(f"Kelvory took {took:.1f} s to end, beyond its bound of {BOUND:.0f} s")
    return code, took


def test(desk):
    desk.store_key()
    desk.write_settings(debounceSeconds=5)
    downloads = desk.make_folder("Downloads")
    for number in range(20):
        desk.write_file(os.path.join(downloads, f"old {number:02}.txt"), f"there before {number}\n")
    desk.watch_auto_filing_folder(downloads)
    if leftovers(desk):
        raise Failure(f"Quit Completely left {leftovers(desk)} beside the store")

    # A logout once the window shows: the store is written to while Kelvory runs, and closed at the end.
    for name, signals in (("SIGTERM", [signal.SIGTERM]), ("SIGTERM twice", [signal.SIGTERM, signal.SIGTERM]),
                          ("SIGHUP", [signal.SIGHUP])):
        desk.launch(wait=False)
        desk.window("Downloads", timeout=60)
        wait_for("the store's journal while Kelvory runs", lambda: os.path.exists(desk.store_path() + "-wal"))
        code, took = end_with(desk, *signals)
        print(f"{name}: ended with {code} in {took:.2f} s")
        if code != 0:
            raise Failure(f"{name} ended Kelvory with {code}, not cleanly")
        if leftovers(desk):
            raise Failure(f"{name} left {leftovers(desk)} beside the store")

    # SIGTERM while Kelvory starts, at several moments: before it takes its lock the signal ends it
    # as it ends any program, with nothing of it open; from then on the end is clean.
    for delay in (0.05, 0.2, 0.4, 0.8):
        desk.launch(wait=False)
        time.sleep(delay)
        code, took = end_with(desk, signal.SIGTERM, signal.SIGTERM)
        print(f"SIGTERM twice {delay:.2f} s into the start: ended with {code} in {took:.2f} s")
        if code not in (0, -signal.SIGTERM):
            raise Failure(f"SIGTERM {delay} s into the start ended Kelvory with {code}")
        if leftovers(desk):
            raise Failure(f"SIGTERM {delay} s into the start left {leftovers(desk)} beside the store")

    # SIGTERM while a run files 1,000 items.
    an_hour_ago = time.time() - 3600
    for number in range(COUNT):
        path = desk.write_file(os.path.join(downloads, f"item {number:04}.txt"), f"item number {number}\n")
        os.utime(path, (an_hour_ago, an_hour_ago))
    archive = os.path.join(downloads, "Archive")
    desk.api.answer = lambda call: (desk.api.file_all_into(call, "Archive")
                                    if call.tool == "submit_move_plan" else None)
    desk.log.clear()
    desk.launch(wait=False)
    desk.window("Downloads", timeout=60)
    batches = COUNT // BATCH
    code, took = term_while_filing(desk, archive, "the move", batches)
    on_disk = set(os.listdir(archive))
    print(f"SIGTERM while filing: ended with {code} in {took:.2f} s, {len(on_disk)} of {COUNT} items moved")
    # Either the run was finished and the end was clean, or the bound cut it.
    if code not in (0, 128 + signal.SIGTERM):
        raise Failure(f"SIGTERM while filing ended Kelvory with {code}")
    if code == 0 and leftovers(desk):
        raise Failure(f"the clean end while filing left {leftovers(desk)} beside the store")

    desk.api.answer = lambda call: ({"moves": [], "leave_in_place": []} if call.tool == "submit_move_plan" else None)
    watching = watched(desk)
    desk.launch(wait=False)
    desk.window("Downloads", timeout=60)
    wait_for("the start to settle the journal", lambda: watched(desk) > watching, timeout=60)
    runs = desk.journal()
    filed = [r for r in runs if r["mode"] == "incremental"]
    if len(filed) != 1:
        raise Failure(f"expected the one run, the journal holds {[r['mode'] for r in runs]}")
    journalled = {entry["name"] for entry in filed[0]["entries"] if entry["kind"] == "move"}
    if on_disk - journalled:
        raise Failure(f"{len(on_disk - journalled)} moved items are not in the journal")
    # A clean end finished the run; a cut one is settled by the disk at the start.
    if journalled - on_disk:
        raise Failure(f"the journal holds {len(journalled - on_disk)} moves that never happened")
    code, took = end_with(desk, signal.SIGTERM)
    if code != 0 or leftovers(desk):
        raise Failure(f"SIGTERM after the restart ended Kelvory with {code}, leaving {leftovers(desk)}")

    # The bound cuts a run short: with it shortened to 1 ms, SIGTERM while 1,000 more items are
    # filed ends Kelvory in the middle of the run, and the journal, written ahead of each move, still
    # holds every item that moved and at most the one announced move more.
    later = os.path.join(downloads, "Later")
    for number in range(COUNT):
        path = desk.write_file(os.path.join(downloads, f"next {number:04}.txt"), f"next item {number}\n")
        os.utime(path, (an_hour_ago, an_hour_ago))
    desk.api.answer = lambda call: (desk.api.file_all_into(call, "Later")
                                    if call.tool == "submit_move_plan" else None)
    asked = desk.api.count("submit_move_plan")
    desk.launch(wait=False, KELVORY_TEST_END_BOUND_MS="1")
    desk.window("Downloads", timeout=60)
    code, took = term_while_filing(desk, later, "the second move", asked + batches)
    on_disk = set(os.listdir(later))
    print(f"SIGTERM while filing, bound 1 ms: ended with {code} in {took:.2f} s, {len(on_disk)} of {COUNT} moved")
    if code != 128 + signal.SIGTERM:
        raise Failure(f"the bound of 1 ms did not cut the end short: ended with {code}")
    if len(on_disk) >= COUNT:
        raise Failure("every item had moved before the bound; nothing was interrupted")
    desk.api.answer = lambda call: ({"moves": [], "leave_in_place": []} if call.tool == "submit_move_plan" else None)
    watching = watched(desk)
    desk.launch(wait=False)
    desk.window("Downloads", timeout=60)
    wait_for("the start to settle the journal", lambda: watched(desk) > watching, timeout=60)
    journalled = {entry["name"] for run in desk.journal() for entry in run["entries"]
                  if entry["kind"] == "move" and "/Later/" in entry["destination"]}
    if on_disk - journalled:
        raise Failure(f"{len(on_disk - journalled)} items the cut run moved are not in the journal")
    if journalled - on_disk:
        raise Failure(f"the journal holds {len(journalled - on_disk)} moves of the cut run that never happened")
    code, took = end_with(desk, signal.SIGTERM)
    if code != 0 or leftovers(desk):
        raise Failure(f"SIGTERM after the cut run ended Kelvory with {code}, leaving {leftovers(desk)}")

    # A logout while the new-folder question is up: the sheet refuses to be dismissed until it is
    # answered, which once made the end wait for the bound.
    inbox = desk.make_folder("Inbox")
    desk.launch(inbox, wait=False)
    desk.window("Inbox", timeout=60)
    desk.find("Watch")
    code, took = end_with(desk, signal.SIGTERM)
    print(f"SIGTERM with the new-folder question up: ended with {code} in {took:.2f} s")
    if code != 0 or leftovers(desk):
        raise Failure(f"SIGTERM with the new-folder question up ended Kelvory with {code}, leaving {leftovers(desk)}")


run(test)

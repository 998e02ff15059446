#!/usr/bin/python3
"""Organise and Restructure from the toolbar, on a folder of 230 loose items and three folders of the
person's own: both ask first (above 200 items) and plan in batches; Stop Planning in the middle of
an Organise moves nothing; a finished Organise plan is discarded and moves nothing; a Restructure
that keeps one folder is moved, and Undo Last Run gives back the folder exactly as it was, byte for
byte."""

import os
import threading

from desktop import Failure, run, snapshot, wait_for

LOOSE = 230


def organise_answer(desk, held, release):
    """Every loose item into Texts; the second batch is held until `release`, so the run can be
    stopped while it waits for the model."""
    batches = []

    def plan(call):
        if call.tool != "submit_reorganise_plan":
            return None
        batches.append(call)
        if len(batches) == 2 and not release.is_set():
            held.set()
            release.wait(60)
        moves = [desk.api.move(item, "Texts", True, "Plain text notes.") for item in desk.api.ids(call.text, "i")]
        return {"folder_changes": [], "moves": moves, "leave_in_place": []}
    return plan


def restructure_answer(desk):
    def plan(call):
        if call.tool == "submit_structure":
            return {"folders": [{"path": "Documents", "description": "Everything written."},
                                {"path": "Documents/Notes", "description": "Short plain-text notes."},
                                {"path": "Media", "description": "Pictures."}]}
        if call.tool == "submit_assignments":
            moves = []
            for unit in desk.api.ids(call.text, "u"):
                block = desk.api.item_block(call.text, unit)
                target = "Media" if ".jpg" in block else "Documents/Notes"
                moves.append({"item_id": unit, "reason": "Belongs there.", "destination": target})
            return {"moves": moves, "leave_in_place": []}
        return None
    return plan


def confirm(desk, title, button):
    desk.find(title, timeout=60)
    desk.screenshot(f"scenario-organise-confirm-{button.lower()}")
    desk.click(button)


def test(desk):
    desk.store_key()
    desk.write_settings(debounceSeconds=5)
    downloads = desk.make_folder("Downloads")
    for number in range(LOOSE):
        desk.write_file(os.path.join(downloads, f"note {number:03}.txt"), f"note number {number}\n")
    for name in ("report.txt", "budget.txt", "minutes.txt"):
        desk.write_file(os.path.join(downloads, "Work", name), f"{name} of the person's own\n")
    for name in ("beach.jpg", "hills.jpg"):
        desk.write_file(os.path.join(downloads, "Photos", name), b"\xff\xd8\xff\xe0" + name.encode())
    for name in ("keep.txt", "also keep.txt"):
        desk.write_file(os.path.join(downloads, "Keep Me", name), "never touched\n")
    before = snapshot(downloads)

    desk.launch(downloads, wait=False)
    desk.window("Downloads", timeout=60)
    wait_for("the folder to be watched", lambda: desk.logged("Watching " + downloads))
    desk.click("Watch")

    # Organise, stopped while the second batch is with the model.
    held, release = threading.Event(), threading.Event()
    desk.api.answer = organise_answer(desk, held, release)
    desk.click("Organise…")
    confirm(desk, f"Organise {LOOSE} loose items?", "Organise")
    wait_for("the second batch", held.is_set, timeout=120)
    desk.click("Stop Planning")
    release.set()
    wait_for("the stop", lambda: desk.shows_text("Organise stopped at"), timeout=30)
    if snapshot(downloads) != before:
        raise Failure("a stopped Organise moved something")
    if desk.has_window("Plan Preview — Downloads"):
        raise Failure("a stopped Organise offered a plan")

    # Organise again, to the end: three batches of at most 100, one plan; discarded.
    asked = desk.api.count("submit_reorganise_plan")
    desk.click("Organise…")
    confirm(desk, f"Organise {LOOSE} loose items?", "Organise")
    plan = desk.window("Plan Preview — Downloads", timeout=120)
    if desk.api.count("submit_reorganise_plan") - asked != 3:
        raise Failure(f"{desk.api.count('submit_reorganise_plan') - asked} Organise requests for {LOOSE} items")
    desk.find(f"Move {LOOSE} Items", "push button", root=plan)
    desk.click("Discard Plan", root=plan)
    wait_for("the plan window to close", lambda: not desk.has_window("Plan Preview — Downloads"))
    if snapshot(downloads) != before or desk.journal():
        raise Failure("a discarded plan moved something")

    # Restructure, keeping one folder.
    desk.api.answer = restructure_answer(desk)
    desk.click("Restructure…")
    sheet = desk.find("Preview New Structure", "push button", timeout=30)
    desk.click("Keep Me", role="check box")
    wait_for("Keep Me to be ticked", lambda: desk.is_checked(desk.find("Keep Me", "check box")))
    desk.screenshot("scenario-restructure-setup")
    desk.click("Preview New Structure")
    confirm(desk, f"Restructure {LOOSE + 5} items?", "Restructure")
    plan = desk.window("Plan Preview — Downloads", timeout=120)
    if desk.api.count("submit_structure") != 1 or desk.api.count("submit_assignments") != 3:
        raise Failure(f"{desk.api.count('submit_structure')} design and {desk.api.count('submit_assignments')} "
                      f"assignment requests for {LOOSE + 5} items")
    if any("keep.txt" in call.text for call in desk.api.calls if call.tool == "submit_assignments"):
        raise Failure("the kept folder's items were offered for assignment")
    move = desk.find(f"Move {LOOSE + 5} Items", "push button", root=plan)
    desk.screenshot_window("Plan Preview — Downloads", "scenario-restructure-plan")
    move.queryAction().doAction(0)
    wait_for("the plan window to close", lambda: not desk.has_window("Plan Preview — Downloads"), timeout=60)

    after = sorted(os.listdir(downloads))
    if after != ["Documents", "Keep Me", "Media"]:
        raise Failure(f"the folder after Restructure holds {after}")
    if snapshot(os.path.join(downloads, "Keep Me")) != {path.split(b"/", 1)[1]: entry for path, entry in before.items()
                                                        if path.startswith(b"Keep Me/")}:
        raise Failure("the kept folder changed")
    runs = desk.journal()
    if [run_["mode"] for run_ in runs] != ["restructure"]:
        raise Failure(f"the journal holds {[run_['mode'] for run_ in runs]}")

    # Undo Last Run: the tree as it was, byte for byte.
    desk.choose("Organiser", "Undo Last Run", prefix=True)
    wait_for("the undo", lambda: desk.logged("Undo: "), timeout=60)
    if snapshot(downloads) != before:
        changed = set(snapshot(downloads)) ^ set(before)
        raise Failure(f"after Undo Last Run the folder differs: {sorted(changed)[:5]}")
    desk.screenshot("scenario-restructure-undone")
    if desk.quit(window_title="Downloads") != 0:
        raise Failure("Kelvory did not end cleanly")


run(test)

#!/usr/bin/python3
"""Watching: files dropped into the watched folder settle and are planned with one request for the
whole batch; the plan preview shows the plan; the person unticks one item and clicks Move. The
ticked items move, the unticked one stays where it is (and is left alone from then on), and the
activity log shows the run as filed after review."""

import os
import shutil

from desktop import Failure, run, wait_for

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "extract")
DROPPED = {"one-page.pdf": "Documents", "letter.docx": "Documents", "photo.jpg": "Pictures",
           "notes-utf8.txt": "Documents"}
UNTICKED = "notes-utf8.txt"


def answer(desk):
    def plan(call):
        if call.tool != "submit_move_plan":
            return None
        moves = []
        for item in desk.api.ids(call.text, "i"):
            block = desk.api.item_block(call.text, item)
            name = next(name for name in DROPPED if name in block)
            moves.append(desk.api.move(item, DROPPED[name], True, f"{DROPPED[name]} of every kind."))
        return {"moves": moves, "leave_in_place": []}
    return plan


def test(desk):
    desk.store_key()
    desk.write_settings(debounceSeconds=5)
    downloads = desk.make_folder("Downloads")
    desk.launch(downloads, wait=False)
    desk.window("Downloads", timeout=60)
    wait_for("the folder to be watched", lambda: desk.logged("Watching " + downloads))
    desk.click("Watch")

    desk.api.answer = answer(desk)
    for name in DROPPED:
        shutil.copyfile(os.path.join(FIXTURES, name), os.path.join(downloads, name))

    plan = desk.window("Plan Preview — Downloads", timeout=90)
    if desk.api.count("submit_move_plan") != 1:
        raise Failure(f"{desk.api.count('submit_move_plan')} planning requests for one batch")
    if desk.api.items_asked_about(list(DROPPED)) != set(DROPPED):
        raise Failure("the request does not list every dropped file")
    wait_for("the four moves", lambda: desk.exists("Move 4 Items", "push button", root=plan))

    # The row's own "Toggle" action selects the cell, as for any table cell; the tick is the box a
    # person clicks, at the leading edge of the row's first line (the reason is shown below it).
    row = desk.find(UNTICKED, "table cell", root=desk.find("After", root=plan))
    desk.click_at(row, x=12, y=9)
    move = wait_for("the Move button to count three", lambda: next(iter(desk.find_all("Move 3 Items", "push button", root=plan)), None))
    desk.screenshot_window("Plan Preview — Downloads", "scenario-watching-plan")
    move.queryAction().doAction(0)

    wait_for("the plan window to close", lambda: not desk.has_window("Plan Preview — Downloads"), timeout=30)
    for name, folder in DROPPED.items():
        where = os.path.join(downloads, name) if name == UNTICKED else os.path.join(downloads, folder, name)
        if not os.path.isfile(where):
            raise Failure(f"{name} is not at {where}")
    runs = desk.journal()
    if [run_["mode"] for run_ in runs] != ["reviewed"]:
        raise Failure(f"the journal holds {[run_['mode'] for run_ in runs]}")
    moved = sorted(entry["name"] for entry in runs[0]["entries"] if entry["kind"] == "move")
    if moved != sorted(name for name in DROPPED if name != UNTICKED):
        raise Failure(f"the run journals {moved}")
    if desk.item_statuses().get(os.path.join(downloads, UNTICKED)) != "leftAlone":
        raise Failure("the unticked item is not left alone")

    desk.choose("Organiser", "Activity Log")
    log = desk.window("Activity Log — Downloads")
    # The log's rows are list cells named by what they say, not labels.
    desk.find("Filed 3 items after review", root=log, timeout=30)
    desk.screenshot_window("Activity Log — Downloads", "scenario-watching-activity")
    if desk.quit(window_title="Downloads") != 0:
        raise Failure("Kelvory did not end cleanly")


run(test)

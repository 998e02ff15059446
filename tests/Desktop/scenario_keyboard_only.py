#!/usr/bin/python3
"""By keyboard alone, from the first start to a moved plan and back: the key typed on the welcome
page and saved with Return; a folder added through the chooser; the new-folder choice answered with
Tab and Space; the plan that arrives opened with Ctrl+L, a move unticked and ticked again with the
arrows and Space, and the plan moved with Return; the run undone from the
Organiser menu opened with Alt+O; the folder descriptions sheet opened with Tab and Space shows a
screen reader nothing off screen. No pointer is used; every step checks where the focus is, and the
outcome is checked on disk and in the journal."""

import os
import subprocess

import pyatspi

from desktop import Failure, role_name, run, snapshot, spoken, wait_for

KEY = "sk-ant-keyboard-0123456789"
DROPPED = ["memo one.txt", "memo two.txt", "memo three.txt"]


def keys(*sequence):
    """Keys typed into whichever window has the keyboard, as a person types them."""
    for key in sequence:
        subprocess.run(["xdotool", "key", "--clearmodifiers", key], check=True)


def typed(text):
    subprocess.run(["xdotool", "type", "--delay", "5", "--", text], check=True)


def focus_reaches(desk, name, root=None, limit=12):
    """Presses Tab until the control named `name` has the focus; the name of every stop passed."""
    passed = []
    for _ in range(limit):
        control = desk.focused(root)
        if control is not None and spoken(control.name) == name:
            return passed
        passed.append(desk.focus_name(root))
        keys("Tab")
        wait_for("the focus to move", lambda: desk.focus_name(root) != passed[-1], timeout=20)
    raise Failure(f"Tab never reaches “{name}”: {passed}")


def test(desk):
    downloads = desk.make_folder("Downloads")
    desk.write_file(os.path.join(downloads, "already here.txt"), "was here first\n")
    desk.make_folder("Downloads/Projects/2024")  # a folder with no description yet
    desk.write_settings(debounceSeconds=5)
    desk.fixtures = desk.home  # where the chooser opens

    desk.launch()
    desk.find("Welcome to Kelvory", timeout=30)
    # Started, the window has the keyboard, as any newly started program's window does.
    main = wait_for("the main window's X window", lambda: desk.x_windows("Kelvory"))[0]
    wait_for("the main window to have the keyboard", lambda: desk.active_window() == main)

    # The key field has the focus from the start: type, Return saves.
    wait_for("the key field to have the focus", lambda: desk.focus_name() == "API key (password text)")
    typed(KEY)
    keys("Return")
    wait_for("the key in the keyring", lambda: desk.stored_key() == KEY, timeout=20)
    wait_for("step 1 to be done", lambda: desk.shows_text("Saved in your keyring."))
    desk.screenshot("scenario-keyboard-only-welcome")

    # With a key saved, Return chooses a folder; the chooser takes a typed path and Return.
    keys("Return")
    chooser = desk.window("Choose a folder for Kelvory to watch.", timeout=20)
    field = desk.find("Directory:", "text", root=chooser)
    wait_for("the chooser's path field to have the focus", lambda: desk.focus_name(chooser) == "Directory: (text)")
    keys("ctrl+a")
    typed(downloads)
    wait_for("the chooser to take the path", lambda: desk.text_of(field) == downloads)
    desk.screenshot("scenario-keyboard-only-chooser")
    keys("Return")
    wait_for("the chooser to go", lambda: not desk.has_window("Choose a folder for Kelvory to watch."))

    # The new-folder choice: Tab to Watch, Space presses it.
    desk.find("Now watching “Downloads”", timeout=30)
    focus_reaches(desk, "Watch")
    desk.screenshot("scenario-keyboard-only-choice")
    keys("space")
    wait_for("the folder to be watched", lambda: desk.logged("Watching " + downloads))
    wait_for("the choice to go", lambda: not desk.exists("Now watching “Downloads”"), timeout=30)

    # Files arrive and a plan waits for review.
    desk.api.answer = lambda call: (desk.api.file_all_into(call, "Memos")
                                    if call.tool == "submit_move_plan" else None)
    for name in DROPPED:
        desk.write_file(os.path.join(downloads, name), f"{name}: a few words\n")
    wait_for("the plan", lambda: desk.api.count("submit_move_plan") == 1, timeout=90)
    wait_for("the plan to be held", lambda: desk.exists("Move 3 Items", "push button"), timeout=30)
    before = snapshot(downloads)

    # Ctrl+L from the main window opens the plan for the person: Return moves.
    # The plan came without taking the keyboard from the main window.
    wait_for("the main window to keep the keyboard", lambda: desk.active_window() in desk.x_windows("Downloads"))
    keys("ctrl+l")
    plan_window = wait_for("the plan's X window", lambda: desk.x_windows("Plan Preview — Downloads"))[0]
    wait_for("the plan window to have the keyboard", lambda: desk.active_window() == plan_window)
    plan = desk.window("Plan Preview — Downloads")

    # The arrows reach a move in the After list and Space unticks it, and ticks it again.
    after = desk.find("After", root=plan)
    for _ in range(12):
        if desk.focus_name(after).startswith("memo three.txt"):
            break
        if desk.focused(after) is None:
            keys("Tab")
        else:
            keys("Down")
        wait_for("the keys to be taken", lambda: desk.focused(plan) is not None, timeout=20)
    else:
        raise Failure(f"the arrows never reach “memo three.txt”: the focus is on {desk.focus_name(plan)}")
    keys("space")
    wait_for("Space to untick the move", lambda: desk.exists("Move 2 Items", "push button", root=plan))
    desk.screenshot("scenario-keyboard-only-plan")
    if desk.is_checked(desk.find("memo three.txt", "table cell", root=after)):
        raise Failure("the unticked move still reads as ticked")
    keys("space")
    wait_for("Space to tick it again", lambda: desk.exists("Move 3 Items", "push button", root=plan))
    keys("Return")
    wait_for("the plan window to close", lambda: not desk.has_window("Plan Preview — Downloads"), timeout=30)
    for name in DROPPED:
        if not os.path.isfile(os.path.join(downloads, "Memos", name)):
            raise Failure(f"{name} was not moved into Memos: {sorted(snapshot(downloads))}")
    if not os.path.isfile(os.path.join(downloads, "already here.txt")):
        raise Failure("the item that was there first moved")

    # Undo from the Organiser menu: Alt+O opens it, the arrows reach the item, Return chooses it.
    wait_for("the main window to have the keyboard", lambda: desk.active_window() in desk.x_windows("Downloads"))
    keys("alt+o")
    menu = desk.find("Organiser", role="popup menu")
    item = desk.find("Undo Last Run (3 items)", role="menu item", root=menu)
    wait_for("the undo item to be enabled", lambda: desk.is_enabled(item))
    desk.screenshot("scenario-keyboard-only-undo")
    for _ in range(16):
        if item.getState().contains(pyatspi.STATE_SELECTED) or desk.focus_name(menu).startswith(spoken(item.name)):
            break
        keys("Down")
    else:
        raise Failure("the arrows never reach the undo item")
    keys("Return")
    wait_for("the undo run", lambda: [run_["mode"] for run_ in desk.journal()] == ["reviewed", "undo"], timeout=30)
    wait_for("the memos back", lambda: all(os.path.isfile(os.path.join(downloads, name)) for name in DROPPED))

    after = snapshot(downloads)
    # The folder the run made may stay behind, empty.
    if after.get(b"Memos") == ("folder",):
        del after[b"Memos"]
    if after != before:
        raise Failure(f"the folder is not as it was: {sorted(after)} against {sorted(before)}")
    runs = desk.journal()
    if not runs[0]["undone"] or runs[1]["undoes"] != runs[0]["run_id"]:
        raise Failure("the undo run does not point to the run it undid")
    moved = sorted(entry["name"] for entry in runs[0]["entries"] if entry["kind"] == "move")
    if moved != sorted(DROPPED):
        raise Failure(f"the moved run journals {moved}")
    desk.screenshot("scenario-keyboard-only-undone")

    # The folder descriptions sheet, opened from the keyboard: its closed folder picker puts nothing
    # in front of a screen reader that is not on screen (the picker's list showing at 0,0).
    # Every folder got a description when it was first watched; removing one (by keyboard) offers
    # that folder to the picker.
    focus_reaches(desk, "Edit…", limit=40)
    keys("space")
    sheet = wait_for("the sheet", lambda: next((w for w in desk.windows() if role_name(w) == "dialog"
                                                and desk.find_all("Folder Descriptions", root=w)), None))
    focus_reaches(desk, "Remove the description of “Projects/2024”", limit=20)
    keys("space")
    desk.find("Describe Another Folder", root=sheet, timeout=20)
    desk.find("Choose…", "combo box", root=sheet)

    def at_origin(node):
        try:
            extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        except NotImplementedError:
            return False
        return extents.x == 0 and extents.y == 0
    strays = [desk.focus_name(node) or f"{node.name} ({role_name(node)})"
              for node in desk.find_all(root=sheet, match=at_origin) if node is not sheet]
    if strays:
        raise Failure(f"shown to a screen reader at 0,0: {strays}")
    # Opened from the keyboard, the picker's list shows its entries where it is drawn.
    focus_reaches(desk, "Choose…", limit=20)
    keys("space")
    entry = desk.find("Projects/2024", "list item", timeout=20)
    extents = entry.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    if extents.width < 20 or extents.height < 8 or (extents.x, extents.y) == (0, 0):
        raise Failure(f"the opened picker's entry is not laid out: {extents}")
    desk.screenshot("scenario-keyboard-only-notes")
    keys("Escape")
    wait_for("the picker to close", lambda: not desk.exists("Projects/2024", "list item"))
    keys("Escape")
    wait_for("the sheet to close", lambda: not desk.exists("Describe Another Folder"))
    if desk.quit(window_title="Downloads") != 0:
        raise Failure("Kelvory did not end cleanly")


run(test)

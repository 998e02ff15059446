#!/usr/bin/python3
"""The plan preview as a person meets it while working in another program.

A terminal has the keyboard focus when 30 new files arrive in the watched folder and their plan comes
back. The plan window appears above the terminal, but the terminal keeps the focus: text and Return
typed meanwhile go to the terminal, and nothing in the folder moves. Once the person clicks in the
plan window, Return moves the ticked items. Later files are planned again by an Organise run, whose
plan renames and merges folders Kelvory made and files 30 items: its screenshot is plan-preview.png.
"""

import os
import re
import subprocess

from desktop import Failure, run, wait_for

DESTINATIONS = {
    "invoice": "Invoices/2024",
    "receipt": "Invoices/Receipts",
    "photo": "Photos/Trips",
    "manual": "Manuals",
    "notes": "Projects/2024",
}


# Three levels deep is refused: these two stay and show as items that couldn't be moved.
REFUSED = {"scan": "Scans/2024/Old"}


def names():
    files = []
    for kind in DESTINATIONS:
        for number in range(1, 7):
            files.append(f"{kind}-{number:02}.txt")
    return files + ["scan-01.txt", "scan-02.txt"]


# Filed by an Organise run, which also renames and merges folders Kelvory made.
LATER = {"letter": "Letters", "ticket": "Travel/Tickets", "recipe": "Recipes"}


def organise(desk, call):
    changes = []
    for line in call.text.splitlines():
        found = re.match(r"\[(f\d+)\] (.*?) \(", line)
        if not found or "can change" not in line:
            continue
        if found.group(2) == "Manuals":
            changes.append({"folder_id": found.group(1), "reason": "“Guides” says what is inside.", "action": "rename",
                            "target": "Guides", "target_description": "Guides and manuals for things at home."})
        elif found.group(2) == "Invoices/Receipts":
            changes.append({"folder_id": found.group(1), "reason": "Receipts and invoices are kept together.",
                            "action": "merge", "target": "Invoices/2024", "target_description": ""})
    moves = []
    lines = call.text.splitlines()
    for item_id in desk.api.ids(call.text, "i"):
        line = next((text for text in lines if text.startswith(f"[{item_id}] ")), "")
        kind = next((kind for kind in LATER if f"{kind}-" in line), None)
        if kind:
            moves.append(desk.api.move(item_id, LATER[kind], True, f"{LATER[kind].split('/')[-1]} kept together."))
    return {"folder_changes": changes, "moves": moves, "leave_in_place": []}


def answer(desk):
    def plan(call):
        if call.tool == "submit_reorganise_plan":
            return organise(desk, call)
        if call.tool != "submit_move_plan":
            return None
        moves = []
        lines = call.text.splitlines()
        for item_id in desk.api.ids(call.text, "i"):
            line = next(text for text in lines if text.startswith(f"[{item_id}] "))
            every = {**DESTINATIONS, **REFUSED, **LATER}
            kind = next(kind for kind in every if f"{kind}-" in line)
            destination = every[kind]
            moves.append(desk.api.move(item_id, destination, destination != "Projects/2024",
                                       f"{destination.split('/')[0]} of every kind."))
        return {"moves": moves, "leave_in_place": []}
    return plan


def active_window():
    return subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout.strip()


def stacking():
    """X windows from bottom to top, as the window manager stacks them."""
    out = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"], capture_output=True, text=True).stdout
    return [int(w, 16) for w in out.split("#", 1)[1].replace(",", " ").split()] if "#" in out else []


def on_top_level(folder):
    return sorted(entry for entry in os.listdir(folder) if not entry.startswith("."))


def test(desk):
    desk.store_key()
    desk.write_settings(debounceSeconds=5)
    folder = desk.make_folder("Downloads")
    desk.make_folder("Downloads/Projects/2024")
    desk.write_file(os.path.join(folder, "old-notes.txt"), "Here before watching began.\n")
    desk.api.answer = answer(desk)
    desk.launch(folder)
    desk.click("Watch")  # the new-folder choice: only what arrives from now on
    wait_for("the folder to be watched", lambda: desk.logged("Watching " + folder))

    # Another program has the keyboard focus.
    desk.start(["xterm", "-T", "Terminal", "-geometry", "100x30+40+40"])
    terminal = wait_for("the terminal", lambda: desk.x_windows("Terminal"))[0]
    subprocess.run(["xdotool", "windowactivate", "--sync", terminal], check=True)
    wait_for("the terminal to have the focus", lambda: active_window() == terminal)

    for name in names():
        desk.write_file(os.path.join(folder, name), f"{name}: some words about it.\n")
    before = on_top_level(folder)
    plan = desk.window("Plan Preview — Downloads", timeout=120)
    plan_window = wait_for("the plan's X window", lambda: desk.x_windows("Plan Preview — Downloads"))[0]

    # It shows above the terminal, which keeps the keyboard focus.
    wait_for("the plan window above the terminal",
             lambda: int(plan_window) in stacking() and stacking().index(int(plan_window)) > stacking().index(int(terminal)))
    if active_window() != terminal:
        raise Failure("the plan window took the keyboard focus from the terminal")
    if not desk.exists("Move 30 Items", "push button", root=plan):
        raise Failure("the plan does not offer its 30 moves")

    # What the person goes on typing goes to the terminal; nothing moves.
    subprocess.run(["xdotool", "type", "--delay", "20", "echo still typing here"], check=True)
    subprocess.run(["xdotool", "key", "Return"], check=True)
    subprocess.run(["xdotool", "type", "--delay", "20", "ls"], check=True)
    subprocess.run(["xdotool", "key", "Return", "space", "Return"], check=True)
    subprocess.run(["sleep", "2"])
    if on_top_level(folder) != before:
        raise Failure(f"typing into the terminal moved files: {on_top_level(folder)}")
    if active_window() != terminal:
        raise Failure("the terminal lost the focus")
    desk.screenshot("plan-over-terminal")
    subprocess.run(["xdotool", "windowraise", plan_window], check=True)
    desk.screenshot_window("Plan Preview — Downloads", "plan-for-new-items")

    # Clicked, the plan window is the person's: now Return moves what is ticked.
    subprocess.run(["xdotool", "mousemove", "--window", plan_window, "400", "20", "click", "1"], check=True)
    wait_for("the plan window to have the focus", lambda: active_window() in desk.x_windows("Plan Preview — Downloads"))
    subprocess.run(["xdotool", "key", "Return"], check=True)
    wait_for("the files to move", lambda: os.path.exists(os.path.join(folder, "Photos/Trips/photo-06.txt")),
             timeout=30)
    wait_for("the plan window to close", lambda: not desk.x_windows("Plan Preview — Downloads"))
    if on_top_level(folder) != sorted(["Invoices", "Manuals", "Photos", "Projects", "old-notes.txt", "scan-01.txt", "scan-02.txt"]):
        raise Failure(f"not everything moved: {on_top_level(folder)}")
    # Later: more files arrive and their plan is thrown away; an Organise run then files them and
    # renames and merges folders Kelvory made. Its plan is the one kept as plan-preview.png.
    for kind in LATER:
        for number in range(1, 11):
            desk.write_file(os.path.join(folder, f"{kind}-{number:02}.txt"), f"{kind}-{number:02}.txt: more words.\n")
    plan = desk.window("Plan Preview — Downloads", timeout=120)
    desk.click("Discard Plan", root=plan)
    wait_for("the plan window to close", lambda: not desk.x_windows("Plan Preview — Downloads"))
    desk.press("ctrl+shift+r", "Downloads", prefix=True)
    plan = desk.window("Plan Preview — Downloads", timeout=120)
    desk.find("Move 30 Items", "push button", root=plan)
    if not desk.exists("Rename “Manuals” to “Guides”", root=plan):
        raise Failure("the Organise plan shows no rename: " + " | ".join(c.text for c in desk.api.calls[-1:]))
    subprocess.run(["sleep", "1"])
    desk.screenshot_window("Plan Preview — Downloads", "plan-preview")
    desk.click("Discard Plan", root=plan)

    # The terminal has the focus again: Quit Completely goes to Kelvory's main window.
    desk.press("ctrl+shift+q", "Downloads", prefix=True)
    if desk.kelvory.wait(timeout=20) != 0:
        raise Failure("Kelvory did not end cleanly")


run(test)

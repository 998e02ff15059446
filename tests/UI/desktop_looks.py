#!/usr/bin/python3
"""The main window, the plan preview and the settings window on a dark desktop, and on a desktop
scaled to 2×, as a person sees them.

`desktop_looks.py dark` runs Kelvory under a dark colour scheme (Breeze Dark's colours, handed over
before any window as a platform theme does); `desktop_looks.py 2x` runs it with QT_SCALE_FACTOR=2 on
a screen twice as large. A plan of new files waits, with one move unticked (so its folder's box is
partly ticked), one file refused by the plan's checks and one the service could not plan (the
status line then says so beside its subtitle). Each window is photographed (docs/screenshots/*-dark.png,
*-2x.png), and on the screen itself the secondary texts ("n of m ticked", the status line's
subtitle, a settings note) and the red "couldn’t be moved" must keep a contrast of at least 4.5:1
with what they are drawn on.
"""

import os
import subprocess
import sys
import time

import pyatspi

MODE = sys.argv[1] if len(sys.argv) > 1 else "dark"
if MODE == "2x":
    os.environ["KELVORY_TEST_SCREEN"] = "2560x1800x24"

from desktop import Failure, run, spoken, wait_for  # noqa: E402

PLAN = "Plan Preview — Desk"
SETTINGS = "Settings"
ENVIRONMENT = {"dark": {"KELVORY_TEST_COLOUR_SCHEME": "dark"}, "2x": {"QT_SCALE_FACTOR": "2"}}[MODE]
FILES = {"invoice-01.txt": "Invoices/2024", "invoice-02.txt": "Invoices/2024", "invoice-03.txt": "Invoices/2024",
         "photo-01.txt": "Photos", "photo-02.txt": "Photos", "scan-01.txt": "Scans/2024/Old"}
# A request that holds this one's words is answered as the service answers a picture it cannot read.
UNPLANNABLE = "scan-02.txt"
CANNOT_PROCESS = (400, {"type": "error", "error": {"type": "invalid_request_error",
                                                   "message": "Could not process image."}})


def answer(desk):
    def plan(call):
        if call.tool != "submit_move_plan":
            return None
        if UNPLANNABLE in call.text:
            return CANNOT_PROCESS
        lines = call.text.splitlines()
        moves = []
        for item_id in desk.api.ids(call.text, "i"):
            line = next(text for text in lines if text.startswith(f"[{item_id}] "))
            # The stand-in asked about in the refused item's place carries no name: left in place.
            name = next((name for name in FILES if name in line), None)
            if name:
                moves.append(desk.api.move(item_id, FILES[name], True, "Kept together."))
        return {"moves": moves, "leave_in_place": []}
    return plan


def luminance(rgb):
    def channel(value):
        value /= 255
        return value / 12.92 if value <= 0.04045 else ((value + 0.055) / 1.055) ** 2.4
    red, green, blue = (channel(v) for v in rgb)
    return 0.2126 * red + 0.7152 * green + 0.0722 * blue


def contrast(first, second):
    a, b = luminance(first) + 0.05, luminance(second) + 0.05
    return max(a, b) / min(a, b)


def colours(path):
    """The colours of a picture with their pixel counts, most frequent first."""
    out = subprocess.run(["convert", path, "-format", "%c", "histogram:info:-"], capture_output=True, text=True,
                         check=True).stdout
    found = []
    for line in out.splitlines():
        count, _, rest = line.strip().partition(":")
        rgb = rest.strip().split(")")[0].lstrip("(").split(",")[:3]
        found.append((int(count), tuple(int(float(v)) for v in rgb)))
    return sorted(found, reverse=True)


# Where the accessibility bus places things, in screen pixels: a scaled Qt reports its own
# (device-independent) pixels there.
SCALE = 2 if MODE == "2x" else 1


def on_screen(accessible):
    extents = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return extents.x * SCALE, extents.y * SCALE, extents.width * SCALE, extents.height * SCALE


def text_contrast(desk, accessible, name):
    """The contrast of a text on screen: its strongest colour (a few pixels at least, so edges
    smoothed against the background do not count) against the colour most of its box is."""
    x, y, width, height = on_screen(accessible)
    path = os.path.join(desk.shots, f"looks-{MODE}-{name}.png")
    subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "+repage", path],
                   check=True, stderr=subprocess.DEVNULL)
    found = colours(path)
    background = found[0][1]
    return max(contrast(rgb, background) for count, rgb in found if count >= 3)


def tick_pixels(desk, row, name):
    """How many pixels inside a row's check box stand out from the box (a tick or a partial mark do;
    an empty box shows nothing there). The box's frame, which stands out from the row, lies outside
    the part looked at."""
    x, y, _, _ = on_screen(row)
    path = os.path.join(desk.shots, f"looks-{MODE}-box-{name}.png")
    subprocess.run(["import", "-window", "root", "-crop", f"{6 * SCALE}x{6 * SCALE}+{x + 9 * SCALE}+{y + 6 * SCALE}",
                    "+repage", path], check=True, stderr=subprocess.DEVNULL)
    found = colours(path)
    background = found[0][1]
    return sum(count for count, rgb in found if contrast(rgb, background) >= 3)


def label(desk, root, starts):
    return wait_for(f"a text starting “{starts}”",
                    lambda: next(iter(desk.find_all(root=root, match=lambda n: spoken(n.name).startswith(starts))), None))


def check(desk, root, starts, name):
    ratio = text_contrast(desk, label(desk, root, starts), name)
    if ratio < 4.5:
        raise Failure(f"{MODE}: “{starts}…” reads at {ratio:.2f}:1 on screen")


def photograph(desk, title, name):
    window = wait_for(f"the X window “{title}”", lambda: desk.x_windows(title, prefix=True))[0]
    subprocess.run(["xdotool", "windowactivate", "--sync", window], check=True)
    time.sleep(0.5)
    subprocess.run(["import", "-window", window, os.path.join(desk.shots, f"{name}-{MODE}.png")], check=True,
                   stderr=subprocess.DEVNULL)


def test(desk):
    desk.store_key()
    desk.write_settings(debounceSeconds=2)
    folder = desk.make_folder("Desk")
    desk.make_folder("Desk/Photos")
    desk.api.answer = answer(desk)
    desk.launch(folder, **ENVIRONMENT)
    desk.click("Watch")
    wait_for("the folder to be watched", lambda: desk.logged("Watching " + folder))
    for name in [*FILES, UNPLANNABLE]:
        desk.write_file(os.path.join(folder, name), f"{name}: a few words.\n")

    plan = desk.window(PLAN, timeout=120)
    after = desk.find("After", "tree", root=plan)
    # The tick is the box at the leading edge of the row's first line.
    x, y, _, _ = on_screen(desk.find("invoice-02.txt", "table cell", root=after))
    subprocess.run(["xdotool", "mousemove", "--sync", str(x + 12 * SCALE), str(y + 9 * SCALE), "click", "1"], check=True)
    desk.find("Move 4 Items", "push button", root=plan)
    photograph(desk, PLAN, "plan-preview")
    # The unticked box is empty; its ticked neighbours are not.
    unticked = tick_pixels(desk, desk.find("invoice-02.txt", "table cell", root=after), "unticked")
    ticked = tick_pixels(desk, desk.find("invoice-03.txt", "table cell", root=after), "ticked")
    if unticked > 2 or ticked < 8:
        raise Failure(f"{MODE}: the unticked box shows {unticked} marked pixels, a ticked one {ticked}")
    check(desk, plan, "4 of 5 ticked", "summary")
    check(desk, plan, "· 1 couldn’t be moved", "rejected")

    main = desk.window("Desk", prefix=True)
    refused = "Asks before moving new items: each plan waits for you to review. 1 item couldn’t be planned"
    label(desk, main, refused)
    photograph(desk, "Desk", "main")
    check(desk, main, refused, "subtitle")

    desk.press("ctrl+comma", "Desk", prefix=True)
    settings = desk.window(SETTINGS)
    wait_for("the settings window on screen", lambda: desk.x_windows(SETTINGS, prefix=True), timeout=10)
    photograph(desk, SETTINGS, "settings")
    check(desk, settings, "These apply to every watched folder", "note")

    desk.press("ctrl+shift+q", "Desk", prefix=True)
    if desk.kelvory.wait(timeout=20) != 0:
        raise Failure("Kelvory did not end cleanly")


run(test)

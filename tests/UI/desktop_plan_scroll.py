#!/usr/bin/python3
"""A long plan scrolled on a real screen is drawn exactly as a fresh drawing of it.

500 files arrive and their plan files them all into one folder. In the After list the folder is
opened and the list paged down and up with the keyboard; the Before list is scrolled with the mouse
wheel. After each scroll the list on screen is photographed, the window is then made to draw itself
afresh (minimised and restored, so every pixel is drawn again from the rows), and the two pictures
must be the same: a row left behind by the scroll ("0834" over "0844") differs.
"""

import os
import subprocess
import time

import pyatspi

from desktop import Failure, run, wait_for

COUNT = 500
TITLE = "Plan Preview — Inbox"


def answer(desk):
    def plan(call):
        if call.tool != "submit_move_plan":
            return None
        return desk.api.file_all_into(call, "Scans/2024")
    return plan


def region(accessible):
    extents = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    # Inside the frame, so the focus ring and scroll bar shading are left out.
    return extents.x + 2, extents.y + 2, extents.width - 4, extents.height - 4


def photograph(desk, name, area):
    x, y, width, height = area
    path = os.path.join(desk.shots, f"{name}.png")
    subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "+repage", path],
                   check=True, stderr=subprocess.DEVNULL)
    return path


def differing_pixels(first, second):
    compared = subprocess.run(["compare", "-metric", "AE", first, second, "null:"], capture_output=True, text=True)
    return int(float(compared.stderr.split()[0]))


def redraw(window_id):
    """Minimised and restored: the window manager maps it again and every pixel is drawn anew."""
    subprocess.run(["xdotool", "windowminimize", "--sync", window_id], check=True)
    subprocess.run(["xdotool", "windowactivate", "--sync", window_id], check=True)


def same_after_redraw(desk, window_id, area, name):
    time.sleep(0.5)  # the scroll is drawn
    scrolled = photograph(desk, f"{name}-scrolled", area)
    redraw(window_id)
    time.sleep(0.5)
    fresh = photograph(desk, f"{name}-fresh", area)
    differing = differing_pixels(scrolled, fresh)
    if differing:
        raise Failure(f"{name}: {differing} pixels of the scrolled list differ from a fresh drawing "
                      f"(see {scrolled} and {fresh})")


def test(desk):
    desk.store_key()
    desk.write_settings(debounceSeconds=2)
    folder = desk.make_folder("Inbox")
    desk.api.answer = answer(desk)
    desk.launch(folder)
    desk.click("Watch")
    wait_for("the folder to be watched", lambda: desk.logged("Watching " + folder))
    for number in range(COUNT):
        desk.write_file(os.path.join(folder, f"scan-{number:04}.txt"), f"Scan {number:04}.\n")

    plan = desk.window(TITLE, timeout=240)
    desk.find(f"Move {COUNT} Items", "push button", root=plan, timeout=60)
    window_id = wait_for("the plan's X window", lambda: desk.x_windows(TITLE))[0]
    subprocess.run(["xdotool", "windowactivate", "--sync", window_id], check=True)

    # After: the folder and its subfolder opened from the keyboard, then paged through.
    after = desk.find("After", "tree", root=plan)
    scans = desk.find("Scans", root=after)
    desk.click_at(scans)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "Right", "Down", "Right"], check=True)
    wait_for("the folder to open", lambda: desk.exists("scan-0000.txt", root=after))
    area = region(after)
    for key in ["Next", "Next", "Next", "Prior"]:
        subprocess.run(["xdotool", "key", "--clearmodifiers", key], check=True)
        time.sleep(0.2)
    same_after_redraw(desk, window_id, area, "plan-after-paged")

    # Before: scrolled with the wheel over it.
    before = desk.find("Before", "tree", root=plan)
    area = region(before)
    x, y, width, height = area
    subprocess.run(["xdotool", "mousemove", "--sync", str(x + width // 2), str(y + height // 2)], check=True)
    for button in ["5"] * 6 + ["4"] * 2:
        subprocess.run(["xdotool", "click", button], check=True)
        time.sleep(0.1)
    same_after_redraw(desk, window_id, area, "plan-before-wheeled")

    desk.click("Discard Plan", root=plan)
    desk.press("ctrl+shift+q", "Inbox", prefix=True)
    if desk.kelvory.wait(timeout=20) != 0:
        raise Failure("Kelvory did not end cleanly")


run(test)

#!/usr/bin/python3
"""A folder with a name as long as a name can be (255 characters), read through the main window's
Organiser menu as a screen reader reads it over the accessibility bus: the item's label cuts the name
short and the item fits on the screen; its name is that label, and its description holds the whole
name. Qt's own menu item had no description, so the rest of the name was never heard."""

import os

from desktop import Failure, run, spoken, wait_for

NAME = ("Quarterly reports & invoices " + " ".join(str(year) for year in range(2000, 2100)))[:250] + " last"


def test(desk):
    if len(NAME) != 255:
        raise Failure(f"the name has {len(NAME)} characters")
    desk.store_key()
    folder = desk.make_folder(NAME)
    desk.launch(folder)
    desk.click("Watch")
    wait_for("the folder to be watched", lambda: desk.logged("Watching " + folder))

    item = desk.menu_item("Organiser", "Pause “", prefix=True)
    label, description = spoken(item.name), spoken(item.description)
    if "…" not in label or NAME in label:
        raise Failure(f"the label is not cut short: “{label}”")
    if NAME not in description:
        raise Failure(f"the item is described as “{description}”")
    box = item.queryComponent().getExtents(0)
    width = int(os.environ.get("KELVORY_TEST_SCREEN", "1280x900x24").split("x")[0])
    if box.x < 0 or box.x + box.width > width:
        raise Failure(f"the item lies at {box.x}…{box.x + box.width}, off a screen {width} wide")
    desk.press("Escape")
    desk.press("ctrl+shift+q")
    if desk.kelvory.wait(timeout=20) != 0:
        raise Failure("Kelvory did not end cleanly")


run(test)

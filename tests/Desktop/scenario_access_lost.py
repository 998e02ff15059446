#!/usr/bin/python3
"""Access lost: the watched folder is renamed away. While Kelvory runs, the main window says the
folder can no longer be read; after a restart the folder access card says access was lost. Each
time "Change…" points the entry at the folder's new place, and watching resumes there: a file
dropped into it is planned."""

import os

from desktop import Failure, run, wait_for


def change_to(desk, path):
    """"Change…" on the folder access card, and the new place chosen in the chooser."""
    desk.click("Change…")
    chooser = desk.window("Choose a folder for Kelvory to watch.", timeout=20)
    field = desk.type_into("Directory:", path, root=chooser)
    wait_for("the chooser to take the path", lambda: path in desk.text_of(field))
    desk.click("Watch This Folder", root=chooser)


def watching_count(desk, path):
    return sum(1 for line in list(desk.log) if line.endswith("Watching " + path))


def test(desk):
    desk.store_key()
    desk.write_settings(debounceSeconds=5)
    downloads = desk.make_folder("Downloads")
    desk.write_file(os.path.join(downloads, "kept.txt"), "here from the start\n")
    desk.launch(downloads, wait=False)
    desk.window("Downloads", timeout=60)
    wait_for("the folder to be watched", lambda: desk.logged("Watching " + downloads))
    desk.click("Watch")

    # Renamed away while watched.
    moved = os.path.join(desk.home, "Downloads (old)")
    os.rename(downloads, moved)
    wait_for("the failure to show", lambda: desk.shows_text("Something went wrong"), timeout=30)
    desk.screenshot("scenario-access-lost-running")
    change_to(desk, moved)
    wait_for("watching the new place", lambda: watching_count(desk, moved) >= 1, timeout=30)
    wait_for("the access card to show the new place", lambda: desk.exists(moved))
    if len(desk.stored_folders()) != 1:
        raise Failure("re-choosing added a folder instead of pointing the entry elsewhere")

    # Renamed again while Kelvory is not running: the next start finds access lost.
    if desk.quit(window_title="Downloads") != 0:
        raise Failure("Kelvory did not end cleanly")
    elsewhere = os.path.join(desk.home, "Archive of Downloads")
    os.rename(moved, elsewhere)
    desk.launch(wait=False)
    desk.window("Folder", timeout=60)  # a folder never reached this time has no name to show
    wait_for("the access card to say access was lost",
             lambda: desk.shows_text("Folder access lost — choose the folder again."), timeout=30)
    desk.screenshot("scenario-access-lost")
    if desk.exists("Show in File Manager"):
        raise Failure("a lost folder still offers Show in File Manager")
    change_to(desk, elsewhere)
    wait_for("watching the folder's place now", lambda: watching_count(desk, elsewhere) >= 1, timeout=30)

    # Watching resumed: a new file there is planned.
    desk.write_file(os.path.join(elsewhere, "arrived later.txt"), "new\n")
    wait_for("the new file to be planned", lambda: desk.api.items_asked_about(["arrived later.txt"]), timeout=60)
    if desk.api.items_asked_about(["kept.txt"]):
        raise Failure("the item there before the first watch was planned")
    if desk.quit(window_title="Archive of Downloads") != 0:
        raise Failure("Kelvory did not end cleanly")


run(test)

#!/usr/bin/python3
"""Two launches: a second `kelvory /some/folder` hands the folder to the Kelvory already running and
ends at once. The running one watches it from then on; the second never becomes a Kelvory of its
own. A folder inside one already watched is refused by the running Kelvory, with its reason on
screen."""

import os

from desktop import Failure, run, wait_for


def kelvory_processes(desk):
    """The ids of every Kelvory running in this test's session (the application, not its reader
    helpers); other tests run Kelvory at the same time in sessions of their own."""
    binary = os.path.realpath(os.environ["KELVORY_BINARY"])
    bus = ("DBUS_SESSION_BUS_ADDRESS=" + os.environ["DBUS_SESSION_BUS_ADDRESS"]).encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.path.realpath(f"/proc/{entry}/exe") != binary:
                continue
            with open(f"/proc/{entry}/environ", "rb") as environment:
                if bus in environment.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue
    return found


def test(desk):
    desk.store_key()
    downloads = desk.make_folder("Downloads")
    projects = desk.make_folder("Projects")
    desk.write_file(os.path.join(projects, "plan.txt"), "what to do next\n")
    desk.launch(downloads, wait=False)
    desk.window("Downloads", timeout=60)
    desk.click("Watch")
    wait_for("Downloads to be watched", lambda: desk.logged("Watching " + downloads))
    if len(desk.stored_folders()) != 1:
        raise Failure(f"expected one saved folder, found {desk.stored_folders()}")

    # The second launch, as from a terminal or a file manager's "Open With".
    second = desk.launch_again(projects)
    if second.returncode != 0:
        raise Failure(f"the second launch ended with {second.returncode}: {second.stderr}")
    wait_for("Projects to be watched by the first Kelvory", lambda: desk.logged("Watching " + projects))
    if not desk.is_running():
        raise Failure("the first Kelvory ended")
    if kelvory_processes(desk) != [desk.kelvory.pid]:
        raise Failure(f"more than one Kelvory is running: {kelvory_processes(desk)}")
    wait_for("Projects among the saved folders", lambda: len(desk.stored_folders()) == 2)
    # Its baseline: what was there before the watch stays where it is.
    wait_for("Projects' baseline", lambda: desk.logged("Baseline: 1 existing items left alone"))
    # The running Kelvory shows the folder it was handed, and asks what to do with what is there.
    desk.window("Projects")
    desk.find("Now watching “Projects”")
    if not desk.shows_text("It already has 1 item. What would you like to do with them?"):
        raise Failure("the new-folder choice does not count the item already there")
    desk.screenshot("scenario-two-launches")
    desk.click("Watch")
    wait_for("the new-folder choice to close", lambda: not desk.exists("Now watching “Projects”"))

    # A folder inside a watched one: the running Kelvory refuses it and says why.
    inside = desk.make_folder("Downloads/Invoices")
    third = desk.launch_again(inside)
    if third.returncode != 0:
        raise Failure(f"the third launch ended with {third.returncode}")
    try:
        wait_for("the refusal", lambda: desk.shows_text("Watched folders can’t overlap."), timeout=60)
    except Failure:
        print([w.name for w in desk.windows()], desk.texts())
        raise
    desk.screenshot("scenario-two-launches-overlap")
    if not desk.shows_text("It’s inside “Downloads”, which is already watched. Watched folders can’t overlap."):
        raise Failure(f"the refusal does not say why: {desk.texts()}")
    if len(desk.stored_folders()) != 2:
        raise Failure("the folder inside a watched one was saved")
    desk.click("OK")
    wait_for("the alert to close", lambda: not desk.shows_text("Watched folders can’t overlap."), timeout=30)

    # A launch with a file only brings Kelvory forward and adds nothing.
    fourth = desk.launch_again(os.path.join(projects, "plan.txt"))
    if fourth.returncode != 0 or len(desk.stored_folders()) != 2:
        raise Failure("a launch with a file changed the watched folders")
    if kelvory_processes(desk) != [desk.kelvory.pid]:
        raise Failure("a later launch stayed running")
    if desk.quit() != 0:
        raise Failure("Kelvory did not end cleanly")


run(test)

#!/usr/bin/python3
"""Two launches at the same moment where there is no session bus, each opening a folder: the bus
name cannot keep the second from running, so the lock file does. The second waits for the first,
then reads the settings the first left and adds its own folder: both folders stay saved."""

import os
import subprocess

from desktop import Failure, run, wait_for

NO_BUS = "unix:path=/nonexistent/kelvory-test-bus"


def window_pid(desk, title):
    window = desk.x_windows(title)[0]
    found = subprocess.run(["xdotool", "getwindowpid", window], capture_output=True, text=True)
    return int(found.stdout.strip() or 0)


def test(desk):
    downloads = desk.make_folder("Downloads")
    scans = desk.make_folder("Scans")
    environment = desk.environment(DBUS_SESSION_BUS_ADDRESS=NO_BUS)
    launches = [desk.start([os.environ["KELVORY_BINARY"], folder], env=environment, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL) for folder in (downloads, scans)]

    # One runs and saves its folder; the other waits, showing nothing.
    wait_for("one folder to be saved", lambda: len(desk.stored_folders()) == 1, 60)
    wait_for("one Kelvory window", lambda: desk.x_windows("Downloads") or desk.x_windows("Scans"), 30)
    if desk.x_windows("Downloads") and desk.x_windows("Scans"):
        raise Failure("both launches run at once")
    first_name = "Downloads" if desk.x_windows("Downloads") else "Scans"
    second_name = "Scans" if first_name == "Downloads" else "Downloads"
    desk.screenshot("scenario-launches-without-bus")

    # Ended however it ends: the lock goes with the process.
    first = next(launch for launch in launches if launch.pid == window_pid(desk, first_name))
    first.terminate()
    first.wait(timeout=20)

    # Now the second runs: it read what the first saved, and adds its own folder to it.
    wait_for("the second Kelvory's window", lambda: desk.x_windows(second_name), 60)
    wait_for("both folders to be saved", lambda: len(desk.stored_folders()) == 2, 30)
    second = next(launch for launch in launches if launch is not first)
    if second.pid != window_pid(desk, second_name):
        raise Failure("the window is not the second Kelvory's")
    second.terminate()
    second.wait(timeout=20)
    if len(desk.stored_folders()) != 2:
        raise Failure(f"a folder was lost: {desk.stored_folders()}")


run(test)

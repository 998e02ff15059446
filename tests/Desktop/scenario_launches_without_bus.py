#!/usr/bin/python3
"""Two launches at the same moment where there is no session bus, each opening a folder: the bus
name cannot keep the second from running, so the lock file does. The second waits for the first,
then reads the settings the first left and adds its own folder: both folders stay saved.

Then a launch with neither a bus nor a private folder for the lock: it cannot start, and says why
on standard error and, since a screen is there, in a window of its own; without a screen (the
offscreen platform) it ends at once, the reason on standard error only."""

import os
import subprocess

from desktop import Failure, run, wait_for

NO_BUS = "unix:path=/nonexistent/kelvory-test-bus"
# The window is titled with the application's name alone; its first line says it can't start.
TITLE = "Kelvory"
REASON = "There is no session bus, and no private folder for the lock"


def window_pid(desk, title):
    window = desk.x_windows(title)[0]
    found = subprocess.run(["xdotool", "getwindowpid", window], capture_output=True, text=True)
    return int(found.stdout.strip() or 0)


def cannot_start(desk):
    # No bus, no $XDG_RUNTIME_DIR, and state and cache folders that cannot be made.
    nowhere = dict(DBUS_SESSION_BUS_ADDRESS=NO_BUS, XDG_RUNTIME_DIR="", XDG_STATE_HOME="/dev/null/state",
                   XDG_CACHE_HOME="/dev/null/cache")
    headless = subprocess.run([os.environ["KELVORY_BINARY"]], env=desk.environment(QT_QPA_PLATFORM="offscreen", **nowhere),
                              capture_output=True, text=True, timeout=30)
    if headless.returncode != 1 or REASON not in headless.stderr:
        raise Failure(f"without a screen: exit {headless.returncode}, said {headless.stderr!r}")

    # Without a session bus there is no accessibility bus either: the window is found by its title
    # and read from the screen.
    desk.launch(wait=False, **nowhere)
    window = wait_for("the window that says why", lambda: desk.x_windows(TITLE), 30)[0]
    wait_for("the reason on standard error", lambda: desk.logged(REASON), 10)
    named = subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True).stdout.strip()
    if named != TITLE:
        raise Failure(f"the window is titled {named!r}")
    shot = desk.screenshot_window(TITLE, "scenario-launches-without-bus-cannot-start")
    # One thread: tesseract's OpenMP threads spin against each other on a busy machine, and a
    # reading that takes a second alone took minutes beside other tests.
    read = " ".join(subprocess.run(["tesseract", shot, "-", "--psm", "6"], capture_output=True, text=True, timeout=60,
                                   env=dict(os.environ, OMP_THREAD_LIMIT="1")).stdout.split())
    # In a person’s words: what is missing and what to do (Return on its Quit ends it, below).
    for words in ("only one copy", "Log out and log in again"):
        if words not in read:
            raise Failure(f"the window does not say “{words}”: {read!r}")
    if "bus" in read:
        raise Failure(f"the window speaks of buses: {read!r}")
    if desk.kelvory.poll() is not None:
        raise Failure("Kelvory ended before its window was read")
    desk.press("Return", TITLE)
    if desk.kelvory.wait(timeout=20) != 1:
        raise Failure(f"exit {desk.kelvory.returncode} after the window")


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

    cannot_start(desk)


run(test)

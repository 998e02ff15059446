#!/usr/bin/python3
"""Kelvory on a real X server with a window manager, used as a person would use it.

Starts Xvfb, openbox and a stand-in for the panel's status-notifier watcher, then Kelvory. Closing
every window keeps Kelvory running with its tray icon registered; launching it again brings the main
window back and the second process ends without touching the settings; Ctrl+Shift+Q ends Kelvory.
With "Show in Taskbar" off, the window skips the taskbar and the tray icon shows beside it.
Windows are found through the accessibility bus by role and name; keys go in through xdotool.

Run inside scripts/session.sh (a private session bus, keyring and home):
    desktop_shell.py <kelvory> <mock_status_watcher> <folder for screenshots>
"""

import json
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

KELVORY, WATCHER, SHOTS = sys.argv[1:4]
os.makedirs(SHOTS, exist_ok=True)
started = []  # processes this test started, ended in reverse order


class Failure(Exception):
    pass


def wait_for(what, condition, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise Failure(f"timed out waiting for {what}")


def start(arguments, **options):
    process = subprocess.Popen(arguments, **options)
    started.append(process)
    return process


def start_x_server():
    read, write = os.pipe()
    start(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x900x24", "-nolisten", "tcp"], pass_fds=[write])
    os.close(write)
    with os.fdopen(read) as pipe:
        display = pipe.readline().strip()
    if not display:
        raise Failure("Xvfb did not start")
    os.environ["DISPLAY"] = ":" + display


def start_window_manager():
    start(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def running():
        probe = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True)
        return "window id" in probe.stdout

    wait_for("openbox", running)


def kelvory_environment():
    environment = dict(os.environ)
    environment.update(QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    return environment


def main_frames():
    """The showing frames named "Kelvory" of the running Kelvory, as the accessibility bus sees them."""
    frames = []
    desktop = pyatspi.Registry.getDesktop(0)
    for application in desktop:
        if application is None or application.name != "Kelvory":
            continue
        for window in application:
            try:
                if (window is not None and window.getRole() == pyatspi.ROLE_FRAME and window.name == "Kelvory"
                        and window.getState().contains(pyatspi.STATE_SHOWING)):
                    frames.append(window)
            except GLib.GError:
                # Gone between the listing and the question, as a window that is closing may be
                # on a loaded machine: it is no showing frame.
                continue
    return frames


def x_windows(name):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"], capture_output=True, text=True)
    return found.stdout.split()


def press(keys, window_name="Kelvory"):
    window = wait_for(f"a window named {window_name}", lambda: x_windows(window_name))[0]
    subprocess.run(["xdotool", "windowactivate", "--sync", window], check=True)
    subprocess.run(["xdotool", "key", "--clearmodifiers", keys], check=True)


def screenshot(name):
    subprocess.run(["import", "-window", "root", os.path.join(SHOTS, name)], check=True)


def settings_path():
    return os.path.join(os.environ["XDG_CONFIG_HOME"], "Kelvory", "settings.json")


def settings_bytes():
    with open(settings_path(), "rb") as file:
        return file.read()


def skips_taskbar(window_name="Kelvory"):
    window = wait_for(f"a window named {window_name}", lambda: x_windows(window_name))[0]
    state = subprocess.run(["xprop", "-id", window, "_NET_WM_STATE"], capture_output=True, text=True).stdout
    return "_NET_WM_STATE_SKIP_TASKBAR" in state


def run():
    start_x_server()
    start_window_manager()

    watcher = start([WATCHER], stdout=subprocess.PIPE, text=True)
    if watcher.stdout.readline().strip() != "ready":
        raise Failure("the status-notifier watcher did not start")
    registrations = []

    def registered():
        # The watcher prints one line per registration; read what is there without blocking.
        os.set_blocking(watcher.stdout.fileno(), False)
        line = watcher.stdout.readline()
        while line:
            registrations.append(line.strip())
            line = watcher.stdout.readline()
        return registrations

    kelvory = start([KELVORY], env=kelvory_environment())
    wait_for("the main window", main_frames)
    screenshot("desktop-main-window.png")
    time.sleep(0.5)  # a tray icon shown by mistake would have registered by now
    if registered():
        raise Failure(f"the tray icon registered while the main window was open: {registrations}")

    # Close every window as a person does: Alt+F4 through the window manager.
    press("alt+F4")
    wait_for("the main window to close", lambda: not main_frames() and not x_windows("Kelvory"))
    wait_for("the tray icon to register with the watcher", registered, timeout=15)
    if kelvory.poll() is not None:
        raise Failure(f"Kelvory ended when its last window closed (exit {kelvory.returncode})")
    screenshot("desktop-background.png")

    # A second launch hands over to the running one and ends; the settings stay as they were.
    before = settings_bytes()
    second = subprocess.run([KELVORY], env=kelvory_environment(), timeout=30, capture_output=True, text=True)
    if second.returncode != 0:
        raise Failure(f"the second launch ended with {second.returncode}: {second.stderr}")
    wait_for("the main window after the second launch", main_frames)
    if settings_bytes() != before:
        raise Failure("the second launch changed the settings")
    if kelvory.poll() is not None:
        raise Failure("the first Kelvory ended")
    screenshot("desktop-second-launch.png")

    if skips_taskbar():
        raise Failure("the main window left the taskbar while “Show in Taskbar” is on")
    quit_completely(kelvory)

    # With "Show in Taskbar" off the window stays out of the taskbar, and the tray icon is there
    # although a window is open.
    with open(settings_path()) as file:
        settings = json.load(file)
    settings["showDockIcon"] = {"type": "boolean", "value": False}
    with open(settings_path(), "w") as file:
        json.dump(settings, file)
    registrations.clear()
    kelvory = start([KELVORY], env=kelvory_environment())
    wait_for("the main window without a taskbar entry", main_frames)
    wait_for("the main window to skip the taskbar", skips_taskbar, timeout=10)
    wait_for("the tray icon beside an open window", registered, timeout=15)
    quit_completely(kelvory)


def quit_completely(kelvory):
    press("ctrl+shift+q")
    try:
        code = kelvory.wait(timeout=20)
    except subprocess.TimeoutExpired:
        raise Failure("Ctrl+Shift+Q did not end Kelvory")
    if code != 0:
        raise Failure(f"Kelvory ended with {code}")


def main():
    try:
        run()
        print("desktop shell: all steps passed")
        return 0
    except Failure as failure:
        print(f"FAIL: {failure}")
        return 1
    finally:
        for process in reversed(started):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


if __name__ == "__main__":
    sys.exit(main())

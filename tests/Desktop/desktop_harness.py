#!/usr/bin/python3
"""The desktop harness works end to end: Kelvory starts on the test display, watches a folder opened
with the application, sees the key stored in the keyring, asks the fake Messages API about a new
file, posts its notification to the stand-in server while another program has the focus, and keeps running with its tray icon once
Ctrl+Q has closed its windows."""

import os
import subprocess

from desktop import Failure, run, wait_for


def test(desk):
    desk.store_key()
    desk.write_settings(debounceSeconds=5)
    folder = desk.make_folder("Downloads")
    # The main window is titled after the selected folder once it is watched.
    desk.launch(folder, wait=False)
    desk.window("Downloads", timeout=60)
    # A folder added this way asks what to do with what is there first.
    desk.click("Watch")
    wait_for("the folder to be watched", lambda: desk.logged("Watching " + folder))

    # The person turns to another program: a plan is announced only while no Kelvory window is
    # the active one.
    desk.start(["xterm", "-T", "Terminal", "-geometry", "80x20+40+40"])
    terminal = wait_for("the terminal", lambda: desk.x_windows("Terminal"))[0]
    subprocess.run(["xdotool", "windowactivate", "--sync", terminal], check=True)

    # A file arriving after the watch began is read, planned and filed (or held for review).
    desk.write_file(os.path.join(folder, "invoice 2024.pdf"), b"%PDF-1.4\n% not much of a PDF\n")
    desk.api.answer = lambda call: (desk.api.file_all_into(call, "Invoices")
                                    if call.tool == "submit_move_plan" else None)
    wait_for("a plan request", lambda: desk.api.count("submit_move_plan") >= 1, timeout=60)
    if "invoice 2024.pdf" not in desk.api.calls[-1].text:
        raise Failure("the plan request does not name the new file")
    wait_for("a notification about the plan", desk.posted_notifications, timeout=30)
    if not any(n["app"] == "Kelvory" for n in desk.notifications):
        raise Failure(f"the notification came from elsewhere: {desk.notifications}")
    desk.screenshot("harness-after-plan")

    desk.press("ctrl+q", "Downloads", prefix=True)  # every window carries it
    wait_for("the tray icon", desk.tray_registrations, timeout=30)
    if not desk.is_running():
        raise Failure("Ctrl+Q ended Kelvory")
    second = desk.launch_again()
    if second.returncode != 0:
        raise Failure(f"a second launch ended with {second.returncode}")
    desk.window("Downloads")
    if desk.quit() != 0:
        raise Failure("Kelvory did not end cleanly")


run(test)

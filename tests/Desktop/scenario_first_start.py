#!/usr/bin/python3
"""First start: the welcome steps; the key typed and saved lands in the keyring and nowhere else
(not in the settings file, not in the log); a folder is added through the chooser; the new-folder
choice asks about the items already there; Test Connection in Settings ▸ AI shows the reply, and
after the service starts rejecting the key (HTTP 401) it shows why."""

import os

from desktop import Failure, run, wait_for

KEY = "sk-ant-scenario-0123456789"


def test(desk):
    downloads = desk.make_folder("Downloads")
    desk.write_file(os.path.join(downloads, "report.pdf"), b"%PDF-1.4\n% a report\n")
    desk.write_file(os.path.join(downloads, "notes.txt"), "some notes\n")
    desk.fixtures = desk.home  # where the chooser opens

    desk.launch()
    desk.find("Welcome to Kelvory", timeout=30)
    desk.screenshot("scenario-first-start-welcome")
    if desk.stored_key() is not None:
        raise Failure("a key is in the keyring before one was saved")

    # Step 1: the key, typed with a stray space and saved.
    desk.type_into("API key", f" {KEY} ", role="password text")
    desk.click("Save Key")
    wait_for("the key in the keyring", lambda: desk.stored_key() == KEY, timeout=20)
    wait_for("step 1 to be done", lambda: desk.shows_text("Saved in your keyring."))
    if KEY.encode() in desk.settings_bytes():
        raise Failure("the key was written to the settings file")

    # Step 2: a folder through the chooser.
    desk.click("Choose Folder…")
    chooser = desk.window("Choose a folder for Kelvory to watch.", timeout=20)
    field = desk.type_into("Directory:", downloads, root=chooser)
    wait_for("the chooser to take the path", lambda: downloads in desk.text_of(field))
    desk.click("Watch This Folder", root=chooser)

    # The new-folder choice, about the two items already there.
    desk.find("Now watching “Downloads”", timeout=30)
    if not desk.shows_text("It already has 2 items. What would you like to do with them?"):
        raise Failure(f"the choice does not count the items: {desk.texts()}")
    desk.screenshot("scenario-first-start-choice")
    desk.click("Watch")
    wait_for("the folder to be watched", lambda: desk.logged("Watching " + downloads))
    wait_for("the choice to go", lambda: not desk.exists("Now watching “Downloads”"), timeout=30)
    if len(desk.stored_folders()) != 1:
        raise Failure(f"saved folders: {desk.stored_folders()}")

    # Test Connection, then the same once the service rejects the key.
    desk.choose("File", "Settings…")
    settings = desk.window("Settings")
    desk.click("AI", role="page tab", root=settings)
    desk.click("Test Connection", root=settings)
    wait_for("the connection test to succeed", lambda: desk.shows_text("“OK” from test-model in", root=settings),
             timeout=30)
    desk.screenshot_window("Settings", "scenario-first-start-connected")
    desk.api.scripted.append((401, {"type": "error", "error": {"type": "authentication_error",
                                                                "message": "invalid x-api-key"}}))
    desk.click("Test Connection", root=settings)
    wait_for("the connection test to fail",
             lambda: desk.shows_text("The API key was rejected (401). Check it in Settings ▸ AI.", root=settings),
             timeout=30)
    desk.screenshot_window("Settings", "scenario-first-start-rejected")

    # Nowhere but the keyring: not in the settings, not in the log.
    if KEY.encode() in desk.settings_bytes() or desk.logged(KEY):
        raise Failure("the key leaked into the settings file or the log")
    if desk.quit() != 0:
        raise Failure("Kelvory did not end cleanly")


run(test)

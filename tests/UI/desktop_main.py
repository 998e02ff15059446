#!/usr/bin/python3
"""The main window as a person first meets it, on a real desktop.

A first start shows the welcome steps in order. Saving a key puts it in the keyring and nowhere in
the settings file. "Choose Folder…" opens the folder chooser where KELVORY_FIXTURES_PATH points;
choosing a folder there asks the new-folder question; "Watch" leaves what is there and watches.
Once the folder files automatically (its choice in the stored settings, as the folder settings
switch would write it), a file dropped into it is planned by the fake Messages API and filed, and
the header and the sidebar say so. Screenshots of each state land in KELVORY_SCREENSHOTS.
"""

import base64
import json
import os
import subprocess

from desktop import Failure, run, wait_for

KEY = "sk-ant-desktop-test-key"


def watched_entries(desk):
    stored = desk.read_settings().get("watchedFolders")
    if not stored:
        return []
    return json.loads(base64.b64decode(stored["value"]))


def file_automatically(desk):
    """Writes the folder's ask-before-moving choice as off, as the folder settings switch does."""
    settings = desk.read_settings()
    entries = watched_entries(desk)
    for entry in entries:
        entry["askBeforeMoving"] = False
    settings["watchedFolders"]["value"] = base64.b64encode(json.dumps(entries).encode()).decode()
    with open(desk.settings_path(), "w") as file:
        json.dump(settings, file)


def header_says(desk, text):
    return desk.shows_text(text)


def test(desk):
    fixtures = desk.make_folder("Fixtures")
    folder = desk.make_folder("Fixtures/Downloads")
    desk.write_file(os.path.join(folder, "old notes.txt"), "notes from before\n")
    desk.fixtures = fixtures
    desk.write_settings(debounceSeconds=5)

    # First start: the welcome steps, in their order, and no toolbar.
    desk.launch()
    main = desk.window("Kelvory")
    desk.find("Welcome to Kelvory")
    texts = wait_for("both steps", lambda: (lambda t: t if "Choose a folder to watch" in t else None)(desk.texts(main)))
    if texts.index("Add your Anthropic API key") > texts.index("Choose a folder to watch"):
        raise Failure(f"the steps are out of order: {texts}")
    if desk.exists("Organise…", role="push button"):
        raise Failure("the toolbar shows with the welcome steps")
    desk.screenshot_window("Kelvory", "main-welcome")

    # Saving the key: the keyring holds it, trimmed; the settings file never does.
    desk.type_into("API key", f"  {KEY}  ", role="password text")
    desk.click("Save Key")
    wait_for("the key in the keyring", lambda: desk.stored_key() == KEY)
    wait_for("the saved step", lambda: desk.shows_text("Saved in your keyring."))
    if KEY.encode() in desk.settings_bytes():
        raise Failure("the settings file holds the API key")
    desk.screenshot_window("Kelvory", "main-key-saved")

    # Adding a folder through the chooser, which opens where the fixtures are.
    desk.click("Choose Folder…")
    desk.window("Choose a folder for Kelvory to watch.")
    subprocess.run(["xdotool", "type", "--delay", "5", "--", folder], check=True)
    desk.press("Return")
    wait_for("the new-folder question", lambda: desk.shows_text("Now watching “Downloads”"))
    if not desk.shows_text("It already has 1 item. What would you like to do with them?"):
        raise Failure(f"the question does not count the folder's item: {desk.texts()}")
    desk.screenshot("main-new-folder-choice")
    desk.click("Watch")
    wait_for("the question to go", lambda: not desk.shows_text("Now watching “Downloads”"))
    desk.window("Downloads")
    wait_for("the header", lambda: header_says(desk, "Watching for new items"))
    if not header_says(desk, "Asks before moving new items: each plan waits for you to review."):
        raise Failure("a new folder should ask before moving")
    desk.screenshot_window("Downloads", "main-watching")
    entries = watched_entries(desk)
    if len(entries) != 1 or "askBeforeMoving" in entries[0]:
        raise Failure(f"the stored folder is not as added: {entries}")

    # Filing automatically: restart with the folder's choice off, then drop a file in.
    if desk.quit() != 0:
        raise Failure("Kelvory did not end cleanly")
    file_automatically(desk)
    desk.api.answer = lambda call: (desk.api.file_all_into(call, "Invoices")
                                    if call.tool == "submit_move_plan" else None)
    desk.launch(wait=False)
    desk.window("Downloads", timeout=60)
    wait_for("the header", lambda: header_says(desk, "New items are filed automatically. Every run can be undone."))
    desk.write_file(os.path.join(folder, "invoice 2024.pdf"), b"%PDF-1.4\n% not much of a PDF\n")
    wait_for("the file to be filed", lambda: os.path.exists(os.path.join(folder, "Invoices", "invoice 2024.pdf")),
             timeout=90)
    if os.path.exists(os.path.join(folder, "old notes.txt")) is False:
        raise Failure("an item that was there before watching began was moved")
    wait_for("the sidebar to count it", lambda: desk.exists("Downloads", role="list item")
             and any("Filed 1 today" in (item.description or "")
                     for item in desk.find_all("Downloads", role="list item")), timeout=30)
    wait_for("the header back to watching", lambda: header_says(desk, "Watching for new items"))
    desk.screenshot_window("Downloads", "main-filed")
    if desk.quit() != 0:
        raise Failure("Kelvory did not end cleanly")


run(test)

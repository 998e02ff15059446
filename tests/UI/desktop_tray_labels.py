#!/usr/bin/python3
"""The tray icon's menu as a panel shows it: read over com.canonical.dbusmenu, each label taken by
that protocol's access-key rule ("_" marks the key, "__" is one "_", "&" is plain), with folders
whose names hold "_", "&", markup and a right-to-left override. Every item shows the name as it is,
on one line, as the main window's title shows it. The item itself is titled with the application's
name as its windows show it, and the windows' X class is the one the desktop entry names, so a
launcher still finds them; the settings and the local store stay where they were."""

import os
import subprocess

from gi.repository import GLib, Gio

from desktop import Desktop, Failure, run, spoken, wait_for

FIRST = "R&D_my_folder <b>x"
SECOND = "\u202eexe.gpj &amp; __x"
SHOWN = {FIRST: FIRST, SECOND: "exe.gpj &amp; __x"}


def shown_label(label):
    """A dbusmenu label as the panel draws it: "__" shows "_", a single "_" only marks the next
    character as the access key; the isolating marks around a name show nothing."""
    shown, at = [], 0
    while at < len(label):
        if label[at] == "_" and at + 1 < len(label):
            at += 1
        shown.append(label[at])
        at += 1
    return spoken("".join(shown))


def tray_labels(desk):
    """The shown items of the tray's menu as a panel shows them, each with its submenu's labels."""
    menu, _ = desk.tray_menu_proxy()
    _, layout = menu.call_sync("GetLayout", GLib.Variant("(iias)", (0, -1, [])), Gio.DBusCallFlags.NONE,
                               5000, None).unpack()
    shown = []
    for _, properties, children in layout[2]:
        if not properties.get("visible", True) or properties.get("type") == "separator":
            continue
        below = [shown_label(child[1].get("label", "")) for child in children if child[1].get("visible", True)]
        shown.append((shown_label(properties.get("label", "")), below))
    return shown


def expect(shown, label, below=None):
    for item, items in shown:
        if item == label:
            if below is not None and items != below:
                raise Failure(f"“{label}” offers {items}, not {below}")
            return
    raise Failure(f"the tray menu lacks “{label}”: {[item for item, _ in shown]}")


DESKTOP_ENTRY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data",
                             "app.kelvory.Kelvory.desktop")


def entry_value(key):
    with open(DESKTOP_ENTRY, encoding="utf-8") as entry:
        for line in entry:
            if line.startswith(key + "="):
                return line.rstrip("\n").partition("=")[2]
    raise Failure(f"the desktop entry has no {key}")


def window_class(title):
    """The X class of the window titled `title` (the second string of WM_CLASS), which a desktop
    matches against the entry's StartupWMClass."""
    window = wait_for(f"an X window named {title}", lambda: Desktop.x_windows(title))[0]
    shown = subprocess.run(["xprop", "-id", window, "WM_CLASS"], capture_output=True, text=True, check=True).stdout
    # WM_CLASS(STRING) = "instance", "class"
    return [part.strip().strip('"') for part in shown.partition("=")[2].split(",")][-1]


def add(desk, folder, first):
    """Opens `folder` with Kelvory and watches it; returns with its windows closed."""
    if first:
        desk.launch(folder, wait=False)
    elif desk.launch_again(folder).returncode != 0:
        raise Failure("the second launch failed")
    # The main window, titled after the selected folder.
    title = wait_for("the main window", lambda: next(
        (spoken(window.name) for window in desk.windows() if spoken(window.name) in SHOWN.values()), None), timeout=60)
    desk.window(title)
    # The new-folder choice, which the main window shows for each folder added; answered once it
    # has settled on screen.
    def choice_shown():
        return any(spoken(window.name).startswith("Now watching") for window in desk.windows())

    wait_for("the new-folder choice", choice_shown, timeout=30)
    for _ in range(3):
        desk.click("Watch", timeout=10)
        try:
            wait_for("the choice to close", lambda: not choice_shown(), timeout=5)
            break
        except Failure:
            continue
    wait_for("the folder to be watched", lambda: desk.logged("Watching " + folder), timeout=30)
    if first:
        shown_class, wanted = window_class(title), entry_value("StartupWMClass")
        if shown_class != wanted:
            raise Failure(f"the main window's X class is “{shown_class}”, the desktop entry's StartupWMClass “{wanted}”")
    desk.press("ctrl+q")


def test(desk):
    desk.store_key()
    desk.write_settings(debounceSeconds=1)
    first = desk.make_folder(FIRST)
    second = desk.make_folder(SECOND)

    add(desk, first, True)
    name = SHOWN[FIRST]
    shown = wait_for("the tray menu for the folder",
                     lambda: (lambda items: items if any(item.startswith("Organise “R") for item, _ in items) else None)(
                         tray_labels(desk)), timeout=30)
    for label in (f"Folder: {name}", f"Organise “{name}”…", f"Restructure “{name}”…", f"Pause “{name}”",
                  "Open Kelvory", "Quit Kelvory Completely"):
        expect(shown, label)
    # The panel names the item by its title where it lists hidden icons and in its settings.
    title = desk.tray_item().get_cached_property("Title").unpack()
    if title != entry_value("Name"):
        raise Failure(f"the tray item is titled “{title}”, not “{entry_value('Name')}”")

    # Two folders: the folder line is a picker offering each by its name.
    add(desk, second, False)
    seen = []

    def picker():
        seen[:] = tray_labels(desk)
        return seen if any(below for _, below in seen) else None

    try:
        shown = wait_for("the picker", picker, timeout=30)
    except Failure:
        desk.screenshot("tray-labels-no-picker")
        raise Failure(f"the tray menu offers no picker with two folders: {seen}; windows "
                      f"{[spoken(window.name) for window in desk.windows()]}")
    selected = next(item for item, below in shown if below).removeprefix("Folder: ")
    if selected not in SHOWN.values():
        raise Failure(f"the folder line names “{selected}”")
    expect(shown, f"Folder: {selected}", [SHOWN[FIRST], SHOWN[SECOND]])
    expect(shown, f"Organise “{selected}”…")
    expect(shown, f"Pause “{selected}”")

    desk.tray_choose("Quit Kelvory Completely")
    if desk.kelvory.wait(timeout=20) != 0:
        raise Failure("Kelvory did not end cleanly")

    # The settings written before the first start were the ones read (both folders are kept beside
    # them), the journal is where it was, and no folder of another name was made beside them.
    if len(desk.stored_folders()) != 2 or desk.read_settings().get("debounceSeconds", {}).get("value") != 1:
        raise Failure(f"the settings were not kept in {desk.settings_path()}")
    if not os.path.exists(desk.store_path()):
        raise Failure(f"no local store at {desk.store_path()}")
    for base in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
        folder = os.environ.get(base)
        if folder and os.path.isdir(folder):
            strays = [entry for entry in os.listdir(folder) if entry.lower() == "kelvory" and entry != "Kelvory"]
            if strays:
                raise Failure(f"a folder {strays} was made in {folder} beside Kelvory")


run(test)

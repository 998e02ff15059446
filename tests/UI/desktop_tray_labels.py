#!/usr/bin/python3
"""The tray icon's menu as a panel shows it: read over com.canonical.dbusmenu, each label taken by
that protocol's access-key rule ("_" marks the key, "__" is one "_", "&" is plain), with folders
whose names hold "_", "&", markup and a right-to-left override. Every item shows the name as it is,
on one line, as the main window's title shows it."""

from gi.repository import GLib, Gio

from desktop import Failure, run, spoken, wait_for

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


run(test)

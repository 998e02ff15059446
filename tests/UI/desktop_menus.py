#!/usr/bin/python3
"""The menus as a person meets them: the main window's Organiser and Window menus opened through the
accessibility bus, each command's enabled state read with no folder watched, with the folder paused,
and with a plan waiting for review; and the tray icon's menu, read over the menu protocol the panel
uses, with no folder watched and with one."""

import os

from gi.repository import Gio, GLib

from desktop import Failure, role_name, run, spoken, wait_for

ORGANISER = ["Add Watched Folder…", "Organise…", "Restructure…", "Stop Planning", "Review Plan…",
             "Activity Log", "Pause All Folders", "Resume All Folders"]


def main_window(desk):
    """The main window: titled "Kelvory" with no folder, else after the selected folder."""
    return wait_for("the main window", lambda: next(
        (window for window in desk.windows() if spoken(window.name) in ("Kelvory", "Downloads")), None))


def open_menu(desk, title):
    """Opens a menu of the main window's menu bar, as a person clicking its title; returns the menu."""
    window = main_window(desk)
    desk.click(title, role="menu item", root=window)
    return desk.find(title, role="popup menu", root=window)


def menu_items(desk, title, when):
    """{item title: (enabled, checked)} of a menu of the main window's menu bar, read while it is
    open; the menu is closed again."""
    menu = open_menu(desk, title)
    entries = wait_for(f"the {title} menu's items",
                       lambda: [item for item in menu if item is not None and role_name(item) == "menu item"])
    items = {spoken(item.name): (desk.is_enabled(item), desk.is_checked(item)) for item in entries}
    desk.screenshot(f"menus-{when.replace(' ', '-')}-{title.lower()}")
    desk.press("Escape")
    wait_for(f"the {title} menu to close", lambda: not desk.find_all(title, role="popup menu"), timeout=10)
    return items


def choose(desk, title, item):
    """Chooses an item of a menu of the main window's menu bar."""
    desk.click(item, role="menu item", root=open_menu(desk, title))


def expect_enabled(items, enabled, disabled, when):
    for title in enabled:
        if title not in items:
            raise Failure(f"{when}: “{title}” is missing from {sorted(items)}")
        if not items[title][0]:
            raise Failure(f"{when}: “{title}” is disabled")
    for title in disabled:
        if title not in items:
            raise Failure(f"{when}: “{title}” is missing from {sorted(items)}")
        if items[title][0]:
            raise Failure(f"{when}: “{title}” is enabled")


def tray_layout(desk):
    """The tray icon's menu proxy and its items as the panel reads them: (id, properties) each."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def shown_item():
        # The icon registers again each time it shows; only a shown one answers.
        registered = desk.tray_registrations()[-1]
        service, _, path = registered.removeprefix("registered ").partition("/")
        item = Gio.DBusProxy.new_sync(bus, Gio.DBusProxyFlags.NONE, None, service,
                                      "/" + path if path else "/StatusNotifierItem", "org.kde.StatusNotifierItem", None)
        menu_path = item.get_cached_property("Menu")
        return (service, menu_path.unpack()) if menu_path is not None else None

    service, menu_path = wait_for("the tray icon", shown_item, timeout=15)
    menu = Gio.DBusProxy.new_sync(bus, Gio.DBusProxyFlags.NONE, None, service, menu_path,
                                  "com.canonical.dbusmenu", None)
    menu.call_sync("AboutToShow", GLib.Variant("(i)", (0,)), Gio.DBusCallFlags.NONE, 5000, None)
    _, layout = menu.call_sync("GetLayout", GLib.Variant("(iias)", (0, -1, [])), Gio.DBusCallFlags.NONE,
                               5000, None).unpack()
    return menu, [(item_id, properties) for item_id, properties, _ in layout[2]]


def tray_menu(desk):
    """The tray icon's visible items: (label, enabled, has submenu) each, separators as "—"."""
    shown = []
    for _, properties in tray_layout(desk)[1]:
        if not properties.get("visible", True):
            continue
        if properties.get("type") == "separator":
            shown.append("—")
            continue
        shown.append((spoken(properties.get("label", "")).replace("_", ""), properties.get("enabled", True),
                      properties.get("children-display") == "submenu"))
    return shown


def tray_choose(desk, label):
    """Chooses an item of the tray icon's menu, as the panel does when it is clicked."""
    menu, items = tray_layout(desk)
    item_id = next(i for i, properties in items if spoken(properties.get("label", "")).replace("_", "") == label)
    menu.call_sync("Event", GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("s", ""), 0)),
                   Gio.DBusCallFlags.NONE, 5000, None)


def test(desk):
    desk.store_key()
    desk.write_settings(debounceSeconds=1)
    desk.launch()

    # No folder watched: only what needs no folder.
    organiser = menu_items(desk, "Organiser", "no folder")
    expect_enabled(organiser, ["Add Watched Folder…", "Review Plan…", "Activity Log"],
                   ["Organise…", "Restructure…", "Stop Planning", "Undo Last Run", "Pause “Folder”",
                    "Pause All Folders"], "no folder")
    expect_enabled(menu_items(desk, "Window", "no folder"), ["Main Window"], [], "no folder")
    expect_enabled(menu_items(desk, "File", "no folder"), ["Settings…", "Close and Keep Watching", "Quit Completely"], [],
                   "no folder")

    # Closed and kept watching: the tray menu for no folder.
    desk.press("ctrl+q", "Kelvory")
    expected = [("Open Kelvory", True, False), "—", ("Organise “Folder”…", False, False),
                ("Restructure “Folder”…", False, False), ("Undo Last Run", False, False),
                ("Activity Log", True, False), "—", ("Pause “Folder”", False, False),
                ("Pause All Folders", False, False), "—", ("Settings…", True, False), "—",
                ("Quit Kelvory Completely", True, False)]
    shown = tray_menu(desk)
    if shown != expected:
        raise Failure(f"the tray menu with no folder: {shown}")

    # A second launch with a folder: it is added and watched; the main window is back.
    folder = desk.make_folder("Downloads")
    if desk.launch_again(folder).returncode != 0:
        raise Failure("the second launch failed")
    wait_for("the folder to be watched", lambda: desk.logged("Watching " + folder))
    desk.window("Downloads")
    try:
        # The new-folder choice, where the main window offers it: only watch.
        desk.click("Watch", timeout=5)
    except Failure:
        pass
    watching = menu_items(desk, "Organiser", "watching")
    expect_enabled(watching, ["Organise…", "Restructure…", "Pause “Downloads”", "Pause All Folders"],
                   ["Stop Planning", "Undo Last Run"], "watching")
    if watching["Pause “Downloads”"][1]:
        raise Failure("the folder shows as paused before it was")

    # Paused through its menu item: ticked, and Pause All reads Resume All.
    choose(desk, "Organiser", "Pause “Downloads”")
    paused = wait_for("the pause to show", lambda: (lambda items: items if items["Pause “Downloads”"][1] else None)(
        menu_items(desk, "Organiser", "paused")))
    expect_enabled(paused, ["Organise…", "Restructure…", "Resume All Folders", "Pause “Downloads”"],
                   ["Stop Planning", "Undo Last Run"], "paused")
    if "Pause All Folders" in paused:
        raise Failure("Pause All Folders still shows with every folder paused")
    choose(desk, "Organiser", "Resume All Folders")

    # A plan waiting for review: a new file is planned and held (no choice made yet for the folder).
    desk.api.answer = lambda call: (desk.api.file_all_into(call, "Invoices")
                                    if call.tool == "submit_move_plan" else None)
    desk.write_file(os.path.join(folder, "invoice 2291.txt"), "Invoice 2291 from a web host.\n")
    wait_for("a plan request", lambda: desk.api.count("submit_move_plan") >= 1, timeout=60)
    desk.window("Plan Preview — Downloads", timeout=30)
    waiting = menu_items(desk, "Organiser", "plan waiting")
    expect_enabled(waiting, ["Add Watched Folder…", "Organise…", "Restructure…", "Review Plan…", "Activity Log",
                             "Pause “Downloads”", "Pause All Folders"], ["Stop Planning", "Undo Last Run"],
                   "a plan waiting")
    if not os.path.exists(os.path.join(folder, "invoice 2291.txt")):
        raise Failure("the held plan moved the file")

    # The tray menu with one folder and its plan: the folder line to read, and Review Plan….
    desk.press("ctrl+q")  # every window carries it
    shown = tray_menu(desk)
    for item in [("Folder: Downloads", False, False), ("Organise “Downloads”…", True, False),
                 ("Review Plan…", True, False), ("Pause “Downloads”", True, False)]:
        if item not in shown:
            raise Failure(f"the tray menu with one folder lacks {item}: {shown}")

    # Quitting from the tray ends Kelvory.
    tray_choose(desk, "Quit Kelvory Completely")
    if desk.kelvory.wait(timeout=20) != 0:
        raise Failure("Kelvory did not end cleanly")


run(test)

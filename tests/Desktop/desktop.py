"""Kelvory on a real desktop, used as a person would use it.

A `Desktop` starts, inside the private session of scripts/session.sh (its own bus, unlocked keyring and
home): an X server (Xvfb) with a real window manager (openbox), a stand-in for the panel's tray watcher,
a stand-in for the notification server that records notifications and can click their actions, and a
fake Messages API on 127.0.0.1. It launches Kelvory against all of them and drives it through the
accessibility bus — controls are found by their accessible role and name, as a screen reader would —
and through xdotool for keys typed into whichever window has the focus. Outcomes are read on disk, in
the settings file, in the keyring and on screen (screenshots).

    with Desktop("scenario") as desk:
        desk.launch()
        desk.click("Add Folder…")
        ...

CTest passes the programs in the environment (tests/Desktop/CMakeLists.txt): KELVORY_BINARY,
KELVORY_STATUS_WATCHER, KELVORY_MOCK_NOTIFICATIONS, KELVORY_STARTUP_MONITOR, KELVORY_SCREENSHOTS.
`run(test, tray=False)` starts no tray watcher: a desktop without a tray host, as stock GNOME is.
"""

import base64
import http.server
import json
import os
import re
import select
import shutil
import sqlite3
import stat
import subprocess
import sys
import tempfile
import threading
import time

import gi

gi.require_version("Secret", "1")
from gi.repository import Secret  # noqa: E402

import pyatspi  # noqa: E402

KEYRING_SERVICE = "app.kelvory.Kelvory"
KEYRING_ACCOUNT = "anthropic-api-key"


class Failure(Exception):
    pass


def wait_for(what, condition, timeout=30.0, interval=0.1):
    """Polls `condition` until it returns something true, and returns that; fails after `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = condition()
        except (Failure, LookupError, gi.repository.GLib.GError):
            value = None
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failure(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


# --- the fake Messages API ----------------------------------------------------------------------

class Call:
    """One request the fake Messages API received."""

    def __init__(self, body):
        self.body = body
        self.tool = (body.get("tool_choice") or {}).get("name")
        texts = []
        self.image_blocks = 0
        for message in body.get("messages", []):
            content = message.get("content")
            if isinstance(content, str):
                texts.append(content)
                continue
            for block in content or []:
                if block.get("type") == "text":
                    texts.append(block.get("text", ""))
                elif block.get("type") == "image":
                    self.image_blocks += 1
        self.text = "".join(texts)


class FakeMessagesAPI:
    """Answers like the Messages API on 127.0.0.1: folder descriptions for every listed folder, an
    empty plan, and "OK" to a connection test — unless the test sets `answer` (a function of the Call
    returning the tool input, None for the default, or a (status, body) tuple to answer with) or
    queues `scripted` replies ((status, body) tuples, served first, in order)."""

    def __init__(self):
        self.calls = []
        self.scripted = []
        self.answer = None
        self.lock = threading.Lock()
        api = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("content-length", 0))
                raw = self.rfile.read(length)
                try:
                    body = json.loads(raw)
                except ValueError:
                    body = {}
                status, reply = api.respond(Call(body))
                data = json.dumps(reply).encode()
                self.send_response(status)
                self.send_header("content-type", "application/json")
                self.send_header("content-length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *arguments):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def base_url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def count(self, tool):
        with self.lock:
            return sum(1 for call in self.calls if call.tool == tool)

    def respond(self, call):
        with self.lock:
            self.calls.append(call)
            if self.scripted:
                return self.scripted.pop(0)
            answer = self.answer
        if call.tool is None:
            return 200, self.message([{"type": "text", "text": "OK"}], "end_turn")
        tool_input = answer(call) if answer else None
        if isinstance(tool_input, tuple):
            return tool_input
        if tool_input is None:
            if call.tool == "submit_folder_descriptions":
                tool_input = self.describe_all(call)
            else:
                tool_input = {"moves": [], "leave_in_place": []}
        block = {"type": "tool_use", "id": "toolu_1", "name": call.tool, "input": tool_input}
        return 200, self.message([block], "tool_use")

    @staticmethod
    def message(content, stop_reason):
        return {"id": "msg_1", "type": "message", "role": "assistant", "model": "test-model", "content": content,
                "stop_reason": stop_reason, "usage": {"input_tokens": 1, "output_tokens": 1}}

    @staticmethod
    def status(code):
        return code, {"type": "error", "error": {"type": "api_error", "message": "Scripted failure."}}

    @staticmethod
    def ids(text, prefix):
        """The ids the request shows in brackets ("[i1]", "[d3]", "[f2.c1]"), in order."""
        return re.findall(r"\[(" + re.escape(prefix) + r"[0-9.c]+)\]", text)

    @staticmethod
    def path_after(text, item_id):
        """The name shown after a bracketed id ("[i1] report.pdf (…" → "report.pdf")."""
        found = re.search(r"\[" + re.escape(item_id) + r"\] (.*?) \(", text)
        return found.group(1) if found else ""

    @staticmethod
    def item_block(text, item_id):
        """Everything the request says about one listed item: from its bracketed id to the next
        bracketed id (or the end of the list)."""
        found = re.search(r"\[" + re.escape(item_id) + r"\] (.*?)(?=\n\[[a-z][0-9.c]*\] |\n\n|$)", text, re.S)
        return found.group(1) if found else ""

    def items_asked_about(self, names, tool="submit_move_plan"):
        """Which of `names` the requests for `tool` listed as items to place."""
        with self.lock:
            calls = [call for call in self.calls if call.tool == tool]
        blocks = [self.item_block(call.text, item) for call in calls for item in self.ids(call.text, "i")]
        return {name for name in names if any(name in block for block in blocks)}

    @staticmethod
    def move(item_id, destination, new_folder, description=""):
        return {"item_id": item_id, "destination": destination, "new_folder": new_folder,
                "new_folder_description": description, "reason": "Belongs there."}

    @classmethod
    def file_all_into(cls, call, destination, new_folder=True):
        moves = [cls.move(i, destination, new_folder, "Files of that kind.") for i in cls.ids(call.text, "i")]
        return {"moves": moves, "leave_in_place": []}

    @classmethod
    def describe_all(cls, call):
        return {"descriptions": [{"folder_id": d, "description": "Holds " + cls.path_after(call.text, d) + "."}
                                 for d in cls.ids(call.text, "d")]}


# --- folders on disk -------------------------------------------------------------------------------

def snapshot(root):
    """Everything below `root`, byte for byte, never following a link: relative path (bytes, so names
    that are not UTF-8 stay as they are) → ("folder",), ("file", content, mode), ("link", target) or
    ("other", kind). Two snapshots are equal exactly when nothing below `root` changed."""
    root = os.fsencode(root)
    found = {}
    for folder, folders, files in os.walk(root, followlinks=False):
        for name in folders + files:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            status = os.lstat(path)
            if stat.S_ISLNK(status.st_mode):
                found[relative] = ("link", os.readlink(path))
            elif stat.S_ISDIR(status.st_mode):
                found[relative] = ("folder",)
            elif stat.S_ISREG(status.st_mode):
                with open(path, "rb") as file:
                    found[relative] = ("file", file.read(), stat.S_IMODE(status.st_mode))
            else:
                found[relative] = ("other", stat.S_IFMT(status.st_mode))
    return found


def top_level(root):
    """The names at a folder's top level (as text; names that are not UTF-8 keep their bytes escaped)."""
    return sorted(os.listdir(root))


# --- the desktop ----------------------------------------------------------------------------------

def spoken(name):
    """A name as a screen reader speaks it: Kelvory sets every name from outside inside its own
    sentences between U+2068 and U+2069, invisible marks that keep the name's direction to itself."""
    return (name or "").replace("\u2068", "").replace("\u2069", "")


def role_name(accessible):
    try:
        return accessible.getRoleName()
    except Exception:
        return ""


def is_showing(accessible):
    try:
        return accessible.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


class MovesWatch:
    """A running signal_after_moves.py (`Desktop.signal_after_moves`)."""

    def __init__(self, process):
        self.process = process
        self.pending = b""
        # When the signal was sent, on time.monotonic()'s clock.
        self.signalled_at = None

    def line(self, timeout):
        """Its next line of output, "" when it ends or says nothing within `timeout` seconds. Read
        unbuffered, so a line already read with another is never waited for."""
        deadline = time.monotonic() + timeout
        descriptor = self.process.stdout.fileno()
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([descriptor], [], [], left)[0]:
                return ""
            data = os.read(descriptor, 4096)
            if not data:
                return ""
            self.pending += data
        line, _, self.pending = self.pending.partition(b"\n")
        return line.decode(errors="replace").strip()

    def wait(self, what, timeout):
        """Waits until the signal is sent; returns the entries counted when it was, and fails when
        `timeout` passes or Kelvory ends first (`what` names the move in the failure)."""
        line = self.line(timeout)
        if not line.startswith("signalled "):
            self.process.kill()
            raise Failure(f"{what} did not begin: the watch said {line or 'nothing'!r}")
        self.process.wait(timeout=10)
        _, count, at = line.split()
        self.signalled_at = float(at)
        return int(count)


class Desktop:
    def __init__(self, name, tray=True):
        self.name = name
        # Whether a tray watcher (the panel's status-notifier host) is on the bus.
        self.tray = tray
        self.registrations = []
        self.startup_messages = []
        self.startup_monitor = None
        self.processes = []
        self.kelvory = None
        self.log = []
        self.api = FakeMessagesAPI()
        self.notifications = []
        self.shots = os.environ.get("KELVORY_SCREENSHOTS", os.path.join(tempfile.gettempdir(), "kelvory-shots"))
        os.makedirs(self.shots, exist_ok=True)
        self.home = os.environ["HOME"]
        # Where the folder chooser starts (KELVORY_FIXTURES_PATH); None leaves it to Kelvory.
        self.fixtures = None

    # The session ----------------------------------------------------------------------------

    def __enter__(self):
        try:
            self.start_x_server()
            self.start_window_manager()
            if self.tray:
                self.start_tray_watcher()
            self.start_notification_server()
        except BaseException:
            # Nothing else ends what was started: left running, it would hold the test's output
            # open and the test would hang until its time limit.
            self.__exit__(*sys.exc_info())
            raise
        return self

    def __exit__(self, kind, value, traceback):
        if value is not None:
            try:
                self.screenshot("failure")
            except Exception:
                pass
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
        self.api.close()
        return False

    def start(self, arguments, **options):
        process = subprocess.Popen(arguments, **options)
        self.processes.append(process)
        return process

    def start_x_server(self):
        read, write = os.pipe()
        # A test of a scaled desktop asks for a larger screen (KELVORY_TEST_SCREEN, e.g. "2560x1800x24").
        screen = os.environ.get("KELVORY_TEST_SCREEN", "1280x900x24")
        self.start(["Xvfb", "-displayfd", str(write), "-screen", "0", screen, "-nolisten", "tcp"],
                   pass_fds=[write])
        os.close(write)
        with os.fdopen(read) as pipe:
            display = pipe.readline().strip()
        if not display:
            raise Failure("Xvfb did not start")
        os.environ["DISPLAY"] = ":" + display

    def start_window_manager(self, attempts=3):
        """Starts openbox and waits until it manages the screen; one that ends first is started
        again, at most `attempts` times in all."""
        for attempt in range(1, attempts + 1):
            openbox = self.start(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

            def running():
                if openbox.poll() is not None:
                    return "ended"
                try:
                    probe = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True,
                                           text=True, timeout=10)
                except subprocess.TimeoutExpired:
                    return False
                return "window id" in probe.stdout

            if wait_for("openbox", running, timeout=60) is True:
                return
            print(f"openbox ended with {openbox.returncode} (attempt {attempt} of {attempts})", file=sys.stderr)
        raise Failure(f"openbox ended {attempts} times before it managed the screen")

    def start_tray_watcher(self):
        self.watcher = self.start([os.environ["KELVORY_STATUS_WATCHER"]], stdout=subprocess.PIPE, text=True)
        if self.watcher.stdout.readline().strip() != "ready":
            raise Failure("the tray watcher did not start")
        os.set_blocking(self.watcher.stdout.fileno(), False)
        self.registrations = []

    def tray_registrations(self):
        """The tray icons that registered with the watcher so far."""
        line = self.watcher.stdout.readline()
        while line:
            self.registrations.append(line.strip())
            line = self.watcher.stdout.readline()
        return self.registrations

    def start_startup_monitor(self):
        """Starts listening for startup-notification messages on the display, as a launcher that
        shows a busy cursor does; `startup_notifications()` then returns what arrived."""
        self.startup_monitor = self.start([os.environ["KELVORY_STARTUP_MONITOR"]], stdout=subprocess.PIPE, text=True)
        if self.startup_monitor.stdout.readline().strip() != "ready":
            raise Failure("the startup-notification monitor did not start")
        os.set_blocking(self.startup_monitor.stdout.fileno(), False)

    def startup_notifications(self):
        """The startup-notification messages sent on the display so far ("remove: ID=…")."""
        line = self.startup_monitor.stdout.readline()
        while line:
            self.startup_messages.append(line.strip().removeprefix("startup "))
            line = self.startup_monitor.stdout.readline()
        return self.startup_messages

    def tray_item(self):
        """The shown tray icon's item (org.kde.StatusNotifierItem) as the panel reads it: its
        properties (Title, Id, ToolTip, …) through get_cached_property."""
        from gi.repository import Gio
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

        def shown_item():
            # The icon registers again each time it shows; only a shown one answers.
            registered = self.tray_registrations()[-1]
            service, _, path = registered.removeprefix("registered ").partition("/")
            item = Gio.DBusProxy.new_sync(bus, Gio.DBusProxyFlags.NONE, None, service,
                                          "/" + path if path else "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                          None)
            return item if item.get_cached_property("Menu") is not None else None

        return wait_for("the tray icon", shown_item, timeout=30)

    def tray_menu_proxy(self):
        """The shown tray icon's menu (com.canonical.dbusmenu) and its items: (id, properties) each."""
        from gi.repository import Gio, GLib
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        item = self.tray_item()
        service, menu_path = item.get_name(), item.get_cached_property("Menu").unpack()
        menu = Gio.DBusProxy.new_sync(bus, Gio.DBusProxyFlags.NONE, None, service, menu_path,
                                      "com.canonical.dbusmenu", None)
        menu.call_sync("AboutToShow", GLib.Variant("(i)", (0,)), Gio.DBusCallFlags.NONE, 5000, None)
        _, layout = menu.call_sync("GetLayout", GLib.Variant("(iias)", (0, -1, [])), Gio.DBusCallFlags.NONE,
                                   5000, None).unpack()
        return menu, [(item_id, properties) for item_id, properties, _ in layout[2]]

    def tray_choose(self, label):
        """Chooses an item of the tray icon's menu, as the panel does when it is clicked."""
        from gi.repository import Gio, GLib
        menu, items = self.tray_menu_proxy()
        item_id = next(i for i, properties in items if spoken(properties.get("label", "")).replace("_", "") == label)
        menu.call_sync("Event", GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("s", ""), 0)),
                       Gio.DBusCallFlags.NONE, 5000, None)

    @staticmethod
    def active_window():
        """The X window that has the keyboard (its id as xdotool prints it), or ""."""
        return subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout.strip()

    def start_notification_server(self):
        self.notifier = self.start([os.environ["KELVORY_MOCK_NOTIFICATIONS"]], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, text=True)
        if self.notifier.stdout.readline().strip() != "ready":
            raise Failure("the notification server did not start")
        os.set_blocking(self.notifier.stdout.fileno(), False)

    def posted_notifications(self):
        """Every notification posted so far: dicts with id, app, summary, body, actions."""
        line = self.notifier.stdout.readline()
        while line:
            self.notifications.append(json.loads(line))
            line = self.notifier.stdout.readline()
        return self.notifications

    def invoke_notification(self, notification_id, action, activation_token=None):
        """Clicks an action of a notification ("default" for the notification itself); with
        `activation_token` (no blanks), the server first hands that token over, as servers do."""
        token = f" {activation_token}" if activation_token else ""
        self.notifier.stdin.write(f"invoke {notification_id} {action}{token}\n")
        self.notifier.stdin.flush()

    # Settings and keyring ----------------------------------------------------------------------

    def settings_path(self):
        return os.path.join(os.environ["XDG_CONFIG_HOME"], "Kelvory", "settings.json")

    def read_settings(self):
        try:
            with open(self.settings_path()) as file:
                return json.load(file)
        except FileNotFoundError:
            return {}

    def settings_bytes(self):
        try:
            with open(self.settings_path(), "rb") as file:
                return file.read()
        except FileNotFoundError:
            return b""

    def write_settings(self, **values):
        """Writes settings before a launch, each stored with its type as Kelvory stores them."""
        settings = self.read_settings()
        for key, value in values.items():
            if isinstance(value, bool):
                settings[key] = {"type": "boolean", "value": value}
            elif isinstance(value, int):
                settings[key] = {"type": "integer", "value": value}
            elif isinstance(value, list):
                settings[key] = {"type": "array", "value": value}
            else:
                settings[key] = {"type": "string", "value": value}
        os.makedirs(os.path.dirname(self.settings_path()), exist_ok=True)
        with open(self.settings_path(), "w") as file:
            json.dump(settings, file)

    def stored_folders(self):
        """The watched folders as saved ("watchedFolders"): dicts with id, bookmark, paused,
        askBeforeMoving, addedAt."""
        entry = self.read_settings().get("watchedFolders")
        if not entry:
            return []
        return json.loads(base64.b64decode(entry["value"]))

    def watch_auto_filing_folder(self, path):
        """Watches `path` with ask-before-moving off, as a stored choice: added by opening it with
        Kelvory and answering "Watch", then the choice written while Kelvory is stopped. Returns
        with Kelvory stopped."""
        name = os.path.basename(path)
        self.launch(path, wait=False)
        self.window(name, timeout=60)
        self.click("Watch")
        wait_for("the first watch", lambda: self.logged("Watching " + path))
        if self.quit(window_title=name) != 0:
            raise Failure("Kelvory did not end cleanly")
        self.edit_stored_folders(lambda folders: folders[0].update(askBeforeMoving=False))

    def edit_stored_folders(self, change):
        """Changes the saved folders while Kelvory is not running: `change` gets the list of dicts
        and edits it in place."""
        if self.is_running():
            raise Failure("the saved folders are edited only while Kelvory is not running")
        folders = self.stored_folders()
        change(folders)
        settings = self.read_settings()
        encoded = json.dumps(folders, separators=(",", ":")).encode()
        settings["watchedFolders"] = {"type": "data", "value": base64.b64encode(encoded).decode()}
        with open(self.settings_path(), "w") as file:
            json.dump(settings, file)

    @staticmethod
    def keyring_attributes():
        return {"service": KEYRING_SERVICE, "account": KEYRING_ACCOUNT}

    def stored_key(self):
        """The API key in the keyring, or None."""
        schema = Secret.Schema.new("app.kelvory.Kelvory", Secret.SchemaFlags.DONT_MATCH_NAME,
                                   {"service": Secret.SchemaAttributeType.STRING,
                                    "account": Secret.SchemaAttributeType.STRING})
        return Secret.password_lookup_sync(schema, self.keyring_attributes(), None)

    def store_key(self, key="sk-ant-test-key"):
        schema = Secret.Schema.new("app.kelvory.Kelvory", Secret.SchemaFlags.DONT_MATCH_NAME,
                                   {"service": Secret.SchemaAttributeType.STRING,
                                    "account": Secret.SchemaAttributeType.STRING})
        if not Secret.password_store_sync(schema, self.keyring_attributes(), Secret.COLLECTION_DEFAULT,
                                          "Kelvory API key", key, None):
            raise Failure("could not store the key in the keyring")

    # Folders ------------------------------------------------------------------------------------

    def make_folder(self, relative):
        path = os.path.join(self.home, relative)
        os.makedirs(path, exist_ok=True)
        return path

    def write_file(self, path, content=b"some content\n"):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as file:
            file.write(content if isinstance(content, bytes) else content.encode())
        return path

    # The local store ------------------------------------------------------------------------------

    @staticmethod
    def store_path():
        return os.path.join(os.environ["XDG_DATA_HOME"], "Kelvory", "Kelvory.sqlite")

    def query_store(self, sql, *parameters):
        """The rows of a query on Kelvory's local store. The connection is read-only, so it never
        checkpoints or recovers the store behind Kelvory's back (a killed Kelvory's journal stays
        exactly as it left it)."""
        if not os.path.exists(self.store_path()):
            return []
        connection = sqlite3.connect(f"file:{self.store_path()}?mode=ro", uri=True, timeout=10)
        try:
            connection.row_factory = sqlite3.Row
            return [dict(row) for row in connection.execute(sql, parameters)]
        finally:
            connection.close()

    def journal(self):
        """The journal's runs, oldest first: dicts with run_id, mode ("incremental", "reviewed",
        "reorganise", "restructure", "undo"), undone (bool), undoes (run id or None) and entries
        (dicts with kind, name, source, destination, undone), in their order within the run."""
        runs = self.query_store("SELECT run_id, mode_raw, undone_at, undoes_run_id FROM activity_runs ORDER BY date, rowid")
        entries = self.query_store("SELECT run_id, kind_raw, name, source_path, destination_path, undone_at "
                                   "FROM move_entries ORDER BY run_id, sequence")
        by_run = {}
        for entry in entries:
            by_run.setdefault(entry["run_id"], []).append(
                {"kind": entry["kind_raw"], "name": entry["name"], "source": entry["source_path"],
                 "destination": entry["destination_path"], "undone": entry["undone_at"] is not None})
        return [{"run_id": run["run_id"], "mode": run["mode_raw"], "undone": run["undone_at"] is not None,
                 "undoes": run["undoes_run_id"], "entries": by_run.get(run["run_id"], [])} for run in runs]

    def item_statuses(self):
        """Each item record's status by its recorded path."""
        return {row["path"]: row["status_raw"] for row in self.query_store("SELECT path, status_raw FROM item_records")}

    # Kelvory -------------------------------------------------------------------------------------

    def environment(self, **extra):
        environment = dict(os.environ)
        environment.update(QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1",
                           KELVORY_API_BASE_URL=self.api.base_url)
        if self.fixtures:
            environment["KELVORY_FIXTURES_PATH"] = self.fixtures
        environment.update(extra)
        return environment

    def launch(self, *arguments, wait=True, **extra_environment):
        """Starts Kelvory; with `wait`, returns once a window of it shows. Folders given as
        arguments are added as if opened with the application (the way to watch a folder without
        going through the chooser)."""
        self.kelvory = self.start([os.environ["KELVORY_BINARY"], *arguments],
                                  env=self.environment(**extra_environment), stderr=subprocess.PIPE, text=True,
                                  errors="replace")
        threading.Thread(target=self.read_log, args=(self.kelvory.stderr,), daemon=True).start()
        if wait:
            # The main window is titled after the selected folder, or "Kelvory" without one.
            wait_for("Kelvory's main window", lambda: any(role_name(w) == "frame" for w in self.windows()), 60)
        return self.kelvory

    def read_log(self, stream):
        # Kept for the test to wait on, and passed through so a failed run shows what Kelvory said.
        for line in stream:
            self.log.append(line.rstrip("\n"))
            sys.stderr.write(line)

    def logged(self, fragment):
        """Whether a line of Kelvory's log holds `fragment`."""
        return any(fragment in line for line in list(self.log))

    def launch_again(self, *arguments, timeout=30, **extra_environment):
        """A second launch, as a person starting Kelvory from the launcher (which may hand it an
        activation token in the environment); returns the finished run."""
        return subprocess.run([os.environ["KELVORY_BINARY"], *arguments], env=self.environment(**extra_environment),
                              timeout=timeout, capture_output=True, text=True)

    def quit(self, timeout=20, window_title=None):
        """Quit Completely (Ctrl+Shift+Q, typed into the first window whose title starts with
        `window_title` when one is named, else into the active window) and wait for the process to
        end; returns its exit code."""
        self.press("ctrl+shift+q", window_title, prefix=True)
        try:
            return self.kelvory.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("Ctrl+Shift+Q did not end Kelvory")

    def kill(self):
        self.kelvory.kill()
        self.kelvory.wait()

    def signal_after_moves(self, folder, moves, number, timeout=300):
        """Starts watching `folder` (made later or there already) and returns a `MovesWatch`: the
        moment `moves` entries have arrived in it, `number` is sent to Kelvory, before Kelvory can
        make another move, however loaded the machine (signal_after_moves.py says how). Start it
        before the moves begin: from then on, this Kelvory runs on one CPU."""
        helper = os.path.join(os.path.dirname(os.path.abspath(__file__)), "signal_after_moves.py")
        process = self.start([sys.executable, helper, str(self.kelvory.pid), folder, str(moves), str(int(number)),
                              str(timeout)], stdout=subprocess.PIPE)
        watch = MovesWatch(process)
        line = watch.line(timeout=30)
        if not line.startswith("ready"):
            raise Failure(f"the watch on {folder} did not start: {line or process.poll()!r}")
        print(f"watching {folder}: {line}", file=sys.stderr)
        return watch

    def is_running(self):
        return self.kelvory is not None and self.kelvory.poll() is None

    # The accessibility tree -------------------------------------------------------------------

    def application(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for application in desktop:
            try:
                if application is not None and application.get_process_id() == self.kelvory.pid:
                    return application
            except Exception:
                continue
        raise LookupError("Kelvory is not on the accessibility bus")

    def windows(self):
        """The showing top-level windows of Kelvory."""
        found = []
        for window in self.application():
            if window is not None and is_showing(window):
                found.append(window)
        return found

    def window(self, title, timeout=20, prefix=False):
        """The showing window with this title (or, with `prefix`, a title starting with it)."""
        def search():
            for window in self.windows():
                name = spoken(window.name)
                if name == title or (prefix and name.startswith(title)):
                    return window
            return None
        return wait_for(f"the window “{title}”", search, timeout)

    def has_window(self, title):
        try:
            return any(spoken(window.name) == title for window in self.windows())
        except LookupError:
            return False

    def find_all(self, name=None, role=None, root=None, showing=True, match=None):
        """Every accessible below `root` (default: all of Kelvory's windows) with this name and role."""
        roots = [root] if root is not None else self.windows()
        found = []

        def visit(node, depth):
            if node is None or depth > 60:
                return
            try:
                node_name = spoken(node.name)
            except Exception:
                return
            if ((name is None or node_name == name) and (role is None or role_name(node) == role)
                    and (match is None or match(node)) and (not showing or is_showing(node))):
                found.append(node)
            try:
                children = list(node)
            except Exception:
                return
            for child in children:
                visit(child, depth + 1)

        for start in roots:
            visit(start, 0)
        return found

    def find(self, name, role=None, root=None, timeout=20, showing=True):
        return wait_for(f"“{name}” ({role or 'any role'})",
                        lambda: next(iter(self.find_all(name, role, root, showing)), None), timeout)

    def exists(self, name, role=None, root=None, showing=True):
        try:
            return bool(self.find_all(name, role, root, showing))
        except LookupError:
            return False

    @staticmethod
    def is_enabled(accessible):
        state = accessible.getState()
        return state.contains(pyatspi.STATE_ENABLED) or state.contains(pyatspi.STATE_SENSITIVE)

    @staticmethod
    def is_checked(accessible):
        return accessible.getState().contains(pyatspi.STATE_CHECKED)

    def click(self, name, role="push button", root=None, timeout=20):
        """Presses a control through its accessible action, as assistive technology does."""
        control = wait_for(f"“{name}” to be enabled",
                           lambda: next((c for c in self.find_all(name, role, root) if self.is_enabled(c)), None),
                           timeout)
        action = control.queryAction()
        if action.nActions < 1:
            raise Failure(f"“{name}” has no action")
        action.doAction(0)
        return control

    def menu_item(self, menu, item, prefix=False, timeout=20):
        """Opens a menu of the menu bar (a person's click on its title) and returns its item named
        `item` (or, with `prefix`, the first whose name starts with it) once the menu shows."""
        bar = self.find("Menu Bar", role="menu bar", timeout=timeout)
        self.click(menu, role="menu item", root=bar, timeout=timeout)
        popup = self.find(menu, role="popup menu", timeout=timeout)

        def shown():
            for candidate in self.find_all(role="menu item", root=popup):
                name = spoken(candidate.name)
                if name == item or (prefix and name.startswith(item)):
                    return candidate
            return None
        return wait_for(f"the menu item “{item}”", shown, timeout)

    def choose(self, menu, item, prefix=False, timeout=20):
        """Chooses an item of a menu of the menu bar; returns the item's name as it was shown."""
        entry = self.menu_item(menu, item, prefix, timeout)
        name = spoken(entry.name)
        wait_for(f"“{name}” to be enabled", lambda: self.is_enabled(entry), timeout)
        # Clicked with the pointer, as a person does: the menu closes as the item is chosen.
        self.click_at(entry)
        return name

    @staticmethod
    def click_at(accessible, x=None, y=None):
        """A pointer click on a control, at its centre or at (x, y) inside it."""
        extents = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        left = extents.x + (extents.width // 2 if x is None else x)
        top = extents.y + (extents.height // 2 if y is None else y)
        subprocess.run(["xdotool", "mousemove", "--sync", str(left), str(top), "click", "1"], check=True)

    def toggle(self, accessible):
        """Ticks or unticks a checkable row or box: through its toggle action when it has one, else
        with a pointer click on its check mark at the row's leading edge."""
        try:
            action = accessible.queryAction()
            for index in range(action.nActions):
                if action.getName(index).lower() in ("toggle", "check", "uncheck"):
                    action.doAction(index)
                    return
        except NotImplementedError:
            pass
        self.click_at(accessible, x=12)

    def text_of(self, accessible):
        """The text a label or field shows."""
        try:
            text = accessible.queryText()
            return spoken(text.getText(0, text.characterCount))
        except NotImplementedError:
            return spoken(accessible.name)

    def texts(self, root=None):
        """Every text shown below `root`: labels' texts and names, in tree order."""
        shown = []
        for node in self.find_all(root=root, match=lambda n: role_name(n) in ("label", "text", "heading")):
            value = self.text_of(node)
            if value:
                shown.append(value)
        return shown

    def shows_text(self, fragment, root=None):
        return any(fragment in text for text in self.texts(root))

    CELL_ROLES = ("list item", "table cell", "tree item")

    def focused(self, root=None):
        """The control that has the keyboard focus below `root` (default: Kelvory's windows), or None:
        for a list or tree that has it, its current row."""
        found = self.find_all(root=root, match=lambda node: node.getState().contains(pyatspi.STATE_FOCUSED))
        # A list's current row reads as focused even while the list has no focus, and a window or a
        # sheet reports the focus of the control inside it too: the owner is the last focused control
        # that is not a row, in tree order the innermost.
        controls = [node for node in found if role_name(node) not in self.CELL_ROLES]
        if not controls:
            return None
        owner = controls[-1]
        rows = self.find_all(root=owner, match=lambda node: role_name(node) in self.CELL_ROLES
                             and node.getState().contains(pyatspi.STATE_FOCUSED))
        return rows[-1] if rows else owner

    def focus_name(self, root=None):
        """The focused control as "name (role)", for waits and failure messages."""
        control = self.focused(root)
        return f"{spoken(control.name)} ({role_name(control)})" if control is not None else ""

    def type_into(self, name, text, role="text", root=None):
        """Gives a field the keyboard focus and types into it, key by key."""
        field = self.find(name, role, root)
        field.queryComponent().grabFocus()
        wait_for(f"“{name}” to take the focus", lambda: field.getState().contains(pyatspi.STATE_FOCUSED), 10)
        subprocess.run(["xdotool", "type", "--delay", "5", "--", text], check=True)
        return field

    # Keys and screenshots ---------------------------------------------------------------------------

    @staticmethod
    def x_windows(title, prefix=False):
        """The visible X windows with this title (or, with `prefix`, a title starting with it), the
        title read as spoken (a folder's name in it stands between isolation marks)."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."],
                               capture_output=True, text=True)
        matching = []
        for window in found.stdout.split():
            named = subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True)
            name = spoken(named.stdout.rstrip("\n")) if named.returncode == 0 else ""
            # The window system may show the application's name after the window's own title.
            if name in (title, f"{title} — Kelvory") or (prefix and name.startswith(title)):
                matching.append(window)
        return matching

    def press(self, keys, window_title=None, prefix=False):
        """Types keys (xdotool syntax, e.g. "ctrl+q") into a window, made active first when named
        (with `prefix`, the first window whose title starts with the name)."""
        if window_title is not None:
            window = wait_for(f"an X window named {window_title}", lambda: self.x_windows(window_title, prefix))[0]
            subprocess.run(["xdotool", "windowactivate", "--sync", window], check=True)
        else:
            active = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True)
            if active.returncode != 0:
                windows = self.x_windows("Kelvory")
                if windows:
                    subprocess.run(["xdotool", "windowactivate", "--sync", windows[0]], check=True)
        subprocess.run(["xdotool", "key", "--clearmodifiers", keys], check=True)

    def screenshot(self, name):
        path = os.path.join(self.shots, f"{name}.png")
        subprocess.run(["import", "-window", "root", path], check=True, stderr=subprocess.DEVNULL, timeout=60)
        return path

    def screenshot_window(self, title, name):
        """A screenshot of one window, by its X title."""
        window = wait_for(f"an X window named {title}", lambda: self.x_windows(title))[0]
        path = os.path.join(self.shots, f"{name}.png")
        subprocess.run(["import", "-window", window, path], check=True, stderr=subprocess.DEVNULL)
        return path


def run(test, **options):
    """Runs a desktop test function with a fresh Desktop (`options` go to Desktop); prints PASS or
    the failure and exits."""
    name = os.path.splitext(os.path.basename(sys.argv[0]))[0]
    try:
        with Desktop(name, **options) as desk:
            test(desk)
    except Failure as failure:
        print(f"FAIL: {failure}")
        sys.exit(1)
    print(f"{name}: all steps passed")
    sys.exit(0)

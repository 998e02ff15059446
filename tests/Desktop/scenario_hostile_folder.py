#!/usr/bin/python3
"""A hostile folder: links pointing outside the watched folder, a FIFO, an empty PDF, a corrupt
image, names with a line break and names that are not UTF-8, a file still growing while the folder
is read, and a model answer that tries to move items out through a link and up through "..".
Kelvory keeps running, files what it can, touches nothing outside the folder, changes no link and
says what it did not move."""

import os
import shutil
import threading

from desktop import Failure, run, snapshot, wait_for

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "extract")
NOT_UTF8 = b"caf\xe9 menu.txt"
LINE_BREAK = "two\nlines.txt"


class GrowingFile:
    """A download that goes on arriving once the pass has begun: a chunk every 0.1 s from `start`
    until `finish`, through the one open file, wherever the file is moved meanwhile."""

    def __init__(self, path):
        self.written = b"the first part\n"
        self.file = open(path, "wb", buffering=0)
        self.file.write(self.written)
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.grow, daemon=True)
        self.lock = threading.Lock()

    def grow(self):
        count = 0
        while not self.done.wait(0.1):
            chunk = f"line {count}\n".encode() * 50
            self.file.write(chunk)
            self.written += chunk
            count += 1

    def start(self):
        with self.lock:
            if not self.thread.is_alive() and not self.done.is_set():
                self.thread.start()

    def finish(self):
        self.done.set()
        if self.thread.is_alive():
            self.thread.join()
        self.file.close()


def answer(desk, call, growing):
    """Everything into Sorted, except the decoy (out through the top-level link to the outside
    folder), the lure (into a new folder below the link inside Archive) and the secret link (up
    through ".."). The growing file starts to grow as the plan is asked for,
    so it grows while the pass plans and moves it."""
    if call.tool != "submit_move_plan":
        return None
    growing.start()
    moves = []
    for item in desk.api.ids(call.text, "i"):
        block = desk.api.item_block(call.text, item)
        if "decoy.txt" in block:
            moves.append(desk.api.move(item, "escape", False))
        elif "lure.txt" in block:
            moves.append(desk.api.move(item, "Archive/out", True, "Somewhere else."))
        elif "secret link" in block:
            moves.append(desk.api.move(item, "../Outside", False))
        else:
            moves.append(desk.api.move(item, "Sorted", True, "Everything."))
    return {"moves": moves, "leave_in_place": []}


def find_below(root, name):
    for folder, folders, files in os.walk(root, followlinks=False):
        if name in folders + files:
            return os.path.join(folder, name)
    return None


def test(desk):
    desk.store_key()
    desk.write_settings(debounceSeconds=5)
    outside = desk.make_folder("Outside")
    desk.write_file(os.path.join(outside, "secret.txt"), "not Kelvory's business\n")
    desk.write_file(os.path.join(outside, "Folder", "inner.txt"), "nor this\n")
    outside_before = snapshot(outside)
    downloads = desk.make_folder("Downloads")
    # There before the first watch: a folder of the person's own, with a link out inside it.
    desk.make_folder("Downloads/Archive")
    os.symlink(outside, os.path.join(downloads, "Archive", "out"))

    desk.watch_auto_filing_folder(downloads)
    desk.launch(wait=False)
    desk.window("Downloads", timeout=60)
    wait_for("the folder to be watched again",
             lambda: sum(1 for line in list(desk.log) if line.endswith("Watching " + downloads)) >= 2)

    # What arrives.
    links = {"secret link": os.path.join(outside, "secret.txt"), "Outside folder": outside, "escape": outside,
             "dangling": os.path.join(outside, "gone.txt")}
    for name, target in links.items():
        os.symlink(target, os.path.join(downloads, name))
    os.mkfifo(os.path.join(downloads, "pipe"))
    desk.write_file(os.path.join(downloads, "empty.pdf"), b"")
    with open(os.path.join(FIXTURES, "photo.jpg"), "rb") as photo:
        desk.write_file(os.path.join(downloads, "broken.jpg"), photo.read()[:120] + os.urandom(300))
    shutil.copyfile(os.path.join(FIXTURES, "corrupt.pdf"), os.path.join(downloads, "corrupt.pdf"))
    desk.write_file(os.path.join(downloads, LINE_BREAK), "a name on two lines\n")
    with open(os.path.join(os.fsencode(downloads), NOT_UTF8), "wb") as file:
        file.write(b"a name in Latin-1\n")
    desk.write_file(os.path.join(downloads, "decoy.txt"), "asks to leave through a link\n")
    desk.write_file(os.path.join(downloads, "lure.txt"), "asks to go below a link\n")
    desk.write_file(os.path.join(downloads, "plain.txt"), "an ordinary file\n")
    growing = GrowingFile(os.path.join(downloads, "growing.log"))
    desk.api.answer = lambda call: answer(desk, call, growing)

    wait_for("the filing", lambda: desk.logged("Applied: "), timeout=90)
    growing.finish()
    grown = find_below(downloads, "growing.log")
    with open(grown, "rb") as file:
        if file.read() != growing.written:
            raise Failure("the grown file lost bytes")

    if not desk.is_running():
        raise Failure("Kelvory ended")
    # Nothing outside the folder changed, and nothing arrived there.
    if snapshot(outside) != outside_before:
        raise Failure(f"the outside folder changed: {sorted(snapshot(outside))}")
    # The decoy and the secret link were refused and say why; they stayed where they were.
    for name in ("decoy.txt", "secret link", "lure.txt"):
        if not os.path.lexists(os.path.join(downloads, name)):
            raise Failure(f"{name} left the top level of the folder")
        if not desk.logged(f"  rejected {name} → ") and not desk.logged(f"Skipped {name}: "):
            raise Failure(f"the refusal of {name} is not reported")
    if os.readlink(os.path.join(downloads, "Archive", "out")) != outside:
        raise Failure("the link inside Archive changed")
    # Every link is still the same link, wherever it is now inside the folder.
    for name, target in links.items():
        path = find_below(downloads, name)
        if path is None or not os.path.islink(path) or os.readlink(path) != target:
            raise Failure(f"the link {name} changed or went missing ({path})")
    fifo = find_below(downloads, "pipe")
    if fifo is None or not os.path.exists(fifo) or os.path.islink(fifo):
        raise Failure("the FIFO went missing")
    # The name that is not UTF-8 is left as it is, byte for byte.
    with open(os.path.join(os.fsencode(downloads), NOT_UTF8), "rb") as file:
        if file.read() != b"a name in Latin-1\n":
            raise Failure("the file with a Latin-1 name changed")
    for name in ("empty.pdf", "broken.jpg", "corrupt.pdf", LINE_BREAK, "plain.txt"):
        if not os.path.isfile(os.path.join(downloads, "Sorted", name)):
            raise Failure(f"{name!r} was not filed")

    # The journal holds only changes inside the folder.
    for run_ in desk.journal():
        for entry in run_["entries"]:
            for path in (entry["source"], entry["destination"]):
                if path and not path.startswith(downloads + "/"):
                    raise Failure(f"the journal records a change outside the folder: {entry}")
    desk.window("Downloads")
    desk.screenshot("scenario-hostile-folder")
    if desk.quit(window_title="Downloads") != 0:
        raise Failure("Kelvory did not end cleanly")


run(test)

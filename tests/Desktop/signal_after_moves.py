#!/usr/bin/python3
"""Sends a signal to a running Kelvory the moment a given number of entries has arrived in a folder,
so a desktop test can stop a filing in its middle however loaded the machine is.

    signal_after_moves.py PID FOLDER MOVES SIGNAL SECONDS

Polling the folder from the test is a race: 2,000 journalled moves take some tens of milliseconds,
and a test descheduled that long on a busy machine finds every item moved. Here the race is taken
out of the scheduler's hands. This process and every thread of Kelvory are held to one CPU, and this
process runs under the real-time policy (SCHED_FIFO), so the moment the kernel reports an entry in
the folder (inotify) it preempts Kelvory, which cannot make another move on any CPU until the
signal is sent. Where the real-time policy is refused (no CAP_SYS_NICE), Kelvory's threads are
lowered to SCHED_IDLE instead, which any normal task preempts as it wakes.

It runs as a process of its own, with one thread, so nothing (no interpreter lock held by one of
the test's threads) stands between the event and the signal.

Prints "ready" once it watches, then "signalled N T" (N entries counted when the signal was sent,
at T on the system's monotonic clock, which time.monotonic() reads in any process) and ends with
0; "timeout N" and 1 when SECONDS pass first; "gone" and 1 when Kelvory ended first. A thread of
Kelvory's stays held to the CPU after the signal: a killed Kelvory is gone, and one that ends on
its own (SIGTERM) ends on that CPU.
"""

import ctypes
import os
import random
import select
import struct
import sys
import time

IN_MOVED_TO = 0x00000080
IN_CREATE = 0x00000100
IN_Q_OVERFLOW = 0x00004000
IN_ONLYDIR = 0x01000000
IN_CLOEXEC = 0o2000000
EVENT = struct.Struct("iIII")

libc = ctypes.CDLL("libc.so.6", use_errno=True)


def add_watch(descriptor, path, mask):
    watch = libc.inotify_add_watch(descriptor, os.fsencode(path), mask)
    if watch < 0:
        error = ctypes.get_errno()
        raise OSError(error, os.strerror(error), path)
    return watch


def threads(pid):
    try:
        return {int(name) for name in os.listdir(f"/proc/{pid}/task")}
    except FileNotFoundError:
        return set()


def hold(pid, cpu, lower):
    """Holds every thread of `pid` to `cpu` (and lowers it to SCHED_IDLE with `lower`). A thread
    started while this runs is started by one not yet held, so the threads are listed again until
    a listing shows none new; a thread started later by a held thread inherits the hold."""
    held = set()
    for _ in range(100):
        new = threads(pid) - held
        if not new:
            return
        for tid in new:
            try:
                os.sched_setaffinity(tid, {cpu})
                if lower:
                    os.sched_setscheduler(tid, os.SCHED_IDLE, os.sched_param(0))
            except ProcessLookupError:
                pass  # ended meanwhile
            held.add(tid)
    raise SystemExit("Kelvory kept starting threads; they could not all be held to one CPU")


def ended(pid):
    """Whether `pid` has ended (a process not yet waited for by its parent lingers as a zombie)."""
    try:
        with open(f"/proc/{pid}/stat") as file:
            return file.read().rpartition(")")[2].split()[0] in ("Z", "X")
    except FileNotFoundError:
        return True


def main():
    pid, folder, moves, number, seconds = (int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4]),
                                           float(sys.argv[5]))
    deadline = time.monotonic() + seconds
    # Any CPU this may use; chosen at random, so two tests that run at once seldom share one.
    cpu = random.choice(sorted(os.sched_getaffinity(0)))
    os.sched_setaffinity(0, {cpu})
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(1))
        lower = False
    except PermissionError:
        lower = True
    hold(pid, cpu, lower)

    descriptor = libc.inotify_init1(IN_CLOEXEC)
    if descriptor < 0:
        raise OSError(ctypes.get_errno(), "inotify_init1")
    parent, name = os.path.split(os.path.abspath(folder))
    parent_watch = add_watch(descriptor, parent, IN_CREATE | IN_MOVED_TO | IN_ONLYDIR)
    folder_watch = None
    count = 0

    def watch_folder():
        # Made (or moved in) just now, or already there: what arrived before the watch is counted from
        # the listing; nothing arrives in between, since Kelvory cannot run while this does.
        nonlocal folder_watch, count
        try:
            folder_watch = add_watch(descriptor, folder, IN_CREATE | IN_MOVED_TO | IN_ONLYDIR)
            count = len(os.listdir(folder))
        except (FileNotFoundError, NotADirectoryError):
            folder_watch = None

    if os.path.isdir(folder):
        watch_folder()
    print(f"ready (CPU {cpu}, {'Kelvory lowered to SCHED_IDLE' if lower else 'SCHED_FIFO'})", flush=True)

    while count < moves:
        left = deadline - time.monotonic()
        if left <= 0:
            print(f"timeout {count}", flush=True)
            return 1
        if ended(pid):
            print("gone", flush=True)
            return 1
        if not select.select([descriptor], [], [], min(left, 1.0))[0]:
            continue
        data = os.read(descriptor, 1 << 16)
        offset = 0
        while offset < len(data):
            watch, mask, _, length = EVENT.unpack_from(data, offset)
            entry = data[offset + EVENT.size:offset + EVENT.size + length].rstrip(b"\0")
            offset += EVENT.size + length
            if mask & IN_Q_OVERFLOW:
                # Events were dropped: the folder itself says how many arrived.
                if folder_watch is None:
                    watch_folder()
                else:
                    count = len(os.listdir(folder))
            elif watch == parent_watch and entry == os.fsencode(name) and folder_watch is None:
                watch_folder()
            elif watch == folder_watch and folder_watch is not None:
                count += 1
    os.kill(pid, number)
    print(f"signalled {count} {time.monotonic():.6f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

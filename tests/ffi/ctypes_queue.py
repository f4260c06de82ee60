#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The C interface's queue from Python: no callback anywhere.

The main thread opens a queue for sleep and wake, waits on its handle and
takes the events with OSPM_QueueNext. Another thread stands in for the
system and sends a suspend and a resume to the library thread's hidden
window through the host layer (on Windows the system broadcasts them): the
suspend must come back once the main thread has taken it and asked for the
next event, long before the library's 2 s bound. A thread waiting for ever
on the queue returns 0 when the main thread closes it, and the library
thread ends with the queue.

    ctypes_queue.py LIBOSPOWERMGR.so LIBHOSTWIN32.so
"""
import ctypes
import sys
import threading
import time

from ctypes_client import (OSPM_EVENT_RESUME, OSPM_EVENT_SUSPEND, PBT_APMRESUMEAUTOMATIC,
                           PBT_APMSUSPEND, WM_POWERBROADCAST, bit, load)
from ctypes_library_thread import Watchdog, declare_window_calls, library_windows

OSPM_WAIT_FOREVER = 0xFFFFFFFF
WAIT_OBJECT_0 = 0
WAIT_TIMEOUT = 258
SYNCHRONIZE = 0x00100000


class OSPM_Event(ctypes.Structure):
    """One layout on every platform and width: 24 bytes."""
    _fields_ = [("kind", ctypes.c_uint), ("value", ctypes.c_uint), ("lost", ctypes.c_uint),
                ("reserved", ctypes.c_uint), ("time", ctypes.c_ulonglong)]


def declare_queue_calls(ospm):
    ospm.OSPM_QueueOpen.argtypes = [ctypes.c_uint]
    ospm.OSPM_QueueOpen.restype = ctypes.c_void_p
    ospm.OSPM_QueueNext.argtypes = [ctypes.c_void_p, ctypes.POINTER(OSPM_Event), ctypes.c_uint]
    ospm.OSPM_QueueNext.restype = ctypes.c_int
    ospm.OSPM_QueueWaitHandle.argtypes = [ctypes.c_void_p]
    ospm.OSPM_QueueWaitHandle.restype = ctypes.c_void_p
    ospm.OSPM_QueueClose.argtypes = [ctypes.c_void_p]
    ospm.OSPM_QueueClose.restype = None


def main(library_path, host_path):
    ospm, host = load(library_path, host_path)
    declare_window_calls(host)
    declare_queue_calls(ospm)
    problems = []
    watchdog = Watchdog()

    if ctypes.sizeof(OSPM_Event) != 24:
        problems.append("OSPM_Event is %d bytes here, not 24" % ctypes.sizeof(OSPM_Event))
    if ospm.OSPM_QueueOpen(0):
        problems.append("a queue for no kind was opened")

    watchdog.step("the queue opened")
    queue = ospm.OSPM_QueueOpen(bit(OSPM_EVENT_SUSPEND) | bit(OSPM_EVENT_RESUME))
    if not queue:
        print("ctypes queue: OSPM_QueueOpen failed")
        return 1
    handle = ospm.OSPM_QueueWaitHandle(queue)
    top_level, _ = library_windows(host)
    if not handle or not top_level:
        print("ctypes queue: no wait handle, or no library thread window")
        ospm.OSPM_QueueClose(queue)
        return 1
    library_thread = host.GetWindowThreadProcessId(top_level, None)
    library_thread_handle = host.OpenThread(SYNCHRONIZE, 0, library_thread)
    if host.WaitForSingleObject(handle, 0) != WAIT_TIMEOUT:
        problems.append("the handle of an empty queue was signalled")

    answered = {}

    def system():
        for code in (PBT_APMSUSPEND, PBT_APMRESUMEAUTOMATIC):
            start = time.monotonic()
            host.SendMessageW(top_level, WM_POWERBROADCAST, code, 0)
            answered[code] = time.monotonic() - start

    system_thread = threading.Thread(target=system, daemon=True)
    system_thread.start()

    # The program's own loop: wait, then take everything there is. The call
    # that finds the queue empty tells the library the suspend is dealt with.
    taken = []
    event = OSPM_Event()
    watchdog.step("the main thread took both events")
    while len(taken) < 2:
        if host.WaitForSingleObject(handle, 10000) != WAIT_OBJECT_0:
            problems.append("no event came within 10 s")
            break
        while ospm.OSPM_QueueNext(queue, ctypes.byref(event), 0) == 1:
            taken.append((event.kind, event.value, event.lost, event.reserved))
    system_thread.join(10)
    if host.WaitForSingleObject(handle, 0) != WAIT_TIMEOUT:
        problems.append("the handle stayed signalled once the queue was empty")
    expected = [(OSPM_EVENT_SUSPEND, PBT_APMSUSPEND, 0, 0),
                (OSPM_EVENT_RESUME, PBT_APMRESUMEAUTOMATIC, 0, 0)]
    if taken != expected:
        problems.append("took %r, expected %r" % (taken, expected))
    if answered.get(PBT_APMSUSPEND, 99) > 1.5:
        problems.append("the suspend was held %.2f s, though it had been taken"
                        % answered.get(PBT_APMSUSPEND, 99))

    # A thread waiting for ever returns 0 once another closes the queue.
    waited = {}

    def waiter():
        waited["answer"] = ospm.OSPM_QueueNext(queue, ctypes.byref(OSPM_Event()), OSPM_WAIT_FOREVER)

    waiter_thread = threading.Thread(target=waiter, daemon=True)
    waiter_thread.start()
    time.sleep(0.05)
    watchdog.step("the close returned")
    ospm.OSPM_QueueClose(queue)
    watchdog.step("the waiter returned")
    waiter_thread.join(10)
    watchdog.step(None)
    if waited.get("answer") != 0:
        problems.append("the thread waiting on the closed queue got %r, not 0" % waited.get("answer"))
    if library_thread_handle and host.WaitForSingleObject(library_thread_handle, 0) != WAIT_OBJECT_0:
        problems.append("the library thread was still running when the last queue closed")
    if library_thread_handle:
        host.CloseHandle(library_thread_handle)

    for problem in problems:
        print("ctypes queue: " + problem)
    if problems:
        return 1
    print("ctypes queue: took one suspend and one resume, no callback involved")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))

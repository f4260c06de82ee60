#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The C interface from Python with OSPM_ON_LIBRARY_THREAD: no message loop.

The main thread subscribes to sleep and wake with the flag and then only
sleeps. Another thread stands in for the system and sends a suspend and a
resume to the library thread's hidden top-level window through the host
layer (on Windows the system broadcasts them). Each must be heard once, with
its code and context, on the library's thread: neither the main thread nor
the sender. Once the subscription is withdrawn, the library thread has ended
and its windows are gone.

    ctypes_library_thread.py LIBOSPOWERMGR.so LIBHOSTWIN32.so
"""
import ctypes
import os
import sys
import threading
import time

from ctypes_client import (EventCallback, OSPM_EVENT_RESUME, OSPM_EVENT_SUSPEND,
                           PBT_APMRESUMEAUTOMATIC, PBT_APMSUSPEND, WM_POWERBROADCAST, bit,
                           load)

OSPM_ON_LIBRARY_THREAD = 0x80000000
HWND_MESSAGE = ctypes.c_void_p(-3)
SYNCHRONIZE = 0x00100000
WAIT_OBJECT_0 = 0
DEADLINE_SECONDS = 10.0
WATCHDOG_SECONDS = 30.0


def declare_window_calls(host):
    host.FindWindowExW.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_wchar_p,
                                   ctypes.c_wchar_p]
    host.FindWindowExW.restype = ctypes.c_void_p
    host.GetWindowThreadProcessId.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    host.GetWindowThreadProcessId.restype = ctypes.c_uint32
    host.SendMessageW.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_size_t,
                                  ctypes.c_ssize_t]
    host.SendMessageW.restype = ctypes.c_ssize_t
    host.OpenThread.argtypes = [ctypes.c_uint32, ctypes.c_int, ctypes.c_uint32]
    host.OpenThread.restype = ctypes.c_void_p
    host.WaitForSingleObject.argtypes = [ctypes.c_void_p, ctypes.c_uint32]
    host.WaitForSingleObject.restype = ctypes.c_uint32
    host.CloseHandle.argtypes = [ctypes.c_void_p]
    host.CloseHandle.restype = ctypes.c_int


def library_windows(host):
    """The library thread's hidden top-level and message-only windows."""
    return (host.FindWindowExW(None, None, None, "OSPowerMgr"),
            host.FindWindowExW(HWND_MESSAGE, None, None, "OSPowerMgr"))


class Watchdog:
    """Ends the process, naming the step, when a call into the library or the
    host layer does not return in time (a wait there has no bound of its own)."""

    def __init__(self):
        self._lock = threading.Lock()
        self._step = None
        self._since = 0.0
        threading.Thread(target=self._watch, daemon=True).start()

    def step(self, what):
        with self._lock:
            self._step, self._since = what, time.monotonic()

    def _watch(self):
        while True:
            time.sleep(0.1)
            with self._lock:
                late = self._step is not None and time.monotonic() - self._since > WATCHDOG_SECONDS
                step = self._step
            if late:
                print("ctypes library thread: %s did not happen within %gs" % (step, WATCHDOG_SECONDS))
                sys.stdout.flush()
                os._exit(1)


def sleep_until(done):
    """The main thread's whole share of the work: sleeping, bounded."""
    deadline = time.monotonic() + DEADLINE_SECONDS
    while not done():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


def main(library_path, host_path):
    ospm, host = load(library_path, host_path)
    declare_window_calls(host)
    problems = []
    watchdog = Watchdog()

    heard = []
    heard_lock = threading.Lock()
    context = ctypes.c_int(0)
    context_address = ctypes.addressof(context)

    @EventCallback
    def on_event(kind, value, event_context):
        with heard_lock:
            heard.append((kind, value, event_context, threading.get_ident(),
                          host.GetCurrentThreadId()))

    # Kept referenced (on_event) for as long as the subscription lives.
    watchdog.step("the subscription with the flag returned")
    subscription = ospm.OSPM_Subscribe(
        bit(OSPM_EVENT_SUSPEND) | bit(OSPM_EVENT_RESUME) | OSPM_ON_LIBRARY_THREAD,
        on_event, context_address)
    if not subscription:
        print("ctypes library thread: OSPM_Subscribe failed")
        return 1
    top_level, message_only = library_windows(host)
    if not top_level or not message_only:
        print("ctypes library thread: the library thread's windows were not there on return")
        ospm.OSPM_Unsubscribe(subscription)
        return 1
    library_thread = host.GetWindowThreadProcessId(top_level, None)
    library_thread_handle = host.OpenThread(SYNCHRONIZE, 0, library_thread)

    sender = {}

    def system():
        sender["ident"] = threading.get_ident()
        for code in (PBT_APMSUSPEND, PBT_APMRESUMEAUTOMATIC):
            host.SendMessageW(top_level, WM_POWERBROADCAST, code, 0)

    system_thread = threading.Thread(target=system, daemon=True)
    system_thread.start()

    def both_heard():
        with heard_lock:
            return len(heard) >= 2 and not system_thread.is_alive()

    watchdog.step("the sleeping main thread heard both events")
    if not sleep_until(both_heard):
        problems.append("within %gs the main thread, sleeping, heard %d of 2 events"
                        % (DEADLINE_SECONDS, len(heard)))
    watchdog.step("the last withdrawal returned")
    ospm.OSPM_Unsubscribe(subscription)
    watchdog.step(None)

    if library_thread_handle and host.WaitForSingleObject(library_thread_handle, 0) != WAIT_OBJECT_0:
        problems.append("the library thread was still running when the last withdrawal returned")
    if library_thread_handle:
        host.CloseHandle(library_thread_handle)
    if any(library_windows(host)):
        problems.append("the library thread's windows outlived the last subscription")

    main_ident = threading.get_ident()
    with heard_lock:
        seen = list(heard)
    expected = [(OSPM_EVENT_SUSPEND, PBT_APMSUSPEND, context_address),
                (OSPM_EVENT_RESUME, PBT_APMRESUMEAUTOMATIC, context_address)]
    if [event[:3] for event in seen] != expected:
        problems.append("heard %r, expected %r" % ([event[:3] for event in seen], expected))
    for kind, _, _, ident, host_thread in seen:
        if ident == main_ident:
            problems.append("event %d was heard on the main thread" % kind)
        if ident == sender.get("ident"):
            problems.append("event %d was heard on the sender's thread" % kind)
        if host_thread != library_thread:
            problems.append("event %d was heard on thread %d, not the library's %d"
                            % (kind, host_thread, library_thread))

    for problem in problems:
        print("ctypes library thread: " + problem)
    if problems:
        return 1
    print("ctypes library thread: heard one suspend and one resume on the library's thread")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))

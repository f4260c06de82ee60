#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The C interface from Python, through ctypes alone (no extra package).

Loads the host build's libOSPowerMgr.so, subscribes to sleep and wake with a
CFUNCTYPE callback and a context, delivers a suspend and a resume to the
library's window through the host layer (on Windows the system does that),
checks that each was heard once with its context, and unsubscribes; after
that the library's hook and window are gone and nobody hears. A Python user
on Windows does the same with ctypes.CDLL("OSPowerMgr.dll").

    ctypes_client.py LIBOSPOWERMGR.so LIBHOSTWIN32.so
"""
import ctypes
import sys

OSPM_EVENT_SUSPEND = 1
OSPM_EVENT_RESUME = 2
WM_POWERBROADCAST = 0x0218
PBT_APMSUSPEND = 4
PBT_APMRESUMEAUTOMATIC = 18


def bit(kind):
    return 1 << kind


# void (*)(unsigned int kind, unsigned long value, void *context)
EventCallback = ctypes.CFUNCTYPE(None, ctypes.c_uint, ctypes.c_ulong, ctypes.c_void_p)


def load(library_path, host_path):
    ospm = ctypes.CDLL(library_path)
    ospm.OSPM_Subscribe.argtypes = [ctypes.c_uint, EventCallback, ctypes.c_void_p]
    ospm.OSPM_Subscribe.restype = ctypes.c_void_p
    ospm.OSPM_Unsubscribe.argtypes = [ctypes.c_void_p]
    ospm.OSPM_Unsubscribe.restype = None

    # The host layer: the platform's calls and its message driver.
    host = ctypes.CDLL(host_path)
    host.GetCurrentThreadId.argtypes = []
    host.GetCurrentThreadId.restype = ctypes.c_uint32
    host.HostWin32_WindowsOf.argtypes = [ctypes.c_uint32, ctypes.POINTER(ctypes.c_void_p),
                                         ctypes.c_size_t]
    host.HostWin32_WindowsOf.restype = ctypes.c_size_t
    host.HostWin32_HookCount.argtypes = []
    host.HostWin32_HookCount.restype = ctypes.c_size_t
    host.HostWin32_SendMessage.argtypes = [ctypes.c_uint32, ctypes.c_void_p, ctypes.c_uint,
                                           ctypes.c_size_t, ctypes.c_ssize_t]
    host.HostWin32_SendMessage.restype = ctypes.c_ssize_t
    return ospm, host


def windows_of_this_thread(host):
    windows = (ctypes.c_void_p * 8)()
    count = host.HostWin32_WindowsOf(host.GetCurrentThreadId(), windows, len(windows))
    return [windows[i] for i in range(min(count, len(windows)))]


def main(library_path, host_path):
    ospm, host = load(library_path, host_path)
    problems = []

    heard = []
    context = ctypes.c_int(0)
    context_address = ctypes.addressof(context)

    @EventCallback
    def on_event(kind, value, event_context):
        heard.append((kind, value, event_context))

    subscription = ospm.OSPM_Subscribe(bit(OSPM_EVENT_SUSPEND) | bit(OSPM_EVENT_RESUME),
                                       on_event, context_address)
    if not subscription:
        print("ctypes client: OSPM_Subscribe failed")
        return 1

    # The subscription hooked this thread and gave it the library's window.
    windows = windows_of_this_thread(host)
    if len(windows) != 1:
        print("ctypes client: expected the library's window alone, found %d" % len(windows))
        ospm.OSPM_Unsubscribe(subscription)
        return 1
    window = windows[0]
    thread = host.GetCurrentThreadId()
    host.HostWin32_SendMessage(thread, window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0)
    host.HostWin32_SendMessage(thread, window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0)
    ospm.OSPM_Unsubscribe(subscription)

    if host.HostWin32_HookCount() != 0 or windows_of_this_thread(host):
        problems.append("the hook or the window outlived the last subscription")
    host.HostWin32_SendMessage(thread, window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0)

    expected = [(OSPM_EVENT_SUSPEND, PBT_APMSUSPEND, context_address),
                (OSPM_EVENT_RESUME, PBT_APMRESUMEAUTOMATIC, context_address)]
    if heard != expected:
        problems.append("heard %r, expected %r" % (heard, expected))

    for problem in problems:
        print("ctypes client: " + problem)
    if problems:
        return 1
    print("ctypes client: heard one suspend and one resume with its context")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))

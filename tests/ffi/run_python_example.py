#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs one of the guide's Python examples against the host build as it is
written, then asks the host layer whether the example's withdrawal took
effect: no hook left (a subscription on this thread) and no thread of the
library's still running (one on the library's thread). A subscription
pointer cut to 32 bits on its way out or back in withdraws nothing, and
this is where that shows.

    run_python_example.py EXAMPLE.py LIBRARY HOSTWIN32 [EXAMPLE ARGUMENTS...]
"""
import ctypes
import runpy
import sys
import time


def main(example, library, host_path, arguments):
    host = ctypes.CDLL(host_path)
    host.HostWin32_HookCount.argtypes = []
    host.HostWin32_HookCount.restype = ctypes.c_size_t
    host.HostWin32_RunningCreatedThreads.argtypes = []
    host.HostWin32_RunningCreatedThreads.restype = ctypes.c_size_t
    sys.argv = [example, library] + arguments
    try:
        runpy.run_path(example, run_name="__main__")
    except SystemExit as stop:
        if stop.code not in (None, 0):
            print("the example stopped: %s" % stop.code)
            return 1
    hooks = host.HostWin32_HookCount()
    # The last withdrawal from another thread returns once the library's
    # thread has ended; allow the host layer a moment to count it gone.
    deadline = time.monotonic() + 5
    while host.HostWin32_RunningCreatedThreads() and time.monotonic() < deadline:
        time.sleep(0.01)
    threads = host.HostWin32_RunningCreatedThreads()
    if hooks or threads:
        print("after the example: %d hooks and %d library threads left" % (hooks, threads))
        return 1
    print("nothing left after the example")
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit("usage: run_python_example.py EXAMPLE.py LIBRARY HOSTWIN32 [ARGUMENTS...]")
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]))

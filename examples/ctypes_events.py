#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The C interface from Python's ctypes: sleep and wake on this thread.

On Windows the thread must handle window messages for the callback to run
(a GUI toolkit's main loop does); tests/ffi/ctypes_client.py runs the same
calls against the host build.

    ctypes_events.py [PATH_TO_THE_LIBRARY]
"""
import ctypes
import sys

library = sys.argv[1] if len(sys.argv) > 1 else "OSPowerMgr.dll"

ospm = ctypes.CDLL(library)            # "libOSPowerMgr.so.1" on the host
EventCallback = ctypes.CFUNCTYPE(None, ctypes.c_uint, ctypes.c_ulong, ctypes.c_void_p)
ospm.OSPM_Subscribe.argtypes = [ctypes.c_uint, EventCallback, ctypes.c_void_p]
ospm.OSPM_Subscribe.restype = ctypes.c_void_p
ospm.OSPM_Unsubscribe.argtypes = [ctypes.c_void_p]
ospm.OSPM_Unsubscribe.restype = None


@EventCallback
def on_event(kind, value, context):
    print("suspend" if kind == 1 else "resume", value)


subscription = ospm.OSPM_Subscribe((1 << 1) | (1 << 2), on_event, None)
if not subscription:
    sys.exit("subscription refused")
# ... run the thread's message loop ...
ospm.OSPM_Unsubscribe(subscription)
print("withdrawn")

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Sleep and wake on the library's own thread: the main thread only sleeps.

    LibraryThread.py [PATH_TO_THE_LIBRARY [SECONDS]]

Every function is declared with its argument and result types: without them
ctypes passes and returns C ints, and a pointer is cut to 32 bits on 64-bit
systems (OSPM_Unsubscribe would then withdraw nothing).
"""
import ctypes
import sys
import time

library = sys.argv[1] if len(sys.argv) > 1 else "OSPowerMgr.dll"
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60

dll = ctypes.CDLL(library)  # on Windows: the full path of OSPowerMgr.dll
CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_uint, ctypes.c_ulong, ctypes.c_void_p)
dll.OSPM_Subscribe.argtypes = [ctypes.c_uint, CALLBACK, ctypes.c_void_p]
dll.OSPM_Subscribe.restype = ctypes.c_void_p
dll.OSPM_Unsubscribe.argtypes = [ctypes.c_void_p]
dll.OSPM_Unsubscribe.restype = None
on_event = CALLBACK(lambda kind, value, ctx: print(kind, value))  # keep a reference
sub = dll.OSPM_Subscribe((1 << 1) | (1 << 2) | 0x80000000, on_event, None)
if not sub:
    sys.exit("subscription refused")
print("subscribed on the library's thread")
sys.stdout.flush()
time.sleep(seconds)
dll.OSPM_Unsubscribe(sub)
print("withdrawn")

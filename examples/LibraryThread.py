# SPDX-License-Identifier: MIT
"""Sleep and wake on the library's own thread: the main thread only sleeps."""
import ctypes
dll = ctypes.CDLL("OSPowerMgr.dll")
CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_uint, ctypes.c_ulong, ctypes.c_void_p)
dll.OSPM_Subscribe.restype = ctypes.c_void_p
on_event = CALLBACK(lambda kind, value, ctx: print(kind, value))  # keep a reference
sub = dll.OSPM_Subscribe((1 << 1) | (1 << 2) | 0x80000000, on_event, None)
import time

time.sleep(60)
dll.OSPM_Unsubscribe(ctypes.c_void_p(sub))

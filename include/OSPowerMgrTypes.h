/* SPDX-License-Identifier: MIT */
// Types shared by OSPowerMgr and its clients.
#ifndef OSPOWERMGRTYPES_H
#define OSPOWERMGRTYPES_H

// The power status handed to callbacks.
enum _OS_POWERMMGR_STATUS_TYPE {
    OS_POWERMMGR_STATUS_HIBERNATION = 0,  // the system is about to sleep or hibernate
    OS_POWERMMGR_STATUS_WAKEUP = 1        // the system has resumed
};

// A client callback: the status and the system's own power event code
// (the WM_POWERBROADCAST wParam, passed on unchanged).
typedef void (*OS_POWERMMGR_CALLBACK)(_OS_POWERMMGR_STATUS_TYPE status, unsigned long eventCode);

#endif

/* SPDX-License-Identifier: MIT */
// OSPowerMgr client facade.
//
// Register from a thread that keeps handling messages: the first
// registration hooks that thread and gives it a window registered for the
// system's suspend and resume events (Windows 8 and later); on older systems
// the thread needs a top-level window to receive WM_POWERBROADCAST. Every
// callback is called on that thread.
// Call OS_PowerMgr_UNRegisterForSystemPower once for every register call made
// with a non-null callback; the call that balances the last one tears the
// manager and its hook down. Make facade calls from one thread at a time.
#ifndef OSPOWERMGR_H
#define OSPOWERMGR_H

#include "OSPowerMgrExport.h"
#include "OSPowerMgrTypes.h"

class OSPOWERMGR_API COSPowerMgr {
public:
    COSPowerMgr();
    virtual ~COSPowerMgr();

    // False for a null callback and when the power hook cannot be installed;
    // true otherwise, also when the callback was registered already.
    static bool OS_PowerMgr_RegisterForSystemPower(OS_POWERMMGR_CALLBACK callback);
    static void OS_PowerMgr_UNRegisterForSystemPower(OS_POWERMMGR_CALLBACK callback);
};

#endif

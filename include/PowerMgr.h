/* SPDX-License-Identifier: MIT */
// CPowerMgr: the module's power manager singleton. Clients normally use the
// COSPowerMgr facade (OSPowerMgr.h) instead.
#ifndef POWERMGR_H
#define POWERMGR_H

#include <atomic>
#include <vector>

#include <JMutex.h>

#include "OSPowerMgrExport.h"
#include "OSPowerMgrPlatform.h"
#include "OSPowerMgrTypes.h"

class CPowerMgrInternals;

class OSPOWERMGR_API CPowerMgr {
public:
    CPowerMgr();
    virtual ~CPowerMgr();
    CPowerMgr(const CPowerMgr&) = delete;
    CPowerMgr& operator=(const CPowerMgr&) = delete;

    // The singleton, created on first use; never null.
    static CPowerMgr* PowerMgr_GetInstance();

    // Installs the power hook on the calling thread if none is installed,
    // then adds the callback unless present. False when the hook cannot be
    // installed, or for a null callback.
    bool PowerMgr_RegisterForSystemPower(OS_POWERMMGR_CALLBACK callback);
    void PowerMgr_UNRegisterForSystemPower(OS_POWERMMGR_CALLBACK callback);

    // Calls every callback, in registration order, with the lock held.
    // A callback that throws does not stop the others; the first exception
    // is rethrown once all have run and the lock is released.
    void BroadcastPowerMgrMsg(_OS_POWERMMGR_STATUS_TYPE status, unsigned int eventCode);

    // Destroys the singleton (whichever manager it is called on). Called from
    // one of the singleton's own callbacks, the destruction waits until the
    // notification in progress has returned.
    void PowerMgr_OnDestroy();

    // True when the power hook is installed, already or now.
    bool RegisterPowerStateForSystem();

    // Translates one hooked message for this manager and passes it on. The
    // module's own hook procedure uses a full-width path and never calls
    // this entry, which keeps its historical argument types (part of the
    // exported name). lParam is a long, 32 bits on Windows: on x64 it cannot
    // carry a CWPSTRUCT address above 4 GB, so x64 clients must not call it
    // with a record's address.
    LRESULT CALLBACK callWndProc(int nCode, unsigned int wParam, long lParam);

    static CPowerMgr* m_PowerMgr;

private:
    friend class CPowerMgrInternals;

    // A transition seen while this thread was still notifying an earlier one.
    struct SPendingTransition {
        _OS_POWERMMGR_STATUS_TYPE m_Status;
        unsigned int m_Code;
    };
    enum { kPendingCapacity = 8 };

    std::vector<OS_POWERMMGR_CALLBACK> m_Callbacks;  // null slots: removed during a walk
    JMutex m_Mutex;                                   // guards m_Callbacks
    bool m_Awake;

    std::atomic<unsigned long> m_LockOwner;  // thread holding m_Mutex, 0 when free
    std::atomic<unsigned long> m_Notifier;   // thread delivering transitions, 0 when none
    std::atomic<unsigned int> m_Frames;      // calls using this manager; top bit: retired
    unsigned int m_WalkDepth;                // broadcasts walking m_Callbacks
    bool m_HasGaps;                          // m_Callbacks holds null slots
    unsigned int m_PendingCount;
    SPendingTransition m_Pending[kPendingCapacity];
};

#endif

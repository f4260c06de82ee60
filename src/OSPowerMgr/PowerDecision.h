/* SPDX-License-Identifier: MIT */
// The power-message decision, apart from the platform: given what the hook
// saw and the manager's awake flag, whether to notify, with which status,
// the flag afterwards and the trace text.
#ifndef POWERDECISION_H
#define POWERDECISION_H

#include "OSPowerMgrPlatform.h"
#include "OSPowerMgrTypes.h"

struct SPowerDecision {
    bool m_Notify;
    _OS_POWERMMGR_STATUS_TYPE m_Status;
    bool m_Awake;         // the flag after this event
    const char* m_Trace;  // null when nothing is notified
};

// True when the hooked record is a power broadcast. Reads the record's
// message only when nCode is HC_ACTION and the record address is set.
inline bool PowerMgr_IsPowerBroadcast(int nCode, LPARAM record) {
    return nCode == HC_ACTION && record != 0 &&
           reinterpret_cast<const CWPSTRUCT*>(record)->message == WM_POWERBROADCAST;
}

// True when the hooked record may be a message the hook watches: it is set
// and its number shares a bit with `watchedBits`. The hook code is left to
// the slower path, which acts on HC_ACTION alone: the system calls a
// WH_CALLWNDPROC hook with HC_ACTION only, and a hook above that hands on
// another code hands on its record with it. One test fewer on the path
// that every message of the thread takes.
inline bool PowerMgr_MayBeWatched(LPARAM record, unsigned int watchedBits) {
    return record != 0 && (reinterpret_cast<const CWPSTRUCT*>(record)->message & watchedBits) != 0;
}

// Decides for one power event code, compared as the whole WPARAM.
SPowerDecision PowerMgr_DecidePowerEvent(WPARAM eventCode, bool awake);

// The trace text written after a transition to `status` has been notified.
const char* PowerMgr_TransitionTrace(_OS_POWERMMGR_STATUS_TYPE status);

#endif

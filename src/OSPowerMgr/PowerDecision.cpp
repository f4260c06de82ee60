// SPDX-License-Identifier: MIT
#include "PowerDecision.h"

namespace {

const char kHibernationTrace[] = "CPowerMgr::callWndProc: send hibernation message";
const char kWakeupTrace[] = "CPowerMgr::callWndProc: send warkup message";

// PBT_* codes that cause a transition.
const WPARAM kQuerySuspend = 0;      // PBT_APMQUERYSUSPEND
const WPARAM kSuspend = 4;           // PBT_APMSUSPEND
const WPARAM kResumeCritical = 6;    // PBT_APMRESUMECRITICAL
const WPARAM kResumeSuspend = 7;     // PBT_APMRESUMESUSPEND
const WPARAM kResumeAutomatic = 18;  // PBT_APMRESUMEAUTOMATIC

}  // namespace

SPowerDecision PowerMgr_DecidePowerEvent(WPARAM eventCode, bool awake) {
    const bool sleeping = eventCode == kQuerySuspend || eventCode == kSuspend;
    const bool resuming = eventCode == kResumeCritical || eventCode == kResumeSuspend ||
                          eventCode == kResumeAutomatic;
    if (awake && sleeping) {
        return {true, OS_POWERMMGR_STATUS_HIBERNATION, false, kHibernationTrace};
    }
    if (!awake && resuming) {
        return {true, OS_POWERMMGR_STATUS_WAKEUP, true, kWakeupTrace};
    }
    return {false, OS_POWERMMGR_STATUS_HIBERNATION, awake, nullptr};
}

const char* PowerMgr_TransitionTrace(_OS_POWERMMGR_STATUS_TYPE status) {
    return status == OS_POWERMMGR_STATUS_WAKEUP ? kWakeupTrace : kHibernationTrace;
}

// SPDX-License-Identifier: MIT
// The C interface for a service: its status handle and its controls.
#include "OSPowerMgrC.h"

#include "PowerLastError.h"
#include "PowerServiceAttach.h"
#include "PowerServiceControl.h"

namespace {

// A control that the translation reads eventData for: without it, the call
// is refused as a bad argument rather than answered "tells nothing".
bool PowerService_NeedsData(unsigned long control, unsigned long eventType) {
    if (control == SERVICE_CONTROL_POWEREVENT) return eventType == PBT_POWERSETTINGCHANGE;
    if (control == SERVICE_CONTROL_SESSIONCHANGE) {
        return eventType == WTS_SESSION_LOCK || eventType == WTS_SESSION_UNLOCK;
    }
    return false;
}

}  // namespace

extern "C" {

int OSPM_CALL OSPM_ServiceAttach(void* serviceStatusHandle) {
    CPowerLastError lastError("OSPM_ServiceAttach");
    if (serviceStatusHandle == nullptr) {
        lastError.BadArgument();
        return 0;
    }
    if (!PowerService_Attach(static_cast<HANDLE>(serviceStatusHandle))) {
        // The only refusal left: another handle is attached.
        lastError.Refuse(ERROR_BUSY, "another status handle is attached");
        return 0;
    }
    return 1;
}

void OSPM_CALL OSPM_ServiceDetach(void) {
    CPowerLastError lastError("OSPM_ServiceDetach");
    PowerService_Detach();
}

int OSPM_CALL OSPM_ServiceControl(unsigned long control, unsigned long eventType, void* eventData) {
    CPowerLastError lastError("OSPM_ServiceControl");
    if (eventData == nullptr && PowerService_NeedsData(control, eventType)) {
        lastError.BadArgument();
        return 0;
    }
    return PowerService_Forward(control, eventType, eventData) ? 1 : 0;
}

}  // extern "C"

// SPDX-License-Identifier: MIT
// The C interface for a service: its status handle and its controls.
#include "OSPowerMgrC.h"

#include "PowerServiceAttach.h"
#include "PowerServiceControl.h"

extern "C" {

int OSPM_CALL OSPM_ServiceAttach(void* serviceStatusHandle) {
    return PowerService_Attach(static_cast<HANDLE>(serviceStatusHandle)) ? 1 : 0;
}

void OSPM_CALL OSPM_ServiceDetach(void) { PowerService_Detach(); }

int OSPM_CALL OSPM_ServiceControl(unsigned long control, unsigned long eventType, void* eventData) {
    return PowerService_Forward(control, eventType, eventData) ? 1 : 0;
}

}  // extern "C"

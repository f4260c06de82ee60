// SPDX-License-Identifier: MIT
// Clients may build as C++11: the exported headers must compile there.
#include <OSPowerMgr.h>
#include <OSPowerMgrTypes.h>
#include <PowerMgr.h>

static_assert(OS_POWERMMGR_STATUS_HIBERNATION == 0 && OS_POWERMMGR_STATUS_WAKEUP == 1,
              "status values are part of the interface");

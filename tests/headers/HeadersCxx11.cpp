// SPDX-License-Identifier: MIT
// Clients may build as C++11: the exported headers must compile there.
#include <OSPowerMgr.h>
#include <OSPowerMgrTypes.h>
#include <PowerMgr.h>

static_assert(OS_POWERMMGR_STATUS_HIBERNATION == 0 && OS_POWERMMGR_STATUS_WAKEUP == 1,
              "status values are part of the interface");

// The C interface's owners, C++11 alone: no std::optional there.
#include <OSPowerMgrC.hpp>

#if defined(OSPM_HPP_OPTIONAL)
#error "next(timeout) giving std::optional needs C++17"
#endif
static_assert(sizeof(OSPM_Event) == 24, "one event layout on every platform");

bool HeadersCxx11_TakeOne(ospm::Queue& queue, OSPM_Event& event);
bool HeadersCxx11_TakeOne(ospm::Queue& queue, OSPM_Event& event) { return queue.next(event, 0); }

/* SPDX-License-Identifier: MIT */
// The system's power status in the C interface's terms.
#ifndef POWERSYSTEMSTATUS_H
#define POWERSYSTEMSTATUS_H

#include "OSPowerMgrC.h"

// False (status untouched) when the system cannot tell.
bool PowerStatus_Read(OSPM_PowerStatus& status) noexcept;

#endif

// SPDX-License-Identifier: MIT
#include "PowerSystemStatus.h"

#include <cstddef>

#include "OSPowerMgrPlatform.h"

// The flag byte is SystemStatusFlag in current SDKs and Reserved1 in older
// MinGW headers; it is the fourth byte either way.
static_assert(offsetof(SYSTEM_POWER_STATUS, BatteryLifeTime) == 4,
              "SYSTEM_POWER_STATUS starts with four bytes");

bool PowerStatus_Read(OSPM_PowerStatus& status) noexcept {
    SYSTEM_POWER_STATUS system;
    if (!GetSystemPowerStatus(&system)) return false;
    const unsigned char flags = reinterpret_cast<const unsigned char*>(&system)[3];
    status.source = system.ACLineStatus == 1   ? OSPM_POWER_AC
                    : system.ACLineStatus == 0 ? OSPM_POWER_BATTERY
                                               : OSPM_POWER_UNKNOWN;
    status.batteryPercent =
        system.BatteryLifePercent <= 100 ? system.BatteryLifePercent : OSPM_BATTERY_UNKNOWN;
    status.batterySaver = (flags & 1) != 0 ? 1 : 0;
    return true;
}

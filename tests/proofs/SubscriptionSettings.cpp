// SPDX-License-Identifier: MIT
#include "SubscriptionSettings.h"

#include <cstring>

#include "SubscriptionModel.h"

namespace {

const GUID kGuids[kSubsSettings] = {
    {0x5d3e9a59, 0xe9d5, 0x4b00, {0xa6, 0xbd, 0xff, 0x34, 0xff, 0x51, 0x65, 0x48}},  // GUID_ACDC_POWER_SOURCE
    {0xa7ad8041, 0xb45a, 0x4cae, {0x87, 0xa3, 0xee, 0xcb, 0xb4, 0x68, 0xa9, 0xe1}},  // GUID_BATTERY_PERCENTAGE_REMAINING
    {0x6fe69556, 0x704a, 0x47a0, {0x8f, 0x24, 0xc2, 0x8d, 0x93, 0x6f, 0xda, 0x47}},  // GUID_CONSOLE_DISPLAY_STATE
    {0x02731015, 0x4510, 0x4526, {0x99, 0xe6, 0xe5, 0xa1, 0x7e, 0xbd, 0x1a, 0xea}},  // GUID_MONITOR_POWER_ON
    {0x0e796bdb, 0x100d, 0x47d6, {0xa2, 0xd5, 0xf7, 0xd2, 0xda, 0xa5, 0x1f, 0x51}},  // a setting of nobody's
};

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

}  // namespace

const GUID& SubsSettingGuid(ESubsSetting setting) { return kGuids[static_cast<int>(setting)]; }

unsigned int SubsKindOfSetting(const GUID& setting) {
    if (SameGuid(setting, kGuids[0])) return CSubscriptionModel::kPowerSource;
    if (SameGuid(setting, kGuids[1])) return CSubscriptionModel::kBattery;
    if (SameGuid(setting, kGuids[2]) || SameGuid(setting, kGuids[3])) return CSubscriptionModel::kDisplay;
    return 0;
}

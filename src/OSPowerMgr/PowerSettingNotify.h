// Power source, battery and display changes. From Windows Vista on the
// library's window registers for one power setting per kind; where that call
// is missing, the power-status broadcast gives the source and the battery.
#ifndef POWERSETTINGNOTIFY_H
#define POWERSETTINGNOTIFY_H

#include "OSPowerMgrPlatform.h"
#include "PowerEventThread.h"

// Whether the power-setting registration exists on this system.
bool PowerSetting_CallsExist() noexcept;

// Starts watching `kind` (OSPM_EVENT_POWER_SOURCE, _BATTERY or _DISPLAY)
// for `thread` through `window` (null: no window); the first value seen
// afterwards is only recorded. With the install guard held.
void PowerSetting_Start(SPowerEventThread& thread, unsigned int kind, HWND window) noexcept;
// Withdraws that registration with its own handle.
void PowerSetting_Stop(SPowerEventThread& thread, unsigned int kind) noexcept;

// On `thread`: a PBT_POWERSETTINGCHANGE sent to its window, and a
// PBT_APMPOWERSTATUSCHANGE; each posts what changed.
void PowerSetting_OnSettingChange(SPowerEventThread& thread,
                                  const POWERBROADCAST_SETTING& setting) noexcept;
void PowerSetting_OnStatusChange(SPowerEventThread& thread) noexcept;

#endif

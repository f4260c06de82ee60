/* SPDX-License-Identifier: MIT */
// Power source, battery and display changes: the library's window registers
// for one power setting per kind (RegisterPowerSettingNotification, Windows
// Vista on).
#ifndef POWERSETTINGNOTIFY_H
#define POWERSETTINGNOTIFY_H

#include "OSPowerMgrPlatform.h"
#include "PowerEventThread.h"

// Whether the power-setting registration exists on this system.
bool PowerSetting_CallsExist() noexcept;

// Starts watching `kind` (OSPM_EVENT_POWER_SOURCE, _BATTERY or _DISPLAY)
// for `thread` through `window` (null: no window). The last value known
// starts from the system's power status (the display: on), so that every
// value is compared with it, the first one included. With the install
// guard held.
void PowerSetting_Start(SPowerEventThread& thread, unsigned int kind, HWND window) noexcept;
// Withdraws that registration with its own handle; after the window's
// thread has ended (`windowAlive` false) the registration went with the
// window, and its handle is forgotten without a call.
void PowerSetting_Stop(SPowerEventThread& thread, unsigned int kind, bool windowAlive) noexcept;

// On `thread`: a PBT_POWERSETTINGCHANGE sent to its window; posts what
// changed.
void PowerSetting_OnSettingChange(SPowerEventThread& thread,
                                  const POWERBROADCAST_SETTING& setting) noexcept;

#endif

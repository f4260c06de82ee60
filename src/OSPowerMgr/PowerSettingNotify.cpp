// SPDX-License-Identifier: MIT
#include "PowerSettingNotify.h"

#include <atomic>
#include <cstring>

#include "OSPowerMgrC.h"
#include "PowerProcAddress.h"
#include "PowerServiceAttach.h"
#include "PowerSubscriptions.h"
#include "PowerSystemStatus.h"

namespace {

// Resolved at run time, as the other notification calls are.
typedef HPOWERNOTIFY(WINAPI* PowerSetting_RegisterFn)(HANDLE recipient, LPCGUID setting,
                                                      DWORD flags);
typedef BOOL(WINAPI* PowerSetting_UnregisterFn)(HPOWERNOTIFY handle);

// The settings' identifiers, as the power management documentation gives them.
const GUID kAcDcPowerSource = {0x5d3e9a59, 0xe9d5, 0x4b00, {0xa6, 0xbd, 0xff, 0x34, 0xff, 0x51, 0x65, 0x48}};
const GUID kBatteryPercentage = {0xa7ad8041, 0xb45a, 0x4cae, {0x87, 0xa3, 0xee, 0xcb, 0xb4, 0x68, 0xa9, 0xe1}};
const GUID kConsoleDisplayState = {0x6fe69556, 0x704a, 0x47a0, {0x8f, 0x24, 0xc2, 0x8d, 0x93, 0x6f, 0xda, 0x47}};
// Before Windows 8, and where the console display state is refused, the
// monitor's power (0, 1) stands in.
const GUID kMonitorPowerOn = {0x02731015, 0x4510, 0x4526, {0x99, 0xe6, 0xe5, 0xa1, 0x7e, 0xbd, 0x1a, 0xea}};

std::atomic<PowerSetting_RegisterFn> s_Register{nullptr};
std::atomic<PowerSetting_UnregisterFn> s_Unregister{nullptr};

HMODULE PowerSetting_User32() { return GetModuleHandleW(L"user32.dll"); }

// Looked up afresh each time (it is rare): the answer decides whether the
// window is made.
bool PowerSetting_ResolveCalls() noexcept {
    const HMODULE user32 = PowerSetting_User32();
    if (user32 == nullptr) return false;
    const auto registerFn =
        PowerMgr_ProcAddress<PowerSetting_RegisterFn>(user32, "RegisterPowerSettingNotification");
    const auto unregisterFn =
        PowerMgr_ProcAddress<PowerSetting_UnregisterFn>(user32, "UnregisterPowerSettingNotification");
    if (registerFn == nullptr || unregisterFn == nullptr) return false;
    s_Unregister.store(unregisterFn);
    s_Register.store(registerFn);
    return true;
}

// GUID_CONSOLE_DISPLAY_STATE exists from Windows 8 on, and Windows 7 is not
// known to refuse its registration: user32's Windows 8 export tells instead.
bool PowerSetting_HasConsoleDisplayState() noexcept {
    const HMODULE user32 = PowerSetting_User32();
    return user32 != nullptr &&
           PowerMgr_ProcAddress<FARPROC>(user32, "RegisterSuspendResumeNotification") != nullptr;
}

const GUID* PowerSetting_FirstChoice(unsigned int kind) {
    if (kind == OSPM_EVENT_POWER_SOURCE) return &kAcDcPowerSource;
    if (kind == OSPM_EVENT_BATTERY) return &kBatteryPercentage;
    return PowerSetting_HasConsoleDisplayState() ? &kConsoleDisplayState : &kMonitorPowerOn;
}

// The value the system would report now; without a power status, values
// no setting gives, so that the first notification is heard.
unsigned long PowerSetting_Seed(unsigned int kind) {
    if (kind == OSPM_EVENT_DISPLAY) return OSPM_DISPLAY_ON;
    OSPM_PowerStatus status;
    if (!PowerStatus_Read(status)) {
        status.source = OSPM_POWER_UNKNOWN;
        status.batteryPercent = OSPM_BATTERY_UNKNOWN;
    }
    return kind == OSPM_EVENT_POWER_SOURCE ? status.source : status.batteryPercent;
}

SPowerSettingWatch& PowerSetting_Watch(SPowerEventThread& thread, unsigned int kind) {
    return thread.m_Settings[kind - OSPM_EVENT_POWER_SOURCE];
}

HPOWERNOTIFY PowerSetting_RegisterFor(SPowerSettingWatch& setting, const SPowerSettingRecipient& to,
                                      const GUID* guid) {
    setting.m_Expected.store(guid);
    const HPOWERNOTIFY handle = s_Register.load()(to.m_Recipient, guid, to.m_Flags);
    if (handle == nullptr) setting.m_Expected.store(nullptr);
    return handle;
}

bool PowerSetting_SameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// On `thread`: records `value` for `kind` and posts it when it differs from
// the last one known.
void PowerSetting_Seen(SPowerEventThread& thread, SPowerSettingWatch& setting, unsigned int kind,
                       unsigned long value) {
    if (setting.m_Last.exchange(value) != value) PowerSubs_Post(thread, kind, value);
}

}  // namespace

bool PowerSetting_CallsExist() noexcept { return PowerSetting_ResolveCalls(); }

void PowerSetting_Start(SPowerEventThread& thread, unsigned int kind, HWND window) noexcept {
    if (window == nullptr || !PowerSetting_ResolveCalls()) return;
    SPowerSettingWatch& setting = PowerSetting_Watch(thread, kind);
    setting.m_Last.store(PowerSetting_Seed(kind));
    const SPowerSettingRecipient to = PowerService_SettingRecipient(thread, window);
    const GUID* first = PowerSetting_FirstChoice(kind);
    HPOWERNOTIFY handle = PowerSetting_RegisterFor(setting, to, first);
    if (handle == nullptr && first == &kConsoleDisplayState) {
        handle = PowerSetting_RegisterFor(setting, to, &kMonitorPowerOn);
    }
    setting.m_Handle.store(handle);
}

void PowerSetting_Stop(SPowerEventThread& thread, unsigned int kind, bool windowAlive) noexcept {
    SPowerSettingWatch& setting = PowerSetting_Watch(thread, kind);
    setting.m_Expected.store(nullptr);
    const HPOWERNOTIFY handle = setting.m_Handle.exchange(nullptr);
    if (handle != nullptr && windowAlive) s_Unregister.load()(handle);
}

void PowerSetting_OnSettingChange(SPowerEventThread& thread,
                                  const POWERBROADCAST_SETTING& change) noexcept {
    if (change.DataLength < sizeof(DWORD)) return;
    DWORD value = 0;
    std::memcpy(&value, change.Data, sizeof value);
    for (unsigned int kind = OSPM_EVENT_POWER_SOURCE; kind <= OSPM_EVENT_DISPLAY; ++kind) {
        SPowerSettingWatch& setting = PowerSetting_Watch(thread, kind);
        const GUID* expected = setting.m_Expected.load();
        if (expected != nullptr && PowerSetting_SameGuid(change.PowerSetting, *expected)) {
            PowerSetting_Seen(thread, setting, kind, value);
            return;
        }
    }
}

#include "PowerSettingNotify.h"

#include <atomic>
#include <cstring>

#include "OSPowerMgrC.h"
#include "PowerProcAddress.h"
#include "PowerServiceAttach.h"
#include "PowerSubscriptions.h"
#include "PowerSystemStatus.h"

namespace {

// Resolved at run time: user32 has them from Windows Vista on.
typedef HPOWERNOTIFY(WINAPI* PowerSetting_RegisterFn)(HANDLE recipient, LPCGUID setting,
                                                      DWORD flags);
typedef BOOL(WINAPI* PowerSetting_UnregisterFn)(HPOWERNOTIFY handle);

// The settings' identifiers, as the power management documentation gives them.
const GUID kAcDcPowerSource = {0x5d3e9a59, 0xe9d5, 0x4b00, {0xa6, 0xbd, 0xff, 0x34, 0xff, 0x51, 0x65, 0x48}};
const GUID kBatteryPercentage = {0xa7ad8041, 0xb45a, 0x4cae, {0x87, 0xa3, 0xee, 0xcb, 0xb4, 0x68, 0xa9, 0xe1}};
const GUID kConsoleDisplayState = {0x6fe69556, 0x704a, 0x47a0, {0x8f, 0x24, 0xc2, 0x8d, 0x93, 0x6f, 0xda, 0x47}};
// Older systems refuse the console display state; the monitor's power (0, 1) stands in.
const GUID kMonitorPowerOn = {0x02731015, 0x4510, 0x4526, {0x99, 0xe6, 0xe5, 0xa1, 0x7e, 0xbd, 0x1a, 0xea}};

std::atomic<PowerSetting_RegisterFn> s_Register{nullptr};
std::atomic<PowerSetting_UnregisterFn> s_Unregister{nullptr};

template <typename Function>
Function PowerSetting_Resolve(const char* name) {
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 == nullptr ? nullptr : PowerMgr_ProcAddress<Function>(user32, name);
}

// Looked up afresh each time (it is rare): the answer decides whether the
// window is made and how a kind is watched.
bool PowerSetting_ResolveCalls() noexcept {
    const auto registerFn = PowerSetting_Resolve<PowerSetting_RegisterFn>("RegisterPowerSettingNotification");
    const auto unregisterFn =
        PowerSetting_Resolve<PowerSetting_UnregisterFn>("UnregisterPowerSettingNotification");
    if (registerFn == nullptr || unregisterFn == nullptr) return false;
    s_Unregister.store(unregisterFn);
    s_Register.store(registerFn);
    return true;
}

const GUID& PowerSetting_Guid(unsigned int kind) {
    if (kind == OSPM_EVENT_POWER_SOURCE) return kAcDcPowerSource;
    if (kind == OSPM_EVENT_BATTERY) return kBatteryPercentage;
    return kConsoleDisplayState;
}

bool PowerSetting_SameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

SPowerSettingWatch& PowerSetting_Watch(SPowerEventThread& thread, unsigned int kind) {
    return thread.m_Settings[kind - OSPM_EVENT_POWER_SOURCE];
}

// On `thread`: records `value` for `kind` and posts it when it is a change;
// the first value after the start is only recorded.
void PowerSetting_Seen(SPowerEventThread& thread, unsigned int kind, unsigned long value) {
    SPowerSettingWatch& setting = PowerSetting_Watch(thread, kind);
    const bool known = setting.m_Known.exchange(true);
    const unsigned long last = setting.m_Last.exchange(value);
    if (known && last != value) PowerSubs_Post(thread, kind, value);
}

unsigned long PowerSetting_StatusValue(unsigned int kind, const OSPM_PowerStatus& status) {
    return kind == OSPM_EVENT_POWER_SOURCE ? status.source : status.batteryPercent;
}

}  // namespace

bool PowerSetting_CallsExist() noexcept { return PowerSetting_ResolveCalls(); }

void PowerSetting_Start(SPowerEventThread& thread, unsigned int kind, HWND window) noexcept {
    SPowerSettingWatch& setting = PowerSetting_Watch(thread, kind);
    setting.m_Known.store(false);
    if (PowerSetting_ResolveCalls()) {
        const SPowerSettingRecipient to = PowerService_SettingRecipient(thread, window);
        if (to.m_Recipient == nullptr) return;
        const PowerSetting_RegisterFn registerFn = s_Register.load();
        HPOWERNOTIFY handle = registerFn(to.m_Recipient, &PowerSetting_Guid(kind), to.m_Flags);
        if (handle == nullptr && kind == OSPM_EVENT_DISPLAY) {
            handle = registerFn(to.m_Recipient, &kMonitorPowerOn, to.m_Flags);
            setting.m_Monitor.store(handle != nullptr);
        }
        setting.m_Handle.store(handle);
        return;
    }
    if (kind == OSPM_EVENT_DISPLAY) return;  // nothing else tells of the display
    // The broadcast carries no value: start from the status as it is now.
    OSPM_PowerStatus status;
    if (PowerStatus_Read(status)) {
        setting.m_Last.store(PowerSetting_StatusValue(kind, status));
        setting.m_Known.store(true);
    }
    setting.m_Fallback.store(true);
}

void PowerSetting_Stop(SPowerEventThread& thread, unsigned int kind) noexcept {
    SPowerSettingWatch& setting = PowerSetting_Watch(thread, kind);
    setting.m_Fallback.store(false);
    setting.m_Monitor.store(false);
    const HPOWERNOTIFY handle = setting.m_Handle.exchange(nullptr);
    if (handle != nullptr) s_Unregister.load()(handle);
}

void PowerSetting_OnSettingChange(SPowerEventThread& thread,
                                  const POWERBROADCAST_SETTING& change) noexcept {
    if (change.DataLength < sizeof(DWORD)) return;
    DWORD value = 0;
    std::memcpy(&value, change.Data, sizeof value);
    for (unsigned int kind = OSPM_EVENT_POWER_SOURCE; kind <= OSPM_EVENT_DISPLAY; ++kind) {
        const SPowerSettingWatch& setting = PowerSetting_Watch(thread, kind);
        if (setting.m_Handle.load() == nullptr) continue;
        const GUID& guid = setting.m_Monitor.load() ? kMonitorPowerOn : PowerSetting_Guid(kind);
        if (PowerSetting_SameGuid(change.PowerSetting, guid)) {
            PowerSetting_Seen(thread, kind, value);
            return;
        }
    }
}

void PowerSetting_OnStatusChange(SPowerEventThread& thread) noexcept {
    const bool source = PowerSetting_Watch(thread, OSPM_EVENT_POWER_SOURCE).m_Fallback.load();
    const bool battery = PowerSetting_Watch(thread, OSPM_EVENT_BATTERY).m_Fallback.load();
    if (!source && !battery) return;
    OSPM_PowerStatus status;
    if (!PowerStatus_Read(status)) return;
    if (source) PowerSetting_Seen(thread, OSPM_EVENT_POWER_SOURCE, status.source);
    if (battery) PowerSetting_Seen(thread, OSPM_EVENT_BATTERY, status.batteryPercent);
}

// SPDX-License-Identifier: MIT
#include "PowerServiceAttach.h"

#include <atomic>

#include "OSPowerMgrC.h"
#include "PowerLibraryThread.h"
#include "PowerSettingNotify.h"

namespace {

// Written with the library thread's guard held, like the kinds' counts.
std::atomic<HANDLE> s_StatusHandle{nullptr};

struct SPowerServiceStep {
    HANDLE m_StatusHandle;  // null: detach
    bool m_Done;
};

// With the guard held: each setting kind in use is registered afresh with
// the recipient now in force.
void PowerService_Reregister() {
    SPowerEventThread& thread = PowerThread_Library();
    for (unsigned int kind = OSPM_EVENT_POWER_SOURCE; kind <= OSPM_EVENT_DISPLAY; ++kind) {
        if (thread.m_KindCount[kind] == 0) continue;
        PowerSetting_Stop(thread, kind, true);
        PowerSetting_Start(thread, kind, thread.m_SourcesWindow);
    }
}

void PowerService_Switch(void* context) {
    SPowerServiceStep& step = *static_cast<SPowerServiceStep*>(context);
    const HANDLE attached = s_StatusHandle.load();
    if (step.m_StatusHandle == attached) {
        step.m_Done = true;
        return;
    }
    if (step.m_StatusHandle != nullptr && attached != nullptr) return;  // another handle's
    s_StatusHandle.store(step.m_StatusHandle);
    PowerService_Reregister();
    step.m_Done = true;
}

}  // namespace

bool PowerService_Attach(HANDLE statusHandle) noexcept {
    if (statusHandle == nullptr) return false;
    SPowerServiceStep step = {statusHandle, false};
    PowerLibThread_Locked(&PowerService_Switch, &step);
    return step.m_Done;
}

void PowerService_Detach() noexcept {
    SPowerServiceStep step = {nullptr, false};
    PowerLibThread_Locked(&PowerService_Switch, &step);
}

void PowerService_EndAttachment() noexcept { s_StatusHandle.store(nullptr); }

SPowerSettingRecipient PowerService_SettingRecipient(const SPowerEventThread& thread,
                                                     HWND window) noexcept {
    const HANDLE statusHandle = s_StatusHandle.load();
    if (statusHandle != nullptr && &thread == &PowerThread_Library()) {
        return {statusHandle, DEVICE_NOTIFY_SERVICE_HANDLE};
    }
    return {window, DEVICE_NOTIFY_WINDOW_HANDLE};
}

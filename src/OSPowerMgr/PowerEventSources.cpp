// SPDX-License-Identifier: MIT
#include "PowerEventSources.h"

#include <atomic>

#include "OSPowerMgrC.h"
#include "PowerDecision.h"
#include "PowerEndSession.h"
#include "PowerSessionPosted.h"
#include "PowerSessionNotify.h"
#include "PowerSettingNotify.h"
#include "PowerSimulate.h"
#include "PowerSubscriptions.h"

static_assert((WM_POWERBROADCAST & kPowerSources_BroadcastBits) != 0 &&
                  (WM_WTSSESSION_CHANGE & kPowerSources_BroadcastBits) != 0,
              "the broadcast bits pick out the power broadcast and the session change");
static_assert((WM_QUERYENDSESSION & kPowerSources_EndSessionBits) != 0 &&
                  (WM_ENDSESSION & kPowerSources_EndSessionBits) != 0,
              "the end-session bits pick out both end-session messages");
static_assert((kPowerSessionPosted_Request & kPowerSources_BroadcastBits) != 0,
              "the posted-change request takes the broadcast path");
static_assert((kPowerSimulate_Message & kPowerSources_BroadcastBits) != 0,
              "a simulated event takes the broadcast path");

namespace {

const unsigned int kSessionChangeEvents =
    OSPM_EVENT_BIT(OSPM_EVENT_SESSION_LOCK) | OSPM_EVENT_BIT(OSPM_EVENT_SESSION_UNLOCK);
const unsigned int kEndSessionEvents =
    OSPM_EVENT_BIT(OSPM_EVENT_SESSION_ENDING) | OSPM_EVENT_BIT(OSPM_EVENT_SESSION_END);

bool PowerSources_IsSetting(unsigned int kind) {
    return kind >= OSPM_EVENT_POWER_SOURCE && kind <= OSPM_EVENT_DISPLAY;
}

// Starts what `kind` needs on the thread's current window.
void PowerSources_Start(SPowerEventThread& thread, unsigned int kind) {
    if (PowerSources_IsSetting(kind)) {
        PowerSetting_Start(thread, kind, thread.m_SourcesWindow);
    } else if (kind == OSPM_EVENT_SESSION_LOCK || kind == OSPM_EVENT_SESSION_UNLOCK) {
        PowerSession_Start(thread, thread.m_SourcesWindow);
        PowerSessionPosted_Start(thread, thread.m_SourcesWindow);
    }
}

void PowerSources_PublishWanted(SPowerEventThread& thread) {
    unsigned int wanted = 0;
    for (unsigned int kind = OSPM_EVENT_SUSPEND; kind <= OSPM_EVENT_SESSION_END; ++kind) {
        if (thread.m_KindCount[kind] > 0) wanted |= OSPM_EVENT_BIT(kind);
    }
    thread.m_Wanted.store(wanted);
    thread.m_Any.store(thread.m_Subscribers > 0);
}

unsigned long PowerSources_Dword(LPARAM value) {
    return static_cast<unsigned long>(static_cast<DWORD>(value));
}

}  // namespace

void PowerSources_Add(SPowerEventThread& thread, unsigned int events) noexcept {
    if (thread.m_Subscribers++ == 0) thread.m_Awake.store(true);
    unsigned int starting = 0;
    for (unsigned int kind = OSPM_EVENT_SUSPEND; kind <= OSPM_EVENT_SESSION_END; ++kind) {
        if ((events & OSPM_EVENT_BIT(kind)) != 0 && thread.m_KindCount[kind]++ == 0) {
            starting |= OSPM_EVENT_BIT(kind);
        }
    }
    // Published before the registrations are made: the system may send a
    // value to the thread before a registration call has returned.
    PowerSources_PublishWanted(thread);
    for (unsigned int kind = OSPM_EVENT_SUSPEND; kind <= OSPM_EVENT_SESSION_END; ++kind) {
        if ((starting & OSPM_EVENT_BIT(kind)) != 0) PowerSources_Start(thread, kind);
    }
    // A session registration refused before (early at logon the system
    // answers RPC_S_INVALID_BINDING until the Remote Desktop services run)
    // is tried again with each later subscription of the thread.
    if ((starting & kSessionChangeEvents) == 0 &&
        (thread.m_Wanted.load() & kSessionChangeEvents) != 0) {
        PowerSession_Start(thread, thread.m_SourcesWindow);
    }
}

void PowerSources_Remove(SPowerEventThread& thread, unsigned int events, bool windowAlive) noexcept {
    --thread.m_Subscribers;
    for (unsigned int kind = OSPM_EVENT_SUSPEND; kind <= OSPM_EVENT_SESSION_END; ++kind) {
        if ((events & OSPM_EVENT_BIT(kind)) == 0 || --thread.m_KindCount[kind] != 0) continue;
        if (PowerSources_IsSetting(kind)) PowerSetting_Stop(thread, kind, windowAlive);
    }
    if (thread.m_KindCount[OSPM_EVENT_SESSION_LOCK] == 0 &&
        thread.m_KindCount[OSPM_EVENT_SESSION_UNLOCK] == 0) {
        PowerSession_Stop(thread, windowAlive, false);
        PowerSessionPosted_Stop(thread, windowAlive, false);
    }
    PowerSources_PublishWanted(thread);
}

void PowerSources_Attach(SPowerEventThread& thread, HWND window) noexcept {
    thread.m_SourcesWindow = window;
    for (unsigned int kind = OSPM_EVENT_SUSPEND; kind <= OSPM_EVENT_SESSION_END; ++kind) {
        if (thread.m_KindCount[kind] > 0) PowerSources_Start(thread, kind);
    }
}

void PowerSources_Detach(SPowerEventThread& thread, bool windowAlive, bool atUnload) noexcept {
    for (unsigned int kind = OSPM_EVENT_POWER_SOURCE; kind <= OSPM_EVENT_DISPLAY; ++kind) {
        PowerSetting_Stop(thread, kind, windowAlive);
    }
    PowerSession_Stop(thread, windowAlive, atUnload);
    PowerSessionPosted_Stop(thread, windowAlive, true);
    thread.m_SourcesWindow = nullptr;
}

void PowerSources_Forget(SPowerEventThread& thread) noexcept {
    for (int& count : thread.m_KindCount) count = 0;
    thread.m_Subscribers = 0;
    PowerSources_PublishWanted(thread);
}

bool PowerSources_Any(const SPowerEventThread& thread) noexcept {
    return thread.m_Any.load(std::memory_order_relaxed);
}

unsigned int PowerSources_WatchedBits(const SPowerEventThread& thread) noexcept {
    const bool endSession = (thread.m_Wanted.load() & kEndSessionEvents) != 0;
    return kPowerSources_BroadcastBits | (endSession ? kPowerSources_EndSessionBits : 0u);
}

void PowerSources_OnMessage(SPowerEventThread& thread, const CWPSTRUCT& record) noexcept {
    const unsigned int wanted = thread.m_Wanted.load(std::memory_order_relaxed);
    const HWND window = thread.m_Window.load(std::memory_order_relaxed);
    switch (record.message) {
    case WM_POWERBROADCAST: {
        const SPowerDecision decision =
            PowerMgr_DecidePowerEvent(record.wParam, thread.m_Awake.load());
        if (decision.m_Notify) {
            thread.m_Awake.store(decision.m_Awake);
            thread.m_Transitions.fetch_add(1);
            PowerSubs_Post(thread,
                           decision.m_Status == OS_POWERMMGR_STATUS_HIBERNATION ? OSPM_EVENT_SUSPEND
                                                                                : OSPM_EVENT_RESUME,
                           static_cast<unsigned long>(record.wParam));
        } else if (record.wParam == PBT_POWERSETTINGCHANGE) {
            if (record.hwnd == window && window != nullptr && record.lParam != 0) {
                PowerSetting_OnSettingChange(
                    thread, *reinterpret_cast<const POWERBROADCAST_SETTING*>(record.lParam));
            }
        }
        break;
    }
    case WM_WTSSESSION_CHANGE:
        if ((wanted & kSessionChangeEvents) == 0 || record.hwnd != window || window == nullptr) break;
        // Other sessions' changes reach the window too (remote desktop, other users).
        if (!thread.m_Forwarded && !PowerSession_IsOwn(thread, PowerSources_Dword(record.lParam))) {
            break;
        }
        if (record.wParam == WTS_SESSION_LOCK) {
            PowerSubs_Post(thread, OSPM_EVENT_SESSION_LOCK, PowerSources_Dword(record.lParam));
        } else if (record.wParam == WTS_SESSION_UNLOCK) {
            PowerSubs_Post(thread, OSPM_EVENT_SESSION_UNLOCK, PowerSources_Dword(record.lParam));
        }
        break;
    case WM_QUERYENDSESSION:
        if ((wanted & kEndSessionEvents) != 0) {
            const bool newAttempt = PowerEndSession_OnQuery(thread, record.hwnd);
            PowerSubs_Post(thread, OSPM_EVENT_SESSION_ENDING, PowerSources_Dword(record.lParam),
                           newAttempt);
        }
        break;
    case WM_ENDSESSION:
        if ((wanted & kEndSessionEvents) != 0) {
            PowerEndSession_OnEnd(thread);
            PowerSubs_Post(thread, OSPM_EVENT_SESSION_END, record.wParam != 0 ? 1ul : 0ul);
        }
        break;
    case kPowerSessionPosted_Request:
        if (record.hwnd == window && window != nullptr) PowerSessionPosted_OnRequest(thread);
        break;
    case kPowerSimulate_Message:
        // On the library's thread every window it hears is its own; on the
        // hooked thread only the library's window is.
        if (thread.m_OwnLoop || (record.hwnd == window && window != nullptr)) {
            PowerSimulate_OnMessage(thread, record);
        }
        break;
    default:
        break;
    }
}

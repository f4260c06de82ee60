#include "PowerEventSources.h"

#include <atomic>

#include "OSPowerMgrC.h"
#include "PowerDecision.h"
#include "PowerEndSession.h"
#include "PowerSessionPosted.h"
#include "PowerSessionNotify.h"
#include "PowerSettingNotify.h"
#include "PowerSubscriptions.h"

static_assert((WM_POWERBROADCAST & kPowerSources_BroadcastBits) != 0 &&
                  (WM_WTSSESSION_CHANGE & kPowerSources_BroadcastBits) != 0,
              "the broadcast bits pick out the power broadcast and the session change");
static_assert((WM_QUERYENDSESSION & kPowerSources_EndSessionBits) != 0 &&
                  (WM_ENDSESSION & kPowerSources_EndSessionBits) != 0,
              "the end-session bits pick out both end-session messages");

namespace {

const unsigned int kSessionChangeEvents =
    OSPM_EVENT_BIT(OSPM_EVENT_SESSION_LOCK) | OSPM_EVENT_BIT(OSPM_EVENT_SESSION_UNLOCK);
const unsigned int kEndSessionEvents =
    OSPM_EVENT_BIT(OSPM_EVENT_SESSION_ENDING) | OSPM_EVENT_BIT(OSPM_EVENT_SESSION_END);

// Subscriptions per kind, changed with the install guard held.
int s_KindCount[OSPM_EVENT_SESSION_END + 1] = {};
int s_Subscribers = 0;
HWND s_Window = nullptr;  // the window the registrations were made for
// Read on the hooked thread without the guard.
std::atomic<unsigned int> s_Wanted{0};  // kinds with at least one subscription
std::atomic<bool> s_Any{false};
// The subscriptions' own awake flag: awake when the first one is made.
std::atomic<bool> s_Awake{true};

bool PowerSources_IsSetting(unsigned int kind) {
    return kind >= OSPM_EVENT_POWER_SOURCE && kind <= OSPM_EVENT_DISPLAY;
}

// Starts or stops what `kind` needs on the current window.
void PowerSources_Start(unsigned int kind) {
    if (PowerSources_IsSetting(kind)) {
        PowerSetting_Start(kind, s_Window);
    } else if (kind == OSPM_EVENT_SESSION_LOCK || kind == OSPM_EVENT_SESSION_UNLOCK) {
        PowerSession_Start(s_Window);
        PowerSessionPosted_Start(s_Window);
    }
}

void PowerSources_PublishWanted() {
    unsigned int wanted = 0;
    for (unsigned int kind = OSPM_EVENT_SUSPEND; kind <= OSPM_EVENT_SESSION_END; ++kind) {
        if (s_KindCount[kind] > 0) wanted |= OSPM_EVENT_BIT(kind);
    }
    s_Wanted.store(wanted);
    s_Any.store(s_Subscribers > 0);
}

unsigned long PowerSources_Dword(LPARAM value) {
    return static_cast<unsigned long>(static_cast<DWORD>(value));
}

}  // namespace

void PowerSources_Add(unsigned int events) noexcept {
    if (s_Subscribers++ == 0) s_Awake.store(true);
    unsigned int starting = 0;
    for (unsigned int kind = OSPM_EVENT_SUSPEND; kind <= OSPM_EVENT_SESSION_END; ++kind) {
        if ((events & OSPM_EVENT_BIT(kind)) != 0 && s_KindCount[kind]++ == 0) {
            starting |= OSPM_EVENT_BIT(kind);
        }
    }
    // Published before the registrations are made: the system may send a
    // value to the hooked thread before a registration call has returned.
    PowerSources_PublishWanted();
    for (unsigned int kind = OSPM_EVENT_SUSPEND; kind <= OSPM_EVENT_SESSION_END; ++kind) {
        if ((starting & OSPM_EVENT_BIT(kind)) != 0) PowerSources_Start(kind);
    }
}

void PowerSources_Remove(unsigned int events, bool windowAlive) noexcept {
    --s_Subscribers;
    for (unsigned int kind = OSPM_EVENT_SUSPEND; kind <= OSPM_EVENT_SESSION_END; ++kind) {
        if ((events & OSPM_EVENT_BIT(kind)) == 0 || --s_KindCount[kind] != 0) continue;
        if (PowerSources_IsSetting(kind)) PowerSetting_Stop(kind, windowAlive);
    }
    if (s_KindCount[OSPM_EVENT_SESSION_LOCK] == 0 && s_KindCount[OSPM_EVENT_SESSION_UNLOCK] == 0) {
        PowerSession_Stop(windowAlive, false);
        PowerSessionPosted_Stop(windowAlive);
    }
    PowerSources_PublishWanted();
}

void PowerSources_Attach(HWND window) noexcept {
    s_Window = window;
    for (unsigned int kind = OSPM_EVENT_SUSPEND; kind <= OSPM_EVENT_SESSION_END; ++kind) {
        if (s_KindCount[kind] > 0) PowerSources_Start(kind);
    }
}

void PowerSources_Detach(bool windowAlive, bool atUnload) noexcept {
    for (unsigned int kind = OSPM_EVENT_POWER_SOURCE; kind <= OSPM_EVENT_DISPLAY; ++kind) {
        PowerSetting_Stop(kind, windowAlive);
    }
    PowerSession_Stop(windowAlive, atUnload);
    PowerSessionPosted_Stop(windowAlive);
    s_Window = nullptr;
}

void PowerSources_Forget() noexcept {
    for (int& count : s_KindCount) count = 0;
    s_Subscribers = 0;
    PowerSources_PublishWanted();
}

bool PowerSources_Any() noexcept { return s_Any.load(std::memory_order_relaxed); }

unsigned int PowerSources_WatchedBits() noexcept {
    const bool endSession = (s_Wanted.load() & kEndSessionEvents) != 0;
    return kPowerSources_BroadcastBits | (endSession ? kPowerSources_EndSessionBits : 0u);
}

void PowerSources_OnMessage(const CWPSTRUCT& record, HWND window) noexcept {
    const unsigned int wanted = s_Wanted.load(std::memory_order_relaxed);
    switch (record.message) {
    case WM_POWERBROADCAST: {
        const SPowerDecision decision = PowerMgr_DecidePowerEvent(record.wParam, s_Awake.load());
        if (decision.m_Notify) {
            s_Awake.store(decision.m_Awake);
            PowerSubs_Post(decision.m_Status == OS_POWERMMGR_STATUS_HIBERNATION ? OSPM_EVENT_SUSPEND
                                                                                : OSPM_EVENT_RESUME,
                           static_cast<unsigned long>(record.wParam));
        } else if (record.wParam == PBT_POWERSETTINGCHANGE) {
            if (record.hwnd == window && window != nullptr && record.lParam != 0) {
                PowerSetting_OnSettingChange(
                    *reinterpret_cast<const POWERBROADCAST_SETTING*>(record.lParam));
            }
        }
        break;
    }
    case WM_WTSSESSION_CHANGE:
        if ((wanted & kSessionChangeEvents) == 0 || record.hwnd != window || window == nullptr) break;
        // Other sessions' changes reach the window too (remote desktop, other users).
        if (!PowerSession_IsOwn(static_cast<unsigned long>(static_cast<DWORD>(record.lParam)))) break;
        if (record.wParam == WTS_SESSION_LOCK) {
            PowerSubs_Post(OSPM_EVENT_SESSION_LOCK, PowerSources_Dword(record.lParam));
        } else if (record.wParam == WTS_SESSION_UNLOCK) {
            PowerSubs_Post(OSPM_EVENT_SESSION_UNLOCK, PowerSources_Dword(record.lParam));
        }
        break;
    case WM_QUERYENDSESSION:
        if ((wanted & kEndSessionEvents) != 0) {
            const bool newAttempt = PowerEndSession_OnQuery(record.hwnd);
            PowerSubs_Post(OSPM_EVENT_SESSION_ENDING, PowerSources_Dword(record.lParam), newAttempt);
        }
        break;
    case WM_ENDSESSION:
        if ((wanted & kEndSessionEvents) != 0) {
            PowerEndSession_OnEnd();
            PowerSubs_Post(OSPM_EVENT_SESSION_END, record.wParam != 0 ? 1ul : 0ul);
        }
        break;
    case kPowerSessionPosted_Request:
        if (record.hwnd == window && window != nullptr) PowerSessionPosted_OnRequest();
        break;
    default:
        break;
    }
}

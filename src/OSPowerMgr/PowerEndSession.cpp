// SPDX-License-Identifier: MIT
#include "PowerEndSession.h"

bool PowerEndSession_OnQuery(SPowerEventThread& thread, HWND window) noexcept {
    SPowerEndSessionAttempt& attempt = thread.m_Attempt;
    bool again = false;
    for (unsigned int i = 0; i < attempt.m_Count; ++i) again = again || attempt.m_Windows[i] == window;
    const bool fresh = attempt.m_EndSeen || again;
    if (fresh) {
        attempt.m_Count = 0;
        attempt.m_EndSeen = false;
    }
    // A window asked again was forgotten with its attempt, so it is new
    // here. Beyond the first few windows of one attempt a repeat goes
    // unnoticed; an end still starts the next attempt.
    if (attempt.m_Count < SPowerEndSessionAttempt::kWindows) attempt.m_Windows[attempt.m_Count++] = window;
    return fresh;
}

void PowerEndSession_OnEnd(SPowerEventThread& thread) noexcept { thread.m_Attempt.m_EndSeen = true; }

void PowerEndSession_Reset(SPowerEventThread& thread) noexcept {
    thread.m_Attempt.m_Count = 0;
    thread.m_Attempt.m_EndSeen = false;
}

/* SPDX-License-Identifier: MIT */
// The two threads a C subscription hears its events on, as the tables of
// cases run them: the hooked thread (this one, its messages sent and posted
// here) and the library's own (OSPM_ON_LIBRARY_THREAD, its messages sent
// and posted across). The same rows run both ways.
#ifndef EVENTTHREADWAYS_H
#define EVENTTHREADWAYS_H

#include <OSPowerMgrC.h>

#include "Deadline.h"
#include "PowerTestSupport.h"
#include "SubscriptionPlatform.h"

namespace PowerTest {

struct SEventWay {
    const char* m_Name;
    unsigned int m_Flag;  // added to the subscription's kinds
    // The window the registrations are made for, once subscribed.
    HWND (*m_Registered)();
    // Two windows of that thread that hear the end-session messages (the
    // first a top-level one).
    HWND (*m_First)();
    HWND (*m_Second)();
    // A message handled by that thread before the call returns.
    LRESULT (*m_Send)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // A message posted to it; the thread takes it in its own time, or (the
    // hooked thread, this one) in HandlePostedMessages.
    void (*m_Post)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};

inline HWND HookedRegisteredWindow() { return LibraryWindowOn(GetCurrentThreadId()); }
inline HWND LibraryMessageOnlyWindow() { return LibraryThreadWindows().m_MessageOnly; }
inline HWND LibraryTopLevelWindow() { return LibraryThreadWindows().m_TopLevel; }
inline void PostHere(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    PostMessageW(window, message, wParam, lParam);
    HandlePostedMessages();
}

// A withdrawal that may wait for the library thread to end: bounded, and named.
inline void WithdrawInTime(OSPM_Subscription* subscription) {
    CDeadline deadline("a withdrawal returned (the last one on the library thread once it ended)",
                       std::chrono::seconds(20));
    OSPM_Unsubscribe(subscription);
}

inline const SEventWay (&EventWays())[2] {
    static const SEventWay ways[2] = {
        {"the hooked thread", 0, &HookedRegisteredWindow, &TestWindow, &OtherTestWindow,
         &SendToWindow, &PostHere},
        {"the library thread", OSPM_ON_LIBRARY_THREAD, &LibraryMessageOnlyWindow,
         &LibraryTopLevelWindow, &LibraryMessageOnlyWindow, &SendAcross, &PostAcross},
    };
    return ways;
}

}  // namespace PowerTest

#endif

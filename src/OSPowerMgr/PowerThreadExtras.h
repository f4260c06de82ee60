// More state of the hooked thread, kept in one place: the windows of one
// session-ending attempt, the WH_GETMESSAGE hook that hears posted session
// changes, and the session the process belongs to.
#ifndef POWERTHREADEXTRAS_H
#define POWERTHREADEXTRAS_H

#include <atomic>

#include "OSPowerMgrPlatform.h"

// The windows asked WM_QUERYENDSESSION in the attempt under way; only the
// hooked thread reads and writes them.
struct SPowerEndSessionAttempt {
    static const unsigned int kWindows = 16;
    HWND m_Windows[kWindows];
    unsigned int m_Count;
    bool m_EndSeen;  // a WM_ENDSESSION since the last query
};

struct SPowerThreadExtras {
    SPowerEndSessionAttempt m_Attempt;
    // The WH_GETMESSAGE hook, present while a lock or unlock subscription
    // wants it (m_PostedWanted) and the hooked thread has installed it.
    std::atomic<HHOOK> m_PostedHook;
    std::atomic<bool> m_PostedWanted;
    // The process's session, read once when the session registration is made.
    std::atomic<bool> m_SessionKnown;
    std::atomic<unsigned long> m_SessionId;
};

// The one instance (the library has one hooked thread); constant-initialised.
SPowerThreadExtras& PowerThread_Extras() noexcept;

#endif

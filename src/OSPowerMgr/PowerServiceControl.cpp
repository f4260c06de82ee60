// SPDX-License-Identifier: MIT
#include "PowerServiceControl.h"

#include <cstddef>
#include <cstring>

#include "PowerEventThread.h"
#include "PowerLibraryThread.h"

namespace {

// A setting change as the decoding reads it: the header and at most one
// DWORD of data, which is all the settings we watch carry.
const size_t kPowerService_SettingHeader = offsetof(POWERBROADCAST_SETTING, Data);
const size_t kPowerService_SettingCopy = kPowerService_SettingHeader + sizeof(DWORD);
static_assert(kPowerService_SettingCopy >= sizeof(POWERBROADCAST_SETTING),
              "the copy holds a whole POWERBROADCAST_SETTING");

// One forwarded control: the window message it stands for, with a copy of
// what its lParam would point to.
struct SPowerServiceEntry {
    UINT m_Message;
    WPARAM m_WParam;
    LPARAM m_LParam;
    unsigned long m_Transitions;  // the library thread's transitions heard when it came
    alignas(POWERBROADCAST_SETTING) unsigned char m_Setting[kPowerService_SettingCopy];
};

const unsigned int kPowerService_QueueCapacity = 16;
// The one shutdown a thread hears takes its place in the queue, in order,
// beyond the controls' capacity: it is never dropped.
const unsigned int kPowerService_QueueSlots = kPowerService_QueueCapacity + 1;
// The entry standing for it.
const UINT kPowerService_ShutdownEntry = WM_QUERYENDSESSION;

// Held only to copy entries in and out: never around a callback, so a
// HandlerEx never waits for one here.
SRWLOCK s_Lock = SRWLOCK_INIT;
// Guarded by s_Lock.
DWORD s_ThreadId = 0;  // the thread to wake; 0 while no thread takes controls
SPowerServiceEntry s_Queue[kPowerService_QueueSlots];
unsigned int s_Head = 0;
unsigned int s_Count = 0;
bool s_WakePosted = false;
bool s_ShutdownGiven = false;  // this thread's one shutdown came

class CPowerServiceLock {
public:
    CPowerServiceLock() { AcquireSRWLockExclusive(&s_Lock); }
    ~CPowerServiceLock() { ReleaseSRWLockExclusive(&s_Lock); }
    CPowerServiceLock(const CPowerServiceLock&) = delete;
    CPowerServiceLock& operator=(const CPowerServiceLock&) = delete;
};

// With s_Lock held.
void PowerService_WakeLocked() {
    if (s_WakePosted) return;
    // Posted with the lock held: the thread cannot end meanwhile (the queue
    // closes first).
    s_WakePosted = PostThreadMessageW(s_ThreadId, kPowerService_WakeMessage, 0, 0) != FALSE;
}

bool PowerService_IsPowerEvent(unsigned long eventType) {
    switch (eventType) {
    case PBT_APMQUERYSUSPEND:
    case PBT_APMSUSPEND:
    case PBT_APMRESUMECRITICAL:
    case PBT_APMRESUMESUSPEND:
    case PBT_APMRESUMEAUTOMATIC:
    case PBT_APMPOWERSTATUSCHANGE:
        return true;
    default:
        return false;
    }
}

// Copies the header, then no more of the data than DataLength says is there.
bool PowerService_CopySetting(const void* eventData, SPowerServiceEntry& entry) {
    if (eventData == nullptr) return false;
    const unsigned char* bytes = static_cast<const unsigned char*>(eventData);
    std::memcpy(entry.m_Setting, bytes, kPowerService_SettingHeader);
    DWORD length = 0;
    std::memcpy(&length, bytes + offsetof(POWERBROADCAST_SETTING, DataLength), sizeof length);
    const DWORD copied = length < sizeof(DWORD) ? length : static_cast<DWORD>(sizeof(DWORD));
    std::memcpy(entry.m_Setting + kPowerService_SettingHeader, bytes + kPowerService_SettingHeader,
                copied);
    std::memcpy(entry.m_Setting + offsetof(POWERBROADCAST_SETTING, DataLength), &copied,
                sizeof copied);
    return true;
}

// The window message `control` stands for; false when it tells nothing.
bool PowerService_Translate(unsigned long control, unsigned long eventType, const void* eventData,
                            SPowerServiceEntry& entry) {
    entry.m_WParam = static_cast<WPARAM>(eventType);
    entry.m_LParam = 0;
    if (control == SERVICE_CONTROL_POWEREVENT) {
        entry.m_Message = WM_POWERBROADCAST;
        if (eventType == PBT_POWERSETTINGCHANGE) return PowerService_CopySetting(eventData, entry);
        return PowerService_IsPowerEvent(eventType);
    }
    if (control == SERVICE_CONTROL_SESSIONCHANGE) {
        if (eventType != WTS_SESSION_LOCK && eventType != WTS_SESSION_UNLOCK) return false;
        if (eventData == nullptr) return false;
        entry.m_Message = WM_WTSSESSION_CHANGE;
        entry.m_LParam = static_cast<LPARAM>(
            static_cast<const WTSSESSION_NOTIFICATION*>(eventData)->dwSessionId);
        return true;
    }
    return false;
}

// With s_Lock held.
void PowerService_PutLocked(const SPowerServiceEntry& entry) {
    s_Queue[(s_Head + s_Count) % kPowerService_QueueSlots] = entry;
    ++s_Count;
    PowerService_WakeLocked();
}

void PowerService_Queue(const SPowerServiceEntry& entry) {
    CPowerServiceLock lock;
    // Nobody hears it without the thread; a flood while callbacks wait: the
    // newest goes, as with the windows' events.
    const unsigned int room = kPowerService_QueueCapacity + (s_ShutdownGiven ? 1u : 0u);
    if (s_ThreadId == 0 || s_Count >= room) return;
    PowerService_PutLocked(entry);
}

// Queued, not waited for: the service's own stop path waits for its
// callbacks (with SERVICE_STOP_PENDING reported), not its HandlerEx.
void PowerService_Shutdown() {
    CPowerServiceLock lock;
    if (s_ThreadId == 0 || s_ShutdownGiven) return;
    s_ShutdownGiven = true;
    SPowerServiceEntry entry = {};
    entry.m_Message = kPowerService_ShutdownEntry;
    PowerService_PutLocked(entry);
}

void PowerService_Hear(const SPowerServiceEntry& entry) {
    const bool setting = entry.m_Message == WM_POWERBROADCAST && entry.m_WParam == PBT_POWERSETTINGCHANGE;
    // The same transition often reaches the windows too, whose sent
    // messages are read before the posted wake: a suspend or resume
    // forwarded before a transition the thread has heard since is older
    // than it, and would undo it.
    if (entry.m_Message == WM_POWERBROADCAST && !setting &&
        entry.m_Transitions != PowerThread_Library().m_Transitions.load()) {
        return;
    }
    PowerLibThread_HearAsSent(entry.m_Message, entry.m_WParam,
                              setting ? reinterpret_cast<LPARAM>(entry.m_Setting) : entry.m_LParam);
}

// On the thread: everything queued, in order.
void PowerService_Deliver() {
    SPowerServiceEntry taken[kPowerService_QueueSlots];
    unsigned int count = 0;
    {
        CPowerServiceLock lock;
        for (; count < s_Count; ++count) {
            taken[count] = s_Queue[(s_Head + count) % kPowerService_QueueSlots];
        }
        s_Head = 0;
        s_Count = 0;
        s_WakePosted = false;
    }
    for (unsigned int i = 0; i < count; ++i) {
        if (taken[i].m_Message != kPowerService_ShutdownEntry) {
            PowerService_Hear(taken[i]);
            continue;
        }
        // As the session's end comes to a window: the query (no ENDSESSION_
        // flag: the machine shuts down), then its outcome, the session ends.
        PowerLibThread_HearAsSent(WM_QUERYENDSESSION, 0, 0);
        PowerLibThread_HearAsSent(WM_ENDSESSION, TRUE, 0);
    }
}

}  // namespace

bool PowerService_Forward(unsigned long control, unsigned long eventType,
                          const void* eventData) noexcept {
    if (control == SERVICE_CONTROL_PRESHUTDOWN || control == SERVICE_CONTROL_SHUTDOWN) {
        PowerService_Shutdown();
        return true;
    }
    SPowerServiceEntry entry = {};
    if (!PowerService_Translate(control, eventType, eventData, entry)) return false;
    entry.m_Transitions = PowerThread_Library().m_Transitions.load();
    PowerService_Queue(entry);
    return true;
}

void PowerService_OpenQueue() noexcept {
    CPowerServiceLock lock;
    s_ThreadId = GetCurrentThreadId();
    s_Head = 0;
    s_Count = 0;
    s_WakePosted = false;
    s_ShutdownGiven = false;
}

void PowerService_OnLoopMessage(const MSG& message) noexcept {
    if (message.message == kPowerService_WakeMessage && message.hwnd == nullptr) {
        PowerService_Deliver();
    }
}

void PowerService_CloseQueue() noexcept {
    CPowerServiceLock lock;
    s_ThreadId = 0;
    s_Count = 0;
}

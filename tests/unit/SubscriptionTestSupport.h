/* SPDX-License-Identifier: MIT */
// What the newer subscription tests share: recording subscribers, the
// power-setting messages the system sends, and the registrations' record.
#ifndef SUBSCRIPTIONTESTSUPPORT_H
#define SUBSCRIPTIONTESTSUPPORT_H

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <OSPowerMgrC.h>

#include "PowerTestSupport.h"
#include "SubscriptionPlatform.h"

namespace PowerTest {

using Texts = std::vector<std::string>;

const GUID kAcDcPowerSourceGuid = {0x5d3e9a59, 0xe9d5, 0x4b00, {0xa6, 0xbd, 0xff, 0x34, 0xff, 0x51, 0x65, 0x48}};
const GUID kBatteryPercentageGuid = {0xa7ad8041, 0xb45a, 0x4cae, {0x87, 0xa3, 0xee, 0xcb, 0xb4, 0x68, 0xa9, 0xe1}};
const GUID kConsoleDisplayStateGuid = {0x6fe69556, 0x704a, 0x47a0, {0x8f, 0x24, 0xc2, 0x8d, 0x93, 0x6f, 0xda, 0x47}};
const GUID kMonitorPowerOnGuid = {0x02731015, 0x4510, 0x4526, {0x99, 0xe6, 0xe5, 0xa1, 0x7e, 0xbd, 0x1a, 0xea}};

inline bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

inline std::string EventName(unsigned int kind) {
    static const char* const names[] = {"?",       "suspend", "resume", "source", "battery",
                                        "display", "lock",    "unlock", "ending", "end"};
    return kind < 10 ? names[kind] : "?";
}

// Records "<name>:<kind>=<value>"; the context is the name's character.
inline void OSPM_CALL RecordEvent(unsigned int kind, unsigned long value, void* context) {
    RecordText(std::string(1, *static_cast<const char*>(context)) + ":" + EventName(kind) + "=" +
               std::to_string(value));
}

// A subscriber: its name is what the record shows ("a:lock=1").
struct SSubscriber {
    char m_Name;
    std::function<void(unsigned int kind)> m_Action;
};

// What subscriptions heard ("a:suspend=4"), from whichever thread, and on
// which thread each was heard.
struct SHeardOnThreads {
    std::mutex m_Mutex;
    Texts m_Heard;
    std::vector<DWORD> m_Threads;
};

inline SHeardOnThreads& HeardOnThreads() {
    static SHeardOnThreads heard;
    return heard;
}

inline void RecordOnThread(const std::string& text) {
    SHeardOnThreads& heard = HeardOnThreads();
    std::lock_guard<std::mutex> lock(heard.m_Mutex);
    heard.m_Heard.push_back(text);
    heard.m_Threads.push_back(GetCurrentThreadId());
}

// A subscriber's callback: records "<name>:<kind>=<value>" with the thread
// that heard it, then runs the subscriber's action.
inline void OSPM_CALL HearOnThread(unsigned int kind, unsigned long value, void* context) {
    SSubscriber& listener = *static_cast<SSubscriber*>(context);
    RecordOnThread(std::string(1, listener.m_Name) + ":" + EventName(kind) + "=" + std::to_string(value));
    if (listener.m_Action) listener.m_Action(kind);
}

// What was heard so far, left in the record.
inline Texts HeardSoFar() {
    SHeardOnThreads& heard = HeardOnThreads();
    std::lock_guard<std::mutex> lock(heard.m_Mutex);
    return heard.m_Heard;
}

inline Texts TakeTexts() {
    SHeardOnThreads& heard = HeardOnThreads();
    std::lock_guard<std::mutex> lock(heard.m_Mutex);
    Texts taken;
    taken.swap(heard.m_Heard);
    return taken;
}

inline std::vector<DWORD> TakeThreads() {
    SHeardOnThreads& heard = HeardOnThreads();
    std::lock_guard<std::mutex> lock(heard.m_Mutex);
    std::vector<DWORD> taken;
    taken.swap(heard.m_Threads);
    return taken;
}

// Waits up to `seconds` until `done` holds; false when it never did.
inline bool WaitFor(const std::function<bool()>& done, int seconds = 5) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

typedef LRESULT (*MessageSender)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// A PBT_POWERSETTINGCHANGE carrying one DWORD, sent to `window` with `send`.
inline LRESULT SendSettingBy(MessageSender send, HWND window, const GUID& setting, DWORD value) {
    struct {
        GUID m_Setting;
        DWORD m_Length;
        DWORD m_Value;
    } change = {setting, sizeof(DWORD), value};
    static_assert(sizeof(change) >= sizeof(POWERBROADCAST_SETTING), "the record holds the setting");
    return send(window, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, reinterpret_cast<LPARAM>(&change));
}

// The same, to `window` of this thread.
inline LRESULT SendSettingTo(HWND window, const GUID& setting, DWORD value) {
    return SendSettingBy(&SendToWindow, window, setting, value);
}

// The same, to `window` of another thread.
inline LRESULT SendSettingAcross(HWND window, const GUID& setting, DWORD value) {
    return SendSettingBy(&SendAcross, window, setting, value);
}

// The registrations for `setting` made so far, live or withdrawn.
inline std::vector<SSettingRecord> RegistrationsFor(const GUID& setting) {
    std::vector<SSettingRecord> found;
    for (const SSettingRecord& r : SettingRegistrations()) {
        if (SameGuid(r.m_Setting, setting)) found.push_back(r);
    }
    return found;
}

inline SYSTEM_POWER_STATUS PowerStatusOf(BYTE line, BYTE percent) {
    SYSTEM_POWER_STATUS status;
    std::memset(&status, 0, sizeof status);
    status.ACLineStatus = line;
    status.BatteryLifePercent = percent;
    return status;
}

// Leaves the platform as it found it, and starts each test with nothing in
// the record of what was heard on which thread.
class HeardOnThreadsTest : public PowerMgrTest {
protected:
    void SetUp() override {
        PowerMgrTest::SetUp();
        ResetNotifyPlatform();
        TakeTexts();
        TakeThreads();
    }
    void TearDown() override {
        ResetNotifyPlatform();
        PowerMgrTest::TearDown();
    }
};

// The same, and insists that the library thread's windows end with the
// test's last subscription.
class LibraryThreadFixture : public HeardOnThreadsTest {
protected:
    void TearDown() override {
        const SLibraryWindows left = LibraryThreadWindows();
        EXPECT_EQ(left.m_TopLevel, nullptr) << "the library thread's top-level window was left";
        EXPECT_EQ(left.m_MessageOnly, nullptr) << "the library thread's message-only window was left";
        HeardOnThreadsTest::TearDown();
    }
};

// Leaves the platform as it found it, and insists that no setting
// registration outlives the test.
class SubscriptionFixture : public PowerMgrTest {
protected:
    void SetUp() override {
        PowerMgrTest::SetUp();
        ResetNotifyPlatform();
    }
    void TearDown() override {
        for (const SSettingRecord& r : SettingRegistrations()) {
            EXPECT_TRUE(r.m_Withdrawn) << "a power-setting registration was left";
        }
        ResetNotifyPlatform();
        PowerMgrTest::TearDown();
    }
};

}  // namespace PowerTest

#endif

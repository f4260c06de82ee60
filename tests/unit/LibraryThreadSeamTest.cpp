// SPDX-License-Identifier: MIT
// The library thread held, or ended, by the host layer's seam at the points
// of its life where another thread's call matters: while it starts, looks at
// its state, decides its end and closes. Waits there block rather than
// spin, a subscription made meanwhile keeps a thread that hears it, and a
// thread the system has ended (as at process exit) is not waited for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <OSPowerMgrC.h>

#include "Deadline.h"
#include "EventThreadWays.h"
#include "PowerTestSupport.h"
#include "SubscriptionPlatform.h"
#include "SubscriptionTestSupport.h"

using namespace PowerTest;

namespace {

// The seam's points, as the library numbers them (PowerTestSeam.h).
const int kLoop = 1;      // before the thread looks at its state
const int kDeciding = 2;  // it has seen its end asked for, the guard held
const int kClosed = 3;    // its windows are gone; it is about to end
const int kOpening = 4;   // it has started and makes its windows

const unsigned int kSleepWakeOwn = OSPM_EVENT_BIT(OSPM_EVENT_SUSPEND) |
                                   OSPM_EVENT_BIT(OSPM_EVENT_RESUME) | OSPM_ON_LIBRARY_THREAD;

void OSPM_CALL Count(unsigned int, unsigned long, void* context) {
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
}

// Holds the library thread the first time it reaches `point`, until
// released; or ends it there (`end`). Gone with its scope.
class CSeamHold {
public:
    explicit CSeamHold(int point, bool end = false) : m_Point(point), m_End(end) {
        HostWin32_SetSeam(&CSeamHold::Reached, this);
    }
    ~CSeamHold() {
        Release();
        HostWin32_SetSeam(nullptr, nullptr);
    }
    CSeamHold(const CSeamHold&) = delete;
    CSeamHold& operator=(const CSeamHold&) = delete;

    bool WaitUntilHeld() {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_Held; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Released = true;
        m_Changed.notify_all();
    }

private:
    static void Reached(int point, void* context) {
        CSeamHold& self = *static_cast<CSeamHold*>(context);
        {
            std::unique_lock<std::mutex> lock(self.m_Mutex);
            if (point != self.m_Point || self.m_Held) return;
            self.m_Held = true;
            self.m_Changed.notify_all();
            if (!self.m_End) self.m_Changed.wait(lock, [&] { return self.m_Released; });
        }
        if (self.m_End) HostWin32_EndThisThread();
    }

    const int m_Point;
    const bool m_End;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Held = false;
    bool m_Released = false;
};

// The processor time the process uses while the calling thread sleeps for
// kHeldFor: what the other threads spend meanwhile (a waiter that spins
// spends about all of it).
const auto kHeldFor = std::chrono::milliseconds(300);
long long CpuMillisecondsWhileHeld() {
    const std::clock_t start = std::clock();
    std::this_thread::sleep_for(kHeldFor);
    return static_cast<long long>(std::clock() - start) * 1000 / CLOCKS_PER_SEC;
}

// A call on a thread of its own, and whether it has returned.
class CCallAside {
public:
    explicit CCallAside(std::function<void()> call)
        : m_Thread([this, call] {
              call();
              m_Returned.store(true);
          }) {}
    ~CCallAside() {
        CDeadline deadline("a call on a thread of its own returned");
        m_Thread.join();
    }
    CCallAside(const CCallAside&) = delete;
    CCallAside& operator=(const CCallAside&) = delete;
    bool Returned() const { return m_Returned.load(); }
    bool ReturnsInTime() const { return WaitFor([&] { return Returned(); }); }

private:
    std::atomic<bool> m_Returned{false};
    std::thread m_Thread;
};

// Every suspend/resume registration made so far, oldest first.
std::vector<HOSTWIN32_POWER_REGISTRATION> PowerRegistrations() {
    std::vector<HOSTWIN32_POWER_REGISTRATION> all(HostWin32_PowerRegistrations(nullptr, 0));
    all.resize(HostWin32_PowerRegistrations(all.data(), all.size()));
    return all;
}

class LibraryThreadSeamTest : public HeardOnThreadsTest {
protected:
    void TearDown() override {
        HostWin32_SetSeam(nullptr, nullptr);
        EXPECT_EQ(HostWin32_RunningCreatedThreads(), 0u) << "a library thread was left running";
        for (const HOSTWIN32_POWER_REGISTRATION& r : PowerRegistrations()) {
            EXPECT_TRUE(r.withdrawn) << "a suspend/resume registration was left";
        }
        HeardOnThreadsTest::TearDown();
    }
};

// While the thread starts, and while the last withdrawal waits for it to
// end, other callers of the library thread's guard wait without spinning,
// or do not wait at all; the withdrawal returns only once the thread ended.
TEST_F(LibraryThreadSeamTest, WaitsForTheThreadsStartAndEndBlockAndHoldNoLockOthersNeed) {
    std::atomic<int> heard{0};
    OSPM_Subscription* first = nullptr;
    {
        CSeamHold hold(kOpening);
        CCallAside starter([&] { first = OSPM_Subscribe(kSleepWakeOwn, &Count, &heard); });
        ASSERT_TRUE(hold.WaitUntilHeld());
        OSPM_Subscription* second = nullptr;
        CCallAside other([&] { second = OSPM_Subscribe(kSleepWakeOwn, &Count, &heard); });
        EXPECT_LT(CpuMillisecondsWhileHeld(), kHeldFor.count() / 2) << "a subscription spun meanwhile";
        EXPECT_FALSE(starter.Returned()) << "the subscription returned before its thread had started";
        EXPECT_FALSE(other.Returned()) << "a second subscription returned before the thread had started";
        hold.Release();
        ASSERT_TRUE(starter.ReturnsInTime());
        ASSERT_TRUE(other.ReturnsInTime());
        ASSERT_NE(second, nullptr);
        WithdrawInTime(second);
    }
    ASSERT_NE(first, nullptr);
    SendAcross(LibraryThreadWindows().m_TopLevel, WM_POWERBROADCAST, 4, 0);
    EXPECT_EQ(heard.load(), 1);
    WithdrawInTime(first);

    // The last withdrawal, the thread held before it has seen its end asked
    // for, and once it has closed.
    struct SCase {
        const char* m_Name;
        int m_Point;
    };
    const SCase cases[] = {
        {"before the thread looks at its state", kLoop},
        {"once the thread has closed", kClosed},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        OSPM_Subscription* subscription = OSPM_Subscribe(kSleepWakeOwn, &Count, &heard);
        ASSERT_NE(subscription, nullptr);
        const HANDLE thread = OpenThreadToWait(LibraryThreadWindows().m_Thread);
        CSeamHold hold(c.m_Point);
        CCallAside last([&] { OSPM_Unsubscribe(subscription); });
        ASSERT_TRUE(hold.WaitUntilHeld());
        // The guard is free while the withdrawal waits: an attachment's
        // step takes it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        CCallAside attach([] {
            OSPM_ServiceAttach(reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x5E51)));
            OSPM_ServiceDetach();
        });
        EXPECT_TRUE(attach.ReturnsInTime()) << "the guard was held while the withdrawal waited";
        EXPECT_LT(CpuMillisecondsWhileHeld(), kHeldFor.count() / 2) << "the last withdrawal spun while it waited";
        EXPECT_FALSE(last.Returned()) << "the last withdrawal returned before the thread had ended";
        hold.Release();
        EXPECT_TRUE(last.ReturnsInTime());
        EXPECT_TRUE(HasEnded(thread)) << "the last withdrawal returned before the thread had ended";
        CloseThreadHandle(thread);
    }
}

// A subscription made while the thread's end is under way: before the
// thread looks, it keeps the thread (which hears it); once the thread has
// decided, with the guard held, the subscription waits and gets a new one.
// Either way the subscription hears, and the withdrawal that asked for the
// end returns.
TEST_F(LibraryThreadSeamTest, ASubscriptionMadeWhileTheThreadEndsHasAThreadThatHearsIt) {
    struct SCase {
        const char* m_Name;
        int m_Point;
        bool m_SameThread;  // the thread that was ending stays
    };
    const SCase cases[] = {
        {"before the thread looks at its state", kLoop, true},
        {"while the thread decides its end", kDeciding, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        std::atomic<int> heard{0};
        OSPM_Subscription* leaving = OSPM_Subscribe(kSleepWakeOwn, &Count, &heard);
        ASSERT_NE(leaving, nullptr);
        const DWORD ending = LibraryThreadWindows().m_Thread;
        OSPM_Subscription* coming = nullptr;
        {
            CSeamHold hold(c.m_Point);
            CCallAside last([&] { OSPM_Unsubscribe(leaving); });
            ASSERT_TRUE(hold.WaitUntilHeld());
            CCallAside subscriber([&] { coming = OSPM_Subscribe(kSleepWakeOwn, &Count, &heard); });
            // Before the thread looks, the subscription is made at once; while
            // the thread decides, it waits for the decision.
            if (c.m_Point == kLoop) {
                EXPECT_TRUE(subscriber.ReturnsInTime());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            hold.Release();
            EXPECT_TRUE(subscriber.ReturnsInTime());
            EXPECT_TRUE(last.ReturnsInTime()) << "the withdrawal that asked for the end did not return";
        }
        ASSERT_NE(coming, nullptr);
        const SLibraryWindows windows = LibraryThreadWindows();
        ASSERT_NE(windows.m_TopLevel, nullptr) << "the subscription was left without a thread";
        EXPECT_EQ(windows.m_Thread == ending, c.m_SameThread);
        SendAcross(windows.m_TopLevel, WM_POWERBROADCAST, 4, 0);
        EXPECT_EQ(heard.load(), 1) << "the subscription made meanwhile heard nothing";
        WithdrawInTime(coming);
    }
}

// The system has ended the thread (at process exit it ends every thread
// before the DLLs hear of the exit; a static subscription's owner then ends
// it from DllMain): the last withdrawal does not wait for it, and the next
// subscription gets a thread of its own.
TEST_F(LibraryThreadSeamTest, TheLastWithdrawalDoesNotWaitForAThreadTheSystemEnded) {
    std::atomic<int> heard{0};
    OSPM_Subscription* subscription = OSPM_Subscribe(kSleepWakeOwn, &Count, &heard);
    ASSERT_NE(subscription, nullptr);
    const HANDLE thread = OpenThreadToWait(LibraryThreadWindows().m_Thread);
    const HWND registered = LibraryThreadWindows().m_MessageOnly;
    {
        CSeamHold end(kLoop, true);
        PostAcross(LibraryThreadWindows().m_TopLevel, WM_NULL, 0, 0);
        ASSERT_TRUE(end.WaitUntilHeld());
        ASSERT_TRUE(WaitFor([&] { return HasEnded(thread); })) << "the seam did not end the thread";
    }
    CloseThreadHandle(thread);
    {
        CDeadline deadline("the last withdrawal returned after the system had ended the thread",
                           std::chrono::seconds(5));
        OSPM_Unsubscribe(subscription);
    }
    // The registration the ended thread never withdrew (the system would
    // take it with the process), and the reference it never gave up.
    typedef BOOL(WINAPI * UnregisterFn)(HPOWERNOTIFY);
    const auto unregisterFn = reinterpret_cast<UnregisterFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "UnregisterSuspendResumeNotification")));
    ASSERT_NE(unregisterFn, nullptr);
    for (const HOSTWIN32_POWER_REGISTRATION& r : PowerRegistrations()) {
        if (!r.withdrawn && r.window == registered) unregisterFn(r.handle);
    }
    HMODULE module = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, L"", &module));
    FreeLibrary(module);
    FreeLibrary(module);
    EXPECT_EQ(HostWin32_ModuleReferences(), 0);

    OSPM_Subscription* next = OSPM_Subscribe(kSleepWakeOwn, &Count, &heard);
    ASSERT_NE(next, nullptr);
    SendAcross(LibraryThreadWindows().m_TopLevel, WM_POWERBROADCAST, 4, 0);
    EXPECT_EQ(heard.load(), 1) << "no thread for the subscription after";
    WithdrawInTime(next);
}

}  // namespace

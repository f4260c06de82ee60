// SPDX-License-Identifier: MIT
// Why the C interface refused, on the host layer and on the real Win32: each
// refusal's last error and trace line, and the caller's last error left as
// it was by every call that does not refuse.
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <OSPowerMgrC.h>

#include "Deadline.h"
#include "KeepAwakeTestSupport.h"
#include "PowerTestSupport.h"
#include "SubscriptionPlatform.h"
#include "SubscriptionTestSupport.h"

using namespace PowerTest;

namespace {

// A code of the caller's own (bit 29: an application's), which no call of
// the library sets.
const DWORD kCallersCode = 0x2000BEEF;
const unsigned int kSleepWake = OSPM_EVENT_BIT(OSPM_EVENT_SUSPEND) | OSPM_EVENT_BIT(OSPM_EVENT_RESUME);

void OSPM_CALL Ignore(unsigned int, unsigned long, void*) {}

HANDLE FakeStatusHandle(int n) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x5000 + n)); }

// Runs `call` with the caller's own code set; gives the last error after it.
DWORD LastErrorAfter(const std::function<void()>& call) {
    SetLastError(kCallersCode);
    call();
    return GetLastError();
}

// "<level> <text>" for each line traced since the last take.
std::vector<std::string> TraceLines() {
    std::vector<std::string> lines;
    for (const TestDoubles::STraceLine& line : TestDoubles::TakeTraces()) {
        lines.push_back(std::to_string(line.m_Level) + " " + line.m_Text);
    }
    return lines;
}

class LastErrorTest : public SubscriptionFixture {
protected:
    void TearDown() override {
        KeepAwakeTest::ResetPlatform();
        OSPM_ServiceDetach();
        SubscriptionFixture::TearDown();
    }
};

// Every refusal: the answer, the code and the trace line naming the call.
TEST_F(LastErrorTest, EachRefusalSetsItsCodeAndTracesTheCallThatFailed) {
    struct SCase {
        const char* m_Name;
        std::function<void()> m_Arrange;  // makes a call of the platform refuse
        std::function<bool()> m_Refused;  // the call; true when it answered NULL or 0
        DWORD m_Code;
        const char* m_Trace;  // the level-2 line, null for none
    };
    const unsigned int kOwn = OSPM_ON_LIBRARY_THREAD;
    OSPM_PowerStatus status;
    const SCase cases[] = {
        {"a subscription without a callback", [] {},
         [] { return OSPM_Subscribe(kSleepWake, nullptr, nullptr) == nullptr; },
         ERROR_INVALID_PARAMETER, nullptr},
        {"a subscription to no kind", [] {},
         [] { return OSPM_Subscribe(0, &Ignore, nullptr) == nullptr; }, ERROR_INVALID_PARAMETER,
         nullptr},
        {"a subscription to an unknown kind", [] {},
         [] { return OSPM_Subscribe(kOwn | OSPM_EVENT_BIT(10), &Ignore, nullptr) == nullptr; },
         ERROR_INVALID_PARAMETER, nullptr},
        {"a subscription when memory runs out", [] { TestDoubles::FailAllocations(0, 1); },
         [] { return OSPM_Subscribe(kSleepWake, &Ignore, nullptr) == nullptr; },
         ERROR_NOT_ENOUGH_MEMORY, "OSPM_Subscribe: out of memory"},
        {"a subscription whose hook is refused", [] { FailHookInstalls(1); },
         [] { return OSPM_Subscribe(kSleepWake, &Ignore, nullptr) == nullptr; },
         ERROR_ACCESS_DENIED, "OSPM_Subscribe: SetWindowsHookExW failed"},
        {"the library thread's window refused", [] { FailWindowCreations(1); },
         [] { return OSPM_Subscribe(kOwn | kSleepWake, &Ignore, nullptr) == nullptr; },
         ERROR_NOT_ENOUGH_QUOTA, "OSPM_Subscribe: CreateWindowExW failed"},
        {"the library thread's hook refused", [] { FailHookInstalls(1); },
         [] { return OSPM_Subscribe(kOwn | kSleepWake, &Ignore, nullptr) == nullptr; },
         ERROR_ACCESS_DENIED, "OSPM_Subscribe: SetWindowsHookExW failed"},
        {"the power status into nowhere", [] {}, [] { return OSPM_GetPowerStatus(nullptr) == 0; },
         ERROR_INVALID_PARAMETER, nullptr},
        {"the power status the system cannot tell", [] { SetPowerStatus(nullptr); },
         [&] { return OSPM_GetPowerStatus(&status) == 0; }, ERROR_NOT_READY,
         "OSPM_GetPowerStatus: GetSystemPowerStatus failed"},
        {"keeping awake for no reason", [] {},
         [] { return OSPM_KeepAwakeBegin(OSPM_KEEP_SYSTEM, L"") == nullptr; },
         ERROR_INVALID_PARAMETER, nullptr},
        {"keeping awake an unknown part", [] {},
         [] { return OSPM_KeepAwakeBegin(4, L"Reason") == nullptr; }, ERROR_INVALID_PARAMETER,
         nullptr},
        {"keeping awake when memory runs out", [] { TestDoubles::FailAllocations(0, 1); },
         [] { return OSPM_KeepAwakeBegin(OSPM_KEEP_SYSTEM, L"Reason") == nullptr; },
         ERROR_NOT_ENOUGH_MEMORY, "OSPM_KeepAwakeBegin: out of memory"},
        {"keeping awake when both ways are refused",
         [] {
             KeepAwakeTest::FailCreations();
             KeepAwakeTest::FailStates(1);
         },
         [] { return OSPM_KeepAwakeBegin(OSPM_KEEP_DISPLAY, L"Reason") == nullptr; },
         ERROR_GEN_FAILURE, "OSPM_KeepAwakeBegin: SetThreadExecutionState failed"},
        {"attaching no service", [] {}, [] { return OSPM_ServiceAttach(nullptr) == 0; },
         ERROR_INVALID_PARAMETER, nullptr},
        {"attaching a second service", [] { ASSERT_EQ(OSPM_ServiceAttach(FakeStatusHandle(1)), 1); },
         [] { return OSPM_ServiceAttach(FakeStatusHandle(2)) == 0; }, ERROR_BUSY,
         "OSPM_ServiceAttach: another status handle is attached"},
        {"a setting change without its record", [] {},
         [] { return OSPM_ServiceControl(SERVICE_CONTROL_POWEREVENT, PBT_POWERSETTINGCHANGE, nullptr) == 0; },
         ERROR_INVALID_PARAMETER, nullptr},
        {"a lock without its session", [] {},
         [] { return OSPM_ServiceControl(SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_LOCK, nullptr) == 0; },
         ERROR_INVALID_PARAMETER, nullptr},
        {"playing kind 0", [] {}, [] { return OSPM_SimulateEvent(0, 0) == 0; },
         ERROR_INVALID_PARAMETER, nullptr},
        {"playing kind 10", [] {}, [] { return OSPM_SimulateEvent(10, 1) == 0; },
         ERROR_INVALID_PARAMETER, nullptr},
        {"playing a suspend with a resume's code", [] {},
         [] { return OSPM_SimulateEvent(OSPM_EVENT_SUSPEND, PBT_APMRESUMESUSPEND) == 0; },
         ERROR_INVALID_PARAMETER, nullptr},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        c.m_Arrange();
        TestDoubles::TakeTraces();
        bool refused = false;
        const DWORD code = LastErrorAfter([&] { refused = c.m_Refused(); });
        EXPECT_TRUE(refused);
        EXPECT_EQ(code, c.m_Code);
        const std::vector<std::string> expected =
            c.m_Trace == nullptr ? std::vector<std::string>{}
                                 : std::vector<std::string>{std::string("2 ") + c.m_Trace};
        EXPECT_EQ(TraceLines(), expected);
        // Nothing is left behind for the next case.
        TestDoubles::FailAllocations(0, 0);
        FailHookInstalls(0);
        FailWindowCreations(0);
        KeepAwakeTest::ResetPlatform();
        ResetNotifyPlatform();
        OSPM_ServiceDetach();
        EXPECT_EQ(HookCount(), 0u);
        EXPECT_EQ(LibraryThreadWindows().m_Thread, 0u) << "a refused subscription left its thread";
    }
}

// The code is the refusing thread's own: another thread's refusal does not
// show here, and a refusal on the library's thread is carried back to the
// subscribing one.
TEST_F(LastErrorTest, TheCodeGoesToTheCallingThread) {
    FailHookInstalls(1);
    DWORD otherThreadsCode = 0;
    {
        CDeadline deadline("the other thread's refused subscription returned");
        std::thread other([&] {
            otherThreadsCode = LastErrorAfter([] { OSPM_Subscribe(kSleepWake, &Ignore, nullptr); });
        });
        other.join();
    }
    EXPECT_EQ(otherThreadsCode, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    SetLastError(kCallersCode);
    EXPECT_EQ(GetLastError(), kCallersCode) << "this thread's last error is its own";
    FailWindowCreations(1);
    EXPECT_EQ(LastErrorAfter([] { OSPM_Subscribe(OSPM_ON_LIBRARY_THREAD | kSleepWake, &Ignore, nullptr); }),
              static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
    TestDoubles::TakeTraces();
}

// A call that does not refuse leaves the caller's last error, also where
// the library met a refusal it could do without on the way (a power request
// refused and the fallback holding, say).
TEST_F(LastErrorTest, EveryCallThatDoesNotRefuseLeavesTheCallersLastError) {
    OSPM_Subscription* hooked = nullptr;
    OSPM_Subscription* own = nullptr;
    OSPM_KeepAwake* held = nullptr;
    OSPM_KeepAwake* fallback = nullptr;
    OSPM_PowerStatus status;
    const SYSTEM_POWER_STATUS onMains = PowerStatusOf(1, 80);
    const WTSSESSION_NOTIFICATION lock = {sizeof(WTSSESSION_NOTIFICATION), 1};
    struct SCase {
        const char* m_Name;
        std::function<bool()> m_Call;  // true when it answered as it should
    };
    const SCase cases[] = {
        {"a subscription", [&] { return (hooked = OSPM_Subscribe(OSPM_EVENTS_ALL, &Ignore, nullptr)) != nullptr; }},
        {"a library-thread subscription",
         [&] { return (own = OSPM_Subscribe(OSPM_ON_LIBRARY_THREAD | OSPM_EVENTS_ALL, &Ignore, nullptr)) != nullptr; }},
        {"the power status", [&] { SetPowerStatus(&onMains); return OSPM_GetPowerStatus(&status) == 1; }},
        {"the version", [] { return OSPM_GetVersion() != 0; }},
        {"playing a suspend", [] { return OSPM_SimulateEvent(OSPM_EVENT_SUSPEND, PBT_APMSUSPEND) == 1; }},
        {"keeping awake", [&] { return (held = OSPM_KeepAwakeBegin(OSPM_KEEP_SYSTEM, L"Held")) != nullptr; }},
        {"keeping awake on the fallback, its power request refused",
         [&] {
             KeepAwakeTest::FailCreations();
             return (fallback = OSPM_KeepAwakeBegin(OSPM_KEEP_DISPLAY, L"Fallback")) != nullptr;
         }},
        {"ending both requests", [&] { OSPM_KeepAwakeEnd(held); OSPM_KeepAwakeEnd(fallback); return true; }},
        {"ending a request ended already", [&] { OSPM_KeepAwakeEnd(held); return true; }},
        {"attaching a service", [] { return OSPM_ServiceAttach(FakeStatusHandle(3)) == 1; }},
        {"a forwarded lock", [&] {
             return OSPM_ServiceControl(SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_LOCK,
                                        const_cast<WTSSESSION_NOTIFICATION*>(&lock)) == 1;
         }},
        {"a control that tells nothing", [] { return OSPM_ServiceControl(SERVICE_CONTROL_STOP, 0, nullptr) == 0; }},
        {"detaching", [] { OSPM_ServiceDetach(); return true; }},
        {"withdrawing", [&] {
             // No deadline around it: its own calls would set the last error.
             OSPM_Unsubscribe(hooked);
             OSPM_Unsubscribe(own);
             OSPM_Unsubscribe(nullptr);
             return true;
         }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        bool answered = false;
        EXPECT_EQ(LastErrorAfter([&] { answered = c.m_Call(); }), kCallersCode);
        EXPECT_TRUE(answered);
    }
    HandlePostedMessages();
    EXPECT_TRUE(TestDoubles::TakeTraceTexts().empty()) << "what did not refuse traced nothing";
}

}  // namespace

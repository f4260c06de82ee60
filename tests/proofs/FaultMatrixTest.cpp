// SPDX-License-Identifier: MIT
// Every fault of the outside world, one row each: the hook cannot be
// installed, the lock's constructor or Init throws, the trace service throws,
// memory runs out, a callback throws. Each row plays the same scenario:
//
//   1. the row's registrations before the fault;
//   2. fault on; one facade call with callback B;
//   3. a sleep (code 4) through the hook chain;
//   4. callback C registered, then a resume (18) and a sleep (0);
//   5. unregisters of a callback nobody registered, until one tears down;
//
// the fault going off after step 2, 3 or 5. After each step the row says
// what the call answered, who heard what, what was traced and whether a
// manager exists; every step leaves the lock free, nothing crosses the hook,
// and the end leaves no manager, no hook and no lock object behind.
#include <new>
#include <stdexcept>

#include "PowerTestSupport.h"

using namespace PowerTest;
using TestDoubles::STraceLine;
using Texts = std::vector<std::string>;
using Lines = std::vector<STraceLine>;

namespace {

const STraceLine kFinishedLine = {4, "OSPowerMgr", kFinishedTrace};
const STraceLine kFailedLine = {2, "OSPowerMgr", "CPowerMgr::CPowerMgr failed"};
const STraceLine kSleepLine = {4, "OSPowerMgr", kSleepTrace};
const LRESULT kLowerResult = 0x7A11;

enum class EAct { Register, Unregister };
enum class EAnswer { True, False, Returned, BadAlloc, RuntimeError, Other };
enum class ESpan { Call, Sleep, End };  // the fault goes off after step 2, 3 or 5

const char* Name(EAnswer answer) {
    switch (answer) {
        case EAnswer::True: return "true";
        case EAnswer::False: return "false";
        case EAnswer::Returned: return "returned";
        case EAnswer::BadAlloc: return "std::bad_alloc";
        case EAnswer::RuntimeError: return "std::runtime_error";
        case EAnswer::Other: return "another exception";
    }
    return "?";
}

struct SFaultRow {
    const char* m_Name;
    std::function<void()> m_Before;
    std::function<void()> m_FaultOn;
    ESpan m_Span;
    EAct m_Act;
    EAnswer m_Answer;
    Lines m_ActTraces;
    bool m_ManagerAfterAct;
    Texts m_HeardOnSleep;
    bool m_SleepTraced;
    bool m_LaterRegister;
    Texts m_HeardLater;
    int m_Count;  // the facade's count at step 5
};

LRESULT CALLBACK LowerHook(int, WPARAM, LPARAM) { return kLowerResult; }

EAnswer Act(EAct act) {
    try {
        if (act == EAct::Unregister) {
            Unregister(Callback<'B'>);
            return EAnswer::Returned;
        }
        return Register(Callback<'B'>) ? EAnswer::True : EAnswer::False;
    } catch (const std::bad_alloc&) {
        return EAnswer::BadAlloc;
    } catch (const std::runtime_error&) {
        return EAnswer::RuntimeError;
    } catch (...) {
        return EAnswer::Other;
    }
}

void FaultsOff() {
    FailHookInstalls(0);
    TestDoubles::ThrowInMutexConstructor(false);
    TestDoubles::ThrowInMutexInit(false);
    TestDoubles::ThrowOnTrace(nullptr);
    TestDoubles::FailAllocations(0, 0);
    for (char who : {'A', 'B', 'C', 'D'}) SetAction(who, nullptr);
}

// A sleep or wake-up delivered through the hook chain: nothing crosses it,
// and the hook below ours answers for the chain.
void Deliver(WPARAM code) {
    LRESULT result = 0;
    EXPECT_NO_THROW(result = SendPower(code)) << "an exception crossed the hook";
    EXPECT_EQ(result, kLowerResult) << "the message was not passed on";
}

void Throws() { throw std::runtime_error("client fault"); }
void ThrowsInt() { throw 7; }

using FaultMatrixTest = PowerMgrTest;

TEST_F(FaultMatrixTest, EveryFaultHasItsDocumentedOutcome) {
    const auto none = [] {};
    const auto registerA = [] { Register(Callback<'A'>); };
    const std::vector<SFaultRow> rows = {
        {"hook cannot be installed at the first registration", none,
         [] { FailHookInstalls(1); }, ESpan::Call, EAct::Register, EAnswer::False,
         {kFinishedLine}, true, {}, false, true, {"C:H0"}, 2},
        {"hook cannot be installed at the first registration after a teardown",
         [] {
             Register(Callback<'A'>);
             SendPower(4);
             Unregister(Callback<'A'>);
         },
         [] { FailHookInstalls(1); }, ESpan::Call, EAct::Register, EAnswer::False,
         {kFinishedLine}, true, {}, false, true, {"C:H0"}, 2},
        {"hook cannot be installed for two registrations running", none,
         [] { FailHookInstalls(2); }, ESpan::End, EAct::Register, EAnswer::False,
         {kFinishedLine}, true, {}, false, false, {}, 2},
        {"an installed hook is not installed again, so the failure does not show", registerA,
         [] { FailHookInstalls(1); }, ESpan::End, EAct::Register, EAnswer::True, {}, true,
         {"A:H4", "B:H4"}, true, true, {"A:W18", "B:W18", "C:W18", "A:H0", "B:H0", "C:H0"}, 3},
        {"the lock's constructor throws at a registration", none,
         [] { TestDoubles::ThrowInMutexConstructor(true); }, ESpan::Call, EAct::Register,
         EAnswer::RuntimeError, {}, false, {}, false, true, {"C:H0"}, 1},
        {"the lock's constructor throws at an unregistration", none,
         [] { TestDoubles::ThrowInMutexConstructor(true); }, ESpan::Call, EAct::Unregister,
         EAnswer::RuntimeError, {}, false, {}, false, true, {"C:H0"}, 1},
        {"the lock's Init throws", none, [] { TestDoubles::ThrowInMutexInit(true); }, ESpan::End,
         EAct::Register, EAnswer::True, {kFailedLine}, true, {"B:H4"}, true, true,
         {"B:W18", "C:W18", "B:H0", "C:H0"}, 2},
        {"memory runs out for the manager", none, [] { TestDoubles::FailAllocations(0, 1); },
         ESpan::Call, EAct::Register, EAnswer::BadAlloc, {}, false, {}, false, true, {"C:H0"}, 1},
        {"memory runs out in the lock's constructor", none,
         [] { TestDoubles::FailAllocations(1, 1); }, ESpan::Call, EAct::Register,
         EAnswer::BadAlloc, {}, false, {}, false, true, {"C:H0"}, 1},
        {"memory runs out while the callback list grows",
         [] {
             Register(Callback<'A'>);
             Register(Callback<'D'>);
         },
         [] { TestDoubles::FailAllocations(0, 1000); }, ESpan::Call, EAct::Register,
         EAnswer::BadAlloc, {}, true, {"A:H4", "D:H4"}, true, true,
         {"A:W18", "D:W18", "C:W18", "A:H0", "D:H0", "C:H0"}, 4},
        {"the trace service throws for every line", none,
         [] { TestDoubles::ThrowOnTrace(""); }, ESpan::End, EAct::Register, EAnswer::True, {},
         true, {"B:H4"}, false, true, {"B:W18", "C:W18", "B:H0", "C:H0"}, 2},
        {"the trace service throws for the creation's line", none,
         [] { TestDoubles::ThrowOnTrace(kFinishedTrace); }, ESpan::End, EAct::Register, EAnswer::True,
         {kFailedLine}, true, {"B:H4"}, true, true, {"B:W18", "C:W18", "B:H0", "C:H0"}, 2},
        {"the trace service throws for the transition's line", registerA,
         [] { TestDoubles::ThrowOnTrace(kSleepTrace); }, ESpan::Sleep, EAct::Register,
         EAnswer::True, {}, true, {"A:H4", "B:H4"}, false, true,
         {"A:W18", "B:W18", "C:W18", "A:H0", "B:H0", "C:H0"}, 3},
        {"the trace service throws for the destruction's lines", none,
         [] { TestDoubles::ThrowOnTrace("CPowerMgr::~CPowerMgr() begin"); }, ESpan::End,
         EAct::Register, EAnswer::True, {kFinishedLine}, true, {"B:H4"}, true, true,
         {"B:W18", "C:W18", "B:H0", "C:H0"}, 2},
        {"the first callback throws a standard exception", registerA,
         [] { SetAction('A', [](_OS_POWERMMGR_STATUS_TYPE, unsigned long) { Throws(); }); },
         ESpan::End, EAct::Register, EAnswer::True, {}, true, {"A:H4", "B:H4"}, true, true,
         {"A:W18", "B:W18", "C:W18", "A:H0", "B:H0", "C:H0"}, 3},
        {"a callback throws something else", registerA,
         [] { SetAction('B', [](_OS_POWERMMGR_STATUS_TYPE, unsigned long) { ThrowsInt(); }); },
         ESpan::End, EAct::Register, EAnswer::True, {}, true, {"A:H4", "B:H4"}, true, true,
         {"A:W18", "B:W18", "C:W18", "A:H0", "B:H0", "C:H0"}, 3},
        {"every callback throws", registerA,
         [] {
             for (char who : {'A', 'B', 'C'}) {
                 SetAction(who, [](_OS_POWERMMGR_STATUS_TYPE, unsigned long) { Throws(); });
             }
         },
         ESpan::End, EAct::Register, EAnswer::True, {}, true, {"A:H4", "B:H4"}, true, true,
         {"A:W18", "B:W18", "C:W18", "A:H0", "B:H0", "C:H0"}, 3},
    };

    for (const SFaultRow& row : rows) {
        SCOPED_TRACE(row.m_Name);
        HHOOK lower = SetWindowsHookExW(WH_CALLWNDPROC, LowerHook, nullptr, GetCurrentThreadId());
        ASSERT_NE(lower, nullptr);
        row.m_Before();
        TakeHeard();
        TestDoubles::TakeTraces();

        // 2. The call under the fault.
        row.m_FaultOn();
        const EAnswer answer = Act(row.m_Act);
        if (row.m_Span == ESpan::Call) FaultsOff();
        EXPECT_EQ(Name(answer), std::string(Name(row.m_Answer)));
        EXPECT_EQ(TestDoubles::TakeTraces(), row.m_ActTraces);
        EXPECT_EQ(CPowerMgr::m_PowerMgr != nullptr, row.m_ManagerAfterAct);
        EXPECT_EQ(TestDoubles::MutexLocksHeld(), 0) << "the call left the lock held";

        // 3. A sleep.
        Deliver(4);
        if (row.m_Span == ESpan::Sleep) FaultsOff();
        EXPECT_EQ(TakeHeard(), row.m_HeardOnSleep);
        EXPECT_EQ(TestDoubles::TakeTraces(), row.m_SleepTraced ? Lines{kSleepLine} : Lines{});
        EXPECT_EQ(TestDoubles::MutexLocksHeld(), 0) << "the sleep left the lock held";

        // 4. The library goes on working.
        EXPECT_EQ(Register(Callback<'C'>), row.m_LaterRegister);
        Deliver(18);
        Deliver(0);
        EXPECT_EQ(TakeHeard(), row.m_HeardLater);
        EXPECT_EQ(TestDoubles::MutexLocksHeld(), 0);

        // 5. The count: the row's number of unregisters ends the manager's life.
        for (int i = 1; i <= row.m_Count; ++i) {
            EXPECT_NE(CPowerMgr::m_PowerMgr, nullptr) << "torn down before unregister " << i;
            Unregister(Callback<'Z'>);
        }
        FaultsOff();
        EXPECT_EQ(CPowerMgr::m_PowerMgr, nullptr) << "the count was above " << row.m_Count;
        EXPECT_EQ(HookCount(), 1u) << "the manager's hook stayed";
        EXPECT_EQ(TestDoubles::MutexesAlive(), 0) << "a lock object leaked";
        EXPECT_EQ(TestDoubles::MutexLocksHeld(), 0);

        // A clean slate for the next row, whatever happened.
        if (CPowerMgr::m_PowerMgr != nullptr) CPowerMgr::m_PowerMgr->PowerMgr_OnDestroy();
        UnhookWindowsHookEx(lower);
        TakeHeard();
        TestDoubles::TakeTraces();
    }
}

}  // namespace

// SPDX-License-Identifier: MIT
// The keep-awake tests' platform on Win32 (the hook shim's record), and what
// the platform itself answers.
#include <iostream>
#include <thread>

#include "HookShimKeepAwake.h"
#include "KeepAwakeTestSupport.h"

using Texts = std::vector<std::string>;

namespace KeepAwakeTest {

std::vector<SRawCall> RawCalls() {
    std::vector<SRawCall> raw;
    for (const SKeepAwakeCall& call : HookShim_KeepAwakeCalls()) {
        SRawCall r;
        switch (call.m_Kind) {
            case SKeepAwakeCall::kCreate: r.m_Kind = SRawCall::kCreate; break;
            case SKeepAwakeCall::kSet: r.m_Kind = SRawCall::kSet; break;
            case SKeepAwakeCall::kClear: r.m_Kind = SRawCall::kClear; break;
            case SKeepAwakeCall::kClose: r.m_Kind = SRawCall::kClose; break;
            case SKeepAwakeCall::kState: r.m_Kind = SRawCall::kState; break;
        }
        r.m_Thread = call.m_Thread;
        r.m_Request = call.m_Request;
        r.m_Value = call.m_Value;
        r.m_Succeeded = call.m_Succeeded;
        r.m_SimpleReason = (call.m_ReasonFlags & POWER_REQUEST_CONTEXT_SIMPLE_STRING) != 0;
        r.m_Reason = call.m_Reason;
        raw.push_back(r);
    }
    return raw;
}

void ClearRawCalls() { HookShim_ClearKeepAwakeCalls(); }

void ResetInjections() {
    HookShim_SetPowerRequests(EPowerRequests::kSimulated);
    HookShim_FailPowerRequestSets(0, 0);
    HookShim_FailExecutionStates(0);
}

EXECUTION_STATE HeldState() { return HookShim_HeldExecutionState(); }
size_t OpenRequests() { return HookShim_OpenPowerRequests(); }

size_t KeeperThreads() {
    size_t others = 0;
    for (DWORD thread : HookShim_ExecutionStateThreads()) {
        if (thread != GetCurrentThreadId()) ++others;
    }
    return others;
}

void HideRequests() { HookShim_SetPowerRequests(EPowerRequests::kHidden); }
void FailCreations() { HookShim_SetPowerRequests(EPowerRequests::kFailLikeWine); }
void FailSet(int skip) { HookShim_FailPowerRequestSets(skip, 1); }
void FailStates(int count) { HookShim_FailExecutionStates(count); }

}  // namespace KeepAwakeTest

namespace {

using namespace KeepAwakeTest;

class KeepAwakeWin32Test : public KeepAwakeFixture {};

typedef HANDLE(WINAPI* CreateFn)(REASON_CONTEXT*);

// What this system's own PowerCreateRequest answers (under Wine 8:
// INVALID_HANDLE_VALUE with ERROR_CALL_NOT_IMPLEMENTED), and that the
// library takes the path that answer calls for.
TEST_F(KeepAwakeWin32Test, TheLibraryTakesThePathThePlatformsOwnAnswerCallsFor) {
    const auto create = reinterpret_cast<CreateFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "PowerCreateRequest")));
    ASSERT_NE(create, nullptr) << "kernel32 has PowerCreateRequest from Windows 7 on";

    HookShim_SetPowerRequests(EPowerRequests::kPlatform);
    OSPM_KeepAwake* request = OSPM_KeepAwakeBegin(OSPM_KEEP_DISPLAY, L"OSPowerMgr test");
    ASSERT_NE(request, nullptr);
    const std::vector<SKeepAwakeCall> calls = HookShim_KeepAwakeCalls();
    ASSERT_FALSE(calls.empty());
    ASSERT_EQ(calls[0].m_Kind, SKeepAwakeCall::kCreate);
    const bool granted = calls[0].m_Succeeded;
    bool everyTypeSet = granted;
    for (const SKeepAwakeCall& call : calls) {
        if (call.m_Kind == SKeepAwakeCall::kSet && !call.m_Succeeded) everyTypeSet = false;
    }
    std::cout << "PowerCreateRequest answered "
              << (granted ? "a request" : "INVALID_HANDLE_VALUE") << ", last error "
              << calls[0].m_LastError << (granted && !everyTypeSet ? "; a type was refused" : "")
              << "\n";
    if (everyTypeSet) {
        EXPECT_EQ(TakeCalls(), (Texts{"create OSPowerMgr test", "set system", "set display"}));
        EXPECT_EQ(HeldState(), 0u);
    } else if (granted) {
        EXPECT_EQ(TakeCalls().back(), "state system+display") << "refused types: the fallback";
        EXPECT_EQ(HeldState(), ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
    } else {
        EXPECT_EQ(calls[0].m_LastError, static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
        EXPECT_EQ(TakeCalls(), (Texts{"create failed OSPowerMgr test", "state system+display"}));
        EXPECT_EQ(HeldState(), ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED)
            << "the platform's SetThreadExecutionState took it";
    }
    OSPM_KeepAwakeEnd(request);
    EXPECT_EQ(OpenRequests(), 0u);
    EXPECT_EQ(HeldState(), 0u);
}

// A fresh thread's answer: the library counts 0 as a refusal.
TEST_F(KeepAwakeWin32Test, ThePlatformsSetThreadExecutionStateAnswersNonZero) {
    EXECUTION_STATE first = 0;
    EXECUTION_STATE second = 0;
    EXECUTION_STATE third = 0;
    std::thread([&] {
        first = SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
        second = SetThreadExecutionState(ES_CONTINUOUS);
        third = SetThreadExecutionState(ES_CONTINUOUS);
    }).join();
    std::cout << std::hex << "SetThreadExecutionState answered 0x" << first << ", 0x" << second
              << ", 0x" << third << std::dec << "\n";
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, 0u);
    EXPECT_NE(third, 0u);
}

}  // namespace

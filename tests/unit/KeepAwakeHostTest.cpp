// SPDX-License-Identifier: MIT
// The keep-awake tests' platform on the host layer, and what only the host
// layer can show: a thread's execution state going with the thread, and the
// keeper thread that cannot be started.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "KeepAwakeTestSupport.h"

using Texts = std::vector<std::string>;

namespace KeepAwakeTest {

std::vector<SRawCall> RawCalls() {
    std::vector<HOSTWIN32_POWER_CALL> calls(HostWin32_PowerCalls(nullptr, 0));
    calls.resize(HostWin32_PowerCalls(calls.data(), calls.size()));
    std::vector<SRawCall> raw;
    for (const HOSTWIN32_POWER_CALL& call : calls) {
        SRawCall r;
        switch (call.kind) {
            case HOSTWIN32_CREATE_REQUEST: r.m_Kind = SRawCall::kCreate; break;
            case HOSTWIN32_SET_REQUEST: r.m_Kind = SRawCall::kSet; break;
            case HOSTWIN32_CLEAR_REQUEST: r.m_Kind = SRawCall::kClear; break;
            case HOSTWIN32_CLOSE_REQUEST: r.m_Kind = SRawCall::kClose; break;
            case HOSTWIN32_SET_EXECUTION_STATE: r.m_Kind = SRawCall::kState; break;
        }
        r.m_Thread = call.thread;
        r.m_Request = call.request;
        r.m_Value = call.value;
        r.m_Succeeded = call.succeeded != FALSE;
        r.m_SimpleReason = (call.reasonFlags & POWER_REQUEST_CONTEXT_SIMPLE_STRING) != 0;
        r.m_Reason = call.reason;
        raw.push_back(r);
    }
    return raw;
}

void ClearRawCalls() { HostWin32_ClearPowerCalls(); }

void ResetInjections() {
    HostWin32_HidePowerRequests(FALSE);
    HostWin32_FailPowerRequestCreations(0);
    HostWin32_FailPowerRequestSets(0, 0);
    HostWin32_FailExecutionStates(0);
    HostWin32_FailThreadCreations(0);
}

EXECUTION_STATE HeldState() { return HostWin32_HeldExecutionState(); }
size_t OpenRequests() { return HostWin32_OpenPowerRequests(); }
size_t KeeperThreads() { return HostWin32_RunningCreatedThreads(); }
void HideRequests() { HostWin32_HidePowerRequests(TRUE); }
void FailCreations() { HostWin32_FailPowerRequestCreations(1); }
void FailSet(int skip) { HostWin32_FailPowerRequestSets(skip, 1); }
void FailStates(int count) { HostWin32_FailExecutionStates(count); }

}  // namespace KeepAwakeTest

namespace {

using namespace KeepAwakeTest;

// A keeper thread left running (one that never ends, or one kept by a
// request ended twice) parks in the host layer's condition variable, whose
// destruction at exit waits for it forever: fail instead, naming it.
class CNoKeeperAtExit : public ::testing::Environment {
public:
    void TearDown() override {
        for (int i = 0; i < 1000 && KeeperThreads() != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (KeeperThreads() == 0) return;
        ADD_FAILURE() << "a keeper thread still runs after the last test: it never ended";
        std::fflush(stdout);
        std::_Exit(1);
    }
};
::testing::Environment* const s_NoKeeperAtExit =
    ::testing::AddGlobalTestEnvironment(new CNoKeeperAtExit);

class KeepAwakeHostTest : public KeepAwakeFixture {};

TEST_F(KeepAwakeHostTest, TheHostLayerKeepsAnExecutionStatePerThreadUntilItEnds) {
    DWORD worker = 0;
    std::thread([&] {
        worker = GetCurrentThreadId();
        EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED), ES_CONTINUOUS);
        EXPECT_EQ(HostWin32_ExecutionStateOf(worker), ES_SYSTEM_REQUIRED);
        EXPECT_EQ(HostWin32_ExecutionStateOf(GetCurrentThreadId()), ES_SYSTEM_REQUIRED);
        EXPECT_EQ(SetThreadExecutionState(ES_DISPLAY_REQUIRED), ES_CONTINUOUS | ES_SYSTEM_REQUIRED)
            << "without ES_CONTINUOUS nothing is held";
        EXPECT_EQ(HeldState(), ES_SYSTEM_REQUIRED);
    }).join();
    EXPECT_EQ(HostWin32_ExecutionStateOf(worker), 0u);
    EXPECT_EQ(HeldState(), 0u) << "the state went with its thread";
    TakeCalls();
}

TEST_F(KeepAwakeHostTest, NoKeeperThreadMeansNoFallback) {
    HideRequests();
    HostWin32_FailThreadCreations(1);
    EXPECT_EQ(OSPM_KeepAwakeBegin(OSPM_KEEP_SYSTEM, L"Working"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MAX_THRDS_REACHED)) << "CreateThread's code";
    EXPECT_EQ(TakeCalls(), Texts{});
    // The next begin starts one.
    OSPM_KeepAwake* request = OSPM_KeepAwakeBegin(OSPM_KEEP_SYSTEM, L"Working");
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(KeeperThreads(), 1u);
    OSPM_KeepAwakeEnd(request);
    EXPECT_EQ(TakeCalls(), (Texts{"state system", "state none"}));
}

// The keeper runs module code until it ends: it holds one reference on the
// module while it lives (a client's FreeLibrary leaves the module loaded)
// and gives it up as it ends; without a reference there is no keeper.
TEST_F(KeepAwakeHostTest, TheKeeperHoldsAReferenceOnTheModuleWhileItLives) {
    HideRequests();
    OSPM_KeepAwake* first = OSPM_KeepAwakeBegin(OSPM_KEEP_SYSTEM, L"Working");
    OSPM_KeepAwake* second = OSPM_KeepAwakeBegin(OSPM_KEEP_DISPLAY, L"Working");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(HostWin32_ModuleReferences(), 1) << "the keeper runs without a reference on the module";
    OSPM_KeepAwakeEnd(first);
    EXPECT_EQ(HostWin32_ModuleReferences(), 1);
    OSPM_KeepAwakeEnd(second);
    EXPECT_EQ(KeeperThreads(), 0u);
    EXPECT_EQ(HostWin32_ModuleReferences(), 0) << "the keeper ended without giving its reference up";

    HostWin32_FailModuleReferences(1);
    EXPECT_EQ(OSPM_KeepAwakeBegin(OSPM_KEEP_SYSTEM, L"Working"), nullptr);
    EXPECT_EQ(KeeperThreads(), 0u);
    EXPECT_EQ(HostWin32_ModuleReferences(), 0);
    TakeCalls();
}

}  // namespace

// SPDX-License-Identifier: MIT
// Unloading OSPowerMgr.dll at run time with keep-awake requests outstanding:
// a power request and a fallback request held by the keeper thread, which
// keeps the DLL loaded until it ends.
#include <gtest/gtest.h>

#include <windows.h>

#include <OSPowerMgrC.h>

#include "HookShimControl.h"
#include "HookShimKeepAwake.h"
#include "ImportPatch.h"

namespace {

typedef OSPM_KeepAwake*(OSPM_CALL* BeginFn)(unsigned int, const wchar_t*);
typedef void(OSPM_CALL* EndFn)(OSPM_KeepAwake*);

template <typename To, typename From>
To FunctionCast(From function) {
    return reinterpret_cast<To>(reinterpret_cast<void*>(function));
}

TEST(KeepAwakeUnload, TheKeeperKeepsTheDllUntilItEndsAndTheUnloadClearsWhatIsLeft) {
    HMODULE module = LoadLibraryW(L"OSPowerMgr.dll");
    ASSERT_NE(module, nullptr);
    // The DLL was built without the shim: route its calls through it.
    ASSERT_NE(ImportPatch_Replace(module, "kernel32.dll", "GetProcAddress",
                                  FunctionCast<FARPROC>(&HookShim_GetProcAddress)),
              nullptr);
    ASSERT_NE(ImportPatch_Replace(module, "kernel32.dll", "SetThreadExecutionState",
                                  FunctionCast<FARPROC>(&HookShim_SetThreadExecutionState)),
              nullptr);
    ASSERT_NE(ImportPatch_Replace(module, "kernel32.dll", "CloseHandle",
                                  FunctionCast<FARPROC>(&HookShim_CloseHandle)),
              nullptr);
    const auto begin = FunctionCast<BeginFn>(GetProcAddress(module, "OSPM_KeepAwakeBegin"));
    const auto end = FunctionCast<EndFn>(GetProcAddress(module, "OSPM_KeepAwakeEnd"));
    ASSERT_NE(begin, nullptr);
    ASSERT_NE(end, nullptr);

    HookShim_SetPowerRequests(EPowerRequests::kSimulated);
    ASSERT_NE(begin(OSPM_KEEP_DISPLAY, L"Unload test"), nullptr);
    HookShim_SetPowerRequests(EPowerRequests::kFailLikeWine);
    OSPM_KeepAwake* const fallback = begin(OSPM_KEEP_SYSTEM, L"Unload test");
    ASSERT_NE(fallback, nullptr);
    HookShim_SetPowerRequests(EPowerRequests::kSimulated);
    ASSERT_EQ(HookShim_OpenPowerRequests(), 1u);
    ASSERT_EQ(HookShim_HeldExecutionState(), static_cast<EXECUTION_STATE>(ES_SYSTEM_REQUIRED));
    const std::vector<DWORD> keepers = HookShim_ExecutionStateThreads();
    ASSERT_EQ(keepers.size(), 1u);
    HANDLE keeper = OpenThread(SYNCHRONIZE, FALSE, keepers[0]);
    ASSERT_NE(keeper, nullptr);
    HookShim_ClearKeepAwakeCalls();

    // The keeper holds a reference on the DLL: the client's FreeLibrary
    // leaves it loaded, the keeper holding its state, nothing cleared.
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(GetModuleHandleW(L"OSPowerMgr.dll"), module) << "unloaded under the running keeper";
    EXPECT_EQ(WaitForSingleObject(keeper, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(HookShim_HeldExecutionState(), static_cast<EXECUTION_STATE>(ES_SYSTEM_REQUIRED));
    EXPECT_TRUE(HookShim_KeepAwakeCalls().empty()) << "a request was cleared while the DLL stayed";

    // A client that takes the DLL again ends the fallback request: the
    // keeper ends of itself, giving its reference up.
    ASSERT_EQ(LoadLibraryW(L"OSPowerMgr.dll"), module);
    end(fallback);
    EXPECT_EQ(WaitForSingleObject(keeper, 10000), WAIT_OBJECT_0) << "the keeper thread has not ended";
    CloseHandle(keeper);
    EXPECT_EQ(HookShim_HeldExecutionState(), 0u);
    HookShim_ClearKeepAwakeCalls();

    // Its last FreeLibrary unloads it: the power request left is cleared
    // and closed there.
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(GetModuleHandleW(L"OSPowerMgr.dll"), nullptr);
    std::vector<SKeepAwakeCall> calls = HookShim_KeepAwakeCalls();
    ASSERT_EQ(calls.size(), 3u) << "the power request's two types cleared, and the request closed";
    EXPECT_EQ(calls[0].m_Kind, SKeepAwakeCall::kClear);
    EXPECT_EQ(calls[0].m_Value, static_cast<DWORD>(PowerRequestDisplayRequired));
    EXPECT_EQ(calls[1].m_Kind, SKeepAwakeCall::kClear);
    EXPECT_EQ(calls[1].m_Value, static_cast<DWORD>(PowerRequestSystemRequired));
    EXPECT_EQ(calls[2].m_Kind, SKeepAwakeCall::kClose);
    EXPECT_EQ(HookShim_OpenPowerRequests(), 0u);

    // The process lives on, and a fresh load starts afresh.
    module = LoadLibraryW(L"OSPowerMgr.dll");
    ASSERT_NE(module, nullptr);
    const auto again = FunctionCast<BeginFn>(GetProcAddress(module, "OSPM_KeepAwakeBegin"));
    const auto endAgain = FunctionCast<EndFn>(GetProcAddress(module, "OSPM_KeepAwakeEnd"));
    OSPM_KeepAwake* request = again(OSPM_KEEP_SYSTEM, L"Unload test");
    EXPECT_NE(request, nullptr);
    endAgain(request);
    EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace

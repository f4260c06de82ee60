// SPDX-License-Identifier: MIT
// Unloading OSPowerMgr.dll with the keeper thread running: the keeper holds
// a reference on the DLL, so the unload waits for it to end of itself (with
// FreeLibraryAndExitThread) rather than terminating it under the loader lock.
#include <gtest/gtest.h>

#include <windows.h>

#include <mutex>
#include <vector>

#include <OSPowerMgrC.h>

#include "ImportPatch.h"

namespace {

typedef OSPM_KeepAwake*(OSPM_CALL* BeginFn)(unsigned int, const wchar_t*);
typedef void(OSPM_CALL* EndFn)(OSPM_KeepAwake*);

template <typename To, typename From>
To FunctionCast(From function) {
    return reinterpret_cast<To>(reinterpret_cast<void*>(function));
}

struct SThreadCall {
    bool m_Terminate;  // else a wait
    HANDLE m_Handle;
    DWORD m_Timeout;
    DWORD m_Result;
};
std::mutex g_Mutex;
std::vector<SThreadCall> g_Calls;

BOOL WINAPI RecordingTerminateThread(HANDLE thread, DWORD code) {
    const BOOL ended = TerminateThread(thread, code);
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Calls.push_back({true, thread, 0, 0});
    return ended;
}

DWORD WINAPI RecordingWaitForSingleObject(HANDLE object, DWORD timeout) {
    const DWORD result = WaitForSingleObject(object, timeout);
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Calls.push_back({false, object, timeout, result});
    return result;
}

TEST(KeepAwakeUnload, TheKeeperIsNeverTerminatedItEndsOfItselfBeforeTheUnload) {
    HMODULE module = LoadLibraryW(L"OSPowerMgr.dll");
    ASSERT_NE(module, nullptr);
    ASSERT_NE(ImportPatch_Replace(module, "kernel32.dll", "TerminateThread",
                                  FunctionCast<FARPROC>(&RecordingTerminateThread)),
              nullptr);
    ASSERT_NE(ImportPatch_Replace(module, "kernel32.dll", "WaitForSingleObject",
                                  FunctionCast<FARPROC>(&RecordingWaitForSingleObject)),
              nullptr);
    const auto begin = FunctionCast<BeginFn>(GetProcAddress(module, "OSPM_KeepAwakeBegin"));
    const auto end = FunctionCast<EndFn>(GetProcAddress(module, "OSPM_KeepAwakeEnd"));
    ASSERT_NE(begin, nullptr);
    ASSERT_NE(end, nullptr);
    // Wine refuses power requests: the keeper thread holds this one.
    OSPM_KeepAwake* const request = begin(OSPM_KEEP_SYSTEM, L"Unload wait test");
    ASSERT_NE(request, nullptr);
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        g_Calls.clear();
    }
    ASSERT_TRUE(FreeLibrary(module));
    ASSERT_EQ(GetModuleHandleW(L"OSPowerMgr.dll"), module) << "unloaded under the running keeper";
    ASSERT_EQ(LoadLibraryW(L"OSPowerMgr.dll"), module);
    end(request);
    ASSERT_TRUE(FreeLibrary(module));
    ASSERT_EQ(GetModuleHandleW(L"OSPowerMgr.dll"), nullptr);

    std::lock_guard<std::mutex> lock(g_Mutex);
    for (const SThreadCall& call : g_Calls) EXPECT_FALSE(call.m_Terminate) << "the keeper was terminated";
}

}  // namespace

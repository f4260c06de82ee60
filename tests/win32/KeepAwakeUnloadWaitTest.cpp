// SPDX-License-Identifier: MIT
// Unloading OSPowerMgr.dll with the keeper thread running: TerminateThread
// only starts the thread's end, so the unload waits (briefly) until it has
// ended before the module's code may go.
#include <gtest/gtest.h>

#include <windows.h>

#include <mutex>
#include <vector>

#include <OSPowerMgrC.h>

#include "ImportPatch.h"

namespace {

typedef OSPM_KeepAwake*(OSPM_CALL* BeginFn)(unsigned int, const wchar_t*);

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

TEST(KeepAwakeUnload, UnloadingWaitsBrieflyForTheKeeperItTerminated) {
    HMODULE module = LoadLibraryW(L"OSPowerMgr.dll");
    ASSERT_NE(module, nullptr);
    ASSERT_NE(ImportPatch_Replace(module, "kernel32.dll", "TerminateThread",
                                  FunctionCast<FARPROC>(&RecordingTerminateThread)),
              nullptr);
    ASSERT_NE(ImportPatch_Replace(module, "kernel32.dll", "WaitForSingleObject",
                                  FunctionCast<FARPROC>(&RecordingWaitForSingleObject)),
              nullptr);
    const auto begin = FunctionCast<BeginFn>(GetProcAddress(module, "OSPM_KeepAwakeBegin"));
    ASSERT_NE(begin, nullptr);
    // Wine refuses power requests: the keeper thread holds this one.
    ASSERT_NE(begin(OSPM_KEEP_SYSTEM, L"Unload wait test"), nullptr);
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        g_Calls.clear();
    }
    ASSERT_TRUE(FreeLibrary(module));
    ASSERT_EQ(GetModuleHandleW(L"OSPowerMgr.dll"), nullptr);

    std::lock_guard<std::mutex> lock(g_Mutex);
    ASSERT_FALSE(g_Calls.empty()) << "the unload neither terminated nor waited for a thread";
    ASSERT_TRUE(g_Calls[0].m_Terminate) << "the keeper was not terminated";
    const HANDLE keeper = g_Calls[0].m_Handle;
    ASSERT_EQ(g_Calls.size(), 2u) << "the unload did not wait for the keeper it terminated";
    EXPECT_FALSE(g_Calls[1].m_Terminate);
    EXPECT_EQ(g_Calls[1].m_Handle, keeper) << "the wait was for another object";
    EXPECT_NE(g_Calls[1].m_Timeout, INFINITE) << "the wait under the loader lock has no bound";
    EXPECT_LE(g_Calls[1].m_Timeout, 1000u) << "the wait under the loader lock is over a second";
    EXPECT_EQ(g_Calls[1].m_Result, WAIT_OBJECT_0) << "the keeper had not ended when the unload went on";
}

}  // namespace

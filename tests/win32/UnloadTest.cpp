// Loading and unloading OSPowerMgr.dll at run time, as a plug-in host does.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>

#include <OSPowerMgrTypes.h>

#include "ImportPatch.h"
#include "WindowThread.h"

namespace {

using RegisterFn = bool (*)(OS_POWERMMGR_CALLBACK);
const char kRegister[] =
    "_ZN11COSPowerMgr34OS_PowerMgr_RegisterForSystemPowerEPFv25_OS_POWERMMGR_STATUS_TYPEmE";
const char kSingleton[] = "_ZN9CPowerMgr10m_PowerMgrE";

std::atomic<int> s_Heard{0};
void OnPower(_OS_POWERMMGR_STATUS_TYPE, unsigned long) { ++s_Heard; }

std::atomic<int> s_LowerCalls{0};
LRESULT CALLBACK LowerHook(int nCode, WPARAM wParam, LPARAM lParam) {
    ++s_LowerCalls;
    return CallNextHookEx(nullptr, nCode, wParam, lParam);
}

// What the DLL asks of the suspend/resume notification calls, seen through
// its import of GetProcAddress.
typedef HPOWERNOTIFY(WINAPI* RegisterNotifyFn)(HANDLE, DWORD);
typedef BOOL(WINAPI* UnregisterNotifyFn)(HPOWERNOTIFY);
RegisterNotifyFn s_RealRegister = nullptr;
UnregisterNotifyFn s_RealUnregister = nullptr;
HWND s_NotifyWindow = nullptr;
HPOWERNOTIFY s_Registered = nullptr;
HPOWERNOTIFY s_Withdrawn = nullptr;

HPOWERNOTIFY WINAPI RecordRegister(HANDLE recipient, DWORD flags) {
    s_NotifyWindow = static_cast<HWND>(recipient);
    s_Registered = s_RealRegister(recipient, flags);
    return s_Registered;
}
BOOL WINAPI RecordUnregister(HPOWERNOTIFY handle) {
    s_Withdrawn = handle;
    return s_RealUnregister(handle);
}
template <typename To, typename From>
To FunctionCast(From function) {
    return reinterpret_cast<To>(reinterpret_cast<void*>(function));
}
FARPROC WINAPI RecordingGetProcAddress(HMODULE module, LPCSTR name) {
    const FARPROC real = GetProcAddress(module, name);
    if (real != nullptr && std::strcmp(name, "RegisterSuspendResumeNotification") == 0) {
        s_RealRegister = FunctionCast<RegisterNotifyFn>(real);
        return FunctionCast<FARPROC>(&RecordRegister);
    }
    if (real != nullptr && std::strcmp(name, "UnregisterSuspendResumeNotification") == 0) {
        s_RealUnregister = FunctionCast<UnregisterNotifyFn>(real);
        return FunctionCast<FARPROC>(&RecordUnregister);
    }
    return real;
}

TEST(Unload, LoadingAndUnloadingCreatesNothingAndTracesNothing) {
    testing::internal::CaptureStderr();
    HMODULE module = LoadLibraryW(L"OSPowerMgr.dll");
    ASSERT_NE(module, nullptr);
    auto* singleton = reinterpret_cast<void**>(GetProcAddress(module, kSingleton));
    ASSERT_NE(singleton, nullptr);
    EXPECT_EQ(*singleton, nullptr);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(GetModuleHandleW(L"OSPowerMgr.dll"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Unload, UnloadingWithARegistrationLeftTakesTheHookAlong) {
    CWindowThread gui;
    gui.Run([] {
        ASSERT_NE(SetWindowsHookExW(WH_CALLWNDPROC, LowerHook, nullptr, GetCurrentThreadId()),
                  nullptr);
        HMODULE module = LoadLibraryW(L"OSPowerMgr.dll");
        ASSERT_NE(module, nullptr);
        ASSERT_NE(ImportPatch_Replace(module, "kernel32.dll", "GetProcAddress",
                                      FunctionCast<FARPROC>(&RecordingGetProcAddress)),
                  nullptr);
        auto registerFn = reinterpret_cast<RegisterFn>(
            reinterpret_cast<void*>(GetProcAddress(module, kRegister)));
        ASSERT_NE(registerFn, nullptr);
        ASSERT_TRUE(registerFn(OnPower));
    });
    BroadcastPower(4);
    EXPECT_EQ(s_Heard, 1);
    ASSERT_NE(s_Registered, nullptr) << "the DLL registered its window for suspend/resume";
    EXPECT_TRUE(IsWindow(s_NotifyWindow));
    gui.Run([] {
        testing::internal::CaptureStderr();
        HMODULE module = GetModuleHandleW(L"OSPowerMgr.dll");
        ASSERT_NE(module, nullptr);
        EXPECT_TRUE(FreeLibrary(module));  // the registration is never withdrawn
        EXPECT_EQ(GetModuleHandleW(L"OSPowerMgr.dll"), nullptr);
        testing::internal::GetCapturedStderr();
    });
    // Messages to the thread would now run a hook in unmapped code.
    s_LowerCalls = 0;
    SendMessageW(gui.MessageOnly(), WM_NULL, 0, 0);
    BroadcastPower(18);
    EXPECT_GE(s_LowerCalls, 2) << "the hooks below still get every message";
    EXPECT_EQ(s_Heard, 1);
    EXPECT_EQ(s_Withdrawn, s_Registered) << "the notification was withdrawn with its handle";
    EXPECT_FALSE(IsWindow(s_NotifyWindow)) << "the window went with the DLL";
}

}  // namespace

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
// Parts of the exported names, each in one export only: GCC and MSVC
// decorate the names differently, the export-table test pins GCC's.
const char kRegister[] = "OS_PowerMgr_RegisterForSystemPower";
const char kSingleton[] = "m_PowerMgr";

// The address of the module's one export whose name contains `part`.
FARPROC FindExport(HMODULE module, const char* part) {
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (entry.VirtualAddress == 0) return nullptr;
    const auto* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    const char* found = nullptr;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        const char* name = reinterpret_cast<const char*>(base + names[i]);
        if (std::strstr(name, part) == nullptr) continue;
        if (found != nullptr) return nullptr;  // ambiguous: not the export meant
        found = name;
    }
    return found != nullptr ? GetProcAddress(module, found) : nullptr;
}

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
    auto* singleton = reinterpret_cast<void**>(FindExport(module, kSingleton));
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
            reinterpret_cast<void*>(FindExport(module, kRegister)));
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

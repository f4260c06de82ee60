// SPDX-License-Identifier: MIT
// Host stand-in for a module's reference on itself (see HostWin32.h).
#include <cstdint>
#include <mutex>

#include "HostWin32Internal.h"

namespace {

std::mutex g_Mutex;
int g_References = 0;
int g_FailReferences = 0;
HMODULE const kLibrary = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0xB200));

}  // namespace

bool HostWin32Module_FreeLibrary(HMODULE module, BOOL* result) {
    if (module != kLibrary) return false;
    std::lock_guard<std::mutex> lock(g_Mutex);
    *result = g_References > 0 ? TRUE : FALSE;
    if (g_References > 0) --g_References;
    return true;
}

extern "C" {

BOOL WINAPI GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule) {
    if (phModule == nullptr) return FALSE;
    *phModule = nullptr;
    if (dwFlags != GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS || lpModuleName == nullptr) return FALSE;
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (g_FailReferences > 0) {
        --g_FailReferences;
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    ++g_References;
    *phModule = kLibrary;
    return TRUE;
}

void WINAPI FreeLibraryAndExitThread(HMODULE hLibModule, DWORD dwExitCode) {
    BOOL freed = FALSE;
    HostWin32Module_FreeLibrary(hLibModule, &freed);
    throw SHostWin32ThreadExit{dwExitCode};
}

void HostWin32_EndThisThread(void) { throw SHostWin32ThreadExit{0}; }

int HostWin32_ModuleReferences(void) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_References;
}

void HostWin32_FailModuleReferences(int count) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_FailReferences = count < 0 ? 0 : count;
}

}  // extern "C"

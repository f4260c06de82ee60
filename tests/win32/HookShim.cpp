#include "HookShimControl.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace {
std::mutex g_Mutex;
std::vector<std::pair<HHOOK, DWORD>> g_Live;
int g_FailInstalls = 0;
int g_FailedUnhooks = 0;
std::atomic<long> g_PassedOn{0};
std::atomic<LRESULT> g_LastResult{0};
}  // namespace

HHOOK WINAPI HookShim_SetWindowsHookExW(int idHook, HOOKPROC proc, HINSTANCE module, DWORD thread) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (g_FailInstalls > 0) {
        --g_FailInstalls;
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HHOOK hook = SetWindowsHookExW(idHook, proc, module, thread);
    if (hook != nullptr) g_Live.emplace_back(hook, thread);
    return hook;
}

LRESULT WINAPI HookShim_CallNextHookEx(HHOOK hook, int nCode, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = CallNextHookEx(hook, nCode, wParam, lParam);
    ++g_PassedOn;
    g_LastResult = result;
    return result;
}

BOOL WINAPI HookShim_UnhookWindowsHookEx(HHOOK hook) {
    const BOOL removed = UnhookWindowsHookEx(hook);
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (!removed) ++g_FailedUnhooks;
    g_Live.erase(std::remove_if(g_Live.begin(), g_Live.end(),
                                [&](const std::pair<HHOOK, DWORD>& live) { return live.first == hook; }),
                 g_Live.end());
    return removed;
}

size_t HookShim_LiveHooks() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Live.size();
}

size_t HookShim_LiveHooksOn(DWORD thread) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return static_cast<size_t>(std::count_if(g_Live.begin(), g_Live.end(),
                                             [&](const std::pair<HHOOK, DWORD>& live) {
                                                 return live.second == thread;
                                             }));
}

void HookShim_FailInstalls(int count) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_FailInstalls = count < 0 ? 0 : count;
}

long HookShim_PassedOn() { return g_PassedOn; }

LRESULT HookShim_LastPassedOnResult() { return g_LastResult; }

int HookShim_FailedUnhooks() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_FailedUnhooks;
}

// Host stand-in for the Win32 window-hook machinery (see HostWin32.h).
#include "HostWin32.h"
#include "HostWin32Notify.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwctype>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

struct HookRec {
    HOOKPROC proc;
    DWORD thread;
    std::atomic<bool> removed{false};
};
using HookPtr = std::shared_ptr<HookRec>;

struct SentMessage {
    CWPSTRUCT record;
    LRESULT result = 0;
    bool done = false;
};

struct ThreadState {
    DWORD id = 0;
    std::vector<HookPtr> hooks;  // newest first
    std::deque<SentMessage*> inbox;
    std::deque<HWND> closeRequests;  // posted WM_CLOSE, handled by the message loop
    bool quit = false;
};

// One lock and one condition for the whole layer: it is a test driver, and
// simple beats fast here.
std::mutex g_Mutex;
std::condition_variable g_Changed;
std::map<DWORD, ThreadState*> g_Threads;
std::map<HHOOK, HookPtr> g_Hooks;
std::uintptr_t g_NextHook = 0x1000;
std::atomic<DWORD> g_NextThreadId{0x100};
int g_FailInstalls = 0;
// Message-only windows and their threads; handles only grow, so the map's
// order is their creation order.
std::map<HWND, DWORD> g_Windows;
std::uintptr_t g_NextWindow = 0x7000;
std::map<HANDLE, DWORD> g_ThreadHandles;
std::uintptr_t g_NextHandle = 0x3000;
std::vector<HOSTWIN32_POWER_REGISTRATION> g_PowerRegistrations;  // all, oldest first
std::map<HPOWERNOTIFY, size_t> g_LivePowerRegistrations;        // handle -> index
std::uintptr_t g_NextPowerNotify = 0x9000;
bool g_HideSuspendResume = false;
int g_FailWindowCreations = 0;
int g_FailPowerRegistrations = 0;
bool g_DenyOpenThread = false;
int g_FailDuplicateHandles = 0;
size_t g_StrayWindowCalls = 0;
size_t g_StrayWithdrawals = 0;
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2));
HMODULE const kUser32 = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0xB000));

// The chain being run on this thread, innermost last, so that CallNextHookEx
// knows where it is.
struct ChainFrame {
    std::vector<HookPtr> chain;
    size_t pos;
};
thread_local std::vector<ChainFrame*> t_Frames;
thread_local LRESULT t_LastNextResult = 0;

void DropThread(ThreadState* state);

struct ThreadSlot {
    ThreadState* state = nullptr;
    ~ThreadSlot() {
        if (state != nullptr) DropThread(state);
    }
};
thread_local ThreadSlot t_Slot;

ThreadState& CurrentThread() {
    if (t_Slot.state == nullptr) {
        auto* state = new ThreadState;
        state->id = g_NextThreadId.fetch_add(1);
        std::lock_guard<std::mutex> lock(g_Mutex);
        g_Threads[state->id] = state;
        t_Slot.state = state;
    }
    return *t_Slot.state;
}

// A thread that ends takes its hooks and windows with it, and nobody waits
// on it any more.
void DropThread(ThreadState* state) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    for (auto it = g_Windows.begin(); it != g_Windows.end();) {
        it = it->second == state->id ? g_Windows.erase(it) : std::next(it);
    }
    for (auto& hook : state->hooks) {
        hook->removed = true;
        for (auto it = g_Hooks.begin(); it != g_Hooks.end(); ++it) {
            if (it->second == hook) {
                g_Hooks.erase(it);
                break;
            }
        }
    }
    for (SentMessage* msg : state->inbox) msg->done = true;
    g_Threads.erase(state->id);
    delete state;
    g_Changed.notify_all();
}

LRESULT RunChainFrom(ChainFrame& frame, size_t from, int nCode, WPARAM wParam, LPARAM lParam) {
    for (size_t i = from; i < frame.chain.size(); ++i) {
        if (frame.chain[i]->removed) continue;
        const size_t saved = frame.pos;
        frame.pos = i;
        const LRESULT result = frame.chain[i]->proc(nCode, wParam, lParam);
        frame.pos = saved;
        return result;
    }
    return 0;
}

// Runs this thread's hooks for one message, as the platform does before the
// window procedure sees it. The hook's wParam tells whether this thread sent it.
LRESULT DispatchHere(CWPSTRUCT record, bool sentHere) {
    ChainFrame frame;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        frame.chain = CurrentThread().hooks;
    }
    frame.pos = 0;
    t_Frames.push_back(&frame);
    const LRESULT result = RunChainFrom(frame, 0, HC_ACTION, sentHere ? 1 : 0, reinterpret_cast<LPARAM>(&record));
    t_Frames.pop_back();
    return result;
}

// Takes and handles one waiting message; false when none waits.
bool DispatchOne(ThreadState& self) {
    SentMessage* msg = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        if (self.inbox.empty()) return false;
        msg = self.inbox.front();
        self.inbox.pop_front();
    }
    const LRESULT result = DispatchHere(msg->record, false);
    std::lock_guard<std::mutex> lock(g_Mutex);
    msg->result = result;
    msg->done = true;
    g_Changed.notify_all();
    return true;
}

// Handles one posted WM_CLOSE; false when none waits.
bool CloseOne(ThreadState& self) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (self.closeRequests.empty()) return false;
    const HWND hwnd = self.closeRequests.front();
    self.closeRequests.pop_front();
    auto it = g_Windows.find(hwnd);
    if (it != g_Windows.end() && it->second == self.id) g_Windows.erase(it);
    return true;
}

HPOWERNOTIFY WINAPI HostRegisterSuspendResumeNotification(HANDLE recipient, DWORD flags) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (g_FailPowerRegistrations > 0) {
        --g_FailPowerRegistrations;
        return nullptr;
    }
    HOSTWIN32_POWER_REGISTRATION registration;
    registration.window = static_cast<HWND>(recipient);
    registration.flags = flags;
    registration.handle = reinterpret_cast<HPOWERNOTIFY>(g_NextPowerNotify++);
    registration.withdrawn = FALSE;
    g_LivePowerRegistrations[registration.handle] = g_PowerRegistrations.size();
    g_PowerRegistrations.push_back(registration);
    return registration.handle;
}

BOOL WINAPI HostUnregisterSuspendResumeNotification(HPOWERNOTIFY handle) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    auto it = g_LivePowerRegistrations.find(handle);
    if (it == g_LivePowerRegistrations.end()) {
        ++g_StrayWithdrawals;
        return FALSE;
    }
    g_PowerRegistrations[it->second].withdrawn = TRUE;
    g_LivePowerRegistrations.erase(it);
    return TRUE;
}

bool SameNameIgnoringCase(const wchar_t* a, const wchar_t* b) {
    for (; *a != 0 && *b != 0; ++a, ++b) {
        if (std::towlower(static_cast<wint_t>(*a)) != std::towlower(static_cast<wint_t>(*b))) {
            return false;
        }
    }
    return *a == *b;
}

}  // namespace

extern "C" {

DWORD WINAPI GetCurrentThreadId(void) { return CurrentThread().id; }

HHOOK WINAPI SetWindowsHookExW(int idHook, HOOKPROC lpfn, HINSTANCE, DWORD dwThreadId) {
    CurrentThread();
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (g_FailInstalls > 0) {
        --g_FailInstalls;
        return nullptr;
    }
    auto target = g_Threads.find(dwThreadId);
    if (idHook != WH_CALLWNDPROC || lpfn == nullptr || target == g_Threads.end()) return nullptr;
    auto hook = std::make_shared<HookRec>();
    hook->proc = lpfn;
    hook->thread = dwThreadId;
    auto handle = reinterpret_cast<HHOOK>(g_NextHook++);
    g_Hooks[handle] = hook;
    auto& hooks = target->second->hooks;
    hooks.insert(hooks.begin(), hook);
    return handle;
}

LRESULT WINAPI CallNextHookEx(HHOOK, int nCode, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (!t_Frames.empty()) {
        ChainFrame& frame = *t_Frames.back();
        result = RunChainFrom(frame, frame.pos + 1, nCode, wParam, lParam);
    }
    t_LastNextResult = result;
    return result;
}

BOOL WINAPI UnhookWindowsHookEx(HHOOK hhk) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    auto it = g_Hooks.find(hhk);
    if (it == g_Hooks.end()) return 0;
    HookPtr hook = it->second;
    g_Hooks.erase(it);
    hook->removed = true;
    auto owner = g_Threads.find(hook->thread);
    if (owner != g_Threads.end()) {
        auto& hooks = owner->second->hooks;
        hooks.erase(std::remove(hooks.begin(), hooks.end(), hook), hooks.end());
    }
    return 1;
}

HWND WINAPI CreateWindowExW(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND hWndParent,
                            HMENU, HINSTANCE, LPVOID) {
    const DWORD self = CurrentThread().id;
    if (hWndParent != HWND_MESSAGE) return nullptr;
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (g_FailWindowCreations > 0) {
        --g_FailWindowCreations;
        return nullptr;
    }
    auto hwnd = reinterpret_cast<HWND>(g_NextWindow++);
    g_Windows[hwnd] = self;
    return hwnd;
}

BOOL WINAPI DestroyWindow(HWND hWnd) {
    const DWORD self = CurrentThread().id;
    std::lock_guard<std::mutex> lock(g_Mutex);
    auto it = g_Windows.find(hWnd);
    if (it == g_Windows.end() || it->second != self) {  // gone, or not ours to destroy
        ++g_StrayWindowCalls;
        return FALSE;
    }
    g_Windows.erase(it);
    return TRUE;
}

BOOL WINAPI IsWindow(HWND hWnd) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Windows.count(hWnd) != 0 ? TRUE : FALSE;
}

BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM, LPARAM) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    auto it = g_Windows.find(hWnd);
    if (it == g_Windows.end()) {
        ++g_StrayWindowCalls;
        return FALSE;
    }
    auto owner = g_Threads.find(it->second);
    if (owner == g_Threads.end()) return FALSE;
    if (Msg == WM_CLOSE) owner->second->closeRequests.push_back(hWnd);  // nothing else is handled
    g_Changed.notify_all();
    return TRUE;
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
    if (lpModuleName == nullptr || !SameNameIgnoringCase(lpModuleName, L"user32.dll")) {
        return nullptr;
    }
    return kUser32;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    if (lpProcName == nullptr) return nullptr;
    if (hModule != kUser32) return HostWin32Notify_ModuleProc(hModule, lpProcName);
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        if (g_HideSuspendResume) return nullptr;
    }
    if (!HostWin32Notify_SuspendResumeHidden()) {
        if (std::strcmp(lpProcName, "RegisterSuspendResumeNotification") == 0) {
            return HostWin32_AsFarProc(&HostRegisterSuspendResumeNotification);
        }
        if (std::strcmp(lpProcName, "UnregisterSuspendResumeNotification") == 0) {
            return HostWin32_AsFarProc(&HostUnregisterSuspendResumeNotification);
        }
    }
    return HostWin32Notify_User32Proc(lpProcName);
}

HANDLE WINAPI OpenThread(DWORD dwDesiredAccess, BOOL, DWORD dwThreadId) {
    CurrentThread();
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (g_DenyOpenThread) return nullptr;
    if (dwDesiredAccess != SYNCHRONIZE || g_Threads.count(dwThreadId) == 0) return nullptr;
    auto handle = reinterpret_cast<HANDLE>(g_NextHandle++);
    g_ThreadHandles[handle] = dwThreadId;
    return handle;
}

HANDLE WINAPI GetCurrentProcess(void) { return kCurrentProcess; }

HANDLE WINAPI GetCurrentThread(void) { return kCurrentThread; }

BOOL WINAPI DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle,
                            HANDLE hTargetProcessHandle, LPHANDLE lpTargetHandle,
                            DWORD dwDesiredAccess, BOOL, DWORD dwOptions) {
    const DWORD self = CurrentThread().id;
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (g_FailDuplicateHandles > 0) {
        --g_FailDuplicateHandles;
        return FALSE;
    }
    if (hSourceProcessHandle != kCurrentProcess || hTargetProcessHandle != kCurrentProcess ||
        hSourceHandle != kCurrentThread || lpTargetHandle == nullptr ||
        dwDesiredAccess != SYNCHRONIZE || dwOptions != 0) {
        return FALSE;
    }
    auto handle = reinterpret_cast<HANDLE>(g_NextHandle++);
    g_ThreadHandles[handle] = self;
    *lpTargetHandle = handle;
    return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    auto it = g_ThreadHandles.find(hHandle);
    if (it == g_ThreadHandles.end() || dwMilliseconds != 0) return 0xFFFFFFFFu;  // WAIT_FAILED
    // Thread identifiers are never reused here: an unknown one has ended.
    return g_Threads.count(it->second) == 0 ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_ThreadHandles.erase(hObject) != 0 ? TRUE : FALSE;
}

LRESULT HostWin32_SendMessage(DWORD threadId, HWND hwnd, UINT message, WPARAM wParam,
                              LPARAM lParam) {
    ThreadState& self = CurrentThread();
    CWPSTRUCT record{lParam, wParam, message, hwnd};
    if (threadId == self.id) return DispatchHere(record, true);

    SentMessage msg;
    msg.record = record;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        auto target = g_Threads.find(threadId);
        if (target == g_Threads.end()) return 0;
        target->second->inbox.push_back(&msg);
        g_Changed.notify_all();
    }
    // Like SendMessage, keep handling what others send us while we wait.
    for (;;) {
        while (DispatchOne(self)) {
        }
        std::unique_lock<std::mutex> lock(g_Mutex);
        if (msg.done) return msg.result;
        g_Changed.wait(lock, [&] { return msg.done || !self.inbox.empty(); });
        if (msg.done) return msg.result;
    }
}

int HostWin32_DispatchSentMessages(void) {
    ThreadState& self = CurrentThread();
    int handled = 0;
    while (DispatchOne(self)) ++handled;
    return handled;
}

void HostWin32_RunMessageLoop(void) {
    ThreadState& self = CurrentThread();
    for (;;) {
        while (DispatchOne(self) || CloseOne(self)) {
        }
        std::unique_lock<std::mutex> lock(g_Mutex);
        g_Changed.wait(lock, [&] {
            return self.quit || !self.inbox.empty() || !self.closeRequests.empty();
        });
        if (self.quit && self.inbox.empty() && self.closeRequests.empty()) {
            self.quit = false;
            return;
        }
    }
}

void HostWin32_PostQuit(DWORD threadId) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    auto target = g_Threads.find(threadId);
    if (target != g_Threads.end()) target->second->quit = true;
    g_Changed.notify_all();
}

void HostWin32_FailHookInstalls(int count) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_FailInstalls = count < 0 ? 0 : count;
}

size_t HostWin32_HooksOf(DWORD threadId, HOOKPROC* out, size_t capacity) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    auto target = g_Threads.find(threadId);
    if (target == g_Threads.end()) return 0;
    const auto& hooks = target->second->hooks;
    if (out == nullptr) return hooks.size();
    const size_t n = std::min(capacity, hooks.size());
    for (size_t i = 0; i < n; ++i) out[i] = hooks[i]->proc;
    return n;
}

size_t HostWin32_HookCount(void) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Hooks.size();
}

DWORD HostWin32_HookThread(HHOOK hhk) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    auto it = g_Hooks.find(hhk);
    return it == g_Hooks.end() ? 0 : it->second->thread;
}

LRESULT HostWin32_LastCallNextHookResult(void) { return t_LastNextResult; }

size_t HostWin32_WindowsOf(DWORD threadId, HWND* out, size_t capacity) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    size_t found = 0;
    for (const auto& window : g_Windows) {
        if (window.second != threadId) continue;
        if (out != nullptr && found < capacity) out[found] = window.first;
        ++found;
    }
    return out == nullptr ? found : std::min(found, capacity);
}

size_t HostWin32_OpenHandles(void) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_ThreadHandles.size();
}

void HostWin32_DenyOpenThread(BOOL deny) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_DenyOpenThread = deny != FALSE;
}

void HostWin32_FailDuplicateHandles(int count) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_FailDuplicateHandles = count < 0 ? 0 : count;
}

size_t HostWin32_StrayWindowCalls(void) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_StrayWindowCalls;
}

size_t HostWin32_StrayWithdrawals(void) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_StrayWithdrawals;
}

void HostWin32_HideSuspendResumeNotification(BOOL hide) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_HideSuspendResume = hide != FALSE;
}

void HostWin32_FailWindowCreations(int count) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_FailWindowCreations = count < 0 ? 0 : count;
}

void HostWin32_FailPowerRegistrations(int count) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_FailPowerRegistrations = count < 0 ? 0 : count;
}

size_t HostWin32_PowerRegistrations(HOSTWIN32_POWER_REGISTRATION* out, size_t capacity) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (out == nullptr) return g_PowerRegistrations.size();
    const size_t n = std::min(capacity, g_PowerRegistrations.size());
    std::copy_n(g_PowerRegistrations.begin(), n, out);
    return n;
}

}  // extern "C"

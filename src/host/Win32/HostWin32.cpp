// SPDX-License-Identifier: MIT
// Host stand-in for the Win32 window-hook machinery (see HostWin32.h).
#include "HostWin32.h"
#include "HostWin32Internal.h"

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
#include <string>
#include <vector>

namespace {

struct HookRec {
    int kind;  // WH_CALLWNDPROC or WH_GETMESSAGE
    HOOKPROC proc;
    DWORD thread;  // the thread it is bound to
    DWORD owner;   // the thread that installed it
    std::atomic<bool> removed{false};
};
using HookPtr = std::shared_ptr<HookRec>;

struct SentMessage {
    CWPSTRUCT record;
    LRESULT result = 0;
    bool done = false;
    bool notify = false;  // SendNotifyMessageW: nobody waits; freed once handled
};

struct ThreadState {
    DWORD id = 0;
    // Per kind (HookList), newest first: a chain is copied whole, so that
    // one kind's hooks cost the other kind's messages nothing.
    std::vector<HookPtr> hooks[2];
    std::deque<SentMessage*> inbox;
    std::deque<MSG> posted;  // PostMessageW, PostThreadMessageW
    bool quitPosted = false;  // PostQuitMessage
    int quitCode = 0;
    bool quit = false;  // HostWin32_PostQuit: the driver's loop returns
};

// The index of a hook kind in ThreadState::hooks.
size_t HookList(int kind) { return kind == WH_GETMESSAGE ? 1 : 0; }

struct WindowRec {
    DWORD thread;
    bool messageOnly;
    std::wstring title;
    WNDPROC proc = nullptr;  // null: a system class's window
    std::wstring className;  // of a registered class
    HINSTANCE instance = nullptr;
};

struct ClassRec {
    std::wstring name;
    HINSTANCE instance;
    WNDPROC proc;
};

// One lock and one condition for the whole layer: it is a test driver, and
// simple beats fast here.
// Never destroyed, as g_Changed: a thread may end after the exit's
// destructors (see g_Exited).
std::mutex& g_Mutex = *new std::mutex;
// Never destroyed: at process exit a thread may still wait on it in its
// message loop (Windows ends such threads first), and destroying a
// condition that has a waiter blocks the exit for good.
std::condition_variable& g_Changed = *new std::condition_variable;
std::map<DWORD, ThreadState*> g_Threads;
std::map<HHOOK, HookPtr> g_Hooks;
std::uintptr_t g_NextHook = 0x1000;
std::atomic<DWORD> g_NextThreadId{0x100};
int g_FailInstalls = 0;
// Message-only windows and their threads; handles only grow, so the map's
// order is their creation order.
std::map<HWND, WindowRec> g_Windows;
std::uintptr_t g_NextWindow = 0x7000;
std::vector<ClassRec> g_Classes;
int g_FailGetMessages = 0;
HOSTWIN32_SEAM_ACTION g_SeamAction = nullptr;
void* g_SeamContext = nullptr;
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
size_t g_StrayUnhooks = 0;
size_t g_StrayWithdrawals = 0;
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2));
HMODULE const kUser32 = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0xB000));

// Set by the exit's destructors before they destroy the maps above (this
// one is defined after them): a thread that ends later, as a thread pool's
// worker of a language runtime does at exit, leaves them alone.
bool g_Exited = false;
struct ExitMark {
    ~ExitMark() {
        std::lock_guard<std::mutex> lock(g_Mutex);
        g_Exited = true;
    }
} g_ExitMark;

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
    if (g_Exited) return;
    for (auto it = g_Windows.begin(); it != g_Windows.end();) {
        if (it->second.thread == state->id) {
            HostWin32Notify_WindowGone(it->first);
            it = g_Windows.erase(it);
        } else {
            it = std::next(it);
        }
    }
    // Its hooks go, and those it installed on other threads.
    for (auto it = g_Hooks.begin(); it != g_Hooks.end();) {
        HookPtr hook = it->second;
        if (hook->thread != state->id && hook->owner != state->id) {
            ++it;
            continue;
        }
        hook->removed = true;
        auto bound = g_Threads.find(hook->thread);
        if (bound != g_Threads.end()) {
            auto& hooks = bound->second->hooks[HookList(hook->kind)];
            hooks.erase(std::remove(hooks.begin(), hooks.end(), hook), hooks.end());
        }
        it = g_Hooks.erase(it);
    }
    for (SentMessage* msg : state->inbox) {
        if (msg->notify) {
            delete msg;
        } else {
            msg->done = true;
        }
    }
    g_Threads.erase(state->id);
    delete state;
    g_Changed.notify_all();
}

}  // namespace

void HostWin32_DropThisThread() {
    if (t_Slot.state == nullptr) return;
    DropThread(t_Slot.state);
    t_Slot.state = nullptr;
}

namespace {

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

// Runs this thread's hooks of one kind, newest first, as the platform does.
LRESULT RunHooks(int kind, WPARAM wParam, LPARAM lParam) {
    ChainFrame frame;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        frame.chain = CurrentThread().hooks[HookList(kind)];
    }
    frame.pos = 0;
    t_Frames.push_back(&frame);
    const LRESULT result = RunChainFrom(frame, 0, HC_ACTION, wParam, lParam);
    t_Frames.pop_back();
    return result;
}

// Runs this thread's WH_CALLWNDPROC hooks for one sent message, as the
// platform does before the window procedure sees it. The hook's wParam
// tells whether this thread sent it.
LRESULT DispatchHere(CWPSTRUCT record, bool sentHere) {
    const LRESULT hooked =
        RunHooks(WH_CALLWNDPROC, sentHere ? 1 : 0, reinterpret_cast<LPARAM>(&record));
    WNDPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        auto it = g_Windows.find(record.hwnd);
        if (it == g_Windows.end()) return hooked;
        proc = it->second.proc;
        if (proc == nullptr) {
            // A system class: WM_CLOSE destroys the window, as its default
            // handling does.
            if (record.message == WM_CLOSE) {
                HostWin32Notify_WindowGone(record.hwnd);
                g_Windows.erase(it);
            }
            return hooked;
        }
    }
    return proc(record.hwnd, record.message, record.wParam, record.lParam);
}

// With g_Mutex held: the registered class `name` of `instance`.
std::vector<ClassRec>::iterator FindClass(LPCWSTR name, HINSTANCE instance) {
    return std::find_if(g_Classes.begin(), g_Classes.end(), [&](const ClassRec& c) {
        return c.instance == instance && name != nullptr && c.name == name;
    });
}

// Takes and handles one message another thread is sending; false when none
// waits.
bool DispatchOne(ThreadState& self) {
    SentMessage* msg = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        if (self.inbox.empty()) return false;
        msg = self.inbox.front();
        self.inbox.pop_front();
    }
    const LRESULT result = DispatchHere(msg->record, false);
    if (msg->notify) {
        delete msg;
        return true;
    }
    std::lock_guard<std::mutex> lock(g_Mutex);
    msg->result = result;
    msg->done = true;
    g_Changed.notify_all();
    return true;
}

// Whether a posted message passes a GetMessageW/PeekMessageW filter.
bool Admits(const MSG& msg, HWND hwnd, UINT low, UINT high) {
    const HWND threadOnly = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));
    if (hwnd == threadOnly && msg.hwnd != nullptr) return false;
    if (hwnd != nullptr && hwnd != threadOnly && msg.hwnd != hwnd) return false;
    return (low == 0 && high == 0) || (msg.message >= low && msg.message <= high);
}

// With g_Mutex held: the first posted message the filter admits, or the
// quit message once nothing else is posted. Takes it out with `remove`.
// `takeQuit` false leaves every WM_QUIT where it is.
bool FindPosted(ThreadState& self, HWND hwnd, UINT low, UINT high, bool remove, MSG& out,
                bool takeQuit = true) {
    for (auto it = self.posted.begin(); it != self.posted.end(); ++it) {
        if (!Admits(*it, hwnd, low, high) || (!takeQuit && it->message == WM_QUIT)) continue;
        out = *it;
        if (remove) self.posted.erase(it);
        return true;
    }
    if (!takeQuit || !self.quitPosted || !self.posted.empty()) return false;
    if (!((low == 0 && high == 0) || (WM_QUIT >= low && WM_QUIT <= high))) return false;
    out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(self.quitCode), 0, 0, {0, 0}};
    if (remove) self.quitPosted = false;
    return true;
}

// Handles what is being sent, then looks for a posted message; the
// WH_GETMESSAGE hooks see it first. False when none is there.
bool PeekHere(ThreadState& self, MSG& out, HWND hwnd, UINT low, UINT high, bool remove,
              bool takeQuit = true) {
    while (DispatchOne(self)) {
    }
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        if (!FindPosted(self, hwnd, low, high, remove, out, takeQuit)) return false;
    }
    RunHooks(WH_GETMESSAGE, remove ? PM_REMOVE : PM_NOREMOVE, reinterpret_cast<LPARAM>(&out));
    return true;
}

// With g_Mutex held: puts a message in a thread's posted queue.
bool PostTo(DWORD threadId, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto owner = g_Threads.find(threadId);
    if (owner == g_Threads.end()) return false;
    owner->second->posted.push_back(MSG{hwnd, message, wParam, lParam, 0, {0, 0}});
    g_Changed.notify_all();
    return true;
}

// With g_Mutex held: the thread of a live window, 0 for none.
DWORD OwnerOf(HWND hwnd) {
    auto it = g_Windows.find(hwnd);
    return it == g_Windows.end() ? 0 : it->second.thread;
}

HPOWERNOTIFY WINAPI HostRegisterSuspendResumeNotification(HANDLE recipient, DWORD flags) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (g_FailPowerRegistrations > 0) {
        --g_FailPowerRegistrations;
        SetLastError(ERROR_INVALID_HANDLE);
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
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    auto target = g_Threads.find(dwThreadId);
    if ((idHook != WH_CALLWNDPROC && idHook != WH_GETMESSAGE) || lpfn == nullptr ||
        target == g_Threads.end()) {
        return nullptr;
    }
    auto hook = std::make_shared<HookRec>();
    hook->kind = idHook;
    hook->proc = lpfn;
    hook->thread = dwThreadId;
    hook->owner = CurrentThread().id;
    auto handle = reinterpret_cast<HHOOK>(g_NextHook++);
    g_Hooks[handle] = hook;
    auto& hooks = target->second->hooks[HookList(idHook)];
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
    if (it == g_Hooks.end()) {
        ++g_StrayUnhooks;
        return 0;
    }
    HookPtr hook = it->second;
    g_Hooks.erase(it);
    hook->removed = true;
    auto owner = g_Threads.find(hook->thread);
    if (owner != g_Threads.end()) {
        auto& hooks = owner->second->hooks[HookList(hook->kind)];
        hooks.erase(std::remove(hooks.begin(), hooks.end(), hook), hooks.end());
    }
    return 1;
}

HWND WINAPI CreateWindowExW(DWORD, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD, int, int,
                            int, int, HWND hWndParent, HMENU, HINSTANCE hInstance, LPVOID) {
    const DWORD self = CurrentThread().id;
    if (hWndParent != HWND_MESSAGE && hWndParent != nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (g_FailWindowCreations > 0) {
        --g_FailWindowCreations;
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return nullptr;
    }
    auto hwnd = reinterpret_cast<HWND>(g_NextWindow++);
    WindowRec window;
    window.thread = self;
    window.messageOnly = hWndParent == HWND_MESSAGE;
    window.title = lpWindowName != nullptr ? lpWindowName : L"";
    auto registered = FindClass(lpClassName, hInstance);
    if (registered != g_Classes.end()) {
        window.proc = registered->proc;
        window.className = registered->name;
        window.instance = hInstance;
    }
    g_Windows[hwnd] = window;
    return hwnd;
}

BOOL WINAPI DestroyWindow(HWND hWnd) {
    const DWORD self = CurrentThread().id;
    std::lock_guard<std::mutex> lock(g_Mutex);
    auto it = g_Windows.find(hWnd);
    if (it == g_Windows.end() || it->second.thread != self) {  // gone, or not ours to destroy
        ++g_StrayWindowCalls;
        return FALSE;
    }
    HostWin32Notify_WindowGone(hWnd);
    g_Windows.erase(it);
    return TRUE;
}

BOOL WINAPI IsWindow(HWND hWnd) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Windows.count(hWnd) != 0 ? TRUE : FALSE;
}

HWND WINAPI FindWindowExW(HWND hWndParent, HWND hWndChildAfter, LPCWSTR, LPCWSTR lpszWindow) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    const bool messageOnly = hWndParent == HWND_MESSAGE;
    auto it = hWndChildAfter == nullptr ? g_Windows.begin() : g_Windows.upper_bound(hWndChildAfter);
    for (; it != g_Windows.end(); ++it) {
        if (it->second.messageOnly != messageOnly) continue;
        if (lpszWindow == nullptr || it->second.title == lpszWindow) return it->first;
    }
    return nullptr;
}

DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    const DWORD thread = OwnerOf(hWnd);
    if (thread != 0 && lpdwProcessId != nullptr) *lpdwProcessId = GetCurrentProcessId();
    return thread;
}

BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    const DWORD self = CurrentThread().id;
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (hWnd == nullptr) return PostTo(self, nullptr, Msg, wParam, lParam) ? TRUE : FALSE;
    const DWORD owner = OwnerOf(hWnd);
    if (owner == 0) {
        ++g_StrayWindowCalls;
        return FALSE;
    }
    return PostTo(owner, hWnd, Msg, wParam, lParam) ? TRUE : FALSE;
}

BOOL WINAPI PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
    CurrentThread();
    std::lock_guard<std::mutex> lock(g_Mutex);
    return PostTo(idThread, nullptr, Msg, wParam, lParam) ? TRUE : FALSE;
}

void WINAPI PostQuitMessage(int nExitCode) {
    ThreadState& self = CurrentThread();
    std::lock_guard<std::mutex> lock(g_Mutex);
    self.quitPosted = true;
    self.quitCode = nExitCode;
    g_Changed.notify_all();
}

BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                         UINT wRemoveMsg) {
    if (lpMsg == nullptr) return FALSE;
    ThreadState& self = CurrentThread();
    return PeekHere(self, *lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0)
               ? TRUE
               : FALSE;
}

BOOL WINAPI GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    if (lpMsg == nullptr) return -1;
    ThreadState& self = CurrentThread();
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        if (g_FailGetMessages > 0) {
            --g_FailGetMessages;
            return -1;
        }
    }
    for (;;) {
        if (PeekHere(self, *lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true)) {
            return lpMsg->message == WM_QUIT ? FALSE : TRUE;
        }
        std::unique_lock<std::mutex> lock(g_Mutex);
        MSG unused;
        g_Changed.wait(lock, [&] {
            return !self.inbox.empty() ||
                   FindPosted(self, hWnd, wMsgFilterMin, wMsgFilterMax, false, unused);
        });
    }
}

LRESULT WINAPI DispatchMessageW(const MSG* lpMsg) {
    if (lpMsg == nullptr || lpMsg->hwnd == nullptr) return 0;
    const DWORD self = CurrentThread().id;
    WNDPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        auto it = g_Windows.find(lpMsg->hwnd);
        if (it == g_Windows.end() || it->second.thread != self) return 0;
        proc = it->second.proc;
        if (proc == nullptr) {
            // The system's classes destroy themselves on WM_CLOSE.
            if (lpMsg->message == WM_CLOSE) {
                HostWin32Notify_WindowGone(lpMsg->hwnd);
                g_Windows.erase(it);
            }
            return 0;
        }
    }
    return proc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* lpwcx) {
    if (lpwcx == nullptr || lpwcx->cbSize != sizeof(WNDCLASSEXW) || lpwcx->lpfnWndProc == nullptr ||
        lpwcx->lpszClassName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (FindClass(lpwcx->lpszClassName, lpwcx->hInstance) != g_Classes.end()) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    g_Classes.push_back(ClassRec{lpwcx->lpszClassName, lpwcx->hInstance, lpwcx->lpfnWndProc});
    return static_cast<ATOM>(0xC000 + g_Classes.size());
}

BOOL WINAPI UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    auto it = FindClass(lpClassName, hInstance);
    if (it == g_Classes.end()) return FALSE;
    for (const auto& window : g_Windows) {
        if (window.second.proc != nullptr && window.second.instance == hInstance &&
            window.second.className == it->name) {
            SetLastError(ERROR_CLASS_HAS_WINDOWS);
            return FALSE;
        }
    }
    g_Classes.erase(it);
    return TRUE;
}

LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM, LPARAM) {
    if (Msg == WM_CLOSE) DestroyWindow(hWnd);
    return 0;
}

BOOL WINAPI TranslateMessage(const MSG*) { return FALSE; }

LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    DWORD owner = 0;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        owner = OwnerOf(hWnd);
    }
    if (owner == 0) return 0;
    return HostWin32_SendMessage(owner, hWnd, Msg, wParam, lParam);
}

BOOL WINAPI SendNotifyMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    const DWORD self = CurrentThread().id;
    DWORD owner = 0;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        owner = OwnerOf(hWnd);
        if (owner == 0) return FALSE;
        if (owner != self) {
            auto target = g_Threads.find(owner);
            if (target == g_Threads.end()) return FALSE;
            auto* msg = new SentMessage;
            msg->record = CWPSTRUCT{lParam, wParam, Msg, hWnd};
            msg->notify = true;
            target->second->inbox.push_back(msg);
            g_Changed.notify_all();
            return TRUE;
        }
    }
    DispatchHere(CWPSTRUCT{lParam, wParam, Msg, hWnd}, true);
    return TRUE;
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
    HMODULE kernel32 = nullptr;
    if (HostWin32Power_GetModuleHandle(lpModuleName, &kernel32)) return kernel32;
    if (lpModuleName == nullptr || !SameNameIgnoringCase(lpModuleName, L"user32.dll")) {
        return nullptr;
    }
    return kUser32;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    if (lpProcName == nullptr) return nullptr;
    FARPROC power = nullptr;
    if (HostWin32Power_GetProcAddress(hModule, lpProcName, &power)) return power;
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
    DWORD created = 0;
    if (HostWin32Sync_WaitForSingleObject(hHandle, dwMilliseconds, &created)) return created;
    if (HostWin32Event_WaitForSingleObject(hHandle, dwMilliseconds, &created)) return created;
    std::lock_guard<std::mutex> lock(g_Mutex);
    auto it = g_ThreadHandles.find(hHandle);
    if (it == g_ThreadHandles.end() || dwMilliseconds != 0) return 0xFFFFFFFFu;  // WAIT_FAILED
    // Thread identifiers are never reused here: an unknown one has ended.
    return g_Threads.count(it->second) == 0 ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
    BOOL closed = FALSE;
    if (HostWin32Power_CloseHandle(hObject, &closed) || HostWin32Sync_CloseHandle(hObject, &closed) ||
        HostWin32Event_CloseHandle(hObject, &closed)) {
        return closed;
    }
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
        MSG msg;
        // A posted WM_QUIT is left for the caller's own loop.
        while (PeekHere(self, msg, nullptr, 0, 0, true, false)) DispatchMessageW(&msg);
        std::unique_lock<std::mutex> lock(g_Mutex);
        auto waiting = [&] {
            MSG unused;
            return !self.inbox.empty() || FindPosted(self, nullptr, 0, 0, false, unused, false);
        };
        g_Changed.wait(lock, [&] { return self.quit || waiting(); });
        if (self.quit && !waiting()) {
            self.quit = false;
            return;
        }
    }
}

size_t HostWin32_RegisteredClasses(void) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Classes.size();
}

void HostWin32_FailGetMessages(int count) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_FailGetMessages = count < 0 ? 0 : count;
}

void HostWin32_SetSeam(HOSTWIN32_SEAM_ACTION action, void* context) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_SeamAction = action;
    g_SeamContext = context;
}

void HostWin32_Seam(int point) {
    HOSTWIN32_SEAM_ACTION action = nullptr;
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        action = g_SeamAction;
        context = g_SeamContext;
    }
    if (action != nullptr) action(point, context);
}

size_t HostWin32_PostedCount(DWORD threadId) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    auto target = g_Threads.find(threadId);
    return target == g_Threads.end() ? 0 : target->second->posted.size();
}

BOOL HostWin32_IsMessageOnlyWindow(HWND hwnd) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    auto it = g_Windows.find(hwnd);
    return it != g_Windows.end() && it->second.messageOnly ? TRUE : FALSE;
}

size_t HostWin32_GetMessageHooksOf(DWORD threadId, HOOKPROC* out, size_t capacity) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    auto target = g_Threads.find(threadId);
    if (target == g_Threads.end()) return 0;
    size_t found = 0;
    for (const HookPtr& hook : target->second->hooks[HookList(WH_GETMESSAGE)]) {
        if (out != nullptr && found < capacity) out[found] = hook->proc;
        ++found;
    }
    return out == nullptr ? found : std::min(found, capacity);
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
    size_t found = 0;
    for (const HookPtr& hook : target->second->hooks[HookList(WH_CALLWNDPROC)]) {
        if (out != nullptr && found < capacity) out[found] = hook->proc;
        ++found;
    }
    return out == nullptr ? found : std::min(found, capacity);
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
        if (window.second.thread != threadId) continue;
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

size_t HostWin32_StrayUnhooks(void) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_StrayUnhooks;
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

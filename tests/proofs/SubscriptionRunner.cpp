// SPDX-License-Identifier: MIT
#include "SubscriptionRunner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <thread>

#include "SubscriptionSettings.h"

using SSeen = CSubscriptionModel::SSeen;
using ESeen = CSubscriptionModel::ESeen;

struct CSubscriptionRunner::SSubscriber {
    CSubscriptionRunner* m_Runner = nullptr;
    int m_Id = -1;  // -1 while refused
    int m_Thread = CSubscriptionModel::kHooked;  // the thread it was made for
    SSubsAction m_Action;
    bool m_Acted = false;
    OSPM_Subscription* m_Handle = nullptr;
};

namespace {

// A stand-in for the library's window when it has none.
HWND const kNoWindow = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x5002));

template <int N>
void OSPM_CALL Hear(unsigned int kind, unsigned long value, void* context) {
    auto* subscriber = static_cast<CSubscriptionRunner::SSubscriber*>(context);
    subscriber->m_Runner->Heard(*subscriber, N, kind, value);
}
const OSPM_EventCallback kCallbacks[kSubsCallbacks] = {&Hear<0>, &Hear<1>};

int s_PostAcrossPauseMs = 0;

// The hook below the library's: every message must reach it once, and its
// answer must come back to the sender.
long s_LowerCalls = 0;

LRESULT LowerAnswer(UINT message, WPARAM wParam) {
    return static_cast<LRESULT>(0x4000 + ((message ^ wParam) & 0xFFF));
}

LRESULT CALLBACK LowerHook(int, WPARAM, LPARAM lParam) {
    ++s_LowerCalls;
    if (lParam == 0) return 0;
    const CWPSTRUCT& record = *reinterpret_cast<const CWPSTRUCT*>(lParam);
    return LowerAnswer(record.message, record.wParam);
}

std::vector<HOOKPROC> HooksOn(DWORD thread) {
    std::vector<HOOKPROC> hooks(HostWin32_HooksOf(thread, nullptr, 0));
    hooks.resize(HostWin32_HooksOf(thread, hooks.data(), hooks.size()));
    return hooks;
}

std::vector<HOOKPROC> HooksHere() { return HooksOn(GetCurrentThreadId()); }

std::vector<HOOKPROC> GetMessageHooksHere() {
    const DWORD self = GetCurrentThreadId();
    std::vector<HOOKPROC> hooks(HostWin32_GetMessageHooksOf(self, nullptr, 0));
    hooks.resize(HostWin32_GetMessageHooksOf(self, hooks.data(), hooks.size()));
    return hooks;
}

std::vector<HWND> WindowsOn(DWORD thread) {
    std::vector<HWND> windows(HostWin32_WindowsOf(thread, nullptr, 0));
    windows.resize(HostWin32_WindowsOf(thread, windows.data(), windows.size()));
    return windows;
}

std::vector<HWND> WindowsHere() { return WindowsOn(GetCurrentThreadId()); }

// The library's own thread, found by the title of its top-level window,
// with its two windows; all null while it has none.
struct SLibraryThread {
    DWORD m_Thread = 0;
    HWND m_TopLevel = nullptr;
    HWND m_MessageOnly = nullptr;
    std::size_t m_Windows = 0;
};

SLibraryThread FindLibraryThread() {
    SLibraryThread found;
    found.m_TopLevel = FindWindowExW(nullptr, nullptr, nullptr, L"OSPowerMgr");
    if (found.m_TopLevel == nullptr) return found;
    found.m_Thread = GetWindowThreadProcessId(found.m_TopLevel, nullptr);
    const std::vector<HWND> windows = WindowsOn(found.m_Thread);
    found.m_Windows = windows.size();
    for (HWND window : windows) {
        if (HostWin32_IsMessageOnlyWindow(window) != FALSE) found.m_MessageOnly = window;
    }
    return found;
}

// Waits, bounded, for what the library thread does on its own; false when
// it did not come.
template <class Done>
bool AwaitLibraryThread(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// A setting record as the system sends it, exactly as long as its data: a
// read past them is AddressSanitizer's.
// A message's lParam without a setting record. The system never sends a
// setting change without its record, so one decoded without it carries none
// (null, which the library ignores) rather than a number it would read as one.
LPARAM PlainLParam(const SSubsMessage& message) {
    const bool settingChange = message.m_Message == WM_POWERBROADCAST &&
                               message.m_WParam == PBT_POWERSETTINGCHANGE;
    return settingChange ? 0 : static_cast<LPARAM>(message.m_LParam);
}

LPARAM MessageLParam(const SSubsMessage& message, std::unique_ptr<unsigned char[]>& record) {
    if (!message.m_HasSetting) return PlainLParam(message);
    const std::size_t header = offsetof(POWERBROADCAST_SETTING, Data);
    record.reset(new unsigned char[header + message.m_Data.size()]);
    const DWORD length = static_cast<DWORD>(message.m_Data.size());
    std::memcpy(record.get(), &SubsSettingGuid(message.m_Setting), sizeof(GUID));
    std::memcpy(record.get() + offsetof(POWERBROADCAST_SETTING, DataLength), &length, sizeof length);
    if (length != 0) std::memcpy(record.get() + header, message.m_Data.data(), length);
    return reinterpret_cast<LPARAM>(record.get());
}

// The thread handles what was posted to it, as its message loop would.
void HandlePosted() {
    HostWin32_PostQuit(GetCurrentThreadId());
    HostWin32_RunMessageLoop();
}

const char* StepName(ESubsOp kind) {
    switch (kind) {
        case ESubsOp::Subscribe:
            return "subscribe";
        case ESubsOp::Unsubscribe:
            return "unsubscribe";
        case ESubsOp::Send:
            return "send";
        case ESubsOp::FailInstalls:
            return "fail installs";
        case ESubsOp::RefuseConsoleDisplay:
            return "refuse the display";
        case ESubsOp::SetPowerStatus:
            return "power status";
        case ESubsOp::Post:
            return "post";
        case ESubsOp::SetSessionId:
            return "session id";
        case ESubsOp::FailSessionLookups:
            return "session lookups";
        case ESubsOp::HideSuspendResume:
            return "suspend/resume calls";
        case ESubsOp::SendToLibraryThread:
            return "send across";
        case ESubsOp::PostToLibraryThread:
            return "post across";
        case ESubsOp::QueueOpen:
            return "open a queue";
        case ESubsOp::QueueTake:
            return "take from a queue";
        case ESubsOp::QueueClose:
            return "close a queue";
        case ESubsOp::QueueWaitClose:
            return "close a queue waited on";
    }
    return "?";
}

// Runs `work` here, or on a thread of its own until it returns.
void OnThread(bool elsewhere, const std::function<void()>& work) {
    if (!elsewhere) {
        work();
        return;
    }
    std::thread(work).join();
}

std::string Join(const std::vector<SSeen>& seen) {
    std::string text = "[";
    for (std::size_t i = 0; i < seen.size(); ++i) {
        text += (i ? ", " : "") + CSubscriptionModel::Describe(seen[i]);
    }
    return text + "]";
}


}  // namespace

CSubscriptionRunner::CSubscriptionRunner(CSubscriptionModel& model)
    : m_Model(model), m_Self(GetCurrentThreadId()) {
    HostWin32_FailHookInstalls(0);
    if (!HooksHere().empty() || !GetMessageHooksHere().empty() || !WindowsHere().empty() ||
        FindLibraryThread().m_TopLevel != nullptr || HostWin32_RunningCreatedThreads() != 0) {
        m_Trouble = "the library was not idle at the start; ";
    }
    m_Lower = SetWindowsHookExW(WH_CALLWNDPROC, LowerHook, nullptr, GetCurrentThreadId());
    for (HWND& window : m_AppWindows) {
        window = CreateWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                 nullptr);
        if (window == nullptr) m_Trouble += "a top-level window of the test could not be made; ";
    }
}

CSubscriptionRunner::~CSubscriptionRunner() {
    HostWin32_FailHookInstalls(0);
    const std::vector<SSubscriber*> live = m_Live;
    m_Live.clear();
    for (SSubscriber* subscriber : live) OSPM_Unsubscribe(subscriber->m_Handle);
    for (const SQueueHandle& queue : m_Queues) OSPM_QueueClose(queue.m_Handle);
    m_Queues.clear();
    HandlePosted();
    if (m_Lower != nullptr) UnhookWindowsHookEx(m_Lower);
    for (HWND window : m_AppWindows) {
        if (window != nullptr) DestroyWindow(window);
    }
}

// The library's windows on the hooked thread: its windows but the test's own.
std::vector<HWND> CSubscriptionRunner::LibraryWindows() const {
    std::vector<HWND> windows = WindowsOn(m_Self);
    for (HWND mine : m_AppWindows) {
        windows.erase(std::remove(windows.begin(), windows.end(), mine), windows.end());
    }
    return windows;
}

HWND CSubscriptionRunner::LibraryWindow() const {
    const std::vector<HWND> windows = LibraryWindows();
    return windows.empty() ? nullptr : windows.front();
}

HWND CSubscriptionRunner::WindowOf(ESubsTarget target) const {
    switch (target) {
        case ESubsTarget::Library:
            return LibraryWindow();
        case ESubsTarget::Other:
            return m_AppWindows[0];
        case ESubsTarget::Second:
            return m_AppWindows[1];
    }
    return nullptr;
}

// ---- The library's side ----------------------------------------------------

int CSubscriptionRunner::LibrarySubscribe(unsigned int mask, int callback,
                                          const SSubsAction& action) {
    m_Subscribers.push_back(std::make_unique<SSubscriber>());
    SSubscriber* subscriber = m_Subscribers.back().get();
    subscriber->m_Runner = this;
    subscriber->m_Action = action;
    if ((mask & kSubsOnLibraryThread) != 0) subscriber->m_Thread = CSubscriptionModel::kLibrary;
    OSPM_Subscription* handle =
        OSPM_Subscribe(mask, callback < 0 ? nullptr : kCallbacks[callback], subscriber);
    LogPlatform();
    if (handle != nullptr) {
        subscriber->m_Id = m_NextId++;
        subscriber->m_Handle = handle;
        m_Live.push_back(subscriber);
    }
    m_Seen.push_back({ESeen::Subscribed, subscriber->m_Id, -1, 0, 0});
    return subscriber->m_Id;
}

bool CSubscriptionRunner::LibraryThreadLive() const {
    if (!m_Queues.empty()) return true;
    for (const SSubscriber* subscriber : m_Live) {
        if (subscriber->m_Thread == CSubscriptionModel::kLibrary) return true;
    }
    return false;
}

void CSubscriptionRunner::LibraryUnsubscribe(int id) {
    for (std::size_t i = 0; i < m_Live.size(); ++i) {
        if (m_Live[i]->m_Id != id) continue;
        OSPM_Subscription* handle = m_Live[i]->m_Handle;
        m_Live.erase(m_Live.begin() + static_cast<std::ptrdiff_t>(i));
        OSPM_Unsubscribe(handle);
        LogPlatform();
        return;
    }
}

void CSubscriptionRunner::LibrarySend(const SSubsMessage& message) {
    HWND window = WindowOf(message.m_Target);
    if (window == nullptr) window = kNoWindow;
    std::unique_ptr<unsigned char[]> record;
    const LPARAM lParam = MessageLParam(message, record);
    const long sendsBefore = ++m_Sends;
    const long lowerBefore = s_LowerCalls;
    const LRESULT result = HostWin32_SendMessage(GetCurrentThreadId(), window, message.m_Message,
                                                 static_cast<WPARAM>(message.m_WParam), lParam);
    const long passedOn = s_LowerCalls - lowerBefore;
    const long sent = m_Sends - sendsBefore + 1;  // this one and those sent from its callbacks
    if (passedOn != sent) {
        m_Trouble += std::to_string(sent) + " messages sent, " + std::to_string(passedOn) +
                     " reached the hook below; ";
    }
    const LRESULT expected = LowerAnswer(message.m_Message, static_cast<WPARAM>(message.m_WParam));
    if (result != expected) {
        m_Trouble += "the send gave " + std::to_string(result) + ", the hook below answered " +
                     std::to_string(expected) + "; ";
    }
}

void CSubscriptionRunner::LibraryPost(const SSubsMessage& message, int peeks) {
    const HWND window = WindowOf(message.m_Target);
    if (window == nullptr) return;  // no window of the library's to post to
    if (PostMessageW(window, message.m_Message, static_cast<WPARAM>(message.m_WParam),
                     PlainLParam(message)) == FALSE) {
        m_Trouble += "a message could not be posted; ";
        return;
    }
    for (int i = 0; i < peeks; ++i) {
        MSG look;
        if (PeekMessageW(&look, nullptr, 0, 0, PM_NOREMOVE) == FALSE) m_Trouble += "a posted message was not seen; ";
    }
    HandlePosted();
    if (HostWin32_PostedCount(GetCurrentThreadId()) != 0) m_Trouble += "posted messages were left; ";
}

// From this thread to the library thread's windows: the call returns once
// that thread has handled the message (and the callbacks it gave). From a
// callback there, the hooks run at once.
void CSubscriptionRunner::LibrarySendToLibraryThread(const SSubsMessage& message) {
    const SLibraryThread library = FindLibraryThread();
    const HWND window = message.m_Target == ESubsTarget::Library ? library.m_MessageOnly : library.m_TopLevel;
    if (window == nullptr) return;  // no thread, nothing to send to
    std::unique_ptr<unsigned char[]> record;
    const LPARAM lParam = MessageLParam(message, record);
    const LRESULT result =
        GetCurrentThreadId() == library.m_Thread
            ? HostWin32_SendMessage(library.m_Thread, window, message.m_Message,
                                    static_cast<WPARAM>(message.m_WParam), lParam)
            : SendMessageW(window, message.m_Message, static_cast<WPARAM>(message.m_WParam), lParam);
    if (result != 0) m_Trouble += "a send to the library thread gave " + std::to_string(result) + "; ";
}

// Posted across, then followed by a posted WM_NULL: once the loop has taken
// that one, it has handled the first, callbacks and all. A callback of the
// first can withdraw the thread's last subscription: the thread then leaves
// its loop and takes its windows away, maybe before the WM_NULL is posted.
// A refused WM_NULL is therefore allowed once the window is gone, and the
// thread's end is awaited instead.
void CSubscriptionRunner::LibraryPostToLibraryThread(const SSubsMessage& message) {
    const SLibraryThread library = FindLibraryThread();
    const HWND window = message.m_Target == ESubsTarget::Library ? library.m_MessageOnly : library.m_TopLevel;
    if (window == nullptr) return;
    if (PostMessageW(window, message.m_Message, static_cast<WPARAM>(message.m_WParam),
                     PlainLParam(message)) == FALSE) {
        m_Trouble += "a message could not be posted to the library thread; ";
        return;
    }
    const DWORD thread = library.m_Thread;
    if (s_PostAcrossPauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(s_PostAcrossPauseMs));
    if (PostMessageW(library.m_TopLevel, 0 /* WM_NULL */, 0, 0) == FALSE) {
        if (IsWindow(library.m_TopLevel) != FALSE) {
            m_Trouble += "a WM_NULL could not be posted to the library thread's live window; ";
        } else if (!AwaitLibraryThread([] { return HostWin32_RunningCreatedThreads() == 0; })) {
            m_Trouble += "the library thread took its window away and did not end; ";
        }
        return;
    }
    if (!AwaitLibraryThread([thread] {
            return HostWin32_PostedCount(thread) == 0 || HostWin32_RunningCreatedThreads() == 0;
        })) {
        m_Trouble += "the library thread's loop did not take what was posted to it; ";
    }
}

// The last library-thread subscription went: once the thread has ended, a
// new one starts afresh.
void CSubscriptionRunner::AwaitLibraryThreadEnd() {
    if (!AwaitLibraryThread([] {
            return FindLibraryThread().m_TopLevel == nullptr && HostWin32_RunningCreatedThreads() == 0;
        })) {
        m_Trouble += "the library thread did not end with its last subscription; ";
    }
}

void CSubscriptionRunner::LibraryQueueOpen(unsigned int mask) {
    OSPM_Queue* handle = OSPM_QueueOpen(mask);
    LogPlatform();
    int id = -1;
    if (handle != nullptr) {
        id = m_NextId++;
        m_Queues.push_back({id, handle});
    }
    m_Seen.push_back({ESeen::Opened, id, -1, 0, 0});
}

void CSubscriptionRunner::LibraryQueueTake(std::size_t index, int count, bool elsewhere) {
    const SQueueHandle queue = m_Queues[index];
    std::vector<SSeen> taken;
    bool reserved = false;
    OnThread(elsewhere, [&] {
        OSPM_Event event;
        const int bound = count == 0 ? static_cast<int>(kSubsQueueCapacity) + 1 : count;
        for (int n = 0; n < bound && OSPM_QueueNext(queue.m_Handle, &event, 0) == 1; ++n) {
            SSeen seen = {ESeen::Taken, queue.m_Id, -1, event.kind, event.value, CSubscriptionModel::kHooked};
            seen.m_Lost = event.lost;
            taken.push_back(seen);
            reserved = reserved || event.reserved != 0;
        }
    });
    if (reserved) m_Trouble += "an event's reserved field was not 0; ";
    m_Seen.insert(m_Seen.end(), taken.begin(), taken.end());
}

void CSubscriptionRunner::LibraryQueueClose(std::size_t index, bool elsewhere) {
    OSPM_Queue* handle = m_Queues[index].m_Handle;
    m_Queues.erase(m_Queues.begin() + static_cast<std::ptrdiff_t>(index));
    OnThread(elsewhere, [handle] { OSPM_QueueClose(handle); });
    LogPlatform();
}

// Emptied first, so that what the waiters get does not depend on when each
// came: every one returns 0 once the queue has closed, whether it was
// waiting by then or came after.
void CSubscriptionRunner::LibraryQueueWaitClose(std::size_t index, int waiters, bool elsewhere) {
    LibraryQueueTake(index, 0, false);
    OSPM_Queue* handle = m_Queues[index].m_Handle;
    std::atomic<int> started{0};
    std::atomic<int> returned{0};
    std::atomic<int> gotEvents{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < waiters; ++i) {
        threads.emplace_back([&] {
            ++started;
            OSPM_Event event;
            if (OSPM_QueueNext(handle, &event, OSPM_WAIT_FOREVER) != 0) ++gotEvents;
            ++returned;
        });
    }
    while (started.load() < waiters) std::this_thread::yield();
    std::this_thread::yield();
    LibraryQueueClose(index, elsewhere);
    if (!AwaitLibraryThread([&] { return returned.load() == waiters; })) {
        std::fprintf(stderr, "threads waiting on a closed queue never returned\n");
        std::abort();  // they cannot be joined, nor left to run into the next sequence
    }
    for (std::thread& thread : threads) thread.join();
    if (gotEvents.load() != 0) m_Trouble += "a wait on an empty queue that closed gave an event; ";
}

void CSubscriptionRunner::Heard(SSubscriber& subscriber, int callback, unsigned int kind,
                                unsigned long value) {
    const DWORD self = GetCurrentThreadId();
    const int thread = self == m_Self                         ? CSubscriptionModel::kHooked
                       : self == FindLibraryThread().m_Thread ? CSubscriptionModel::kLibrary
                                                              : 2;
    m_Seen.push_back({ESeen::Heard, subscriber.m_Id, callback, kind, value, thread});
    if (subscriber.m_Acted || subscriber.m_Action.m_Kind == ESubsAction::None) return;
    subscriber.m_Acted = true;
    const SSubsAction action = subscriber.m_Action;
    const bool onLibrary = subscriber.m_Thread == CSubscriptionModel::kLibrary;
    switch (action.m_Kind) {
        case ESubsAction::None:
            break;
        case ESubsAction::Subscribe:
            // One on the library thread subscribes there too.
            LibrarySubscribe(action.m_Mask | (onLibrary ? kSubsOnLibraryThread : 0u), action.m_Callback,
                             SSubsAction());
            break;
        case ESubsAction::UnsubscribeSelf:
            LibraryUnsubscribe(subscriber.m_Id);
            break;
        case ESubsAction::Unsubscribe: {
            // ... and withdraws only that thread's.
            std::vector<SSubscriber*> live;
            for (SSubscriber* candidate : m_Live) {
                if (!onLibrary || candidate->m_Thread == CSubscriptionModel::kLibrary) live.push_back(candidate);
            }
            if (!live.empty()) LibraryUnsubscribe(live[action.m_Pick % live.size()]->m_Id);
            break;
        }
        case ESubsAction::Send:
            for (const SSubsMessage& message : action.m_Messages) {
                if (onLibrary) {
                    LibrarySendToLibraryThread(message);
                } else {
                    LibrarySend(message);
                }
            }
            break;
    }
}

void CSubscriptionRunner::LogPlatform() {
    const std::vector<SSeen> changes =
        m_Platform.Changes(LibraryWindow(), FindLibraryThread().m_MessageOnly, m_Trouble);
    m_Seen.insert(m_Seen.end(), changes.begin(), changes.end());
}

// ---- The model's side ------------------------------------------------------

void CSubscriptionRunner::ModelApply(const SSubsOp& op) {
    switch (op.m_Kind) {
        case ESubsOp::Subscribe:
            m_Model.Subscribe(op.m_Mask, op.m_Callback, op.m_Action);
            break;
        case ESubsOp::Unsubscribe: {
            const std::vector<int> live = m_Model.Live();
            if (!live.empty()) m_Model.Unsubscribe(live[op.m_Pick % live.size()]);
            break;
        }
        case ESubsOp::Send:
            m_Model.Send(op.m_Message);
            break;
        case ESubsOp::FailInstalls:
            m_Model.FailInstalls(op.m_Count);
            break;
        case ESubsOp::RefuseConsoleDisplay:
            m_Model.RefuseConsoleDisplay(op.m_Count != 0);
            break;
        case ESubsOp::SetPowerStatus:
            m_Model.SetPowerStatus(op.m_Line, op.m_Percent, op.m_Count != 0);
            break;
        case ESubsOp::Post:
            m_Model.PostToLoop(op.m_Message, op.m_Count);
            break;
        case ESubsOp::SetSessionId:
            m_Model.SetProcessSession(static_cast<std::uint32_t>(op.m_Count));
            break;
        case ESubsOp::FailSessionLookups:
            m_Model.FailSessionLookups(op.m_Count != 0);
            break;
        case ESubsOp::HideSuspendResume:
            m_Model.HideSuspendResume(op.m_Count != 0);
            break;
        case ESubsOp::SendToLibraryThread:
            m_Model.SendToLibraryThread(op.m_Message);
            break;
        case ESubsOp::PostToLibraryThread:
            m_Model.PostToLibraryThread(op.m_Message);
            break;
        case ESubsOp::QueueOpen:
            m_Model.QueueOpen(op.m_Mask);
            break;
        case ESubsOp::QueueTake:
        case ESubsOp::QueueClose:
        case ESubsOp::QueueWaitClose: {
            const std::vector<int> live = m_Model.LiveQueues();
            if (live.empty()) break;
            const int queue = live[op.m_Pick % live.size()];
            if (op.m_Kind != ESubsOp::QueueClose) m_Model.QueueTake(queue, op.m_Kind == ESubsOp::QueueTake ? op.m_Count : 0);
            if (op.m_Kind != ESubsOp::QueueTake) m_Model.QueueClose(queue);
            break;
        }
    }
}

// ---- Both ------------------------------------------------------------------

std::string CSubscriptionRunner::Apply(const SSubsOp& op) {
    const bool queueOp = op.m_Kind == ESubsOp::QueueOpen || op.m_Kind == ESubsOp::QueueTake ||
                         op.m_Kind == ESubsOp::QueueClose || op.m_Kind == ESubsOp::QueueWaitClose;
    bool onLibrary = (op.m_Kind == ESubsOp::Subscribe && (op.m_Mask & kSubsOnLibraryThread) != 0) ||
                     op.m_Kind == ESubsOp::SendToLibraryThread || op.m_Kind == ESubsOp::PostToLibraryThread ||
                     queueOp;
    try {
        switch (op.m_Kind) {
            case ESubsOp::Subscribe:
                LibrarySubscribe(op.m_Mask, op.m_Callback, op.m_Action);
                break;
            case ESubsOp::Unsubscribe:
                if (!m_Live.empty()) {
                    SSubscriber* picked = m_Live[op.m_Pick % m_Live.size()];
                    onLibrary = picked->m_Thread == CSubscriptionModel::kLibrary;
                    LibraryUnsubscribe(picked->m_Id);
                }
                break;
            case ESubsOp::Send:
                LibrarySend(op.m_Message);
                break;
            case ESubsOp::FailInstalls:
                HostWin32_FailHookInstalls(op.m_Count);
                break;
            case ESubsOp::RefuseConsoleDisplay:
                HostWin32_RefusePowerSetting(
                    op.m_Count != 0 ? &SubsSettingGuid(ESubsSetting::ConsoleDisplay) : nullptr);
                break;
            case ESubsOp::SetPowerStatus: {
                if (op.m_Count != 0) {
                    HostWin32_SetSystemPowerStatus(nullptr);
                    break;
                }
                SYSTEM_POWER_STATUS status;
                std::memset(&status, 0, sizeof status);
                status.ACLineStatus = op.m_Line;
                status.BatteryFlag = op.m_Percent <= 100 ? 1 : 128;
                status.BatteryLifePercent = op.m_Percent;
                status.BatteryLifeTime = 0xFFFFFFFFu;
                status.BatteryFullLifeTime = 0xFFFFFFFFu;
                HostWin32_SetSystemPowerStatus(&status);
                break;
            }
            case ESubsOp::Post:
                LibraryPost(op.m_Message, op.m_Count);
                break;
            case ESubsOp::SetSessionId:
                HostWin32_SetSessionId(static_cast<DWORD>(op.m_Count));
                break;
            case ESubsOp::FailSessionLookups:
                HostWin32_FailSessionIdLookups(op.m_Count != 0 ? TRUE : FALSE);
                break;
            case ESubsOp::HideSuspendResume:
                HostWin32_HideSuspendResumeOnly(op.m_Count != 0 ? TRUE : FALSE);
                break;
            case ESubsOp::SendToLibraryThread:
                LibrarySendToLibraryThread(op.m_Message);
                break;
            case ESubsOp::PostToLibraryThread:
                LibraryPostToLibraryThread(op.m_Message);
                break;
            case ESubsOp::QueueOpen:
                LibraryQueueOpen(op.m_Mask);
                break;
            case ESubsOp::QueueTake:
            case ESubsOp::QueueClose:
            case ESubsOp::QueueWaitClose: {
                if (m_Queues.empty()) break;
                const std::size_t index = op.m_Pick % m_Queues.size();
                if (op.m_Kind == ESubsOp::QueueTake) LibraryQueueTake(index, op.m_Count, op.m_Elsewhere);
                if (op.m_Kind == ESubsOp::QueueClose) LibraryQueueClose(index, op.m_Elsewhere);
                if (op.m_Kind == ESubsOp::QueueWaitClose) LibraryQueueWaitClose(index, op.m_Count, op.m_Elsewhere);
                break;
            }
        }
        HandlePosted();
        if (!LibraryThreadLive()) AwaitLibraryThreadEnd();
        LogPlatform();
    } catch (const std::exception& error) {
        return std::string("an exception left the C interface: ") + error.what();
    } catch (...) {
        return "an exception left the C interface";
    }
    ModelApply(op);
    const std::string failure = Compare(StepName(op.m_Kind));
    if (failure.empty() && onLibrary) ++m_Counts.m_LibraryOps;
    if (failure.empty() && queueOp) ++m_Counts.m_QueueOps;
    return failure;
}

std::string CSubscriptionRunner::Compare(const std::string& step) {
    std::string failure;
    const std::vector<SSeen> expected = m_Model.TakeSeen();
    if (m_Seen != expected) {
        failure += step + ": saw " + Join(m_Seen) + ", the model " + Join(expected) + "; ";
    }
    if (!m_Trouble.empty()) failure += step + ": " + m_Trouble;
    const std::vector<HOOKPROC> hooks = HooksHere();
    const bool layout = m_Model.Hooked()
                            ? hooks.size() == 2 && hooks[0] != LowerHook && hooks[1] == LowerHook
                            : hooks.size() == 1 && hooks[0] == LowerHook;
    if (!layout) {
        failure += step + ": " + std::to_string(hooks.size()) + " hooks on the thread, expected " +
                   (m_Model.Hooked() ? "the library's above the test's; " : "the test's alone; ");
    }
    const std::size_t postedHooks = GetMessageHooksHere().size();
    if (postedHooks != (m_Model.PostedHooked() ? 1u : 0u)) {
        failure += step + ": " + std::to_string(postedHooks) + " WH_GETMESSAGE hooks on the thread, expected " +
                   (m_Model.PostedHooked() ? "one; " : "none; ");
    }
    const std::size_t windows = LibraryWindows().size();
    if (windows != (m_Model.Hooked() ? 1u : 0u)) {
        failure += step + ": the thread has " + std::to_string(windows) + " windows of the library's; ";
    }
    const SLibraryThread library = FindLibraryThread();
    if (m_Model.LibraryThreadRuns()) {
        if (library.m_TopLevel == nullptr || library.m_MessageOnly == nullptr || library.m_Windows != 2) {
            failure += step + ": the library thread has " + std::to_string(library.m_Windows) +
                       " windows, expected its top-level and its message-only one; ";
        } else if (HooksOn(library.m_Thread).size() != 1 ||
                   HostWin32_GetMessageHooksOf(library.m_Thread, nullptr, 0) != 0) {
            failure += step + ": the library thread has " + std::to_string(HooksOn(library.m_Thread).size()) +
                       " WH_CALLWNDPROC hooks, expected its own alone, and no WH_GETMESSAGE one; ";
        }
    } else if (library.m_TopLevel != nullptr || HostWin32_RunningCreatedThreads() != 0) {
        failure += step + ": the library thread runs, the model has none; ";
    }
    std::string misplaced;
    const std::vector<SSeen> live = m_Platform.Live(misplaced);
    if (live != m_Model.Registered()) {
        failure += step + ": held " + Join(live) + ", the model " + Join(m_Model.Registered()) + "; ";
    }
    failure += misplaced;
    if (m_Platform.SuspendResumeMade() != m_Model.SuspendResumeMade()) {
        failure += step + ": " + std::to_string(m_Platform.SuspendResumeMade()) +
                   " suspend/resume registrations made, the model " +
                   std::to_string(m_Model.SuspendResumeMade()) + "; ";
    }
    const int suspendResumeLive = m_Platform.SuspendResumeLive();
    if (suspendResumeLive >= 0 && suspendResumeLive != m_Model.SuspendResumeLive()) {
        failure += step + ": " + std::to_string(suspendResumeLive) + " suspend/resume registrations live; ";
    }
    if (m_Platform.Strays() != 0) failure += step + ": a withdrawal named nothing live; ";
    failure += CompareQueues(step);
    if (failure.empty()) {
        for (const SSeen& seen : expected) {
            if (seen.m_What == ESeen::Taken) ++m_Counts.m_Taken;
            if (seen.m_What == ESeen::Heard) ++m_Counts.m_Heard;
            if (seen.m_What == ESeen::Heard && seen.m_Thread == CSubscriptionModel::kLibrary) {
                ++m_Counts.m_LibraryHeard;
            }
            if (seen.m_What == ESeen::Registered || seen.m_What == ESeen::Withdrawn) {
                ++m_Counts.m_Registrations;
            }
        }
        m_Counts.m_Lifetimes = m_Model.Lifetimes();
        m_Counts.m_LibraryThreads = m_Model.LibraryThreadLifetimes();
        m_Counts.m_Dropped = m_Model.Dropped();
    }
    m_Seen.clear();
    m_Trouble.clear();
    return failure;
}

// The live queues, each with its wait handle signalled while the model says
// it holds an event, and no event object more than they own.
std::string CSubscriptionRunner::CompareQueues(const std::string& step) {
    std::string failure;
    const std::vector<int> expected = m_Model.LiveQueues();
    std::vector<int> live;
    for (const SQueueHandle& queue : m_Queues) live.push_back(queue.m_Id);
    if (live != expected) {
        failure += step + ": " + std::to_string(live.size()) + " queues live, the model " +
                   std::to_string(expected.size()) + "; ";
        return failure;
    }
    for (const SQueueHandle& queue : m_Queues) {
        const HANDLE handle = static_cast<HANDLE>(OSPM_QueueWaitHandle(queue.m_Handle));
        const bool signalled = handle != nullptr && WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
        if (signalled != m_Model.QueueHoldsEvents(queue.m_Id)) {
            failure += step + ": queue #" + std::to_string(queue.m_Id) + "'s handle is " +
                       (signalled ? "signalled" : "not signalled") + ", the model says it holds " +
                       (signalled ? "nothing; " : "an event; ");
        }
    }
    if (HostWin32_OpenEvents() != m_Queues.size()) {
        failure += step + ": " + std::to_string(HostWin32_OpenEvents()) + " event objects open for " +
                   std::to_string(m_Queues.size()) + " queues; ";
    }
    return failure;
}

std::string CSubscriptionRunner::Finish() {
    SSubsOp op;
    op.m_Kind = ESubsOp::QueueClose;
    for (std::size_t i = 0, bound = m_Queues.size() + m_Model.LiveQueues().size();
         i < bound && (!m_Queues.empty() || !m_Model.LiveQueues().empty()); ++i) {
        const std::string failure = Apply(op);
        if (!failure.empty()) return "final close: " + failure;
    }
    if (!m_Queues.empty() || !m_Model.LiveQueues().empty()) return "queues were left";
    op.m_Kind = ESubsOp::Unsubscribe;
    const std::size_t bound = m_Subscribers.size() + m_Model.Live().size();
    for (std::size_t i = 0; i < bound && (!m_Live.empty() || !m_Model.Live().empty()); ++i) {
        const std::string failure = Apply(op);
        if (!failure.empty()) return "final withdrawal: " + failure;
    }
    if (!m_Live.empty() || !m_Model.Live().empty()) return "subscriptions were left";
    op.m_Kind = ESubsOp::FailInstalls;
    op.m_Count = 0;
    const std::string failure = Apply(op);
    return failure.empty() ? "" : "at the end: " + failure;
}

std::string ReplaySubsOps(const std::vector<SSubsOp>& ops, CSubscriptionModel& model,
                          SSubsCounts* counts) {
    CSubscriptionRunner runner(model);
    std::string failure;
    long agreed = 0;
    for (std::size_t i = 0; i < ops.size() && failure.empty(); ++i) {
        failure = runner.Apply(ops[i]);
        if (!failure.empty()) {
            failure = "operation " + std::to_string(i + 1) + " (" + DescribeSubsOp(ops[i]) + "): " + failure;
        } else {
            ++agreed;
        }
    }
    if (failure.empty()) failure = runner.Finish();
    if (counts != nullptr) {
        counts->m_Operations += failure.empty() ? agreed : 0;
        counts->m_Heard += runner.Counts().m_Heard;
        counts->m_Registrations += runner.Counts().m_Registrations;
        counts->m_Lifetimes += runner.Counts().m_Lifetimes;
        counts->m_Dropped += runner.Counts().m_Dropped;
        counts->m_LibraryOps += failure.empty() ? runner.Counts().m_LibraryOps : 0;
        counts->m_LibraryHeard += runner.Counts().m_LibraryHeard;
        counts->m_LibraryThreads += runner.Counts().m_LibraryThreads;
        counts->m_QueueOps += failure.empty() ? runner.Counts().m_QueueOps : 0;
        counts->m_Taken += runner.Counts().m_Taken;
    }
    return failure;
}

void SetSubsPostAcrossPause(int milliseconds) { s_PostAcrossPauseMs = milliseconds; }

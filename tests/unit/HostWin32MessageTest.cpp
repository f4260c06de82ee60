// SPDX-License-Identifier: MIT
// The host layer's message queues behave as the platform's do where the
// library (and a message loop of its own) relies on them: posted messages,
// GetMessageW and PeekMessageW with their WH_GETMESSAGE hooks, sent messages
// handled while the owner waits for posted ones, hooks that go with the
// thread that installed them; and the loader and session calls.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <HostWin32.h>

namespace {

HWND MakeWindow(HWND parent = HWND_MESSAGE) {
    return CreateWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0, parent, nullptr, nullptr, nullptr);
}

struct SSeen {
    WPARAM m_Remove;
    UINT m_Message;
    HWND m_Window;
};
thread_local std::vector<SSeen> t_Seen;

LRESULT CALLBACK GetMessageHook(int nCode, WPARAM wParam, LPARAM lParam) {
    const MSG& msg = *reinterpret_cast<const MSG*>(lParam);
    t_Seen.push_back({wParam, msg.message, msg.hwnd});
    return CallNextHookEx(nullptr, nCode, wParam, lParam);
}

// Turns WM_USER + 1 into WM_USER + 2 before the caller sees it, as a
// WH_GETMESSAGE hook may.
LRESULT CALLBACK RewritingHook(int nCode, WPARAM wParam, LPARAM lParam) {
    MSG& msg = *reinterpret_cast<MSG*>(lParam);
    if (msg.message == WM_USER + 1) msg.message = WM_USER + 2;
    return CallNextHookEx(nullptr, nCode, wParam, lParam);
}

std::atomic<int> g_SentSeen{0};
LRESULT CALLBACK CountsSent(int nCode, WPARAM wParam, LPARAM lParam) {
    const auto* record = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (record->message == WM_USER + 7) ++g_SentSeen;
    return CallNextHookEx(nullptr, nCode, wParam, lParam) + 5;
}

TEST(HostWin32Messages, PostedMessagesComeInOrderThroughTheGetMessageHooksAndQuitComesLast) {
    const DWORD self = GetCurrentThreadId();
    const HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, GetMessageHook, nullptr, self);
    ASSERT_NE(hook, nullptr);
    EXPECT_EQ(HostWin32_HooksOf(self, nullptr, 0), 0u) << "HooksOf lists the WH_CALLWNDPROC kind";
    EXPECT_EQ(HostWin32_GetMessageHooksOf(self, nullptr, 0), 1u);
    t_Seen.clear();
    EXPECT_TRUE(PostMessageW(window, WM_USER + 1, 11, 12));
    EXPECT_TRUE(PostThreadMessageW(self, WM_USER + 2, 21, 22));
    PostQuitMessage(3);
    EXPECT_EQ(HostWin32_PostedCount(self), 2u);

    MSG msg{};
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
    EXPECT_EQ(HostWin32_PostedCount(self), 2u) << "PM_NOREMOVE leaves it";
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_USER + 2, WM_USER + 2, PM_NOREMOVE));
    EXPECT_EQ(msg.hwnd, nullptr) << "a thread message";
    EXPECT_FALSE(PeekMessageW(&msg, window, WM_USER + 2, WM_USER + 2, PM_NOREMOVE))
        << "not for that window";

    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.hwnd, window);
    EXPECT_EQ(msg.wParam, 11u);
    EXPECT_EQ(msg.lParam, 12);
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 2));
    EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE) << "WM_QUIT";
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "the quit is taken once";

    ASSERT_EQ(t_Seen.size(), 5u);
    EXPECT_EQ(t_Seen[0].m_Remove, static_cast<WPARAM>(PM_NOREMOVE));
    EXPECT_EQ(t_Seen[1].m_Remove, static_cast<WPARAM>(PM_NOREMOVE));
    EXPECT_EQ(t_Seen[2].m_Remove, static_cast<WPARAM>(PM_REMOVE));
    EXPECT_EQ(t_Seen[2].m_Window, window);
    EXPECT_EQ(t_Seen[3].m_Message, static_cast<UINT>(WM_USER + 2));
    EXPECT_EQ(t_Seen[4].m_Message, static_cast<UINT>(WM_QUIT));
    EXPECT_TRUE(UnhookWindowsHookEx(hook));
    EXPECT_TRUE(DestroyWindow(window));
}

TEST(HostWin32Messages, AGetMessageHookMayChangeTheMessageAndDispatchClosesAWindow) {
    const DWORD self = GetCurrentThreadId();
    const HWND topLevel = MakeWindow(nullptr);
    ASSERT_NE(topLevel, nullptr);
    EXPECT_FALSE(HostWin32_IsMessageOnlyWindow(topLevel));
    EXPECT_EQ(GetWindowThreadProcessId(topLevel, nullptr), self);
    HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, RewritingHook, nullptr, self);
    PostMessageW(topLevel, WM_USER + 1, 0, 0);
    PostMessageW(topLevel, WM_CLOSE, 0, 0);
    MSG msg{};
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 2));
    EXPECT_EQ(TranslateMessage(&msg), FALSE);
    EXPECT_EQ(DispatchMessageW(&msg), 0);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_TRUE(IsWindow(topLevel));
    DispatchMessageW(&msg);
    EXPECT_FALSE(IsWindow(topLevel)) << "the system's classes destroy themselves on WM_CLOSE";
    UnhookWindowsHookEx(hook);
}

TEST(HostWin32Messages, SentMessagesAreHandledWhileTheOwnerWaitsInGetMessage) {
    std::atomic<HWND> window{nullptr};
    std::atomic<DWORD> owner{0};
    std::atomic<int> posted{0};
    g_SentSeen = 0;
    std::thread loop([&] {
        SetWindowsHookExW(WH_CALLWNDPROC, CountsSent, nullptr, GetCurrentThreadId());
        window = MakeWindow();
        owner = GetCurrentThreadId();
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == WM_USER + 8) ++posted;
            DispatchMessageW(&msg);
        }
    });
    while (owner == 0) std::this_thread::yield();
    EXPECT_EQ(SendMessageW(window, WM_USER + 7, 0, 0), 5) << "handled in GetMessageW, result back";
    EXPECT_EQ(g_SentSeen, 1);
    EXPECT_TRUE(SendNotifyMessageW(window, WM_USER + 7, 0, 0)) << "does not wait";
    EXPECT_TRUE(PostMessageW(window, WM_USER + 8, 0, 0));
    EXPECT_TRUE(PostThreadMessageW(owner, WM_QUIT, 0, 0));
    loop.join();
    EXPECT_EQ(g_SentSeen, 2) << "the notification is handled before the posted messages";
    EXPECT_EQ(posted, 1);
    EXPECT_FALSE(IsWindow(window)) << "gone with its thread";
    EXPECT_EQ(HostWin32_HookCount(), 0u);
}

TEST(HostWin32Messages, AHookGoesWithTheThreadThatInstalledItAsWellAsWithItsOwn) {
    const DWORD self = GetCurrentThreadId();
    std::thread([&] {
        EXPECT_NE(SetWindowsHookExW(WH_GETMESSAGE, GetMessageHook, nullptr, self), nullptr);
        EXPECT_EQ(HostWin32_GetMessageHooksOf(self, nullptr, 0), 1u) << "bound to the other thread";
    }).join();
    EXPECT_EQ(HostWin32_GetMessageHooksOf(self, nullptr, 0), 0u) << "its installer has ended";
    EXPECT_EQ(HostWin32_HookCount(), 0u);
}

TEST(HostWin32Messages, TheDriversLoopHandlesPostedMessagesAndLeavesAPostedQuit) {
    const DWORD self = GetCurrentThreadId();
    const HWND window = MakeWindow();
    HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, GetMessageHook, nullptr, self);
    t_Seen.clear();
    PostMessageW(window, WM_USER + 3, 0, 0);
    PostQuitMessage(0);
    HostWin32_PostQuit(self);
    HostWin32_RunMessageLoop();
    ASSERT_EQ(t_Seen.size(), 1u);
    EXPECT_EQ(t_Seen[0].m_Message, static_cast<UINT>(WM_USER + 3));
    EXPECT_EQ(t_Seen[0].m_Remove, static_cast<WPARAM>(PM_REMOVE));
    MSG msg{};
    EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE) << "the quit stays for the caller's loop";
    UnhookWindowsHookEx(hook);
    DestroyWindow(window);
}

std::wstring LastLoad() {
    std::vector<HOSTWIN32_LIBRARY_LOAD> loads(HostWin32_LibraryLoads(nullptr, 0));
    loads.resize(HostWin32_LibraryLoads(loads.data(), loads.size()));
    return loads.empty() ? L"" : std::wstring(loads.back().name);
}

TEST(HostWin32Messages, LoaderAndSessionCallsFollowTheirControls) {
    HostWin32_ResetNotify();
    wchar_t directory[MAX_PATH];
    const UINT length = GetSystemDirectoryW(directory, MAX_PATH);
    EXPECT_EQ(std::wstring(directory), L"C:\\Windows\\system32");
    EXPECT_EQ(length, 19u);
    EXPECT_EQ(GetSystemDirectoryW(directory, 5), 20u) << "too small: the size it needs";

    HMODULE module = LoadLibraryExW(L"wtsapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(FreeLibrary(module));
    HostWin32_RefuseSystem32Search(TRUE);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryExW(L"wtsapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    module = LoadLibraryExW(L"C:\\Windows\\System32\\wtsapi32.dll", nullptr, 0);
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(LastLoad(), L"C:\\Windows\\System32\\wtsapi32.dll");
    EXPECT_EQ(HostWin32_LibraryLoads(nullptr, 0), 3u);

    DWORD session = 0;
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    EXPECT_EQ(session, 1u);
    HostWin32_SetSessionId(4);
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    EXPECT_EQ(session, 4u);
    EXPECT_FALSE(ProcessIdToSessionId(GetCurrentProcessId() + 1, &session));
    HostWin32_FailSessionIdLookups(TRUE);
    EXPECT_FALSE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    HostWin32_ResetNotify();
    EXPECT_EQ(HostWin32_LibraryLoads(nullptr, 0), 0u);
}

}  // namespace

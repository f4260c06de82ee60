/* SPDX-License-Identifier: MIT */
// A GUI thread for end-to-end tests: it owns a hidden top-level window (the
// system's broadcasts reach it) and a message-only window, pumps messages,
// and runs work handed to it on itself.
#ifndef WINDOWTHREAD_H
#define WINDOWTHREAD_H

#include <windows.h>

#include <functional>
#include <thread>

class CWindowThread {
public:
    CWindowThread();
    ~CWindowThread();
    CWindowThread(const CWindowThread&) = delete;
    CWindowThread& operator=(const CWindowThread&) = delete;

    // Runs `work` on the window thread and waits for it.
    void Run(const std::function<void()>& work);
    DWORD ThreadId() const { return m_ThreadId; }
    HWND TopLevel() const { return m_TopLevel; }
    HWND MessageOnly() const { return m_MessageOnly; }

private:
    void Main();

    std::thread m_Thread;
    DWORD m_ThreadId = 0;
    HWND m_TopLevel = nullptr;
    HWND m_MessageOnly = nullptr;
    HANDLE m_Ready = nullptr;
};

// The window class of the test windows: power broadcasts answered TRUE,
// everything else left to the default procedure.
const wchar_t* WindowThreadClass();

// Sends WM_POWERBROADCAST as the system does, to every top-level window of
// this process, waiting for each to handle it (a failure of the test when
// one does not answer); other programs hear nothing of it.
void BroadcastPower(WPARAM eventCode);

#endif

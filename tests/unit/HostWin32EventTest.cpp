// SPDX-License-Identifier: MIT
// The host layer's event objects behave as the platform's do where the
// queues rely on them: manual and automatic reset, waits on one or several
// with a time-out, and what a closed or unknown handle answers.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <HostWin32.h>

namespace {

TEST(HostWin32Event, ResetKindsAndStates) {
    struct SRow {
        const char* m_Name;
        BOOL m_Manual;
        BOOL m_Initial;
        DWORD m_First;   // the first wait's answer
        DWORD m_Second;  // the next one's: an automatic event was reset by the first
    };
    const SRow rows[] = {
        {"manual, signalled", TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
        {"manual, not signalled", TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {"automatic, signalled", FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
        {"automatic, not signalled", FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
    };
    const size_t before = HostWin32_OpenEvents();
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.m_Name);
        const HANDLE event = CreateEventW(nullptr, row.m_Manual, row.m_Initial, nullptr);
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(HostWin32_OpenEvents(), before + 1);
        EXPECT_EQ(WaitForSingleObject(event, 0), row.m_First);
        EXPECT_EQ(WaitForSingleObject(event, 0), row.m_Second);
        EXPECT_TRUE(SetEvent(event));
        EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_OBJECT_0));
        EXPECT_TRUE(ResetEvent(event));
        EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        EXPECT_TRUE(CloseHandle(event));
        EXPECT_EQ(HostWin32_OpenEvents(), before);
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED) << "a closed event was waited on";
        EXPECT_FALSE(SetEvent(event));
    }
}

TEST(HostWin32Event, WaitsForSeveralGiveTheFirstSignalledAndTimeOut) {
    HANDLE events[3] = {CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr),
                        CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 50), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
    SetEvent(events[2]);
    SetEvent(events[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), static_cast<DWORD>(WAIT_OBJECT_0 + 1));
    ResetEvent(events[1]);
    ResetEvent(events[2]);
    // Another thread's SetEvent ends a wait for ever.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SetEvent(events[2]);
    });
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0 + 2));
    setter.join();
    EXPECT_EQ(WaitForMultipleObjects(3, events, TRUE, 0), WAIT_FAILED) << "waiting for all is not supported";
    const HANDLE unknown[2] = {events[0], reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x77))};
    EXPECT_EQ(WaitForMultipleObjects(2, unknown, FALSE, 0), WAIT_FAILED);
    for (HANDLE event : events) CloseHandle(event);
}

TEST(HostWin32Event, CreationRefusals) {
    SetLastError(0);
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, L"named"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    HostWin32_FailEventCreations(1);
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_NE(event, nullptr) << "only the next creation fails";
    CloseHandle(event);
    // The same clock: GetTickCount is GetTickCount64's low 32 bits, give or take the tick between.
    const DWORD apart = static_cast<DWORD>(GetTickCount64()) - GetTickCount();
    EXPECT_TRUE(apart + 1u <= 2u) << apart;
}

}  // namespace

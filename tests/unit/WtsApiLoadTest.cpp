// SPDX-License-Identifier: MIT
// wtsapi32 from the system folder only: a bare name
// would be searched for in the application's folder first.
#include "SessionTestSupport.h"

using namespace PowerTest;

namespace {

const unsigned int kLock = OSPM_EVENT_BIT(OSPM_EVENT_SESSION_LOCK);

bool EndsWith(const std::wstring& text, const std::wstring& tail) {
    if (text.size() < tail.size()) return false;
    for (size_t i = 0; i < tail.size(); ++i) {
        if (towlower(text[text.size() - tail.size() + i]) != towlower(tail[i])) return false;
    }
    return true;
}

std::wstring SystemPath(const wchar_t* name) {
    wchar_t directory[MAX_PATH];
    const UINT length = GetSystemDirectoryW(directory, MAX_PATH);
    return std::wstring(directory, length) + L"\\" + name;
}

// The loads the library made of wtsapi32 for one lock subscription.
std::vector<SLibraryLoad> LoadsForALockSubscription() {
    SSubscriber a{'a', nullptr};
    OSPM_Subscription* sub = SubscribeTo(kLock, a);
    EXPECT_NE(sub, nullptr);
    EXPECT_EQ(LiveSessionRegistrations(), 1u) << "the session registration was not made";
    OSPM_Unsubscribe(sub);
    std::vector<SLibraryLoad> loads;
    for (const SLibraryLoad& load : LibraryLoads()) {
        if (EndsWith(load.m_Name, L"wtsapi32.dll")) loads.push_back(load);
    }
    return loads;
}

TEST_F(SessionTest, WtsApiIsLoadedFromTheSystemFolderOnly) {
    const std::vector<SLibraryLoad> loads = LoadsForALockSubscription();
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_TRUE(loads[0].m_Extended) << "LoadLibraryW searches the application's folder first";
    EXPECT_EQ(loads[0].m_Flags, static_cast<DWORD>(LOAD_LIBRARY_SEARCH_SYSTEM32));
    EXPECT_TRUE(loads[0].m_Loaded);
}

// Where the search flag is refused (ERROR_INVALID_PARAMETER, systems without
// KB2533623) the full system path stands in, its own dependencies searched
// from its folder (LOAD_WITH_ALTERED_SEARCH_PATH); a load that fails for any
// other reason is not tried again another way.
TEST_F(SessionTest, OnlyARefusedSearchFlagFallsBackToTheFullSystemPath) {
    struct SCase {
        const char* m_Name;
        DWORD m_Error;
        bool m_FallsBack;
    };
    const SCase cases[] = {
        {"the flag refused", ERROR_INVALID_PARAMETER, true},
        {"the module not found", ERROR_MOD_NOT_FOUND, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        ResetNotifyPlatform();
        FailSystem32Search(c.m_Error);
        SSubscriber a{'a', nullptr};
        OSPM_Subscription* sub = SubscribeTo(kLock, a);
        EXPECT_NE(sub, nullptr) << "the subscription failed with its session registration";
        EXPECT_EQ(LiveSessionRegistrations(), c.m_FallsBack ? 1u : 0u);
        OSPM_Unsubscribe(sub);
        std::vector<SLibraryLoad> loads;
        for (const SLibraryLoad& load : LibraryLoads()) {
            if (EndsWith(load.m_Name, L"wtsapi32.dll")) loads.push_back(load);
        }
        ASSERT_EQ(loads.size(), c.m_FallsBack ? 2u : 1u);
        EXPECT_EQ(loads[0].m_Flags, static_cast<DWORD>(LOAD_LIBRARY_SEARCH_SYSTEM32));
        EXPECT_FALSE(loads[0].m_Loaded);
        if (!c.m_FallsBack) continue;
        EXPECT_EQ(loads[1].m_Name, SystemPath(L"wtsapi32.dll"));
        EXPECT_EQ(loads[1].m_Flags, static_cast<DWORD>(LOAD_WITH_ALTERED_SEARCH_PATH));
        EXPECT_TRUE(loads[1].m_Loaded);
    }
    FailSystem32Search(0);
}

}  // namespace

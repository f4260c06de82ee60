// SPDX-License-Identifier: MIT
// Session-ending attempts and the value of the outcome:
// Windows sends WM_ENDSESSION only to windows that answered
// WM_QUERYENDSESSION with TRUE, so after a veto by the application's own
// window no end comes, and the next attempt's ending must still be heard. A
// query forwarded to other windows (child windows, or the library thread's
// second window) stays one attempt. The same rows on both event threads.
#include "EventThreadWays.h"
#include "SessionTestSupport.h"

using namespace PowerTest;

namespace {

const unsigned int kEndBits =
    OSPM_EVENT_BIT(OSPM_EVENT_SESSION_ENDING) | OSPM_EVENT_BIT(OSPM_EVENT_SESSION_END);
const LPARAM kLogoff = static_cast<LPARAM>(static_cast<DWORD>(ENDSESSION_LOGOFF));
const std::string kLogoffText = std::to_string(static_cast<unsigned long>(ENDSESSION_LOGOFF));

// One message of a case: a query or an outcome at the application's window
// ('A') or at a second window of the thread ('B').
struct SStep {
    char m_Window;
    UINT m_Message;
    WPARAM m_WParam;
    LPARAM m_LParam;
};

SStep Query(char window, LPARAM flags = 0) { return {window, WM_QUERYENDSESSION, 0, flags}; }
SStep End(char window, WPARAM ending, LPARAM flags = 0) { return {window, WM_ENDSESSION, ending, flags}; }

TEST_F(SessionTest, EachAttemptIsHeardOnceAlsoAfterAVetoByTheApplicationsOwnWindow) {
    struct SCase {
        const char* m_Name;
        std::vector<SStep> m_Steps;
        Texts m_Heard;
    };
    const SCase cases[] = {
        {"vetoed by the application's window: an ending with no end, then the next attempt",
         {Query('A'), Query('A'), End('A', TRUE)},
         {"a:ending=0", "a:ending=0", "a:end=1"}},
        {"vetoed twice, then cancelled by another program",
         {Query('A'), Query('A'), Query('A', kLogoff), End('A', FALSE)},
         {"a:ending=0", "a:ending=0", "a:ending=" + kLogoffText, "a:end=0"}},
        {"forwarded to a second window: one attempt",
         {Query('A'), Query('B'), End('A', TRUE), End('B', TRUE)},
         {"a:ending=0", "a:end=1"}},
        {"an end starts the next attempt, at whichever window",
         {Query('A'), End('A', FALSE), Query('B'), End('B', FALSE)},
         {"a:ending=0", "a:end=0", "a:ending=0", "a:end=0"}},
        {"the outcome is wParam's: TRUE with no flags gives 1",
         {Query('A'), End('A', TRUE, 0)},
         {"a:ending=0", "a:end=1"}},
        {"the outcome is wParam's: FALSE with ENDSESSION_LOGOFF gives 0",
         {Query('A', kLogoff), End('A', FALSE, kLogoff)},
         {"a:ending=" + kLogoffText, "a:end=0"}},
    };
    // On the library thread the second window is its message-only one.
    for (const SEventWay& way : EventWays()) {
        SCOPED_TRACE(way.m_Name);
        for (const SCase& c : cases) {
            SCOPED_TRACE(c.m_Name);
            // Each case on a fresh hook or library thread: no attempt under way.
            SSubscriber a{'a', nullptr};
            OSPM_Subscription* sub = SubscribeTo(kEndBits | way.m_Flag, a);
            ASSERT_NE(sub, nullptr);
            const HWND first = way.m_First();
            const HWND second = way.m_Second();
            ASSERT_NE(first, nullptr);
            ASSERT_NE(second, nullptr);
            for (const SStep& step : c.m_Steps) {
                way.m_Send(step.m_Window == 'A' ? first : second, step.m_Message, step.m_WParam,
                           step.m_LParam);
            }
            EXPECT_EQ(TakeHeard(), c.m_Heard);
            WithdrawInTime(sub);
            EXPECT_EQ(HookCount(), 0u);
        }
    }
}

}  // namespace

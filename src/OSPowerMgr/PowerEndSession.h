// Session-ending attempts. Windows sends WM_ENDSESSION only to windows that
// answered WM_QUERYENDSESSION with TRUE, and the hook cannot see the answer:
// when the application's own window says no, no end comes. So a query starts
// a new attempt when an end was seen since the last query, or when a window
// already asked in this attempt is asked again; a query forwarded to other
// windows (child windows, say) stays in the same attempt.
#ifndef POWERENDSESSION_H
#define POWERENDSESSION_H

#include "OSPowerMgrPlatform.h"

// On the hooked thread: a WM_QUERYENDSESSION at `window`; gives whether it
// begins a new attempt (the first query ever does not: nothing came before).
bool PowerEndSession_OnQuery(HWND window) noexcept;
// On the hooked thread: a WM_ENDSESSION.
void PowerEndSession_OnEnd() noexcept;
// A new hooked thread starts with no attempt under way.
void PowerEndSession_Reset() noexcept;

#endif

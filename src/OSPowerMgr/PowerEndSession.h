/* SPDX-License-Identifier: MIT */
// Session-ending attempts. Windows sends WM_ENDSESSION only to windows that
// answered WM_QUERYENDSESSION with TRUE, and the hook cannot see the answer:
// when the application's own window says no, no end comes. So a query starts
// a new attempt when an end was seen since the last query, or when a window
// already asked in this attempt is asked again; a query forwarded to other
// windows (child windows, or the library thread's second window) stays in
// the same attempt.
#ifndef POWERENDSESSION_H
#define POWERENDSESSION_H

#include "OSPowerMgrPlatform.h"
#include "PowerEventThread.h"

// On `thread`: a WM_QUERYENDSESSION at `window`; gives whether it begins a
// new attempt (the first query ever does not: nothing came before).
bool PowerEndSession_OnQuery(SPowerEventThread& thread, HWND window) noexcept;
// On `thread`: a WM_ENDSESSION.
void PowerEndSession_OnEnd(SPowerEventThread& thread) noexcept;
// A new thread for `thread` starts with no attempt under way.
void PowerEndSession_Reset(SPowerEventThread& thread) noexcept;

#endif

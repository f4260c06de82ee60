/* SPDX-License-Identifier: MIT */
// The platform's window-hook declarations: <windows.h> on Windows, the host
// layer's subset elsewhere.
#ifndef OSPOWERMGRPLATFORM_H
#define OSPOWERMGRPLATFORM_H

#if defined(_WIN32)
#include <windows.h>
#else
#include <HostWin32.h>
#endif

#endif

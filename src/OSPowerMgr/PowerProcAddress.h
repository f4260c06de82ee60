/* SPDX-License-Identifier: MIT */
// Calls looked up at run time, so that the DLL still loads on systems that
// lack them.
#ifndef POWERPROCADDRESS_H
#define POWERPROCADDRESS_H

#include "OSPowerMgrPlatform.h"

// The export `name` of `module` as a pointer of its own type; null when the
// module has no such export.
template <typename Function>
Function PowerMgr_ProcAddress(HMODULE module, const char* name) noexcept {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

#endif

// SPDX-License-Identifier: MIT
// The library's version at run time, from the header it was built with: a
// client compares it with the OSPM_VERSION_ macros of its own header.
#include "OSPowerMgrC.h"

extern "C" unsigned int OSPM_CALL OSPM_GetVersion() {
    return (static_cast<unsigned int>(OSPM_VERSION_MAJOR) << 16) |
           (static_cast<unsigned int>(OSPM_VERSION_MINOR) << 8) |
           static_cast<unsigned int>(OSPM_VERSION_PATCH);
}

/* SPDX-License-Identifier: MIT */
// Points at which a test on the host layer may hold or end a thread of the
// library (HostWin32_SetSeam), to show what happens when another thread
// acts just then. On Windows there is nothing: the calls compile to nothing.
#ifndef POWERTESTSEAM_H
#define POWERTESTSEAM_H

#include "OSPowerMgrPlatform.h"

enum EPowerSeamPoint {
    kPowerSeam_LibraryLoop = 1,      // the library thread, before it looks at its state
    kPowerSeam_LibraryDeciding = 2,  // ... it has seen its end asked for, with the guard held
    kPowerSeam_LibraryClosed = 3,    // ... its windows are gone; it is about to end
    kPowerSeam_LibraryOpening = 4    // ... it has started and makes its windows
};

// Not noexcept: a seam may end the thread (HostWin32_EndThisThread), which
// on the host unwinds its frames.
inline void PowerSeam_At(EPowerSeamPoint point) {
#if defined(_WIN32)
    (void)point;
#else
    HostWin32_Seam(static_cast<int>(point));
#endif
}

#endif

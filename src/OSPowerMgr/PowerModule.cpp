// SPDX-License-Identifier: MIT
// The DLL's entry routine. Loading does nothing. A dynamic unload
// (FreeLibrary) while registrations remain would leave the platform calling
// a hook procedure in unmapped code at the next message, so it takes the
// hook out first; the window is left to close at the thread's next message
// handling. At process exit nothing is done: no message follows.
#include "PowerKeepAwake.h"
#include "PowerMgrInternals.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        PowerHook_RemoveAtUnload();
        PowerKeepAwake_Unload();
    }
    return TRUE;
}

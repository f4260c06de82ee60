/* SPDX-License-Identifier: MIT */
// Redirects one imported function of a loaded module (its import address
// table entry), so that a test sees what a deployed DLL asks of the system.
#ifndef IMPORTPATCH_H
#define IMPORTPATCH_H

#include <windows.h>

// Replaces `module`'s import of `function` from `library` with
// `replacement`; gives the function it called so far, or null when the
// module does not import it.
FARPROC ImportPatch_Replace(HMODULE module, const char* library, const char* function,
                            FARPROC replacement);

#endif

/* SPDX-License-Identifier: MIT */
// Inside the shim: the casts between FARPROC and the wrapped calls' types.
#ifndef HOOKSHIMPROC_H
#define HOOKSHIMPROC_H

#include <windows.h>

template <typename Function>
Function FromFarProc(FARPROC proc) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(proc));
}

template <typename Function>
FARPROC ToFarProc(Function function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(function));
}

#endif

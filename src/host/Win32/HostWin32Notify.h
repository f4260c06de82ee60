// Inside the host layer: the lookups that HostWin32.cpp's GetProcAddress
// hands on to HostWin32Notify.cpp.
#ifndef HOSTWIN32NOTIFY_H
#define HOSTWIN32NOTIFY_H

#include "HostWin32.h"

// user32's power-setting calls; NULL for any other name or while hidden.
FARPROC HostWin32Notify_User32Proc(const char* name);
// Whether the suspend/resume calls alone are hidden.
bool HostWin32Notify_SuspendResumeHidden();
// A proc of a module LoadLibraryW gave; NULL for anything else.
FARPROC HostWin32Notify_ModuleProc(HMODULE module, const char* name);

template <typename Function>
FARPROC HostWin32_AsFarProc(Function function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(function));
}

#endif

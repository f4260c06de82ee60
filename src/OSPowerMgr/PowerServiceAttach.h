/* SPDX-License-Identifier: MIT */
// A service's status handle in place of the library thread's window as the
// recipient of its power-setting registrations: a service hears power
// settings only when it registers that handle.
#ifndef POWERSERVICEATTACH_H
#define POWERSERVICEATTACH_H

#include "OSPowerMgrPlatform.h"
#include "PowerEventThread.h"

// Moves every power-setting registration of the library's thread to
// `statusHandle` (withdrawing each window registration with its own
// handle), and makes later ones with it; true when attached to it now,
// false for null or while another handle is attached.
bool PowerService_Attach(HANDLE statusHandle) noexcept;
// Moves them back to the thread's window; nothing when not attached.
void PowerService_Detach() noexcept;
// With the library thread's guard held, as the thread ends with its last
// subscription: the attachment goes with it, so that a service stopped
// without its detach (and started again in the same process) attaches anew.
// Nothing is registered any more then.
void PowerService_EndAttachment() noexcept;

// What a power-setting registration of `thread` is made with: the status
// handle while attached (the library thread only), else `window`.
struct SPowerSettingRecipient {
    HANDLE m_Recipient;
    DWORD m_Flags;
};
SPowerSettingRecipient PowerService_SettingRecipient(const SPowerEventThread& thread,
                                                     HWND window) noexcept;

#endif

/* SPDX-License-Identifier: MIT */
// Why a function of the C interface refused, told the Win32 way: the calling
// thread's last error. A failing system call is recorded right where it
// failed, with the code it left, and carried up to the C function, which
// traces the call's name (level 2) and sets the code as it returns.
// Everything else about the last error stays as the caller left it.
#ifndef POWERLASTERROR_H
#define POWERLASTERROR_H

#include "OSPowerMgrPlatform.h"

// The reason for a refusal: the system call that failed (null for the
// library's own reasons: a bad argument, memory) and its code (0: none yet).
struct SPowerReason {
    const char* m_Call = nullptr;
    DWORD m_Code = 0;
};

// Right after `call` failed: its name and the last error it left
// (ERROR_GEN_FAILURE when it left none). Only the first failure is kept, so
// that the clean-up after it does not hide it; nothing for a null reason
// (callers that tell nobody, such as the C++ interface).
void PowerReason_Failed(SPowerReason* reason, const char* call) noexcept;
// The same with a code the caller knows (the call sets none, or a thread
// other than the caller's made it).
void PowerReason_FailedWith(SPowerReason* reason, const char* call, DWORD code) noexcept;

// Around one function of the C interface, on its own thread: the last error
// it found is put back as it returns, unless it refused, when the
// refusal's code is set instead.
class CPowerLastError {
public:
    explicit CPowerLastError(const char* function) noexcept;
    ~CPowerLastError();
    CPowerLastError(const CPowerLastError&) = delete;
    CPowerLastError& operator=(const CPowerLastError&) = delete;

    // A bad argument: ERROR_INVALID_PARAMETER, with no trace (the caller's
    // own doing, and it may probe).
    void BadArgument() noexcept;
    // Memory ran out: ERROR_NOT_ENOUGH_MEMORY, traced "<function>: out of memory".
    void OutOfMemory() noexcept;
    // A system call refused: its code, traced "<function>: <call> failed".
    void Refuse(const SPowerReason& reason) noexcept;
    // Any other refusal: `code`, traced "<function>: <why>".
    void Refuse(DWORD code, const char* why) noexcept;

private:
    const char* m_Function;
    DWORD m_Saved;
    DWORD m_Code;  // 0: no refusal
};

#endif

// SPDX-License-Identifier: MIT
#include "PowerLastError.h"

#include "PowerMgrInternals.h"

namespace {

// "<function>: <what>", cut to fit; no allocation, since memory may be what ran out.
void PowerReason_Trace(const char* function, const char* what, const char* tail) noexcept {
    char text[160];
    size_t length = 0;
    const char* const parts[] = {function, ": ", what, tail};
    for (const char* part : parts) {
        for (; part != nullptr && *part != 0 && length + 1 < sizeof text; ++part) text[length++] = *part;
    }
    text[length] = 0;
    PowerMgr_Trace(2, text);
}

}  // namespace

void PowerReason_Failed(SPowerReason* reason, const char* call) noexcept {
    if (reason == nullptr) return;
    PowerReason_FailedWith(reason, call, GetLastError());
}

void PowerReason_FailedWith(SPowerReason* reason, const char* call, DWORD code) noexcept {
    if (reason == nullptr || reason->m_Code != 0) return;
    reason->m_Call = call;
    reason->m_Code = code != 0 ? code : static_cast<DWORD>(ERROR_GEN_FAILURE);
}

CPowerLastError::CPowerLastError(const char* function) noexcept
    : m_Function(function), m_Saved(GetLastError()), m_Code(0) {}

CPowerLastError::~CPowerLastError() { SetLastError(m_Code != 0 ? m_Code : m_Saved); }

void CPowerLastError::BadArgument() noexcept { m_Code = ERROR_INVALID_PARAMETER; }

void CPowerLastError::OutOfMemory() noexcept { Refuse(ERROR_NOT_ENOUGH_MEMORY, "out of memory"); }

void CPowerLastError::Refuse(DWORD code, const char* why) noexcept {
    PowerReason_Trace(m_Function, why, nullptr);
    m_Code = code;
}

void CPowerLastError::Refuse(const SPowerReason& reason) noexcept {
    PowerReason_Trace(m_Function, reason.m_Call != nullptr ? reason.m_Call : "a system call",
                      " failed");
    m_Code = reason.m_Code != 0 ? reason.m_Code : static_cast<DWORD>(ERROR_GEN_FAILURE);
}

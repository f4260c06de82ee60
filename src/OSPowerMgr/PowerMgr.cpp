// SPDX-License-Identifier: MIT
// The power manager: the singleton, its callback list and its lock.
#include "PowerMgr.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include <TraceSrv.h>

#include "PowerMgrInternals.h"
#include "PowerWait.h"

namespace {
const char kModule[] = "OSPowerMgr";
}  // namespace

CPowerMgr* CPowerMgr::m_PowerMgr = nullptr;

void PowerMgr_Trace(int level, const char* text) noexcept {
    try {
        TraceSrv_Trace(level, kModule, text);
    } catch (...) {
    }
}

// m_PowerMgr keeps its plain exported type; every access goes through an
// atomic view of it (all seq_cst, as the hook thread relies on).
namespace {
std::atomic_ref<CPowerMgr*> PowerMgr_Singleton() noexcept {
    return std::atomic_ref<CPowerMgr*>(CPowerMgr::m_PowerMgr);
}
}  // namespace

CPowerMgr* PowerMgr_LoadSingleton() noexcept { return PowerMgr_Singleton().load(); }

void PowerMgr_StoreSingleton(CPowerMgr* mgr) noexcept { PowerMgr_Singleton().store(mgr); }

bool PowerMgr_ClearSingleton(CPowerMgr* mgr) noexcept {
    CPowerMgr* expected = mgr;
    return PowerMgr_Singleton().compare_exchange_strong(expected, nullptr);
}

// ---- lock and lifetime helpers --------------------------------------------

CPowerMgrInternals::CLockScope::CLockScope(CPowerMgr& mgr) : m_Mgr(mgr), m_Taken(false) {
    const unsigned long self = GetCurrentThreadId();
    if (mgr.m_LockOwner.load(std::memory_order_relaxed) == self) return;
    mgr.m_Mutex.Lock();
    mgr.m_LockOwner.store(self, std::memory_order_relaxed);
    m_Taken = true;
}

CPowerMgrInternals::CLockScope::~CLockScope() {
    if (!m_Taken) return;
    m_Mgr.m_LockOwner.store(0, std::memory_order_relaxed);
    m_Mgr.m_Mutex.Unlock();
}

bool CPowerMgrInternals::IsLockedByCaller(const CPowerMgr& mgr) noexcept {
    return mgr.m_LockOwner.load(std::memory_order_relaxed) == GetCurrentThreadId();
}

void CPowerMgrInternals::EnterFrame(CPowerMgr& mgr) noexcept {
    mgr.m_Frames.fetch_add(1, std::memory_order_acq_rel);
}

void CPowerMgrInternals::LeaveFrame(CPowerMgr& mgr) noexcept {
    // Decided on the value we took away, so no one touches mgr after a
    // concurrent destroyer could have seen the count at zero.
    if (mgr.m_Frames.fetch_sub(1, std::memory_order_acq_rel) == (kRetired | 1u)) {
        DestroyWithTraces(&mgr);
    } else {
        PowerWait_Changed();  // a teardown on another thread may wait for this frame
    }
}

bool CPowerMgrInternals::IsRetired(const CPowerMgr& mgr) noexcept {
    return (mgr.m_Frames.load(std::memory_order_acquire) & kRetired) != 0;
}

void CPowerMgrInternals::Retire(CPowerMgr& mgr) {
    // The caller holds mgr's lock (it is inside mgr's broadcast), so the list
    // may be changed here; slots are cleared, not erased, under the walk.
    PowerMgr_ClearSingleton(&mgr);
    std::fill(mgr.m_Callbacks.begin(), mgr.m_Callbacks.end(), nullptr);
    mgr.m_HasGaps = true;
    mgr.m_PendingCount = 0;
    PowerHook_Orphan();
    mgr.m_Frames.fetch_or(kRetired, std::memory_order_acq_rel);
}

void CPowerMgrInternals::WaitUntilUnused(CPowerMgr& mgr) noexcept {
    PowerHook_WaitForOtherUsers();
    // A callback on the hooked thread may run for long: sleep, not spin.
    PowerWait_Until(
        [](const void* argument) {
            const CPowerMgr& waited = *static_cast<const CPowerMgr*>(argument);
            return (waited.m_Frames.load(std::memory_order_acquire) & ~kRetired) == 0;
        },
        &mgr);
}

void CPowerMgrInternals::DestroyWithTraces(CPowerMgr* mgr) noexcept {
    PowerMgr_Trace(4, "CPowerMgr::~PowerMgr_OnDestroy begin");
    delete mgr;
    PowerMgr_Trace(4, "CPowerMgr::~PowerMgr_OnDestroy end");
}

// ---- CPowerMgr -------------------------------------------------------------

CPowerMgr::CPowerMgr()
    : m_Callbacks(),
      m_Mutex(),
      m_Awake(true),
      m_LockOwner(0),
      m_Notifier(0),
      m_Frames(0),
      m_WalkDepth(0),
      m_HasGaps(false),
      m_PendingCount(0),
      m_Pending() {
    try {
        m_Mutex.Init();
        TraceSrv_Trace(4, kModule, "CPowerMgr::CPowerMgr finished");
    } catch (...) {
        PowerMgr_Trace(2, "CPowerMgr::CPowerMgr failed");
    }
}

CPowerMgr::~CPowerMgr() {
    PowerMgr_Trace(4, "CPowerMgr::~CPowerMgr() begin");
    // A singleton deleted directly must not stay reachable.
    PowerMgr_ClearSingleton(this);
    PowerHook_Remove(CPowerMgrInternals::IsRetired(*this));
    PowerMgr_Trace(4, "CPowerMgr::~CPowerMgr() end");
}

CPowerMgr* CPowerMgr::PowerMgr_GetInstance() {
    CPowerMgr* mgr = PowerMgr_LoadSingleton();
    if (mgr != nullptr) return mgr;
    mgr = new CPowerMgr;
    PowerMgr_StoreSingleton(mgr);
    return mgr;
}

bool CPowerMgr::PowerMgr_RegisterForSystemPower(OS_POWERMMGR_CALLBACK callback) {
    if (callback == nullptr) return false;
    if (!RegisterPowerStateForSystem()) return false;
    CPowerMgrInternals::CLockScope lock(*this);
    if (std::find(m_Callbacks.begin(), m_Callbacks.end(), callback) != m_Callbacks.end()) {
        return true;
    }
    m_Callbacks.push_back(callback);
    return true;
}

void CPowerMgr::PowerMgr_UNRegisterForSystemPower(OS_POWERMMGR_CALLBACK callback) {
    if (callback == nullptr) return;
    CPowerMgrInternals::CLockScope lock(*this);
    auto it = std::find(m_Callbacks.begin(), m_Callbacks.end(), callback);
    if (it == m_Callbacks.end()) return;
    if (m_WalkDepth > 0) {
        // A callback of the running broadcast unregisters: keep the slots in
        // place for the walk; the broadcast closes the gaps when it ends.
        *it = nullptr;
        m_HasGaps = true;
    } else {
        m_Callbacks.erase(it);
    }
}

void CPowerMgr::BroadcastPowerMgrMsg(_OS_POWERMMGR_STATUS_TYPE status, unsigned int eventCode) {
    CPowerMgrInternals::EnterFrame(*this);
    std::exception_ptr failure;
    {
        CPowerMgrInternals::CLockScope lock(*this);
        ++m_WalkDepth;
        // Callbacks added during the walk sit past `count` and are first
        // called at the next broadcast.
        const size_t count = m_Callbacks.size();
        for (size_t i = 0; i < count; ++i) {
            const OS_POWERMMGR_CALLBACK callback = m_Callbacks[i];
            if (callback == nullptr) continue;
            try {
                callback(status, eventCode);
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        }
        if (--m_WalkDepth == 0 && m_HasGaps) {
            m_Callbacks.erase(std::remove(m_Callbacks.begin(), m_Callbacks.end(), nullptr),
                              m_Callbacks.end());
            m_HasGaps = false;
        }
    }
    CPowerMgrInternals::LeaveFrame(*this);  // may destroy this manager
    if (failure) std::rethrow_exception(failure);
}

void CPowerMgr::PowerMgr_OnDestroy() {
    CPowerMgr* mgr = PowerMgr_LoadSingleton();
    if (mgr != nullptr && CPowerMgrInternals::IsLockedByCaller(*mgr)) {
        // Called from one of mgr's callbacks: its broadcast, and the
        // translation around it, still run on this thread.
        CPowerMgrInternals::Retire(*mgr);
        return;
    }
    PowerMgr_Trace(4, "CPowerMgr::~PowerMgr_OnDestroy begin");
    if (mgr != nullptr && PowerMgr_ClearSingleton(mgr)) {
        CPowerMgrInternals::WaitUntilUnused(*mgr);
        delete mgr;
    }
    PowerMgr_Trace(4, "CPowerMgr::~PowerMgr_OnDestroy end");
}

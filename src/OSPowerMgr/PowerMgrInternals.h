/* SPDX-License-Identifier: MIT */
// Module-private helpers of CPowerMgr. Nothing here is exported.
#ifndef POWERMGRINTERNALS_H
#define POWERMGRINTERNALS_H

#include "PowerMgr.h"

struct SPowerReason;

// Trace with the module tag; a failing trace service never reaches callers.
void PowerMgr_Trace(int level, const char* text) noexcept;

// The singleton pointer is read by the hooked thread while the facade's
// thread creates or destroys the manager, so every access is atomic.
CPowerMgr* PowerMgr_LoadSingleton() noexcept;
void PowerMgr_StoreSingleton(CPowerMgr* mgr) noexcept;
// Clears the singleton if it is `mgr`; gives whether it was.
bool PowerMgr_ClearSingleton(CPowerMgr* mgr) noexcept;

// Hook state (PowerHook.cpp).
// The manager goes: removes the hook unless subscriptions remain; a retired
// manager leaves it to the manager that adopted it.
void PowerHook_Remove(bool retired) noexcept;
// At a dynamic unload: the hook, its window and every subscription go,
// whoever holds them; nothing here waits.
void PowerHook_RemoveAtUnload() noexcept;
// A subscription to `events` comes: installs the hook on the calling thread
// if none is installed (false when that fails) and starts what the events
// need; `reason` (if any) says what refused. One goes: stops what nobody
// needs any more; the last of the subscriptions and the manager takes the
// hook with it.
bool PowerHook_AddSubscriber(unsigned int events, SPowerReason* reason = nullptr) noexcept;
void PowerHook_RemoveSubscriber(unsigned int events) noexcept;
// With the install guard held: `step`, which may rely on the hooked
// thread's window staying as it is meanwhile.
void PowerHook_Locked(void (*step)(void* context), void* context) noexcept;
// The manager that installed the hook is retired: the hook goes with it
// unless a registration adopts it first.
void PowerHook_Orphan() noexcept;
// On the hooked thread: a posted message the WH_GETMESSAGE hook took
// (PowerSessionPosted.h), handled as the hook procedure handles a sent one.
void PowerHook_OnPostedMessage(const CWPSTRUCT& record) noexcept;
// Waits until no other thread is inside the hook procedure's power path.
void PowerHook_WaitForOtherUsers() noexcept;

class CPowerMgrInternals {
public:
    static const unsigned int kRetired = 0x80000000u;

    // Takes m_Mutex unless the calling thread holds it already, which is the
    // case for a callback that registers or unregisters during a broadcast.
    class CLockScope {
    public:
        explicit CLockScope(CPowerMgr& mgr);
        ~CLockScope();
        CLockScope(const CLockScope&) = delete;
        CLockScope& operator=(const CLockScope&) = delete;

    private:
        CPowerMgr& m_Mgr;
        bool m_Taken;
    };

    // A call that uses `mgr` (a broadcast or a translation) brackets itself
    // with these; the last one out destroys a retired manager.
    static void EnterFrame(CPowerMgr& mgr) noexcept;
    static void LeaveFrame(CPowerMgr& mgr) noexcept;
    static bool IsRetired(const CPowerMgr& mgr) noexcept;

    // Teardown asked for from one of mgr's own callbacks: detach mgr now,
    // destroy it when the calls using it return.
    static void Retire(CPowerMgr& mgr);
    // Waits until no other thread uses mgr, which is no longer the singleton.
    static void WaitUntilUnused(CPowerMgr& mgr) noexcept;
    // The destruction with the traces of PowerMgr_OnDestroy around it.
    static void DestroyWithTraces(CPowerMgr* mgr) noexcept;

    // The translation of one power broadcast for mgr (PowerHook.cpp).
    static void Translate(CPowerMgr& mgr, WPARAM eventCode) noexcept;
    static bool IsLockedByCaller(const CPowerMgr& mgr) noexcept;

private:
    static void Notify(CPowerMgr& mgr, _OS_POWERMMGR_STATUS_TYPE status,
                       unsigned int code) noexcept;
    static void Queue(CPowerMgr& mgr, _OS_POWERMMGR_STATUS_TYPE status, unsigned int code) noexcept;
    static bool TakeQueued(CPowerMgr& mgr, CPowerMgr::SPendingTransition& next) noexcept;
};

#endif

// SPDX-License-Identifier: MIT
// The client facade: counts registrations and owns the manager's life.
#include "OSPowerMgr.h"

#include <cstdint>

#include "PowerMgr.h"
#include "PowerMgrInternals.h"

namespace {

CPowerMgr* s_PowerMgr = nullptr;
std::int32_t s_RegisterCount = 0;

// The manager to work with. A client may have destroyed the singleton
// through CPowerMgr itself; then the cached pointer is stale and is replaced
// (the count is kept: it still matches the client's own calls).
CPowerMgr* Facade_Manager() {
    if (s_PowerMgr == nullptr || s_PowerMgr != PowerMgr_LoadSingleton()) {
        s_PowerMgr = nullptr;
        s_PowerMgr = CPowerMgr::PowerMgr_GetInstance();
    }
    return s_PowerMgr;
}

}  // namespace

COSPowerMgr::COSPowerMgr() {}

COSPowerMgr::~COSPowerMgr() {}

bool COSPowerMgr::OS_PowerMgr_RegisterForSystemPower(OS_POWERMMGR_CALLBACK callback) {
    if (callback == nullptr) return false;
    CPowerMgr* mgr = Facade_Manager();
    ++s_RegisterCount;
    return mgr->PowerMgr_RegisterForSystemPower(callback);
}

void COSPowerMgr::OS_PowerMgr_UNRegisterForSystemPower(OS_POWERMMGR_CALLBACK callback) {
    if (callback == nullptr) return;
    CPowerMgr* mgr = Facade_Manager();
    mgr->PowerMgr_UNRegisterForSystemPower(callback);
    if (--s_RegisterCount == 0) {
        mgr->PowerMgr_OnDestroy();
        s_PowerMgr = nullptr;
    }
}

/* SPDX-License-Identifier: MIT */
// The power settings of the subscription proofs: their GUIDs, as Win32
// defines them, and the kind each one's registration serves.
#ifndef SUBSCRIPTIONSETTINGS_H
#define SUBSCRIPTIONSETTINGS_H

#include <OSPowerMgrPlatform.h>

#include "SubscriptionOps.h"

const GUID& SubsSettingGuid(ESubsSetting setting);
// The event kind a registration for `setting` serves (the display's for
// either display setting); 0 for a setting no kind uses.
unsigned int SubsKindOfSetting(const GUID& setting);

#endif

// The demo's --events mode: a subscription to every kind of event through
// the C interface, printing each as it arrives.
#ifndef DEMOEVENTS_H
#define DEMOEVENTS_H

#include <OSPowerMgrC.h>

// Prints the power status, then subscribes; null when that fails.
OSPM_Subscription* DemoEvents_Subscribe();

#endif

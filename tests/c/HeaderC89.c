/* SPDX-License-Identifier: MIT */
/* The C interface's header as a C89 compiler reads it (building is the test). */
#include <OSPowerMgrC.h>

typedef char ospm_all_nine_kinds[(OSPM_EVENTS_ALL == 0x3FEu) ? 1 : -1];

static void OSPM_CALL ospm_c89_callback(unsigned int kind, unsigned long value, void *context) {
    (void)kind;
    (void)value;
    (void)context;
}

OSPM_EventCallback ospm_c89_reference(void);
OSPM_EventCallback ospm_c89_reference(void) { return &ospm_c89_callback; }

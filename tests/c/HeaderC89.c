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

/* The queue's event: 24 bytes with an 8-byte time, in C89 as elsewhere. */
typedef char ospm_event_is_24_bytes[(sizeof(OSPM_Event) == 24) ? 1 : -1];
typedef char ospm_event_time_at_16[(sizeof(((OSPM_Event *)0)->time) == 8) ? 1 : -1];

int ospm_c89_take(OSPM_Queue *queue, OSPM_Event *event);
int ospm_c89_take(OSPM_Queue *queue, OSPM_Event *event) {
    return OSPM_QueueNext(queue, event, OSPM_WAIT_FOREVER);
}

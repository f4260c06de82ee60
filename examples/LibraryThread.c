/* SPDX-License-Identifier: MIT */
/* Every kind of event on the library's own thread, in a console program
 * whose main thread only waits for Enter. */
#include <stdio.h>

#include <OSPowerMgrC.h>

/* Called on the library's thread: keep it short. */
static void OSPM_CALL OnEvent(unsigned int kind, unsigned long value, void *context) {
    (void)context;
    printf("event %u, value %lu\n", kind, value);
    fflush(stdout);
}

int main(void) {
    void *app = NULL;
    OSPM_Subscription *s = OSPM_Subscribe(OSPM_EVENTS_ALL | OSPM_ON_LIBRARY_THREAD, OnEvent, app);
    if (s == NULL) return 1;
    getchar(); /* any thread, no message loop needed */
    OSPM_Unsubscribe(s);
    return 0;
}

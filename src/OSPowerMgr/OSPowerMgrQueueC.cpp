// SPDX-License-Identifier: MIT
// The C interface's queues: validation at the boundary, the library thread
// kept for as long as a queue is open, no exception crossing it.
#include <cstddef>

#include "OSPowerMgrC.h"
#include "OSPowerMgrPlatform.h"
#include "PowerLastError.h"
#include "PowerLibraryThread.h"
#include "PowerQueue.h"

// One layout for every platform and width: clients of other languages
// declare it once.
static_assert(sizeof(OSPM_Event) == 24, "OSPM_Event is 24 bytes everywhere");
static_assert(offsetof(OSPM_Event, kind) == 0 && offsetof(OSPM_Event, value) == 4 &&
                  offsetof(OSPM_Event, lost) == 8 && offsetof(OSPM_Event, reserved) == 12 &&
                  offsetof(OSPM_Event, time) == 16,
              "OSPM_Event's fields lie at the same offsets everywhere");

extern "C" {

OSPM_Queue* OSPM_CALL OSPM_QueueOpen(unsigned int events) {
    CPowerLastError lastError("OSPM_QueueOpen");
    events &= ~OSPM_ON_LIBRARY_THREAD;
    if (events == 0 || (events & ~OSPM_EVENTS_ALL) != 0) {
        lastError.BadArgument();
        return nullptr;
    }
    // Open first, so that it hears a value the system sends while its
    // registrations are made.
    OSPM_Queue* queue = PowerQueue_Open(events);
    if (queue == nullptr) {
        const DWORD error = GetLastError();
        if (error == ERROR_NOT_ENOUGH_MEMORY) {
            lastError.OutOfMemory();
        } else {
            SPowerReason reason;
            PowerReason_FailedWith(&reason, "CreateEventW", error);
            lastError.Refuse(reason);
        }
        return nullptr;
    }
    SPowerReason reason;
    if (!PowerLibThread_AddSubscriber(events, &reason)) {
        unsigned int opened = 0;
        PowerQueue_Close(queue, opened);
        lastError.Refuse(reason);
        return nullptr;
    }
    return queue;
}

int OSPM_CALL OSPM_QueueNext(OSPM_Queue* queue, OSPM_Event* event, unsigned int timeoutMs) {
    if (queue == nullptr || event == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return PowerQueue_Next(queue, *event, timeoutMs);
}

void* OSPM_CALL OSPM_QueueWaitHandle(OSPM_Queue* queue) {
    if (queue == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return PowerQueue_WaitHandle(queue);
}

void OSPM_CALL OSPM_QueueClose(OSPM_Queue* queue) {
    unsigned int events = 0;
    if (queue == nullptr || !PowerQueue_Close(queue, events)) return;
    PowerLibThread_RemoveSubscriber(events);
}

}  // extern "C"

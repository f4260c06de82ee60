/* SPDX-License-Identifier: MIT */
/* Events taken when the program is ready: a console program that waits with
 * WaitForMultipleObjects on its input and on a queue's handle, prints each
 * event and ends on Enter. No callback runs anywhere: nothing of this
 * program ever runs on the library's thread. */
#include <stdio.h>

#include <windows.h>

#include <OSPowerMgrC.h>

static const char *const kNames[] = {"?",       "suspend",        "resume",
                                     "power source", "battery",   "display",
                                     "session locked", "session unlocked",
                                     "session ending", "session end"};

/* Input from a pipe or a file cannot be waited on: a thread reads a line
 * and signals its end. */
static DWORD WINAPI ReadLine(LPVOID lineRead) {
    int c;
    do {
        c = getchar();
    } while (c != '\n' && c != EOF);
    SetEvent((HANDLE)lineRead);
    return 0;
}

/* Console input: takes one input record; 1 when it is Enter going down. */
static int EnterPressed(HANDLE console) {
    INPUT_RECORD record;
    DWORD read = 0;
    if (!ReadConsoleInputW(console, &record, 1, &read) || read != 1) return 1;
    return record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
           record.Event.KeyEvent.wVirtualKeyCode == VK_RETURN;
}

int main(void) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE waits[2];
    HANDLE reader = NULL;
    DWORD mode = 0;
    const int console = GetConsoleMode(input, &mode) != 0;
    OSPM_Event event;
    OSPM_Queue *queue = OSPM_QueueOpen(OSPM_EVENTS_ALL);
    if (queue == NULL) {
        fprintf(stderr, "no queue (error %lu)\n", (unsigned long)GetLastError());
        return 1;
    }
    waits[0] = (HANDLE)OSPM_QueueWaitHandle(queue);
    waits[1] = input;
    if (!console) {
        waits[1] = CreateEventW(NULL, TRUE, FALSE, NULL);
        if (waits[1] != NULL) reader = CreateThread(NULL, 0, ReadLine, waits[1], 0, NULL);
        if (reader == NULL) return 1;
    }
    printf("waiting for events; Enter ends\n");
    fflush(stdout);
    for (;;) {
        const DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (which == WAIT_OBJECT_0) {
            /* Everything there is; the call that finds the queue empty also
             * tells the library that a suspend has been dealt with. */
            while (OSPM_QueueNext(queue, &event, 0)) {
                printf("%s (value %u)", event.kind <= OSPM_EVENT_SESSION_END ? kNames[event.kind] : "?",
                       event.value);
                if (event.lost != 0) printf(", %u lost before it", event.lost);
                printf("\n");
            }
            fflush(stdout);
        } else if (which != WAIT_OBJECT_0 + 1 || !console || EnterPressed(input)) {
            break;
        }
    }
    OSPM_QueueClose(queue);
    if (reader != NULL) {
        WaitForSingleObject(reader, INFINITE);
        CloseHandle(reader);
        CloseHandle(waits[1]);
    }
    printf("closed\n");
    return 0;
}

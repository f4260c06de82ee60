/* SPDX-License-Identifier: MIT */
/* Keeping the machine awake from C while a piece of work runs. */
#include <stdio.h>

#include <OSPowerMgrC.h>

static void BackUpFiles(void)
{
    printf("backing up\n");
}

int main(void)
{
    OSPM_KeepAwake *hold = OSPM_KeepAwakeBegin(OSPM_KEEP_SYSTEM, L"Backing up your files");
    if (hold == NULL) { /* refused: bad arguments, no memory, or the system said no */
        printf("keep-awake refused\n");
        return 1;
    }
    BackUpFiles();
    OSPM_KeepAwakeEnd(hold); /* on any thread; NULL and repeated ends are ignored */
    printf("released\n");
    return 0;
}

/* SPDX-License-Identifier: MIT */
/* The version three ways: the project's (given by the build), the header's
 * macros and the library's answer at run time. They must all agree, so that
 * neither the header nor the library can drift from the project. */
#include <stdio.h>

#include <OSPowerMgrC.h>

static int Check(const char *what, unsigned long actual, unsigned long expected)
{
    if (actual == expected) return 0;
    printf("%s: 0x%lx, expected 0x%lx\n", what, actual, expected);
    return 1;
}

int main(void)
{
    const unsigned long project = ((unsigned long)OSPM_TEST_VERSION_MAJOR << 16) |
                                  ((unsigned long)OSPM_TEST_VERSION_MINOR << 8) |
                                  (unsigned long)OSPM_TEST_VERSION_PATCH;
    int failures = 0;
    failures += Check("OSPM_VERSION_MAJOR", OSPM_VERSION_MAJOR, OSPM_TEST_VERSION_MAJOR);
    failures += Check("OSPM_VERSION_MINOR", OSPM_VERSION_MINOR, OSPM_TEST_VERSION_MINOR);
    failures += Check("OSPM_VERSION_PATCH", OSPM_VERSION_PATCH, OSPM_TEST_VERSION_PATCH);
    failures += Check("OSPM_GetVersion()", OSPM_GetVersion(), project);
    if (failures != 0) return 1;
    printf("version %d.%d.%d: the project, the header and the library agree\n",
           OSPM_VERSION_MAJOR, OSPM_VERSION_MINOR, OSPM_VERSION_PATCH);
    return 0;
}

/* SPDX-License-Identifier: MIT */
/* Quick start in C: sleep, wake and the power source, printed as they come.
 * A hidden top-level window lets the system's power broadcasts reach this
 * thread, and its message loop is where the callback runs. */
#include <stdio.h>
#include <windows.h>

#include <OSPowerMgrC.h>

static void OSPM_CALL OnEvent(unsigned int kind, unsigned long value, void *context)
{
    const char *name = (const char *)context;
    if (kind == OSPM_EVENT_SUSPEND) name = "suspend";
    else if (kind == OSPM_EVENT_RESUME) name = "resume";
    printf("%s (value %lu)\n", name, value);
    fflush(stdout);
}

static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

int main(void)
{
    static char powerSource[] = "power source";
    WNDCLASSW windowClass;
    HWND window;
    OSPM_Subscription *subscription;
    MSG message;

    ZeroMemory(&windowClass, sizeof windowClass);
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleW(NULL);
    windowClass.lpszClassName = L"OSPowerMgrQuickStartC";
    if (RegisterClassW(&windowClass) == 0) return 1;
    window = CreateWindowExW(0, windowClass.lpszClassName, L"Quick start", WS_OVERLAPPEDWINDOW,
                             CW_USEDEFAULT, CW_USEDEFAULT, 200, 100, NULL, NULL,
                             windowClass.hInstance, NULL);
    if (window == NULL) return 1;

    subscription = OSPM_Subscribe(OSPM_EVENT_BIT(OSPM_EVENT_SUSPEND) |
                                      OSPM_EVENT_BIT(OSPM_EVENT_RESUME) |
                                      OSPM_EVENT_BIT(OSPM_EVENT_POWER_SOURCE),
                                  OnEvent, powerSource);
    if (subscription == NULL) return 1;
    printf("waiting for power events; Ctrl+C stops\n");
    fflush(stdout);

    while (GetMessageW(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    OSPM_Unsubscribe(subscription);
    return 0;
}

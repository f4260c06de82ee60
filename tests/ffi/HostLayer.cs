// SPDX-License-Identifier: MIT
// The host layer (the host build's Win32 stand-in) as the C# clients call
// it to do what the system would: find the library thread's windows and send
// them power broadcasts. Compiled into each client; what a user declares
// for the library itself stays in the client.
using System;
using System.Runtime.InteropServices;

static class HostLayer
{
    public const uint WM_POWERBROADCAST = 0x0218;
    public const uint PBT_APMSUSPEND = 4;
    public const uint PBT_APMRESUMEAUTOMATIC = 18;
    public static readonly IntPtr HWND_MESSAGE = new IntPtr(-3);

    // Its wide strings are wchar_t, 32 bits here: passed as code points.
    [DllImport("HostWin32", CallingConvention = CallingConvention.Cdecl)]
    public static extern IntPtr FindWindowExW(IntPtr parent, IntPtr after, IntPtr className, int[] title);
    [DllImport("HostWin32", CallingConvention = CallingConvention.Cdecl)]
    public static extern IntPtr SendMessageW(IntPtr window, uint message, UIntPtr wParam, IntPtr lParam);

    public static int[] Wide(string text)
    {
        var codes = new int[text.Length + 1];
        for (int i = 0; i < text.Length; ++i) codes[i] = text[i];
        return codes;
    }

    // The library thread's window under `parent` (zero: the top-level one,
    // HWND_MESSAGE: the message-only one), known by its title; zero if none.
    public static IntPtr LibraryWindow(IntPtr parent)
    {
        return FindWindowExW(parent, IntPtr.Zero, IntPtr.Zero, Wide("OSPowerMgr"));
    }
}

// SPDX-License-Identifier: MIT
// The C interface from C#, every declaration in full: a subscription on the
// library's own thread (no message loop needed) and a keep-awake request.
// The same program runs on Windows against OSPowerMgr.dll and, with Mono,
// against the host build's libOSPowerMgr.so, where two of C's types are
// wider: unsigned long is 64 bits and wchar_t 32 (UTF-32).
//
//   FromCSharp.exe [SECONDS]
using System;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

static class FromCSharp
{
    const uint OSPM_EVENT_SUSPEND = 1;
    const uint OSPM_EVENT_RESUME = 2;
    const uint OSPM_ON_LIBRARY_THREAD = 0x80000000u;
    const uint OSPM_KEEP_SYSTEM = 1;

    // void (*)(unsigned int kind, unsigned long value, void *context)
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate void EventCallback(uint kind, uint value, IntPtr context);        // Windows
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate void EventCallbackLP64(uint kind, ulong value, IntPtr context);   // 64-bit Linux

    [DllImport("OSPowerMgr", CallingConvention = CallingConvention.Cdecl)]
    static extern uint OSPM_GetVersion();
    [DllImport("OSPowerMgr", CallingConvention = CallingConvention.Cdecl)]
    static extern IntPtr OSPM_Subscribe(uint events, EventCallback callback, IntPtr context);
    [DllImport("OSPowerMgr", EntryPoint = "OSPM_Subscribe", CallingConvention = CallingConvention.Cdecl)]
    static extern IntPtr OSPM_SubscribeLP64(uint events, EventCallbackLP64 callback, IntPtr context);
    [DllImport("OSPowerMgr", CallingConvention = CallingConvention.Cdecl)]
    static extern void OSPM_Unsubscribe(IntPtr subscription);
    // const wchar_t *reason: the text's bytes in wchar_t's width, ending in a zero.
    [DllImport("OSPowerMgr", CallingConvention = CallingConvention.Cdecl)]
    static extern IntPtr OSPM_KeepAwakeBegin(uint what, byte[] reason);
    [DllImport("OSPowerMgr", CallingConvention = CallingConvention.Cdecl)]
    static extern void OSPM_KeepAwakeEnd(IntPtr request);

    static readonly bool OnWindows = Environment.OSVersion.Platform == PlatformID.Win32NT;

    // UTF-16 on Windows, UTF-32 elsewhere (both little-endian, as the machine).
    static byte[] WideString(string text)
    {
        Encoding wide = OnWindows ? Encoding.Unicode : Encoding.UTF32;
        return wide.GetBytes(text + "\0");
    }

    // Referenced for as long as the subscription lives: the library holds
    // only the native thunk, which goes with the delegate.
    static EventCallback s_OnEvent = (kind, value, context) => Heard(kind, value);
    static EventCallbackLP64 s_OnEventLP64 = (kind, value, context) => Heard(kind, value);

    static void Heard(uint kind, ulong value)
    {
        Console.WriteLine("event {0} (value {1})", kind, value);
    }

    static int Main(string[] args)
    {
        int seconds = args.Length > 0 ? int.Parse(args[0]) : 0;
        uint version = OSPM_GetVersion();
        Console.WriteLine("OSPowerMgr {0}.{1}.{2}", version >> 16, (version >> 8) & 255, version & 255);

        uint events = (1u << (int)OSPM_EVENT_SUSPEND) | (1u << (int)OSPM_EVENT_RESUME) | OSPM_ON_LIBRARY_THREAD;
        IntPtr subscription = OnWindows || IntPtr.Size == 4
            ? OSPM_Subscribe(events, s_OnEvent, IntPtr.Zero)
            : OSPM_SubscribeLP64(events, s_OnEventLP64, IntPtr.Zero);
        if (subscription == IntPtr.Zero) { Console.WriteLine("subscription refused"); return 1; }

        IntPtr hold = OSPM_KeepAwakeBegin(OSPM_KEEP_SYSTEM, WideString("Backing up your files"));
        if (hold == IntPtr.Zero) { Console.WriteLine("keep-awake refused"); return 1; }
        Console.WriteLine("held; events on the library's thread");
        Thread.Sleep(seconds * 1000);
        OSPM_KeepAwakeEnd(hold);
        OSPM_Unsubscribe(subscription);
        Console.WriteLine("released");
        return 0;
    }
}

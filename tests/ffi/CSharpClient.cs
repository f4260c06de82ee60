// SPDX-License-Identifier: MIT
// The C interface from C#, through P/Invoke alone, with
// OSPM_ON_LIBRARY_THREAD: what a .NET user writes against OSPowerMgr.dll.
// Here it loads the host build's libOSPowerMgr.so (Mono maps the name),
// delivers a suspend and a resume to the library thread's window through the
// host layer (on Windows the system broadcasts them), and checks that each
// was heard once, with its code and context, on the library's thread.
//
//   mono CSharpClient.exe     (LD_LIBRARY_PATH: the folder of both libraries)
//
// Exit code 0 when all was right, 1 otherwise (the reasons on stdout).
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Threading;
using static HostLayer;

static class CSharpClient
{
    const uint OSPM_EVENT_SUSPEND = 1;
    const uint OSPM_EVENT_RESUME = 2;
    const uint OSPM_ON_LIBRARY_THREAD = 0x80000000u;
    const uint SYNCHRONIZE = 0x00100000;

    static uint Bit(uint kind) { return 1u << (int)kind; }

    // void (*)(unsigned int kind, unsigned long value, void *context).
    // C's unsigned long is 32 bits on Windows (both widths) and 64 bits on
    // 64-bit Linux and macOS: one delegate for each, chosen at run time.
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate void EventCallback32(uint kind, uint value, IntPtr context);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    delegate void EventCallback64(uint kind, ulong value, IntPtr context);

    static readonly bool LongIs64 =
        Environment.OSVersion.Platform != PlatformID.Win32NT && IntPtr.Size == 8;

    [DllImport("OSPowerMgr", EntryPoint = "OSPM_Subscribe", CallingConvention = CallingConvention.Cdecl)]
    static extern IntPtr Subscribe32(uint events, EventCallback32 callback, IntPtr context);
    [DllImport("OSPowerMgr", EntryPoint = "OSPM_Subscribe", CallingConvention = CallingConvention.Cdecl)]
    static extern IntPtr Subscribe64(uint events, EventCallback64 callback, IntPtr context);
    [DllImport("OSPowerMgr", EntryPoint = "OSPM_Unsubscribe", CallingConvention = CallingConvention.Cdecl)]
    static extern void Unsubscribe(IntPtr subscription);

    // The rest of the host layer this client needs (HostLayer.cs has the
    // windows and the messages).
    [DllImport("HostWin32", CallingConvention = CallingConvention.Cdecl)]
    static extern uint GetWindowThreadProcessId(IntPtr window, IntPtr process);
    [DllImport("HostWin32", CallingConvention = CallingConvention.Cdecl)]
    static extern uint GetCurrentThreadId();
    [DllImport("HostWin32", CallingConvention = CallingConvention.Cdecl)]
    static extern IntPtr OpenThread(uint access, int inherit, uint thread);
    [DllImport("HostWin32", CallingConvention = CallingConvention.Cdecl)]
    static extern uint WaitForSingleObject(IntPtr handle, uint milliseconds);
    [DllImport("HostWin32", CallingConvention = CallingConvention.Cdecl)]
    static extern int CloseHandle(IntPtr handle);

    struct Heard
    {
        public uint Kind;
        public ulong Value;
        public IntPtr Context;
        public int ManagedThread;
        public uint Thread;
    }

    class Listener
    {
        public readonly List<Heard> Heard = new List<Heard>();
    }

    // Referenced for as long as the subscription lives: the library holds
    // only the native thunk, which goes with the delegate.
    static EventCallback32 s_Callback32;
    static EventCallback64 s_Callback64;

    static void OnEvent(uint kind, ulong value, IntPtr context)
    {
        var listener = (Listener)GCHandle.FromIntPtr(context).Target;
        lock (listener)
        {
            listener.Heard.Add(new Heard {
                Kind = kind, Value = value, Context = context,
                ManagedThread = Thread.CurrentThread.ManagedThreadId, Thread = GetCurrentThreadId()
            });
        }
    }

    // Ends the process, naming the step, when a call into the library or the
    // host layer does not return in time (a wait there has no bound of its own).
    static string s_Step;
    static DateTime s_Since;
    static readonly object s_StepLock = new object();

    static void Step(string what)
    {
        lock (s_StepLock) { s_Step = what; s_Since = DateTime.UtcNow; }
    }

    static void StartWatchdog()
    {
        var watch = new Thread(() => {
            for (;;)
            {
                Thread.Sleep(100);
                lock (s_StepLock)
                {
                    if (s_Step == null || DateTime.UtcNow - s_Since < TimeSpan.FromSeconds(30)) continue;
                    Console.WriteLine("C# client: " + s_Step + " did not happen within 30 s");
                    Console.Out.Flush();
                    Environment.Exit(1);
                }
            }
        });
        watch.IsBackground = true;
        watch.Start();
    }

    static int Main()
    {
        var problems = new List<string>();
        StartWatchdog();
        Step("the subscription with the flag returned");
        var listener = new Listener();
        GCHandle context = GCHandle.Alloc(listener);
        IntPtr contextPointer = GCHandle.ToIntPtr(context);
        uint events = Bit(OSPM_EVENT_SUSPEND) | Bit(OSPM_EVENT_RESUME) | OSPM_ON_LIBRARY_THREAD;
        IntPtr subscription;
        if (LongIs64)
        {
            s_Callback64 = OnEvent;
            subscription = Subscribe64(events, s_Callback64, contextPointer);
        }
        else
        {
            s_Callback32 = (kind, value, c) => OnEvent(kind, value, c);
            subscription = Subscribe32(events, s_Callback32, contextPointer);
        }
        if (subscription == IntPtr.Zero)
        {
            Console.WriteLine("C# client: OSPM_Subscribe failed");
            return 1;
        }
        // Whatever the collector does meanwhile, the callback stays callable.
        GC.Collect();
        GC.WaitForPendingFinalizers();

        IntPtr topLevel = LibraryWindow(IntPtr.Zero);
        IntPtr messageOnly = LibraryWindow(HWND_MESSAGE);
        if (topLevel == IntPtr.Zero || messageOnly == IntPtr.Zero)
        {
            Console.WriteLine("C# client: the library thread's windows were not there on return");
            Unsubscribe(subscription);
            return 1;
        }
        uint libraryThread = GetWindowThreadProcessId(topLevel, IntPtr.Zero);
        IntPtr threadHandle = OpenThread(SYNCHRONIZE, 0, libraryThread);

        // Sent from this thread, as another process would: the library
        // thread handles each before SendMessageW returns.
        Step("the library thread handled the suspend and the resume sent to it");
        SendMessageW(topLevel, WM_POWERBROADCAST, new UIntPtr(PBT_APMSUSPEND), IntPtr.Zero);
        SendMessageW(messageOnly, WM_POWERBROADCAST, new UIntPtr(PBT_APMRESUMEAUTOMATIC), IntPtr.Zero);
        Step("the last withdrawal returned");
        Unsubscribe(subscription);
        Step(null);

        if (threadHandle == IntPtr.Zero)
        {
            problems.Add("no handle of the library thread to wait on");
        }
        else
        {
            if (WaitForSingleObject(threadHandle, 0) != 0)
                problems.Add("the library thread was still running when the last withdrawal returned");
            CloseHandle(threadHandle);
        }
        if (LibraryWindow(IntPtr.Zero) != IntPtr.Zero || LibraryWindow(HWND_MESSAGE) != IntPtr.Zero)
            problems.Add("the library thread's windows outlived the last subscription");

        List<Heard> heard;
        lock (listener) heard = new List<Heard>(listener.Heard);
        uint[,] expected = { { OSPM_EVENT_SUSPEND, PBT_APMSUSPEND }, { OSPM_EVENT_RESUME, PBT_APMRESUMEAUTOMATIC } };
        if (heard.Count != 2)
            problems.Add(string.Format("heard {0} events, expected a suspend and a resume", heard.Count));
        for (int i = 0; i < heard.Count && i < 2; ++i)
        {
            Heard h = heard[i];
            if (h.Kind != expected[i, 0] || h.Value != expected[i, 1])
                problems.Add(string.Format("event {0}: kind {1} value {2}, expected kind {3} value {4}",
                                           i, h.Kind, h.Value, expected[i, 0], expected[i, 1]));
            if (h.Context != contextPointer) problems.Add(string.Format("event {0}: another context", i));
            if (h.ManagedThread == Thread.CurrentThread.ManagedThreadId)
                problems.Add(string.Format("event {0} was heard on the main thread", i));
            if (h.Thread != libraryThread)
                problems.Add(string.Format("event {0} was heard on thread {1}, not the library's {2}",
                                           i, h.Thread, libraryThread));
        }
        GC.KeepAlive(s_Callback32);
        GC.KeepAlive(s_Callback64);
        context.Free();

        foreach (string problem in problems) Console.WriteLine("C# client: " + problem);
        if (problems.Count != 0) return 1;
        Console.WriteLine("C# client: heard one suspend and one resume on the library's thread ("
                          + (LongIs64 ? 64 : 32) + "-bit unsigned long)");
        return 0;
    }
}

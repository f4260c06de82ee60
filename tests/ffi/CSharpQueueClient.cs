// SPDX-License-Identifier: MIT
// The C interface's queue from C#, through P/Invoke alone: no delegate is
// ever handed to the library, so nothing of the runtime runs on the
// library's thread. A worker thread takes the events with OSPM_QueueNext;
// this thread stands in for the system and sends a suspend and a resume to
// the library thread's window through the host layer (on Windows the
// system broadcasts them; there a WaitHandle whose SafeWaitHandle is
// OSPM_QueueWaitHandle's serves as well). The suspend must come back once
// the worker has taken it and asked for the next; closing the queue ends
// the worker's wait for ever.
//
//   mono CSharpQueueClient.exe     (LD_LIBRARY_PATH: the folder of both libraries)
//
// Exit code 0 when all was right, 1 otherwise (the reasons on stdout).
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Runtime.InteropServices;
using System.Threading;
using static HostLayer;

static class CSharpQueueClient
{
    const uint OSPM_EVENT_SUSPEND = 1;
    const uint OSPM_EVENT_RESUME = 2;
    const uint OSPM_WAIT_FOREVER = 0xFFFFFFFFu;

    static uint Bit(uint kind) { return 1u << (int)kind; }

    // The same 24 bytes on every platform and width.
    [StructLayout(LayoutKind.Sequential)]
    struct OSPM_Event
    {
        public uint Kind;
        public uint Value;
        public uint Lost;
        public uint Reserved;
        public ulong Time;
    }

    [DllImport("OSPowerMgr", CallingConvention = CallingConvention.Cdecl)]
    static extern IntPtr OSPM_QueueOpen(uint events);
    [DllImport("OSPowerMgr", CallingConvention = CallingConvention.Cdecl)]
    static extern int OSPM_QueueNext(IntPtr queue, out OSPM_Event e, uint timeoutMs);
    [DllImport("OSPowerMgr", CallingConvention = CallingConvention.Cdecl)]
    static extern IntPtr OSPM_QueueWaitHandle(IntPtr queue);
    [DllImport("OSPowerMgr", CallingConvention = CallingConvention.Cdecl)]
    static extern void OSPM_QueueClose(IntPtr queue);

    static int Main()
    {
        var problems = new List<string>();
        if (Marshal.SizeOf(typeof(OSPM_Event)) != 24)
            problems.Add("OSPM_Event is " + Marshal.SizeOf(typeof(OSPM_Event)) + " bytes here, not 24");
        IntPtr queue = OSPM_QueueOpen(Bit(OSPM_EVENT_SUSPEND) | Bit(OSPM_EVENT_RESUME));
        if (queue == IntPtr.Zero || OSPM_QueueWaitHandle(queue) == IntPtr.Zero)
        {
            Console.WriteLine("C# queue client: OSPM_QueueOpen failed");
            return 1;
        }
        IntPtr topLevel = LibraryWindow(IntPtr.Zero);
        if (topLevel == IntPtr.Zero)
        {
            Console.WriteLine("C# queue client: no library thread window");
            OSPM_QueueClose(queue);
            return 1;
        }

        // The worker: one event at a time until the queue closes.
        var taken = new List<OSPM_Event>();
        var worker = new Thread(() => {
            OSPM_Event e;
            while (OSPM_QueueNext(queue, out e, OSPM_WAIT_FOREVER) == 1)
                lock (taken) taken.Add(e);
        });
        worker.IsBackground = true;
        worker.Start();

        var clock = Stopwatch.StartNew();
        SendMessageW(topLevel, WM_POWERBROADCAST, new UIntPtr(PBT_APMSUSPEND), IntPtr.Zero);
        long heldMs = clock.ElapsedMilliseconds;
        SendMessageW(topLevel, WM_POWERBROADCAST, new UIntPtr(PBT_APMRESUMEAUTOMATIC), IntPtr.Zero);
        for (int waited = 0; waited < 10000; waited += 10)
        {
            lock (taken) if (taken.Count >= 2) break;
            Thread.Sleep(10);
        }
        OSPM_QueueClose(queue);
        if (!worker.Join(10000)) problems.Add("the worker still waited 10 s after the queue closed");

        if (heldMs > 1500) problems.Add("the suspend was held " + heldMs + " ms, though it had been taken");
        List<OSPM_Event> seen;
        lock (taken) seen = new List<OSPM_Event>(taken);
        uint[,] expected = { { OSPM_EVENT_SUSPEND, PBT_APMSUSPEND }, { OSPM_EVENT_RESUME, PBT_APMRESUMEAUTOMATIC } };
        if (seen.Count != 2) problems.Add("took " + seen.Count + " events, expected a suspend and a resume");
        for (int i = 0; i < seen.Count && i < 2; ++i)
        {
            if (seen[i].Kind != expected[i, 0] || seen[i].Value != expected[i, 1] || seen[i].Lost != 0)
                problems.Add(string.Format("event {0}: kind {1} value {2} lost {3}", i, seen[i].Kind,
                                           seen[i].Value, seen[i].Lost));
        }
        if (seen.Count == 2 && seen[1].Time < seen[0].Time) problems.Add("the resume's time came before the suspend's");

        foreach (string problem in problems) Console.WriteLine("C# queue client: " + problem);
        if (problems.Count != 0) return 1;
        Console.WriteLine("C# queue client: a worker took one suspend and one resume, no delegate involved");
        return 0;
    }
}

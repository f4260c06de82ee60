// SPDX-License-Identifier: MIT
// Runs the guide's C# example (examples/FromCSharp.cs, compiled with this
// file) as it is written, then asks the host layer what reached the
// platform: the keep-awake request's reason must arrive as the example's
// text, in the host's 32-bit wchar_t. A reason handed over in the wrong
// width (a 16-bit string) arrives as other characters, or none.
//
//   mono FromCSharpCheck.exe     (LD_LIBRARY_PATH: the folder of both libraries)
using System;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;

static class FromCSharpCheck
{
    const int HOSTWIN32_CREATE_REQUEST = 0;
    const string Expected = "Backing up your files";

    [StructLayout(LayoutKind.Sequential)]
    struct PowerCall
    {
        public int Kind;
        public uint Thread;
        public IntPtr Request;
        public uint Value;
        public int Succeeded;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 64)]
        public int[] Reason;   // wchar_t[64]: 32 bits on the host
        public uint ReasonFlags;
    }

    [DllImport("HostWin32", CallingConvention = CallingConvention.Cdecl)]
    static extern UIntPtr HostWin32_PowerCalls([Out] PowerCall[] calls, UIntPtr capacity);

    static string Text(int[] wide)
    {
        var text = new StringBuilder();
        foreach (int c in wide)
        {
            if (c == 0) break;
            text.Append(char.ConvertFromUtf32(c));
        }
        return text.ToString();
    }

    static int Main()
    {
        var example = typeof(FromCSharp).GetMethod("Main", BindingFlags.Static | BindingFlags.NonPublic);
        int code = (int)example.Invoke(null, new object[] { new string[0] });
        if (code != 0) { Console.WriteLine("the example failed: " + code); return 1; }

        var calls = new PowerCall[64];
        int count = (int)HostWin32_PowerCalls(calls, new UIntPtr((uint)calls.Length));
        for (int i = 0; i < count && i < calls.Length; ++i)
        {
            if (calls[i].Kind != HOSTWIN32_CREATE_REQUEST) continue;
            string reason = Text(calls[i].Reason);
            if (reason == Expected) { Console.WriteLine("the reason arrived whole: " + reason); return 0; }
            Console.WriteLine("the reason arrived as \"" + reason + "\", not \"" + Expected + "\"");
            return 1;
        }
        Console.WriteLine("no power request was created (" + count + " power calls)");
        return 1;
    }
}

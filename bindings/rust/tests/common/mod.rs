// SPDX-License-Identifier: MIT
//! What the tests need besides the crate: the platform's calls that play
//! the system's part (on Windows user32's and kernel32's, on the host build
//! its stand-in layer's, under the same names), one test at a time, and a
//! watchdog for each.
#![allow(dead_code, non_snake_case)]

use std::ffi::c_void;
use std::io::Write;
use std::sync::{Mutex, MutexGuard};
use std::thread::{self, JoinHandle};
use std::time::{Duration, Instant};

pub type Hwnd = *mut c_void;

#[cfg(windows)]
pub type WChar = u16;
#[cfg(not(windows))]
pub type WChar = u32;

#[cfg_attr(windows, link(name = "user32"))]
extern "system" {
    fn FindWindowExW(parent: Hwnd, after: Hwnd, class: *const WChar, title: *const WChar) -> Hwnd;
    fn SendMessageW(window: Hwnd, message: u32, wparam: usize, lparam: isize) -> isize;
    fn GetWindowThreadProcessId(window: Hwnd, process: *mut u32) -> u32;
    fn PeekMessageW(message: *mut c_void, window: Hwnd, first: u32, last: u32, remove: u32) -> i32;
}

/// Lets the calling thread handle the messages other threads are sending
/// it, as any wait for a window message does (PeekMessageW, PM_NOREMOVE).
pub fn handle_sent_messages() {
    // Room for a MSG of either platform (48 bytes on Win64, 56 on the host).
    let mut message = [0_u64; 16];
    // SAFETY: an output buffer larger than MSG; nothing is removed.
    unsafe { PeekMessageW(message.as_mut_ptr().cast(), std::ptr::null_mut(), 0, 0, 0) };
}

#[cfg_attr(windows, link(name = "kernel32"))]
extern "system" {
    pub fn GetCurrentThreadId() -> u32;
    fn GetCurrentProcessId() -> u32;
    fn ProcessIdToSessionId(process: u32, session: *mut u32) -> i32;
    pub fn SetLastError(code: u32);
    pub fn WaitForSingleObject(handle: *mut c_void, milliseconds: u32) -> u32;
}

pub const WAIT_OBJECT_0: u32 = 0;
pub const WAIT_TIMEOUT: u32 = 258;

const HWND_MESSAGE: isize = -3;
const WM_QUERYENDSESSION: u32 = 0x0011;
const WM_ENDSESSION: u32 = 0x0016;
const WM_POWERBROADCAST: u32 = 0x0218;
const WM_WTSSESSION_CHANGE: u32 = 0x02B1;
pub const PBT_APMSUSPEND: u32 = 4;
pub const PBT_APMRESUMEAUTOMATIC: u32 = 18;
const PBT_POWERSETTINGCHANGE: usize = 0x8013;
const WTS_SESSION_LOCK: usize = 7;
const WTS_SESSION_UNLOCK: usize = 8;
pub const ENDSESSION_LOGOFF: u32 = 0x8000_0000;

#[repr(C)]
#[derive(Clone, Copy)]
pub struct Guid(u32, u16, u16, [u8; 8]);

pub const GUID_ACDC_POWER_SOURCE: Guid =
    Guid(0x5d3e_9a59, 0xe9d5, 0x4b00, [0xa6, 0xbd, 0xff, 0x34, 0xff, 0x51, 0x65, 0x48]);
pub const GUID_BATTERY_PERCENTAGE_REMAINING: Guid =
    Guid(0xa7ad_8041, 0xb45a, 0x4cae, [0x87, 0xa3, 0xee, 0xcb, 0xb4, 0x68, 0xa9, 0xe1]);
pub const GUID_CONSOLE_DISPLAY_STATE: Guid =
    Guid(0x6fe6_9556, 0x704a, 0x47a0, [0x8f, 0x24, 0xc2, 0x8d, 0x93, 0x6f, 0xda, 0x47]);

/// POWERBROADCAST_SETTING with a DWORD of data.
#[repr(C)]
struct Setting {
    setting: Guid,
    length: u32,
    data: u32,
}

/// What the system sends, one message each.
#[derive(Clone, Copy, Debug)]
pub enum Play {
    Suspend,
    Resume,
    /// A power setting's new value, to the registrations' window.
    Setting(&'static str, u32),
    /// A lock or unlock of the process's own session.
    Lock,
    Unlock,
    /// The query with its ENDSESSION_ flags, and its outcome.
    Ending(u32),
    End(bool),
}

fn setting_guid(name: &str) -> Guid {
    match name {
        "source" => GUID_ACDC_POWER_SOURCE,
        "battery" => GUID_BATTERY_PERCENTAGE_REMAINING,
        "display" => GUID_CONSOLE_DISPLAY_STATE,
        _ => panic!("no setting {name}"),
    }
}

/// The process's own session, whose changes the library hears.
pub fn own_session() -> u32 {
    let mut session = 0;
    // SAFETY: plain out-parameter.
    assert!(unsafe { ProcessIdToSessionId(GetCurrentProcessId(), &mut session) } != 0);
    session
}

/// The library thread's hidden top-level window (the broadcasts' and the
/// end-session messages' recipient), its message-only window (the
/// registrations'), and its thread; `None` while it does not run.
#[derive(Clone, Copy, Debug)]
pub struct LibraryWindows {
    pub top_level: Hwnd,
    pub message_only: Hwnd,
    pub thread: u32,
}

// SAFETY: window handles are plain values that any thread may send to.
unsafe impl Send for LibraryWindows {}

fn wide(text: &str) -> Vec<WChar> {
    #[cfg(windows)]
    let mut units: Vec<WChar> = text.encode_utf16().collect();
    #[cfg(not(windows))]
    let mut units: Vec<WChar> = text.chars().map(WChar::from).collect();
    units.push(0);
    units
}

pub fn library_windows() -> Option<LibraryWindows> {
    let title = wide("OSPowerMgr");
    let find = |parent: Hwnd| {
        let mut after: Hwnd = std::ptr::null_mut();
        loop {
            // SAFETY: a NUL-terminated title; windows are looked up, not used.
            after = unsafe { FindWindowExW(parent, after, std::ptr::null(), title.as_ptr()) };
            if after.is_null() {
                return after;
            }
            let mut process = 0;
            // SAFETY: as above.
            unsafe { GetWindowThreadProcessId(after, &mut process) };
            // SAFETY: no arguments.
            if process == unsafe { GetCurrentProcessId() } {
                return after;
            }
        }
    };
    let top_level = find(std::ptr::null_mut());
    let message_only = find(HWND_MESSAGE as Hwnd);
    if top_level.is_null() || message_only.is_null() {
        return None;
    }
    // SAFETY: as above.
    let thread = unsafe { GetWindowThreadProcessId(top_level, std::ptr::null_mut()) };
    Some(LibraryWindows { top_level, message_only, thread })
}

/// The library thread's windows, which must be there (a queue or a
/// subscription is open).
pub fn running_library() -> LibraryWindows {
    library_windows().expect("the library thread's windows are there while a queue or subscription is open")
}

impl LibraryWindows {
    /// Sends what the system would for `play`, from the calling thread; the
    /// answer of the window's thread.
    pub fn send(&self, play: Play) -> isize {
        let send = |window: Hwnd, message: u32, wparam: usize, lparam: isize| {
            // SAFETY: a window of this process; lparam points to what the
            // message carries, alive until the call returns.
            unsafe { SendMessageW(window, message, wparam, lparam) }
        };
        match play {
            Play::Suspend => send(self.top_level, WM_POWERBROADCAST, PBT_APMSUSPEND as usize, 0),
            Play::Resume => send(self.top_level, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC as usize, 0),
            Play::Setting(name, value) => {
                let setting = Setting { setting: setting_guid(name), length: 4, data: value };
                let lparam = &setting as *const Setting as isize;
                send(self.message_only, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, lparam)
            }
            Play::Lock => {
                send(self.message_only, WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, own_session() as isize)
            }
            Play::Unlock => {
                send(self.message_only, WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, own_session() as isize)
            }
            Play::Ending(flags) => send(self.top_level, WM_QUERYENDSESSION, 0, flags as isize),
            Play::End(ends) => send(self.top_level, WM_ENDSESSION, ends as usize, 0),
        }
    }

    /// Sends `plays` in order from a thread of their own, as the system
    /// does: the sender waits while the library holds an event for its
    /// taker.
    pub fn send_from_another_thread(&self, plays: Vec<Play>) -> JoinHandle<()> {
        let windows = *self;
        thread::spawn(move || {
            for play in plays {
                windows.send(play);
            }
        })
    }
}

/// One test at a time: every queue and subscription of the process hears
/// what any test plays.
pub fn one_at_a_time() -> MutexGuard<'static, ()> {
    static LOCK: Mutex<()> = Mutex::new(());
    LOCK.lock().unwrap_or_else(|poisoned| poisoned.into_inner())
}

/// Ends the whole process, naming the test, when it has not finished in
/// time: a wait in the library has no bound of its own.
pub struct Watchdog {
    done: std::sync::mpsc::Sender<()>,
}

impl Watchdog {
    pub fn new(test: &'static str, seconds: u64) -> Watchdog {
        let (done, finished) = std::sync::mpsc::channel::<()>();
        thread::spawn(move || {
            if let Err(std::sync::mpsc::RecvTimeoutError::Timeout) =
                finished.recv_timeout(Duration::from_secs(seconds))
            {
                // Not on standard error: a panic being reported may hold it.
                let _ = writeln!(std::io::stdout(), "{test}: did not finish within {seconds} s");
                std::process::exit(3);
            }
        });
        Watchdog { done }
    }
}

impl Drop for Watchdog {
    fn drop(&mut self) {
        let _ = self.done.send(());
    }
}

/// Waits until `done` holds, up to `seconds`; whether it did.
pub fn wait_for(seconds: u64, mut done: impl FnMut() -> bool) -> bool {
    let deadline = Instant::now() + Duration::from_secs(seconds);
    while !done() {
        if Instant::now() > deadline {
            return false;
        }
        thread::sleep(Duration::from_millis(5));
    }
    true
}

/// The library thread has ended (with the last queue or subscription).
pub fn library_thread_ends() -> bool {
    wait_for(10, || library_windows().is_none())
}

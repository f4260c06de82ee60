// SPDX-License-Identifier: MIT
//! The C interface (`OSPowerMgrC.h`), declared for Rust: every function uses
//! the C calling convention and is exported under its own name.
#![allow(non_camel_case_types, non_snake_case)]

use std::os::raw::{c_int, c_uint, c_ulong, c_ulonglong, c_void};

use crate::sys::WChar;

pub const EVENT_SUSPEND: c_uint = 1;
pub const EVENT_RESUME: c_uint = 2;
pub const EVENT_POWER_SOURCE: c_uint = 3;
pub const EVENT_BATTERY: c_uint = 4;
pub const EVENT_DISPLAY: c_uint = 5;
pub const EVENT_SESSION_LOCK: c_uint = 6;
pub const EVENT_SESSION_UNLOCK: c_uint = 7;
pub const EVENT_SESSION_ENDING: c_uint = 8;
pub const EVENT_SESSION_END: c_uint = 9;

pub const ON_LIBRARY_THREAD: c_uint = 0x8000_0000;
pub const WAIT_FOREVER: c_uint = 0xFFFF_FFFF;

pub const POWER_AC: c_uint = 0;
pub const POWER_BATTERY: c_uint = 1;

pub const KEEP_SYSTEM: c_uint = 1;
pub const KEEP_DISPLAY: c_uint = 2;

#[repr(C)]
pub struct OSPM_Subscription {
    _opaque: [u8; 0],
}

#[repr(C)]
pub struct OSPM_Queue {
    _opaque: [u8; 0],
}

#[repr(C)]
pub struct OSPM_KeepAwake {
    _opaque: [u8; 0],
}

/// `value` is C's `unsigned long`: 32 bits on Windows, 64 on the LP64 host.
pub type OSPM_EventCallback = unsafe extern "C" fn(kind: c_uint, value: c_ulong, context: *mut c_void);

/// The same layout on every platform.
#[repr(C)]
#[derive(Clone, Copy, Default)]
pub struct OSPM_Event {
    pub kind: c_uint,
    pub value: c_uint,
    pub lost: c_uint,
    pub reserved: c_uint,
    pub time: c_ulonglong,
}

#[repr(C)]
#[derive(Clone, Copy, Default)]
pub struct OSPM_PowerStatus {
    pub source: c_uint,
    pub batteryPercent: c_uint,
    pub batterySaver: c_uint,
}

extern "C" {
    pub fn OSPM_GetVersion() -> c_uint;

    pub fn OSPM_Subscribe(
        events: c_uint,
        callback: Option<OSPM_EventCallback>,
        context: *mut c_void,
    ) -> *mut OSPM_Subscription;
    pub fn OSPM_Unsubscribe(subscription: *mut OSPM_Subscription);

    pub fn OSPM_QueueOpen(events: c_uint) -> *mut OSPM_Queue;
    pub fn OSPM_QueueNext(queue: *mut OSPM_Queue, event: *mut OSPM_Event, timeoutMs: c_uint) -> c_int;
    pub fn OSPM_QueueWaitHandle(queue: *mut OSPM_Queue) -> *mut c_void;
    pub fn OSPM_QueueClose(queue: *mut OSPM_Queue);

    pub fn OSPM_GetPowerStatus(status: *mut OSPM_PowerStatus) -> c_int;

    pub fn OSPM_KeepAwakeBegin(what: c_uint, reason: *const WChar) -> *mut OSPM_KeepAwake;
    pub fn OSPM_KeepAwakeEnd(request: *mut OSPM_KeepAwake);
}

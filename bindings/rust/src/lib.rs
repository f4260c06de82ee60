// SPDX-License-Identifier: MIT
//! Power, sleep and session events on Windows, and keeping the machine
//! awake, over the C interface of the OSPowerMgr library (`OSPowerMgr.dll`).
//!
//! The library hears the system's notifications on a thread of its own and
//! gives them out once per change, with the rules a program would otherwise
//! write itself: one suspend and one resume per sleep, one ending and one
//! outcome per attempt to end the session, only the process's own session,
//! power settings compared with the last value known.
//!
//! Two ways to hear them:
//!
//! - a [`Queue`]: the program takes the events when it is ready, on any
//!   thread, waiting with a time-out or on the queue's
//!   [wait handle](Queue::wait_handle). Nothing of the program runs on the
//!   library's thread. This is the choice for UI threads and async runtimes.
//! - a [`Subscription`]: a closure called on the library's thread for each
//!   event. It must be short, since the system's broadcasts wait on it.
//!
//! ```no_run
//! use ospowermgr::{EventKind, Kinds, Queue};
//!
//! let queue = Queue::open(Kinds::SUSPEND | Kinds::RESUME | Kinds::SESSION_END)?;
//! while let Some(event) = queue.next(None) {
//!     match event.kind {
//!         // The system waits (about two seconds) until the next call of
//!         // `next`: save now.
//!         EventKind::Suspend => println!("saving before the sleep"),
//!         EventKind::Resume => println!("awake again"),
//!         EventKind::SessionEnd if event.value == 1 => break,
//!         _ => {}
//!     }
//! }
//! # Ok::<(), ospowermgr::Error>(())
//! ```
//!
//! And [`power_status`] reads the power source and the battery now;
//! [`KeepAwake`] keeps the system or the display awake while work runs.
//!
//! # Linking
//!
//! The build script links the `OSPowerMgr` library from the folder named by
//! the environment variable `OSPOWERMGR_LIB_DIR` (the folder with
//! `libOSPowerMgr.dll.a` for the GNU targets, `OSPowerMgr.lib` for the
//! Microsoft ones); `OSPowerMgr.dll` must be found at run time, beside the
//! program for instance. The library's host build for Linux, a test harness
//! that hears no real event, works too (with its `libHostWin32.so`).
#![deny(missing_docs, unsafe_op_in_unsafe_fn)]

mod error;
mod event;
mod ffi;
mod keep_awake;
mod queue;
mod status;
mod subscription;
mod sys;

pub use error::Error;
pub use event::{Event, EventKind, Kinds};
pub use keep_awake::KeepAwake;
pub use queue::{Queue, QUEUE_CAPACITY};
pub use status::{power_status, PowerSource, PowerStatus};
pub use subscription::Subscription;

// The README's examples are built with the doc tests.
#[cfg(doctest)]
#[doc = include_str!("../README.md")]
struct ReadmeExamples;

/// The version of the library the program runs with, as
/// `(major, minor, patch)`.
///
/// ```
/// let (major, minor, _) = ospowermgr::version();
/// assert!((major, minor) >= (1, 2), "the queue came with 1.2");
/// ```
pub fn version() -> (u32, u32, u32) {
    // SAFETY: no arguments.
    let packed = unsafe { ffi::OSPM_GetVersion() };
    (packed >> 16, (packed >> 8) & 0xFF, packed & 0xFF)
}

// SPDX-License-Identifier: MIT
//! Events taken when the program is ready for them.
use std::ffi::c_void;
use std::ptr::NonNull;
use std::time::{Duration, Instant};

use crate::event::{Event, Kinds};
use crate::{ffi, Error};

/// How many events one queue holds (`OSPM_QUEUE_CAPACITY`); when it is full
/// the newest are dropped and counted in the next event's [`Event::lost`].
pub const QUEUE_CAPACITY: usize = 256;

/// A queue of events: the library hears them on a thread of its own and
/// queues each of the kinds asked for, and the program takes them when it
/// is ready, on any thread.
///
/// This is the safe choice for code that must not be called from another
/// thread (an async executor, a UI thread, a runtime of its own): nothing
/// of the program runs on the library's thread, and nothing waits for the
/// program, except for two events the system itself waits on: after a
/// [`Suspend`](crate::EventKind::Suspend) or a
/// [`SessionEnd`](crate::EventKind::SessionEnd) whose session ends, the
/// library lets the system go on once the event was taken and
/// [`next`](Queue::next) is called again (the work for it is done), the
/// queue is dropped, or the system's limit has passed (2 s after a
/// suspend, 4 s after the end). So take the suspend, save, then ask for
/// the next event.
///
/// `Queue` is `Send` and `Sync`: an `Arc<Queue>` can be waited on from
/// several threads (each event goes to one of them). Dropping it closes it.
///
/// ```
/// use std::time::Duration;
/// use ospowermgr::{EventKind, Kinds, Queue};
///
/// let queue = Queue::open(Kinds::SUSPEND | Kinds::RESUME)?;
/// // Nothing has happened yet: a zero time-out returns at once.
/// assert_eq!(queue.next(Some(Duration::ZERO)), None);
/// while let Some(event) = queue.next(Some(Duration::from_millis(10))) {
///     match event.kind {
///         EventKind::Suspend => println!("about to sleep: saving"),
///         EventKind::Resume => println!("awake again"),
///         _ => {}
///     }
/// }
/// # Ok::<(), ospowermgr::Error>(())
/// ```
#[derive(Debug)]
pub struct Queue {
    raw: NonNull<ffi::OSPM_Queue>,
}

// SAFETY: the C interface takes events from, waits on and closes a queue
// from any thread, also from several at once; close needs `&mut` (Drop).
unsafe impl Send for Queue {}
unsafe impl Sync for Queue {}

/// The longest finite wait one call of the C interface takes.
const LONGEST_WAIT_MS: u32 = ffi::WAIT_FOREVER - 1;

impl Queue {
    /// Opens a queue for `kinds` (starting the library's thread when none
    /// runs).
    ///
    /// # Errors
    /// When `kinds` is empty, or the library's thread cannot be started.
    pub fn open(kinds: Kinds) -> Result<Queue, Error> {
        // SAFETY: a plain mask; the library checks it.
        let raw = unsafe { ffi::OSPM_QueueOpen(kinds.bits()) };
        NonNull::new(raw).map(|raw| Queue { raw }).ok_or_else(|| Error::last("OSPM_QueueOpen"))
    }

    /// The oldest event, waiting up to `timeout` for one (`None`: for ever;
    /// `Some(Duration::ZERO)`: only what is there). `None` on time-out.
    ///
    /// Calling it again also tells the library that the event taken last
    /// has been dealt with (see [`Queue`] for the two events the system
    /// waits on).
    ///
    /// Never wait here inside a [`Subscription`](crate::Subscription)'s
    /// closure: that runs on the library's thread, which would then wait
    /// for itself.
    pub fn next(&self, timeout: Option<Duration>) -> Option<Event> {
        let deadline = timeout.map(|timeout| Instant::now().checked_add(timeout));
        loop {
            let wait_ms = match deadline {
                None | Some(None) => ffi::WAIT_FOREVER,
                Some(Some(deadline)) => milliseconds_until(deadline),
            };
            let mut raw = ffi::OSPM_Event::default();
            // SAFETY: the queue is open for as long as `self` lives; `raw` is
            // a whole OSPM_Event.
            if unsafe { ffi::OSPM_QueueNext(self.raw.as_ptr(), &mut raw, wait_ms) } != 0 {
                if let Some(event) = Event::from_raw(&raw) {
                    return Some(event);
                }
                continue; // a kind this crate does not know: never asked for
            }
            match deadline {
                // A queue that is open answers 0 to a wait for ever only if
                // it cannot wait: do not spin on it.
                None | Some(None) => return None,
                Some(Some(deadline)) if Instant::now() >= deadline => return None,
                Some(Some(_)) => {} // the wait was cut to what one call takes
            }
        }
    }

    /// The queue's wait handle: a Win32 event, signalled while the queue
    /// holds an event and reset when it is empty, valid while the queue is
    /// open. Wait for it with `WaitForMultipleObjects`,
    /// `MsgWaitForMultipleObjectsEx` or `RegisterWaitForSingleObject` beside
    /// the program's other handles, then take the events with
    /// `next(Some(Duration::ZERO))`. Do not close it. On Windows `Queue`
    /// also gives it as `AsRawHandle`. (The host build gives its stand-in's
    /// handle.)
    ///
    /// ```
    /// use ospowermgr::{Kinds, Queue};
    ///
    /// let queue = Queue::open(Kinds::ALL)?;
    /// assert!(!queue.wait_handle().is_null());
    /// # Ok::<(), ospowermgr::Error>(())
    /// ```
    pub fn wait_handle(&self) -> *mut c_void {
        // SAFETY: the queue is open.
        unsafe { ffi::OSPM_QueueWaitHandle(self.raw.as_ptr()) }
    }
}

/// Milliseconds from now to `deadline`, rounded up (a wait of a microsecond
/// is not a poll), at most what one call waits.
fn milliseconds_until(deadline: Instant) -> u32 {
    wait_ms(deadline.saturating_duration_since(Instant::now()))
}

fn wait_ms(left: Duration) -> u32 {
    let ms = left.as_nanos().saturating_add(999_999) / 1_000_000;
    u32::try_from(ms).map_or(LONGEST_WAIT_MS, |ms| ms.min(LONGEST_WAIT_MS))
}

#[cfg(windows)]
impl std::os::windows::io::AsRawHandle for Queue {
    fn as_raw_handle(&self) -> std::os::windows::io::RawHandle {
        self.wait_handle()
    }
}

impl Drop for Queue {
    /// Closes the queue: the events in it go, and the library no longer
    /// waits for it.
    fn drop(&mut self) {
        // SAFETY: opened by `open` and closed only here.
        unsafe { ffi::OSPM_QueueClose(self.raw.as_ptr()) }
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn waits_round_up_to_the_millisecond_and_stay_finite() {
        let table = [
            (Duration::ZERO, 0),
            (Duration::from_nanos(1), 1), // a wait, not a poll
            (Duration::from_micros(1500), 2),
            (Duration::from_millis(250), 250),
            (Duration::from_millis(u64::from(LONGEST_WAIT_MS)), LONGEST_WAIT_MS),
            (Duration::from_millis(u64::from(ffi::WAIT_FOREVER)), LONGEST_WAIT_MS), // not for ever
            (Duration::from_secs(60 * 24 * 3600), LONGEST_WAIT_MS),
            (Duration::MAX, LONGEST_WAIT_MS),
        ];
        for (left, expected) in table {
            assert_eq!(wait_ms(left), expected, "{left:?}");
        }
        assert_eq!(milliseconds_until(Instant::now()), 0, "a deadline passed is a poll");
    }
}

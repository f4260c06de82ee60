// SPDX-License-Identifier: MIT
//! A closure called on the library's own thread for each event.
use std::any::Any;
use std::cell::UnsafeCell;
use std::collections::VecDeque;
use std::ffi::c_void;
use std::io::Write;
use std::os::raw::{c_uint, c_ulong};
use std::panic::{self, AssertUnwindSafe};
use std::ptr::NonNull;
use std::sync::atomic::{AtomicBool, Ordering};
use std::sync::Mutex;

use crate::event::{Event, EventKind, Kinds};
use crate::{ffi, sys, Error};

type Callback = Box<dyn FnMut(Event) + Send + 'static>;

/// What the library's thread and the owner of a [`Subscription`] share.
struct Shared {
    /// Called on the library's thread only, one event at a time.
    callback: UnsafeCell<Callback>,
    /// The closure is running (on the library's thread).
    running: AtomicBool,
    /// The subscription was dropped inside its own closure: whoever called
    /// the closure frees this once it has returned.
    orphaned: AtomicBool,
    /// Events that came while the closure ran (it let its thread handle
    /// sent messages), handed to it once it has returned.
    pending: Mutex<VecDeque<Event>>,
}

/// A closure the library calls, on a thread of its own, for each event of
/// the kinds asked for, whichever thread subscribed and whether it handles
/// window messages or not.
///
/// The closure must be short: the system's broadcasts wait on that thread
/// while it runs. It is called for one event at a time, never inside
/// itself: an event that comes while it lets its thread handle messages is
/// handed to it once it has returned. For code that must run on a thread of its own (a UI
/// thread, an async runtime), a [`Queue`](crate::Queue) is the better fit.
///
/// Dropping the subscription withdraws it: once the drop has returned (on
/// any thread other than the library's), the closure is not running and
/// never runs again, and it has been dropped. A subscription may also be
/// dropped inside a closure, its own included.
///
/// ```
/// use std::sync::mpsc;
/// use ospowermgr::{Kinds, Subscription};
///
/// let (sender, events) = mpsc::channel();
/// let subscription = Subscription::on_library_thread(Kinds::SUSPEND | Kinds::RESUME, move |event| {
///     let _ = sender.send(event);
/// })?;
/// // ... later, on any thread:
/// for event in events.try_iter() {
///     println!("{:?} ({})", event.kind, event.value);
/// }
/// drop(subscription);
/// # Ok::<(), ospowermgr::Error>(())
/// ```
pub struct Subscription {
    raw: NonNull<ffi::OSPM_Subscription>,
    shared: NonNull<Shared>,
}

// SAFETY: the C interface withdraws a subscription from any thread, and the
// closure it owns is `Send`; nothing is reached through `&Subscription`.
unsafe impl Send for Subscription {}
unsafe impl Sync for Subscription {}

impl Subscription {
    /// Calls `callback` on the library's thread for each event of `kinds`
    /// (starting that thread when none runs).
    ///
    /// A panic in the closure never reaches the library: it is caught and
    /// reported on standard error, and the subscription goes on.
    ///
    /// # Errors
    /// When `kinds` is empty, or the library's thread cannot be started.
    pub fn on_library_thread<F>(kinds: Kinds, callback: F) -> Result<Subscription, Error>
    where
        F: FnMut(Event) + Send + 'static,
    {
        let shared = Box::into_raw(Box::new(Shared {
            callback: UnsafeCell::new(Box::new(callback)),
            running: AtomicBool::new(false),
            orphaned: AtomicBool::new(false),
            pending: Mutex::new(VecDeque::new()),
        }));
        // SAFETY: `shared` stays alive until the subscription is withdrawn;
        // the trampoline takes it as its context.
        let raw = unsafe {
            ffi::OSPM_Subscribe(
                kinds.bits() | ffi::ON_LIBRARY_THREAD,
                Some(trampoline),
                shared.cast::<c_void>(),
            )
        };
        match NonNull::new(raw) {
            // SAFETY: from Box::into_raw just above.
            Some(raw) => Ok(Subscription { raw, shared: unsafe { NonNull::new_unchecked(shared) } }),
            None => {
                let error = Error::last("OSPM_Subscribe"); // before the closure's drop
                                                           // SAFETY: the library refused it, so nothing else holds it.
                drop(unsafe { Box::from_raw(shared) });
                Err(error)
            }
        }
    }
}

impl Drop for Subscription {
    fn drop(&mut self) {
        // SAFETY: subscribed by `on_library_thread`, withdrawn only here.
        unsafe { ffi::OSPM_Unsubscribe(self.raw.as_ptr()) };
        let shared = self.shared.as_ptr();
        // Running after the withdrawal returned: only on the library's thread,
        // inside the closure itself (elsewhere the withdrawal waits for it).
        // SAFETY: `shared` lives until freed below or by the trampoline.
        if unsafe { (*shared).running.load(Ordering::Acquire) } {
            // SAFETY: as above.
            unsafe { (*shared).orphaned.store(true, Ordering::Release) };
        } else {
            // SAFETY: the library never calls the closure again.
            drop(unsafe { Box::from_raw(shared) });
        }
    }
}

impl std::fmt::Debug for Subscription {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        f.debug_struct("Subscription").field("raw", &self.raw).finish()
    }
}

/// What the library calls: hands the event to the closure, and never lets a
/// panic unwind into C.
unsafe extern "C" fn trampoline(kind: c_uint, value: c_ulong, context: *mut c_void) {
    let time_ms = sys::tick_count_ms();
    let kind = match EventKind::from_raw(kind) {
        Some(kind) => kind,
        None => return, // never asked for
    };
    let shared = context.cast::<Shared>();
    {
        // SAFETY: the context is the subscription's `Shared`, alive while the
        // library may call this.
        let state = unsafe { &*shared };
        // `value` fits: every kind's value is 32 bits wide on every platform.
        let event = Event { kind, value: value as u32, lost: 0, time_ms };
        // The closure let its thread handle sent messages and the library
        // called in again: a second `&mut` of the closure is not to be had,
        // so the event waits until the closure has returned.
        if state.running.swap(true, Ordering::AcqRel) {
            lock(&state.pending).push_back(event);
            return;
        }
        // SAFETY: `running` was false: no other `&mut` of it exists.
        let callback = unsafe { &mut *state.callback.get() };
        let mut next = Some(event);
        while let Some(event) = next {
            if let Err(payload) = panic::catch_unwind(AssertUnwindSafe(|| callback(event))) {
                report(format_args!(
                    "the subscription's closure panicked on {:?}{}; the subscription goes on",
                    event.kind,
                    panic_text(&*payload)
                ));
                drop_quietly(payload);
            }
            // Withdrawn meanwhile: nothing more for it.
            next =
                if state.orphaned.load(Ordering::Acquire) { None } else { lock(&state.pending).pop_front() };
        }
        state.running.store(false, Ordering::Release);
        if !state.orphaned.load(Ordering::Acquire) {
            return;
        }
    }
    // SAFETY: dropped inside its own closure, which has returned: nobody
    // else holds it any more.
    drop_quietly(unsafe { Box::from_raw(shared) });
}

/// The pending events, also after a panic elsewhere (none is raised while
/// they are locked).
fn lock(pending: &Mutex<VecDeque<Event>>) -> std::sync::MutexGuard<'_, VecDeque<Event>> {
    pending.lock().unwrap_or_else(|poisoned| poisoned.into_inner())
}

fn panic_text(payload: &(dyn Any + Send)) -> String {
    if let Some(text) = payload.downcast_ref::<&str>() {
        format!(": {text}")
    } else if let Some(text) = payload.downcast_ref::<String>() {
        format!(": {text}")
    } else {
        String::new()
    }
}

/// Drops `value` on the library's thread, where no panic may unwind.
fn drop_quietly<T>(value: T) {
    if let Err(payload) = panic::catch_unwind(AssertUnwindSafe(move || drop(value))) {
        std::mem::forget(payload); // whose drop might panic too
        report(format_args!("a panic's payload or a subscription's closure panicked as it was dropped"));
    }
}

fn report(what: std::fmt::Arguments<'_>) {
    let _ = writeln!(std::io::stderr(), "ospowermgr: {what}");
}

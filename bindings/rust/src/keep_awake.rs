// SPDX-License-Identifier: MIT
//! Keeping the machine awake while work runs.
use std::ptr::NonNull;

use crate::{ffi, sys, Error};

/// Keeps the system (and, from [`KeepAwake::display`], the display) from
/// sleeping on idle until it is dropped.
///
/// Each is a power request of its own, shown to the user with its reason
/// (`powercfg /requests`). It may be dropped on another thread than the one
/// that made it. Making and dropping one wait briefly for a thread of the
/// library where the system has no power requests: never from a `DllMain`.
///
/// ```
/// use ospowermgr::KeepAwake;
///
/// let awake = KeepAwake::system("Exporting the video")?;
/// // ... the long work ...
/// drop(awake); // the system may sleep again
/// # Ok::<(), ospowermgr::Error>(())
/// ```
#[derive(Debug)]
pub struct KeepAwake {
    raw: NonNull<ffi::OSPM_KeepAwake>,
}

// SAFETY: the C interface ends a request on any thread.
unsafe impl Send for KeepAwake {}
unsafe impl Sync for KeepAwake {}

impl KeepAwake {
    /// The system does not sleep on idle; `reason` says why, to the user.
    ///
    /// # Errors
    /// For an empty reason or one that holds a NUL, or when the system
    /// refuses.
    pub fn system(reason: &str) -> Result<KeepAwake, Error> {
        KeepAwake::begin(ffi::KEEP_SYSTEM, reason)
    }

    /// The display stays on, and with it the system; `reason` says why.
    ///
    /// ```
    /// let presenting = ospowermgr::KeepAwake::display("Presenting slides")?;
    /// # drop(presenting);
    /// # Ok::<(), ospowermgr::Error>(())
    /// ```
    ///
    /// # Errors
    /// As [`KeepAwake::system`].
    pub fn display(reason: &str) -> Result<KeepAwake, Error> {
        KeepAwake::begin(ffi::KEEP_DISPLAY, reason)
    }

    fn begin(what: u32, reason: &str) -> Result<KeepAwake, Error> {
        const CALL: &str = "OSPM_KeepAwakeBegin";
        let reason = sys::wide(reason).ok_or_else(|| Error::invalid_argument(CALL))?;
        // SAFETY: `reason` is NUL-terminated; the library copies it.
        let raw = unsafe { ffi::OSPM_KeepAwakeBegin(what, reason.as_ptr()) };
        NonNull::new(raw).map(|raw| KeepAwake { raw }).ok_or_else(|| Error::last(CALL))
    }
}

impl Drop for KeepAwake {
    /// Ends the request.
    fn drop(&mut self) {
        // SAFETY: begun by `begin`, ended only here.
        unsafe { ffi::OSPM_KeepAwakeEnd(self.raw.as_ptr()) }
    }
}

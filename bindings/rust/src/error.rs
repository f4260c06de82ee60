// SPDX-License-Identifier: MIT
//! Why the library refused.
use std::fmt;

use crate::sys;

/// `ERROR_INVALID_PARAMETER`: what the library sets for a bad argument.
pub(crate) const ERROR_INVALID_PARAMETER: u32 = 87;

/// A call the library refused, with the system's last-error code the
/// refusal left on the calling thread (`GetLastError()`).
///
/// The library sets `ERROR_INVALID_PARAMETER` (87) for a bad argument (no
/// kind, an empty reason), `ERROR_NOT_ENOUGH_MEMORY` (8) when memory runs
/// out, and the system's own code when a system call refused; a library
/// older than that leaves what the thread had before.
///
/// ```
/// use ospowermgr::{Kinds, Queue};
///
/// let refused = Queue::open(Kinds::empty()).unwrap_err();
/// assert_eq!(refused.call(), "OSPM_QueueOpen");
/// eprintln!("{refused} (code {})", refused.code());
/// ```
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct Error {
    call: &'static str,
    code: u32,
}

impl Error {
    /// The refusal of `call`, read right after it returned.
    pub(crate) fn last(call: &'static str) -> Error {
        Error { call, code: sys::last_error() }
    }

    /// A refusal made here, before the library was called, for an argument
    /// it could not be given.
    pub(crate) fn invalid_argument(call: &'static str) -> Error {
        Error { call, code: ERROR_INVALID_PARAMETER }
    }

    /// The C function that refused, such as `"OSPM_QueueOpen"`.
    pub fn call(&self) -> &'static str {
        self.call
    }

    /// The system's error code (`GetLastError()` right after the refusal; 0
    /// when none was set).
    pub fn code(&self) -> u32 {
        self.code
    }
}

impl fmt::Display for Error {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "{} refused (system error {})", self.call, self.code)
    }
}

impl std::error::Error for Error {}

#[cfg(windows)]
impl From<Error> for std::io::Error {
    /// The system's code as an I/O error (`std::io::Error::from_raw_os_error`),
    /// whose text the system gives.
    fn from(error: Error) -> std::io::Error {
        std::io::Error::from_raw_os_error(error.code as i32)
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn names_the_call_and_the_code() {
        let error = Error { call: "OSPM_Subscribe", code: 8 };
        assert_eq!(error.to_string(), "OSPM_Subscribe refused (system error 8)");
        assert_eq!((error.call(), error.code()), ("OSPM_Subscribe", 8));
    }
}

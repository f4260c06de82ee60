// SPDX-License-Identifier: MIT
//! The kinds of events, sets of them, and one event as it is heard.
use std::fmt;
use std::ops::{BitOr, BitOrAssign};

use crate::ffi;

/// A set of event kinds, to choose what a [`Queue`](crate::Queue) or a
/// [`Subscription`](crate::Subscription) hears.
///
/// ```
/// use ospowermgr::{EventKind, Kinds};
///
/// let sleep_and_wake = Kinds::SUSPEND | Kinds::RESUME;
/// assert!(sleep_and_wake.contains(EventKind::Resume));
/// assert!(!sleep_and_wake.contains(EventKind::Battery));
/// assert!(Kinds::empty().is_empty());
/// assert_eq!(Kinds::ALL, Kinds::ALL | sleep_and_wake);
/// ```
#[derive(Clone, Copy, PartialEq, Eq, Hash, Default)]
pub struct Kinds(u32);

const fn bit(kind: u32) -> u32 {
    1 << kind
}

impl Kinds {
    /// The system is about to sleep or hibernate.
    pub const SUSPEND: Kinds = Kinds(bit(ffi::EVENT_SUSPEND));
    /// The system has woken up.
    pub const RESUME: Kinds = Kinds(bit(ffi::EVENT_RESUME));
    /// The power source changed (mains, battery, a UPS).
    pub const POWER_SOURCE: Kinds = Kinds(bit(ffi::EVENT_POWER_SOURCE));
    /// The battery's charge changed.
    pub const BATTERY: Kinds = Kinds(bit(ffi::EVENT_BATTERY));
    /// The display went off, on or dimmed.
    pub const DISPLAY: Kinds = Kinds(bit(ffi::EVENT_DISPLAY));
    /// The session was locked.
    pub const SESSION_LOCK: Kinds = Kinds(bit(ffi::EVENT_SESSION_LOCK));
    /// The session was unlocked.
    pub const SESSION_UNLOCK: Kinds = Kinds(bit(ffi::EVENT_SESSION_UNLOCK));
    /// The session is about to end (log off, shut down, restart).
    pub const SESSION_ENDING: Kinds = Kinds(bit(ffi::EVENT_SESSION_ENDING));
    /// The outcome of an ending: the session ends, or the ending was cancelled.
    pub const SESSION_END: Kinds = Kinds(bit(ffi::EVENT_SESSION_END));
    /// Every kind.
    pub const ALL: Kinds = Kinds(
        Kinds::SUSPEND.0
            | Kinds::RESUME.0
            | Kinds::POWER_SOURCE.0
            | Kinds::BATTERY.0
            | Kinds::DISPLAY.0
            | Kinds::SESSION_LOCK.0
            | Kinds::SESSION_UNLOCK.0
            | Kinds::SESSION_ENDING.0
            | Kinds::SESSION_END.0,
    );

    /// No kind at all (the library refuses to listen to it).
    pub const fn empty() -> Kinds {
        Kinds(0)
    }

    /// Whether the set holds no kind.
    pub const fn is_empty(self) -> bool {
        self.0 == 0
    }

    /// Whether the set holds `kind`.
    pub const fn contains(self, kind: EventKind) -> bool {
        self.0 & bit(kind as u32) != 0
    }

    /// The set as the C interface's mask (`OSPM_EVENT_BIT(kind)` for each kind).
    pub const fn bits(self) -> u32 {
        self.0
    }
}

impl BitOr for Kinds {
    type Output = Kinds;
    fn bitor(self, other: Kinds) -> Kinds {
        Kinds(self.0 | other.0)
    }
}

impl BitOrAssign for Kinds {
    fn bitor_assign(&mut self, other: Kinds) {
        self.0 |= other.0;
    }
}

impl From<EventKind> for Kinds {
    fn from(kind: EventKind) -> Kinds {
        Kinds(bit(kind as u32))
    }
}

impl fmt::Debug for Kinds {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str("Kinds(")?;
        let mut first = true;
        for kind in EventKind::EVERY {
            if self.contains(kind) {
                if !first {
                    f.write_str(" | ")?;
                }
                write!(f, "{kind:?}")?;
                first = false;
            }
        }
        f.write_str(")")
    }
}

/// What happened; the meaning of [`Event::value`] depends on it.
///
/// The discriminants are the C interface's `OSPM_EVENT_...` values.
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
#[repr(u32)]
pub enum EventKind {
    /// The system is about to sleep; value: the power event code
    /// (`PBT_APMSUSPEND`, 4). The system waits briefly while it is handled
    /// (about two seconds): save what must be saved now.
    Suspend = ffi::EVENT_SUSPEND,
    /// The system has woken up; value: the power event code
    /// (`PBT_APMRESUMEAUTOMATIC`, 18, or `PBT_APMRESUMESUSPEND`, 7).
    Resume = ffi::EVENT_RESUME,
    /// The power source changed; value: 0 mains, 1 battery, 2 a UPS.
    PowerSource = ffi::EVENT_POWER_SOURCE,
    /// The battery's charge changed; value: percent remaining, 0 to 100.
    Battery = ffi::EVENT_BATTERY,
    /// The display changed; value: 0 off, 1 on, 2 dimmed.
    Display = ffi::EVENT_DISPLAY,
    /// The session was locked; value: the session's identifier.
    SessionLock = ffi::EVENT_SESSION_LOCK,
    /// The session was unlocked; value: the session's identifier.
    SessionUnlock = ffi::EVENT_SESSION_UNLOCK,
    /// The session is about to end; value: the query's `ENDSESSION_...` flags
    /// (`0x80000000` a log-off, 0 a shutdown or restart).
    SessionEnding = ffi::EVENT_SESSION_ENDING,
    /// The outcome of an ending; value: 1 the session ends, 0 the ending was
    /// cancelled. Once the session ends the process may be ended at any time
    /// after this is handled.
    SessionEnd = ffi::EVENT_SESSION_END,
}

impl EventKind {
    /// Every kind, in the order of their values.
    pub(crate) const EVERY: [EventKind; 9] = [
        EventKind::Suspend,
        EventKind::Resume,
        EventKind::PowerSource,
        EventKind::Battery,
        EventKind::Display,
        EventKind::SessionLock,
        EventKind::SessionUnlock,
        EventKind::SessionEnding,
        EventKind::SessionEnd,
    ];

    /// The kind the C interface calls `kind`; `None` for a value this crate
    /// does not know.
    pub(crate) fn from_raw(kind: u32) -> Option<EventKind> {
        EventKind::EVERY.iter().copied().find(|known| *known as u32 == kind)
    }
}

/// One event, as a [`Queue`](crate::Queue) or a
/// [`Subscription`](crate::Subscription) hands it over.
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
pub struct Event {
    /// What happened.
    pub kind: EventKind,
    /// The kind's value (see [`EventKind`]).
    pub value: u32,
    /// How many events the queue dropped, being full, just before this one
    /// (always 0 for a subscription).
    pub lost: u32,
    /// When the library heard it, in milliseconds of `GetTickCount64()` (for
    /// a subscription: when its closure was called).
    pub time_ms: u64,
}

impl Event {
    pub(crate) fn from_raw(raw: &ffi::OSPM_Event) -> Option<Event> {
        Some(Event {
            kind: EventKind::from_raw(raw.kind)?,
            value: raw.value,
            lost: raw.lost,
            time_ms: raw.time,
        })
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn each_kind_is_its_c_value_and_its_bit() {
        let table = [
            (EventKind::Suspend, Kinds::SUSPEND, 1),
            (EventKind::Resume, Kinds::RESUME, 2),
            (EventKind::PowerSource, Kinds::POWER_SOURCE, 3),
            (EventKind::Battery, Kinds::BATTERY, 4),
            (EventKind::Display, Kinds::DISPLAY, 5),
            (EventKind::SessionLock, Kinds::SESSION_LOCK, 6),
            (EventKind::SessionUnlock, Kinds::SESSION_UNLOCK, 7),
            (EventKind::SessionEnding, Kinds::SESSION_ENDING, 8),
            (EventKind::SessionEnd, Kinds::SESSION_END, 9),
        ];
        let mut union = Kinds::empty();
        for (kind, kinds, value) in table {
            assert_eq!(kind as u32, value);
            assert_eq!(EventKind::from_raw(value), Some(kind));
            assert_eq!(kinds.bits(), 1 << value, "{kind:?}");
            assert_eq!(Kinds::from(kind), kinds);
            assert!(kinds.contains(kind));
            union |= kinds;
        }
        // OSPM_EVENTS_ALL; the library-thread flag is no kind.
        assert_eq!(Kinds::ALL.bits(), 0x3FE);
        assert_eq!(union, Kinds::ALL);
        for unknown in [0, 10, 31, 0x8000_0000] {
            assert_eq!(EventKind::from_raw(unknown), None);
        }
    }

    #[test]
    fn a_set_shows_its_kinds() {
        assert_eq!(format!("{:?}", Kinds::empty()), "Kinds()");
        assert_eq!(format!("{:?}", Kinds::SUSPEND | Kinds::SESSION_END), "Kinds(Suspend | SessionEnd)");
    }
}

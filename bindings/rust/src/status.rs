// SPDX-License-Identifier: MIT
//! The system's power status now.
use crate::ffi;

/// Where the power comes from.
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
pub enum PowerSource {
    /// Mains power.
    Ac,
    /// The battery.
    Battery,
    /// The system cannot tell.
    Unknown,
}

/// The system's power status, as [`power_status`] reads it.
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
pub struct PowerStatus {
    /// Where the power comes from.
    pub source: PowerSource,
    /// The battery's charge, 0 to 100; `None` without a battery to read.
    pub battery_percent: Option<u8>,
    /// Whether battery saver is on.
    pub battery_saver: bool,
}

/// The system's power status now; `None` when the system cannot tell.
///
/// ```
/// match ospowermgr::power_status() {
///     Some(status) => println!("{:?}, battery {:?} %", status.source, status.battery_percent),
///     None => println!("the system does not say"),
/// }
/// ```
pub fn power_status() -> Option<PowerStatus> {
    let mut raw = ffi::OSPM_PowerStatus::default();
    // SAFETY: `raw` is a whole OSPM_PowerStatus.
    if unsafe { ffi::OSPM_GetPowerStatus(&mut raw) } == 0 {
        return None;
    }
    Some(PowerStatus::from_raw(&raw))
}

impl PowerStatus {
    fn from_raw(raw: &ffi::OSPM_PowerStatus) -> PowerStatus {
        PowerStatus {
            source: match raw.source {
                ffi::POWER_AC => PowerSource::Ac,
                ffi::POWER_BATTERY => PowerSource::Battery,
                _ => PowerSource::Unknown,
            },
            battery_percent: match raw.batteryPercent {
                percent @ 0..=100 => Some(percent as u8),
                _ => None, // OSPM_BATTERY_UNKNOWN
            },
            battery_saver: raw.batterySaver != 0,
        }
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn each_answer_of_the_c_interface() {
        let raw = |source, percent, saver| ffi::OSPM_PowerStatus {
            source,
            batteryPercent: percent,
            batterySaver: saver,
        };
        let table = [
            (raw(0, 255, 0), PowerSource::Ac, None, false),
            (raw(1, 42, 1), PowerSource::Battery, Some(42), true),
            (raw(1, 0, 0), PowerSource::Battery, Some(0), false),
            (raw(0, 100, 0), PowerSource::Ac, Some(100), false),
            (raw(255, 255, 0), PowerSource::Unknown, None, false),
            (raw(2, 101, 0), PowerSource::Unknown, None, false), // none the header names
        ];
        for (raw, source, battery_percent, battery_saver) in table {
            assert_eq!(PowerStatus::from_raw(&raw), PowerStatus { source, battery_percent, battery_saver });
        }
    }
}

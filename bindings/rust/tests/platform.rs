// SPDX-License-Identifier: MIT
//! The version, the power status, keeping awake, and refusals with the
//! system's last error.
mod common;

use common::*;
use ospowermgr::{
    power_status, version, Error, KeepAwake, Kinds, PowerSource, PowerStatus, Queue, Subscription,
};

#[test]
fn the_library_is_the_crates_version_or_a_later_one_of_the_same_major() {
    let (major, minor, patch) = version();
    let crate_version: Vec<u32> =
        env!("CARGO_PKG_VERSION").split('.').map(|part| part.parse().unwrap()).collect();
    assert_eq!(major, crate_version[0]);
    assert!((minor, patch) >= (crate_version[1], crate_version[2]), "{major}.{minor}.{patch}");
}

/// Every refusal carries the code the library left on the thread:
/// ERROR_INVALID_PARAMETER for a bad argument, as the queue sets it; where
/// a call sets none yet, what the thread had before (a mark set here).
/// Never another thread's, nor the C runtime's errno.
#[test]
fn refusals_carry_the_threads_last_error() {
    let _serial = one_at_a_time();
    let _watchdog = Watchdog::new("refusals_carry_the_threads_last_error", 30);
    const INVALID_PARAMETER: u32 = 87;
    const MARK: u32 = 0x2EA1;
    type Attempt = fn() -> Result<(), Error>;
    let set = &[INVALID_PARAMETER][..];
    let set_or_kept = &[INVALID_PARAMETER, MARK][..];
    let table: [(&str, &str, &[u32], Attempt); 4] = [
        ("no kind for a queue", "OSPM_QueueOpen", set, || Queue::open(Kinds::empty()).map(drop)),
        ("no kind for a subscription", "OSPM_Subscribe", set_or_kept, || {
            Subscription::on_library_thread(Kinds::empty(), |_| {}).map(drop)
        }),
        ("an empty reason", "OSPM_KeepAwakeBegin", set_or_kept, || KeepAwake::system("").map(drop)),
        ("an empty reason for the display", "OSPM_KeepAwakeBegin", set_or_kept, || {
            KeepAwake::display("").map(drop)
        }),
    ];
    for (what, call, codes, attempt) in table {
        // SAFETY: sets this thread's last error.
        unsafe { SetLastError(MARK) };
        let error = attempt().expect_err(what);
        assert_eq!(error.call(), call, "{what}");
        assert!(codes.contains(&error.code()), "{what}: code {}, expected one of {codes:?}", error.code());
        assert!(error.to_string().contains(call), "{what}: {error}");
    }
    // A reason C could not be given whole is refused before the call.
    let inner_nul = KeepAwake::system("a\0b").expect_err("a reason with a NUL");
    assert_eq!((inner_nul.call(), inner_nul.code()), ("OSPM_KeepAwakeBegin", INVALID_PARAMETER));
    let as_trait: &dyn std::error::Error = &inner_nul;
    assert_eq!(as_trait.to_string(), "OSPM_KeepAwakeBegin refused (system error 87)");
    assert!(library_windows().is_none(), "a refusal left the library's thread running");
    #[cfg(windows)]
    {
        // The system's own text for the code.
        let io = std::io::Error::from(inner_nul);
        assert_eq!(io.raw_os_error(), Some(INVALID_PARAMETER as i32));
    }
}

#[test]
fn keep_awake_requests_begin_and_end() {
    let _serial = one_at_a_time();
    let _watchdog = Watchdog::new("keep_awake_requests_begin_and_end", 30);
    let system = KeepAwake::system("Rust: the system stays awake").unwrap();
    let display = KeepAwake::display("Rust: the display stays on").unwrap();
    let second = KeepAwake::system("Rust: a second request").unwrap();
    // A request may end on another thread than the one that began it.
    std::thread::spawn(move || drop(display)).join().unwrap();
    drop(system);
    drop(second);
}

/// SYSTEM_POWER_STATUS.
#[repr(C)]
#[derive(Default)]
struct SystemPowerStatus {
    ac_line_status: u8,
    battery_flag: u8,
    battery_life_percent: u8,
    system_status_flag: u8,
    battery_life_time: u32,
    battery_full_life_time: u32,
}

#[cfg_attr(windows, link(name = "kernel32"))]
extern "system" {
    fn GetSystemPowerStatus(status: *mut SystemPowerStatus) -> i32;
}

/// What the system itself answers now (Wine: mains, no battery), read here
/// and through the library.
#[test]
fn the_power_status_is_the_systems() {
    let _serial = one_at_a_time();
    let _watchdog = Watchdog::new("the_power_status_is_the_systems", 30);
    let mut system = SystemPowerStatus::default();
    // SAFETY: a whole SYSTEM_POWER_STATUS.
    assert!(unsafe { GetSystemPowerStatus(&mut system) } != 0);
    let expected = PowerStatus {
        source: match system.ac_line_status {
            1 => PowerSource::Ac,
            0 => PowerSource::Battery,
            _ => PowerSource::Unknown,
        },
        battery_percent: Some(system.battery_life_percent).filter(|percent| *percent <= 100),
        battery_saver: system.system_status_flag & 1 != 0,
    };
    assert_eq!(power_status(), Some(expected));
}

#[cfg(not(windows))]
mod host {
    //! What the host layer records of the same calls, and the power
    //! statuses it is given.
    use super::*;

    #[repr(C)]
    struct PowerCall {
        kind: i32,
        thread: u32,
        request: *mut std::ffi::c_void,
        value: u32,
        succeeded: i32,
        reason: [WChar; 64],
        reason_flags: u32,
    }

    const CREATE_REQUEST: i32 = 0;

    extern "C" {
        fn HostWin32_SetSystemPowerStatus(status: *const SystemPowerStatus);
        fn HostWin32_PowerCalls(out: *mut PowerCall, capacity: usize) -> usize;
        fn HostWin32_ClearPowerCalls();
        fn HostWin32_OpenPowerRequests() -> usize;
    }

    fn set_power_status(status: Option<(u8, u8, u8, u8)>) {
        let status =
            status.map(|(ac_line_status, battery_flag, battery_life_percent, system_status_flag)| {
                SystemPowerStatus {
                    ac_line_status,
                    battery_flag,
                    battery_life_percent,
                    system_status_flag,
                    battery_life_time: u32::MAX,
                    battery_full_life_time: u32::MAX,
                }
            });
        // SAFETY: a whole status or NULL, copied by the host layer.
        unsafe { HostWin32_SetSystemPowerStatus(status.as_ref().map_or(std::ptr::null(), |status| status)) };
    }

    #[test]
    fn the_power_status_as_the_system_gives_it() {
        let _serial = one_at_a_time();
        let _watchdog = Watchdog::new("the_power_status_as_the_system_gives_it", 30);
        let status = |source, battery_percent, battery_saver| {
            Some(PowerStatus { source, battery_percent, battery_saver })
        };
        // (ACLineStatus, BatteryFlag, BatteryLifePercent, SystemStatusFlag)
        let table = [
            (Some((1, 128, 255, 0)), status(PowerSource::Ac, None, false)), // mains, no battery
            (Some((0, 0, 42, 1)), status(PowerSource::Battery, Some(42), true)), // battery saver on
            (Some((1, 8, 100, 0)), status(PowerSource::Ac, Some(100), false)),
            (Some((255, 255, 255, 0)), status(PowerSource::Unknown, None, false)),
            (None, None), // the system cannot tell
        ];
        for (system, expected) in table {
            set_power_status(system);
            assert_eq!(power_status(), expected, "{system:?}");
        }
        set_power_status(Some((1, 128, 255, 0))); // as at start
    }

    #[test]
    fn a_keep_awake_reason_reaches_the_system_whole_and_the_request_ends_with_the_drop() {
        let _serial = one_at_a_time();
        let _watchdog = Watchdog::new(
            "a_keep_awake_reason_reaches_the_system_whole_and_the_request_ends_with_the_drop",
            30,
        );
        let reason = "Rust: Überprüfung \u{1F50B} läuft";
        // SAFETY: no arguments.
        unsafe { HostWin32_ClearPowerCalls() };
        let open_before = unsafe { HostWin32_OpenPowerRequests() };
        let request = KeepAwake::system(reason).unwrap();
        // SAFETY: a buffer of the host layer's records.
        let mut calls: Vec<PowerCall> = Vec::with_capacity(16);
        let count = unsafe { HostWin32_PowerCalls(calls.as_mut_ptr(), calls.capacity()) };
        unsafe { calls.set_len(count.min(calls.capacity())) };
        let created: Vec<String> = calls
            .iter()
            .filter(|call| call.kind == CREATE_REQUEST && call.succeeded != 0)
            .map(|call| {
                let end = call.reason.iter().position(|unit| *unit == 0).unwrap_or(call.reason.len());
                call.reason[..end].iter().map(|unit| char::from_u32(*unit).unwrap_or('?')).collect()
            })
            .collect();
        assert_eq!(created, vec![reason.to_string()]);
        assert_eq!(unsafe { HostWin32_OpenPowerRequests() }, open_before + 1);
        drop(request);
        assert_eq!(unsafe { HostWin32_OpenPowerRequests() }, open_before, "the request outlived its drop");
    }
}

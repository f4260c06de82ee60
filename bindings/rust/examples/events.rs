// SPDX-License-Identifier: MIT
//! Prints power and session events as they come, from a queue, until it
//! has printed `--count N` of them or `--seconds S` have passed (without
//! either: until the session ends).
//!
//!     cargo run --example events -- [--count N] [--seconds S]
use std::io::Write;
use std::process::ExitCode;
use std::time::{Duration, Instant};

use ospowermgr::{power_status, Event, EventKind, Kinds, Queue};

fn describe(event: &Event) -> String {
    let value = event.value;
    let what = match event.kind {
        EventKind::Suspend => "suspend".to_string(),
        EventKind::Resume => "resume".to_string(),
        EventKind::PowerSource => {
            let source = ["mains", "battery", "UPS"].get(value as usize).copied().unwrap_or("unknown");
            format!("power source: {source}")
        }
        EventKind::Battery => format!("battery: {value} %"),
        EventKind::Display => {
            let state = ["off", "on", "dimmed"].get(value as usize).copied().unwrap_or("unknown");
            format!("display: {state}")
        }
        EventKind::SessionLock => format!("session {value} locked"),
        EventKind::SessionUnlock => format!("session {value} unlocked"),
        EventKind::SessionEnding => format!("session ending (flags {value:#x})"),
        EventKind::SessionEnd if value == 1 => "session ends".to_string(),
        EventKind::SessionEnd => "session ending cancelled".to_string(),
    };
    if event.lost > 0 {
        format!("{what} ({} events lost before it)", event.lost)
    } else {
        what
    }
}

fn option(args: &[String], name: &str) -> Result<Option<u64>, String> {
    match args.iter().position(|arg| arg == name) {
        None => Ok(None),
        Some(at) => args
            .get(at + 1)
            .and_then(|value| value.parse().ok())
            .map(Some)
            .ok_or_else(|| format!("{name} takes a number")),
    }
}

fn main() -> ExitCode {
    let args: Vec<String> = std::env::args().skip(1).collect();
    let (count, seconds) = match (option(&args, "--count"), option(&args, "--seconds")) {
        (Ok(count), Ok(seconds)) => (count, seconds),
        (Err(problem), _) | (_, Err(problem)) => {
            eprintln!("events: {problem}\nusage: events [--count N] [--seconds S]");
            return ExitCode::from(2);
        }
    };
    let queue = match Queue::open(Kinds::ALL) {
        Ok(queue) => queue,
        Err(error) => {
            eprintln!("events: {error}");
            return ExitCode::FAILURE;
        }
    };
    let (major, minor, patch) = ospowermgr::version();
    println!("OSPowerMgr {major}.{minor}.{patch}; power now: {:?}", power_status());
    println!("listening");
    let _ = std::io::stdout().flush();

    let deadline = seconds.map(|seconds| Instant::now() + Duration::from_secs(seconds));
    let mut printed = 0;
    while count.map_or(true, |count| printed < count) {
        let wait = deadline.map(|deadline| deadline.saturating_duration_since(Instant::now()));
        // Asking for the next event also tells the library that the last one
        // (a suspend, say) has been dealt with.
        let event = match queue.next(wait) {
            Some(event) => event,
            None => break, // the time is up
        };
        println!("{}", describe(&event));
        let _ = std::io::stdout().flush();
        printed += 1;
        if event.kind == EventKind::SessionEnd && event.value == 1 && count.is_none() {
            break;
        }
    }
    ExitCode::SUCCESS
}

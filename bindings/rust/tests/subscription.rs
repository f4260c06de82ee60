// SPDX-License-Identifier: MIT
//! Subscriptions: every kind on the library's thread, withdrawal with the
//! closure's drop, panics caught, and a subscription dropped by its own
//! closure.
mod common;

use std::sync::atomic::{AtomicBool, AtomicUsize, Ordering};
use std::sync::{Arc, Mutex};
use std::thread;
use std::time::{Duration, Instant};

use common::*;
use ospowermgr::{Event, EventKind, Kinds, Subscription};

type Heard = Arc<Mutex<Vec<(Event, u32)>>>;

/// A subscription that records each event with the thread it came on.
fn recording(kinds: Kinds) -> (Subscription, Heard) {
    let heard: Heard = Arc::default();
    let record = Arc::clone(&heard);
    let subscription = Subscription::on_library_thread(kinds, move |event| {
        // SAFETY: no arguments.
        record.lock().unwrap().push((event, unsafe { GetCurrentThreadId() }));
    })
    .unwrap();
    (subscription, heard)
}

fn kinds_and_values(heard: &Heard) -> Vec<(EventKind, u32)> {
    heard.lock().unwrap().iter().map(|(event, _)| (event.kind, event.value)).collect()
}

#[test]
fn every_kind_reaches_the_subscriptions_that_asked_for_it_on_the_library_thread() {
    let _serial = one_at_a_time();
    let _watchdog = Watchdog::new("every_kind_reaches_the_subscriptions_that_asked_for_it", 60);
    let table = [
        (Play::Suspend, EventKind::Suspend, PBT_APMSUSPEND),
        (Play::Resume, EventKind::Resume, PBT_APMRESUMEAUTOMATIC),
        (Play::Setting("source", 2), EventKind::PowerSource, 2), // a UPS, from mains
        (Play::Setting("battery", 9), EventKind::Battery, 9),
        (Play::Setting("display", 2), EventKind::Display, 2), // dimmed, from on
        (Play::Lock, EventKind::SessionLock, own_session()),
        (Play::Unlock, EventKind::SessionUnlock, own_session()),
        // The top bit of C's unsigned long, 32 bits wide on Windows, 64 here.
        (Play::Ending(ENDSESSION_LOGOFF), EventKind::SessionEnding, ENDSESSION_LOGOFF),
        (Play::End(false), EventKind::SessionEnd, 0), // the ending was cancelled
    ];
    let each: Vec<(Subscription, Heard)> =
        table.iter().map(|(_, kind, _)| recording(Kinds::from(*kind))).collect();
    let (all, heard_by_all) = recording(Kinds::ALL);
    let windows = running_library();
    let sender = windows.send_from_another_thread(table.iter().map(|(play, _, _)| *play).collect());
    // SAFETY: no arguments.
    let test_thread = unsafe { GetCurrentThreadId() };
    sender.join().unwrap();
    thread::sleep(Duration::from_millis(50)); // nothing more comes

    for ((play, kind, value), (_, heard)) in table.iter().zip(&each) {
        assert_eq!(kinds_and_values(heard), vec![(*kind, *value)], "{play:?}");
    }
    let expected: Vec<(EventKind, u32)> = table.iter().map(|(_, kind, value)| (*kind, *value)).collect();
    assert_eq!(kinds_and_values(&heard_by_all), expected);
    for (event, thread) in heard_by_all.lock().unwrap().iter() {
        assert_eq!(*thread, windows.thread, "{event:?} was not heard on the library's thread");
        assert_ne!(*thread, test_thread);
        assert_eq!(event.lost, 0);
    }
    drop(all);
    drop(each);
    assert!(library_thread_ends(), "the library thread outlived its last subscription");
}

#[test]
fn a_dropped_subscription_is_not_called_again_and_its_closure_is_dropped() {
    let _serial = one_at_a_time();
    let _watchdog = Watchdog::new("a_dropped_subscription_is_not_called_again", 30);
    let calls = Arc::new(AtomicUsize::new(0));
    let captured = Arc::new(());
    let subscription = {
        let calls = Arc::clone(&calls);
        let captured = Arc::clone(&captured);
        Subscription::on_library_thread(Kinds::SESSION_LOCK, move |_| {
            let _keep = &captured;
            calls.fetch_add(1, Ordering::SeqCst);
        })
        .unwrap()
    };
    // Another keeps the library's thread, so that the drop's effect shows.
    let (_other, heard_by_other) = recording(Kinds::SESSION_LOCK);
    let windows = running_library();
    windows.send(Play::Lock);
    assert_eq!(calls.load(Ordering::SeqCst), 1);
    drop(subscription);
    assert_eq!(Arc::strong_count(&captured), 1, "the closure outlived its subscription");
    windows.send(Play::Unlock);
    windows.send(Play::Lock);
    assert_eq!(calls.load(Ordering::SeqCst), 1, "called after its drop returned");
    assert_eq!(heard_by_other.lock().unwrap().len(), 2);
}

#[test]
fn a_panic_in_the_closure_stays_there_and_the_subscription_goes_on() {
    let _serial = one_at_a_time();
    let _watchdog = Watchdog::new("a_panic_in_the_closure_stays_there", 30);
    let heard = Arc::new(Mutex::new(Vec::new()));
    let record = Arc::clone(&heard);
    let _subscription =
        Subscription::on_library_thread(Kinds::SUSPEND | Kinds::RESUME | Kinds::SESSION_LOCK, move |event| {
            match event.kind {
                EventKind::Suspend => panic!("a closure's own panic"),
                EventKind::SessionLock => std::panic::panic_any(42_u32), // no text
                _ => record.lock().unwrap().push(event.kind),
            }
        })
        .unwrap();
    let windows = running_library();
    for _ in 0..2 {
        windows.send(Play::Suspend);
        windows.send(Play::Lock);
        windows.send(Play::Resume);
    }
    assert_eq!(*heard.lock().unwrap(), vec![EventKind::Resume, EventKind::Resume]);
}

#[test]
fn a_subscription_dropped_by_its_own_closure() {
    let _serial = one_at_a_time();
    let _watchdog = Watchdog::new("a_subscription_dropped_by_its_own_closure", 30);
    let calls = Arc::new(AtomicUsize::new(0));
    let captured = Arc::new(());
    let kept_through_own_drop = Arc::new(AtomicUsize::new(0));
    let slot: Arc<Mutex<Option<Subscription>>> = Arc::default();
    let subscription = {
        let calls = Arc::clone(&calls);
        let captured = Arc::clone(&captured);
        let kept = Arc::clone(&kept_through_own_drop);
        let slot = Arc::clone(&slot);
        Subscription::on_library_thread(Kinds::SESSION_LOCK, move |_| {
            calls.fetch_add(1, Ordering::SeqCst);
            let own = slot.lock().unwrap().take();
            drop(own); // withdraws this very subscription, inside its closure
                       // The closure runs on: what it holds is still there (the test's
                       // reference and its own).
            kept.store(Arc::strong_count(&captured), Ordering::SeqCst);
        })
        .unwrap()
    };
    *slot.lock().unwrap() = Some(subscription);
    let (_other, heard_by_other) = recording(Kinds::SESSION_LOCK);
    let windows = running_library();
    windows.send(Play::Lock);
    assert_eq!(calls.load(Ordering::SeqCst), 1);
    assert!(slot.lock().unwrap().is_none());
    assert_eq!(kept_through_own_drop.load(Ordering::SeqCst), 2, "the closure was dropped while it ran");
    assert!(
        wait_for(5, || Arc::strong_count(&captured) == 1),
        "the closure was not dropped once it had returned"
    );
    windows.send(Play::Unlock);
    windows.send(Play::Lock);
    assert_eq!(calls.load(Ordering::SeqCst), 1, "called after it withdrew itself");
    assert_eq!(heard_by_other.lock().unwrap().len(), 2);
}

/// A closure that lets the library's thread handle sent messages (a wait
/// for a window, a message box) hears an event sent meanwhile after it
/// has returned, never inside itself.
#[test]
fn an_event_that_comes_while_the_closure_handles_messages_waits_for_its_return() {
    let _serial = one_at_a_time();
    let _watchdog = Watchdog::new("an_event_that_comes_while_the_closure_handles_messages", 30);
    let heard = Arc::new(Mutex::new(Vec::<String>::new()));
    let unlock_sent = Arc::new(AtomicBool::new(false));
    let (entered, in_closure) = std::sync::mpsc::channel();
    let subscription = {
        let heard = Arc::clone(&heard);
        let unlock_sent = Arc::clone(&unlock_sent);
        Subscription::on_library_thread(Kinds::SESSION_LOCK | Kinds::SESSION_UNLOCK, move |event| {
            heard.lock().unwrap().push(format!("{:?} begins", event.kind));
            if event.kind == EventKind::SessionLock {
                let _ = entered.send(());
                let deadline = Instant::now() + Duration::from_secs(10);
                while !unlock_sent.load(Ordering::SeqCst) {
                    if Instant::now() > deadline {
                        heard.lock().unwrap().push("the unlock was never handled meanwhile".to_string());
                        break;
                    }
                    handle_sent_messages();
                    thread::sleep(Duration::from_millis(1));
                }
            }
            heard.lock().unwrap().push(format!("{:?} ends", event.kind));
        })
        .unwrap()
    };
    let windows = running_library();
    let lock = windows.send_from_another_thread(vec![Play::Lock]);
    in_closure.recv_timeout(Duration::from_secs(10)).expect("the lock reached the closure");
    windows.send(Play::Unlock); // handled by the library's thread inside the closure
    unlock_sent.store(true, Ordering::SeqCst);
    lock.join().unwrap();
    assert!(wait_for(5, || heard.lock().unwrap().len() == 4));
    assert_eq!(
        *heard.lock().unwrap(),
        vec!["SessionLock begins", "SessionLock ends", "SessionUnlock begins", "SessionUnlock ends"]
    );
    drop(subscription);
}

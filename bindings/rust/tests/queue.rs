// SPDX-License-Identifier: MIT
//! Queues: what reaches them, in which order, waits, the wait handle, a
//! full queue, another thread, and the thread's end with the last queue.
mod common;

use std::sync::{mpsc, Arc};
use std::thread;
use std::time::{Duration, Instant};

use common::*;
use ospowermgr::{Event, EventKind, Kinds, Queue, QUEUE_CAPACITY};

/// One message of each kind and what it is heard as.
fn every_kind() -> Vec<(Play, EventKind, u32)> {
    vec![
        (Play::Suspend, EventKind::Suspend, PBT_APMSUSPEND),
        (Play::Resume, EventKind::Resume, PBT_APMRESUMEAUTOMATIC),
        (Play::Setting("source", 1), EventKind::PowerSource, 1), // the battery, from mains
        (Play::Setting("battery", 57), EventKind::Battery, 57),
        (Play::Setting("display", 0), EventKind::Display, 0), // off, from on
        (Play::Lock, EventKind::SessionLock, own_session()),
        (Play::Unlock, EventKind::SessionUnlock, own_session()),
        (Play::Ending(ENDSESSION_LOGOFF), EventKind::SessionEnding, ENDSESSION_LOGOFF),
        (Play::End(true), EventKind::SessionEnd, 1),
    ]
}

fn kind_and_value(event: &Event) -> (EventKind, u32) {
    (event.kind, event.value)
}

/// Takes from every queue in turn (so that none keeps the sender waiting)
/// until each holds `expected[i]` events or 10 s have passed.
fn take_round_robin(queues: &[Queue], expected: &[usize]) -> Vec<Vec<Event>> {
    let mut taken: Vec<Vec<Event>> = queues.iter().map(|_| Vec::new()).collect();
    let deadline = Instant::now() + Duration::from_secs(10);
    while Instant::now() < deadline && taken.iter().zip(expected).any(|(got, want)| got.len() < *want) {
        for (queue, got) in queues.iter().zip(&mut taken) {
            if let Some(event) = queue.next(Some(Duration::from_millis(2))) {
                got.push(event);
            }
        }
    }
    taken
}

#[test]
fn each_kind_reaches_the_queues_that_asked_for_it_and_no_other() {
    let _serial = one_at_a_time();
    let _watchdog = Watchdog::new("each_kind_reaches_the_queues_that_asked_for_it_and_no_other", 60);
    let table = every_kind();
    // One queue per kind, and one for all of them.
    let mut queues: Vec<Queue> =
        table.iter().map(|(_, kind, _)| Queue::open(Kinds::from(*kind)).unwrap()).collect();
    queues.push(Queue::open(Kinds::ALL).unwrap());
    let windows = running_library();
    let before = Instant::now();
    let sender = windows.send_from_another_thread(table.iter().map(|(play, _, _)| *play).collect());

    let mut expected: Vec<usize> = vec![1; table.len()];
    expected.push(table.len());
    let taken = take_round_robin(&queues, &expected);
    // Asking again says the end was dealt with: the system goes on at once
    // (not after the 4 s it would wait at most).
    let done = Instant::now();
    for queue in &queues {
        assert_eq!(queue.next(Some(Duration::ZERO)), None);
    }
    sender.join().unwrap();
    assert!(
        done.elapsed() < Duration::from_secs(2),
        "the end was held {:?} after it was dealt with",
        done.elapsed()
    );
    thread::sleep(Duration::from_millis(50)); // nothing more comes
    let elapsed_ms = before.elapsed().as_millis() as u64 + 1;

    for (i, (play, kind, value)) in table.iter().enumerate() {
        let late = queues[i].next(Some(Duration::ZERO));
        assert_eq!(late, None, "{play:?}: its queue heard more");
        assert_eq!(
            taken[i].iter().map(kind_and_value).collect::<Vec<_>>(),
            vec![(*kind, *value)],
            "{play:?}"
        );
    }
    let all = &taken[table.len()];
    let heard: Vec<(EventKind, u32)> = all.iter().map(kind_and_value).collect();
    let expected: Vec<(EventKind, u32)> = table.iter().map(|(_, kind, value)| (*kind, *value)).collect();
    assert_eq!(heard, expected, "the queue of every kind");
    assert_eq!(queues[table.len()].next(Some(Duration::ZERO)), None);
    for pair in all.windows(2) {
        assert!(pair[0].time_ms <= pair[1].time_ms, "times go back: {pair:?}");
    }
    assert!(all[all.len() - 1].time_ms - all[0].time_ms <= elapsed_ms, "{all:?} within {elapsed_ms} ms");
    assert!(all.iter().all(|event| event.lost == 0));
}

#[test]
fn a_full_queue_keeps_the_oldest_and_counts_the_rest_in_the_next_event() {
    let _serial = one_at_a_time();
    let _watchdog = Watchdog::new("a_full_queue_keeps_the_oldest_and_counts_the_rest_in_the_next_event", 60);
    let queue = Queue::open(Kinds::SESSION_LOCK | Kinds::SESSION_UNLOCK).unwrap();
    let windows = running_library();
    let dropped = 5;
    let alternate = |i: usize| if i % 2 == 0 { Play::Lock } else { Play::Unlock };
    for i in 0..QUEUE_CAPACITY + dropped {
        windows.send(alternate(i));
    }
    for i in 0..QUEUE_CAPACITY {
        let event = queue.next(Some(Duration::ZERO)).unwrap_or_else(|| panic!("event {i} was not kept"));
        let kind = if i % 2 == 0 { EventKind::SessionLock } else { EventKind::SessionUnlock };
        assert_eq!((event.kind, event.lost), (kind, 0), "event {i}");
    }
    assert_eq!(queue.next(Some(Duration::ZERO)), None, "more than the capacity was kept");
    windows.send(alternate(QUEUE_CAPACITY + dropped));
    let next = queue.next(Some(Duration::ZERO)).expect("the event after the dropped ones");
    assert_eq!(next.lost as usize, dropped);
    windows.send(alternate(QUEUE_CAPACITY + dropped + 1));
    assert_eq!(queue.next(Some(Duration::ZERO)).map(|event| event.lost), Some(0), "counted once");
}

#[test]
fn waits_end_on_time_and_a_zero_wait_returns_at_once() {
    let _serial = one_at_a_time();
    let _watchdog = Watchdog::new("waits_end_on_time_and_a_zero_wait_returns_at_once", 30);
    let queue = Queue::open(Kinds::ALL).unwrap();
    for wait in [Duration::ZERO, Duration::from_micros(300), Duration::from_millis(150)] {
        let start = Instant::now();
        assert_eq!(queue.next(Some(wait)), None);
        let took = start.elapsed();
        assert!(took >= wait, "{wait:?}: returned after {took:?}");
        assert!(took < wait + Duration::from_secs(1), "{wait:?}: returned after {took:?}");
    }
    // A wait with a time-out still gives an event that comes meanwhile.
    let windows = running_library();
    let sender = thread::spawn(move || {
        thread::sleep(Duration::from_millis(100));
        windows.send(Play::Lock);
    });
    let event = queue.next(Some(Duration::from_secs(5)));
    assert_eq!(event.map(|event| event.kind), Some(EventKind::SessionLock));
    sender.join().unwrap();
}

#[test]
fn an_arc_queue_is_waited_on_for_ever_from_another_thread() {
    let _serial = one_at_a_time();
    let _watchdog = Watchdog::new("an_arc_queue_is_waited_on_for_ever_from_another_thread", 30);
    fn shared_across_threads<T: Send + Sync>(_: &T) {}
    let queue = Arc::new(Queue::open(Kinds::SUSPEND | Kinds::RESUME).unwrap());
    shared_across_threads(&queue);
    let (heard, events) = mpsc::channel();
    let consumer = {
        let queue = Arc::clone(&queue);
        thread::spawn(move || {
            for _ in 0..2 {
                let event = queue.next(None);
                heard.send((event, unsafe { GetCurrentThreadId() })).unwrap();
            }
        })
    };
    let windows = running_library();
    let sender = windows.send_from_another_thread(vec![Play::Suspend, Play::Resume]);
    let mut got = Vec::new();
    for _ in 0..2 {
        got.push(events.recv_timeout(Duration::from_secs(10)).expect("the waiting thread took an event"));
    }
    consumer.join().unwrap();
    sender.join().unwrap();
    let kinds: Vec<_> = got.iter().map(|(event, _)| event.map(|event| event.kind)).collect();
    assert_eq!(kinds, vec![Some(EventKind::Suspend), Some(EventKind::Resume)]);
    assert!(got.iter().all(|(_, thread)| *thread != unsafe { GetCurrentThreadId() }));
}

#[test]
fn the_wait_handle_is_signalled_while_the_queue_holds_an_event() {
    let _serial = one_at_a_time();
    let _watchdog = Watchdog::new("the_wait_handle_is_signalled_while_the_queue_holds_an_event", 30);
    let queue = Queue::open(Kinds::SESSION_LOCK | Kinds::SESSION_UNLOCK).unwrap();
    let handle = queue.wait_handle();
    assert!(!handle.is_null());
    assert_eq!(handle, queue.wait_handle(), "one handle for the queue's life");
    #[cfg(windows)]
    assert_eq!(handle, std::os::windows::io::AsRawHandle::as_raw_handle(&queue));
    // SAFETY (each wait): the queue's own handle, open while it is.
    let state = || unsafe { WaitForSingleObject(handle, 0) };
    assert_eq!(state(), WAIT_TIMEOUT, "signalled while empty");
    let windows = running_library();
    windows.send(Play::Lock);
    windows.send(Play::Unlock);
    assert_eq!(state(), WAIT_OBJECT_0, "not signalled with two events");
    assert!(queue.next(Some(Duration::ZERO)).is_some());
    assert_eq!(state(), WAIT_OBJECT_0, "not signalled with one event left");
    assert!(queue.next(Some(Duration::ZERO)).is_some());
    assert_eq!(state(), WAIT_TIMEOUT, "still signalled once empty");
}

#[test]
fn a_suspend_is_held_for_its_taker_until_it_asks_again() {
    let _serial = one_at_a_time();
    let _watchdog = Watchdog::new("a_suspend_is_held_for_its_taker_until_it_asks_again", 30);
    let queue = Queue::open(Kinds::SUSPEND).unwrap();
    let windows = running_library();
    let (sent, returned) = mpsc::channel();
    let sender = thread::spawn(move || {
        windows.send(Play::Suspend);
        sent.send(Instant::now()).unwrap();
    });
    let suspend = queue.next(Some(Duration::from_secs(5)));
    assert_eq!(suspend.map(|event| event.kind), Some(EventKind::Suspend));
    // The work before the sleep: the system waits for it (up to 2 s).
    thread::sleep(Duration::from_millis(300));
    assert!(returned.try_recv().is_err(), "the system went on before the taker was done");
    let done = Instant::now();
    assert_eq!(queue.next(Some(Duration::ZERO)), None);
    let went_on = returned.recv_timeout(Duration::from_secs(5)).expect("the system went on");
    assert!(went_on >= done);
    assert!(
        went_on - done < Duration::from_millis(1000),
        "only {:?} after the taker was done",
        went_on - done
    );
    sender.join().unwrap();
}

#[test]
fn the_library_thread_ends_with_the_last_queue_dropped() {
    let _serial = one_at_a_time();
    let _watchdog = Watchdog::new("the_library_thread_ends_with_the_last_queue_dropped", 30);
    let first = Queue::open(Kinds::SUSPEND).unwrap();
    let second = Queue::open(Kinds::DISPLAY).unwrap();
    let thread = running_library().thread;
    drop(first);
    assert_eq!(library_windows().map(|windows| windows.thread), Some(thread), "a queue is left");
    drop(second);
    assert!(library_thread_ends(), "the library thread outlived its last queue");
}

// SPDX-License-Identifier: MIT
'use strict';
// The queue follows the listeners: opened by the first, reopened for the
// kinds they need, closed at once by the last; and what that means for the
// process's life and for handlers that throw.
const test = require('node:test');
const assert = require('node:assert/strict');
const { powerMonitor } = require('ospowermgr');
const { M, libraryWindows, send, sendSetting } = require('./support/system');
const { sleep, until, record, runFixture } = require('./support/wait');

const suspend = () => send(libraryWindows().topLevel, M.WM_POWERBROADCAST, M.PBT_APMSUSPEND, 0);
const resume = () => send(libraryWindows().topLevel, M.WM_POWERBROADCAST, M.PBT_APMRESUMEAUTOMATIC, 0);
const display = (value) => sendSetting(libraryWindows().messageOnly, 'consoleDisplayState', value);
const noWindows = () => {
  const windows = libraryWindows();
  return !windows.topLevel && !windows.messageOnly;
};

test('the kinds heard follow the listeners, and the last one closes the queue', async () => {
  assert.ok(noWindows(), 'the library thread ran before anything was listened to');
  try {
    // (A suspend while asleep is no event: the library waits for a resume.)
    const power = record(powerMonitor, ['suspend', 'resume']);
    await suspend();
    await until('the suspend', () => power.length === 1);

    // A second name reopens the queue for every kind listened to.
    const displays = record(powerMonitor, ['display']);
    await display(0);
    await resume();
    await until('the display and the resume', () => displays.length === 1 && power.length === 2);

    // Without the power listeners, the display is still heard, the suspend not.
    power.stop();
    await suspend();
    await display(1);
    await until('the display', () => displays.length === 2);
    assert.deepEqual(displays, [['display', 'off'], ['display', 'on']]);
    assert.deepEqual(power, [['suspend'], ['resume']]);

    const started = Date.now();
    displays.stop();
    assert.ok(Date.now() - started < 200, 'removing the last listener waited');
    await until('the end of the library thread with the last queue', noWindows, 3000);
  } finally {
    powerMonitor.removeAllListeners();
  }
});

test('once, removeAllListeners and a listener added again', async () => {
  let heard = 0;
  powerMonitor.once('suspend', () => { heard += 1; });
  await suspend();
  await until('the suspend', () => heard === 1);
  await until('the queue closed after the one event', noWindows, 3000);

  powerMonitor.on('suspend', () => { heard += 1; });
  powerMonitor.on('resume', () => { heard += 1; });
  powerMonitor.removeAllListeners();
  await until('the queue closed by removeAllListeners', noWindows, 3000);

  // The monitor follows its listeners still (the library thread that ended
  // took its asleep state with it).
  const again = record(powerMonitor, ['suspend']);
  await suspend();
  await until('the suspend after removeAllListeners', () => again.length === 1);
  again.stop();
  assert.equal(heard, 1);
  await until('the queue closed', noWindows, 3000);
});

// Each in a process of its own: it must end by itself.
test('while a listener is attached the process lives, and from its removal on it ends by itself', async () => {
  const alive = await runFixture('lifetime', ['listening']);
  assert.equal(alive.code, 0, alive.stderr);
  assert.match(alive.stdout, /still alive/);

  const removed = await runFixture('lifetime', ['removed']);
  assert.equal(removed.code, 0, removed.stderr);
  assert.doesNotMatch(removed.stdout, /still alive/);
  assert.ok(removed.ms < 5000, `the process took ${removed.ms} ms to end`);
});

test('the last listener removed while the JavaScript thread is busy and an event is handed over', async () => {
  const run = await runFixture('busy-removal');
  assert.equal(run.code, 0, run.stderr);
  const result = JSON.parse(run.stdout.trim().split('\n').pop());
  assert.ok(result.removalMs < 200, `the removal took ${result.removalMs} ms`);
  assert.equal(result.heard, 0, 'the handler ran after its removal');
  assert.ok(result.sentBeforeRemovalMs >= 300, `the suspend was sent ${result.sentBeforeRemovalMs} ms before the removal`);
  assert.notEqual(result.answeredAfterRemovalMs, null, "the system's send did not return");
  assert.ok(result.answeredAfterRemovalMs < 500,
            `the system was answered ${result.answeredAfterRemovalMs} ms after the removal`);
  assert.ok(run.ms < 8000, `the process took ${run.ms} ms to end`);
});

test('a handler that throws is an uncaught exception, and the queue is taken again', async () => {
  const dies = await runFixture('throwing', ['unhandled']);
  assert.equal(dies.code, 1);
  assert.match(dies.stderr, /Error: thrown by a suspend handler/);
  assert.match(dies.stderr, /at .*throwing\.js/);

  const caught = await runFixture('throwing', ['caught']);
  assert.equal(caught.code, 0, caught.stderr);
  assert.deepEqual(JSON.parse(caught.stdout.trim().split('\n').pop()),
                   { caught: ['thrown by a suspend handler'], resumed: 1 });
});

test('a name of no event opens nothing', async () => {
  const listener = () => {};
  powerMonitor.on('no-such-event', listener);
  await sleep(50);
  assert.ok(noWindows());
  powerMonitor.removeListener('no-such-event', listener);
});

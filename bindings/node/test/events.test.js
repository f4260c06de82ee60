// SPDX-License-Identifier: MIT
'use strict';
// Each kind of event of the library under its name, with its value, played
// as the system sends it to the library thread's windows.
const test = require('node:test');
const assert = require('node:assert/strict');
const { powerMonitor } = require('ospowermgr');
const { M, libraryWindows, ownSession, send, sendSetting } = require('./support/system');
const { sleep, until, busy, record } = require('./support/wait');
const sendMarked = require('./support/sender');

const ALL = ['suspend', 'resume', 'on-ac', 'on-battery', 'battery', 'display', 'lock-screen',
             'unlock-screen', 'shutdown', 'session-end'];
const session = ownSession();
const noFlags = { logoff: false, critical: false, closeApp: false };

// What is sent (to the top-level window, as broadcasts come, or to the
// message-only window, which the registrations name) and what is heard.
const CASES = [
  ['a suspend and a resume', async (w) => {
    await send(w.topLevel, M.WM_POWERBROADCAST, M.PBT_APMSUSPEND, 0);
    await send(w.topLevel, M.WM_POWERBROADCAST, M.PBT_APMRESUMEAUTOMATIC, 0);
  }, [['suspend'], ['resume']]],
  ['the power source, a UPS counted as a battery, the known AC first', async (w) => {
    await sendSetting(w.messageOnly, 'powerSource', 0);
    await sendSetting(w.messageOnly, 'powerSource', 1);
    await sendSetting(w.messageOnly, 'powerSource', 2);
    await sendSetting(w.messageOnly, 'powerSource', 0);
  }, [['on-battery'], ['on-battery'], ['on-ac']]],
  ['the battery in percent', async (w) => {
    await sendSetting(w.messageOnly, 'batteryPercentage', 80);
    await sendSetting(w.messageOnly, 'batteryPercentage', 79);
  }, [['battery', 80], ['battery', 79]]],
  ['the display, the known on first', async (w) => {
    await sendSetting(w.messageOnly, 'consoleDisplayState', 1);
    await sendSetting(w.messageOnly, 'consoleDisplayState', 0);
    await sendSetting(w.messageOnly, 'consoleDisplayState', 2);
    await sendSetting(w.messageOnly, 'consoleDisplayState', 1);
  }, [['display', 'off'], ['display', 'dimmed'], ['display', 'on']]],
  ['the lock and the unlock with the session', async (w) => {
    await send(w.messageOnly, M.WM_WTSSESSION_CHANGE, M.WTS_SESSION_LOCK, session);
    await send(w.messageOnly, M.WM_WTSSESSION_CHANGE, M.WTS_SESSION_UNLOCK, session);
  }, [['lock-screen', session], ['unlock-screen', session]]],
  ['a logoff that ends the session', async (w) => {
    await send(w.topLevel, M.WM_QUERYENDSESSION, 0, M.ENDSESSION_LOGOFF);
    await send(w.topLevel, M.WM_ENDSESSION, 1, M.ENDSESSION_LOGOFF);
  }, [['shutdown', { ...noFlags, logoff: true }], ['session-end', true]]],
  ['a shutdown that is cancelled', async (w) => {
    await send(w.topLevel, M.WM_QUERYENDSESSION, 0, 0);
    await send(w.topLevel, M.WM_ENDSESSION, 0, 0);
  }, [['shutdown', noFlags], ['session-end', false]]],
];

test('each kind of event is heard once under its name with its value', async (t) => {
  for (const [name, play, expected] of CASES) {
    await t.test(name, async () => {
      const heard = record(powerMonitor, ALL);
      try {
        const windows = libraryWindows();
        assert.ok(windows.topLevel && windows.messageOnly, 'the library thread had no windows once listened to');
        await play(windows);
        await until(`${expected.length} events`, () => heard.length >= expected.length);
        await sleep(100);  // nothing more comes
        assert.deepEqual(heard, expected);
      } finally {
        heard.stop();
      }
    });
  }
});

test('a suspend is held until its handlers have run, and no longer', async () => {
  const HANDLER_MS = 400;
  let sender = null;
  const seen = [];
  const handler = () => {
    busy(HANDLER_MS);
    seen.push({ answeredMeanwhile: sender.answered[0] !== 0, ended: Date.now() });
  };
  powerMonitor.on('suspend', handler);
  try {
    // Sent by a thread that waits for the answer, as the system does.
    sender = sendMarked(libraryWindows().topLevel, M.WM_POWERBROADCAST, M.PBT_APMSUSPEND, 0);
    await sender.done;
    assert.equal(seen.length, 1);
    assert.equal(seen[0].answeredMeanwhile, false, 'the system was answered while the handler ran');
    const after = sender.answered[0] - seen[0].ended;
    assert.ok(after < 1000, `the system was answered ${after} ms after the handler's end`);
  } finally {
    powerMonitor.removeListener('suspend', handler);
  }
});

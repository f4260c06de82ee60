// SPDX-License-Identifier: MIT
'use strict';
// powerSaveBlocker: ids, the requests behind them, bad input.
const test = require('node:test');
const assert = require('node:assert/strict');
const { powerSaveBlocker } = require('ospowermgr');
const { host } = require('./support/system');
const { runFixture } = require('./support/wait');

// ES_SYSTEM_REQUIRED, ES_DISPLAY_REQUIRED: what the host layer's fallback
// holds when power requests are refused; the requests themselves else.
const held = () => (host === null ? null : host.openPowerRequests());

test('each type starts a request of its own, ended by its id once', () => {
  const before = held();
  const ids = [
    powerSaveBlocker.start('prevent-app-suspension'),
    powerSaveBlocker.start('prevent-display-sleep', 'playing a film'),
    powerSaveBlocker.start('prevent-app-suspension', 'a build runs'),
  ];
  for (const id of ids) {
    assert.ok(Number.isInteger(id) && id > 0, `id ${id}`);
    assert.equal(powerSaveBlocker.isStarted(id), true);
  }
  assert.equal(new Set(ids).size, ids.length, 'two blockers were given one id');
  if (host !== null) assert.equal(held(), before + ids.length);

  assert.equal(powerSaveBlocker.stop(ids[1]), true);
  assert.equal(powerSaveBlocker.isStarted(ids[1]), false);
  assert.equal(powerSaveBlocker.stop(ids[1]), false, 'a blocker was stopped twice');
  assert.equal(powerSaveBlocker.isStarted(ids[0]), true);
  if (host !== null) assert.equal(held(), before + ids.length - 1);
  for (const id of [ids[0], ids[2]]) assert.equal(powerSaveBlocker.stop(id), true);
  if (host !== null) assert.equal(held(), before);
  assert.equal(powerSaveBlocker.stop(987654), false);
  assert.equal(powerSaveBlocker.isStarted(987654), false);
});

test('bad input throws a TypeError and starts nothing', () => {
  const before = held();
  const bad = [
    () => powerSaveBlocker.start('prevent-everything'),
    () => powerSaveBlocker.start(),
    () => powerSaveBlocker.start(1),
    () => powerSaveBlocker.start(null),
    () => powerSaveBlocker.start('toString'),
    () => powerSaveBlocker.start('PREVENT-DISPLAY-SLEEP'),
    () => powerSaveBlocker.start('prevent-app-suspension', ''),
    () => powerSaveBlocker.start('prevent-app-suspension', 42),
    () => powerSaveBlocker.start('prevent-app-suspension', 'a\0b'),
    () => powerSaveBlocker.stop('1'),
    () => powerSaveBlocker.stop(1.5),
    () => powerSaveBlocker.isStarted(undefined),
  ];
  for (const call of bad) assert.throws(call, TypeError, String(call));
  assert.equal(held(), before);
});

test('what is started is ended when the process exits', async () => {
  const run = await runFixture('blockers-at-exit');
  assert.equal(run.code, 0, run.stderr);
  const result = JSON.parse(run.stdout.trim().split('\n').pop());
  assert.equal(result.started, 2);
  if (host !== null) assert.equal(result.heldAtExit, 0);
});

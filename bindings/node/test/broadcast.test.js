// SPDX-License-Identifier: MIT
'use strict';
// A suspend and a resume broadcast by another process, as Windows sends
// them to every top-level window: each heard once.
const test = require('node:test');
const assert = require('node:assert/strict');
const { powerMonitor } = require('ospowermgr');
const { onWindows } = require('./support/system');
const { sleep, until, record, runFixture } = require('./support/wait');

test("another process's broadcast is heard once", { skip: !onWindows && 'a broadcast between processes needs Windows' }, async () => {
  const heard = record(powerMonitor, ['suspend', 'resume']);
  try {
    const broadcaster = await runFixture('broadcast');
    assert.equal(broadcaster.code, 0, broadcaster.stderr);
    await until('the suspend and the resume', () => heard.length >= 2);
    await sleep(300);  // nothing more comes
    assert.deepEqual(heard, [['suspend'], ['resume']]);
  } finally {
    heard.stop();
  }
});

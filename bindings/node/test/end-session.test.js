// SPDX-License-Identifier: MIT
'use strict';
// The session's end as Wine tells it: 'shutdown', then 'session-end' true,
// with what their handlers wrote synchronously on disk.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { onWindows } = require('./support/system');
const { runFixture } = require('./support/wait');

test("the session's end reaches the handlers before the process ends", { skip: !onWindows && 'wineboot --end-session is Wine' }, async (t) => {
  const file = path.join(__dirname, 'end-session.txt');
  const run = await runFixture('end-session', [file], { ms: 30000 });
  const lines = fs.readFileSync(file, 'utf8').trim().split('\n');
  assert.equal(lines[0].split(' ')[0], 'shutdown', lines.join(' | '));
  assert.deepEqual(lines.slice(1, 3), ['session-end true', 'session-end handler done'], lines.join(' | '));
  // Wine ends the process once the end is answered; a process that ended by
  // itself has written 'exit' too (and then passes its own code).
  if (lines.includes('exit')) assert.equal(run.code, 0, run.stderr);
  t.diagnostic(`the process ended with ${run.code} (${lines.includes('exit') ? 'by itself' : 'ended by Wine'})`);
});

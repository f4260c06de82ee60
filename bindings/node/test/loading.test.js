// SPDX-License-Identifier: MIT
'use strict';
// Which library is loaded: the bundled DLL for the process's architecture on
// Windows, or the one OSPOWERMGR_LIBRARY names.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const { runFixture } = require('./support/wait');
const { onWindows } = require('./support/system');

test('OSPOWERMGR_LIBRARY names the library; requiring the package loads nothing', async () => {
  const missing = path.join(__dirname, 'no-such-library.dll');
  const run = await runFixture('loading', [], { env: { OSPOWERMGR_LIBRARY: missing } });
  assert.equal(run.code, 0, run.stderr);
  const result = JSON.parse(run.stdout.trim().split('\n').pop());
  assert.equal(result.required, true);
  assert.equal(result.code, 'ERR_OSPOWERMGR_LOAD');
  assert.ok(result.message.includes(missing), result.message);
});

test('without it: the bundled DLL on Windows, an explained refusal elsewhere', async () => {
  const run = await runFixture('loading', [], { env: { OSPOWERMGR_LIBRARY: '' } });
  assert.equal(run.code, 0, run.stderr);
  const result = JSON.parse(run.stdout.trim().split('\n').pop());
  if (onWindows) {
    assert.equal(result.code, null, result.message);
    const folder = { x64: 'win32-x64', ia32: 'win32-ia32' }[process.arch];
    assert.ok(result.loaded.endsWith(path.join('ospowermgr', 'lib', folder, 'OSPowerMgr.dll')), result.loaded);
    // The bundled DLL is the package's version.
    const [major, minor, patch] = require('ospowermgr/package.json').version.split('.').map(Number);
    assert.equal(result.version, (major << 16) | (minor << 8) | patch);
  } else {
    assert.equal(result.code, 'ERR_OSPOWERMGR_UNSUPPORTED');
  }
});

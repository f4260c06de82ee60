// SPDX-License-Identifier: MIT
'use strict';
// Waiting with a bound, and what a listener heard.
const path = require('path');
const { spawn } = require('child_process');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(what, predicate, ms = 5000) {
  const deadline = Date.now() + ms;
  while (!predicate()) {
    if (Date.now() > deadline) throw new Error(`${what} did not happen within ${ms} ms`);
    await sleep(10);
  }
}

function busy(ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) { /* the JavaScript thread is busy */ }
}

// Listens to `names` on `emitter` and records [name, ...args] in order.
function record(emitter, names) {
  const heard = [];
  const listeners = names.map((name) => [name, (...args) => heard.push([name, ...args])]);
  for (const [name, listener] of listeners) emitter.on(name, listener);
  // Not enumerable: the record compares equal to a plain array.
  Object.defineProperty(heard, 'stop', {
    value: () => {
      for (const [name, listener] of listeners) emitter.removeListener(name, listener);
    },
  });
  return heard;
}

// Runs a fixture (test/fixtures/NAME.js) in a Node.js process of its own:
// its exit code, signal, output and time, or a failure once `ms` passed.
function runFixture(name, args = [], { ms = 20000, env = {} } = {}) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const child = spawn(process.execPath, [path.join(__dirname, '..', 'fixtures', `${name}.js`), ...args], {
      env: { ...process.env, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => { stdout += chunk; });
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    const timer = setTimeout(() => {
      child.kill();
      reject(new Error(`fixture ${name} did not end within ${ms} ms; stderr: ${stderr}`));
    }, ms);
    child.on('error', (error) => { clearTimeout(timer); reject(error); });
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr, ms: Date.now() - started });
    });
  });
}

module.exports = { sleep, until, busy, record, runFixture };

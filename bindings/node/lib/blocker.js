// SPDX-License-Identifier: MIT
'use strict';
// powerSaveBlocker: keep-awake requests of the library, by integer id.
const path = require('path');
const native = require('./native');

const { C } = native;

const TYPES = {
  'prevent-app-suspension': C.KEEP_SYSTEM,
  'prevent-display-sleep': C.KEEP_DISPLAY,
};

const s_Started = new Map();
let s_LastId = 0;
let s_ExitHooked = false;

function defaultReason() {
  const script = process.argv[1] ? path.basename(process.argv[1]) : 'node';
  return `Node.js program ${script} (process ${process.pid})`;
}

// The system ends a process's requests with it; ending them here too
// leaves nothing held by the library's fallback thread meanwhile.
function stopAll() {
  for (const id of [...s_Started.keys()]) stop(id);
}

function start(type, reason) {
  if (typeof type !== 'string' || !Object.prototype.hasOwnProperty.call(TYPES, type)) {
    throw new TypeError(`powerSaveBlocker.start: unknown type ${JSON.stringify(String(type))}: ` +
                        `'prevent-app-suspension' or 'prevent-display-sleep'`);
  }
  if (reason !== undefined && (typeof reason !== 'string' || reason === '' || reason.includes('\0'))) {
    throw new TypeError('powerSaveBlocker.start: the reason is a string of one character or more, without NUL');
  }
  const request = native.library().KeepAwakeBegin(TYPES[type], reason === undefined ? defaultReason() : reason);
  if (request === null) throw new Error('powerSaveBlocker.start: the system refused to keep the machine awake');
  if (!s_ExitHooked) {
    s_ExitHooked = true;
    process.on('exit', stopAll);
  }
  const id = ++s_LastId;
  s_Started.set(id, request);
  return id;
}

function checkId(id, what) {
  if (!Number.isInteger(id)) throw new TypeError(`powerSaveBlocker.${what}: the id is an integer`);
}

function stop(id) {
  checkId(id, 'stop');
  const request = s_Started.get(id);
  if (request === undefined) return false;
  s_Started.delete(id);
  native.library().KeepAwakeEnd(request);
  return true;
}

function isStarted(id) {
  checkId(id, 'isStarted');
  return s_Started.has(id);
}

module.exports = { powerSaveBlocker: Object.freeze({ start, stop, isStarted }) };

// SPDX-License-Identifier: MIT
'use strict';
// A worker thread that sends one message synchronously, as the system's
// sender waits, and marks in shared memory when it sent it and when it was
// answered: what the main thread can read while it is itself busy.
const { Worker, isMainThread, workerData, parentPort } = require('worker_threads');

if (isMainThread) {
  module.exports = function sendMarked(window, message, wParam, lParam) {
    // Date.now() when the message was sent and answered, 0 until then.
    const sent = new Float64Array(new SharedArrayBuffer(8));
    const answered = new Float64Array(new SharedArrayBuffer(8));
    const worker = new Worker(__filename, { workerData: { window, message, wParam, lParam, sent, answered } });
    const done = new Promise((resolve, reject) => {
      worker.once('message', resolve);
      worker.once('error', reject);
    });
    return { sent, answered, done };
  };
} else {
  const { sendNow } = require('./system');
  const { window, message, wParam, lParam, sent, answered } = workerData;
  sent[0] = Date.now();
  const result = sendNow(window, message, wParam, lParam);
  answered[0] = Date.now();
  parentPort.postMessage(Number(result));
}

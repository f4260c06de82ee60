// SPDX-License-Identifier: MIT
'use strict';
// Plays the system for the tests: what Windows sends the library thread's
// windows (Wine sends none of it), through user32 on Windows and through
// the host layer (OSPM_TEST_HOST_WIN32) on Linux. Each send runs on one of
// koffi's worker threads, as the system's sender is another thread: the
// JavaScript thread stays free to take the events, also those the library
// holds until they are taken.
const koffi = require('koffi');

const onWindows = process.platform === 'win32';
const user32 = koffi.load(onWindows ? 'user32.dll' : process.env.OSPM_TEST_HOST_WIN32);
const kernel32 = onWindows ? koffi.load('kernel32.dll') : user32;

const fn = (lib, name, result, args) => lib.func('__stdcall', name, result, args);
const FindWindowExW = fn(user32, 'FindWindowExW', 'intptr', ['intptr', 'intptr', 'const wchar_t *', 'const wchar_t *']);
const GetWindowThreadProcessId = fn(user32, 'GetWindowThreadProcessId', 'uint32', ['intptr', koffi.out(koffi.pointer('uint32'))]);
const SendMessageW = fn(user32, 'SendMessageW', 'intptr', ['intptr', 'uint32', 'uintptr', 'intptr']);
const SendRecordW = fn(user32, 'SendMessageW', 'intptr', ['intptr', 'uint32', 'uintptr', 'void *']);
const PostMessageW = fn(user32, 'PostMessageW', 'int', ['intptr', 'uint32', 'uintptr', 'intptr']);
const GetCurrentProcessId = fn(kernel32, 'GetCurrentProcessId', 'uint32', []);
const ProcessIdToSessionId = fn(kernel32, 'ProcessIdToSessionId', 'int', ['uint32', koffi.out(koffi.pointer('uint32'))]);

const HWND_MESSAGE = -3;
const M = Object.freeze({
  WM_QUERYENDSESSION: 0x0011,
  WM_ENDSESSION: 0x0016,
  WM_POWERBROADCAST: 0x0218,
  WM_WTSSESSION_CHANGE: 0x02b1,
  PBT_APMSUSPEND: 4,
  PBT_APMRESUMESUSPEND: 7,
  PBT_APMRESUMEAUTOMATIC: 18,
  PBT_POWERSETTINGCHANGE: 0x8013,
  WTS_SESSION_LOCK: 7,
  WTS_SESSION_UNLOCK: 8,
  ENDSESSION_LOGOFF: 0x80000000,
});

// The settings' GUIDs as Windows lays them out (Data1 to Data3 little-endian).
function guid(data1, data2, data3, rest) {
  const bytes = Buffer.alloc(16);
  bytes.writeUInt32LE(data1, 0);
  bytes.writeUInt16LE(data2, 4);
  bytes.writeUInt16LE(data3, 6);
  Buffer.from(rest).copy(bytes, 8);
  return bytes;
}
const SETTINGS = Object.freeze({
  powerSource: guid(0x5d3e9a59, 0xe9d5, 0x4b00, [0xa6, 0xbd, 0xff, 0x34, 0xff, 0x51, 0x65, 0x48]),
  batteryPercentage: guid(0xa7ad8041, 0xb45a, 0x4cae, [0x87, 0xa3, 0xee, 0xcb, 0xb4, 0x68, 0xa9, 0xe1]),
  consoleDisplayState: guid(0x6fe69556, 0x704a, 0x47a0, [0x8f, 0x24, 0xc2, 0x8d, 0x93, 0x6f, 0xda, 0x47]),
});

function ownProcess() {
  return GetCurrentProcessId();
}

function ownSession() {
  const session = [0];
  if (!ProcessIdToSessionId(ownProcess(), session)) throw new Error('no session for this process');
  return session[0];
}

// The library thread's windows in this process (0 where there is none):
// the hidden top-level one that broadcasts reach, the message-only one that
// registrations name.
function libraryWindows() {
  const own = ownProcess();
  const find = (parent) => {
    for (let window = 0; ;) {
      window = FindWindowExW(parent, window, null, 'OSPowerMgr');
      if (!window) return 0;
      const pid = [0];
      GetWindowThreadProcessId(window, pid);
      if (pid[0] === own) return window;
    }
  };
  return { topLevel: find(0), messageOnly: find(HWND_MESSAGE) };
}

function sendAsync(call, args) {
  return new Promise((resolve, reject) => {
    call.async(...args, (error, result) => (error ? reject(error) : resolve(result)));
  });
}

function send(window, message, wParam, lParam) {
  return sendAsync(SendMessageW, [window, message, wParam, lParam]);
}

// WM_POWERBROADCAST with PBT_POWERSETTINGCHANGE and its record, a DWORD.
function sendSetting(window, setting, value) {
  const record = Buffer.alloc(24);
  SETTINGS[setting].copy(record, 0);
  record.writeUInt32LE(4, 16);
  record.writeUInt32LE(value, 20);
  return sendAsync(SendRecordW, [window, M.WM_POWERBROADCAST, M.PBT_POWERSETTINGCHANGE, record]);
}

// The same on the calling thread, which waits for the answer.
function sendNow(window, message, wParam, lParam) {
  return SendMessageW(window, message, wParam, lParam);
}

function post(window, message, wParam, lParam) {
  return PostMessageW(window, message, wParam, lParam) !== 0;
}

// The host layer's own controls (Linux only; null on Windows).
const host = onWindows ? null : (() => {
  const SystemPowerStatus = koffi.struct({
    ACLineStatus: 'uint8', BatteryFlag: 'uint8', BatteryLifePercent: 'uint8', SystemStatusFlag: 'uint8',
    BatteryLifeTime: 'uint32', BatteryFullLifeTime: 'uint32',
  });
  const setStatus = user32.func('HostWin32_SetSystemPowerStatus', 'void', [koffi.pointer(SystemPowerStatus)]);
  return {
    openPowerRequests: user32.func('HostWin32_OpenPowerRequests', 'size_t', []),
    heldExecutionState: user32.func('HostWin32_HeldExecutionState', 'uint32', []),
    // null: GetSystemPowerStatus fails.
    setPowerStatus: (status) => setStatus(status === null ? null : {
      BatteryFlag: 0, BatteryLifeTime: 0xffffffff, BatteryFullLifeTime: 0xffffffff, ...status,
    }),
  };
})();

module.exports = { M, libraryWindows, ownSession, send, sendNow, sendSetting, post, onWindows, host };

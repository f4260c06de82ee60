// SPDX-License-Identifier: MIT
'use strict';
// OSPowerMgr's C interface through koffi: the library is found, loaded and
// declared on first use, so that requiring the package costs nothing and
// works on every platform.
const path = require('path');
const koffi = require('koffi');

// The C interface's constants (OSPowerMgrC.h).
const C = Object.freeze({
  EVENT_SUSPEND: 1,
  EVENT_RESUME: 2,
  EVENT_POWER_SOURCE: 3,
  EVENT_BATTERY: 4,
  EVENT_DISPLAY: 5,
  EVENT_SESSION_LOCK: 6,
  EVENT_SESSION_UNLOCK: 7,
  EVENT_SESSION_ENDING: 8,
  EVENT_SESSION_END: 9,
  POWER_AC: 0,
  POWER_BATTERY: 1,
  POWER_SHORT_TERM: 2,
  POWER_UNKNOWN: 255,
  DISPLAY_OFF: 0,
  DISPLAY_ON: 1,
  DISPLAY_DIMMED: 2,
  BATTERY_UNKNOWN: 255,
  KEEP_SYSTEM: 1,
  KEEP_DISPLAY: 2,
  QUEUE_VERSION: 0x010200,
});

const FOLDERS = { x64: 'win32-x64', ia32: 'win32-ia32' };

// Anonymous types: a second copy of this package in the process must not
// clash with koffi's registry of named types.
const PowerStatus = koffi.struct({ source: 'uint32', batteryPercent: 'uint32', batterySaver: 'uint32' });
const Event = koffi.struct({
  kind: 'uint32', value: 'uint32', lost: 'uint32', reserved: 'uint32', time: 'uint64',
});
const Handle = koffi.pointer(koffi.opaque());

let s_Library = null;
let s_Queue = null;

function libraryPath() {
  const chosen = process.env.OSPOWERMGR_LIBRARY;
  if (chosen) return path.resolve(chosen);
  const folder = process.platform === 'win32' ? FOLDERS[process.arch] : undefined;
  if (folder === undefined) {
    const error = new Error(`ospowermgr has no library for ${process.platform}-${process.arch}: ` +
                            'set OSPOWERMGR_LIBRARY to the OSPowerMgr library to load');
    error.code = 'ERR_OSPOWERMGR_UNSUPPORTED';
    throw error;
  }
  return path.join(__dirname, folder, 'OSPowerMgr.dll');
}

// Windows looks for a DLL's own imports beside the program, not beside the
// DLL; loaded with the altered search path first, the bundled Trace.dll,
// Common.dll and compiler runtime are found in the DLL's folder, and
// koffi's load below takes the module already there.
function preloadBesideItsImports(file) {
  if (process.platform !== 'win32') return;
  const kernel32 = koffi.load('kernel32.dll');
  const LoadLibraryExW = kernel32.func('__stdcall', 'LoadLibraryExW', 'void *', ['str16', 'void *', 'uint32']);
  const GetLastError = kernel32.func('__stdcall', 'GetLastError', 'uint32', []);
  const LOAD_WITH_ALTERED_SEARCH_PATH = 0x8;
  if (LoadLibraryExW(file, null, LOAD_WITH_ALTERED_SEARCH_PATH) === null) {
    const error = new Error(`ospowermgr could not load ${file} (Windows error ${GetLastError()})`);
    error.code = 'ERR_OSPOWERMGR_LOAD';
    throw error;
  }
}

function library() {
  if (s_Library !== null) return s_Library;
  const file = libraryPath();
  preloadBesideItsImports(file);
  let lib;
  try {
    lib = koffi.load(file);
  } catch (cause) {
    const error = new Error(`ospowermgr could not load ${file}: ${cause.message}`);
    error.code = 'ERR_OSPOWERMGR_LOAD';
    throw error;
  }
  // Never unloaded: the library's own thread may outlive any one call.
  s_Library = {
    file,
    GetVersion: lib.func('OSPM_GetVersion', 'uint32', []),
    GetPowerStatus: lib.func('OSPM_GetPowerStatus', 'int', [koffi.out(koffi.pointer(PowerStatus))]),
    KeepAwakeBegin: lib.func('OSPM_KeepAwakeBegin', Handle, ['uint32', 'const wchar_t *']),
    KeepAwakeEnd: lib.func('OSPM_KeepAwakeEnd', 'void', [Handle]),
    lib,
  };
  return s_Library;
}

// The queue's calls, from 1.2.0 on: declared at the first listener, so that
// an older library still serves the status and the blockers.
function queue() {
  if (s_Queue !== null) return s_Queue;
  const native = library();
  const version = native.GetVersion();
  if (version < C.QUEUE_VERSION) {
    const text = `${version >> 16}.${(version >> 8) & 255}.${version & 255}`;
    const error = new Error(`${native.file} is OSPowerMgr ${text}: its events need 1.2.0 or later`);
    error.code = 'ERR_OSPOWERMGR_VERSION';
    throw error;
  }
  const lib = native.lib;
  s_Queue = {
    Open: lib.func('OSPM_QueueOpen', Handle, ['uint32']),
    Next: lib.func('OSPM_QueueNext', 'int', [Handle, koffi.out(koffi.pointer(Event)), 'uint32']),
    Close: lib.func('OSPM_QueueClose', 'void', [Handle]),
  };
  return s_Queue;
}

module.exports = { C, library, queue };

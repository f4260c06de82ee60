// SPDX-License-Identifier: MIT
'use strict';
// ospowermgr: power and session events, and power-save blockers, for
// Node.js on Windows, through the OSPowerMgr library.
const { PowerMonitor } = require('./lib/monitor');
const { powerSaveBlocker } = require('./lib/blocker');

module.exports = {
  powerMonitor: new PowerMonitor(),
  powerSaveBlocker,
};

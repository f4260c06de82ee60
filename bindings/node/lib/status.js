// SPDX-License-Identifier: MIT
'use strict';
// The system's power status, as plain values.
const native = require('./native');

const { C } = native;

function takeStatus() {
  const status = {};
  if (native.library().GetPowerStatus(status) !== 1) {
    return { source: 'unknown', batteryPercent: null, batterySaver: false };
  }
  let source = 'unknown';
  if (status.source === C.POWER_AC) source = 'ac';
  else if (status.source === C.POWER_BATTERY || status.source === C.POWER_SHORT_TERM) source = 'battery';
  return {
    source,
    batteryPercent: status.batteryPercent <= 100 ? status.batteryPercent : null,
    batterySaver: status.batterySaver !== 0,
  };
}

module.exports = { takeStatus };

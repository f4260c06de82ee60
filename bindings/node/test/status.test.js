// SPDX-License-Identifier: MIT
'use strict';
// getPowerStatus and isOnBatteryPower: the system's status as plain values.
const test = require('node:test');
const assert = require('node:assert/strict');
const { powerMonitor } = require('ospowermgr');
const { host, onWindows } = require('./support/system');

test('the status has its shape', () => {
  const status = powerMonitor.getPowerStatus();
  assert.deepEqual(Object.keys(status).sort(), ['batteryPercent', 'batterySaver', 'source']);
  assert.ok(['ac', 'battery', 'unknown'].includes(status.source));
  assert.equal(powerMonitor.isOnBatteryPower(), status.source === 'battery');
  if (onWindows) {
    // Wine: AC online, no battery.
    assert.deepEqual(status, { source: 'ac', batteryPercent: null, batterySaver: false });
  }
});

test('the system status as the package gives it', { skip: host === null && 'the host layer sets it' }, () => {
  const CASES = [
    [{ ACLineStatus: 0, BatteryLifePercent: 42, SystemStatusFlag: 1 }, { source: 'battery', batteryPercent: 42, batterySaver: true }],
    [{ ACLineStatus: 1, BatteryLifePercent: 100, SystemStatusFlag: 0 }, { source: 'ac', batteryPercent: 100, batterySaver: false }],
    [{ ACLineStatus: 1, BatteryLifePercent: 255, SystemStatusFlag: 0 }, { source: 'ac', batteryPercent: null, batterySaver: false }],
    [{ ACLineStatus: 255, BatteryLifePercent: 0, SystemStatusFlag: 0 }, { source: 'unknown', batteryPercent: 0, batterySaver: false }],
    [null, { source: 'unknown', batteryPercent: null, batterySaver: false }],
  ];
  try {
    for (const [system, expected] of CASES) {
      host.setPowerStatus(system);
      assert.deepEqual(powerMonitor.getPowerStatus(), expected, JSON.stringify(system));
      assert.equal(powerMonitor.isOnBatteryPower(), expected.source === 'battery');
    }
  } finally {
    host.setPowerStatus({ ACLineStatus: 1, BatteryFlag: 128, BatteryLifePercent: 255, SystemStatusFlag: 0 });
  }
});

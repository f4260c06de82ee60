// SPDX-License-Identifier: MIT
// The types as a TypeScript program uses them (tsc --noEmit --strict): what
// compiles, and what must not (@ts-expect-error fails the check when the
// line compiles after all).
import { powerMonitor, powerSaveBlocker, PowerStatus } from 'ospowermgr';

powerMonitor.on('suspend', () => undefined);
powerMonitor.once('battery', (percent: number) => percent.toFixed(0));
powerMonitor.on('display', (state) => {
  const known: 'on' | 'off' | 'dimmed' = state;
  return known;
});
powerMonitor.on('lock-screen', (session: number) => session);
powerMonitor.on('shutdown', (details) => details.logoff && details.critical && details.closeApp);
powerMonitor.on('session-end', (ends: boolean) => ends);
powerMonitor.removeListener('session-end', (ends: boolean) => ends);
const status: PowerStatus = powerMonitor.getPowerStatus();
const percent: number | null = status.batteryPercent;
const onBattery: boolean = powerMonitor.isOnBatteryPower();
const id: number = powerSaveBlocker.start('prevent-display-sleep', 'a film');
const stopped: boolean = powerSaveBlocker.stop(id);
void [percent, onBattery, stopped, powerSaveBlocker.isStarted(id)];

// @ts-expect-error: the battery is a number
powerMonitor.on('battery', (percent: string) => percent);
// @ts-expect-error: the display is one of three words
powerMonitor.on('display', (state: 'bright') => state);
// @ts-expect-error: no such blocker
powerSaveBlocker.start('prevent-everything');
// @ts-expect-error: the source is a word, not a number
const source: number = status.source;
void source;

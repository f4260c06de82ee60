// SPDX-License-Identifier: MIT
// Types of ospowermgr: power and session events, and power-save blockers,
// for Node.js on Windows.
import { EventEmitter } from 'events';

export interface PowerStatus {
  /** Where the machine's power comes from ('battery' also for a UPS). */
  source: 'ac' | 'battery' | 'unknown';
  /** 0 to 100, or null when there is no battery to read. */
  batteryPercent: number | null;
  /** Whether battery saver is on. */
  batterySaver: boolean;
}

/** What the system said of the session's ending (ENDSESSION_... flags). */
export interface ShutdownDetails {
  /** The user logs off (else the system shuts down or restarts). */
  logoff: boolean;
  /** The ending is forced. */
  critical: boolean;
  /** The program is asked to close, as by an installer (Restart Manager). */
  closeApp: boolean;
}

export interface PowerMonitorEvents {
  'suspend': [];
  'resume': [];
  'on-ac': [];
  'on-battery': [];
  'battery': [percent: number];
  'display': [state: 'on' | 'off' | 'dimmed'];
  'lock-screen': [sessionId: number];
  'unlock-screen': [sessionId: number];
  'shutdown': [details: ShutdownDetails];
  'session-end': [ends: boolean];
}

export type PowerMonitorEventName = keyof PowerMonitorEvents;

export interface PowerMonitor extends EventEmitter {
  on<K extends PowerMonitorEventName>(event: K, listener: (...args: PowerMonitorEvents[K]) => void): this;
  once<K extends PowerMonitorEventName>(event: K, listener: (...args: PowerMonitorEvents[K]) => void): this;
  addListener<K extends PowerMonitorEventName>(event: K, listener: (...args: PowerMonitorEvents[K]) => void): this;
  prependListener<K extends PowerMonitorEventName>(event: K, listener: (...args: PowerMonitorEvents[K]) => void): this;
  prependOnceListener<K extends PowerMonitorEventName>(event: K, listener: (...args: PowerMonitorEvents[K]) => void): this;
  off<K extends PowerMonitorEventName>(event: K, listener: (...args: PowerMonitorEvents[K]) => void): this;
  removeListener<K extends PowerMonitorEventName>(event: K, listener: (...args: PowerMonitorEvents[K]) => void): this;
  emit<K extends PowerMonitorEventName>(event: K, ...args: PowerMonitorEvents[K]): boolean;

  /** The system's power status now. */
  getPowerStatus(): PowerStatus;
  /** Whether the machine runs on its battery (or a UPS) now. */
  isOnBatteryPower(): boolean;
}

export type PowerSaveBlockerType = 'prevent-app-suspension' | 'prevent-display-sleep';

export interface PowerSaveBlocker {
  /**
   * Keeps the system (and with 'prevent-display-sleep' the display) awake
   * until stop(id) or the process's exit. The reason is what the user sees
   * (powercfg /requests). Throws a TypeError for an unknown type.
   */
  start(type: PowerSaveBlockerType, reason?: string): number;
  /** Ends a blocker: true, or false for an id not started (or stopped). */
  stop(id: number): boolean;
  isStarted(id: number): boolean;
}

export const powerMonitor: PowerMonitor;
export const powerSaveBlocker: PowerSaveBlocker;

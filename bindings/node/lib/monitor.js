// SPDX-License-Identifier: MIT
'use strict';
// powerMonitor: the library's queue as an EventEmitter. The queue holds the
// kinds of the events listened to and follows the listeners; it is taken on
// koffi's worker threads, one call at a time, so the JavaScript thread never
// waits and the library's thread never waits for it.
const { EventEmitter } = require('events');
const native = require('./native');
const { takeStatus } = require('./status');

const { C } = native;
const bit = (kind) => 2 ** kind;

// Each name and the kinds it needs. 'shutdown' also takes the session's
// end: the library holds that for the queue's taker, so the ending's
// handlers have run before the system ends the process.
const KINDS = {
  'suspend': bit(C.EVENT_SUSPEND),
  'resume': bit(C.EVENT_RESUME),
  'on-ac': bit(C.EVENT_POWER_SOURCE),
  'on-battery': bit(C.EVENT_POWER_SOURCE),
  'battery': bit(C.EVENT_BATTERY),
  'display': bit(C.EVENT_DISPLAY),
  'lock-screen': bit(C.EVENT_SESSION_LOCK),
  'unlock-screen': bit(C.EVENT_SESSION_UNLOCK),
  'shutdown': bit(C.EVENT_SESSION_ENDING) | bit(C.EVENT_SESSION_END),
  'session-end': bit(C.EVENT_SESSION_END),
};

const DISPLAY = { [C.DISPLAY_OFF]: 'off', [C.DISPLAY_ON]: 'on', [C.DISPLAY_DIMMED]: 'dimmed' };
const ENDSESSION_CLOSEAPP = 0x1;
const ENDSESSION_CRITICAL = 0x40000000;
const ENDSESSION_LOGOFF = 0x80000000;

// The name and arguments an event of the C interface is emitted with; null
// for a value that names nothing known.
function translate(kind, value) {
  switch (kind) {
    case C.EVENT_SUSPEND: return ['suspend'];
    case C.EVENT_RESUME: return ['resume'];
    case C.EVENT_POWER_SOURCE:
      if (value === C.POWER_AC) return ['on-ac'];
      // A UPS runs the machine as a battery does.
      if (value === C.POWER_BATTERY || value === C.POWER_SHORT_TERM) return ['on-battery'];
      return null;
    case C.EVENT_BATTERY: return ['battery', value];
    case C.EVENT_DISPLAY: return DISPLAY[value] === undefined ? null : ['display', DISPLAY[value]];
    case C.EVENT_SESSION_LOCK: return ['lock-screen', value];
    case C.EVENT_SESSION_UNLOCK: return ['unlock-screen', value];
    case C.EVENT_SESSION_ENDING:
      return ['shutdown', {
        logoff: (value & ENDSESSION_LOGOFF) !== 0,
        critical: (value & ENDSESSION_CRITICAL) !== 0,
        closeApp: (value & ENDSESSION_CLOSEAPP) !== 0,
      }];
    case C.EVENT_SESSION_END: return ['session-end', value !== 0];
    default: return null;
  }
}

// How long one take waits on a worker thread before it is made again: a
// bound on what a worker is lent for, not a delay (a close ends it at once).
const TAKE_TIMEOUT_MS = 1000;

// One open queue and the take in flight on it.
class CTaker {
  constructor(monitor, kinds) {
    this.m_Monitor = monitor;
    this.m_Kinds = kinds;
    this.m_Native = native.queue();
    this.m_Handle = this.m_Native.Open(kinds);
    if (this.m_Handle === null) {
      throw new Error('ospowermgr: the library could not open a queue for its events');
    }
    this.m_Open = true;
    try {
      this.take();
    } catch (error) {
      this.close();
      throw error;
    }
  }

  take() {
    const event = {};
    this.m_Native.Next.async(this.m_Handle, event, TAKE_TIMEOUT_MS, (error, taken) => {
      this.taken(error, taken, event);
    });
  }

  // On the JavaScript thread. The next take starts only once the handlers
  // have run: the library holds a suspend and a session's end until then.
  taken(error, taken, event) {
    let thrown = null;
    if (error) {
      thrown = error;
    } else if (taken === 1) {
      try {
        this.m_Monitor.deliver(event, this);
      } catch (caught) {
        thrown = caught;
      }
    }
    if (this.m_Open && !error) {
      try {
        this.take();
      } catch (caught) {
        // koffi refused the call (too many asynchronous calls at once).
        thrown = thrown ?? caught;
      }
    }
    if (thrown !== null) {
      // As a throw in any event handler is: an uncaught exception, once
      // the queue is taken again.
      process.nextTick(() => { throw thrown; });
    }
  }

  // Returns at once: a take in flight returns with nothing, or with an
  // event taken just before, which is still delivered when wanted.
  close() {
    if (!this.m_Open) return;
    this.m_Open = false;
    this.m_Native.Close(this.m_Handle);
  }
}

class PowerMonitor extends EventEmitter {
  constructor() {
    super();
    this.m_Taker = null;
    // The last event a closed queue delivered: the queue opened after it
    // may hold the same event once more.
    this.m_Retired = null;
    this.m_OnAdd = (name) => this.follow(name);
    this.m_OnRemove = () => this.follow();
    this.watch();
  }

  // Our own two listeners; a removeAllListeners() takes them too.
  watch() {
    if (!this.listeners('newListener').includes(this.m_OnAdd)) this.on('newListener', this.m_OnAdd);
    if (!this.listeners('removeListener').includes(this.m_OnRemove)) this.on('removeListener', this.m_OnRemove);
  }

  removeAllListeners(...names) {
    super.removeAllListeners(...names);
    this.watch();
    this.follow();
    return this;
  }

  // The kinds the listeners need, with `adding` (a name whose listener is
  // about to be added) counted in.
  wantedKinds(adding) {
    let kinds = 0;
    for (const name of Object.keys(KINDS)) {
      if (name === adding || this.listenerCount(name) > 0) kinds |= KINDS[name];
    }
    return kinds;
  }

  // After 'newListener' (before the listener is added) and 'removeListener'
  // (after it is removed): the queue follows. A new queue opens before the
  // old one closes, so no event between them is missed.
  follow(adding) {
    const kinds = this.wantedKinds(adding);
    const old = this.m_Taker;
    if ((old === null ? 0 : old.m_Kinds) === kinds) return;
    this.m_Taker = kinds === 0 ? null : new CTaker(this, kinds);
    if (old !== null) old.close();
  }

  deliver(event, taker) {
    const emitted = translate(event.kind, event.value);
    if (emitted === null) return;
    if (taker !== this.m_Taker) {
      this.m_Retired = event;
    } else if (this.m_Retired !== null) {
      const retired = this.m_Retired;
      this.m_Retired = null;
      if (retired.kind === event.kind && retired.value === event.value && retired.time === event.time) {
        return;
      }
    }
    this.emit(...emitted);
  }

  getPowerStatus() {
    return takeStatus();
  }

  isOnBatteryPower() {
    return takeStatus().source === 'battery';
  }
}

module.exports = { PowerMonitor, translate, KINDS };

'use strict';
// Bus stamps (the gateway's network time, which starts near zero) on the wall clock, so the
// live view and a recording share one time axis. The offset is the smallest seen gap between
// the wall clock and a stamp on arrival: the arrival delay only ever adds to the gap.
const RESET_NS = 1000000000n; // a jump this large is a new bus clock (a restarted gateway)

class WallClock {
  constructor(now = () => BigInt(Date.now()) * 1000000n) {
    this._now = now;
    this._offset = null;
  }

  toWall(stampNs) {
    const gap = this._now() - stampNs;
    const drift = this._offset === null ? RESET_NS : gap - this._offset;
    if (drift < 0n || drift >= RESET_NS) this._offset = gap;
    return stampNs + this._offset;
  }
}

module.exports = { WallClock };

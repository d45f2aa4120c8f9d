'use strict';
// Bus stamps onto the wall clock: the offset follows the smallest arrival gap, and a bus
// clock that starts anew (a restarted gateway) is followed at once.
const test = require('node:test');
const assert = require('node:assert/strict');
const { WallClock } = require('../../bridge/src/wall_clock');

const S = 1000000000n;

test('stamps move onto the wall clock', () => {
  let now = 1767500000n * S;
  const clock = new WallClock(() => now);
  // [wall clock at arrival, stamp, expected time]
  const cases = [
    [now, 100n * S, now], // the first stamp sets the offset
    [now + S + S / 10n, 101n * S, now + S], // arrived 100 ms late: the offset stays
    [now + 2n * S, 102n * S + S / 20n, now + 2n * S], // 50 ms less delay than the first: it shrinks
    [now + 3n * S, 103n * S, now + 3n * S - S / 20n],
    [now + 10n * S, 2n * S, now + 10n * S], // the bus clock restarted near zero
  ];
  for (const [at, stamp, expected] of cases) {
    now = at;
    assert.equal(clock.toWall(stamp), expected, `stamp ${stamp}`);
  }
});

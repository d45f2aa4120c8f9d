'use strict';
// Script objects to documents and back, through a publish and a subscription of one object
// (delivered inside the process, no gateway needed), and the hand-over into the loop thread.
const test = require('node:test');
const assert = require('node:assert/strict');
const { NodeJSVantelNode } = require('node_vantel');
const { waitFor } = require('../support/robot');

const node = new NodeJSVantelNode();
const received = [];
node.subscribe('conv');
node.set_callback((doc) => received.push(doc));

// Publishes `value` and resolves with the "msg" it comes back as.
async function roundTrip(value) {
  const before = received.length;
  node.publish('conv', value);
  await waitFor(() => received.length > before, 2000);
  return received[before].msg;
}

test('values come back with their kinds and key order', async () => {
  const cases = [
    ['scalars in order', { a: 1, b: 1.5, c: 'x', d: true, e: false }, { a: 1, b: 1.5, c: 'x', d: true, e: false }],
    ['numbers beyond int32', { n: 4294967296, m: -2147483649, big: 2 ** 53 }, { n: 4294967296, m: -2147483649, big: 2 ** 53 }],
    ['int32 limits', { lo: -2147483648, hi: 2147483647, neg: -1 }, { lo: -2147483648, hi: 2147483647, neg: -1 }],
    ['three levels', { x: { y: { z: { leaf: 1 } } } }, { x: { y: { z: { leaf: 1 } } } }],
    ['undefined and null skipped', { u: undefined, n: null }, {}],
    ['symbols skipped', { s: Symbol('v'), [Symbol('k')]: 1, kept: 1 }, { kept: 1 }],
    ['UTF-8 keys and values', { 'clé': 'été ✓ 🚀', 'ключ': 'ü' }, { 'clé': 'été ✓ 🚀', 'ключ': 'ü' }],
    ['NUL bytes inside strings', { s: 'a\0b\0' }, { s: 'a\0b\0' }],
    ['arrays become objects', { arr: [7, 8, [9]] }, { arr: { 0: 7, 1: 8, 2: { 0: 9 } } }],
    ['buffers become objects of bytes', { b: Buffer.from([1, 255]) }, { b: { 0: 1, 1: 255 } }],
    ['integer-indexed names become text', { 10: 'ten', 2: 'two', k: 'k' }, { 2: 'two', 10: 'ten', k: 'k' }],
    ['boxed numbers are numbers, dates empty objects', { n: new Number(5), d: new Date(0) }, { n: 5, d: {} }],
    ['functions keep their own properties', { f: Object.assign(() => {}, { p: 1 }) }, { f: { p: 1 } }],
    ['a key holding NUL cannot be placed', { 'a\0b': 1, c: 2 }, { c: 2 }],
    ['empty object', {}, {}],
  ];
  for (const [name, value, expected] of cases) {
    const msg = await roundTrip(value);
    assert.deepEqual(msg, expected, name);
    assert.deepEqual(Object.keys(msg), Object.keys(expected), `${name}: key order`);
  }
});

test('numbers that are not int32 stay doubles', async () => {
  const msg = await roundTrip({ z: -0, nan: NaN, inf: -Infinity, half: 0.5 });
  // An int32 element would have turned minus zero into zero.
  assert.ok(Object.is(msg.z, -0));
  assert.ok(Number.isNaN(msg.nan));
  assert.equal(msg.inf, -Infinity);
  assert.equal(msg.half, 0.5);
});

test('a key "__proto__" stays an own data property', async () => {
  const msg = await roundTrip(JSON.parse('{"__proto__": {"polluted": 1}, "k": 1}'));
  assert.equal(Object.getPrototypeOf(msg), Object.prototype);
  assert.deepEqual(Object.getOwnPropertyDescriptor(msg, '__proto__').value, { polluted: 1 });
  assert.equal(msg.polluted, undefined);
});

test('objects that cannot be converted make publish throw and publish nothing', async () => {
  const cyclic = { a: 1 };
  cyclic.self = cyclic;
  assert.throws(() => node.publish('conv', cyclic), { name: 'RangeError', message: 'Object nesting too deep' });
  const failing = { get bad() { throw new Error('getter failed'); } };
  assert.throws(() => node.publish('conv', failing), { message: 'getter failed' });
  // The next document is the next one delivered.
  assert.deepEqual(await roundTrip({ after: 1 }), { after: 1 });
});

test('three documents between two loop turns are handed over in one wake-up, in order', async () => {
  const local = new NodeJSVantelNode();
  const calls = [];
  let ticks = 0;
  local.subscribe('burst');
  local.set_callback((doc) => {
    calls.push([doc.msg.i, ticks]);
    process.nextTick(() => { ticks += 1; });
  });
  for (const i of [1, 2, 3]) local.publish('burst', { i });
  assert.equal(calls.length, 0, 'never delivered inside publish');
  await waitFor(() => calls.length === 3, 2000);
  // No tick ran between the calls: they came from one native call.
  assert.deepEqual(calls, [[1, 0], [2, 0], [3, 0]]);
});

test('a callback may publish to its own subscriptions during the hand-over', async () => {
  const local = new NodeJSVantelNode();
  const seen = [];
  local.subscribe('ping');
  local.subscribe('pong');
  local.set_callback((doc) => {
    seen.push(doc.meta.topic);
    if (doc.meta.topic === 'ping' && doc.msg.n < 3) local.publish('pong', { n: doc.msg.n });
    if (doc.meta.topic === 'pong') local.publish('ping', { n: doc.msg.n + 1 });
  });
  local.publish('ping', { n: 0 });
  await waitFor(() => seen.length === 7, 2000);
  assert.deepEqual(seen, ['ping', 'pong', 'ping', 'pong', 'ping', 'pong', 'ping']);
});

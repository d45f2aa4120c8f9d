'use strict';
// Script-visible methods of NodeJSVantelNode without a gateway: arguments, results, and the
// delivery that works inside one process before any start.
const test = require('node:test');
const assert = require('node:assert/strict');
const { NodeJSVantelNode } = require('node_vantel');
const { sleep, waitFor } = require('../support/robot');

function collector(node) {
  const got = [];
  node.set_callback((doc) => got.push(doc));
  return got;
}

test('argument errors throw the documented TypeErrors', () => {
  const node = new NodeJSVantelNode();
  const f = () => {};
  const cases = [
    ['start', [1], 'Wrong number of arguments'],
    ['stop', [1], 'Wrong number of arguments'],
    ['publish', [], 'Wrong number of arguments'],
    ['publish', ['t'], 'Wrong number of arguments'],
    ['publish', ['t', {}, 1], 'Wrong number of arguments'],
    ['publish', ['t', 5], 'Wrong arguments'],
    ['publish', ['t', 'text'], 'Wrong arguments'],
    ['set_callback', [1], 'Wrong arguments'],
    ['set_callback', [undefined], 'Wrong arguments'],
    ['set_callback', [f, f], 'Wrong number of arguments'],
    ['subscribe', [], 'Wrong number of arguments'],
    ['subscribe', ['a', 'b'], 'Wrong number of arguments'],
    ['subscribe', [5], 'Wrong arguments'],
    ['subscribe', [new String('boxed')], 'Wrong arguments'],
    ['unsubscribe', [], 'Wrong number of arguments'],
    ['unsubscribe', ['a', 'b'], 'Wrong number of arguments'],
    ['unsubscribe', [5], 'Wrong arguments'],
  ];
  for (const [method, args, message] of cases) {
    assert.throws(() => node[method](...args), { name: 'TypeError', message },
                  `${method}(${args.map(String).join(', ')})`);
  }
  // The refused calls changed nothing: the topic 5 was never subscribed.
  assert.equal(node.unsubscribe('5'), false);
});

test('methods refuse receivers that are not NodeJSVantelNode objects', () => {
  for (const receiver of [{}, Object.create(NodeJSVantelNode.prototype), new Map()]) {
    assert.throws(() => NodeJSVantelNode.prototype.subscribe.call(receiver, 't'),
                  { name: 'TypeError', message: 'Illegal invocation' });
  }
});

test('subscribe and unsubscribe report what they changed', () => {
  const node = new NodeJSVantelNode();
  assert.equal(node.subscribe('a'), true);
  assert.equal(node.subscribe('a'), undefined);
  assert.equal(node.unsubscribe('never'), false);
  assert.equal(node.unsubscribe('a'), true);
  assert.equal(node.unsubscribe('a'), false);
  assert.equal(node.subscribe('a'), true);
});

test('stop before start and set_callback without arguments return true', () => {
  const node = new NodeJSVantelNode();
  assert.equal(node.stop(), true);
  assert.equal(node.stop(), true);
  assert.equal(node.set_callback(), true);
  assert.equal(node.set_callback(() => {}), true);
  assert.equal(node.set_callback(), true);
});

test('a subscription delivers a publish of the same object once, as meta and msg', async () => {
  const node = new NodeJSVantelNode();
  const got = collector(node);
  node.subscribe('robot/x');
  node.subscribe('robot/x');
  assert.equal(node.publish('robot/x', { v: 1 }), true);
  assert.equal(node.publish('robot/other', { v: 2 }), true);
  await waitFor(() => got.length >= 1, 2000);
  await sleep(50);
  assert.equal(got.length, 1);
  assert.deepEqual(Object.keys(got[0]), ['meta', 'msg']);
  assert.equal(got[0].meta.topic, 'robot/x');
  assert.deepEqual(got[0].msg, { v: 1 });

  node.unsubscribe('robot/x');
  node.publish('robot/x', { v: 3 });
  await sleep(50);
  assert.equal(got.length, 1);
});

test('publish converts any topic value to its text', async () => {
  const node = new NodeJSVantelNode();
  const got = collector(node);
  node.subscribe('5');
  node.subscribe('true');
  node.publish(5, { n: 1 });
  node.publish(true, { n: 2 });
  await waitFor(() => got.length >= 2, 2000);
  assert.deepEqual(got.map((d) => [d.meta.topic, d.msg.n]), [['5', 1], ['true', 2]]);
});

test('set_callback() drops documents until a callback is set again', async () => {
  const node = new NodeJSVantelNode();
  const first = collector(node);
  node.subscribe('t');
  node.publish('t', { i: 1 });
  await waitFor(() => first.length === 1, 2000);

  node.set_callback();
  node.publish('t', { i: 2 });
  await sleep(50);
  const second = collector(node);
  node.publish('t', { i: 3 });
  await waitFor(() => second.length >= 1, 2000);
  await sleep(30);
  assert.deepEqual(first.map((d) => d.msg.i), [1]);
  assert.deepEqual(second.map((d) => d.msg.i), [3]);
});

test('the constructor called without new returns a working instance', async () => {
  // eslint-disable-next-line new-cap
  const node = NodeJSVantelNode('ignored', 1);
  assert.ok(node instanceof NodeJSVantelNode);
  const got = collector(node);
  assert.equal(node.subscribe('plain'), true);
  node.publish('plain', { ok: true });
  await waitFor(() => got.length === 1, 2000);
  assert.deepEqual(got[0].msg, { ok: true });
});

test('objects of one process have separate subscriptions and callbacks', async () => {
  const a = new NodeJSVantelNode();
  const b = new NodeJSVantelNode();
  const gotA = collector(a);
  const gotB = collector(b);
  a.subscribe('t');
  b.subscribe('t');
  a.publish('t', { from: 'a' });
  await waitFor(() => gotA.length === 1, 2000);
  await sleep(50);
  // Without a gateway the two nodes have no link between them.
  assert.equal(gotB.length, 0);
});

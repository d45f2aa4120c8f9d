'use strict';
// Behaviour seen from outside a script process, without a gateway: what it prints, how
// callback exceptions surface, and that it ends by itself.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runScript } = require('./support');

const prelude = "const { NodeJSVantelNode } = require('node_vantel');\n";

test('stop before start returns true and prints nothing', async () => {
  const run = await runScript(`${prelude}
    const node = new NodeJSVantelNode();
    console.log('stop', node.stop(), node.stop());`);
  assert.equal(run.code, 0, run.stderr);
  assert.match(run.stdout, /stop true true/);
  assert.doesNotMatch(run.stdout, /Stopping vantel/);
});

test('an exception of the callback is an uncaught exception; queued documents follow next turn', async () => {
  const run = await runScript(`${prelude}
    const node = new NodeJSVantelNode();
    const events = [];
    process.on('uncaughtException', (e) => events.push('uncaught ' + e.message));
    node.subscribe('t');
    node.set_callback((doc) => {
      events.push('call ' + doc.msg.i);
      if (doc.msg.i === 1) {
        setImmediate(() => events.push('next turn'));
        throw new Error('boom');
      }
    });
    for (const i of [1, 2, 3]) node.publish('t', { i });
    setTimeout(() => console.log(JSON.stringify(events)), 200);`);
  assert.equal(run.code, 0, run.stderr);
  const events = JSON.parse(run.stdout.trim().split('\n').pop());
  assert.deepEqual(events.slice(0, 2), ['call 1', 'uncaught boom']);
  assert.deepEqual(events.filter((e) => e.startsWith('call')), ['call 1', 'call 2', 'call 3']);
  assert.ok(events.indexOf('call 2') > events.indexOf('uncaught boom'));
});

test('without a handler the callback exception ends the process like any uncaught exception', async () => {
  const run = await runScript(`${prelude}
    const node = new NodeJSVantelNode();
    node.subscribe('t');
    node.set_callback(() => { throw new Error('callback failed'); });
    node.publish('t', {});
    setTimeout(() => console.log('still running'), 2000);`);
  assert.equal(run.code, 1);
  assert.match(run.stderr, /Error: callback failed/);
  assert.doesNotMatch(run.stdout, /still running/);
});

test('a process whose objects are all dropped ends by itself', async () => {
  // A document waiting for the loop thread keeps the process alive until it is delivered;
  // after that, collected or not, the objects hold nothing open.
  const run = await runScript(`${prelude}
    let nodes = [new NodeJSVantelNode(), NodeJSVantelNode(), new NodeJSVantelNode()];
    nodes[1].subscribe('u');
    nodes[0].subscribe('t');
    nodes[0].set_callback((doc) => {
      console.log('delivered', doc.msg.last);
      nodes = null;
      setImmediate(() => global.gc());
    });
    nodes[0].publish('t', { last: true });
    process.on('exit', (code) => console.log('exit', code));`, { env: { NODE_OPTIONS: '--expose-gc' } });
  assert.equal(run.code, 0, run.stderr);
  assert.match(run.stdout, /delivered true\n(.*\n)*exit 0/);
});

'use strict';
// The add-on on a real bus: vanteld on the gateway port, other script processes, and a
// libvantel peer whose documents have exactly known element types.
const test = require('node:test');
const assert = require('node:assert/strict');
const { NodeJSVantelNode } = require('node_vantel');
const { runScript } = require('./support');
const { Daemon, sleep, waitFor, portAccepts, startGateway, requiredEnv, GATEWAY_PORT } = require('../support/robot');

const prelude = "const { NodeJSVantelNode } = require('node_vantel');\n";

test('start without a gateway throws and leaves the object unstarted', async () => {
  assert.equal(await portAccepts(GATEWAY_PORT), false, 'the gateway port must be free for this case');
  const run = await runScript(`${prelude}
    const node = new NodeJSVantelNode();
    let error;
    try { node.start(); } catch (e) { error = e; }
    console.log(JSON.stringify({ name: error.constructor.name, message: error.message, stop: node.stop() }));`);
  assert.equal(run.code, 0, run.stderr);
  assert.match(run.stdout, /{"name":"Error","message":"Could not start the vantel node","stop":true}/);
  assert.doesNotMatch(run.stdout, /Stopping vantel/);
});

test('on a running gateway', async (t) => {
  const gateway = await startGateway();
  const peers = [];
  const local = [];
  const peer = (...args) => { const p = new Daemon(requiredEnv('BSON_PEER'), args); peers.push(p); return p; };
  const node = () => { const n = new NodeJSVantelNode(); local.push(n); return n; };
  const stopPeers = async () => { while (peers.length) await peers.pop().stop(); };
  t.afterEach(stopPeers);
  t.after(async () => {
    for (const n of local) n.stop();
    await stopPeers();
    await gateway.stop();
  });

  await t.test('start and stop are idempotent; only a real stop prints', async () => {
    const run = await runScript(`${prelude}
      const node = new NodeJSVantelNode();
      console.log('results', node.start(), node.start(), node.stop(), node.stop(), node.start(), node.stop());`);
    assert.equal(run.code, 0, run.stderr);
    assert.match(run.stdout, /^Stopping vantel\.\.\.\nStopping vantel\.\.\.\nresults true true true true true true$/m);
    assert.equal(run.stdout.match(/Stopping vantel\.\.\./g).length, 2);
  });

  await t.test('two objects in two processes exchange documents', async () => {
    const child = runScript(`${prelude}
      const node = new NodeJSVantelNode();
      node.subscribe('chat/to_child');
      node.set_callback((doc) => {
        if (doc.msg.bye) { node.stop(); return; }
        node.publish('chat/to_test', { echo: doc.msg, from: 'child' });
      });
      node.start();`);
    const here = node();
    const echoes = [];
    here.subscribe('chat/to_test');
    here.set_callback((doc) => echoes.push(doc.msg));
    here.start();
    let seq = 0;
    await waitFor(() => echoes.length > 0 || !here.publish('chat/to_child', { seq: seq++, text: 'héllo' }), 5000,
                  () => 'an echo from the child process');
    assert.deepEqual(echoes[0], { echo: { seq: echoes[0].echo.seq, text: 'héllo' }, from: 'child' });
    let ended = false;
    child.then(() => { ended = true; });
    await waitFor(() => ended || !here.publish('chat/to_child', { bye: true }), 5000, () => 'the child to end');
    const run = await child;
    assert.equal(run.code, 0, run.stderr);
    assert.match(run.stdout, /Stopping vantel\.\.\./);
  });

  await t.test('received element types convert as documented', async () => {
    peer('fixture');
    const run = await runScript(`${prelude}
      const node = new NodeJSVantelNode();
      node.subscribe('peer/out');
      node.set_callback((doc) => {
        const m = doc.msg;
        console.log(JSON.stringify({
          keys: Object.keys(m), i32: m.i32, dbl: m.dbl, i64: m.i64, i64big: m.i64big, str: m.str,
          bin: Buffer.isBuffer(m.bin) && [...m.bin], bin0: Buffer.isBuffer(m.bin0) && m.bin0.length,
          arrIsArray: Array.isArray(m.arr), arr: m.arr, doc: m.doc, f: m.f, after: m.after,
          topic: doc.meta.topic }));
        process.exit(0);
      });
      node.start();`);
    assert.equal(run.code, 0, run.stderr);
    const got = JSON.parse(run.stdout.split('\n').find((l) => l.startsWith('{')));
    assert.deepEqual(got, {
      keys: ['i32', 'dbl', 'i64', 'i64big', 'str', 'bin', 'bin0', 'arr', 'doc', 'f', 'after'],
      i32: 7, dbl: 2.5, i64: 42, i64big: 1099511627777, str: 'x\u0000y',
      bin: [1, 2, 3], bin0: 0, arrIsArray: false, arr: { 0: 7, 1: 8 }, doc: { inner: { deep: true } },
      f: false, after: 'end', topic: 'peer/out',
    });
    // null, date-time, ObjectId and regular expression of the one converted document: the
    // repeats are held back and counted at exit.
    assert.equal(run.stderr.match(/^warning: Value type not implemented$/gm).length, 1, run.stderr);
    assert.match(run.stderr, /^warning: Value type not implemented \(3 more like it held back\)$/m);
  });

  await t.test('published values arrive with the documented element types', async () => {
    const receiver = peer('fixture');
    const here = node();
    here.start();
    const value = {
      a: 1, b: 1.5, c: 'x', d: true, n: 4294967296, m: -1, z: -0, nest: { x: { y: {} } },
      u: undefined, nl: null, 'clé': 'été', arr: [7, 8], s: 'a\0b', whole: new Number(6),
    };
    await waitFor(() => /^received /m.test(receiver.output) || !here.publish('peer/in', value), 5000,
                  () => `the peer to receive; it printed:\n${receiver.output}`);
    const line = receiver.output.split('\n').find((l) => l.startsWith('received '));
    assert.deepEqual(JSON.parse(line.slice('received '.length)), {
      a: { $numberInt: '1' }, b: { $numberDouble: '1.5' }, c: 'x', d: true,
      n: { $numberDouble: '4294967296.0' }, m: { $numberInt: '-1' }, z: { $numberDouble: '-0.0' },
      nest: { x: { y: {} } }, 'clé': 'été', arr: { 0: { $numberInt: '7' }, 1: { $numberInt: '8' } },
      s: 'a\u0000b', whole: { $numberDouble: '6.0' },
    });
  });

  await t.test('subscriptions keep working across stop and start', async () => {
    peer('fixture');
    const here = node();
    const got = [];
    here.subscribe('peer/out');
    here.set_callback((doc) => got.push(doc.msg.after));
    here.start();
    await waitFor(() => got.length > 0, 5000, () => 'a fixture document');
    here.stop();
    got.length = 0;
    here.start();
    await waitFor(() => got.length > 0, 5000, () => 'a fixture document after the restart');
    assert.equal(got[0], 'end');
    assert.equal(here.subscribe('peer/out'), undefined);
  });

  await t.test('a worker thread with a started node can be terminated', async () => {
    const run = await runScript(`
      const { Worker } = require('node:worker_threads');
      const worker = new Worker(\`${prelude.trim()}
        const node = new NodeJSVantelNode();
        node.subscribe('t');
        node.start();
        require('node:worker_threads').parentPort.postMessage('started');\`, { eval: true });
      worker.once('message', async () => { await worker.terminate(); console.log('terminated'); });`);
    assert.equal(run.code, 0, run.stderr);
    assert.match(run.stdout, /Stopping vantel\.\.\.\nterminated/);
  });

  await t.test('a callback publishing while the bus delivers more does not deadlock', async () => {
    const count = 300;
    const sender = peer('burst', String(count));
    const here = node();
    const seen = [];
    here.subscribe('peer/out');
    here.set_callback((doc) => {
      seen.push(doc.msg.i);
      here.publish('peer/in', { echo: doc.msg.i });
      // Stay inside the hand-over for a while, so the spinner waits to queue the next ones.
      const until = Date.now() + 1;
      while (Date.now() < until);
    });
    here.start();
    await waitFor(() => seen.length === count, 8000, () => `${count} documents, got ${seen.length}`);
    assert.deepEqual(seen, [...Array(count).keys()]);
    await sender.waitForOutput(new RegExp(`"echo" : { "\\$numberInt" : "${count - 1}" }`), 5000);
  });
});

test('after stop, a process whose objects are dropped ends by itself; process.exit while started is clean',
  async () => {
    const gateway = await startGateway();
    try {
      const dropped = await runScript(`${prelude}
        let a = new NodeJSVantelNode();
        let b = new NodeJSVantelNode();
        a.subscribe('t'); a.start(); b.start();
        setTimeout(() => { a.stop(); b.stop(); a = b = null; global.gc(); }, 100);`,
      { env: { NODE_OPTIONS: '--expose-gc' } });
      assert.equal(dropped.code, 0, dropped.stderr);
      const exiting = await runScript(`${prelude}
        const node = new NodeJSVantelNode();
        node.subscribe('t'); node.start();
        setTimeout(() => process.exit(3), 100);`);
      assert.equal(exiting.code, 3, exiting.stderr);
      assert.equal(exiting.signal, null);
    } finally {
      await gateway.stop();
    }
  });

test('a started object rejoins a gateway killed and started again, and delivery resumes', async () => {
  let gateway = await startGateway();
  const script = new Daemon(process.execPath, ['-e', `${prelude}
    const node = new NodeJSVantelNode();
    node.subscribe('again/in');
    node.set_callback((doc) => console.log('got', doc.msg.n));
    node.start();
    setInterval(() => node.publish('again/out', { alive: true }), 50);`]);
  const here = new NodeJSVantelNode();
  try {
    here.subscribe('again/out');
    let heard = 0;
    here.set_callback(() => { heard += 1; });
    here.start();
    await waitFor(() => heard > 0, 5000, () => 'documents of the script before the restart');
    gateway.child.kill('SIGKILL');
    await gateway.exited;
    await sleep(300);
    gateway = await startGateway();
    // Both objects rejoin by themselves: the script's documents reach this one again, and
    // this one's reach the script.
    heard = 0;
    await waitFor(() => heard > 0, 5000, () => `documents of the script after the restart:\n${script.output}`);
    await waitFor(() => here.publish('again/in', { n: 7 }) && /got 7/.test(script.output), 5000,
                  () => `the script to receive after the restart:\n${script.output}`);
  } finally {
    here.stop();
    await script.stop();
    await gateway.stop();
  }
});

'use strict';
// Clients that misbehave are dropped one by one while a healthy client keeps being served;
// and who may connect at all.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const WebSocket = require('ws');
const { waitFor, sleep } = require('../support/robot');
const { Robot, TOKEN } = require('./robot');
const { foxglove, busWatcher } = require('./clients');

const PROTOCOL = 'foxglove.websocket.v1';

// Resolves with the close code once the socket is closed by the bridge.
function closed(ws) {
  return new Promise((resolve) => {
    ws.on('error', () => {});
    ws.on('close', (code) => resolve(code));
  });
}

function open(url, options) {
  const ws = new WebSocket(url, [PROTOCOL], options);
  const opened = new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  return { ws, opened, closed: closed(ws) };
}

test('misbehaving clients are dropped alone', async (t) => {
  const robot = await Robot.start({ bridgeArgs: ['--listen', '127.0.0.1:0', '--drop-after', '1'] });
  const closers = [() => robot.stop()];
  t.after(async () => { for (const close of closers.reverse()) await close(); });
  const healthy = foxglove(robot.wsUrl);
  closers.push(() => healthy.close());
  await healthy.opened;
  await healthy.subscribe('robot/robot_states');
  const stillServed = async () => {
    const before = healthy.count('robot/robot_states');
    await waitFor(() => healthy.count('robot/robot_states') > before + 5, 3000, () => 'states for the healthy client');
    assert.equal(healthy.closed, false);
  };

  await t.test('bad messages', async () => {
    // The status the client is told before the close (none for an oversized message, which
    // the WebSocket layer refuses).
    const cases = [
      ['text that is not JSON', (ws) => ws.send('{not json'), /^Connection closed: bad message: .*JSON/],
      ['an unknown operation', (ws) => ws.send(JSON.stringify({ op: 'launchMissiles' })), /launchMissiles/],
      ['a JSON value that is no operation', (ws) => ws.send('42'), /^Connection closed: bad message/],
      ['a malformed subscribe', (ws) => ws.send(JSON.stringify({ op: 'subscribe', subscriptions: 7 })), /bad message/],
      ['an unknown binary operation', (ws) => ws.send(Buffer.from([9, 0, 0, 0, 0])), /unsupported binary message/],
      ['a binary frame too short for its channel', (ws) => ws.send(Buffer.from([1, 5])), /bad message/],
      ['data for a channel never advertised', (ws) => ws.send(Buffer.from([1, 5, 0, 0, 0, 123])), /unknown channel 5/],
      ['a message over 1 MiB', (ws) => ws.send(JSON.stringify({ op: 'subscribe', pad: 'x'.repeat(1024 * 1024) })), null],
    ];
    for (const [name, misbehave, status] of cases) {
      const bad = open(robot.wsUrl);
      await bad.opened;
      const statuses = [];
      bad.ws.on('message', (data, isBinary) => {
        const m = isBinary ? null : JSON.parse(data);
        if (m && m.op === 'status') statuses.push(m.message);
      });
      misbehave(bad.ws);
      const code = await bad.closed;
      assert.ok([1008, 1009, 1006].includes(code), `${name}: closed with ${code}`);
      if (status) assert.ok(statuses.some((s) => status.test(s)), `${name}: told ${JSON.stringify(statuses)}`);
      await stillServed();
    }
  });

  await t.test('garbage instead of WebSocket frames', async () => {
    const bad = open(robot.wsUrl);
    await bad.opened;
    // Bytes that are no valid frame (reserved bits set, unmasked), straight onto the socket.
    bad.ws._socket.write(Buffer.from([0xff, 0xff, 0xff, 0xff, 0x00, 0x01]));
    await bad.closed;
    const raw = net.connect(Number(robot.address.split(':')[1]), '127.0.0.1');
    raw.on('error', () => {});
    raw.resume();
    raw.write('GET / HTTP/1.1\r\nHost: \x00\x01\r\n\r\n\x16\x03garbage');
    await new Promise((resolve) => raw.on('close', resolve));
    await stillServed();
  });

  await t.test('a client advertising two million channels is closed with a status, the bridge stays small', async () => {
    const residentKiB = () => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${robot.bridge.child.pid}/status`, 'utf8'))[1]);
    const before = residentKiB();
    const bad = open(robot.wsUrl);
    await bad.opened;
    const statuses = [];
    bad.ws.on('message', (data) => { const m = JSON.parse(data); if (m.op === 'status') statuses.push(m.message); });
    let sent = 0;
    let isClosed = false;
    bad.closed.then(() => { isClosed = true; });
    // In batches that each fit the 1 MiB message bound, as long as the bridge keeps listening.
    while (sent < 2000000 && !isClosed && bad.ws.readyState === WebSocket.OPEN) {
      const channels = Array.from({ length: 10000 }, (_, i) => ({
        id: sent + i + 1, topic: `robot/set_motor_state`, encoding: 'json', schemaName: 'x',
      }));
      bad.ws.send(JSON.stringify({ op: 'advertise', channels }));
      sent += channels.length;
      await sleep(5);
    }
    assert.equal(await bad.closed, 1008);
    assert.ok(sent < 2000000, `${sent} channels went out before the bridge closed the client`);
    assert.ok(statuses.some((s) => /Connection closed: it advertised more than 256 channels/.test(s)), statuses.join('\n'));
    assert.match(robot.bridge.output, /dropped client .*: it advertised more than 256 channels/);
    // One client's channels hold no more than the bound; a few MB of slack for the batch parsed.
    const after = residentKiB();
    console.log(`figures: ${sent} channels sent before the close; bridge resident ${before} -> ${after} KiB`);
    assert.ok(after - before < 64 * 1024, `resident grew from ${before} to ${after} KiB`);

    const wide = open(robot.wsUrl);
    await wide.opened;
    wide.ws.send(JSON.stringify({ op: 'advertise', channels: [{ id: 1, topic: 'robot/stop', encoding: 'json', schemaName: 'x'.repeat(300 * 1024) }] }));
    assert.equal(await wide.closed, 1008);
    assert.match(robot.bridge.output, /dropped client .*: its channels take more than 256 KiB/);
    await stillServed();
  });

  await t.test('a client that never reads is dropped, and others keep their pace', async () => {
    // Large documents fill a non-reading client's socket buffers within a fraction of a second.
    const load = busWatcher([]);
    closers.push(() => load.stop());
    const big = 'y'.repeat(200 * 1024);
    const timer = setInterval(() => load.node.publish('lab/big', { big }), 10);
    closers.push(() => clearInterval(timer));
    const stalled = foxglove(robot.wsUrl);
    await stalled.opened;
    await stalled.subscribe('lab/big');
    await stalled.subscribe('robot/robot_states');
    await waitFor(() => stalled.count('lab/big') > 0, 5000, () => 'a first big document');
    const stalledClosed = closed(stalled.ws);
    stalled.ws._socket.pause();
    await waitFor(() => /dropped client .*: it does not read what it is sent/.test(robot.bridge.output), 10000,
                  () => `the stalled client to be dropped; the bridge printed:\n${robot.bridge.output}`);
    stalled.ws._socket.resume(); // the close is seen only once the socket is read again
    await stalledClosed;
    await stillServed();
  });

  assert.equal(robot.bridge.output.includes(TOKEN), false, 'the token is never logged');
});

test('who may connect', async (t) => {
  const robot = await Robot.start({ torbank: false });
  t.after(() => robot.stop());
  const base = `http://${robot.address}`;

  await t.test('with --listen, the page and the socket need the token', async () => {
    assert.equal((await fetch(`${base}/`)).status, 403);
    assert.equal((await fetch(`${base}/?token=wrong-token-123`)).status, 403);
    const page = await fetch(`${base}/?token=${TOKEN}`, { redirect: 'manual' });
    assert.equal(page.status, 303);
    const cookie = page.headers.get('set-cookie').split(';')[0];
    assert.equal((await fetch(`${base}/`, { headers: { cookie } })).status, 200);
    assert.equal((await fetch(`${base}/uplot.js`, { headers: { authorization: `Bearer ${TOKEN}` } })).status, 200);
    const refused = open(`ws://${robot.address}/`);
    await assert.rejects(refused.opened, /403/);
    const wrong = open(`ws://${robot.address}/?token=wrong-token-123`);
    await assert.rejects(wrong.opened, /403/);
    const good = open(robot.wsUrl);
    await good.opened;
    good.ws.close();
    assert.equal(robot.bridge.output.includes(TOKEN), false, 'the token is never logged');
  });

  await t.test('the command line', async () => {
    const { spawnSync } = require('node:child_process');
    const { BRIDGE } = require('./robot');
    const run = (args, env = {}) => spawnSync(process.execPath, [BRIDGE, ...args], {
      env: { ...process.env, VANTEL_BRIDGE_TOKEN: '', ...env }, encoding: 'utf8', timeout: 10000,
    });
    const noToken = run(['--listen', '127.0.0.1:0']);
    assert.equal(noToken.status, 2);
    assert.match(noToken.stderr, /--listen needs a token/);
    assert.equal(run(['--listen', 'nonsense']).status, 2);
    assert.equal(run(['--bogus']).status, 2);
    const busy = run(['--listen', robot.address], { VANTEL_BRIDGE_TOKEN: TOKEN });
    assert.equal(busy.status, 1);
    assert.match(busy.stderr, /already in use/);
  });
});

test('without a token, pages of other sites cannot reach the bridge', async (t) => {
  const robot = await Robot.start({ torbank: false, bridgeArgs: ['--allow-origin', 'https://viewer.example'] });
  t.after(() => robot.stop());
  const url = `ws://${robot.address}/`;
  const evil = open(url, { origin: 'https://evil.example' });
  await assert.rejects(evil.opened, /403/);
  const rebound = open(url, { headers: { host: 'robot.evil.example:8765' } });
  await assert.rejects(rebound.opened, /403/);
  for (const origin of [`http://${robot.address}`, 'https://viewer.example', undefined]) {
    const ok = open(url, origin ? { origin } : {});
    await ok.opened;
    ok.ws.close();
  }
  await sleep(50);
});

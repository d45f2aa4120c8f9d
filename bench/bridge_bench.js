// The latency vantel-bridge adds to a robot state document with 10 dashboard clients, and its
// CPU share, at torbank's default rate, on the simulator. Each client is a WebSocket speaking
// the dashboard's protocol (subscribe to robot/robot_states); the reference is a script
// subscriber on the bus in the same process, so the figure is the bridge's hop on top of
// what a script sees.
//   node bench/bridge_bench.js [--seconds N]       (from the repository, after building)
// VANTEL_PORT picks the gateway port (default 8374); the bridge listens on a free loopback port.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..');
const build = process.env.BUILD_DIR || path.join(root, 'build');
process.env.NODE_VANTEL_BINARY = process.env.NODE_VANTEL_BINARY || path.join(build, 'node_vantel', 'node_vantel.node');
process.env.VANTEL_COMMAND_CONTRACT = process.env.VANTEL_COMMAND_CONTRACT || path.join(build, 'torbank', 'command_contract.json');
const WebSocket = require(path.join(root, 'bridge', 'node_modules', 'ws'));
const { NodeJSVantelNode } = require(path.join(root, 'node_vantel'));

const CLIENTS = 10;
const seconds = Number(process.argv[process.argv.indexOf('--seconds') + 1]) || 20;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const now = () => Number(process.hrtime.bigint()) / 1e3; // µs

function start(file, args, env = {}) {
  const child = spawn(file, args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
  child.output = '';
  child.stdout.on('data', (d) => { child.output += d; });
  child.stderr.on('data', (d) => { child.output += d; });
  return child;
}

async function until(predicate, what) {
  for (let i = 0; i < 200; ++i) {
    if (predicate()) return;
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}`);
}

function cpuTicks(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(fields[11]) + Number(fields[12]); // utime + stime
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bridge-bench-'));
  fs.writeFileSync(path.join(dir, 'aplay'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  const socket = path.join(dir, 'spi.sock');
  const children = [];
  try {
    children.push(start(path.join(build, 'vanteld', 'vanteld'), []));
    await sleep(300);
    const sim = start(path.join(build, 'sim', 'pellar-sim'), ['--socket', socket]);
    children.push(sim);
    await until(() => /listening/.test(sim.output), 'the simulator');
    children.push(start(path.join(build, 'torbank', 'torbank'), [], { PELLAR_SPI_DEVICE: socket, PATH: `${dir}:${process.env.PATH}` }));
    const bridge = start(process.execPath, [path.join(root, 'bridge', 'bin', 'vantel-bridge'), '--listen', '127.0.0.1:0'],
                         { VANTEL_BRIDGE_TOKEN: 'bench-token-0000' });
    children.push(bridge);
    await until(() => /dashboard at/.test(bridge.output), 'the bridge');
    const address = /dashboard at http:\/\/([^/]+)\//.exec(bridge.output)[1];

    const direct = new Map(); // seq -> arrival at the script subscriber
    const added = [];
    const node = new NodeJSVantelNode();
    node.subscribe('robot/robot_states');
    node.set_callback((doc) => direct.set(doc.msg.seq, now()));
    node.start();
    let measuring = false;
    const clients = [...Array(CLIENTS)].map(() => {
      const ws = new WebSocket(`ws://${address}/?token=bench-token-0000`, ['foxglove.websocket.v1']);
      ws.on('message', (data, binary) => {
        if (!binary) {
          const msg = JSON.parse(data);
          const state = msg.op === 'advertise' && msg.channels.find((c) => c.topic === 'robot/robot_states');
          if (state) ws.send(JSON.stringify({ op: 'subscribe', subscriptions: [{ id: 1, channelId: state.id }] }));
          return;
        }
        const at = now();
        const seq = JSON.parse(data.subarray(13)).seq;
        if (measuring && direct.has(seq)) added.push(at - direct.get(seq));
      });
      return ws;
    });
    await sleep(2000);
    const ticks = cpuTicks(bridge.pid);
    const started = Date.now();
    measuring = true;
    await sleep(seconds * 1000);
    measuring = false;
    const cpu = ((cpuTicks(bridge.pid) - ticks) / 100) / ((Date.now() - started) / 1000);
    clients.forEach((ws) => ws.close());
    node.stop();
    added.sort((a, b) => a - b);
    const states = added.length / CLIENTS;
    console.log(`${Math.round(states / seconds)} states/s to each of ${CLIENTS} clients over ${seconds} s`);
    console.log(`| bridge with ${CLIENTS} dashboard clients: latency added to a state, p50 / p99 (µs); bridge CPU ` +
                `| ${Math.round(percentile(added, 50))} / ${Math.round(percentile(added, 99))}; ${(cpu * 100).toFixed(1)} % | | | | |`);
  } finally {
    for (const child of children.reverse()) {
      child.kill('SIGINT');
      await sleep(200);
      child.kill('SIGKILL');
    }
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e.stack);
  process.exit(1);
});

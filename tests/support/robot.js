'use strict';
// The JS tests' robot: vanteld, pellar-sim and torbank as child processes in a directory of
// their own, and the process helpers it is made of. stop() ends all of it in reverse order.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const GATEWAY_PORT = Number(process.env.VANTEL_PORT || 8374);

function requiredEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`environment variable ${name} is not set (run the test through ctest)`);
  return value;
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls `predicate` (sync or async) every 20 ms until it is true.
async function waitFor(predicate, timeoutMs, describe = () => 'condition') {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await predicate()) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${describe()}`);
    await sleep(20);
  }
}

function portAccepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// A long-running child whose output lines can be awaited; stop() kills it and waits.
class Daemon {
  constructor(file, args = [], options = {}) {
    this.output = '';
    this.child = spawn(file, args, { stdio: ['pipe', 'pipe', 'pipe'], ...options });
    this.exited = new Promise((resolve) => this.child.on('close', (code, signal) => resolve({ code, signal })));
    this.child.on('error', (e) => { this.output += `spawn error: ${e.message}\n`; });
    for (const stream of [this.child.stdout, this.child.stderr]) {
      stream.on('data', (d) => { this.output += d; });
    }
  }

  // Resolves once `pattern` (a RegExp) matches the output seen so far.
  waitForOutput(pattern, timeoutMs = 5000) {
    return waitFor(() => pattern.test(this.output), timeoutMs, () => `output ${pattern}; got:\n${this.output}`);
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGINT');
      const kill = setTimeout(() => this.child.kill('SIGKILL'), 2000);
      await this.exited;
      clearTimeout(kill);
    }
    return this.exited;
  }
}

// Starts vanteld and waits until the gateway port accepts connections; a port that is taken
// already would be another program's gateway.
async function startGateway() {
  if (await portAccepts(GATEWAY_PORT)) throw new Error(`port ${GATEWAY_PORT} is already in use`);
  const gateway = new Daemon(requiredEnv('VANTELD'));
  try {
    await waitFor(() => portAccepts(GATEWAY_PORT), 5000, () => `vanteld on port ${GATEWAY_PORT}:\n${gateway.output}`);
  } catch (e) {
    await gateway.stop();
    throw e;
  }
  return gateway;
}

// Resolves once a robot state is heard on the bus (a new `vantel echo`).
async function waitForState(timeoutMs, describe) {
  const echo = new Daemon(requiredEnv('VANTEL_TOOL'), ['echo', 'robot/robot_states', '--count', '1']);
  const timer = setTimeout(() => echo.child.kill('SIGKILL'), timeoutMs);
  const { code } = await echo.exited;
  clearTimeout(timer);
  if (code !== 0) throw new Error(`no robot state within ${timeoutMs} ms: ${echo.output}\n${describe()}`);
}

class TestRobot {
  // Options: gateway, simulator, torbank (each default true); world: the simulator's world
  // file; torbankArgs; waitForState (default true: resolves once torbank published a state).
  static async start(options = {}) {
    const robot = new this();
    try {
      await robot._start(options);
    } catch (e) {
      await robot.stop();
      throw e;
    }
    return robot;
  }

  constructor() {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pellar-robot-'));
    this.socket = path.join(this.dir, 'spi.sock');
    // torbank may start the audio player for its battery alarm; never the real one in a test.
    fs.writeFileSync(path.join(this.dir, 'aplay'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
    this._daemons = [];
  }

  async _start({ gateway = true, simulator = true, torbank = true, world, torbankArgs = [], waitForState: wait = true }) {
    if (gateway) {
      this.gateway = await startGateway();
      this._daemons.push(this.gateway);
    }
    if (simulator) {
      this.sim = this.spawn(requiredEnv('PELLAR_SIM'), ['--socket', this.socket, ...(world ? ['--world', world] : [])]);
      await this.sim.waitForOutput(/pellar-sim listening on/);
    }
    if (torbank) {
      this.torbank = this.spawn(requiredEnv('TORBANK'), torbankArgs, {
        env: { ...process.env, PELLAR_SPI_DEVICE: this.socket, PATH: `${this.dir}:${process.env.PATH}` },
      });
      if (wait) await waitForState(20000, () => `torbank printed:\n${this.torbank.output}`);
    }
  }

  // A child of the test, stopped with the robot (before the daemons started earlier).
  spawn(file, args, options) {
    const daemon = new Daemon(file, args, options);
    this._daemons.push(daemon);
    return daemon;
  }

  // Sends one control line to the simulator and resolves with its reply line.
  async simCommand(line) {
    const before = this.sim.output.length;
    this.sim.child.stdin.write(`${line}\n`);
    await waitFor(() => this.sim.output.indexOf('\n', before) >= 0, 3000, () => `a reply to "${line}"`);
    return this.sim.output.slice(before).split('\n')[0];
  }

  async stop() {
    for (const daemon of this._daemons.reverse()) await daemon.stop();
    this._daemons = [];
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

module.exports = { GATEWAY_PORT, Daemon, TestRobot, portAccepts, requiredEnv, sleep, startGateway, waitFor };

'use strict';
// Shared helpers of the add-on tests: child processes (scripts, daemons) and waiting.
const { spawn } = require('node:child_process');
const net = require('node:net');

const GATEWAY_PORT = Number(process.env.VANTEL_PORT || 8374);

// Runs `code` in a fresh node process with the add-on reachable as require('node_vantel').
// Resolves with { code, signal, stdout, stderr } once it ends; kills it after `timeoutMs`.
function runScript(code, { timeoutMs = 8000, env = {} } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['-e', code], {
      env: { ...process.env, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`script did not end within ${timeoutMs} ms\nstdout:\n${stdout}\nstderr:\n${stderr}`));
    }, timeoutMs);
    child.on('error', reject);
    child.on('close', (exitCode, signal) => {
      clearTimeout(timer);
      resolve({ code: exitCode, signal, stdout, stderr });
    });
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

// Starts vanteld and waits until the gateway port accepts connections.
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

function requiredEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`environment variable ${name} is not set (run the test through ctest)`);
  return value;
}

module.exports = { GATEWAY_PORT, Daemon, runScript, sleep, waitFor, portAccepts, startGateway, requiredEnv };

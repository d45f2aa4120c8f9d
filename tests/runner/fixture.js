'use strict';
// The live system with pellar-run beside it: the bridge tests' robot (vanteld, the simulator,
// torbank, the bridge) and the runner serving on a socket of the test's own, running programs
// as "nobody" when the tests run as root.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Daemon, waitFor } = require('../support/robot');
const { Robot } = require('../bridge/robot');
const { request, events } = require('../../runner/src/client');

const PELLAR_RUN = path.join(__dirname, '..', '..', 'runner', 'bin', 'pellar-run');

// The programs run as another user, who must reach the simulator's socket.
function openToPrograms(robot) {
  fs.chmodSync(robot.dir, 0o755);
  fs.chmodSync(path.join(robot.dir, 'spi.sock'), 0o777);
}

class Runner {
  constructor(robot, args) {
    this.robot = robot;
    this.socket = process.env.PELLAR_RUN_SOCKET;
    this.dataDir = path.join(robot.runDir, 'data');
    this._args = args;
  }

  // After startAll(), whose robot's bridge reaches this runner.
  static async start(robot, { args = [] } = {}) {
    const runner = new Runner(robot, args);
    await runner.restart();
    return runner;
  }

  get programsDir() { return path.join(this.dataDir, 'programs'); }

  async restart() {
    const user = process.getuid() === 0 ? ['--user', 'nobody'] : [];
    this.daemon = new Daemon(process.execPath, [PELLAR_RUN, 'serve', '--data-dir', this.dataDir, '--socket', this.socket,
      '--grace-ms', '500', ...user, ...this._args], { env: { ...process.env, PELLAR_SPI_DEVICE: path.join(this.robot.dir, 'spi.sock') } });
    await this.daemon.waitForOutput(/serving on/, 10000);
  }

  call(method, route, body) { return request(this.socket, method, route, body); }

  // The error text of a refused call.
  async refusal(method, route, body) {
    try {
      await this.call(method, route, body);
    } catch (e) {
      return e.message;
    }
    throw new Error(`${method} ${route} was not refused`);
  }

  write(name, source) { fs.writeFileSync(path.join(this.programsDir, name), source); }

  // Starts NAME and resolves with its finished record.
  async runToEnd(name, timeoutMs = 20000) {
    const started = await this.call('POST', `run/${name}`);
    return this.waitEnded(started.id, timeoutMs);
  }

  async waitEnded(id, timeoutMs = 20000) {
    let record = null;
    await waitFor(async () => {
      record = await this.call('GET', `runs/${id}`);
      return record.ended;
    }, timeoutMs, () => `run ${id} to end; last record ${JSON.stringify(record)}`);
    return record;
  }

  async waitOutput(id, pattern, timeoutMs = 10000) {
    let record = null;
    await waitFor(async () => {
      record = await this.call('GET', `runs/${id}`);
      return record.output.some((line) => pattern.test(line.text));
    }, timeoutMs, () => `${pattern} in run ${id}; got ${JSON.stringify(record && record.output)}`);
    return record;
  }

  events(onEvent) { return events(this.socket, onEvent); }

  stop() { return this.daemon.stop(); }
}

// Both the simulator's motors and servos stand still and off.
async function robotStill(robot) {
  for (let port = 0; port < 4; ++port) {
    if (!/ pwm 0 /.test(await robot.simCommand(`get motor ${port}`))) return false;
    if (!/ enabled 0 /.test(await robot.simCommand(`get servo ${port}`))) return false;
  }
  return true;
}

// A C program that drives every motor and servo, prints, then does as told.
function driving(body) {
  return `#include <pellar/pellar.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
int main(void) {
    for (int port = 0; port < 4; ++port) { motor(port, 60); enable_servo(port); }
    printf("driving\\n");
    ${body}
    return 0;
}
`;
}

// The robot, with the runner's socket (PELLAR_RUN_SOCKET, which the bridge inherits) in a
// folder of the test's own, removed by the robot's stop().
async function startAll(options) {
  const runDir = fs.mkdtempSync(path.join(os.tmpdir(), 'runner-test-'));
  fs.chmodSync(runDir, 0o755);
  process.env.PELLAR_RUN_SOCKET = path.join(runDir, 'run.sock');
  let robot;
  try {
    robot = await Robot.start(options);
  } catch (e) {
    fs.rmSync(runDir, { recursive: true, force: true });
    throw e;
  }
  robot.runDir = runDir;
  const stop = robot.stop.bind(robot);
  robot.stop = async () => {
    await stop();
    fs.rmSync(runDir, { recursive: true, force: true });
  };
  openToPrograms(robot);
  return robot;
}

module.exports = { Runner, robotStill, driving, startAll, openToPrograms, PELLAR_RUN };

'use strict';
// What each command of pellar-run does.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Runner } = require('./runner');
const { Server } = require('./server');
const { Builder } = require('./build');
const { Cgroups } = require('./cgroup');
const { watchEstop } = require('./estop_watch');
const { launch, lookUser, programEnv, signalGroup, killGroup } = require('./launch');
const { request, events } = require('./client');

const log = (text) => process.stdout.write(`pellar-run: ${text}\n`);

// Root runs programs as the user of the settings, never as root; anyone else runs them as
// themselves.
function programUser(name) {
  if (process.getuid() !== 0) {
    if (name && name !== os.userInfo().username) throw new Error(`only root can run programs as ${name}`);
    return null;
  }
  if (!name) throw new Error('as root, pellar-run needs --user NAME: the unprivileged user programs run as');
  const user = lookUser(name);
  if (user.uid === 0) throw new Error(`programs do not run as root; --user ${name} is uid 0`);
  return user;
}

async function serve(settings, socket, userName) {
  const cgroups = Cgroups.setup(log);
  const runner = new Runner({ ...settings, user: programUser(userName), cgroups });
  const recovered = await runner.recover();
  if (recovered) log(`run ${recovered.id} (${recovered.name}): ${recovered.note}`);
  if (cgroups) cgroups.removeStale();
  const server = new Server(runner, log);
  await server.listen(socket);
  runner.on('run', (run) => {
    if (run.ended) log(`run ${run.id} (${run.name}): ${run.status}${run.signal ? ` by ${run.signal}` : ''}${run.exitCode !== null ? ` with status ${run.exitCode}` : ''}${run.stoppedBy ? `, stopped by ${run.stoppedBy}` : ''}`);
    else if (run.status === 'running') log(`run ${run.id} (${run.name}): running as pid ${run.pid === undefined ? '' : run.pid}`.trim());
  });
  runner.on('estop', (estop) => log(`the emergency stop is ${estop.engaged ? 'engaged: no program starts' : 'released'}`));
  const unwatch = watchEstop(runner, log);
  log(`serving on ${socket}; programs in ${runner.programs.dir}`);
  await new Promise((resolve) => {
    const end = async (signal) => {
      log(`${signal}: stopping`);
      if (runner.status().running) await runner.stop('runner stop').catch(() => {});
      unwatch();
      await server.close();
      if (cgroups) cgroups.close();
      resolve();
    };
    for (const signal of ['SIGINT', 'SIGTERM']) process.once(signal, () => end(signal));
  });
  return 0;
}

function describe(run) {
  if (!run) return 'never run';
  const how = run.signal ? `${run.status} by ${run.signal}` : run.exitCode !== null ? `${run.status} with status ${run.exitCode}` : run.status;
  return `${how}${run.stoppedBy ? ` (stopped by ${run.stoppedBy})` : ''}${run.started ? `, ${new Date(run.started).toISOString()}` : ''}`;
}

async function list(socket) {
  for (const program of await request(socket, 'GET', 'programs')) {
    process.stdout.write(`${program.name.padEnd(30)} ${describe(program.lastRun)}\n`);
  }
  return 0;
}

async function start(socket, name) {
  const run = await request(socket, 'POST', `run/${encodeURIComponent(name)}`);
  if (run.status === 'build failed' || run.status === 'failed to start') {
    const record = await request(socket, 'GET', `runs/${run.id}`);
    for (const line of record.output) process.stderr.write(`${line.text}\n`);
    process.stderr.write(`pellar-run: ${name}: ${run.status}\n`);
    return 1;
  }
  process.stdout.write(`run ${run.id}: ${name} ${run.status}\n`);
  return 0;
}

async function stop(socket) {
  const run = await request(socket, 'POST', 'stop');
  process.stdout.write(`run ${run.id}: ${run.name} ${describe(run)}\n`);
  return 0;
}

function printLine(line) {
  const time = new Date(line.t).toISOString().slice(11, 23);
  const text = `${time} ${line.stream === 'out' ? '' : `[${line.stream}] `}${line.text}\n`;
  (line.stream === 'err' ? process.stderr : process.stdout).write(text);
}

// The last run of NAME; with --follow, its lines as they come until it ends.
async function logs(socket, name, follow) {
  const lastOf = async () => (await request(socket, 'GET', 'runs')).find((run) => run.name === name);
  if (!follow) {
    const last = await lastOf();
    if (!last) throw new Error(`${name} has not run`);
    for (const line of (await request(socket, 'GET', `runs/${last.id}`)).output) printLine(line);
    return 0;
  }
  let run = null;
  let printed = -1;
  const early = [];
  await events(socket, async (event, data, close) => {
    if (event === 'state') {
      const last = data.running && data.running.name === name ? data.running : await lastOf();
      if (!last) {
        process.stderr.write(`pellar-run: ${name} has not run\n`);
        close();
        return;
      }
      const record = await request(socket, 'GET', `runs/${last.id}`);
      for (const line of record.output) printLine(line);
      printed = record.output.length ? record.output[record.output.length - 1].n : -1;
      run = record;
      for (const line of early) if (line.run === run.id && line.n > printed) printLine(line);
      if (record.ended) close();
    } else if (event === 'line') {
      if (!run) early.push(data);
      else if (data.run === run.id && data.n > printed) printLine(data);
    } else if (event === 'run' && run && data.id === run.id && data.ended) {
      close();
    }
  });
  return 0;
}

// One program in the foreground, built and started as the service would, Ctrl-C forwarded.
async function runFile(settings, file) {
  const kind = file.endsWith('.c') ? 'c' : 'js';
  let executable = path.resolve(file);
  if (kind === 'c') {
    const builder = new Builder({ cacheDir: path.join(settings.dataDir, 'builds'), cc: settings.cc, timeoutMs: settings.compileTimeoutMs });
    const built = await builder.build(path.basename(file), executable);
    process.stderr.write(built.output);
    if (!built.ok) {
      process.stderr.write(`pellar-run: ${file} did not build\n`);
      return 1;
    }
    executable = built.executable;
  }
  const env = programEnv({ spiDevice: settings.spiDevice, busPort: settings.busPort, home: process.env.HOME });
  const { child, ended } = launch({ kind, file: executable, cwd: process.cwd(), env, foreground: true });
  let kill = null;
  const forward = (signal) => {
    signalGroup(child.pid, signal);
    if (!kill) kill = setTimeout(() => killGroup(child.pid), settings.graceMs);
  };
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => forward(signal));
  const { code, signal, error } = await ended;
  clearTimeout(kill);
  if (error) throw new Error(`cannot start ${file}: ${error.message}`);
  if (signal) return 128 + os.constants.signals[signal];
  return code;
}

module.exports = { serve, list, start, stop, logs, runFile };

'use strict';
// One program as a process: under the name pellar-estop watches, in a process group of its
// own (so everything it forks ends with it), with the robot's environment and no other.
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { PROGRAM_NAME } = require('./build');

// What a program inherits from the runner besides the robot's own settings.
const PASSED_ENV = ['PATH', 'LANG', 'LC_ALL', 'TZ', 'NODE_PATH', 'NODE_VANTEL_BINARY', 'PELLAR_GUARD'];

// { uid, gid, home } of a user name; throws when there is none.
function lookUser(name) {
  let entry;
  try {
    entry = execFileSync('getent', ['passwd', name], { encoding: 'utf8' }).trim().split(':');
  } catch (e) {
    throw new Error(`there is no user ${name}`);
  }
  return { uid: Number(entry[2]), gid: Number(entry[3]), home: entry[5] };
}

function programEnv({ spiDevice, busPort, home }) {
  const env = {};
  for (const name of PASSED_ENV) if (process.env[name] !== undefined) env[name] = process.env[name];
  if (spiDevice) env.PELLAR_SPI_DEVICE = spiDevice;
  if (busPort) env.VANTEL_PORT = String(busPort);
  if (home) env.HOME = home;
  return env;
}

// The argument vector that runs `kind` ("c" or "js") from `file` under the watched name.
function commandFor(kind, file) {
  if (kind === 'c') return [file, []];
  return [process.execPath, [`--title=${PROGRAM_NAME}`, file]];
}

// The kernel's start time of a process (clock ticks since boot): with the pid it names one
// process even after its pid is reused.
function startTicks(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  } catch (e) {
    return null;
  }
}

function signalGroup(pgid, signal) {
  try {
    process.kill(-pgid, signal);
    return true;
  } catch (e) {
    return false;
  }
}

// libpellar's guard lives in the program's group and turns the motors off once the program
// is gone, so a kill of the group spares it: an executable named pellar-guard that the
// program's user cannot have made (it belongs to root or to the runner's own user).
function isGuard(pid) {
  try {
    const exe = fs.readlinkSync(`/proc/${pid}/exe`);
    if (path.basename(exe) !== 'pellar-guard') return false;
    const owner = fs.statSync(exe).uid;
    return owner === 0 || owner === process.getuid();
  } catch (e) {
    return false;
  }
}

function groupMembers(pgid) {
  const members = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2]) === pgid) members.push(Number(entry));
    } catch (e) {
      // Gone while we looked.
    }
  }
  return members;
}

// SIGKILL to every member of the group (and of the run's cgroup, when it has one) but the
// guard, again until none is left (a member may fork while it is being looked for).
function killGroup(pgid, cgroup = null) {
  for (let pass = 0; pass < 50; ++pass) {
    const members = new Set([...(pgid ? groupMembers(pgid) : []), ...(cgroup ? cgroup.members() : [])]);
    const targets = [...members].filter((pid) => !isGuard(pid));
    if (targets.length === 0) return;
    for (const pid of targets) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch (e) {
        // Already gone.
      }
    }
  }
}

// Starts the program; `output` gets its streams. Resolves `ended` with { code, signal } once
// the program has ended and what else of its group was left is killed.
// `fork(spawn)` runs the spawn itself, so that a caller may hold it inside a cgroup.
function launch({ kind, file, cwd, env, user, foreground = false, fork = (spawnIt) => [spawnIt(), null] }, output) {
  const [command, args] = commandFor(kind, file);
  const [child, cgroup] = fork(() => spawn(command, args, {
    cwd,
    env,
    // Its own group also in the foreground: the terminal's Ctrl-C reaches the front end,
    // which forwards it once, as the service does.
    detached: true,
    stdio: foreground ? 'inherit' : ['ignore', 'pipe', 'pipe'],
    ...(user ? { uid: user.uid, gid: user.gid } : {}),
  }));
  if (!foreground) {
    child.stdout.setEncoding('utf8').on('data', (d) => output.add('out', d));
    child.stderr.setEncoding('utf8').on('data', (d) => output.add('err', d));
  }
  // Resolves, never rejects: a program that could not start resolves with its error.
  const ended = new Promise((resolve) => {
    child.once('error', (error) => resolve({ code: null, signal: null, error }));
    child.once('exit', (code, signal) => {
      // Children it left behind go with it.
      killGroup(child.pid, cgroup);
      resolve({ code, signal });
    });
  });
  return { child, ended, cgroup };
}

module.exports = { launch, lookUser, programEnv, startTicks, signalGroup, killGroup, isGuard, groupMembers };

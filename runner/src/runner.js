'use strict';
// The service's heart: one program at a time, built if needed, started, watched, stopped.
// A start while a program runs is refused (stopping someone's program is the Stop button's
// job, never a side effect of Run), and so is a start while the emergency stop is engaged.
const { EventEmitter } = require('node:events');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Programs, ProgramError, checkName } = require('./programs');
const { Builder } = require('./build');
const { Output } = require('./output');
const { Records } = require('./records');
const { Cgroups, RunCgroup } = require('./cgroup');
const { launch, programEnv, startTicks, signalGroup, killGroup, groupMembers, isGuard } = require('./launch');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function summary(record) {
  const { output, ...rest } = record;
  return rest;
}

class Runner extends EventEmitter {
  // settings: { dataDir, programsDir, user, spiDevice, busPort, graceMs, cc, pkgConfig, compileTimeoutMs }
  constructor(settings) {
    super();
    this.settings = settings;
    this.programs = new Programs(settings.programsDir || path.join(settings.dataDir, 'programs'));
    this.builder = new Builder({ cacheDir: path.join(settings.dataDir, 'builds'), cc: settings.cc,
      pkgConfig: settings.pkgConfig, timeoutMs: settings.compileTimeoutMs });
    this.records = new Records(path.join(settings.dataDir, 'runs'));
    this.estop = { engaged: false, since: 0 };
    this._currentFile = path.join(settings.dataDir, 'runs', 'current');
    this._current = null;
    this.cgroups = settings.cgroups || null;
  }

  // A program left running by an earlier runner that died is stopped, and its record says so.
  async recover() {
    let left;
    try {
      left = JSON.parse(fs.readFileSync(this._currentFile, 'utf8'));
    } catch (e) {
      return null;
    }
    const record = this.records.get(left.id) || { id: left.id, name: left.name, started: left.started };
    const cgroup = left.cgroup ? new RunCgroup(left.cgroup) : null;
    // The group is the program's only while its leader is the same process (pids are reused).
    const pgid = startTicks(left.pid) === left.ticks ? left.pid : null;
    const leftovers = () => [...(pgid ? groupMembers(pgid) : []), ...(cgroup ? cgroup.members() : [])].filter((pid) => !isGuard(pid));
    const alive = leftovers().length > 0;
    if (alive) await this._stopGroup(pgid, cgroup, () => leftovers().length === 0);
    if (cgroup) cgroup.remove();
    Object.assign(record, {
      status: 'stopped',
      stoppedBy: 'runner restart',
      ended: Date.now(),
      note: alive ? 'the runner restarted while this program ran; it was stopped' : 'the runner restarted; the program had ended by then',
    });
    this.records.save(record);
    fs.rmSync(this._currentFile, { force: true });
    return record;
  }

  status() {
    return { running: this._current ? summary(this._current.record) : null, estop: this.estop };
  }

  list() {
    const last = new Map();
    for (const run of this.records.list()) if (!last.has(run.name)) last.set(run.name, run);
    return this.programs.list().map((program) => ({ ...program, lastRun: last.get(program.name) || null }));
  }

  // A run's record with its output so far, also while it runs.
  record(id) {
    const current = this._current;
    if (current && current.record.id === id) return { ...current.record, output: current.output.lines };
    return this.records.get(id);
  }

  setEstop(state) {
    const was = this.estop.engaged;
    this.estop = { engaged: Boolean(state.engaged), since: Number(state.since) || 0 };
    if (was !== this.estop.engaged) this.emit('estop', this.estop);
    if (this.estop.engaged && this._current) this.stop('emergency stop').catch(() => {});
  }

  // Resolves with the run's record once the program has started, or with its failed build.
  async run(name) {
    const kind = checkName(name);
    if (this.estop.engaged) throw new ProgramError('the emergency stop is engaged: reset it first', 409);
    if (this._current) throw new ProgramError(`${this._current.record.name} is running: stop it first`, 409);
    const source = this.programs.pathOf(name);
    if (!fs.existsSync(source)) throw new ProgramError(`no program ${name}`, 404);

    const record = { id: this.records.nextId(), name, kind, started: Date.now(), status: kind === 'c' ? 'building' : 'starting',
      ended: null, exitCode: null, signal: null, ms: null, stoppedBy: null, dropped: 0 };
    const output = new Output((line) => this.emit('line', { run: record.id, ...line }));
    let finished;
    const current = { record, output, pid: null, done: new Promise((resolve) => { finished = resolve; }) };
    this._current = current;
    this._changed(record);
    try {
      const file = kind === 'c' ? await this._build(current, source) : source;
      if (!file) return this._finish(current, finished);
      if (current.cancelled) return this._finish(current, finished, { status: 'stopped' });
      const env = programEnv({ spiDevice: this.settings.spiDevice, busPort: this.settings.busPort,
        home: this.settings.user && this.settings.user.home });
      const fork = this.cgroups ? (spawnIt) => this.cgroups.forkInto(record.id, spawnIt) : undefined;
      const spawnedAt = Date.now();
      const { child, ended, cgroup } = launch({ kind, file, cwd: this.programs.dir, user: this.settings.user, env, fork }, output);
      // The pid at once, so that a stop before the spawn is confirmed reaches the program.
      current.pid = child.pid;
      current.cgroup = cgroup;
      record.cgroup = Boolean(cgroup);
      await new Promise((resolve, reject) => child.once('spawn', resolve).once('error', reject));
      record.pid = child.pid;
      record.started = spawnedAt;
      record.status = 'running';
      fs.writeFileSync(this._currentFile, JSON.stringify({ id: record.id, name, started: record.started, pid: child.pid,
        ticks: startTicks(child.pid), cgroup: current.cgroup && current.cgroup.dir }));
      this.records.save({ ...record, output: [] });
      this._changed(record);
      ended.then(({ code, signal }) => {
        output.finish();
        const stopped = record.stoppedBy !== null;
        this._finish(current, finished, { status: signal ? (stopped ? 'stopped' : 'killed') : 'exited', exitCode: code, signal });
      });
      return summary(record);
    } catch (e) {
      output.note(`could not start ${name}: ${e.message}`);
      return this._finish(current, finished, { status: 'failed to start' });
    }
  }

  async _build(current, source) {
    const built = await this.builder.build(current.record.name, source).catch((e) => ({ ok: false, output: `${e.message}\n`, diagnostics: [] }));
    current.record.build = { cached: Boolean(built.cached), ms: built.ms, diagnostics: built.diagnostics };
    for (const line of built.output.split('\n').filter(Boolean)) current.output.note(line);
    if (built.ok) return built.executable;
    current.record.status = 'build failed';
    return null;
  }

  _finish(current, finished, fields = {}) {
    const { record, output } = current;
    Object.assign(record, fields, { ended: Date.now(), dropped: output.dropped });
    record.ms = record.ended - record.started;
    if (record.status === 'exited') output.note(`exited with status ${record.exitCode} after ${record.ms} ms`);
    else if (record.signal) output.note(`ended by ${record.signal} after ${record.ms} ms`);
    this.records.save({ ...record, output: output.lines });
    if (current.pid) fs.rmSync(this._currentFile, { force: true });
    if (current.cgroup) current.cgroup.remove();
    this._current = null;
    this._changed(record);
    finished(summary(record));
    return summary(record);
  }

  // SIGINT to the program's group, SIGKILL after the grace time; resolves with the record.
  async stop(by = 'user') {
    const current = this._current;
    if (!current) throw new ProgramError('no program is running', 409);
    if (current.record.stoppedBy === null) current.record.stoppedBy = by;
    if (current.pid) {
      signalGroup(current.pid, 'SIGINT');
      const kill = setTimeout(() => killGroup(current.pid, current.cgroup), this.settings.graceMs);
      const record = await current.done;
      clearTimeout(kill);
      return record;
    }
    current.cancelled = true;
    return current.done;
  }

  // For a program that is not our child: polls until `gone()`.
  async _stopGroup(pgid, cgroup, gone) {
    if (pgid) signalGroup(pgid, 'SIGINT');
    for (const deadline = Date.now() + this.settings.graceMs; Date.now() < deadline && !gone();) await sleep(20);
    killGroup(pgid, cgroup);
    for (const deadline = Date.now() + 2000; Date.now() < deadline && !gone();) await sleep(20);
  }

  _changed(record) {
    this.emit('run', summary(record));
  }
}

function defaultDataDir() {
  if (process.getuid() === 0) return '/var/lib/pellar';
  return path.join(process.env.XDG_DATA_HOME || path.join(os.homedir(), '.local', 'share'), 'pellar');
}

module.exports = { Runner, defaultDataDir };

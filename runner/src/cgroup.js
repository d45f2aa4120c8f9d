'use strict';
// A cgroup (version 2) per run, where the runner may make them: it holds everything the
// program started, also what left its process group with setsid(), so a stop reaches all
// of it. The runner steps into the run's cgroup for the moment of the fork, so the program
// is in it from its first instruction, and back into a leaf of its own (a cgroup with
// children holds no processes). Without a writable cgroup2 hierarchy the process group
// alone is used.
const fs = require('node:fs');
const path = require('node:path');

function ownCgroupDir() {
  try {
    const mount = fs.readFileSync('/proc/self/mountinfo', 'utf8').split('\n')
      .map((line) => line.split(' ')).find((fields) => fields[fields.indexOf('-') + 1] === 'cgroup2');
    const own = fs.readFileSync('/proc/self/cgroup', 'utf8').split('\n').find((line) => line.startsWith('0::'));
    if (!mount || !own) return null;
    return path.join(mount[4], own.slice(3));
  } catch (e) {
    return null;
  }
}

function join(dir) {
  fs.writeFileSync(path.join(dir, 'cgroup.procs'), String(process.pid));
}

class Cgroups {
  // The runs' cgroups below the runner's own, or null where the runner cannot make them.
  static setup(log) {
    const own = ownCgroupDir();
    if (!own) return null;
    const base = path.join(own, `pellar-run-${process.pid}`);
    try {
      fs.mkdirSync(base);
      fs.mkdirSync(path.join(base, 'runner'));
      join(path.join(base, 'runner'));
      return new Cgroups(base, own);
    } catch (e) {
      log(`no cgroup for each run (${e.code || e.message}): a program's process group is what its stop reaches`);
      fs.rmSync(path.join(base, 'runner'), { recursive: false, force: true });
      return null;
    }
  }

  constructor(base, own) {
    this.base = base;
    this._own = own;
  }

  // Back where the runner started, and its cgroups gone (a run's once it is empty).
  close() {
    try {
      join(this._own);
      for (const child of fs.readdirSync(this.base, { withFileTypes: true })) if (child.isDirectory()) fs.rmdirSync(path.join(this.base, child.name));
      fs.rmdirSync(this.base);
    } catch (e) {
      // A guard still finishing keeps its run's cgroup; the next start removes it.
    }
  }

  // The cgroups of runners that died, once what ran in them is gone (EBUSY otherwise).
  removeStale() {
    const parent = path.dirname(this.base);
    for (const name of fs.readdirSync(parent)) {
      const match = /^pellar-run-(\d+)$/.exec(name);
      if (!match || Number(match[1]) === process.pid || fs.existsSync(`/proc/${match[1]}`)) continue;
      const dir = path.join(parent, name);
      try {
        for (const child of fs.readdirSync(dir, { withFileTypes: true })) if (child.isDirectory()) fs.rmdirSync(path.join(dir, child.name));
        fs.rmdirSync(dir);
      } catch (e) {
        // Still in use; a later start tries again.
      }
    }
  }

  // Runs `fork` (a synchronous spawn) inside a new cgroup for run `id`; returns
  // [what fork returned, the RunCgroup or null].
  forkInto(id, fork) {
    const dir = path.join(this.base, `run-${id}`);
    let entered = false;
    try {
      fs.mkdirSync(dir);
      join(dir);
      entered = true;
    } catch (e) {
      // The run goes without one.
    }
    try {
      return [fork(), entered ? new RunCgroup(dir) : null];
    } finally {
      if (entered) join(path.join(this.base, 'runner'));
    }
  }
}

class RunCgroup {
  constructor(dir) {
    this.dir = dir;
  }

  members() {
    try {
      return fs.readFileSync(path.join(this.dir, 'cgroup.procs'), 'utf8').split('\n').filter(Boolean).map(Number);
    } catch (e) {
      return [];
    }
  }

  // Removes the cgroup once it is empty; the guard may still be finishing, so later too.
  remove() {
    const attempt = (left) => {
      try {
        fs.rmdirSync(this.dir);
      } catch (e) {
        if (e.code !== 'ENOENT' && left > 0) setTimeout(() => attempt(left - 1), 200).unref();
      }
    };
    attempt(25);
  }
}

module.exports = { Cgroups, RunCgroup };

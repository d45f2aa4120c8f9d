'use strict';
// Builds C programs against the installed libpellar, one cached build per source and flags:
// a cached build starts as fast as a script. The compiler gets an argument vector, never a
// shell, and a time limit.
const { execFile } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

// The name pellar-estop looks for; the executable's own name, so the comm matches too.
const PROGRAM_NAME = 'trelby_user_program';
// Builds kept, the least recently used going first.
const KEPT_BUILDS = 50;
const LINE_OUTPUT = path.join(__dirname, '..', 'lib', 'line_output.c');
const DIAGNOSTIC = /^(.*?):(\d+):(\d+): (error|warning|fatal error|note): (.*)$/;

function run(file, args, timeoutMs) {
  return new Promise((resolve) => {
    execFile(file, args, { timeout: timeoutMs, killSignal: 'SIGKILL', maxBuffer: 4 * 1024 * 1024 },
      (error, stdout, stderr) => resolve({ error, stdout, stderr }));
  });
}

// The compiler's messages about the source, with the program's name in place of its path.
function diagnostics(output, sourcePath, name) {
  const found = [];
  for (const line of output.split('\n')) {
    const match = DIAGNOSTIC.exec(line);
    if (!match || match[1] !== sourcePath) continue;
    found.push({ line: Number(match[2]), column: Number(match[3]), severity: match[4], message: match[5] });
  }
  return { found, text: output.split(sourcePath).join(name) };
}

class Builder {
  // cc: the compiler; pkgConfig: the pkg-config program; timeoutMs: the compiler's limit.
  constructor({ cacheDir, cc = 'cc', pkgConfig = 'pkg-config', timeoutMs = 30000 }) {
    this.cacheDir = cacheDir;
    this.cc = cc;
    this.pkgConfig = pkgConfig;
    this.timeoutMs = timeoutMs;
    this._flags = null;
    fs.mkdirSync(cacheDir, { recursive: true, mode: 0o755 });
  }

  async flags() {
    if (this._flags) return this._flags;
    const found = await run(this.pkgConfig, ['--cflags', '--libs', 'pellar'], 10000);
    if (found.error) throw new Error(`pkg-config finds no libpellar: ${(found.stderr || found.error.message).trim()}`);
    this._flags = found.stdout.trim().split(/\s+/).filter(Boolean);
    return this._flags;
  }

  // { ok, executable, cached, output, diagnostics, ms }: ok false when the compiler refused
  // the source or ran out of time.
  async build(name, sourcePath) {
    const started = Date.now();
    const flags = await this.flags();
    const args = ['-O2', '-Wall', '-o', null, sourcePath, LINE_OUTPUT, ...flags];
    const hash = crypto.createHash('sha256').update(fs.readFileSync(sourcePath)).update(JSON.stringify([this.cc, args]))
      .digest('hex').slice(0, 32);
    const dir = path.join(this.cacheDir, hash);
    const executable = path.join(dir, PROGRAM_NAME);
    if (fs.existsSync(executable)) {
      const now = new Date();
      fs.utimesSync(dir, now, now);
      return { ok: true, executable, cached: true, output: '', diagnostics: [], ms: Date.now() - started };
    }

    const scratch = fs.mkdtempSync(path.join(this.cacheDir, 'building-'));
    try {
      args[3] = path.join(scratch, PROGRAM_NAME);
      const result = await run(this.cc, args, this.timeoutMs);
      const { found, text } = diagnostics(`${result.stdout}${result.stderr}`, sourcePath, name);
      const ms = Date.now() - started;
      if (result.error && result.error.killed) {
        return { ok: false, output: `${text}the compiler took longer than ${this.timeoutMs} ms and was stopped\n`, diagnostics: found, ms };
      }
      if (result.error) return { ok: false, output: text || `${result.error.message}\n`, diagnostics: found, ms };
      fs.chmodSync(scratch, 0o755);
      // A rename of the whole folder: a concurrent build of the same source loses the race harmlessly.
      try {
        fs.renameSync(scratch, dir);
      } catch (e) {
        if (!fs.existsSync(executable)) throw e;
      }
      this._prune();
      return { ok: true, executable, cached: false, output: text, diagnostics: found, ms };
    } finally {
      fs.rmSync(scratch, { recursive: true, force: true });
    }
  }

  _prune() {
    const builds = fs.readdirSync(this.cacheDir).filter((name) => /^[0-9a-f]{32}$/.test(name))
      .map((name) => ({ name, used: fs.statSync(path.join(this.cacheDir, name)).mtimeMs }))
      .sort((a, b) => b.used - a.used);
    for (const { name } of builds.slice(KEPT_BUILDS)) fs.rmSync(path.join(this.cacheDir, name), { recursive: true, force: true });
  }
}

module.exports = { Builder, PROGRAM_NAME };

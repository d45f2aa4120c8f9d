'use strict';
// The records of the last runs, one JSON file each, output included, so the history of runs
// and the note of a run the runner's restart cut short outlive the runner.
const fs = require('node:fs');
const path = require('node:path');

const RECORD = /^(\d+)\.json$/;

class Records {
  constructor(dir, keep = 20) {
    this.dir = dir;
    this._keep = keep;
    fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
    this._ids = fs.readdirSync(dir).map((f) => RECORD.exec(f)).filter(Boolean).map((m) => Number(m[1])).sort((a, b) => a - b);
    this._next = (this._ids.length ? this._ids[this._ids.length - 1] : 0) + 1;
  }

  nextId() {
    return this._next++;
  }

  get(id) {
    try {
      return JSON.parse(fs.readFileSync(path.join(this.dir, `${id}.json`), 'utf8'));
    } catch (e) {
      return null;
    }
  }

  // Newest first, without their output.
  list() {
    return this._ids.slice().reverse().map((id) => this.get(id)).filter(Boolean).map(({ output, ...summary }) => summary);
  }

  save(record) {
    const file = path.join(this.dir, `${record.id}.json`);
    fs.writeFileSync(`${file}.tmp`, JSON.stringify(record));
    fs.renameSync(`${file}.tmp`, file);
    if (!this._ids.includes(record.id)) this._ids.push(record.id);
    while (this._ids.length > this._keep) fs.rmSync(path.join(this.dir, `${this._ids.shift()}.json`), { force: true });
  }
}

module.exports = { Records };

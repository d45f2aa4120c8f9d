'use strict';
// A run's output, line by line with time stamps. A program that prints faster than a person
// can read loses lines (counted, and the count shown where they were), so neither the
// runner's memory nor a dashboard drowns; the record keeps only the newest lines.
const MAX_LINE_CHARS = 4096;

class Output {
  // onLine(line) hears every kept line; limits: { keep, linesPerSecond, bytesPerSecond }.
  constructor(onLine, { keep = 2000, linesPerSecond = 200, bytesPerSecond = 64 * 1024 } = {}) {
    this.lines = [];
    this.dropped = 0;
    this._onLine = onLine;
    this._keep = keep;
    this._rates = { lines: linesPerSecond, bytes: bytesPerSecond };
    // Token buckets that hold a second's worth; they start full so a burst at start shows.
    this._tokens = { lines: linesPerSecond, bytes: bytesPerSecond };
    this._refilled = Date.now();
    this._unreported = 0;
    this._partial = { out: '', err: '' };
    this._count = 0;
  }

  // Text from one of the program's streams ("out" or "err"), cut into lines.
  add(stream, chunk) {
    let text = this._partial[stream] + chunk;
    for (let end; (end = text.indexOf('\n')) >= 0; text = text.slice(end + 1)) this._line(stream, text.slice(0, end));
    while (text.length > MAX_LINE_CHARS) {
      this._line(stream, text.slice(0, MAX_LINE_CHARS));
      text = text.slice(MAX_LINE_CHARS);
    }
    this._partial[stream] = text;
  }

  // A line of the runner's own (the build, the end of the run); never dropped.
  note(text) {
    this._reportDropped();
    this._push({ t: Date.now(), stream: 'runner', text });
  }

  // The last unfinished lines, once the streams have ended.
  finish() {
    for (const stream of ['out', 'err']) if (this._partial[stream]) this._line(stream, this._partial[stream]);
    this._partial = { out: '', err: '' };
    this._reportDropped();
  }

  _line(stream, text) {
    this._refill();
    const bytes = Buffer.byteLength(text) + 1;
    if (this._tokens.lines < 1 || this._tokens.bytes < bytes) {
      this.dropped += 1;
      this._unreported += 1;
      return;
    }
    this._tokens.lines -= 1;
    this._tokens.bytes -= bytes;
    this._reportDropped();
    this._push({ t: Date.now(), stream, text });
  }

  _refill() {
    const now = Date.now();
    const seconds = (now - this._refilled) / 1000;
    this._refilled = now;
    for (const kind of ['lines', 'bytes']) {
      this._tokens[kind] = Math.min(this._rates[kind], this._tokens[kind] + seconds * this._rates[kind]);
    }
  }

  _reportDropped() {
    if (this._unreported === 0) return;
    const count = this._unreported;
    this._unreported = 0;
    this._push({ t: Date.now(), stream: 'runner', text: `${count} lines dropped (the program printed faster than they can be kept)` });
  }

  // Lines are numbered, so a reader that joins mid-run can join the record and the stream.
  _push(line) {
    line.n = this._count++;
    this.lines.push(line);
    if (this.lines.length > this._keep) this.lines.splice(0, this.lines.length - this._keep);
    this._onLine(line);
  }
}

module.exports = { Output };

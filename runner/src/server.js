'use strict';
// The runner's interface: HTTP on a Unix socket of its own, for the dashboard (through the
// bridge, which applies its access rules first) and for the command-line front end (the
// socket's file mode decides who may). JSON in and out; /programs/api/events streams output
// lines and run changes as server-sent events.
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { ProgramError, MAX_SOURCE_BYTES } = require('./programs');

const API = '/programs/api';
const TEMPLATES = { c: 'template.c', js: 'template.js' };
const templateDir = path.join(__dirname, '..', 'templates');

function send(res, status, body) {
  res.writeHead(status, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' }).end(`${JSON.stringify(body)}\n`);
}

// A body over the limit is read to its end (up to a bound) and refused, so the client hears
// why instead of a reset connection.
function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > 16 * limit) req.destroy();
      else if (size <= limit) chunks.push(chunk);
    });
    req.on('end', () => (size > limit ? reject(new ProgramError('a program source has at most 1 MiB', 413))
      : resolve(Buffer.concat(chunks).toString('utf8'))));
    req.on('error', reject);
  });
}

class Server {
  constructor(runner, log) {
    this._runner = runner;
    this._log = log;
    this._streams = new Set();
    this._http = http.createServer({ headersTimeout: 5000, requestTimeout: 10000 }, (req, res) => {
      this._handle(req, res).catch((e) => {
        if (!(e instanceof ProgramError)) this._log(`request ${req.method} ${req.url.slice(0, 200)} failed: ${e.stack}`);
        if (!res.headersSent) send(res, e.status || 500, { error: e.message });
      });
    });
    for (const event of ['line', 'run', 'estop']) runner.on(event, (data) => this._broadcast(event, data));
  }

  listen(socketPath) {
    // A socket left by a runner that died is in the way; one in use is not ours to take.
    return new Promise((resolve, reject) => {
      const probe = require('node:net').connect(socketPath);
      probe.once('connect', () => { probe.destroy(); reject(new Error(`${socketPath} is in use: is pellar-run already running?`)); });
      probe.once('error', () => {
        fs.rmSync(socketPath, { force: true });
        fs.mkdirSync(path.dirname(socketPath), { recursive: true });
        this._http.once('error', reject);
        this._http.listen(socketPath, () => {
          fs.chmodSync(socketPath, 0o660);
          resolve();
        });
      });
    });
  }

  close() {
    for (const res of this._streams) res.end();
    return new Promise((resolve) => this._http.close(() => resolve()));
  }

  async _handle(req, res) {
    // The raw path: a URL parser would resolve "..", which is a name to refuse here.
    const pathname = req.url.split('?')[0];
    const route = pathname.startsWith(`${API}/`) ? pathname.slice(API.length + 1).split('/') : [];
    let parts;
    try {
      parts = route.map(decodeURIComponent);
    } catch (e) {
      throw new ProgramError('the address is not well formed');
    }
    const [what, arg, ...rest] = parts;
    const is = (method, name, args = 0) => req.method === method && what === name && (args ? arg !== undefined : arg === undefined) && rest.length === 0;
    const runner = this._runner;

    if (is('GET', 'state')) return send(res, 200, runner.status());
    if (is('GET', 'programs')) return send(res, 200, runner.list());
    if (is('GET', 'programs', 1)) return send(res, 200, { name: arg, source: runner.programs.read(arg) });
    if (is('PUT', 'programs', 1)) {
      runner.programs.pathOf(arg);
      runner.programs.write(arg, await readBody(req, MAX_SOURCE_BYTES));
      return send(res, 200, { name: arg });
    }
    if (is('GET', 'templates', 1)) {
      if (!TEMPLATES[arg]) throw new ProgramError('templates are "c" and "js"', 404);
      return send(res, 200, { kind: arg, source: fs.readFileSync(path.join(templateDir, TEMPLATES[arg]), 'utf8') });
    }
    if (is('POST', 'run', 1)) return send(res, 200, await runner.run(arg));
    if (is('POST', 'stop')) return send(res, 200, await runner.stop());
    if (is('GET', 'runs')) return send(res, 200, runner.records.list());
    if (is('GET', 'runs', 1)) {
      const record = runner.record(Number(arg));
      return record ? send(res, 200, record) : send(res, 404, { error: `no run ${arg}` });
    }
    if (is('GET', 'events')) return this._stream(req, res);
    return send(res, 404, { error: `no ${req.method} ${pathname.slice(0, 200)}` });
  }

  _stream(req, res) {
    res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store', Connection: 'keep-alive' });
    res.write(`event: state\ndata: ${JSON.stringify(this._runner.status())}\n\n`);
    this._streams.add(res);
    req.on('close', () => this._streams.delete(res));
  }

  // A reader that does not keep up loses its stream rather than growing the runner's memory.
  _broadcast(event, data) {
    const text = `event: ${event}\ndata: ${JSON.stringify(data)}\n\n`;
    for (const res of this._streams) {
      if (res.writableLength > 1024 * 1024) {
        this._streams.delete(res);
        res.destroy();
        continue;
      }
      res.write(text);
    }
  }
}

module.exports = { Server, API };

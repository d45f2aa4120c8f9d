'use strict';
// The Programs panel's way to pellar-run: requests under /programs/api/ go, once the bridge's
// access rules have let them in, to the runner's own socket, and its answers (the event
// stream too) come back as they are.
const http = require('node:http');

const PREFIX = '/programs/api/';
const PASSED_HEADERS = ['content-type', 'content-length', 'accept'];
const RETRY_MS = 2000;

function wantsEvents(req) {
  return (req.headers.accept || '').includes('text/event-stream');
}

class ProgramsProxy {
  constructor(socketPath = process.env.PELLAR_RUN_SOCKET || '/run/pellar-run/pellar-run.sock') {
    this._socketPath = socketPath;
    this._open = new Set();
  }

  handles(req) {
    return new URL(req.url, 'http://bridge').pathname.startsWith(PREFIX);
  }

  forward(req, res) {
    const headers = {};
    for (const name of PASSED_HEADERS) if (req.headers[name] !== undefined) headers[name] = req.headers[name];
    const upstream = http.request({ socketPath: this._socketPath, method: req.method, path: req.url, headers }, (answer) => {
      res.writeHead(answer.statusCode, { ...answer.headers, 'X-Content-Type-Options': 'nosniff' });
      answer.pipe(res);
    });
    upstream.on('error', () => {
      if (!res.headersSent && wantsEvents(req)) {
        // An event stream that ends at once, so the page's EventSource tries again after
        // RETRY_MS; a 502 would close it for good, and the panel would never see the runner
        // start.
        res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' })
          .end(`retry: ${RETRY_MS}\n\n`);
      } else if (!res.headersSent) {
        res.writeHead(502, { 'Content-Type': 'application/json' }).end(`${JSON.stringify({ error: 'pellar-run is not running' })}\n`);
      } else {
        res.destroy();
      }
    });
    this._open.add(res);
    res.on('close', () => {
      this._open.delete(res);
      upstream.destroy();
    });
    req.pipe(upstream);
  }

  // Event streams never end by themselves; the bridge's stop ends them.
  close() {
    for (const res of this._open) res.destroy();
  }
}

module.exports = { ProgramsProxy };

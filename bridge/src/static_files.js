'use strict';
// The dashboard's files: the page from public/, the charting library and the editor from
// their packages, the protocol's numbers from the protocol package.
const fs = require('node:fs');
const path = require('node:path');
const { browserScript } = require('./protocol');

const publicDir = path.join(__dirname, '..', 'public');
const uplotDir = path.dirname(require.resolve('uplot'));
const codemirrorDir = path.join(path.dirname(require.resolve('codemirror')), '..');

const FILES = new Map([
  ['/', [path.join(publicDir, 'index.html'), 'text/html; charset=utf-8']],
  ['/dashboard.js', [path.join(publicDir, 'dashboard.js'), 'text/javascript; charset=utf-8']],
  ['/dashboard.css', [path.join(publicDir, 'dashboard.css'), 'text/css; charset=utf-8']],
  ['/world.js', [path.join(publicDir, 'world.js'), 'text/javascript; charset=utf-8']],
  ['/estop.js', [path.join(publicDir, 'estop.js'), 'text/javascript; charset=utf-8']],
  ['/log.js', [path.join(publicDir, 'log.js'), 'text/javascript; charset=utf-8']],
  ['/topic_tree.js', [path.join(publicDir, 'topic_tree.js'), 'text/javascript; charset=utf-8']],
  // Browsers ask for /favicon.ico by that name; an SVG served under it works in all of them.
  ['/favicon.ico', [path.join(publicDir, 'favicon.svg'), 'image/svg+xml']],
  ['/uplot.js', [path.join(uplotDir, 'uPlot.iife.min.js'), 'text/javascript; charset=utf-8']],
  ['/uplot.css', [path.join(uplotDir, 'uPlot.min.css'), 'text/css; charset=utf-8']],
  ['/programs.js', [path.join(publicDir, 'programs.js'), 'text/javascript; charset=utf-8']],
  ['/programs.css', [path.join(publicDir, 'programs.css'), 'text/css; charset=utf-8']],
  ['/codemirror.js', [path.join(codemirrorDir, 'lib', 'codemirror.js'), 'text/javascript; charset=utf-8']],
  ['/codemirror.css', [path.join(codemirrorDir, 'lib', 'codemirror.css'), 'text/css; charset=utf-8']],
  ['/codemirror-clike.js', [path.join(codemirrorDir, 'mode', 'clike', 'clike.js'), 'text/javascript; charset=utf-8']],
  ['/codemirror-javascript.js', [path.join(codemirrorDir, 'mode', 'javascript', 'javascript.js'), 'text/javascript; charset=utf-8']],
]);

// Made once at start from the package, as the other files are read from disk.
const GENERATED = new Map([
  ['/protocol.js', [browserScript(), 'text/javascript; charset=utf-8']],
]);

function respond(req, res, body, type) {
  res.writeHead(200, {
    'Content-Type': type,
    'Content-Security-Policy': "default-src 'self'; connect-src 'self'",
    'X-Content-Type-Options': 'nosniff',
    'Cache-Control': 'no-cache',
  });
  res.end(req.method === 'HEAD' ? undefined : body);
}

function serveFile(req, res) {
  if (req.method !== 'GET' && req.method !== 'HEAD') {
    res.writeHead(405, { Allow: 'GET, HEAD', 'Content-Type': 'text/plain' }).end('Method not allowed\n');
    return;
  }
  const pathname = new URL(req.url, 'http://bridge').pathname;
  const generated = GENERATED.get(pathname);
  if (generated) {
    respond(req, res, generated[0], generated[1]);
    return;
  }
  const file = FILES.get(pathname);
  if (!file) {
    res.writeHead(404, { 'Content-Type': 'text/plain' }).end('Not found\n');
    return;
  }
  fs.readFile(file[0], (error, body) => {
    if (error) {
      res.writeHead(500, { 'Content-Type': 'text/plain' }).end('Cannot read the file\n');
      return;
    }
    respond(req, res, body, file[1]);
  });
}

module.exports = { serveFile };

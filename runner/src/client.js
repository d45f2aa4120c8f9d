'use strict';
// The front end's side of the service's socket.
const http = require('node:http');
const { API } = require('./server');

function request(socketPath, method, route, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({ socketPath, method, path: `${API}/${route}` }, (res) => {
      let text = '';
      res.setEncoding('utf8').on('data', (d) => { text += d; });
      res.on('end', () => {
        let parsed;
        try {
          parsed = JSON.parse(text);
        } catch (e) {
          reject(new Error(`pellar-run answered what is not JSON: ${text.slice(0, 200)}`));
          return;
        }
        if (res.statusCode >= 400) reject(new Error(parsed.error || `status ${res.statusCode}`));
        else resolve(parsed);
      });
    });
    req.on('error', (e) => reject(new Error(`cannot reach pellar-run at ${socketPath} (${e.code || e.message}): is the service running?`)));
    req.end(body);
  });
}

// Calls onEvent(name, data) for each server-sent event until the stream ends or stop() is called.
function events(socketPath, onEvent) {
  return new Promise((resolve, reject) => {
    const req = http.request({ socketPath, path: `${API}/events` }, (res) => {
      let buffer = '';
      res.setEncoding('utf8').on('data', (d) => {
        buffer += d;
        for (let end; (end = buffer.indexOf('\n\n')) >= 0; buffer = buffer.slice(end + 2)) {
          const block = buffer.slice(0, end);
          const name = /^event: (.*)$/m.exec(block);
          const data = /^data: (.*)$/m.exec(block);
          if (name && data) onEvent(name[1], JSON.parse(data[1]), () => req.destroy());
        }
      });
      res.on('close', resolve);
    });
    req.on('error', (e) => (e.code === 'ECONNRESET' ? resolve() : reject(new Error(`cannot reach pellar-run at ${socketPath}: ${e.message}`))));
    req.end();
  });
}

module.exports = { request, events };

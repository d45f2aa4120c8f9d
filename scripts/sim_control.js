// Talks to pellar-sim's control socket: `node sim_control.js PATH COMMAND...` sends one
// command and prints its reply (status 1 when the reply is an error); with no COMMAND it
// sends standard input's lines and prints every reply. Status 2 when nobody listens at PATH.
'use strict';
const net = require('net');

const [path, ...words] = process.argv.slice(2);
const socket = net.createConnection({ path });
socket.setEncoding('utf8');
socket.on('error', (e) => {
  console.error(`sim-control: no simulator takes commands on ${path} (${e.code || e.message}); ` +
    'is scripts/run.sh running, or pellar-sim started with --control PATH?');
  process.exit(2);
});

if (words.length > 0) {
  let reply = '';
  socket.on('connect', () => socket.write(words.join(' ') + '\n'));
  socket.on('data', (chunk) => {
    reply += chunk;
    const end = reply.indexOf('\n');
    if (end < 0) return;
    const line = reply.slice(0, end);
    console.log(line);
    socket.end();
    process.exitCode = line.startsWith('error: ') ? 1 : 0;
  });
  socket.on('end', () => { if (!reply.includes('\n')) process.exit(2); });
} else {
  socket.on('connect', () => process.stdin.pipe(socket));
  socket.pipe(process.stdout);
}

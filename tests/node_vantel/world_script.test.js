'use strict';
// The world's example script (examples/world/wall_stop.js) through torbank on the bus: it
// stops the simulated robot 20 cm from the arena's wall, measured from the simulator's pose.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Daemon, startGateway, requiredEnv, waitFor } = require('./support');

const ROOT = path.join(__dirname, '..', '..');

test('the wall-stop script stops the robot 20 cm from the wall', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'world-script-'));
  fs.writeFileSync(path.join(dir, 'aplay'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  const socket = path.join(dir, 'spi.sock');
  const stopped = [];
  t.after(async () => {
    for (const stop of stopped.reverse()) await stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  const gateway = await startGateway();
  stopped.push(() => gateway.stop());
  const sim = new Daemon(requiredEnv('PELLAR_SIM'), ['--socket', socket, '--world', path.join(ROOT, 'sim', 'worlds', 'arena.yaml')]);
  stopped.push(() => sim.stop());
  await sim.waitForOutput(/pellar-sim listening on/);
  const torbank = new Daemon(requiredEnv('TORBANK'), [], {
    env: { ...process.env, PELLAR_SPI_DEVICE: socket, PATH: `${dir}:${process.env.PATH}` },
  });
  stopped.push(() => torbank.stop());

  const script = new Daemon(process.execPath, [path.join(ROOT, 'examples', 'world', 'wall_stop.js')]);
  stopped.push(() => script.stop());
  let timer;
  const { code } = await Promise.race([
    script.exited,
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`the script did not end:\n${script.output}`)), 45000); }),
  ]).finally(() => clearTimeout(timer));
  assert.equal(code, 0, script.output);
  assert.match(script.output, /stopped 0\.\d+ m from the wall/);

  const before = sim.output.length;
  sim.child.stdin.write('get pose\n');
  await waitFor(() => /pose \S+ \S+ \S+\n/.test(sim.output.slice(before)), 3000, () => 'the pose');
  const [x, , heading] = /pose (\S+) (\S+) (\S+)\n/.exec(sim.output.slice(before)).slice(1).map(Number);
  // The ranger sits 9 cm ahead of the centre; the east wall is at x = 2.
  const gap = 2 - (x + 0.09 * Math.cos(heading));
  assert.ok(Math.abs(gap - 0.2) < 0.03, `stopped ${gap.toFixed(3)} m from the wall`);
});

'use strict';
// The road of one motor command: a script publishes it, torbank applies it to the simulated
// co-processor, and the new power comes back to the script in the robot state.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { NodeJSVantelNode } = require('node_vantel');
const { Daemon, waitFor, startGateway, requiredEnv } = require('./support');

test('a motor command from a script shows as motor 0 power 200 in a later robot state', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'node_vantel-'));
  // torbank may start the audio player for its battery alarm; never the real one in a test.
  fs.writeFileSync(path.join(dir, 'aplay'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  const socket = path.join(dir, 'spi.sock');
  const stopped = [];
  t.after(async () => {
    for (const stop of stopped.reverse()) await stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  const gateway = await startGateway();
  stopped.push(() => gateway.stop());
  const sim = new Daemon(requiredEnv('PELLAR_SIM'), ['--socket', socket]);
  stopped.push(() => sim.stop());
  await sim.waitForOutput(/pellar-sim listening on/);
  const torbank = new Daemon(requiredEnv('TORBANK'), [], {
    env: { ...process.env, PELLAR_SPI_DEVICE: socket, PATH: `${dir}:${process.env.PATH}` },
  });
  stopped.push(() => torbank.stop());

  const node = new NodeJSVantelNode();
  stopped.push(async () => node.stop());
  const powers = [];
  node.subscribe('robot/robot_states');
  node.set_callback((doc) => {
    assert.equal(doc.meta.topic, 'robot/robot_states');
    powers.push(doc.msg.motor_states.motor_state['0'].power);
  });
  assert.equal(node.start(), true);

  await waitFor(() => powers.length > 0, 5000, () => `robot states; torbank printed:\n${torbank.output}`);
  assert.equal(powers[0], 0);
  // Sent again until it lands: the command is forwarded once torbank's subscription is known.
  await waitFor(() => powers.includes(200) || !node.publish('robot/set_motor_state', { port: 0, power: 50 }),
                5000, () => `power 200 in the state; saw ${[...new Set(powers)]}; torbank printed:\n${torbank.output}`);
  sim.child.stdin.write('get motor 0\n');
  await sim.waitForOutput(/motor 0 mode 0 direction \d+ pwm 200 /);
});

'use strict';
// The road of one motor command: a script publishes it, torbank applies it to the simulated
// co-processor, and the new power comes back to the script in the robot state.
const test = require('node:test');
const assert = require('node:assert/strict');
const { NodeJSVantelNode } = require('node_vantel');
const { TestRobot, waitFor } = require('../support/robot');

test('a motor command from a script shows as motor 0 power 200 in a later robot state', async (t) => {
  const stopped = [];
  t.after(async () => {
    for (const stop of stopped.reverse()) await stop();
  });
  const robot = await TestRobot.start();
  stopped.push(() => robot.stop());
  const { torbank } = robot;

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
  assert.match(await robot.simCommand('get motor 0'), /motor 0 mode 0 direction \d+ pwm 200 /);
});

'use strict';
// The simulated world through the real FoxgloveClient: the pose as foxglove.PoseInFrame and
// foxglove.FrameTransform, the world as foxglove.SceneUpdate, each valid for its schema and
// following the simulator; placing the robot from a client, and refusals.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const Ajv = require('ajv');
const { waitFor } = require('../support/robot');
const { Robot } = require('./robot');
const { foxglove } = require('./clients');

const ARENA = path.join(__dirname, '..', '..', 'sim', 'worlds', 'arena.yaml');
const send = (fox, channel, json) => fox.client.sendMessage(channel, new TextEncoder().encode(JSON.stringify(json)));
const last = (fox, topic) => (fox.messages.get(topic) || []).slice(-1)[0];

test('Foxglove sees the simulated robot move in its world', async (t) => {
  const robot = await Robot.start({ world: ARENA });
  const closers = [() => robot.stop()];
  t.after(async () => { for (const close of closers.reverse()) await close(); });
  const fox = foxglove(robot.wsUrl);
  closers.push(() => fox.close());
  await fox.opened;
  const derived = { 'sim/robot_pose': 'foxglove.PoseInFrame', 'sim/tf': 'foxglove.FrameTransform', 'sim/scene': 'foxglove.SceneUpdate' };
  for (const topic of Object.keys(derived)) await fox.subscribe(topic);

  await t.test('each channel carries its well-known schema and documents valid for it', async () => {
    await waitFor(() => Object.keys(derived).every((topic) => fox.count(topic) >= 1) && fox.count('sim/robot_pose') >= 10,
      10000, () => 'poses, transforms and a scene');
    for (const [topic, name] of Object.entries(derived)) {
      const channel = fox.channels.get(topic);
      assert.equal(channel.schemaName, name);
      assert.equal(channel.schemaEncoding, 'jsonschema');
      const validate = new Ajv({ allErrors: true }).compile(JSON.parse(channel.schema));
      for (const { json, timestamp } of fox.messages.get(topic)) {
        assert.ok(validate(json), `${topic}: ${JSON.stringify(validate.errors)}`);
        assert.ok(timestamp > 0n);
      }
    }
    const { json: pose } = last(fox, 'sim/robot_pose');
    assert.equal(pose.frame_id, 'world');
    assert.deepEqual(pose.pose.position, { x: 0.5, y: 0.75, z: 0 });
    const { json: tf } = last(fox, 'sim/tf');
    assert.deepEqual([tf.parent_frame_id, tf.child_frame_id], ['world', 'robot']);
    const { json: scene } = last(fox, 'sim/scene');
    const byId = Object.fromEntries(scene.entities.map((e) => [e.id, e]));
    assert.equal(byId.walls.cubes.length, 4); // the arena's four walls
    assert.equal(byId.robot.frame_id, 'robot');
    assert.equal(byId.robot.cylinders[0].size.x, 0.18);
  });

  await t.test('a motor command moves the pose; a client places the robot and resets the world', async () => {
    const motor = fox.client.advertise({ topic: 'robot/set_motor_state', encoding: 'json', schemaName: 'cmd' });
    for (const port of [0, 1]) send(fox, motor, { port, direction: 2, power: 50 });
    await waitFor(() => last(fox, 'sim/robot_pose').json.pose.position.x > 0.6, 10000, () => 'the robot to drive ahead');
    for (const port of [0, 1]) send(fox, motor, { port, power: 0, stop: true });
    for (const port of [0, 1]) {
      await waitFor(async () => /pwm 0 .* velocity 0 /.test(await robot.simCommand(`get motor ${port}`)), 5000, () => `motor ${port} at rest`);
    }

    const place = fox.client.advertise({ topic: 'sim/place', encoding: 'json', schemaName: 'place' });
    send(fox, place, { x: 1, y: 1, heading: Math.PI / 2 });
    await waitFor(() => last(fox, 'sim/tf').json.translation.x === 1, 5000, () => 'the robot placed');
    const { rotation } = last(fox, 'sim/tf').json;
    assert.ok(Math.abs(rotation.z - Math.SQRT1_2) < 1e-6 && Math.abs(rotation.w - Math.SQRT1_2) < 1e-6);
    assert.equal(await robot.simCommand('get pose'), 'pose 1.0000 1.0000 1.5708');

    const reset = fox.client.advertise({ topic: 'sim/reset', encoding: 'json', schemaName: 'reset' });
    send(fox, reset, {});
    await waitFor(() => last(fox, 'sim/tf').json.translation.x === 0.5, 5000, () => 'the robot back at its start');
    assert.deepEqual(fox.status, []);
  });

  await t.test('bad places are refused with a status message', async () => {
    const place = fox.client.advertise({ topic: 'sim/place', encoding: 'json', schemaName: 'place' });
    for (const [doc, why] of [
      [{ x: 1, y: 1 }, /key heading must be a number/],
      [{ x: 1, y: 'a', heading: 0 }, /key y must be a number/],
      [{ x: 1, y: 1, heading: 0, z: 2 }, /key z is not a key of sim\/place/],
      [[1, 2, 3], /must be a JSON object/],
    ]) {
      const before = fox.status.length;
      send(fox, place, doc);
      await waitFor(() => fox.status.length > before, 5000, () => `a refusal of ${JSON.stringify(doc)}`);
      assert.match(fox.status[before].message, why);
    }
    assert.equal(await robot.simCommand('get pose'), 'pose 0.5000 0.7500 0.0000');
  });
});

'use strict';
// The bridge through the real FoxgloveClient: channels, schemas, stamps, publishing commands
// that move the simulated motor, and refusals that reach the client and never the bus.
const test = require('node:test');
const assert = require('node:assert/strict');
const Ajv = require('ajv');
const { spawnSync } = require('node:child_process');
const { waitFor, sleep, requiredEnv } = require('../support/robot');
const { Robot, BRIDGE } = require('./robot');
const { foxglove, busWatcher } = require('./clients');

test('a Foxglove client sees the robot and drives it', async (t) => {
  const robot = await Robot.start();
  const closers = [() => robot.stop()];
  t.after(async () => { for (const close of closers.reverse()) await close(); });
  const fox = foxglove(robot.wsUrl);
  closers.push(() => fox.close());
  await fox.opened;

  // The topics the bridge's node subscribes to, as `vantel list` shows them.
  const bridgeSubscriptions = () => {
    const list = spawnSync(requiredEnv('VANTEL_TOOL'), ['list'], { encoding: 'utf8', timeout: 10000 }).stdout;
    const entry = list.split(/\n(?=\S)/).find((block) => block.includes('vantel-bridge/'));
    return /subscribes: (.*)/.exec(entry)[1].split(' ');
  };

  await t.test('the bridge takes a topic from the bus only while a client subscribes to it', async () => {
    await waitFor(() => fox.channels.has('robot/robot_states'), 5000, () => 'the state channel');
    assert.ok(!bridgeSubscriptions().includes('robot/robot_states'));
    await fox.subscribe('robot/robot_states');
    await waitFor(() => bridgeSubscriptions().includes('robot/robot_states'), 5000, () => 'the bridge to subscribe');
  });

  await t.test('every state document matches the advertised schema, stamped by its packet on the wall clock', async () => {
    const channel = fox.channels.get('robot/robot_states');
    assert.equal(channel.encoding, 'json');
    assert.equal(channel.schemaEncoding, 'jsonschema');
    const validate = new Ajv({ allErrors: true }).compile(JSON.parse(channel.schema));
    await waitFor(() => fox.count('robot/robot_states') >= 20, 5000, () => 'twenty states');
    let lastSeq = 0;
    for (const { timestamp, json } of fox.messages.get('robot/robot_states')) {
      assert.ok(validate(json), JSON.stringify(validate.errors));
      assert.ok(json.seq > lastSeq, 'in order');
      lastSeq = json.seq;
      // On the wall clock, as recordings are: within a few seconds of now, not near 1970.
      const gap = Number(BigInt(Date.now()) * 1000000n - timestamp) / 1e9;
      assert.ok(Math.abs(gap) < 10, `stamped ${gap} s before now`);
    }
    // The full schema is strict: a document with a missing key or a stray one fails it.
    const sample = structuredClone(fox.messages.get('robot/robot_states')[0].json);
    delete sample.imu_state.gyro_state.z;
    assert.equal(validate(sample), false);
    assert.equal(validate({ ...fox.messages.get('robot/robot_states')[0].json, extra: 1 }), false);
  });

  await t.test('a motor command moves simulated motor 1', async () => {
    const motor = fox.client.advertise({ topic: 'robot/set_motor_state', encoding: 'json', schemaName: 'cmd' });
    fox.client.sendMessage(motor, new TextEncoder().encode(JSON.stringify({ port: 1, direction: 2, power: 60 })));
    await waitFor(async () => /pwm 240 /.test(await robot.simCommand('get motor 1')), 5000, () => 'motor 1 at PWM 240');
    const positions = () => fox.messages.get('robot/robot_states').slice(-1)[0].json.motor_states.motor_state[1].position;
    const start = positions();
    await waitFor(() => positions() > start + 10, 5000, () => `motor 1 position to rise from ${start}`);
    fox.client.sendMessage(motor, new TextEncoder().encode(JSON.stringify({ port: 1, power: 0, stop: true })));
    await waitFor(async () => /pwm 0 /.test(await robot.simCommand('get motor 1')), 5000, () => 'motor 1 off');
    assert.deepEqual(fox.status, []);
  });

  await t.test('a whole number reaches torbank as the double its threshold needs', async () => {
    await fox.subscribe('torbank/torbank_state');
    const settings = fox.client.advertise({ topic: 'torbank/set_torbank_state', encoding: 'json', schemaName: 'cmd' });
    fox.client.sendMessage(settings, new TextEncoder().encode(JSON.stringify({ low_voltage_threshold: 6 })));
    const threshold = () => (fox.messages.get('torbank/torbank_state') || []).slice(-1).map((m) => m.json.low_voltage_threshold)[0];
    await waitFor(() => threshold() === 6, 5000, () => `threshold 6; torbank printed:\n${robot.torbank.output}`);
    assert.deepEqual(fox.status, []);
  });

  await t.test('refused publishes get a status message and never reach the bus', async () => {
    const watcher = busWatcher(['robot/robot_states', 'robot/set_motor_state', 'robot/set_servo_state']);
    closers.push(() => watcher.stop());
    await waitFor(() => watcher.docs.length > 5, 5000, () => 'the watcher to get states');
    const state = fox.client.advertise({ topic: 'robot/robot_states', encoding: 'json', schemaName: 'x' });
    const motor = fox.client.advertise({ topic: 'robot/set_motor_state', encoding: 'json', schemaName: 'cmd' });
    const servo = fox.client.advertise({ topic: 'robot/set_servo_state', encoding: 'json', schemaName: 'cmd' });
    await waitFor(() => fox.status.length >= 1, 3000, () => 'a status for advertising robot/robot_states');
    assert.match(fox.status[0].message, /Publishing on "robot\/robot_states" is not allowed/);
    const send = (channel, text) => fox.client.sendMessage(channel, new TextEncoder().encode(text));
    const refusals = [
      [state, JSON.stringify({ seq: -7, forged: true }), /not allowed/],
      [motor, JSON.stringify({ power: 50 }), /required key port not found/],
      [motor, JSON.stringify({ port: 1, power: 50.5 }), /key power has the wrong type/],
      [motor, JSON.stringify({ port: 1, power: '50' }), /key power has the wrong type/],
      [motor, JSON.stringify({ port: 4, power: 50 }), /key port is out of range/],
      [motor, JSON.stringify({ port: 1, stop: 1 }), /key stop has the wrong type/],
      [motor, JSON.stringify({ port: 1, pwr: 50 }), /key pwr is not a key/],
      [motor, JSON.stringify([1, 2]), /must be a JSON object/],
      [motor, '{"port": 1,', /not JSON/],
      [servo, JSON.stringify({ port: 0, position: -1 }), /key position is out of range/],
      [motor, JSON.stringify({ port: 0, velocity_goal: 40000 }), /key velocity_goal is out of range/],
    ];
    for (const [channel, text, expected] of refusals) {
      const before = fox.status.length;
      send(channel, text);
      await waitFor(() => fox.status.length > before, 3000, () => `a status for ${text}`);
      assert.match(fox.status[before].message, expected, text);
      assert.equal(fox.status[before].level, 2);
    }
    await sleep(300);
    assert.ok(!watcher.docs.some((d) => d.meta.topic !== 'robot/robot_states'), 'no command reached the bus');
    assert.ok(!watcher.docs.some((d) => d.msg.forged !== undefined), 'no forged state reached the bus');
    assert.match(await robot.simCommand('get motor 1'), /pwm 0 /);
  });

  await t.test('the motor and servo a client drove go off when it leaves, with one robot/stop', async () => {
    const watcher = busWatcher(['robot/stop', 'robot/set_motor_state', 'robot/set_servo_state']);
    closers.push(() => watcher.stop());
    const other = foxglove(robot.wsUrl);
    await other.opened;
    const motor = other.client.advertise({ topic: 'robot/set_motor_state', encoding: 'json', schemaName: 'cmd' });
    const servo = other.client.advertise({ topic: 'robot/set_servo_state', encoding: 'json', schemaName: 'cmd' });
    other.client.sendMessage(motor, new TextEncoder().encode(JSON.stringify({ port: 2, direction: 2, power: 30 })));
    other.client.sendMessage(servo, new TextEncoder().encode(JSON.stringify({ port: 3, position: 500, enabled: true })));
    await waitFor(async () => /pwm 120 /.test(await robot.simCommand('get motor 2')), 5000, () => 'motor 2 driven');
    await waitFor(async () => /enabled 1 /.test(await robot.simCommand('get servo 3')), 5000, () => 'servo 3 on');
    other.close();
    await waitFor(async () => /pwm 0 /.test(await robot.simCommand('get motor 2')), 5000, () => 'motor 2 off');
    await waitFor(async () => /enabled 0 /.test(await robot.simCommand('get servo 3')), 5000, () => 'servo 3 off');
    assert.match(robot.bridge.output, /left: stopped the robot \(it drove motors 2; servos 3\)/);
    const stops = watcher.docs.filter((d) => d.meta.topic === 'robot/stop');
    assert.equal(stops.length, 1);
    assert.equal(watcher.docs.slice(watcher.docs.indexOf(stops[0]) + 1).length, 0, 'no per-port stop after it');
  });

  await t.test('a topic of another node is advertised with a schema from its first document, and goes with it', async () => {
    const other = busWatcher([]);
    const timer = setInterval(() => other.node.publish('lab/probe', { n: 1, label: 'x', nested: { on: true } }), 20);
    try {
      await fox.subscribe('lab/probe');
      const schema = JSON.parse(fox.channels.get('lab/probe').schema);
      assert.deepEqual(schema.properties.nested, { type: 'object', properties: { on: { type: 'boolean' } } });
      await waitFor(() => fox.count('lab/probe') > 0, 5000, () => 'a lab/probe message');
      assert.deepEqual(fox.messages.get('lab/probe')[0].json, { n: 1, label: 'x', nested: { on: true } });
    } finally {
      clearInterval(timer);
      other.stop();
    }
    await waitFor(() => !fox.channels.has('lab/probe'), 5000, () => 'lab/probe to be unadvertised');
  });
});

test('without a gateway the bridge says what the vantel tool says', () => {
  const bridge = spawnSync(process.execPath, [BRIDGE], { encoding: 'utf8', timeout: 20000 });
  const tool = spawnSync(requiredEnv('VANTEL_TOOL'), ['list'], { encoding: 'utf8', timeout: 20000 });
  assert.equal(tool.status, 1);
  assert.equal(bridge.status, 1);
  assert.equal(tool.stderr, 'Could not connect to the vantel gateway\n');
  assert.equal(bridge.stderr, `vantel-bridge: ${tool.stderr}`);
});

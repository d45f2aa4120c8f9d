'use strict';
// The emergency stop and pellar-run: a press of the button (pellar-estop reading a FIFO as
// its input device) stops a program the runner started; while "robot/estop" says engaged,
// Run is refused and a running program is stopped; once it says released, Run works again.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { NodeJSVantelNode } = require('node_vantel');
const { Daemon, sleep, waitFor, requiredEnv } = require('../support/robot');
const { Runner, robotStill, driving, startAll } = require('./fixture');

// One key record as this platform's input_event: time, type EV_KEY (1), a code, the value
// (1 a press, 0 a release).
function keyRecord(value) {
  const record = Buffer.alloc(24);
  record.writeUInt16LE(1, 16);
  record.writeUInt16LE(0x74, 18);
  record.writeInt32LE(value, 20);
  return record;
}

test('the emergency stop and pellar-run', async (t) => {
  const robot = await startAll();
  const closers = [() => robot.stop()];
  t.after(async () => { for (const close of closers.reverse()) await close(); });
  const runner = await Runner.start(robot);
  closers.push(() => runner.stop());
  runner.write('forever.c', driving('for (;;) usleep(10000);'));
  // A test publisher of the monitor's state topic.
  const node = new NodeJSVantelNode();
  node.start();
  closers.push(() => node.stop());
  const publish = (engaged) => node.publish('robot/estop', { engaged, since: engaged ? Date.now() / 1000 : 0 });
  const estopIs = async (engaged) => (await runner.call('GET', 'state')).estop.engaged === engaged;
  const publishUntil = (engaged) => waitFor(async () => { publish(engaged); return estopIs(engaged); }, 10000,
    () => `the runner to hear engaged ${engaged}`);

  runner.write('forever.js', `const { NodeJSVantelNode } = require('node_vantel');
const node = new NodeJSVantelNode();
node.start();
node.publish('robot/set_motor_state', { port: 1, power: 60, direction: 2 });
console.log('driving');
setInterval(() => {}, 1000);
`);

  await t.test('a press stops a C program and a script the runner started, and the robot stands still', async () => {
    const device = path.join(robot.runDir, 'estop-device');
    execFileSync('mkfifo', [device]);
    // Read-write, so that neither side blocks in open and the monitor never sees the end.
    const writer = fs.openSync(device, 'r+');
    closers.push(() => fs.closeSync(writer));
    // A latch of its own: the machine's state file is no test's to write.
    const latch = ['--state-file', path.join(robot.runDir, 'estop-latch')];
    const monitor = new Daemon(requiredEnv('PELLAR_ESTOP'), ['--grace-ms', '500', ...latch], {
      env: { ...process.env, PELLAR_ESTOP_DEVICE: device, PELLAR_SPI_DEVICE: path.join(robot.dir, 'spi.sock') },
    });
    closers.push(() => monitor.stop());
    await monitor.waitForOutput(/Monitoring/);
    for (const name of ['forever.c', 'forever.js']) {
      // A latching monitor may still say engaged from the press before; this test is the reset.
      await publishUntil(false);
      const started = await runner.call('POST', `run/${name}`);
      await runner.waitOutput(started.id, /driving/);
      // The monitor finds the program by its name once it has started.
      fs.writeSync(writer, keyRecord(1));
      const record = await runner.waitEnded(started.id);
      assert.equal(record.signal, 'SIGINT', name);
      // "stopped" when the runner has heard a latching monitor say engaged first.
      assert.ok(['killed', 'stopped'].includes(record.status), record.status);
      await waitFor(() => robotStill(robot), 5000, () => `the robot still after the press stopped ${name}`);
      // A monitor that latches says so on the bus, and then no program starts until a reset.
      if ((await runner.call('GET', 'state')).estop.engaged) {
        assert.match(await runner.refusal('POST', `run/${name}`), /the emergency stop is engaged/);
      }
      fs.writeSync(writer, keyRecord(0));
      node.publish('robot/estop_reset', {});
      // A latching monitor's next state (once a second) follows the reset.
      await sleep(1200);
    }
    await monitor.stop();
  });

  await t.test('while robot/estop says engaged, Run is refused and a running program stops', async () => {
    // A latching monitor may have left it engaged; this test speaks for the button from here.
    await waitFor(async () => { publish(false); return estopIs(false); }, 10000, () => 'the runner to hear a release');
    const started = await runner.call('POST', 'run/forever.c');
    await runner.waitOutput(started.id, /driving/);
    // The runner may join the bus after this node: publish until it has heard.
    await waitFor(async () => { publish(true); return estopIs(true); }, 10000, () => 'the runner to hear the engaged stop');
    const record = await runner.waitEnded(started.id);
    assert.equal(record.stoppedBy, 'emergency stop');
    assert.match(await runner.refusal('POST', 'run/forever.c'), /the emergency stop is engaged/);
    assert.match(runner.daemon.output, /the emergency stop is engaged: no program starts/);

    await waitFor(async () => { publish(false); return estopIs(false); }, 10000, () => 'the runner to hear the release');
    const again = await runner.call('POST', 'run/forever.c');
    assert.equal(again.status, 'running');
    await runner.call('POST', 'stop');
    await waitFor(() => robotStill(robot), 5000, () => 'the robot still');
  });
});

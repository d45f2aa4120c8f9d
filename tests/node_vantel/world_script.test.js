'use strict';
// The world's example scripts (examples/world/*.js) through torbank on the bus, each in its
// shipped world, with the goal checked from the simulator's own pose.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Daemon, TestRobot, sleep } = require('../support/robot');

const ROOT = path.join(__dirname, '..', '..');

// The test robot in `world`; `stopped` collects what to stop.
async function robotIn(world, stopped) {
  const robot = await TestRobot.start({ world: path.join(ROOT, 'sim', 'worlds', `${world}.yaml`) });
  stopped.push(() => robot.stop());
  return {
    async pose() {
      const reply = await robot.simCommand('get pose');
      const [x, y, heading] = /^pose (\S+) (\S+) (\S+)$/.exec(reply).slice(1).map(Number);
      return { x, y, heading };
    },
  };
}

// Runs the script to its end while `watch` is called about every 20 ms; resolves with its output.
async function run(script, watch = async () => {}) {
  const child = new Daemon(process.execPath, [path.join(ROOT, 'examples', 'world', script)]);
  let ended = null;
  child.exited.then((status) => { ended = status; });
  const deadline = Date.now() + 120000;
  while (ended === null && Date.now() < deadline) {
    await watch();
    await sleep(20);
  }
  if (ended === null) {
    await child.stop();
    throw new Error(`${script} did not end:\n${child.output}`);
  }
  assert.equal(ended.code, 0, child.output);
  return child.output;
}

test('the example scripts reach their goals', async (t) => {
  const stopped = [];
  t.afterEach(async () => { for (const stop of stopped.reverse()) await stop(); stopped.length = 0; });

  await t.test('wall_stop.js stops 20 cm from the wall', async () => {
    const robot = await robotIn('arena', stopped);
    assert.match(await run('wall_stop.js'), /stopped 0\.\d+ m from the wall/);
    const { x, heading } = await robot.pose();
    // The ranger sits 9 cm ahead of the centre; the east wall is at x = 2.
    const gap = 2 - (x + 0.09 * Math.cos(heading));
    assert.ok(Math.abs(gap - 0.2) < 0.03, `stopped ${gap.toFixed(3)} m from the wall`);
  });

  await t.test('gyro_turn.js turns 90 degrees', async () => {
    const robot = await robotIn('arena', stopped);
    assert.match(await run('gyro_turn.js'), /turned \d+\.\d degrees/);
    await sleep(300);
    const degrees = ((await robot.pose()).heading * 180) / Math.PI;
    assert.ok(Math.abs(degrees - 90) < 3, `turned ${degrees.toFixed(1)} degrees`);
  });

  await t.test('line_follow.js runs one lap on the line', async () => {
    const robot = await robotIn('track', stopped);
    // On the line, as for the C program: the track's centreline lies between the floor
    // sensors (8 cm ahead, 1.5 cm to either side) or under one; the loop's straights run
    // along y = 0.5 and y = 1.3 from x = 0.8 to 1.7, its ends are half circles of 0.4 m.
    const fromLine = ({ x, y }) => {
      const cx = Math.min(Math.max(x, 0.8), 1.7);
      return Math.abs(Math.hypot(x - cx, y - 0.9) - 0.4);
    };
    let turned = 0;
    let previous = 0;
    let offSince = null;
    let longestOff = 0;
    await run('line_follow.js', async () => {
      const p = await robot.pose();
      turned += Math.atan2(Math.sin(p.heading - previous), Math.cos(p.heading - previous));
      previous = p.heading;
      const off = fromLine({ x: p.x + 0.08 * Math.cos(p.heading), y: p.y + 0.08 * Math.sin(p.heading) }) > 0.015 + 0.0125;
      if (off && offSince === null) offSince = Date.now();
      if (!off) offSince = null;
      if (offSince !== null) longestOff = Math.max(longestOff, Date.now() - offSince);
    });
    assert.ok(longestOff < 500, `off the line for ${longestOff} ms`);
    assert.ok(turned > 2 * Math.PI - 0.2 && turned < 2 * Math.PI + 0.3, `turned ${turned.toFixed(2)} rad`);
  });
});

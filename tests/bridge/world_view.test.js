'use strict';
// The dashboard's world view in a real browser (the system's chromium, headless): the robot
// drawn on the canvas moves after a motor command, a drag places it, the reset button puts it
// back; and a screenshot of the view on the way.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { waitFor } = require('../support/robot');
const { openBrowser } = require('./browser');
const { Robot } = require('./robot');

const MAZE = path.join(__dirname, '..', '..', 'sim', 'worlds', 'maze.yaml');

test('the world view shows the robot moving and places it where it is dragged', async (t) => {
  const robot = await Robot.start({ world: MAZE });
  const closers = [() => robot.stop()];
  t.after(async () => { for (const close of closers.reverse()) await close(); });
  const { page, problems } = await openBrowser(robot.dir, closers);
  await page.setViewportSize({ width: 1400, height: 1000 });
  await page.goto(robot.pageUrl);
  const canvas = page.locator('#world-canvas');
  // Where the page drew the robot (canvas pixels), and the colour of the canvas there.
  const drawn = () => page.evaluate(() => {
    const c = document.getElementById('world-canvas');
    if (!c.dataset.robot) return null;
    const [x, y] = c.dataset.robot.split(',').map(Number);
    const [r, g, b] = c.getContext('2d').getImageData(Math.round(x) - 4, Math.round(y) + 4, 1, 1).data;
    return { x, y, colour: [r, g, b], width: c.width, height: c.height };
  });

  await t.test('the robot drawn where the simulator has it moves after a motor command', async () => {
    await waitFor(async () => (await drawn()) !== null, 10000, () => 'the robot on the canvas');
    const start = await drawn();
    assert.deepEqual(start.colour, [37, 99, 235]); // the robot's blue, drawn there
    // The maze is 2 m square; the robot starts at (0.25, 0.25) facing +y, up the page.
    assert.ok(Math.abs(start.x - 0.25 * start.width / 2) < 2 && Math.abs(start.y - (start.height - 0.25 * start.height / 2)) < 2, JSON.stringify(start));
    for (const port of [0, 1]) {
      await page.fill(`#motor-${port}-power-input`, '60');
      await page.click(`#motor-${port}-go`);
    }
    await waitFor(async () => (await drawn()).y < start.y - 20, 10000, () => 'the robot to move up the canvas');
    // A little more of the path, for the picture.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    await page.locator('#world-card').screenshot({ path: process.env.WORLD_SCREENSHOT || path.join(robot.dir, 'world.png') });
    for (const port of [0, 1]) await page.click(`#motor-${port}-off`);
    await waitFor(async () => /velocity 0 /.test(await robot.simCommand('get motor 1')), 5000, () => 'the wheels at rest');
  });

  await t.test('dragging the robot places it, reset puts it back', async () => {
    await canvas.scrollIntoViewIfNeeded();
    const from = await drawn();
    const box = await canvas.boundingBox();
    const k = box.width / from.width;
    await page.mouse.move(box.x + from.x * k, box.y + from.y * k);
    await page.mouse.down();
    // Into the next corridor: (0.75, 0.25) m.
    const to = { x: 0.75 * from.width / 2, y: from.height - 0.25 * from.height / 2 };
    await page.mouse.move(box.x + to.x * k, box.y + to.y * k, { steps: 8 });
    await page.mouse.up();
    await waitFor(async () => /^pose 0\.7[45]\d\d 0\.2[45]\d\d /.test(await robot.simCommand('get pose')), 5000,
      async () => `the robot placed at (0.75, 0.25); the page says "${await page.locator('#world-status').textContent()}"`);
    await waitFor(async () => Math.abs((await drawn()).x - to.x) < 2, 5000, () => 'the robot drawn where it was dropped');
    await page.click('#world-reset');
    await waitFor(async () => (await robot.simCommand('get pose')) === 'pose 0.2500 0.2500 1.5708', 5000, () => 'the start pose');
  });

  assert.deepEqual(problems, []);
});

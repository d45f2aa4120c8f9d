'use strict';
// The dashboard in a real browser (the system's chromium, headless) against the live system:
// the simulator's battery on the page, a change in the simulator shown within 1 s, the motor
// control moving simulated motor 1, STOP turning it off; and a screenshot.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { waitFor } = require('../support/robot');
const { Robot } = require('./robot');
const { openBrowser } = require('./browser');

test('the dashboard shows the robot and drives it', async (t) => {
  const robot = await Robot.start();
  const closers = [() => robot.stop()];
  t.after(async () => { for (const close of closers.reverse()) await close(); });
  const { page, problems } = await openBrowser(robot.dir, closers);
  page.on('requestfailed', (r) => problems.push(`${r.url()} ${r.failure().errorText}`));
  await page.setViewportSize({ width: 1400, height: 1250 });
  await page.goto(robot.pageUrl);
  const text = (id) => page.locator(`#${id}`).textContent();

  await t.test('battery voltage, and a change made in the simulator within 1 s', async () => {
    await waitFor(async () => (await text('battery')) !== '-', 10000, () => 'a battery voltage on the page');
    // 818 raw is about 7.4 V, the simulator's start value.
    assert.equal(await text('battery'), '7.40');
    assert.equal(await text('connection'), 'connected');
    assert.equal(await robot.simCommand('set battery 900'), 'ok');
    const changed = Date.now();
    await page.waitForFunction(() => document.getElementById('battery-raw').textContent === '900', null, { timeout: 5000 });
    const took = Date.now() - changed;
    assert.ok(took < 1000, `the change took ${took} ms to show`);
    assert.notEqual(await text('battery'), '7.40');
  });

  await t.test('the motor control moves motor 1, STOP turns it off', async () => {
    await page.fill('#motor-1-power-input', '80');
    await page.click('#motor-1-go');
    await waitFor(async () => /direction 2 pwm 320 /.test(await robot.simCommand('get motor 1')), 5000, () => 'motor 1 driven');
    const start = Number(await text('motor-1-position'));
    await waitFor(async () => Number(await text('motor-1-position')) > start + 20, 5000, () => `motor 1 position to rise from ${start}`);
    // The picture shows the inspector too, plotting motor 1's position from the tree.
    await page.selectOption('#inspector-topic', 'robot/robot_states');
    const position = page.locator('#inspector-tree [data-path="motor_states.motor_state.1.position"]');
    await position.waitFor({ state: 'attached', timeout: 5000 });
    await position.evaluate((leaf) => { for (let d = leaf.closest('details'); d; d = d.parentElement.closest('details')) d.open = true; });
    await position.click();
    // Let the plots gather a few seconds of the motor's travel for the screenshot.
    await new Promise((resolve) => setTimeout(resolve, 2500));
    // A window as tall as the page, so the picture has every panel under the header.
    await page.setViewportSize({ width: 1400, height: await page.evaluate(() => document.documentElement.scrollHeight) });
    await page.screenshot({ path: process.env.BRIDGE_SCREENSHOT || path.join(robot.dir, 'dashboard.png') });
    await page.setViewportSize({ width: 1400, height: 1250 });
    await page.click('#stop');
    await waitFor(async () => (await text('motor-1-pwm')) === '0', 5000, () => 'PWM 0 on the page');
    assert.match(await robot.simCommand('get motor 1'), /pwm 0 /);
    const stopped = Number(await text('motor-1-position'));
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(Number(await text('motor-1-position')), stopped, 'motor 1 no longer moves');
    assert.match(await robot.simCommand('get servo 0'), /enabled 0 /);
  });

  assert.deepEqual(problems, []);
});

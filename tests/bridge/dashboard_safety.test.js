'use strict';
// The dashboard's ways of keeping the robot safe, in a real browser (the system's chromium,
// headless) against the live system: what it drives it drives under a lease that stops the
// motor when the page freezes, STOP is one robot/stop, and the latched emergency stop is shown
// with a reset behind a confirmation.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { waitFor, sleep } = require('../support/robot');
const { Robot } = require('./robot');
const { launchOptions } = require('./browser');
const { busWatcher } = require('./clients');

test('the dashboard drives under leases, stops in one command and shows the emergency stop', async (t) => {
  const robot = await Robot.start();
  const closers = [() => robot.stop()];
  t.after(async () => { for (const close of closers.reverse()) await close(); });
  const browser = await chromium.launchPersistentContext(fs.mkdtempSync(path.join(robot.dir, 'profile-')), launchOptions());
  closers.push(() => browser.close());
  const watcher = busWatcher(['robot/stop', 'robot/set_motor_state', 'robot/set_servo_state', 'robot/estop_reset']);
  closers.push(() => watcher.stop());
  const open = async () => {
    const page = await browser.newPage();
    await page.goto(robot.pageUrl);
    await waitFor(async () => (await page.locator('#connection').textContent()) === 'connected', 10000, () => 'the page to connect');
    return page;
  };
  const motor = async (port) => robot.simCommand(`get motor ${port}`);

  await t.test('a driven motor runs on while the page renews its lease, and stops once the page freezes', async () => {
    const page = await open();
    await page.click('#motor-1-go');
    await waitFor(async () => /direction 2 pwm 200 /.test(await motor(1)), 5000, () => 'motor 1 driven');
    const leased = watcher.docs.filter((d) => d.meta.topic === 'robot/set_motor_state');
    assert.ok(leased.length > 0 && leased.every((d) => d.msg.lease_ms === 1000), JSON.stringify(leased.map((d) => d.msg)));
    // Three leases long: only renewals keep it running.
    await sleep(3000);
    assert.match(await motor(1), /pwm 200 /);
    assert.doesNotMatch(robot.torbank.output, /lease of motor 1 ran out/);
    // A frozen tab runs none of its script, but keeps its connection: only the lease can stop
    // the motor. The debugger's pause freezes it so.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Debugger.enable');
    await cdp.send('Debugger.pause');
    await waitFor(() => /lease of motor 1 ran out/.test(robot.torbank.output), 5000, () => 'the lease to run out');
    assert.match(await motor(1), /pwm 0 /);
    await cdp.send('Debugger.resume');
    await page.close();
  });

  await t.test('STOP is one robot/stop, and nothing is renewed after it', async () => {
    const page = await open();
    await page.click('#motor-0-go');
    await page.click('#motor-3-go');
    await page.click('#servo-2-on');
    await waitFor(async () => /pwm 200 /.test(await motor(3)) && /enabled 1 /.test(await robot.simCommand('get servo 2')),
      5000, () => 'motors 0 and 3 and servo 2 driven');
    const before = watcher.docs.length;
    await page.click('#stop');
    await waitFor(() => watcher.docs.slice(before).some((d) => d.meta.topic === 'robot/stop'), 5000, () => 'the stop');
    await waitFor(async () => /pwm 0 /.test(await motor(0)) && /pwm 0 /.test(await motor(3)), 5000, () => 'the motors off');
    assert.match(await robot.simCommand('get servo 2'), /enabled 0 /);
    await sleep(1000);
    // Renewals sent before the click may arrive after it was noted; after the stop, nothing.
    const seen = watcher.docs.slice(before).map((d) => `${d.meta.topic} ${JSON.stringify(d.msg)}`);
    assert.deepEqual(seen.slice(seen.indexOf('robot/stop {}')), ['robot/stop {}']);
    // What it drove it stopped itself: its leaving stops nothing more.
    const stopsBefore = watcher.docs.filter((d) => d.meta.topic === 'robot/stop').length;
    await page.close();
    await sleep(500);
    assert.equal(watcher.docs.filter((d) => d.meta.topic === 'robot/stop').length, stopsBefore);
  });

  await t.test('an engaged emergency stop shows, and its reset asks first', async () => {
    const page = await open();
    const since = Date.now() / 1000;
    const timer = setInterval(() => watcher.node.publish('robot/estop', { engaged: true, since }), 100);
    closers.push(() => clearInterval(timer));
    await page.waitForSelector('#estop.engaged', { timeout: 10000 });
    assert.match(await page.locator('#estop-state').textContent(), /EMERGENCY STOP ENGAGED/);
    // Declined: nothing published.
    page.once('dialog', (dialog) => dialog.dismiss());
    await page.click('#estop-reset');
    await sleep(300);
    assert.ok(!watcher.docs.some((d) => d.meta.topic === 'robot/estop_reset'));
    page.once('dialog', (dialog) => dialog.accept());
    await page.click('#estop-reset');
    await waitFor(() => watcher.docs.some((d) => d.meta.topic === 'robot/estop_reset'), 5000, () => 'the reset');
    clearInterval(timer);
    watcher.node.publish('robot/estop', { engaged: false, since: 0 });
    await page.waitForSelector('#estop:not(.engaged)', { timeout: 5000 });
    await page.close();
  });
});

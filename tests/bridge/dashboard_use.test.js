'use strict';
// The dashboard as people use it, in the system's chromium: charts whose axis labels are
// whole, a page that fits a phone with STOP always on screen, unique element ids and a
// favicon, plots exported as CSV, the log pane, the topic inspector, and a truthful badge when
// torbank or the gateway is gone.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { waitFor, startGateway } = require('../support/robot');
const { Robot } = require('./robot');
const { busWatcher } = require('./clients');
const { openBrowser } = require('./browser');

// Per chart canvas: how many pixels are drawn in its two leftmost and two rightmost pixel
// columns (a label cut at the edge), and whether its y axis has any label pixels at all.
function edges() {
  return [...document.querySelectorAll('#plots canvas')].map((canvas) => {
    const ctx = canvas.getContext('2d');
    const alpha = (x, width) => {
      const { data } = ctx.getImageData(x, 0, width, canvas.height);
      let n = 0;
      for (let i = 3; i < data.length; i += 4) if (data[i] > 0) n += 1;
      return n;
    };
    return { left: alpha(0, 2), right: alpha(canvas.width - 2, 2), labels: alpha(0, Math.round(40 * devicePixelRatio)) };
  });
}

function assertWhole(charts) {
  assert.equal(charts.length, 4);
  for (const [i, { left, right, labels }] of charts.entries()) {
    assert.ok(labels > 0, `chart ${i} has y-axis labels`);
    assert.equal(left, 0, `chart ${i} draws at its left edge: a label is cut`);
    assert.equal(right, 0, `chart ${i} draws at its right edge: a label is cut`);
  }
}

test('the dashboard in everyday use', async (t) => {
  const robot = await Robot.start();
  const closers = [() => robot.stop()];
  t.after(async () => { for (const close of closers.reverse()) await close(); });
  const { page, problems } = await openBrowser(robot.dir, closers, { acceptDownloads: true });
  // Without a runner in this test the Programs panel's requests answer 502, as they should.
  page.on('response', (r) => {
    if (r.status() >= 400 && !r.url().includes('/programs/api/')) problems.push(`${r.url()} answered ${r.status()}`);
  });
  await page.setViewportSize({ width: 1400, height: 1000 });
  await page.goto(robot.pageUrl);
  const text = (id) => page.locator(`#${id}`).textContent();
  await waitFor(async () => (await text('connection')) === 'connected', 10000, () => 'the page connected');

  await t.test('element ids are unique and the favicon is served', async () => {
    const repeated = await page.evaluate(() => {
      const seen = new Map();
      document.querySelectorAll('[id]').forEach((e) => seen.set(e.id, (seen.get(e.id) || 0) + 1));
      return [...seen].filter(([, n]) => n > 1).map(([id]) => id);
    });
    assert.deepEqual(repeated, []);
    const icon = await page.evaluate(async () => { const r = await fetch('/favicon.ico'); return [r.status, r.headers.get('content-type')]; });
    assert.deepEqual(icon, [200, 'image/svg+xml']);
  });

  await t.test('y-axis labels are whole: five-digit and negative values', async () => {
    // The board reads the input shifted: 60000 set shows about 15000.
    assert.equal(await robot.simCommand('set analog 0 60000'), 'ok');
    // Motor 2 backward, for negative positions in four digits and more.
    await page.fill('#motor-2-power-input', '100');
    await page.selectOption('#motor-2-direction-input', '1');
    await page.click('#motor-2-go');
    await waitFor(async () => Number(await text('motor-2-position')) < -1000, 15000, () => 'motor 2 below -1000');
    await page.click('#stop');
    await waitFor(async () => Number(await text('analog-0')) >= 10000, 5000, () => 'analog 0 in five digits');
    await new Promise((resolve) => setTimeout(resolve, 500)); // a redraw of the charts
    assertWhole(await page.evaluate(edges));
  });

  await t.test('time labels are whole with a tick on either edge of the plots', async () => {
    // A clock of the page's own, paused between frames, records a state 40 ms before a whole
    // minute (the first tick, on the left edge, carries the date) and the last one 30 ms after
    // midnight (the last tick, on the right edge, carries the new day).
    const midnight = Date.UTC(2027, 0, 5);
    const { browser, page: paused } = await openBrowser(robot.dir, closers, { timezoneId: 'UTC' });
    await paused.clock.install({ time: midnight - 3600e3 });
    await paused.setViewportSize({ width: 1400, height: 1000 });
    await paused.goto(robot.pageUrl);
    await waitFor(async () => (await paused.locator('#connection').textContent()) === 'connected', 10000, () => 'the page connected');
    for (const at of [midnight - 20040, midnight - 15000, midnight - 10000, midnight - 5000, midnight + 30]) {
      const seq = await paused.locator('#seq').textContent();
      await new Promise((resolve) => setTimeout(resolve, 500)); // a new state on the socket
      await paused.clock.pauseAt(at);
      await paused.clock.runFor(10); // a frame: the state recorded at `at`
      assert.notEqual(await paused.locator('#seq').textContent(), seq, `a state recorded at ${at}`);
    }
    assertWhole(await paused.evaluate(edges));
    await browser.close();
  });

  await t.test('the plots export their last 30 s as CSV', async () => {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#plots-csv')]);
    const file = path.join(robot.dir, 'plots.csv');
    await download.saveAs(file);
    const lines = fs.readFileSync(file, 'utf8').trim().split('\n');
    const header = lines[0].split(',');
    assert.equal(header[0], 'time');
    assert.ok(header.includes('Analog: a0') && header.includes('Motor positions: m2'), header.join(','));
    assert.ok(lines.length > 20, `${lines.length} lines`);
    const last = lines[lines.length - 1].split(',');
    assert.equal(last[header.indexOf('Analog: a0')], await text('analog-0'));
    assert.ok(Number(last[header.indexOf('Motor positions: m2')]) < -1000);
    const times = lines.slice(1).map((l) => Number(l.split(',')[0]));
    assert.ok(times.every((time, i) => i === 0 || time > times[i - 1]), 'rows in time order');
    assert.ok(Math.abs(times[times.length - 1] - Date.now() / 1000) < 30, 'times on the wall clock');
  });

  await t.test('the log pane shows torbank refusals, newest first', async () => {
    const bus = busWatcher([]);
    closers.push(() => bus.stop());
    bus.node.publish('robot/set_motor_state', { port: 1, power: 50, direction: 2, velocity_goal: 1e12 });
    await page.waitForFunction(() => document.querySelectorAll('#log li').length > 0 && /torbank/.test(document.querySelector('#log li').textContent), null, { timeout: 5000 });
    bus.node.publish('robot/set_servo_state', { port: 7, position: 5 });
    await page.waitForFunction(() => /set_servo_state/.test(document.querySelector('#log li').textContent), null, { timeout: 5000 });
    const items = await page.locator('#log li').allTextContents();
    assert.match(items[0], /torbank error refused robot\/set_servo_state: /);
    assert.ok(items.some((item) => /refused robot\/set_motor_state: key velocity_goal/.test(item)), items.join('\n'));
  });

  await t.test('the inspector shows any topic as a tree and plots a clicked number', async () => {
    const other = busWatcher([]);
    closers.push(() => other.stop());
    let n = 0;
    const timer = setInterval(() => { n += 1; other.node.publish('lab/probe', { label: 'x', nested: { n, on: true } }); }, 50);
    closers.push(() => clearInterval(timer));
    await page.waitForFunction(() => [...document.querySelectorAll('#inspector-topic option')].some((o) => o.value === 'lab/probe'), null, { timeout: 10000 });
    await page.selectOption('#inspector-topic', 'lab/probe');
    const leaf = (p) => page.locator(`#inspector-tree [data-path="${p}"]`);
    await leaf('nested.n').waitFor({ timeout: 5000 });
    assert.equal(await leaf('label').textContent(), '"x"');
    assert.equal(await leaf('nested.on').textContent(), 'true');
    const first = Number(await leaf('nested.n').textContent());
    await waitFor(async () => Number(await leaf('nested.n').textContent()) > first, 5000, () => 'the tree to follow the topic');
    assert.equal(await page.locator('#inspector-tree button[data-path="nested.on"]').count(), 0, 'only numbers are plottable');
    await leaf('nested.n').click();
    await page.locator('#inspector-plot canvas').waitFor({ timeout: 5000 });
    assert.match(await page.locator('#inspector-plot .u-legend').textContent(), /nested\.n/);
    await leaf('nested.n').click();
    await waitFor(async () => (await page.locator('#inspector-plot canvas').count()) === 0, 5000, () => 'the plot to go');
    clearInterval(timer);
  });

  await t.test('at 420 px the page does not scroll sideways and STOP stays on screen', async () => {
    await page.setViewportSize({ width: 420, height: 800 });
    await new Promise((resolve) => setTimeout(resolve, 300));
    const widths = await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
    assert.ok(widths[0] <= widths[1], `page ${widths[0]} px wide in a ${widths[1]} px window`);
    await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    const onScreen = await page.evaluate(() => {
      const r = document.getElementById('stop').getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return window.scrollY > 0 && r.top >= 0 && r.bottom <= window.innerHeight && hit === document.getElementById('stop');
    });
    assert.ok(onScreen, 'STOP is visible and clickable at the bottom of the page');
    await page.setViewportSize({ width: 1400, height: 1000 });
  });

  await t.test('without torbank the badge counts the state age and Go warns', async () => {
    await robot.torbank.stop();
    await waitFor(async () => /^no robot state for \d+ s$/.test(await text('connection')), 10000, () => 'the badge to show stale states');
    await page.click('#motor-1-go');
    assert.match(await text('status'), /^Sent, but the robot may not be reachable: no robot state for/);
  });

  await t.test('with the gateway gone the badge says so and Go says it was not sent', async () => {
    await robot.gateway.stop();
    await waitFor(async () => (await text('connection')) === 'bridge has no gateway', 10000, () => 'the badge to show the lost gateway');
    assert.equal(await page.locator('#connection').getAttribute('class'), 'bad');
    const seq = await text('seq');
    await new Promise((resolve) => setTimeout(resolve, 600));
    assert.equal(await text('seq'), seq);
    assert.ok(Number(await text('state-age')) >= 0.5, 'the state age grows');
    await page.click('#motor-1-go');
    assert.match(await text('status'), /^Not sent: bridge has no gateway/);
    assert.match(await page.locator('#log li').first().textContent(), /dashboard error Not sent/);
  });

  await t.test('the gateway back, the page renews nothing it drove before the loss', async () => {
    robot.gateway = await startGateway();
    closers.push(() => robot.gateway.stop());
    await page.waitForFunction(() => /bridge info rejoined the gateway/.test(document.querySelector('#log li').textContent), null, { timeout: 15000 });
    const bus = busWatcher(['robot/set_motor_state']);
    closers.push(() => bus.stop());
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.deepEqual(bus.docs.map((d) => d.msg), []);
  });

  assert.deepEqual(problems, []);
});

'use strict';
// The Programs panel in a real browser (the system's chromium, headless) against the live
// system and pellar-run: a C program from the template, saved and run against the
// simulator with its output arriving; a compile error with its line and a click to it; a
// program that loops forever stopped with the motors standing still and the run recorded
// with its signal; Run refused while the emergency stop is engaged; a foreign page refused.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { NodeJSVantelNode } = require('node_vantel');
const { waitFor } = require('../support/robot');
const { openBrowser } = require('../bridge/browser');
const { Runner, robotStill, driving, startAll } = require('./fixture');

test('the Programs panel', async (t) => {
  const robot = await startAll();
  const closers = [() => robot.stop()];
  t.after(async () => { for (const close of closers.reverse()) await close(); });
  const runner = await Runner.start(robot);
  closers.push(() => runner.stop());
  const { browser, page, problems } = await openBrowser(robot.runDir, closers);
  // Failed responses are listed on their own: the refused Run is one that must be there.
  page.on('console', (m) => { if (m.type() === 'error' && !/^Failed to load resource/.test(m.text())) problems.push(m.text()); });
  const failed = [];
  page.on('response', (r) => { if (r.status() >= 400) failed.push(`${r.status()} ${new URL(r.url()).pathname}`); });
  await page.setViewportSize({ width: 1400, height: 1250 });
  await page.goto(robot.pageUrl);
  const text = (id) => page.locator(`#${id}`).textContent();
  const consoleText = () => text('program-console');
  const setSource = (source) => page.evaluate((s) => document.querySelector('#program-editor .CodeMirror').CodeMirror.setValue(s), source);

  await t.test('a C program from the template, saved and run: its lines arrive as it prints them', async () => {
    await page.fill('#program-new-name', 'square');
    await page.click('#program-new button');
    await waitFor(async () => (await text('program-name')) === 'square.c', 5000, () => 'square.c open');
    await page.waitForSelector('#program-square\\.c');
    assert.match(await page.locator('#program-editor').textContent(), /motor\(0, 50\)/);
    await page.click('#program-save');
    await waitFor(async () => /saved/.test(await text('program-state')), 5000, () => 'saved');
    assert.equal(fs.readFileSync(path.join(runner.programsDir, 'square.c'), 'utf8'), fs.readFileSync(
      path.join(__dirname, '..', '..', 'runner', 'templates', 'template.c'), 'utf8'));
    await page.click('#program-run');
    await waitFor(async () => /motor 0 at \d+/.test(await consoleText()), 10000, () => 'a first motor line');
    // Still running when its first lines show: they came live, not at its end.
    assert.doesNotMatch(await consoleText(), /done/);
    await waitFor(async () => /exited with status 0/.test(await consoleText()), 10000, () => 'the end of the run');
    assert.match(await consoleText(), /motor 0 at \d+[\s\S]*motor 0 at \d+[\s\S]*done/);
    await waitFor(async () => /exited \(0\)/.test(await text('program-square\\.c')), 5000, () => 'the list showing the last run');
    await page.screenshot({ path: process.env.PROGRAMS_SCREENSHOT || path.join(robot.runDir, 'programs.png') });
  });

  await t.test('a compile error shows its line, and a click goes to it', async () => {
    await setSource('#include <stdio.h>\n\nint main(void) {\n    printf("%d\\n", missing);\n    return 0;\n}\n');
    await page.click('#program-run');
    await page.waitForSelector('#program-diagnostics .diagnostic.error');
    const diagnostic = page.locator('#program-diagnostics .diagnostic.error').first();
    assert.match(await diagnostic.textContent(), /^line 4:\d+ error: .missing. undeclared/);
    assert.match(await text('program-state'), /the build failed/);
    assert.equal(await page.locator('#program-editor .program-error-line').count(), 1);
    await diagnostic.click();
    assert.equal(await page.evaluate(() => document.querySelector('#program-editor .CodeMirror').CodeMirror.getCursor().line), 3);
  });

  await t.test('a program that loops forever is stopped; the motors stand still; the run is recorded with its signal', async () => {
    await setSource(driving('fflush(stdout);\n    for (;;) usleep(10000);'));
    await page.click('#program-run');
    await waitFor(async () => /driving/.test(await consoleText()), 10000, () => 'driving');
    await waitFor(async () => Number(await text('motor-0-pwm')) > 0, 5000, () => 'motor 0 driven on the page');
    await page.click('#program-stop');
    await waitFor(async () => /stopped by SIGINT/.test(await text('program-state')), 10000, () => 'the stop');
    await waitFor(async () => (await text('motor-0-pwm')) === '0', 5000, () => 'PWM 0 on the page');
    assert.ok(await robotStill(robot));
    await waitFor(async () => /square\.c stopped by SIGINT \(user\)/.test(await text('run-history')), 5000, () => 'the run in the history');
    // The page's STOP ends a running program too.
    await page.click('#program-run');
    await waitFor(async () => /driving/.test(await consoleText()), 10000, () => 'driving again');
    await page.click('#stop');
    await waitFor(async () => (await runner.call('GET', 'state')).running === null, 10000, () => 'the program ended by STOP');
    await waitFor(() => robotStill(robot), 5000, () => 'the robot still after STOP');
    // The history keeps the output of earlier runs.
    await page.locator('#run-history li', { hasText: 'exited (0)' }).first().click();
    await waitFor(async () => /done/.test(await consoleText()), 5000, () => 'the first run\'s output');
  });

  await t.test('Run is refused while the emergency stop is engaged, and the panel says why', async () => {
    const node = new NodeJSVantelNode();
    node.start();
    closers.push(() => node.stop());
    await waitFor(async () => {
      node.publish('robot/estop', { engaged: true, since: Date.now() / 1000 });
      return page.locator('#program-estop').isVisible();
    }, 10000, () => 'the engaged stop on the panel');
    await page.click('#program-run');
    await waitFor(async () => /Run refused: the emergency stop is engaged/.test(await text('program-state')), 5000, () => 'the refusal');
    assert.equal((await runner.call('GET', 'state')).running, null);
    await waitFor(async () => {
      node.publish('robot/estop', { engaged: false, since: 0 });
      return !(await page.locator('#program-estop').isVisible());
    }, 10000, () => 'the release on the panel');
  });

  await t.test('without the token, neither the runner nor the editor answers', async () => {
    const address = `http://${robot.address}`;
    for (const route of ['/programs/api/programs', '/programs.js', '/codemirror.js']) {
      assert.equal((await fetch(`${address}${route}`)).status, 403, route);
    }
    const other = await browser.newPage();
    await other.goto('about:blank');
    const status = await other.evaluate((url) => fetch(url, { method: 'POST' }).then((r) => r.status, () => 'failed'), `${address}/programs/api/run/square.c`);
    assert.notEqual(status, 200);
    await other.close();
  });

  assert.deepEqual(problems, []);
  assert.deepEqual(failed.filter((f) => f !== '404 /favicon.ico'), ['409 /programs/api/run/square.c']);
});

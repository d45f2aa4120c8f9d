'use strict';
// `pellar-run FILE` in the foreground, for a C program and a script: a normal end, a crash
// and Ctrl-C (SIGINT to the front end, which forwards it), each giving the program's status
// and leaving the robot still; and the service's commands from the same front end.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { waitFor } = require('../support/robot');
const { Runner, robotStill, driving, startAll, PELLAR_RUN } = require('./fixture');

const SCRIPT_DRIVES = `const { NodeJSVantelNode } = require('node_vantel');
const node = new NodeJSVantelNode();
node.start();
for (let port = 0; port < 4; ++port) node.publish('robot/set_motor_state', { port, power: 60, direction: 2 });
console.log('driving');
`;

// Resolves with { code, stdout, stderr } of the front end; `onOutput(stdout, child)` sees
// its output as it comes.
function frontEnd(robot, args, onOutput = () => {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [PELLAR_RUN, ...args], {
      env: { ...process.env, PELLAR_SPI_DEVICE: path.join(robot.dir, 'spi.sock') },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; onOutput(stdout, child); });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 30000);
    child.on('error', reject);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr });
    });
  });
}

test('pellar-run in a terminal', async (t) => {
  const robot = await startAll();
  const closers = [() => robot.stop()];
  t.after(async () => { for (const close of closers.reverse()) await close(); });
  const dir = path.join(robot.runDir, 'mine');
  fs.mkdirSync(dir);
  const dataDir = ['--data-dir', path.join(robot.runDir, 'mine-data'), '--grace-ms', '500'];
  const files = {
    'ends.c': driving('return 4;'),
    'crashes.c': driving('fflush(stdout); abort();'),
    'loops.c': driving('fflush(stdout); for (;;) usleep(10000);'),
    'ends.js': `${SCRIPT_DRIVES}setTimeout(() => process.exit(4), 200);\n`,
    'crashes.js': `${SCRIPT_DRIVES}setTimeout(() => { throw new Error('it broke'); }, 200);\n`,
    'loops.js': `${SCRIPT_DRIVES}setInterval(() => {}, 1000);\n`,
  };
  for (const [name, source] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), source);

  const cases = [
    // file, how it ends, the front end's status
    ['ends.c', 'a normal exit', 4],
    ['crashes.c', 'a crash (SIGABRT)', 128 + 6],
    ['loops.c', 'Ctrl-C', 128 + 2],
    ['ends.js', 'a normal exit', 4],
    ['crashes.js', 'an uncaught exception', 1],
    ['loops.js', 'Ctrl-C', 128 + 2],
  ];
  for (const [file, how, status] of cases) {
    await t.test(`${file}: ${how} gives status ${status} and the robot stands still`, async () => {
      let interrupted = false;
      const result = await frontEnd(robot, [...dataDir, path.join(dir, file)], (stdout, child) => {
        if (how === 'Ctrl-C' && !interrupted && stdout.includes('driving')) {
          interrupted = true;
          child.kill('SIGINT');
        }
      });
      assert.equal(result.code, status, result.stderr);
      assert.match(result.stdout, /driving/);
      if (file === 'crashes.js') assert.match(result.stderr, /it broke/);
      await waitFor(() => robotStill(robot), 5000, () => `the robot still after ${file}`);
    });
  }

  await t.test('a C file that does not build: the compiler\'s message and status 1', async () => {
    fs.writeFileSync(path.join(dir, 'broken.c'), 'int main(void) { return nope; }\n');
    const result = await frontEnd(robot, [...dataDir, path.join(dir, 'broken.c')]);
    assert.equal(result.code, 1);
    assert.match(result.stderr, /broken\.c:1:\d+: error/);
    assert.match(result.stderr, /did not build/);
  });

  await t.test('list, start, logs --follow and stop talk to the service', async () => {
    const runner = await Runner.start(robot);
    closers.push(() => runner.stop());
    runner.write('counts.c', '#include <stdio.h>\n#include <unistd.h>\nint main(void) {\n'
      + '    for (int i = 0; i < 3; ++i) { printf("count %d\\n", i); usleep(200000); }\n    return 0;\n}\n');
    runner.write('waits.c', driving('for (;;) usleep(10000);'));
    const socket = ['--socket', runner.socket];
    const started = await frontEnd(robot, [...socket, 'start', 'counts.c']);
    assert.equal(started.code, 0, started.stderr);
    const followed = await frontEnd(robot, [...socket, 'logs', 'counts.c', '--follow']);
    assert.equal(followed.code, 0, followed.stderr);
    assert.deepEqual(followed.stdout.split('\n').filter((l) => /count/.test(l)).map((l) => l.slice(13)), ['count 0', 'count 1', 'count 2']);
    assert.match(followed.stdout, /exited with status 0/);
    assert.match((await frontEnd(robot, [...socket, 'list'])).stdout, /^counts\.c +exited with status 0/m);
    assert.equal((await frontEnd(robot, [...socket, 'start', 'waits.c'])).code, 0);
    const refused = await frontEnd(robot, [...socket, 'start', 'counts.c']);
    assert.equal(refused.code, 1);
    assert.match(refused.stderr, /waits\.c is running: stop it first/);
    const stopped = await frontEnd(robot, [...socket, 'stop']);
    assert.match(stopped.stdout, /waits\.c stopped by SIGINT \(stopped by user\)/);
    await waitFor(() => robotStill(robot), 5000, () => 'the robot still');
    assert.equal((await frontEnd(robot, ['bogus'])).code, 2);
  });
});

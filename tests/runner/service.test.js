'use strict';
// pellar-run as a service against the live simulated robot: names and sources it refuses,
// C programs built (and cached) and scripts run under the watched name, their output, stops
// with and without the grace, forked children, floods, a hanging compiler, a start while
// another program runs, and the runner's own restart.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { waitFor } = require('../support/robot');
const { Runner, robotStill, driving, startAll } = require('./fixture');
const { TOKEN } = require('../bridge/robot');

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return false;
  }
}

test('pellar-run', async (t) => {
  const robot = await startAll();
  let runner = null;
  t.after(async () => {
    if (runner) await runner.stop();
    await robot.stop();
  });
  const throughBridge = (route) => fetch(`http://${robot.address}/programs/api/${route}`, { headers: { Authorization: `Bearer ${TOKEN}` } });
  const absent = await throughBridge('state');
  assert.equal(absent.status, 502);
  assert.deepEqual(await absent.json(), { error: 'pellar-run is not running' });
  // The page's event stream is told to try again, not closed for good.
  const events = await fetch(`http://${robot.address}/programs/api/events`,
    { headers: { Authorization: `Bearer ${TOKEN}`, Accept: 'text/event-stream' } });
  assert.equal(events.status, 200);
  assert.match(events.headers.get('content-type'), /^text\/event-stream/);
  assert.equal(await events.text(), 'retry: 2000\n\n');
  runner = await Runner.start(robot);

  await t.test('the bridge forwards to the runner behind its token', async () => {
    const answer = await throughBridge('state');
    assert.equal(answer.status, 200);
    assert.deepEqual(await answer.json(), { running: null, estop: { engaged: false, since: 0 } });
    assert.equal((await fetch(`http://${robot.address}/programs/api/state`)).status, 403);
  });

  await t.test('bad names and sources are refused with a reason', async () => {
    const cases = [
      ['a%2Fb.c', /cannot hold "\/"/],
      ['..', /cannot start with "."/],
      ['.hidden.c', /cannot start with "."/],
      ['a..b.c', /letters, digits/],
      ['nul%00.c', /NUL/],
      ['bad%E0%A4%A.c', /not well formed/],
      [`${'x'.repeat(99)}.c`, /at most 100 bytes/],
      ['-o.c', /letters, digits/],
      ['script.sh', /ending in .c or .js/],
    ];
    for (const [name, why] of cases) {
      assert.match(await runner.refusal('PUT', `programs/${name}`, 'int main(void) { return 0; }'), why, name);
      assert.match(await runner.refusal('POST', `run/${name}`), why, name);
    }
    assert.match(await runner.refusal('PUT', 'programs/big.c', 'x'.repeat(1024 * 1024 + 1)), /at most 1 MiB/);
    assert.match(await runner.refusal('POST', 'run/missing.c'), /no program missing.c/);
    assert.deepEqual(fs.readdirSync(runner.programsDir), []);
  });

  await t.test('a C program runs as the watched name and user, line by line, and its build is cached', async () => {
    await runner.call('PUT', 'programs/hello.c', `#include <pellar/pellar.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
int main(void) {
    char comm[32] = "";
    FILE* f = fopen("/proc/self/comm", "r");
    if (f) { (void)!fgets(comm, sizeof comm, f); fclose(f); }
    printf("name %s", comm);
    printf("uid %d port %s\\n", (int)getuid(), getenv("VANTEL_PORT"));
    fprintf(stderr, "on stderr\\n");
    usleep(300000);
    printf("later\\n");
    return 3;
}
`);
    const first = await runner.runToEnd('hello.c');
    assert.equal(first.status, 'exited');
    assert.equal(first.exitCode, 3);
    assert.equal(first.build.cached, false);
    const lines = first.output.filter((l) => l.stream !== 'runner');
    assert.deepEqual(lines.map((l) => [l.stream, l.text]), [
      ['out', 'name trelby_user_pro'],
      ['out', `uid ${process.getuid() === 0 ? 65534 : process.getuid()} port ${process.env.VANTEL_PORT}`],
      ['err', 'on stderr'],
      ['out', 'later'],
    ]);
    // Each line has the time it was printed, not the time the program ended.
    assert.ok(lines[3].t - lines[0].t >= 250, `${lines[3].t - lines[0].t} ms between the first and the last line`);
    assert.match(first.output.at(-1).text, /exited with status 3/);
    assert.ok(first.ms >= 300);
    const second = await runner.runToEnd('hello.c');
    assert.equal(second.build.cached, true);
    const listed = (await runner.call('GET', 'programs')).find((p) => p.name === 'hello.c');
    assert.equal(listed.lastRun.id, second.id);
  });

  await t.test('both templates run to their end against the simulator', async () => {
    for (const kind of ['c', 'js']) {
      const { source } = await runner.call('GET', `templates/${kind}`);
      await runner.call('PUT', `programs/template.${kind}`, source);
      const record = await runner.runToEnd(`template.${kind}`);
      const printed = record.output.filter((l) => l.stream === 'out').map((l) => l.text);
      assert.equal(record.exitCode, 0, `${kind}: ${JSON.stringify(record.output)}`);
      assert.ok(printed.filter((l) => /^motor 0 at \d+$/.test(l)).length >= 2, `${kind}: ${printed}`);
      assert.ok(printed.includes('done'), kind);
    }
    await waitFor(() => robotStill(robot), 5000, () => 'the robot still after the templates');
  });

  await t.test('a compile error is recorded with its line, under the program name', async () => {
    await runner.call('PUT', 'programs/broken.c', '#include <stdio.h>\nint main(void) {\n    int x = 1;\n    return y;\n}\n');
    const started = await runner.call('POST', 'run/broken.c');
    assert.equal(started.status, 'build failed');
    const record = await runner.call('GET', `runs/${started.id}`);
    const errors = record.build.diagnostics.filter((d) => d.severity === 'error');
    assert.equal(errors.length, 1);
    assert.equal(errors[0].line, 4);
    assert.match(errors[0].message, /.y. undeclared/);
    const text = record.output.map((l) => l.text).join('\n');
    assert.match(text, /^broken\.c:4:\d+: error/m);
    assert.doesNotMatch(text, new RegExp(runner.programsDir));
  });

  await t.test('a script runs with the bus, under the watched name', async () => {
    runner.write('drive.js', `const { NodeJSVantelNode } = require('node_vantel');
const node = new NodeJSVantelNode();
node.start();
node.publish('robot/set_motor_state', { port: 2, power: 40, direction: 2 });
console.log('title', process.title);
setTimeout(() => { console.log('bye'); node.stop(); }, 300);
`);
    const record = await runner.runToEnd('drive.js');
    assert.equal(record.exitCode, 0, JSON.stringify(record.output));
    assert.deepEqual(record.output.filter((l) => l.stream === 'out').map((l) => l.text).slice(0, 2), ['title trelby_user_program', 'bye']);
    await waitFor(() => robotStill(robot), 5000, () => 'the motors off once the script left');
  });

  await t.test('stop: SIGINT, SIGKILL after the grace; what it forked ends with it; the robot stands still', async () => {
    const cases = [
      ['loops.c', 'for (;;) usleep(10000);', 'SIGINT'],
      ['stubborn.c', `signal(SIGINT, SIG_IGN);
    pid_t child = fork();
    if (child == 0) for (;;) pause();
    printf("child %d\\n", (int)child);
    for (;;) usleep(10000);`, 'SIGKILL'],
    ];
    for (const [name, body, signal] of cases) {
      runner.write(name, driving(body));
      const started = await runner.call('POST', `run/${name}`);
      await runner.waitOutput(started.id, /driving/);
      assert.equal(await robotStill(robot), false, 'the program drives the robot');
      const child = /child (\d+)/.exec((await runner.waitOutput(started.id, signal === 'SIGKILL' ? /child/ : /driving/)).output.map((l) => l.text).join('\n'));
      const stopped = await runner.call('POST', 'stop');
      assert.equal(stopped.status, 'stopped', name);
      assert.equal(stopped.signal, signal, name);
      assert.equal(stopped.stoppedBy, 'user');
      if (signal === 'SIGKILL') assert.ok(stopped.ms >= 500, `killed after ${stopped.ms} ms, before the grace`);
      if (child) await waitFor(() => !alive(Number(child[1])), 5000, () => `forked child ${child[1]} to end`);
      await waitFor(() => robotStill(robot), 5000, () => `the robot still after ${name}`);
    }
    assert.match(await runner.refusal('POST', 'stop'), /no program is running/);
  });

  await t.test('a child that left the program\'s process group ends with it where the run has a cgroup', async (t2) => {
    runner.write('escapes.c', driving(`pid_t child = fork();
    if (child == 0) { setsid(); for (;;) pause(); }
    printf("child %d\\n", (int)child);
    return 0;`));
    const started = await runner.call('POST', 'run/escapes.c');
    const record = await runner.waitEnded(started.id);
    const child = Number(/child (\d+)/.exec(record.output.map((l) => l.text).join('\n'))[1]);
    if (!record.cgroup) {
      process.kill(child, 'SIGKILL');
      t2.skip('no writable cgroup2 hierarchy here: only the process group is followed');
      return;
    }
    await waitFor(() => !alive(child), 5000, () => `the child ${child} that called setsid() to end`);
    await waitFor(() => robotStill(robot), 5000, () => 'the robot still');
  });

  await t.test('a start while a program runs is refused, and the first runs on', async () => {
    runner.write('first.c', driving('for (;;) usleep(10000);'));
    const first = await runner.call('POST', 'run/first.c');
    assert.match(await runner.refusal('POST', 'run/hello.c'), /first\.c is running: stop it first/);
    assert.equal((await runner.call('GET', 'state')).running.id, first.id);
    await runner.call('POST', 'stop');
  });

  await t.test('a flood of output is cut, counted, and the runner answers meanwhile', async () => {
    runner.write('flood.c', `#include <stdio.h>
#include <time.h>
#include <unistd.h>
int main(void) {
    time_t end = time(NULL) + 2;
    long n = 0;
    while (time(NULL) < end) printf("line %ld of a flood that a person cannot read anyway\\n", n++);
    sleep(1);
    printf("last\\n");
    return 0;
}
`);
    const started = await runner.call('POST', 'run/flood.c');
    await runner.waitOutput(started.id, /line 1 /);
    assert.equal((await runner.call('GET', 'state')).running.id, started.id);
    const record = await runner.waitEnded(started.id);
    assert.equal(record.exitCode, 0);
    assert.ok(record.dropped > 1000, `${record.dropped} lines dropped`);
    assert.ok(record.output.length <= 2000);
    assert.ok(record.output.some((l) => /\d+ lines dropped/.test(l.text)));
    assert.equal(record.output.filter((l) => l.stream === 'out').at(-1).text, 'last');
  });

  await t.test('a line without an end is cut into pieces and kept when the program ends', async () => {
    runner.write('long.c', '#include <stdio.h>\n#include <string.h>\nint main(void) {\n'
      + '    static char text[10001];\n    memset(text, \'x\', 10000);\n    fputs(text, stdout);\n    return 0;\n}\n');
    const record = await runner.runToEnd('long.c');
    assert.deepEqual(record.output.filter((l) => l.stream === 'out').map((l) => l.text.length), [4096, 4096, 1808]);
  });

  await t.test('a compiler that hangs is stopped at its time limit', async () => {
    const hanging = path.join(robot.runDir, 'hanging-cc');
    fs.writeFileSync(hanging, '#!/bin/sh\nexec sleep 30\n', { mode: 0o755 });
    await runner.stop();
    runner = await Runner.start(robot, { args: ['--cc', hanging, '--compile-timeout-ms', '500'] });
    runner.write('slow.c', 'int main(void) { return 0; }\n');
    const began = Date.now();
    const started = await runner.call('POST', 'run/slow.c');
    assert.equal(started.status, 'build failed');
    assert.ok(Date.now() - began < 10000);
    const record = await runner.call('GET', `runs/${started.id}`);
    assert.match(record.output.map((l) => l.text).join('\n'), /took longer than 500 ms/);
    await runner.stop();
    runner = await Runner.start(robot);
  });

  await t.test('a runner told to stop stops its program first and records why', async () => {
    runner.write('until-told.c', driving('for (;;) usleep(10000);'));
    const started = await runner.call('POST', 'run/until-told.c');
    await runner.waitOutput(started.id, /driving/);
    const { pid } = (await runner.call('GET', 'state')).running;
    runner.daemon.child.kill('SIGTERM');
    assert.equal((await runner.daemon.exited).code, 0);
    assert.equal(alive(pid), false);
    await runner.restart();
    const record = await runner.call('GET', `runs/${started.id}`);
    assert.equal(record.stoppedBy, 'runner stop');
    assert.equal(record.signal, 'SIGINT');
    await waitFor(() => robotStill(robot), 5000, () => 'the robot still');
  });

  await t.test('a runner that dies while a program runs stops it when it starts again, and says so', async () => {
    runner.write('orphan.c', driving('for (;;) usleep(10000);'));
    const started = await runner.call('POST', 'run/orphan.c');
    const { pid } = (await runner.call('GET', 'state')).running;
    await runner.waitOutput(started.id, /driving/);
    runner.daemon.child.kill('SIGKILL');
    await runner.daemon.exited;
    assert.ok(alive(pid), 'the program outlived the runner');
    await runner.restart();
    assert.equal(alive(pid), false);
    const record = await runner.call('GET', `runs/${started.id}`);
    assert.equal(record.status, 'stopped');
    assert.equal(record.stoppedBy, 'runner restart');
    assert.match(record.note, /restarted while this program ran; it was stopped/);
    assert.match(runner.daemon.output, /run \d+ \(orphan\.c\): the runner restarted while/);
    await waitFor(() => robotStill(robot), 5000, () => 'the robot still');
  });
});

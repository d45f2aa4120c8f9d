// pellar-run: from Run to the program's first output line, for a script, a cached C build
// and a C program that must be compiled first. Each trial is one POST of Run to the runner's
// socket until the first line of the program's own output arrives on the event stream.
//   node bench/runner_bench.js [--trials N]       (from the repository, after building)
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..');
const build = process.env.BUILD_DIR || path.join(root, 'build');
const { request, events } = require(path.join(root, 'runner', 'src', 'client'));

const trials = Number(process.argv[process.argv.indexOf('--trials') + 1]) || 10;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'runner-bench-'));
  fs.chmodSync(dir, 0o755);
  const socket = path.join(dir, 'run.sock');
  const user = process.getuid() === 0 ? ['--user', 'nobody'] : [];
  const runner = spawn(process.execPath, [path.join(root, 'runner', 'bin', 'pellar-run'), 'serve', '--data-dir', path.join(dir, 'data'),
    '--socket', socket, ...user], {
    env: { ...process.env, PKG_CONFIG_PATH: path.join(build, 'runner', 'pkgconfig'), NODE_PATH: root,
      NODE_VANTEL_BINARY: path.join(build, 'node_vantel', 'node_vantel.node') },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  try {
    let output = '';
    runner.stdout.on('data', (d) => { output += d; });
    for (let i = 0; i < 200 && !/serving on/.test(output); ++i) await sleep(50);
    const programs = path.join(dir, 'data', 'programs');
    const waiters = new Map();
    events(socket, (event, data) => {
      if (event === 'line' && data.stream === 'out' && waiters.has(data.run)) waiters.get(data.run)(process.hrtime.bigint());
    });
    await sleep(200);
    const firstLine = async (name) => {
      const begun = process.hrtime.bigint();
      let arrived;
      const seen = new Promise((resolve) => { arrived = resolve; });
      const run = await request(socket, 'POST', `run/${name}`);
      waiters.set(run.id, arrived);
      const at = await seen;
      for (;;) {
        const state = await request(socket, 'GET', 'state');
        if (!state.running) break;
        await sleep(10);
      }
      return Number(at - begun) / 1e6;
    };
    const script = "const { NodeJSVantelNode } = require('node_vantel');\nconsole.log('first', typeof NodeJSVantelNode);\n";
    const c = (n) => `/* ${n} */\n#include <pellar/pellar.h>\n#include <stdio.h>\nint main(void) { printf("first\\n"); return 0; }\n`;
    fs.writeFileSync(path.join(programs, 'first.js'), script);
    fs.writeFileSync(path.join(programs, 'cached.c'), c('cached'));
    await firstLine('cached.c');
    const rows = [];
    for (const [label, prepare, name] of [
      ['script', () => {}, 'first.js'],
      ['cached C', () => {}, 'cached.c'],
      ['uncached C', (i) => fs.writeFileSync(path.join(programs, 'fresh.c'), c(`trial ${i} ${Date.now()}`)), 'fresh.c'],
    ]) {
      const times = [];
      for (let i = 0; i < trials; ++i) {
        prepare(i);
        times.push(await firstLine(name));
      }
      times.sort((a, b) => a - b);
      rows.push(`| Run to first output line, ${label}: p50 / max (ms, ${trials} trials) | ${percentile(times, 50).toFixed(0)} / ${times.at(-1).toFixed(0)} |`);
    }
    console.log(rows.join('\n'));
  } finally {
    runner.kill('SIGTERM');
    await new Promise((resolve) => runner.once('close', resolve));
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().then(() => process.exit(0), (e) => {
  console.error(e);
  process.exit(1);
});

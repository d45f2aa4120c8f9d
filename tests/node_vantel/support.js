'use strict';
// The add-on tests' own helper: scripts in a fresh node process. Daemons, waiting and the
// test robot are in tests/support/robot.js.
const { spawn } = require('node:child_process');

// Runs `code` in a fresh node process with the add-on reachable as require('node_vantel').
// Resolves with { code, signal, stdout, stderr } once it ends; kills it after `timeoutMs`.
function runScript(code, { timeoutMs = 8000, env = {} } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['-e', code], {
      env: { ...process.env, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`script did not end within ${timeoutMs} ms\nstdout:\n${stdout}\nstderr:\n${stderr}`));
    }, timeoutMs);
    child.on('error', reject);
    child.on('close', (exitCode, signal) => {
      clearTimeout(timer);
      resolve({ code: exitCode, signal, stdout, stderr });
    });
  });
}

module.exports = { runScript };

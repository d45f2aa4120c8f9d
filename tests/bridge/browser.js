'use strict';
// The system's chromium, headless, for the dashboard tests.
const { requiredEnv } = require('../support/robot');

// The profile directory (fresh) is passed by launchPersistentContext as --user-data-dir.
function launchOptions() {
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return { executablePath: requiredEnv('CHROMIUM'), headless: true, args, timeout: 30000 };
}

module.exports = { launchOptions };

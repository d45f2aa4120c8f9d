'use strict';
// The system's chromium, headless, for the dashboard tests.
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { requiredEnv } = require('../support/robot');

// The profile directory (fresh) is passed by launchPersistentContext as --user-data-dir.
function launchOptions() {
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return { executablePath: requiredEnv('CHROMIUM'), headless: true, args, timeout: 30000 };
}

// The browser with a fresh profile below `dir`, its close added to the test's `closers`, and a
// first page whose script errors are collected in `problems`. `options` add to launchOptions().
async function openBrowser(dir, closers, options = {}) {
  const browser = await chromium.launchPersistentContext(fs.mkdtempSync(path.join(dir, 'profile-')),
    { ...launchOptions(), ...options });
  closers.push(() => browser.close());
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  return { browser, page, problems };
}

module.exports = { launchOptions, openBrowser };

'use strict';
// The whole live system for the bridge tests: vanteld, the simulator, torbank and the bridge,
// each a child process, stopped in reverse order by stop().
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Daemon, startGateway, requiredEnv, waitFor } = require('../node_vantel/support');

const BRIDGE = path.join(__dirname, '..', '..', 'bridge', 'bin', 'vantel-bridge');
const TOKEN = 'test-token-5d1c0a7e';

class Robot {
  // Options: torbank (default true); bridgeArgs (default: a free loopback port and TOKEN);
  // world: a world file for the simulator (default none).
  static async start({ torbank = true, bridgeArgs, world } = {}) {
    const robot = new Robot();
    try {
      await robot._start(torbank, bridgeArgs, world);
    } catch (e) {
      await robot.stop();
      throw e;
    }
    return robot;
  }

  constructor() {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bridge-test-'));
    // torbank may start the audio player for its battery alarm; never the real one in a test.
    fs.writeFileSync(path.join(this.dir, 'aplay'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
    this._daemons = [];
  }

  async _start(withTorbank, bridgeArgs = ['--listen', '127.0.0.1:0'], world = undefined) {
    this.gateway = await startGateway();
    this._daemons.push(this.gateway);
    const socket = path.join(this.dir, 'spi.sock');
    this.sim = this._spawn(requiredEnv('PELLAR_SIM'), ['--socket', socket, ...(world ? ['--world', world] : [])]);
    await this.sim.waitForOutput(/pellar-sim listening on/);
    if (withTorbank) {
      this.torbank = this._spawn(requiredEnv('TORBANK'), [], {
        env: { ...process.env, PELLAR_SPI_DEVICE: socket, PATH: `${this.dir}:${process.env.PATH}` },
      });
    }
    // The token goes with --listen, as the bridge requires; without it, none is set.
    this._token = bridgeArgs.includes('--listen') ? TOKEN : '';
    this.bridge = this._spawn(process.execPath, [BRIDGE, ...bridgeArgs], {
      env: { ...process.env, VANTEL_BRIDGE_TOKEN: this._token },
    });
    await this.bridge.waitForOutput(/dashboard at http:\/\/[^/]+\//, 10000);
    this.address = /dashboard at http:\/\/([^/]+)\//.exec(this.bridge.output)[1];
  }

  _spawn(file, args, options) {
    const daemon = new Daemon(file, args, options);
    this._daemons.push(daemon);
    return daemon;
  }

  // WebSocket and page addresses carrying the token.
  get wsUrl() { return `ws://${this.address}/${this._token ? `?token=${this._token}` : ''}`; }
  get pageUrl() { return `http://${this.address}/${this._token ? `?token=${this._token}` : ''}`; }

  // Sends one control line to the simulator and resolves with its reply line.
  async simCommand(line) {
    const before = this.sim.output.length;
    this.sim.child.stdin.write(`${line}\n`);
    await waitFor(() => this.sim.output.indexOf('\n', before) >= 0, 3000, () => `a reply to "${line}"`);
    return this.sim.output.slice(before).split('\n')[0];
  }

  async stop() {
    for (const daemon of this._daemons.reverse()) await daemon.stop();
    this._daemons = [];
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

module.exports = { Robot, TOKEN, BRIDGE };

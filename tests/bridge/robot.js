'use strict';
// The whole live system for the bridge tests: the test robot (vanteld, the simulator,
// torbank) and the bridge beside it, all stopped in reverse order by stop().
const path = require('node:path');
const { TestRobot } = require('../support/robot');

const BRIDGE = path.join(__dirname, '..', '..', 'bridge', 'bin', 'vantel-bridge');
const TOKEN = 'test-token-5d1c0a7e';

class Robot extends TestRobot {
  // The test robot's options and bridgeArgs (default: a free loopback port and TOKEN).
  async _start({ bridgeArgs = ['--listen', '127.0.0.1:0'], ...robot }) {
    await super._start(robot);
    // The token goes with --listen, as the bridge requires; without it, none is set.
    this._token = bridgeArgs.includes('--listen') ? TOKEN : '';
    this.bridge = this.spawn(process.execPath, [BRIDGE, ...bridgeArgs], {
      // A runner socket of the test's own (none listens unless a test starts pellar-run
      // there), never the machine's.
      env: { PELLAR_RUN_SOCKET: path.join(this.dir, 'pellar-run.sock'), ...process.env, VANTEL_BRIDGE_TOKEN: this._token },
    });
    await this.bridge.waitForOutput(/dashboard at http:\/\/[^/]+\//, 10000);
    this.address = /dashboard at http:\/\/([^/]+)\//.exec(this.bridge.output)[1];
  }

  // WebSocket and page addresses carrying the token.
  get wsUrl() { return `ws://${this.address}/${this._token ? `?token=${this._token}` : ''}`; }
  get pageUrl() { return `http://${this.address}/${this._token ? `?token=${this._token}` : ''}`; }
}

module.exports = { Robot, TOKEN, BRIDGE };

'use strict';
// "vantel-bridge/link": the bridge's own channel saying whether it has its link to the bus's
// gateway, twice a second and on every change, so a page can tell a lost gateway from a
// quiet robot. Stamped with the wall clock.
const TOPIC = 'vantel-bridge/link';
const PERIOD_MS = 500;
const SCHEMA = {
  type: 'object',
  properties: { gateway_connected: { type: 'boolean' } },
  required: ['gateway_connected'],
  additionalProperties: false,
};

class LinkChannel {
  constructor(server, subscribed, log) {
    this._server = server;
    this._subscribed = subscribed;
    this._log = log;
    this._id = server.addChannel({
      topic: TOPIC, encoding: 'json', schemaName: TOPIC, schema: JSON.stringify(SCHEMA), schemaEncoding: 'jsonschema',
    });
    this._up = true;
  }

  // `connected()` is asked every period.
  start(connected) {
    this._timer = setInterval(() => this._tell(connected()), PERIOD_MS);
  }

  stop() {
    clearInterval(this._timer);
  }

  _tell(up) {
    // The words of the vantel tool for the same events.
    if (up !== this._up) this._log(up ? 'rejoined the gateway' : 'the gateway went away; waiting for it');
    this._up = up;
    if (!this._subscribed.has(this._id)) return;
    const payload = Buffer.from(JSON.stringify({ gateway_connected: up }));
    this._server.sendMessage(this._id, BigInt(Date.now()) * 1000000n, payload);
  }
}

module.exports = { LinkChannel, LINK_TOPIC: TOPIC };

'use strict';
// The Foxglove channels the bridge makes from the simulated world's bus topics (see
// world_schemas.js): advertised while their bus topic is published, fed from its documents
// while a client subscribes to them.
const { WORLD_CHANNELS, stampOf } = require('./world_schemas');
const { toJsonValue } = require('./json_document');

class WorldChannels {
  // `server` is the FoxgloveServer; `subscribed` the bridge's set of subscribed channel ids.
  constructor(server, subscribed, log) {
    this._log = log;
    this._server = server;
    this._subscribed = subscribed;
    this._live = new Map(); // bus topic -> [{ id, convert }]
  }

  // Called with the set of published bus topics after every change.
  update(topics) {
    for (const [topic, channels] of WORLD_CHANNELS) {
      const live = this._live.get(topic);
      if (topics.has(topic) && !live) {
        this._live.set(topic, channels.map((c) => ({
          id: this._server.addChannel({
            topic: c.topic, encoding: 'json', schemaName: c.name, schema: JSON.stringify(c.schema), schemaEncoding: 'jsonschema',
          }),
          convert: c.convert,
        })));
      } else if (!topics.has(topic) && live) {
        for (const { id } of live) {
          this._subscribed.delete(id);
          this._server.removeChannel(id);
        }
        this._live.delete(topic);
      }
    }
  }

  // True while some client subscribes to a channel made from `topic`.
  wants(topic) {
    return (this._live.get(topic) || []).some(({ id }) => this._subscribed.has(id));
  }

  // `nanoseconds`: the document's time on the wall clock.
  send(topic, doc, nanoseconds) {
    const channels = (this._live.get(topic) || []).filter(({ id }) => this._subscribed.has(id));
    if (!channels.length) return;
    const msg = toJsonValue(doc.msg);
    for (const { id, convert } of channels) {
      let converted;
      try {
        converted = convert(msg, stampOf(nanoseconds));
      } catch (e) {
        // Any node may publish on these topics; a document of another shape is skipped.
        this._log(`skipped a document on ${topic} that is not the simulator's: ${e.message}`);
        return;
      }
      this._server.sendMessage(id, nanoseconds, Buffer.from(JSON.stringify(converted)));
    }
  }
}

module.exports = { WorldChannels };

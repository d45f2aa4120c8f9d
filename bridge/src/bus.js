'use strict';
// The bridge's bus node: it learns from node information ("!") which topics are published,
// subscribes to those the bridge wants (`wants(topic)`, asked again on refresh()), and hands
// their documents on. Its own record is recognised by a marker
// subscription with a random name, since every script node has the same name.
const crypto = require('node:crypto');
const path = require('node:path');

function loadAddon() {
  try {
    return require('node_vantel');
  } catch (e) {
    if (e.code !== 'MODULE_NOT_FOUND') throw e;
    // Run from the source tree: the add-on's folder is a sibling of this package.
    return require(path.join(__dirname, '..', '..', 'node_vantel'));
  }
}

const NODE_INFO = '!';

class Bus {
  // onTopics(Set of published topics) after every change; onDocument(topic, doc) per document.
  constructor({ onTopics, onDocument, wants }) {
    const { NodeJSVantelNode } = loadAddon();
    this._node = new NodeJSVantelNode();
    this._marker = `vantel-bridge/${crypto.randomBytes(8).toString('hex')}`;
    this._records = new Map(); // id -> out_topics of an alive node
    this._topics = new Set(); // published
    this._subscribed = new Set();
    this._wants = wants;
    this._onTopics = onTopics;
    this._onDocument = onDocument;
    this._node.subscribe(NODE_INFO);
    this._node.subscribe(this._marker);
    this._node.set_callback((doc) => this._receive(doc));
  }

  // False when the gateway cannot be joined (the add-on throws then).
  start() {
    try {
      return this._node.start();
    } catch (e) {
      return false;
    }
  }

  stop() {
    this._node.stop();
  }

  // Whether the node has its link to the gateway (it rejoins by itself when the gateway is back).
  connected() {
    return this._node.gateway_connected();
  }

  publish(topic, doc) {
    return this._node.publish(topic, doc);
  }

  _receive(doc) {
    const topic = doc.meta && doc.meta.topic;
    if (topic === NODE_INFO) {
      this._record(doc.msg);
    } else if (this._subscribed.has(topic)) {
      this._onDocument(topic, doc);
    }
  }

  _record(info) {
    if (!info || typeof info.id !== 'number') return;
    const inTopics = Object.values(info.in_topics || {});
    if (inTopics.includes(this._marker)) return;
    const outTopics = info.alive ? Object.values(info.out_topics || {}).filter((t) => typeof t === 'string') : [];
    this._records.set(info.id, outTopics);
    this._update();
  }

  _update() {
    const topics = new Set();
    for (const outTopics of this._records.values()) {
      for (const t of outTopics) if (t !== NODE_INFO && !t.startsWith('vantel-bridge/')) topics.add(t);
    }
    const changed = topics.size !== this._topics.size || [...topics].some((t) => !this._topics.has(t));
    if (!changed) return;
    this._topics = topics;
    this._onTopics(topics);
    this.refresh();
  }

  // Subscribes to the published topics the bridge wants, and leaves the others.
  refresh() {
    for (const t of this._topics) {
      if (this._subscribed.has(t) || !this._wants(t)) continue;
      this._node.subscribe(t);
      this._subscribed.add(t);
    }
    for (const t of this._subscribed) {
      if (this._topics.has(t) && this._wants(t)) continue;
      this._node.unsubscribe(t);
      this._subscribed.delete(t);
    }
  }
}

module.exports = { Bus };

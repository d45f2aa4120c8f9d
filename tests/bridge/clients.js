'use strict';
// Clients of the bridge for the tests: the real FoxgloveClient, and a bus subscriber that
// sees what reaches the bus.
const WebSocket = require('ws');
const { FoxgloveClient } = require('@foxglove/ws-protocol');
const { NodeJSVantelNode } = require('node_vantel');
const { waitFor } = require('../support/robot');

// A FoxgloveClient that keeps what it was told: channels by topic, messages by topic, status.
function foxglove(url) {
  const ws = new WebSocket(url, [FoxgloveClient.SUPPORTED_SUBPROTOCOL]);
  const client = new FoxgloveClient({ ws });
  const seen = { channels: new Map(), messages: new Map(), status: [], closed: false, client, ws };
  const bySubscription = new Map();
  client.on('advertise', (channels) => channels.forEach((c) => seen.channels.set(c.topic, c)));
  client.on('unadvertise', (ids) => {
    for (const [topic, c] of seen.channels) if (ids.includes(c.id)) seen.channels.delete(topic);
  });
  client.on('status', (s) => seen.status.push(s));
  client.on('close', () => { seen.closed = true; });
  client.on('message', ({ subscriptionId, timestamp, data }) => {
    const topic = bySubscription.get(subscriptionId);
    const list = seen.messages.get(topic) || [];
    list.push({ timestamp, json: JSON.parse(new TextDecoder().decode(data)) });
    seen.messages.set(topic, list);
  });
  seen.opened = new Promise((resolve, reject) => {
    client.on('open', resolve);
    client.on('error', reject);
  });
  seen.subscribe = async (topic) => {
    await waitFor(() => seen.channels.has(topic), 5000, () => `channel ${topic}`);
    bySubscription.set(client.subscribe(seen.channels.get(topic).id), topic);
  };
  seen.count = (topic) => (seen.messages.get(topic) || []).length;
  seen.close = () => client.close();
  return seen;
}

// A bus node that records every document of `topics`.
function busWatcher(topics) {
  const node = new NodeJSVantelNode();
  const docs = [];
  node.set_callback((doc) => docs.push(doc));
  for (const t of topics) node.subscribe(t);
  if (!node.start()) throw new Error('the watcher could not join the gateway');
  return { node, docs, stop: () => node.stop() };
}

module.exports = { foxglove, busWatcher };

'use strict';
// The protocol's numbers the page gets (/protocol.js), and its frame helpers against the
// protocol library's own server on both sides: what the server sends the page reads, what
// the page sends the server takes.
const test = require('node:test');
const assert = require('node:assert/strict');
const vm = require('node:vm');
const { FoxgloveServer, BinaryOpcode, ClientBinaryOpcode, StatusLevel } = require('@foxglove/ws-protocol');
const { browserScript } = require('bridge/src/protocol');

// The page's window.foxgloveProtocol, as the served script makes it.
function pageProtocol() {
  const window = {};
  vm.runInNewContext(browserScript(), { window, TextEncoder, TextDecoder, DataView, Uint8Array });
  return window.foxgloveProtocol;
}

// Values made inside the page's context have its prototypes; compared as data.
const plain = (value) => JSON.parse(JSON.stringify(value));

// A connection as the server expects one, keeping what the server sends.
function connection() {
  const sent = [];
  return { sent, send: (data) => sent.push(data), onmessage: null, onclose: null };
}

test('the page has the package\'s numbers', () => {
  const page = pageProtocol();
  assert.equal(page.BinaryOpcode.MESSAGE_DATA, BinaryOpcode.MESSAGE_DATA);
  assert.equal(page.ClientBinaryOpcode.MESSAGE_DATA, ClientBinaryOpcode.MESSAGE_DATA);
  assert.deepEqual(plain(page.StatusLevel), { INFO: StatusLevel.INFO, WARNING: StatusLevel.WARNING, ERROR: StatusLevel.ERROR });
});

test('the page reads the server\'s data frames and writes frames the server takes', () => {
  const page = pageProtocol();
  const server = new FoxgloveServer({ name: 'test', capabilities: ['clientPublish'], supportedEncodings: ['json'] });
  const errors = [];
  server.on('error', (e) => errors.push(e.message));
  const client = connection();
  server.handleConnection(client, 'page');
  const channel = server.addChannel({ topic: 't', encoding: 'json', schemaName: 's', schema: '{}' });
  client.onmessage({ data: JSON.stringify({ op: 'subscribe', subscriptions: [{ id: 7, channelId: channel }] }) });
  server.sendMessage(channel, 5n, Buffer.from(JSON.stringify({ a: 'é' })));
  const frame = client.sent.at(-1);
  const bytes = new Uint8Array(frame);
  assert.deepEqual(plain(page.readData(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength))),
    { subscription: 7, doc: { a: 'é' } });
  assert.equal(page.readData(new Uint8Array([BinaryOpcode.TIME, 0, 0, 0, 0, 0, 0, 0, 0]).buffer), null);

  const received = [];
  server.on('message', ({ channel: c, data }) => received.push([c.id, Buffer.from(data).toString()]));
  client.onmessage({ data: JSON.stringify({ op: 'advertise', channels: [{ id: 3, topic: 'p', encoding: 'json', schemaName: 'p' }] }) });
  client.onmessage({ data: page.dataFrame(3, { port: 1 }) });
  assert.deepEqual(received, [[3, '{"port":1}']]);
  assert.deepEqual(errors, []);
});

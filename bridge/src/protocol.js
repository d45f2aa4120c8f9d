'use strict';
// The Foxglove WebSocket protocol's numbers, taken from @foxglove/ws-protocol, with the byte
// layout of its data frames; the bridge uses them, and serves them to the page with
// public/protocol.js (browserScript), so that no number of the protocol is written twice.
const fs = require('node:fs');
const path = require('node:path');
const { BinaryOpcode, ClientBinaryOpcode, StatusLevel } = require('@foxglove/ws-protocol');

// A TypeScript enum as its names only (the compiled object also maps numbers back to names).
function names(enumeration) {
  return Object.fromEntries(Object.entries(enumeration).filter(([name]) => Number.isNaN(Number(name))));
}

// Data frames: the opcode byte and a uint32 id (the subscription from the server, the channel
// from a client); the server's then carry a uint64 receive time. The payload follows.
const OPCODE_BYTES = 1;
const ID_BYTES = 4;
const TIME_BYTES = 8;
const Frame = {
  ID: OPCODE_BYTES,
  TIME: OPCODE_BYTES + ID_BYTES,
  SERVER_PAYLOAD: OPCODE_BYTES + ID_BYTES + TIME_BYTES,
  CLIENT_PAYLOAD: OPCODE_BYTES + ID_BYTES,
};

const PROTOCOL = {
  BinaryOpcode: names(BinaryOpcode),
  ClientBinaryOpcode: names(ClientBinaryOpcode),
  StatusLevel: names(StatusLevel),
  Frame,
};

// The page's script: the numbers above as window.foxgloveProtocol, then public/protocol.js.
function browserScript() {
  const helpers = fs.readFileSync(path.join(__dirname, '..', 'public', 'protocol.js'), 'utf8');
  return `window.foxgloveProtocol = ${JSON.stringify(PROTOCOL)};\n${helpers}`;
}

module.exports = { ...PROTOCOL, browserScript };

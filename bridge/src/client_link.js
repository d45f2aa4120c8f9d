'use strict';
// One client's connection as the protocol server sees it (the WebSocket interface it expects),
// with what the server itself does not do: a bounded send queue, bounds on what the client
// advertises, and dropping a client whose message the server cannot handle.
//
// Queue: at most `maxBufferedBytes` are handed to the socket and not yet written. Past that,
// control messages wait in order and, per subscription, only the newest document waits: a slow
// client skips old state documents. A client that writes nothing for `dropAfterMs` while
// data waits, or lets too many control messages pile up, is dropped.
//
// The server parses each message; the link passes it on as it came, and only looks at the
// opcode byte of a binary one.

const { BinaryOpcode, ClientBinaryOpcode, StatusLevel, Frame } = require('./protocol');

const MAX_WAITING_CONTROL = 1000;
// What one client's advertised channels may hold: the dashboard advertises five, Foxglove a
// few; a client is closed at the first channel over either bound, and its channels go with
// its connection.
const MAX_CLIENT_CHANNELS = 256;
const MAX_CLIENT_CHANNEL_BYTES = 256 * 1024;

class ClientLink {
  // `server`: the protocol server this connection is handed to.
  constructor(ws, { name, server, maxBufferedBytes, dropAfterMs, log }) {
    this.name = name;
    this.protocol = ws.protocol;
    this.binaryType = 'arraybuffer';
    this.onmessage = null;
    this.onclose = null;
    this.onerror = null;
    this.onopen = null;
    this.skipped = 0;
    // Motor and servo ports this client has commanded, turned off when it goes.
    this.commanded = { 'robot/set_motor_state': new Set(), 'robot/set_servo_state': new Set() };
    this._ws = ws;
    this._server = server;
    this._failed = (error) => this.fail(error);
    this._log = log;
    this._maxBuffered = maxBufferedBytes;
    this._dropAfterMs = dropAfterMs;
    this._buffered = 0;
    this._lastProgress = Date.now();
    this._control = [];
    this._latest = new Map(); // subscription id -> newest waiting message
    this._closed = false;
    this._channels = new Map(); // advertised channel id -> bytes of its description
    this._channelBytes = 0;
    ws.on('message', (data, isBinary) => this._receive(data, isBinary));
    ws.on('error', (e) => this.drop(e.message));
    ws.on('close', (code, reason) => {
      this._closed = true;
      if (this.onclose) this.onclose({ code, reason: String(reason), wasClean: code === 1000 });
    });
  }

  // Called by the protocol server with one whole message.
  send(data) {
    if (this._closed) return;
    const message = typeof data === 'string' ? data : Buffer.from(data);
    const backlogged = this._buffered >= this._maxBuffered;
    if (typeof message !== 'string' && message[0] === BinaryOpcode.MESSAGE_DATA && message.length >= Frame.SERVER_PAYLOAD) {
      if (!backlogged) return this._write(message);
      const sub = message.readUInt32LE(Frame.ID);
      if (this._latest.has(sub)) this.skipped += 1;
      this._latest.delete(sub);
      this._latest.set(sub, message);
      return undefined;
    }
    if (!backlogged && this._control.length === 0) return this._write(message);
    if (this._control.length >= MAX_WAITING_CONTROL) return this.drop('it does not read what it is sent');
    this._control.push(message);
    return undefined;
  }

  close(code = 1000, reason = '') {
    if (!this._closed) this._ws.close(code, reason);
  }

  // Ends the connection at once, saying why in the bridge's log.
  drop(why) {
    if (this._closed) return;
    this._closed = true;
    this._log(`dropped client ${this.name}: ${why}`);
    this._ws.terminate();
  }

  // Drops the client when it has written nothing for too long while data waits.
  checkStalled(now) {
    const waiting = this._buffered > 0 || this._control.length > 0 || this._latest.size > 0;
    if (!waiting) this._lastProgress = now;
    else if (now - this._lastProgress > this._dropAfterMs) this.drop('it does not read what it is sent');
  }

  _write(message) {
    const size = message.length;
    this._buffered += size;
    this._ws.send(message, (error) => {
      this._buffered -= size;
      if (error) return;
      this._lastProgress = Date.now();
      this._flush();
    });
  }

  _flush() {
    while (!this._closed && this._buffered < this._maxBuffered) {
      if (this._control.length > 0) {
        this._write(this._control.shift());
      } else if (this._latest.size > 0) {
        const [sub, message] = this._latest.entries().next().value;
        this._latest.delete(sub);
        this._write(message);
      } else {
        return;
      }
    }
  }

  // The protocol server handles a message inside onmessage and reports one it cannot handle
  // through its error event, which names no client: the link listens to it while the server
  // handles the link's own message.
  _receive(data, isBinary) {
    if (this._closed) return;
    if (isBinary && data[0] !== ClientBinaryOpcode.MESSAGE_DATA) return this._refuse('unsupported binary message');
    const event = { data: isBinary ? new Uint8Array(data.buffer, data.byteOffset, data.length) : data.toString('utf8') };
    this._server.on('error', this._failed);
    try {
      if (this.onmessage) this.onmessage(event);
    } finally {
      this._server.off('error', this._failed);
    }
    return undefined;
  }

  // Counts a channel the client advertised (the server has just kept it). False when it takes
  // the client over a bound: the client is then closed, and the server forgets its channels.
  admitChannel(channel) {
    if (this._closed) return false;
    const size = JSON.stringify(channel).length;
    if (this._channels.size + 1 > MAX_CLIENT_CHANNELS) {
      this._refuse(`it advertised more than ${MAX_CLIENT_CHANNELS} channels`);
      return false;
    }
    if (this._channelBytes + size > MAX_CLIENT_CHANNEL_BYTES) {
      this._refuse(`its channels take more than ${MAX_CLIENT_CHANNEL_BYTES / 1024} KiB`);
      return false;
    }
    this._channels.set(channel.id, size);
    this._channelBytes += size;
    return true;
  }

  // A channel the client withdrew.
  releaseChannel(id) {
    this._channelBytes -= this._channels.get(id) || 0;
    this._channels.delete(id);
  }

  // Tells the client why and ends the connection; once.
  _refuse(why) {
    if (this._closed) return;
    this.send(JSON.stringify({ op: 'status', level: StatusLevel.ERROR, message: `Connection closed: ${why}` }));
    this._log(`dropped client ${this.name}: ${why}`);
    this._closed = true;
    this._ws.close(1008, why.slice(0, 120));
    // A client that does not answer the closing handshake does not keep its socket.
    setTimeout(() => this._ws.terminate(), 2000).unref();
  }

  // The server could not handle this client's message.
  fail(error) {
    this._refuse(`bad message: ${error.message}`.slice(0, 200));
  }
}

module.exports = { ClientLink };

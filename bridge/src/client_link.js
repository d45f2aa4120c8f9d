'use strict';
// One client's connection as the protocol server sees it (the WebSocket interface it expects),
// with what the server itself does not do: a bounded send queue and the checks that drop a
// client on bad input before the server acts on it.
//
// Queue: at most `maxBufferedBytes` are handed to the socket and not yet written. Past that,
// control messages wait in order and, per subscription, only the newest document waits: a slow
// client skips old state documents. A client that writes nothing for `dropAfterMs` while
// data waits, or lets too many control messages pile up, is dropped.

const MESSAGE_DATA = 1;
const CLIENT_OPERATIONS = new Set(['subscribe', 'unsubscribe', 'advertise', 'unadvertise']);
const MAX_WAITING_CONTROL = 1000;
// What one client's advertised channels may hold: the dashboard advertises five, Foxglove a
// few; a client over either bound is closed before the server keeps its channels.
const MAX_CLIENT_CHANNELS = 256;
const MAX_CLIENT_CHANNEL_BYTES = 256 * 1024;

class ClientLink {
  constructor(ws, { name, maxBufferedBytes, dropAfterMs, log }) {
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
    if (typeof message !== 'string' && message[0] === MESSAGE_DATA && message.length >= 5) {
      if (!backlogged) return this._write(message);
      const sub = message.readUInt32LE(1);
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

  // The protocol server reports a failed message through an event without the client, so it
  // runs while `current` names the client.
  _receive(data, isBinary) {
    if (this._closed) return;
    let event;
    if (isBinary) {
      if (data.length < 5 || data[0] !== MESSAGE_DATA) return this._refuse('unsupported binary message');
      event = { data: new Uint8Array(data.buffer, data.byteOffset, data.length) };
    } else {
      const text = data.toString('utf8');
      let message;
      try {
        message = JSON.parse(text);
      } catch (e) {
        return this._refuse('a text message that is not JSON');
      }
      if (message === null || typeof message !== 'object' || !CLIENT_OPERATIONS.has(message.op)) {
        return this._refuse(`unknown operation ${JSON.stringify(message && message.op)}`.slice(0, 200));
      }
      const over = this._countChannels(message);
      if (over) return this._refuse(over);
      event = { data: text };
    }
    ClientLink.current = this;
    try {
      if (this.onmessage) this.onmessage(event);
    } finally {
      ClientLink.current = null;
    }
    return undefined;
  }

  // Keeps the count and size of the client's channels; says why when an advertisement would
  // take it over a bound (nothing of that message is then kept).
  _countChannels(message) {
    const channels = Array.isArray(message.channels) ? message.channels : [];
    const ids = Array.isArray(message.channelIds) ? message.channelIds : [];
    if (message.op === 'unadvertise') {
      for (const id of ids) {
        this._channelBytes -= this._channels.get(id) || 0;
        this._channels.delete(id);
      }
      return null;
    }
    if (message.op !== 'advertise') return null;
    const added = new Map();
    let bytes = 0;
    for (const channel of channels) {
      const size = JSON.stringify(channel).length;
      const id = channel && channel.id;
      bytes += size - (this._channels.get(id) || 0) - (added.get(id) || 0);
      added.set(id, size);
    }
    const count = new Set([...this._channels.keys(), ...added.keys()]).size;
    if (count > MAX_CLIENT_CHANNELS) return `it advertised more than ${MAX_CLIENT_CHANNELS} channels`;
    if (this._channelBytes + bytes > MAX_CLIENT_CHANNEL_BYTES) {
      return `its channels take more than ${MAX_CLIENT_CHANNEL_BYTES / 1024} KiB`;
    }
    for (const [id, size] of added) this._channels.set(id, size);
    this._channelBytes += bytes;
    return null;
  }

  // Tells the client why and ends the connection.
  _refuse(why) {
    this.send(JSON.stringify({ op: 'status', level: 2, message: `Connection closed: ${why}` }));
    this._log(`dropped client ${this.name}: ${why}`);
    this._closed = true;
    this._ws.close(1008, why.slice(0, 120));
    // A client that does not answer the closing handshake does not keep its socket.
    setTimeout(() => this._ws.terminate(), 2000).unref();
  }

  // Called from the server's error event while this client's message is being handled.
  fail(error) {
    this._refuse(`bad message: ${error.message}`.slice(0, 200));
  }
}

ClientLink.current = null;

module.exports = { ClientLink };

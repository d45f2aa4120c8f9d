'use strict';
// vantel-bridge: the bus seen through the Foxglove WebSocket protocol, with the dashboard page
// served on the same port.
const http = require('node:http');
const { WebSocketServer } = require('ws');
const { FoxgloveServer } = require('@foxglove/ws-protocol');
const { StatusLevel } = require('./protocol');
const { Bus } = require('./bus');
const { Access } = require('./access');
const { ClientLink } = require('./client_link');
const { COMMAND_TOPICS, convertCommand } = require('./commands');
const { schemaFor } = require('./schemas');
const { toJsonValue, stampNanoseconds } = require('./json_document');
const { serveFile } = require('./static_files');
const { WorldChannels } = require('./world_channels');
const { WORLD_COMMAND_TOPICS, convertWorldCommand } = require('./world_schemas');
const { ProgramsProxy } = require('./programs_proxy');
const { WallClock } = require('./wall_clock');
const { LinkChannel } = require('./link_channel');

const PUBLISHABLE = [...COMMAND_TOPICS, ...WORLD_COMMAND_TOPICS];

const MAX_MESSAGE_BYTES = 1024 * 1024;
// The words of every bus tool for a gateway that is not there.
const NO_GATEWAY = 'Could not connect to the vantel gateway';

class Bridge {
  constructor({ host = '127.0.0.1', port = 8765, token, allowOrigins = [], dropAfterMs = 10000,
                maxBufferedBytes = 1024 * 1024, log = (line) => console.log(line) }) {
    this._host = host;
    this._port = port;
    this._access = new Access({ token, allowOrigins });
    this._dropAfterMs = dropAfterMs;
    this._maxBuffered = maxBufferedBytes;
    this._log = log;
    this._programs = new ProgramsProxy();
    this._clock = new WallClock();
    this._channels = new Map(); // topic -> channel id
    this._subscribed = new Set(); // channel ids some client subscribes to
    this._links = new Set();
    this._server = new FoxgloveServer({
      name: 'vantel-bridge', capabilities: ['clientPublish'], supportedEncodings: ['json'],
    });
    this._server.on('subscribe', (id) => {
      this._subscribed.add(id);
      this._bus.refresh();
    });
    this._server.on('unsubscribe', (id) => {
      this._subscribed.delete(id);
      this._bus.refresh();
    });
    this._world = new WorldChannels(this._server, this._subscribed, log);
    this._link = new LinkChannel(this._server, this._subscribed, log);
    this._server.on('advertise', (channel) => this._clientAdvertised(channel));
    this._server.on('unadvertise', ({ client, channelId }) => client.connection.releaseChannel(channelId));
    this._server.on('message', (event) => this._clientMessage(event));
    this._bus = new Bus({
      onTopics: (topics) => this._topicsChanged(topics),
      onDocument: (t, d) => this._document(t, d),
      wants: (topic) => this._wants(topic),
    });
  }

  // Joins the bus and listens; resolves with the address, rejects when either fails.
  async start() {
    if (!this._bus.start()) throw new Error(NO_GATEWAY);
    // A peer that sends its request slowly, or not at all, does not keep its socket.
    this._http = http.createServer({ headersTimeout: 5000, requestTimeout: 10000 }, (req, res) => this._request(req, res));
    this._wss = new WebSocketServer({
      noServer: true,
      maxPayload: MAX_MESSAGE_BYTES,
      handleProtocols: (protocols) => this._server.handleProtocols(protocols),
    });
    this._http.on('upgrade', (req, socket, head) => this._upgrade(req, socket, head));
    await new Promise((resolve, reject) => {
      this._http.once('error', reject);
      this._http.listen(this._port, this._host, () => {
        this._http.off('error', reject);
        resolve();
      });
    });
    this._link.start(() => this._bus.connected());
    this._stallTimer = setInterval(() => {
      const now = Date.now();
      for (const link of this._links) link.checkStalled(now);
    }, 250);
    return this._http.address();
  }

  async close() {
    clearInterval(this._stallTimer);
    this._link.stop();
    for (const link of this._links) link.drop('the bridge stops');
    this._programs.close();
    if (this._http) await new Promise((resolve) => this._http.close(resolve));
    this._bus.stop();
  }

  _request(req, res) {
    const access = this._access.check(req);
    if (!access.ok) {
      this._log(`refused a request from ${req.socket.remoteAddress}: ${access.why}`);
      res.writeHead(403, { 'Content-Type': 'text/plain', Connection: 'close' }).end(`Forbidden: ${access.why}\n`);
      return;
    }
    if (access.fromQuery) {
      // Keep the token in a cookie and take it out of the address bar.
      res.writeHead(303, { 'Set-Cookie': this._access.cookie(req), Location: '/' }).end();
      return;
    }
    if (this._programs.handles(req)) this._programs.forward(req, res);
    else serveFile(req, res);
  }

  _upgrade(req, socket, head) {
    socket.on('error', () => socket.destroy());
    const access = this._access.check(req);
    if (!access.ok) {
      this._log(`refused a connection from ${req.socket.remoteAddress}: ${access.why}`);
      socket.end('HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    this._wss.handleUpgrade(req, socket, head, (ws) => this._connected(ws, req));
  }

  _connected(ws, req) {
    const name = `${req.socket.remoteAddress}:${req.socket.remotePort}`;
    if (ws.protocol !== FoxgloveServer.SUPPORTED_SUBPROTOCOL) {
      ws.close(1002, 'subprotocol foxglove.websocket.v1 is required');
      return;
    }
    const link = new ClientLink(ws, {
      name, server: this._server, maxBufferedBytes: this._maxBuffered, dropAfterMs: this._dropAfterMs, log: this._log,
    });
    this._links.add(link);
    ws.on('close', () => {
      this._links.delete(link);
      this._stopCommanded(link);
    });
    this._server.handleConnection(link, name);
  }

  _topicsChanged(topics) {
    for (const [topic, id] of this._channels) {
      if (topics.has(topic)) continue;
      this._channels.delete(topic);
      this._subscribed.delete(id);
      this._server.removeChannel(id);
    }
    for (const topic of topics) {
      const known = schemaFor(topic);
      if (known && !this._channels.has(topic)) this._advertise(topic, known);
    }
    this._world.update(topics);
  }

  // Documents of a topic are taken from the bus while a client subscribes to its channel, or
  // until the first one has given an unknown topic its schema.
  _wants(topic) {
    const id = this._channels.get(topic);
    return id === undefined || this._subscribed.has(id) || this._world.wants(topic);
  }

  _advertise(topic, { name, schema }) {
    const id = this._server.addChannel({
      topic, encoding: 'json', schemaName: name, schema: JSON.stringify(schema), schemaEncoding: 'jsonschema',
    });
    this._channels.set(topic, id);
    return id;
  }

  _document(topic, doc) {
    let id = this._channels.get(topic);
    let json;
    if (id === undefined) {
      // A topic without a schema of its own is advertised once its first document shows its shape.
      json = toJsonValue(doc.msg);
      id = this._advertise(topic, schemaFor(topic, json));
      this._bus.refresh();
    }
    const time = this._clock.toWall(stampNanoseconds(doc.meta.stamp));
    this._world.send(topic, doc, time);
    if (!this._subscribed.has(id)) return;
    const payload = Buffer.from(JSON.stringify(json === undefined ? toJsonValue(doc.msg) : json));
    this._server.sendMessage(id, time, payload);
  }

  _refuse(client, message) {
    this._server.sendStatus({ level: StatusLevel.ERROR, message }, client.connection);
  }

  _clientAdvertised({ client, ...channel }) {
    if (!client.connection.admitChannel(channel)) return;
    const { topic, encoding } = channel;
    if (!PUBLISHABLE.includes(topic)) {
      this._refuse(client, `Publishing on "${topic}" is not allowed; the command topics are ${PUBLISHABLE.join(', ')}`);
    } else if (encoding !== 'json') {
      this._refuse(client, `Publishing on "${topic}" needs the encoding "json", not ${JSON.stringify(encoding)}`);
    }
  }

  _clientMessage({ client, channel, data }) {
    if (channel.encoding !== 'json') {
      this._refuse(client, `Not published: "${channel.topic}" needs the encoding "json"`);
      return;
    }
    let json;
    try {
      json = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(data));
    } catch (e) {
      this._refuse(client, `Not published on "${channel.topic}": the message is not JSON`);
      return;
    }
    const command = WORLD_COMMAND_TOPICS.includes(channel.topic)
      ? convertWorldCommand(channel.topic, json) : convertCommand(channel.topic, json);
    if (command instanceof Error) {
      this._refuse(client, `Not published on "${channel.topic}": ${command.message}`);
    } else if (!this._bus.publish(channel.topic, command)) {
      this._refuse(client, `Not published on "${channel.topic}": ${NO_GATEWAY}`);
    } else if (channel.topic in client.connection.commanded) {
      client.connection.commanded[channel.topic].add(command.port);
    } else if (channel.topic === 'robot/stop') {
      // It stopped what it drove: its leaving later has nothing of its own to stop.
      for (const ports of Object.values(client.connection.commanded)) ports.clear();
    }
  }

  // The robot stands still when a client that drove it goes: one robot/stop, the safe state in
  // one frame, as a program's guard does when it ends (the four motors share their registers,
  // and the bridge is one node for all its clients, so torbank cannot tell whose they were).
  _stopCommanded(link) {
    const driven = Object.entries(link.commanded).filter(([, ports]) => ports.size > 0)
      .map(([topic, ports]) => `${topic === 'robot/set_motor_state' ? 'motors' : 'servos'} ${[...ports].join(', ')}`);
    if (driven.length === 0) return;
    this._bus.publish('robot/stop', {});
    this._log(`client ${link.name} left: stopped the robot (it drove ${driven.join('; ')})`);
  }
}

module.exports = { Bridge };

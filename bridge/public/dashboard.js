'use strict';
// The dashboard: a small client of the bridge's Foxglove WebSocket protocol. It subscribes to
// the robot's state topics, shows them with plots of the last 30 s, and publishes commands.
(() => {
  const STATE = 'robot/robot_states';
  const SETTINGS = 'torbank/torbank_state';
  const MOTOR = 'robot/set_motor_state';
  const SERVO = 'robot/set_servo_state';
  const COMMANDS = [MOTOR, SERVO, 'torbank/set_torbank_state', 'robot/stop', 'robot/estop_reset'];
  // What the page drives, it drives under a lease that it renews while it is open and
  // connected: a closed lid, a lost link or a frozen tab stops the robot within the lease.
  const LEASE_MS = 1000;
  const RENEW_MS = 250;
  const WINDOW_S = 30;
  const LINK = 'vantel-bridge/link';
  // torbank publishes its state every 15 ms or so; this much silence means it is not reachable.
  const STALE_MS = 2000;
  const $ = (id) => document.getElementById(id);
  const { StatusLevel, readData, dataFrame } = window.foxgloveProtocol;

  let ws = null;
  const subscriptions = new Map(); // subscription id -> topic
  const commandChannels = new Map(); // topic -> client channel id
  let nextSubscription = 1;
  const held = new Map(); // "topic port" -> the leased command renewed for it
  const listeners = new Map(); // further topics shown by other scripts of the page -> callbacks
  const statusListeners = [];

  function status(text, level = StatusLevel.ERROR, source = 'dashboard') {
    $('status').textContent = text;
    if (text) statusListeners.forEach((show) => show(text, level, source));
  }

  // The badge says what is known: the page's socket to the bridge, the bridge's link to the
  // gateway, and the age of torbank's last state.
  let gatewayUp = null; // null until the bridge has said
  let lastStateAt = null;
  function reachability() {
    if (!ws || ws.readyState !== WebSocket.OPEN) return { ok: false, text: ws ? 'disconnected' : 'connecting' };
    if (gatewayUp === false) return { ok: false, text: 'bridge has no gateway' };
    if (lastStateAt === null) return { ok: false, text: 'no robot state yet' };
    const age = Date.now() - lastStateAt;
    if (age > STALE_MS) return { ok: false, text: `no robot state for ${Math.round(age / 1000)} s` };
    return { ok: true, text: 'connected' };
  }
  function showReachability() {
    const { ok, text } = reachability();
    if ($('connection').textContent !== text) $('connection').textContent = text;
    $('connection').className = ok ? 'good' : 'bad';
    const age = lastStateAt === null ? '-' : ((Date.now() - lastStateAt) / 1000).toFixed(1);
    if ($('state-age').textContent !== age) $('state-age').textContent = age;
  }
  setInterval(showReachability, 250);

  function connect() {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    ws = new WebSocket(`${scheme}//${location.host}/`, 'foxglove.websocket.v1');
    ws.binaryType = 'arraybuffer';
    ws.onopen = () => {
      showReachability();
      const channels = COMMANDS.map((topic, i) => ({ id: i + 1, topic, encoding: 'json', schemaName: topic }));
      channels.forEach((c) => commandChannels.set(c.topic, c.id));
      ws.send(JSON.stringify({ op: 'advertise', channels }));
    };
    ws.onclose = () => {
      gatewayUp = null;
      showReachability();
      subscriptions.clear();
      channels.clear();
      tellChannels();
      // The robot stopped when the lease ran out; reconnecting starts nothing by itself.
      held.clear();
      setTimeout(connect, 1000);
    };
    ws.onmessage = (event) => (typeof event.data === 'string' ? control(JSON.parse(event.data)) : data(event.data));
  }

  const channels = new Map(); // topic -> channel id, as the bridge advertises them
  const channelListeners = [];
  const tellChannels = () => channelListeners.forEach((show) => show([...channels.keys()].sort()));
  const wanted = (topic) => topic === STATE || topic === SETTINGS || topic === LINK || (listeners.get(topic) || []).length > 0;

  function subscribe(topics) {
    const subs = topics.filter((t) => channels.has(t) && ![...subscriptions.values()].includes(t)).map((topic) => {
      const id = nextSubscription++;
      subscriptions.set(id, topic);
      return { id, channelId: channels.get(topic) };
    });
    if (subs.length && ws && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify({ op: 'subscribe', subscriptions: subs }));
  }

  function control(message) {
    if (message.op === 'advertise') {
      message.channels.forEach((c) => channels.set(c.topic, c.id));
      subscribe(message.channels.map((c) => c.topic).filter(wanted));
      tellChannels();
    } else if (message.op === 'unadvertise') {
      for (const [topic, id] of channels) if (message.channelIds.includes(id)) channels.delete(topic);
      for (const [id, topic] of subscriptions) if (!channels.has(topic)) subscriptions.delete(id);
      tellChannels();
    } else if (message.op === 'status') {
      status(message.message, message.level, 'bridge');
    }
  }

  function data(buffer) {
    const frame = readData(buffer);
    if (!frame) return;
    const topic = subscriptions.get(frame.subscription);
    const { doc } = frame;
    if (topic === STATE) {
      const first = lastStateAt === null;
      latest = doc;
      lastStateAt = Date.now();
      if (first) showReachability();
    } else if (topic === LINK) {
      const up = doc.gateway_connected;
      // The first report says nothing unless the gateway is missing; later ones tell changes.
      if (gatewayUp === null ? !up : gatewayUp !== up) status(up ? 'rejoined the gateway' : 'the gateway went away; waiting for it', up ? StatusLevel.INFO : StatusLevel.ERROR, 'bridge');
      // The lease ran out while the gateway was away; its return starts nothing by itself.
      if (!up) held.clear();
      gatewayUp = up;
    } else if (topic === SETTINGS) {
      showSettings(doc);
    }
    (listeners.get(topic) || []).forEach((show) => show(doc));
  }

  // Says so when the robot cannot be reached: nothing is sent without the bridge or its
  // gateway; without fresh states it is sent, but with a warning. True when sent.
  function publish(topic, doc, { quiet = false } = {}) {
    const reach = reachability();
    if (!ws || ws.readyState !== WebSocket.OPEN || gatewayUp === false) {
      if (!quiet) status(`Not sent: ${reach.text}`);
      return false;
    }
    ws.send(dataFrame(commandChannels.get(topic), doc));
    if (!quiet) status(reach.ok ? '' : `Sent, but the robot may not be reachable: ${reach.text}`, StatusLevel.WARNING);
    return true;
  }

  // A leased command for one port, renewed until released or replaced.
  function drive(topic, doc) {
    const leased = { ...doc, lease_ms: LEASE_MS };
    if (publish(topic, leased)) held.set(`${topic} ${doc.port}`, { topic, doc: leased });
  }
  // A command without a lease ends the page's lease of that port.
  function release(topic, doc) {
    held.delete(`${topic} ${doc.port}`);
    publish(topic, doc);
  }
  setInterval(() => {
    if (!ws || ws.readyState !== WebSocket.OPEN) return;
    for (const { topic, doc } of held.values()) publish(topic, doc, { quiet: true });
  }, RENEW_MS);

  window.pellarDashboard = {
    publish,
    // Subscribes the page to `topic` as the bridge advertises it; `show(doc)` gets each document.
    onTopic: (topic, show) => listeners.set(topic, [...(listeners.get(topic) || []), show]),
    // Like onTopic, from now on; the returned function ends it (and the subscription, once no
    // one else shows the topic).
    watch(topic, show) {
      listeners.set(topic, [...(listeners.get(topic) || []), show]);
      subscribe([topic]);
      return () => {
        listeners.set(topic, (listeners.get(topic) || []).filter((s) => s !== show));
        if (wanted(topic)) return;
        const ids = [...subscriptions].filter(([, t]) => t === topic).map(([id]) => id);
        ids.forEach((id) => subscriptions.delete(id));
        if (ids.length && ws && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify({ op: 'unsubscribe', subscriptionIds: ids }));
      };
    },
    // `show(topics)` gets the sorted list of advertised topics after every change.
    onChannels: (show) => channelListeners.push(show),
    // `show(text, level, source)` gets each status line (level: the protocol's StatusLevel).
    onStatus: (show) => statusListeners.push(show),
  };

  // Tables are built once; each state only sets their texts.
  function cells(table, rows, columns) {
    return rows.map((name) => {
      const tr = table.insertRow();
      tr.insertCell().textContent = name;
      return columns.map(() => tr.insertCell());
    });
  }

  const imuRows = cells($('imu'), ['accel', 'gyro', 'magneto'], ['x', 'y', 'z']);
  const analog = [...Array(6)].map((_, i) => $('analog').appendChild(Object.assign(document.createElement('span'), { id: `analog-${i}`, title: `analog ${i}` })));
  const digital = [...Array(16)].map((_, i) => $('digital').appendChild(Object.assign(document.createElement('span'), { id: `digital-${i}`, textContent: i })));

  const motorRows = [0, 1, 2, 3].map((port) => {
    const tr = $('motors').insertRow();
    tr.insertCell().textContent = port;
    const field = (name) => Object.assign(tr.insertCell(), { id: `motor-${port}-${name}` });
    const row = { mode: field('mode'), direction: field('direction'), power: field('pwm'), position: field('position'), velocity: field('velocity') };
    const controls = tr.insertCell();
    controls.innerHTML = `<input type="range" min="0" max="100" value="50" id="motor-${port}-power-input" aria-label="motor ${port} power">` +
      `<output id="motor-${port}-power-value">50</output> <select id="motor-${port}-direction-input" aria-label="motor ${port} direction">` +
      '<option value="2">forward</option><option value="1">backward</option></select>' +
      ` <button id="motor-${port}-go">Go</button> <button id="motor-${port}-off">Off</button>`;
    const input = controls.querySelector('input');
    input.oninput = () => { controls.querySelector('output').textContent = input.value; };
    controls.querySelector(`#motor-${port}-go`).onclick = () => drive(MOTOR, {
      port, direction: Number(controls.querySelector('select').value), power: Number(input.value),
    });
    controls.querySelector(`#motor-${port}-off`).onclick = () => release(MOTOR, { port, power: 0, stop: true });
    return row;
  });

  const servoRows = [0, 1, 2, 3].map((port) => {
    const tr = $('servos').insertRow();
    tr.insertCell().textContent = port;
    const enabled = Object.assign(tr.insertCell(), { id: `servo-${port}-enabled` });
    const position = Object.assign(tr.insertCell(), { id: `servo-${port}-position` });
    const set = tr.insertCell();
    set.innerHTML = `<input type="range" min="0" max="2047" value="1024" id="servo-${port}-input" aria-label="servo ${port} position">` +
      ` <button id="servo-${port}-on">On</button> <button id="servo-${port}-off">Off</button>`;
    const input = set.querySelector('input');
    const on = () => drive(SERVO, { port, position: Number(input.value), enabled: true });
    input.onchange = () => (held.has(`${SERVO} ${port}`) ? on() : publish(SERVO, { port, position: Number(input.value) }));
    set.querySelector(`#servo-${port}-on`).onclick = on;
    set.querySelector(`#servo-${port}-off`).onclick = () => release(SERVO, { port, enabled: false });
    return { enabled, position };
  });

  // Every motor off and every servo disabled in one frame, and nothing renewed any more.
  $('stop').onclick = () => {
    held.clear();
    publish('robot/stop', {});
  };

  $('threshold-form').onsubmit = (event) => {
    event.preventDefault();
    publish('torbank/set_torbank_state', { low_voltage_threshold: Number($('threshold-input').value) });
  };

  let threshold = null;
  function showSettings(doc) {
    threshold = doc.low_voltage_threshold;
    $('threshold').textContent = threshold.toFixed(2);
    if (document.activeElement !== $('threshold-input')) $('threshold-input').value = threshold.toFixed(1);
  }

  // Plots of the last 30 s, each an array of columns [times, series...] for uPlot.
  const plotDefs = [
    { title: 'Battery (V)', series: ['battery'], pick: (s) => [s.battery_state.capacity] },
    { title: 'Motor positions', series: ['m0', 'm1', 'm2', 'm3'], pick: (s) => s.motor_states.motor_state.map((m) => m.position) },
    { title: 'Analog', series: ['a0', 'a1', 'a2', 'a3', 'a4', 'a5'], pick: (s) => s.analog_states.value },
    { title: 'Accelerometer', series: ['x', 'y', 'z'], pick: (s) => { const a = s.imu_state.accel_state; return [a.x, a.y, a.z]; } },
  ];
  const colours = ['#2563eb', '#dc2626', '#16a34a', '#d97706', '#7c3aed', '#0891b2'];
  // Axis labels are drawn whole, re-measured as they change. A y axis is as wide as its widest
  // label ("-4,000"). A time label is centred on its tick and the first one carries the date on
  // a second line ("1/4/27 7:04pm"), wider than a narrow y axis: so the y axis on the left and
  // the padding on the right are each at least half the widest time label, for a tick that
  // lies on either edge of the plot.
  const LABEL_MARGIN = 4;
  const TIME_AXIS_HEIGHT = 50;
  function widestLabel(self, axisIdx, values) {
    self.ctx.font = self.axes[axisIdx].font[0];
    const lines = (values || []).flatMap((v) => (v === null ? [] : String(v).split('\n')));
    return Math.max(0, ...lines.map((line) => self.ctx.measureText(line).width)) / uPlot.pxRatio;
  }
  // The axes and padding of one chart. uPlot sizes the time axis before the y axis in each pass.
  function chartLayout() {
    let timeHalf = 0;
    const timeSize = (self, values, axisIdx) => {
      timeHalf = Math.ceil(widestLabel(self, axisIdx, values) / 2 + LABEL_MARGIN);
      return TIME_AXIS_HEIGHT;
    };
    const valueSize = (self, values, axisIdx) => {
      const axis = self.axes[axisIdx];
      const own = axis.ticks.size + axis.gap + LABEL_MARGIN + widestLabel(self, axisIdx, values);
      return Math.ceil(Math.max(own, timeHalf));
    };
    return { axes: [{ size: timeSize }, { size: valueSize }], padding: [null, () => timeHalf, null, null] };
  }
  const plotWidth = () => Math.max(200, Math.min(420, $('plots').clientWidth - 24));
  const plots = plotDefs.map((def) => {
    const columns = [[], ...def.series.map(() => [])];
    const div = $('plots').appendChild(document.createElement('div'));
    const chart = new uPlot({
      title: def.title, width: plotWidth(), height: 200,
      scales: { x: { time: true } },
      ...chartLayout(),
      series: [{}, ...def.series.map((label, i) => ({ label, stroke: colours[i], width: 1.5 }))],
    }, columns, div);
    return { def, columns, chart };
  });
  window.addEventListener('resize', () => plots.forEach(({ chart }) => chart.setSize({ width: plotWidth(), height: 200 })));

  // The plots' last 30 s as one CSV table: a time column (seconds since the epoch) and a
  // column per series, titled "plot: series".
  function plotsCsv() {
    const quote = (t) => (/[",\n]/.test(t) ? `"${t.replace(/"/g, '""')}"` : t);
    const rows = new Map(); // time -> values by column
    const header = ['time'];
    for (const { def, columns } of plots) {
      const first = header.length - 1;
      def.series.forEach((name) => header.push(quote(`${def.title}: ${name}`)));
      columns[0].forEach((time, r) => {
        if (!rows.has(time)) rows.set(time, []);
        def.series.forEach((_, i) => { rows.get(time)[first + i] = columns[i + 1][r]; });
      });
    }
    const lines = [header.join(',')];
    for (const time of [...rows.keys()].sort((a, b) => a - b)) {
      const values = rows.get(time);
      lines.push([time.toFixed(3), ...header.slice(1).map((_, i) => (values[i] === undefined ? '' : values[i]))].join(','));
    }
    return `${lines.join('\n')}\n`;
  }
  $('plots-csv').onclick = () => {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([plotsCsv()], { type: 'text/csv' }));
    link.download = `pellar-plots-${new Date().toISOString().replace(/[:.]/g, '-')}.csv`;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  };

  let latest = null;
  let shown = null;
  const text = (el, value) => { const t = String(value); if (el.textContent !== t) el.textContent = t; };

  function show(s) {
    const volts = s.battery_state.capacity;
    text($('battery'), volts.toFixed(2));
    $('battery').classList.toggle('low', threshold !== null && volts < threshold);
    text($('battery-raw'), s.battery_state.raw_adc);
    text($('seq'), s.seq);
    text($('firmware'), s.firmware_version);
    const imu = s.imu_state;
    [imu.accel_state, imu.gyro_state, imu.magneto_state].forEach((v, r) => [v.x, v.y, v.z].forEach((n, c) => text(imuRows[r][c], n)));
    s.analog_states.value.forEach((v, i) => text(analog[i], v));
    s.digital_states.value.forEach((v, i) => {
      digital[i].classList.toggle('on', v);
      digital[i].classList.toggle('output', s.digital_states.output[i]);
    });
    s.motor_states.motor_state.forEach((m, p) => {
      for (const key of ['mode', 'direction', 'power', 'position', 'velocity']) text(motorRows[p][key], m[key]);
    });
    s.servo_states.position.forEach((v, p) => {
      text(servoRows[p].position, v);
      text(servoRows[p].enabled, s.servo_states.enabled[p] ? 'on' : 'off');
    });
  }

  function record(s, now) {
    for (const { def, columns } of plots) {
      columns[0].push(now);
      def.pick(s).forEach((v, i) => columns[i + 1].push(v));
      let old = 0;
      while (old < columns[0].length && columns[0][old] < now - WINDOW_S) old += 1;
      if (old) columns.forEach((c) => c.splice(0, old));
    }
  }

  // Every state is recorded for the plots; the page is redrawn at most 10 times a second.
  let lastDraw = 0;
  function frame(t) {
    if (latest && latest !== shown) {
      shown = latest;
      record(shown, Date.now() / 1000);
      show(shown);
      if (t - lastDraw > 100) {
        lastDraw = t;
        for (const { chart, columns } of plots) chart.setData(columns);
      }
    }
    requestAnimationFrame(frame);
  }
  requestAnimationFrame(frame);
  connect();
})();

'use strict';
// The simulated world, top down: walls, obstacles, floor markings, the robot with its heading
// and recent path, its range beams with their readings, floor sensors and bumpers. Drag the
// robot to place it. A Foxglove WebSocket connection of its own (sim/world, sim/pose in;
// sim/place, sim/reset out); the card stays hidden while no simulator publishes a world.
(() => {
  const WORLD = 'sim/world';
  const POSE = 'sim/pose';
  const PLACE = 'sim/place';
  const RESET = 'sim/reset';
  const TRAIL_S = 20;
  const MAX_PX = 640;
  const ROBOT = '#2563eb';
  const $ = (id) => document.getElementById(id);
  const card = $('world-card');
  const canvas = $('world-canvas');
  const ctx = canvas.getContext('2d');
  const { readData, dataFrame } = window.foxgloveProtocol;

  let ws = null;
  const subscriptions = new Map(); // subscription id -> topic
  let nextSubscription = 1;
  let world = null;
  let pose = null;
  let trail = []; // [time s, x, y]
  let drag = null; // { x, y } in metres while the robot is dragged
  let scale = 1;
  let dirty = false;

  const items = (value) => (Array.isArray(value) ? value : Object.values(value || {}));
  const px = (p) => [p.x * scale, canvas.height - p.y * scale]; // +y points up the page
  const metres = (cx, cy) => ({ x: cx / scale, y: (canvas.height - cy) / scale });

  function connect() {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    ws = new WebSocket(`${scheme}//${location.host}/`, 'foxglove.websocket.v1');
    ws.binaryType = 'arraybuffer';
    ws.onopen = () => ws.send(JSON.stringify({
      op: 'advertise',
      channels: [PLACE, RESET].map((topic, i) => ({ id: i + 1, topic, encoding: 'json', schemaName: topic })),
    }));
    ws.onclose = () => {
      subscriptions.clear();
      setTimeout(connect, 1000);
    };
    ws.onmessage = (event) => (typeof event.data === 'string' ? control(JSON.parse(event.data)) : data(event.data));
  }

  function control(message) {
    if (message.op === 'advertise') {
      const subs = message.channels.filter((c) => c.topic === WORLD || c.topic === POSE).map((c) => {
        const id = nextSubscription++;
        subscriptions.set(id, c.topic);
        return { id, channelId: c.id };
      });
      if (subs.length) ws.send(JSON.stringify({ op: 'subscribe', subscriptions: subs }));
    } else if (message.op === 'status' && message.message.includes('sim/')) {
      $('world-status').textContent = message.message;
    }
  }

  function data(buffer) {
    const frame = readData(buffer);
    const topic = frame && subscriptions.get(frame.subscription);
    if (topic === WORLD) showWorld(frame.doc);
    else if (topic === POSE) showPose(frame.doc);
  }

  function publish(channel, doc) {
    if (!ws || ws.readyState !== WebSocket.OPEN) return;
    ws.send(dataFrame(channel, doc));
    $('world-status').textContent = '';
  }

  function showWorld(doc) {
    if (!world || world.name !== doc.name || world.width !== doc.width || world.height !== doc.height) {
      scale = MAX_PX / Math.max(doc.width, doc.height);
      canvas.width = Math.round(doc.width * scale);
      canvas.height = Math.round(doc.height * scale);
      trail = [];
    }
    world = doc;
    $('world-name').textContent = doc.name;
    card.hidden = false;
    dirty = true;
  }

  function showPose(doc) {
    const now = performance.now() / 1000;
    const last = trail[trail.length - 1];
    // A jump (placed, reset) starts a new path.
    if (last && Math.hypot(doc.x - last[1], doc.y - last[2]) > 0.05) trail = [];
    if (!last || trail.length === 0 || Math.hypot(doc.x - last[1], doc.y - last[2]) > 0.003) trail.push([now, doc.x, doc.y]);
    while (trail.length && trail[0][0] < now - TRAIL_S) trail.shift();
    pose = doc;
    const ranges = items(doc.ranges).map((b) => `a${b.port} ${b.value} (${b.hit ? `${(b.distance * 100).toFixed(1)} cm` : 'nothing in range'})`);
    const floors = items(doc.floor_sensors).map((f) => `a${f.port} ${f.value}`);
    const bumpers = items(doc.bumpers).map((b) => `d${b.line} ${b.pressed ? 'pressed' : 'free'}`);
    $('world-sensors').textContent = [...ranges, ...floors, ...bumpers].join(' · ');
    $('world-pose').textContent = `x ${doc.x.toFixed(3)} m · y ${doc.y.toFixed(3)} m · heading ${(doc.heading * 180 / Math.PI).toFixed(1)}°`;
    dirty = true;
  }

  function polygon(points, fill, stroke) {
    const list = items(points);
    if (!list.length) return;
    ctx.beginPath();
    list.forEach((p, i) => (i ? ctx.lineTo(...px(p)) : ctx.moveTo(...px(p))));
    ctx.closePath();
    if (fill) { ctx.fillStyle = fill; ctx.fill(); }
    if (stroke) { ctx.strokeStyle = stroke; ctx.lineWidth = 2; ctx.stroke(); }
  }

  function drawWorld() {
    ctx.fillStyle = '#f5f5ef';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    for (const patch of items(world.patches)) polygon(patch.points, patch.dark ? '#222' : '#f5f5ef');
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    for (const line of items(world.lines)) {
      ctx.beginPath();
      items(line.points).forEach((p, i) => (i ? ctx.lineTo(...px(p)) : ctx.moveTo(...px(p))));
      if (line.closed) ctx.closePath();
      ctx.strokeStyle = '#222';
      ctx.lineWidth = Math.max(1, line.width * scale);
      ctx.stroke();
    }
    for (const obstacle of items(world.obstacles)) polygon(obstacle.points, '#9ca3af', '#4b5563');
    ctx.strokeStyle = '#4b5563';
    ctx.lineWidth = 4;
    ctx.strokeRect(1, 1, canvas.width - 2, canvas.height - 2);
    for (const wall of items(world.walls)) {
      ctx.beginPath();
      ctx.moveTo(...px(wall.from));
      ctx.lineTo(...px(wall.to));
      ctx.stroke();
    }
  }

  function drawTrail() {
    if (trail.length < 2) return;
    ctx.beginPath();
    trail.forEach(([, x, y], i) => (i ? ctx.lineTo(...px({ x, y })) : ctx.moveTo(...px({ x, y }))));
    ctx.strokeStyle = '#60a5fa';
    ctx.lineWidth = 2;
    ctx.stroke();
  }

  function drawSensors() {
    ctx.font = '12px system-ui, sans-serif';
    items(pose.ranges).forEach((beam, i) => {
      const [x0, y0] = px(beam.from);
      const [x1, y1] = px(beam.to);
      ctx.beginPath();
      ctx.moveTo(x0, y0);
      ctx.lineTo(x1, y1);
      ctx.strokeStyle = beam.hit ? '#dc2626' : '#fca5a5';
      ctx.lineWidth = 1.5;
      ctx.stroke();
      if (beam.hit) { ctx.fillStyle = '#dc2626'; ctx.beginPath(); ctx.arc(x1, y1, 3, 0, 2 * Math.PI); ctx.fill(); }
      ctx.fillStyle = '#7f1d1d';
      ctx.fillText(`a${beam.port}`, x1 + 5, y1 - 5 + 12 * i);
    });
  }

  function drawRobot(at, ghost) {
    const r = world.robot.body_radius * scale;
    const [cx, cy] = px(at);
    ctx.save();
    ctx.translate(cx, cy);
    ctx.rotate(-at.heading);
    ctx.globalAlpha = ghost ? 0.4 : 1;
    ctx.beginPath();
    ctx.arc(0, 0, r, 0, 2 * Math.PI);
    ctx.fillStyle = ROBOT;
    ctx.fill();
    ctx.beginPath();
    ctx.moveTo(0, 0);
    ctx.lineTo(r, 0);
    ctx.strokeStyle = '#fff';
    ctx.lineWidth = 3;
    ctx.stroke();
    if (!ghost) {
      // Bumpers as arcs on the body's edge, lit while pressed.
      items(world.robot.bumpers).forEach((b, i) => {
        const pressed = items(pose.bumpers)[i] && items(pose.bumpers)[i].pressed;
        ctx.beginPath();
        ctx.arc(0, 0, r + 3, -b.to, -b.from);
        ctx.strokeStyle = pressed ? '#f59e0b' : '#9ca3af';
        ctx.lineWidth = pressed ? 5 : 2;
        ctx.stroke();
      });
      // Floor sensors, dark when they see a dark floor.
      items(world.robot.floor_sensors).forEach((s, i) => {
        const reading = items(pose.floor_sensors)[i];
        ctx.beginPath();
        ctx.arc(s.at.x * scale, -s.at.y * scale, 3, 0, 2 * Math.PI);
        ctx.fillStyle = reading && reading.value > 1950 ? '#000' : '#fde047';
        ctx.fill();
      });
    }
    ctx.restore();
    if (!ghost) canvas.dataset.robot = `${cx.toFixed(1)},${cy.toFixed(1)}`;
  }

  function draw() {
    if (dirty && world) {
      dirty = false;
      drawWorld();
      if (pose) {
        drawTrail();
        drawSensors();
        drawRobot(pose, false);
        if (drag) drawRobot({ ...drag, heading: pose.heading }, true);
      }
    }
    requestAnimationFrame(draw);
  }

  function pointer(event) {
    const box = canvas.getBoundingClientRect();
    return metres((event.clientX - box.left) * (canvas.width / box.width), (event.clientY - box.top) * (canvas.height / box.height));
  }

  canvas.addEventListener('pointerdown', (event) => {
    if (!pose || !world) return;
    const at = pointer(event);
    if (Math.hypot(at.x - pose.x, at.y - pose.y) > world.robot.body_radius) return;
    drag = at;
    canvas.setPointerCapture(event.pointerId);
  });
  canvas.addEventListener('pointermove', (event) => {
    if (!drag) return;
    drag = pointer(event);
    dirty = true;
  });
  canvas.addEventListener('pointerup', (event) => {
    if (!drag) return;
    const at = pointer(event);
    drag = null;
    dirty = true;
    publish(1, { x: at.x, y: at.y, heading: pose.heading });
  });
  $('world-reset').onclick = () => publish(2, {});

  requestAnimationFrame(draw);
  connect();
})();

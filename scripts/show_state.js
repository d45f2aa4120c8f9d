// Reads robot state documents as JSON lines and shows a short summary twice a second,
// with the dashboard's address (the first argument) so it never scrolls away. On a
// terminal the summary keeps the bottom lines and the daemons' output scrolls above it;
// into a pipe or a file it is one line each time.
'use strict';
const readline = require('readline');

const dashboard = process.argv[2] || '';
let latest = null;
readline.createInterface({ input: process.stdin }).on('line', (line) => {
  try { latest = JSON.parse(line); } catch (e) { /* a partial line at shutdown */ }
});

const values = (obj) => Object.keys(obj || {}).sort((a, b) => a - b).map((k) => obj[k]);
const num = (v) => (typeof v === 'object' && v !== null ? Number(Object.values(v)[0]) : Number(v));

function summary(s) {
  const motors = values(s.motor_states.motor_state)
    .map((m, p) => `m${p} mode ${num(m.mode)} dir ${num(m.direction)} pwm ${num(m.power)} pos ${num(m.position)}${m.done ? '' : ' moving'}`)
    .join(' | ');
  const servos = values(s.servo_states.position)
    .map((pos, p) => `s${p} ${values(s.servo_states.enabled)[p] ? 'on' : 'off'} ${num(pos)}`).join(' ');
  const digital = values(s.digital_states.value).map((v) => (v ? 1 : 0)).join('');
  const a = s.imu_state.accel_state;
  return [
    `seq ${num(s.seq)} battery ${num(s.battery_state.capacity).toFixed(2)} V ` +
      `analog ${values(s.analog_states.value).map(num).join(',')} digital ${digital} ` +
      `accel ${num(a.x)},${num(a.y)},${num(a.z)}`,
    motors,
    `${servos} firmware ${num(s.firmware_version)}`,
  ];
}

// The terminal's last lines: a scrolling region above them keeps everything else out.
function terminalPanel(out) {
  const height = 4;
  let rows = 0;
  const reserve = () => {
    rows = out.rows || 24;
    // Make room first, so the lines on screen scroll up instead of being overwritten.
    out.write(`${'\n'.repeat(height)}\x1b[${height}A\x1b7\x1b[1;${rows - height}r\x1b8`);
  };
  const release = () => out.write(`\x1b7\x1b[r\x1b[${rows - height + 1};1H\x1b[J\x1b8`);
  reserve();
  out.on('resize', () => { release(); reserve(); });
  const fit = (line) => line.slice(0, Math.max((out.columns || 80) - 1, 1));
  return {
    show(lines) {
      const drawn = [`[state] Dashboard: ${dashboard}`, ...lines.map((l) => `[state] ${l}`)]
        .map((l, i) => `\x1b[${rows - height + 1 + i};1H\x1b[2K${fit(l)}`).join('');
      out.write(`\x1b7${drawn}\x1b8`); // one write, so no other line comes in between
    },
    release,
  };
}

const panel = process.stdout.isTTY ? terminalPanel(process.stdout) : null;
const show = panel
  ? (s) => panel.show(summary(s))
  : (s) => console.log(`[state] ${dashboard ? `dashboard ${dashboard} | ` : ''}${summary(s).join(' | ')}`);

setInterval(() => { if (latest) show(latest); }, 500);

const finish = () => {
  if (panel) panel.release();
  process.exit(0);
};
process.stdin.on('end', finish);
process.on('SIGINT', finish);
process.on('SIGTERM', finish);

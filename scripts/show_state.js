// Reads robot state documents as JSON lines and prints a short summary twice a second.
'use strict';
const readline = require('readline');

let latest = null;
readline.createInterface({ input: process.stdin }).on('line', (line) => {
  try { latest = JSON.parse(line); } catch (e) { /* a partial line at shutdown */ }
});

const values = (obj) => Object.keys(obj || {}).sort((a, b) => a - b).map((k) => obj[k]);
const num = (v) => (typeof v === 'object' && v !== null ? Number(Object.values(v)[0]) : Number(v));

setInterval(() => {
  if (!latest) return;
  const s = latest;
  const motors = values(s.motor_states.motor_state)
    .map((m, p) => `m${p} mode ${num(m.mode)} dir ${num(m.direction)} pwm ${num(m.power)} pos ${num(m.position)}${m.done ? '' : ' moving'}`)
    .join(' | ');
  const servos = values(s.servo_states.position)
    .map((pos, p) => `s${p} ${values(s.servo_states.enabled)[p] ? 'on' : 'off'} ${num(pos)}`).join(' ');
  const digital = values(s.digital_states.value).map((v) => (v ? 1 : 0)).join('');
  const a = s.imu_state.accel_state;
  console.log(`[state] seq ${num(s.seq)} battery ${num(s.battery_state.capacity).toFixed(2)} V ` +
    `analog ${values(s.analog_states.value).map(num).join(',')} digital ${digital} ` +
    `accel ${num(a.x)},${num(a.y)},${num(a.z)}`);
  console.log(`[state] ${motors}`);
  console.log(`[state] ${servos} firmware ${num(s.firmware_version)}`);
}, 500);
process.stdin.on('end', () => process.exit(0));

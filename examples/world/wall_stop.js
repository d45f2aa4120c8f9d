'use strict';
// Drives toward the wall ahead and stops when the front infrared ranger (analog 0) says
// 20 cm, through torbank on the bus: readings from "robot/robot_states", velocity commands
// on "robot/set_motor_state". The wheels are motors 0 (left) and 1 (right), as in the worlds
// of sim/worlds. Run with vanteld, `pellar-sim --world sim/worlds/arena.yaml` and torbank:
//   NODE_VANTEL_BINARY=build/node_vantel/node_vantel.node node examples/world/wall_stop.js
const { NodeJSVantelNode } = require('node_vantel');

const GOAL_M = 0.2;
// The ranger's reading by distance (metres), as the worlds describe it; it falls with distance.
const CURVE = [[0.10, 1880], [0.15, 1370], [0.20, 1065], [0.25, 880], [0.30, 737],
  [0.40, 614], [0.50, 491], [0.60, 420], [0.70, 370], [0.80, 328]];

function distanceOf(reading) {
  if (reading >= CURVE[0][1]) return CURVE[0][0];
  for (let i = 1; i < CURVE.length; i += 1) {
    if (reading < CURVE[i][1]) continue;
    const t = (CURVE[i - 1][1] - reading) / (CURVE[i - 1][1] - CURVE[i][1]);
    return CURVE[i - 1][0] + t * (CURVE[i][0] - CURVE[i - 1][0]);
  }
  return CURVE[CURVE.length - 1][0];
}

const node = new NodeJSVantelNode();
const drive = (speed) => {
  for (const port of [0, 1]) node.publish('robot/set_motor_state', { port, mode: 1, velocity_goal: speed });
};
const recent = []; // the last few readings, averaged against the noise
let done = false;

node.set_callback((doc) => {
  if (done) return;
  recent.push(doc.msg.analog_states.value[0]);
  if (recent.length > 4) recent.shift();
  const remaining = distanceOf(recent.reduce((a, b) => a + b, 0) / recent.length) - GOAL_M;
  if (remaining <= 0.0005) {
    done = true;
    drive(0);
    // The wheels come to rest before the script leaves the bus, which stops them anyway.
    setTimeout(() => {
      console.log(`stopped ${(remaining + GOAL_M).toFixed(3)} m from the wall`);
      node.stop();
    }, 300);
    return;
  }
  // ticks per second: full speed far out, a crawl for the last centimetres
  drive(Math.round(Math.min(1000, Math.max(60, remaining * 3000))));
});
node.subscribe('robot/robot_states');
if (!node.start()) {
  console.error('Could not connect to the vantel gateway');
  process.exit(1);
}

'use strict';
// Follows the dark line of sim/worlds/track.yaml for one lap, counter-clockwise, through
// torbank on the bus, with the floor sensors on analog 2 (left of the line) and 3 (right of
// it): a sensor that sees the line turns the robot toward it. The lap is counted from the
// wheel encoders: one full turn of the heading. Wheels on motors 0 (left) and 1 (right),
// 1000 ticks per revolution, 3 cm radius, 15 cm apart.
//   NODE_VANTEL_BINARY=build/node_vantel/node_vantel.node node examples/world/line_follow.js
const { NodeJSVantelNode } = require('node_vantel');

const DARK_ABOVE = 1950; // halfway between the floor (300) and the line (3600)
const METRES_PER_TICK = (2 * Math.PI * 0.03) / 1000;
const TRACK_M = 0.15;
const SPEED = 700; // ticks per second

const node = new NodeJSVantelNode();
const drive = (left, right) => {
  node.publish('robot/set_motor_state', { port: 0, mode: 1, velocity_goal: left });
  node.publish('robot/set_motor_state', { port: 1, mode: 1, velocity_goal: right });
};
let start = null; // encoder counts when the script began
let done = false;

node.set_callback((doc) => {
  if (done) return;
  const motors = doc.msg.motor_states.motor_state;
  const counts = [motors[0].position, motors[1].position];
  if (!start) start = counts;
  const heading = ((counts[1] - start[1]) - (counts[0] - start[0])) * METRES_PER_TICK / TRACK_M;
  if (heading >= 2 * Math.PI) {
    done = true;
    drive(0, 0);
    setTimeout(() => {
      console.log('one lap done');
      node.stop();
    }, 300);
    return;
  }
  const leftDark = doc.msg.analog_states.value[2] > DARK_ABOVE;
  const rightDark = doc.msg.analog_states.value[3] > DARK_ABOVE;
  const slow = Math.round(SPEED * 0.3);
  drive(leftDark && !rightDark ? slow : SPEED, rightDark && !leftDark ? slow : SPEED);
});
node.subscribe('robot/robot_states');
if (!node.start()) {
  console.error('Could not connect to the vantel gateway');
  process.exit(1);
}

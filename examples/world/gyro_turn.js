'use strict';
// Turns the robot 90 degrees to the left on the spot through torbank on the bus, measuring
// the turn by integrating the gyroscope's z rate of each "robot/robot_states" (by the
// states' stamps) and slowing down as it nears the goal. Wheels on motors 0 (left) and
// 1 (right); the gyroscope counts 16.4 per degree per second (939.7 per rad/s).
//   NODE_VANTEL_BINARY=build/node_vantel/node_vantel.node node examples/world/gyro_turn.js
const { NodeJSVantelNode } = require('node_vantel');

const GOAL = Math.PI / 2;
const GYRO_COUNTS_PER_RAD_S = 939.7;

const node = new NodeJSVantelNode();
const turn = (speed) => {
  node.publish('robot/set_motor_state', { port: 0, mode: 1, velocity_goal: -speed });
  node.publish('robot/set_motor_state', { port: 1, mode: 1, velocity_goal: speed });
};
let turned = 0;
let last = null; // [seconds, rad/s] of the previous state
let done = false;

node.set_callback((doc) => {
  if (done) return;
  const t = doc.meta.stamp.seconds + doc.meta.stamp.microseconds / 1e6;
  const rate = doc.msg.imu_state.gyro_state.z / GYRO_COUNTS_PER_RAD_S;
  if (last) turned += ((rate + last[1]) / 2) * (t - last[0]);
  last = [t, rate];
  const remaining = GOAL - turned;
  if (remaining <= 0.002) {
    done = true;
    turn(0);
    setTimeout(() => {
      console.log(`turned ${(turned * 180 / Math.PI).toFixed(1)} degrees`);
      node.stop();
    }, 300);
    return;
  }
  turn(Math.round(Math.min(600, Math.max(60, remaining * 800)))); // ticks per second per wheel
});
node.subscribe('robot/robot_states');
if (!node.start()) {
  console.error('Could not connect to the vantel gateway');
  process.exit(1);
}

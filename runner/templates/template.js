// A robot script: motor 0 forward for two seconds, the robot's state twice a second.
const { NodeJSVantelNode } = require('node_vantel');

const node = new NodeJSVantelNode();
let last = null;
node.set_callback((doc) => { last = doc.msg; });
node.subscribe('robot/robot_states');
node.start();
node.publish('robot/set_motor_state', { port: 0, power: 50, direction: 2 });
let ticks = 0;
const timer = setInterval(() => {
  if (last) console.log('motor 0 at', last.motor_states.motor_state[0].position);
  if (++ticks < 4) return;
  clearInterval(timer);
  node.publish('robot/set_motor_state', { port: 0, power: 0 });
  console.log('done');
  node.stop();
}, 500);

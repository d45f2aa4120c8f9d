'use strict';
// Hears "robot/estop" on the bus and hands each state to the runner. Without a gateway the
// runner still works; it joins again every two seconds until it can.
const ESTOP_TOPIC = 'robot/estop';

function watchEstop(runner, log) {
  let NodeJSVantelNode;
  try {
    ({ NodeJSVantelNode } = require('node_vantel'));
  } catch (e) {
    log(`cannot load node_vantel (${e.message}); the emergency stop's latch is not watched`);
    return () => {};
  }
  const node = new NodeJSVantelNode();
  node.set_callback((doc) => {
    if (doc.meta.topic === ESTOP_TOPIC && doc.msg) runner.setEstop(doc.msg);
  });
  node.subscribe(ESTOP_TOPIC);
  let timer = null;
  const join = () => {
    try {
      node.start();
      log(`watching ${ESTOP_TOPIC} on the bus`);
    } catch (e) {
      timer = setTimeout(join, 2000);
    }
  };
  join();
  return () => {
    clearTimeout(timer);
    node.stop();
  };
}

module.exports = { watchEstop };

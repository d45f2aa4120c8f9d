// Documents per second published from and delivered to a script through node_vantel.
//   node js_bench.js pub COUNT | sub COUNT      (NODE_VANTEL_PACKAGE: the package folder)
'use strict';
const { NodeJSVantelNode } = require(process.env.NODE_VANTEL_PACKAGE || 'node_vantel');

const [role, countText] = process.argv.slice(2);
const count = Number(countText);
const topic = '/jsbench';
const node = new NodeJSVantelNode();
node.start();

if (role === 'sub') {
  let received = 0;
  let first = 0;
  let last = 0;
  const finish = () => {
    const seconds = (last - first) / 1e9;
    console.log(`delivered ${seconds > 0 ? (received - 1) / seconds : 0} (${received} of ${count})`);
    node.stop();
    process.exit(0);
  };
  let idle = setTimeout(finish, 20000);
  node.set_callback(() => {
    last = Number(process.hrtime.bigint());
    if (received++ === 0) first = last;
    clearTimeout(idle);
    if (received >= count) finish();
    else idle = setTimeout(finish, 2000);
  });
  node.subscribe(topic);
  console.log('ready');
} else {
  setTimeout(() => {
    const start = process.hrtime.bigint();
    for (let i = 0; i < count; i++) node.publish(topic, { seq: i, text: 'benchmark' });
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    setTimeout(() => {
      console.log(`published ${count / seconds}`);
      node.stop();
      process.exit(0);
    }, 1000);
  }, 700);
}

'use strict';
// The emergency stop's latch on the dashboard: while "robot/estop" says engaged, a banner no
// one can miss, and a reset behind a confirmation. A reset only releases the latch: nothing
// moves until someone commands it again.
(() => {
  const $ = (id) => document.getElementById(id);
  const banner = $('estop');

  function show(doc) {
    banner.hidden = false;
    banner.classList.toggle('engaged', doc.engaged === true);
    $('estop-state').textContent = doc.engaged
      ? `EMERGENCY STOP ENGAGED since ${new Date(doc.since * 1000).toLocaleTimeString()}: motor and servo commands are refused`
      : 'emergency stop released';
    $('estop-reset').hidden = !doc.engaged;
  }

  $('estop-reset').onclick = () => {
    const sure = window.confirm('Reset the emergency stop? Check that the robot is safe to move: after the reset it takes new commands (nothing moves by itself).');
    if (sure) window.pellarDashboard.publish('robot/estop_reset', {});
  };

  window.pellarDashboard.onTopic('robot/estop', show);
})();

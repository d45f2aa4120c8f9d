'use strict';
// The log pane: what the robot's side says, newest first. torbank's refusals of commands
// ("torbank/command_errors"), the bridge's status messages (refused publishes, a lost or
// rejoined gateway), the page's own (commands not sent) and the emergency stop's changes,
// each with its time, source and level.
(() => {
  const $ = (id) => document.getElementById(id);
  const KEEP = 200;
  const { StatusLevel } = window.foxgloveProtocol;
  const LEVELS = { [StatusLevel.INFO]: 'info', [StatusLevel.WARNING]: 'warning', [StatusLevel.ERROR]: 'error' };
  const list = $('log');
  let lastEstop = null;

  function add(source, level, text, when = new Date()) {
    const item = document.createElement('li');
    item.className = `level-${LEVELS[level] || 'error'}`;
    const time = Object.assign(document.createElement('time'), { dateTime: when.toISOString(), textContent: when.toLocaleTimeString() });
    const tag = Object.assign(document.createElement('span'), { className: 'tag', textContent: `${source} ${LEVELS[level] || 'error'}` });
    item.append(time, ' ', tag, ' ', text);
    list.prepend(item);
    while (list.children.length > KEEP) list.lastChild.remove();
  }

  // Shown at its arrival: the refusal's stamp is the refused packet's, on the bus's clock.
  function refusal(doc) {
    add('torbank', StatusLevel.ERROR, `refused ${doc.topic}: ${doc.error}`);
  }

  function estop(doc) {
    if (lastEstop === doc.engaged) return;
    lastEstop = doc.engaged;
    add('pellar-estop', doc.engaged ? StatusLevel.ERROR : StatusLevel.INFO, doc.engaged ? 'emergency stop engaged' : 'emergency stop released');
  }

  $('log-clear').onclick = () => list.replaceChildren();
  window.pellarDashboard.onStatus((text, level, source) => add(source, level, text));
  window.pellarDashboard.onTopic('torbank/command_errors', refusal);
  window.pellarDashboard.onTopic('robot/estop', estop);
})();

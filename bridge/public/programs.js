'use strict';
// The Programs panel: the robot's programs (kept by pellar-run, reached through the bridge at
// /programs/api/), an editor, Run and Stop, the output as it comes, the compiler's errors
// with a click to their line, and the history of runs.
(() => {
  const API = '/programs/api';
  const MAX_CONSOLE_LINES = 2000;
  const root = document.getElementById('programs');
  if (!root) return;
  root.innerHTML = `
    <h2>Programs <span id="program-estop" class="program-estop" hidden>EMERGENCY STOP ENGAGED: programs cannot run</span></h2>
    <div class="programs-grid">
      <div class="programs-side">
        <ul id="program-list" class="program-list"></ul>
        <form id="program-new" class="program-new">
          <input id="program-new-name" placeholder="new program name" aria-label="new program name" required>
          <select id="program-new-kind" aria-label="language"><option value="c">C</option><option value="js">JavaScript</option></select>
          <button>New</button>
        </form>
        <h3>Runs</h3>
        <ul id="run-history" class="run-history"></ul>
      </div>
      <div class="programs-main">
        <div class="programs-bar">
          <b id="program-name">no program open</b>
          <button id="program-save" disabled>Save</button>
          <button id="program-run" disabled>Run</button>
          <button id="program-stop">Stop</button>
          <span id="program-state" class="program-state"></span>
        </div>
        <div id="program-editor" class="program-editor"></div>
        <ul id="program-diagnostics" class="program-diagnostics"></ul>
        <div id="program-console-title" class="program-console-title">output</div>
        <pre id="program-console" class="program-console"></pre>
      </div>
    </div>`;
  const $ = (id) => document.getElementById(id);
  const editor = CodeMirror($('program-editor'), { lineNumbers: true, indentUnit: 4, mode: 'text/x-csrc', value: '' });
  let open = null; // name of the program in the editor
  let saved = '';
  let shownRun = null; // id of the run whose output the console shows
  let shownRunning = false; // whether a program runs, as the last event said
  let marked = [];
  let pending = [];

  async function call(method, route, body) {
    const res = await fetch(`${API}/${route}`, { method, body, headers: body === undefined ? {} : { 'Content-Type': 'text/plain' } });
    const answer = await res.json().catch(() => ({ error: `status ${res.status}` }));
    if (!res.ok) throw new Error(answer.error || `status ${res.status}`);
    return answer;
  }

  function say(text, bad = false) {
    $('program-state').textContent = text;
    $('program-state').classList.toggle('bad-text', bad);
  }

  function describe(run) {
    if (!run) return 'never run';
    if (run.signal) return `${run.status} by ${run.signal}`;
    if (run.exitCode !== null && run.exitCode !== undefined) return `${run.status} (${run.exitCode})`;
    return run.status;
  }

  function item(list, text, status, onClick, id) {
    const li = document.createElement('li');
    if (id) li.id = id;
    li.textContent = text;
    const badge = document.createElement('span');
    badge.className = 'run-status';
    badge.textContent = status;
    li.append(' ', badge);
    li.onclick = onClick;
    list.append(li);
    return li;
  }

  async function refreshPrograms() {
    const programs = await call('GET', 'programs');
    $('program-list').replaceChildren();
    for (const p of programs) {
      const li = item($('program-list'), p.name, describe(p.lastRun), () => openProgram(p.name), `program-${p.name}`);
      if (p.name === open) li.classList.add('open');
    }
  }

  async function refreshHistory() {
    const runs = await call('GET', 'runs');
    $('run-history').replaceChildren();
    for (const run of runs) {
      const ms = run.ms === null || run.ms === undefined ? '' : `, ${(run.ms / 1000).toFixed(1)} s`;
      item($('run-history'), `#${run.id} ${run.name}`, `${describe(run)}${run.stoppedBy ? ` (${run.stoppedBy})` : ''}${ms}`,
        () => showRecord(run.id), `run-${run.id}`);
    }
  }

  function setEditor(name, source) {
    open = name;
    saved = source;
    editor.setOption('mode', name.endsWith('.js') ? 'javascript' : 'text/x-csrc');
    editor.setValue(source);
    $('program-name').textContent = name;
    $('program-save').disabled = false;
    $('program-run').disabled = false;
    showDiagnostics([]);
  }

  async function openProgram(name) {
    try {
      setEditor(name, (await call('GET', `programs/${encodeURIComponent(name)}`)).source);
      say('');
      await refreshPrograms();
    } catch (e) {
      say(e.message, true);
    }
  }

  async function save() {
    const source = editor.getValue();
    await call('PUT', `programs/${encodeURIComponent(open)}`, source);
    saved = source;
  }

  function showDiagnostics(diagnostics) {
    for (const line of marked) editor.removeLineClass(line, 'background', 'program-error-line');
    marked = [];
    $('program-diagnostics').replaceChildren();
    for (const d of diagnostics) {
      const li = document.createElement('li');
      li.className = `diagnostic ${d.severity.includes('error') ? 'error' : 'warning'}`;
      li.textContent = `line ${d.line}:${d.column} ${d.severity}: ${d.message}`;
      li.onclick = () => {
        editor.focus();
        editor.setCursor({ line: d.line - 1, ch: d.column - 1 });
      };
      $('program-diagnostics').append(li);
      if (d.severity.includes('error')) marked.push(editor.addLineClass(d.line - 1, 'background', 'program-error-line'));
    }
  }

  // Output lines are gathered and shown once a frame, so a flood cannot freeze the page; a
  // hidden page, which gets no frames, keeps only what the console would show.
  function appendLines(lines) {
    const first = pending.length === 0;
    pending.push(...lines);
    if (pending.length > MAX_CONSOLE_LINES) pending.splice(0, pending.length - MAX_CONSOLE_LINES);
    if (first) requestAnimationFrame(flush);
  }

  function flush() {
    const consoleBox = $('program-console');
    const atEnd = consoleBox.scrollTop + consoleBox.clientHeight >= consoleBox.scrollHeight - 4;
    const fragment = document.createDocumentFragment();
    for (const line of pending.slice(-MAX_CONSOLE_LINES)) {
      const div = document.createElement('div');
      div.className = `line ${line.stream}`;
      div.textContent = `${new Date(line.t).toISOString().slice(11, 23)}  ${line.text}`;
      fragment.append(div);
    }
    pending = [];
    consoleBox.append(fragment);
    while (consoleBox.childElementCount > MAX_CONSOLE_LINES) consoleBox.firstElementChild.remove();
    if (atEnd) consoleBox.scrollTop = consoleBox.scrollHeight;
  }

  function showRun(run) {
    shownRun = run.id;
    pending = [];
    $('program-console').replaceChildren();
    $('program-console-title').textContent = `output of run #${run.id} (${run.name}): ${describe(run)}`;
  }

  async function showRecord(id) {
    const record = await call('GET', `runs/${id}`);
    showRun(record);
    appendLines(record.output);
    if (record.name === open && record.build) showDiagnostics(record.build.diagnostics);
  }

  async function run() {
    try {
      if (editor.getValue() !== saved) await save();
      say('starting');
      const started = await call('POST', `run/${encodeURIComponent(open)}`);
      if (started.status === 'build failed') {
        say('the build failed: see the errors below', true);
        await showRecord(started.id);
      } else {
        say(`run #${started.id} ${started.status}`);
      }
    } catch (e) {
      say(`Run refused: ${e.message}`, true);
    }
  }

  function onRunChanged(run) {
    shownRunning = !run.ended;
    if (run.id !== shownRun && !run.ended) showRun(run);
    if (run.id === shownRun) $('program-console-title').textContent = `output of run #${run.id} (${run.name}): ${describe(run)}`;
    if (run.ended) {
      if (run.name === open && run.build) showDiagnostics(run.build.diagnostics);
      if (run.name === open && run.status !== 'build failed') say(`run #${run.id} ${describe(run)}`);
      refreshPrograms().catch(() => {});
      refreshHistory().catch(() => {});
    }
  }

  function showEstop(estop) {
    $('program-estop').hidden = !estop.engaged;
    const since = estop.since ? ` since ${new Date(estop.since * 1000).toLocaleTimeString()}` : '';
    $('program-estop').textContent = `EMERGENCY STOP ENGAGED${since}: programs cannot run until it is reset`;
  }

  function listen() {
    const events = new EventSource(`${API}/events`);
    events.addEventListener('state', (e) => {
      const state = JSON.parse(e.data);
      showEstop(state.estop);
      shownRunning = Boolean(state.running);
      if (state.running) showRun(state.running);
    });
    events.addEventListener('run', (e) => onRunChanged(JSON.parse(e.data)));
    events.addEventListener('line', (e) => {
      const line = JSON.parse(e.data);
      if (line.run === shownRun) appendLines([line]);
    });
    events.addEventListener('estop', (e) => showEstop(JSON.parse(e.data)));
    events.onerror = () => say('pellar-run cannot be reached; retrying', true);
    events.onopen = () => { if ($('program-state').textContent.startsWith('pellar-run cannot')) say(''); };
  }

  $('program-new').onsubmit = async (e) => {
    e.preventDefault();
    const kind = $('program-new-kind').value;
    let name = $('program-new-name').value.trim();
    if (!name.endsWith(`.${kind}`)) name += `.${kind}`;
    try {
      const template = await call('GET', `templates/${kind}`);
      await call('PUT', `programs/${encodeURIComponent(name)}`, template.source);
      setEditor(name, template.source);
      $('program-new-name').value = '';
      say(`${name} created from the ${kind === 'c' ? 'C' : 'JavaScript'} template`);
      await refreshPrograms();
    } catch (err) {
      say(err.message, true);
    }
  };
  $('program-save').onclick = () => save().then(() => say(`${open} saved`), (e) => say(e.message, true));
  $('program-run').onclick = run;
  const stopProgram = () => call('POST', 'stop').then((r) => say(`run #${r.id} ${describe(r)}`), (e) => say(e.message, true));
  $('program-stop').onclick = stopProgram;
  // The page's STOP also ends the running program, which would otherwise drive on.
  const pageStop = document.getElementById('stop');
  if (pageStop) pageStop.addEventListener('click', () => { if (shownRunning) stopProgram(); });
  listen();
  refreshPrograms().catch((e) => say(e.message, true));
  refreshHistory().catch(() => {});
})();

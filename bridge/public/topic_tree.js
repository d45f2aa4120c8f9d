'use strict';
// The topic inspector: any advertised topic's latest document as a tree, its numbers
// clickable to plot them over the last 30 s (click again to drop one).
(() => {
  const $ = (id) => document.getElementById(id);
  const WINDOW_S = 30;
  const DRAW_MS = 200;
  const colours = ['#2563eb', '#dc2626', '#16a34a', '#d97706', '#7c3aed', '#0891b2'];
  let unwatch = null;
  let latest = null;
  let shape = null; // the keys of the shown tree; rebuilt only when they change
  let leaves = new Map(); // path -> the element showing its value
  let picked = []; // paths plotted
  let columns = [[]];
  let chart = null;

  const pathText = (path) => path.join('.');
  const valueAt = (doc, path) => path.reduce((v, k) => (v === null || v === undefined ? undefined : v[k]), doc);
  function shapeOf(value) {
    if (value === null || typeof value !== 'object') return typeof value;
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, shapeOf(v)]));
  }

  function tree(value, path) {
    const list = document.createElement('ul');
    for (const [key, v] of Object.entries(value)) {
      const item = list.appendChild(document.createElement('li'));
      const here = [...path, key];
      if (v !== null && typeof v === 'object') {
        const details = item.appendChild(document.createElement('details'));
        details.open = path.length < 2;
        details.appendChild(Object.assign(document.createElement('summary'), { textContent: key }));
        details.appendChild(tree(v, here));
        continue;
      }
      item.append(`${key}: `);
      const leaf = typeof v === 'number'
        ? Object.assign(document.createElement('button'), { className: 'leaf number', title: `plot ${pathText(here)}` })
        : Object.assign(document.createElement('span'), { className: 'leaf' });
      leaf.dataset.path = pathText(here);
      if (typeof v === 'number') leaf.onclick = () => toggle(here);
      item.appendChild(leaf);
      leaves.set(pathText(here), leaf);
    }
    return list;
  }

  function showDocument() {
    if (!latest) return;
    const now = JSON.stringify(shapeOf(latest));
    if (now !== shape) {
      shape = now;
      leaves = new Map();
      $('inspector-tree').replaceChildren(tree(latest, []));
    }
    for (const [path, leaf] of leaves) {
      const v = valueAt(latest, path.split('.'));
      const t = typeof v === 'string' ? JSON.stringify(v) : String(v);
      if (leaf.textContent !== t) leaf.textContent = t;
      leaf.classList.toggle('picked', picked.some((p) => pathText(p) === path));
    }
  }

  function newChart() {
    if (chart) chart.destroy();
    chart = null;
    columns = [[], ...picked.map(() => [])];
    if (!picked.length) return;
    chart = new uPlot({
      width: Math.max(200, Math.min(640, $('inspector-card').clientWidth - 30)), height: 200,
      scales: { x: { time: true } },
      series: [{}, ...picked.map((p, i) => ({ label: pathText(p), stroke: colours[i % colours.length], width: 1.5 }))],
    }, columns, $('inspector-plot'));
  }

  function toggle(path) {
    const at = picked.findIndex((p) => pathText(p) === pathText(path));
    if (at >= 0) picked.splice(at, 1);
    else picked.push(path);
    newChart();
    showDocument();
  }

  function record(doc) {
    latest = doc;
    if (!picked.length) return;
    const now = Date.now() / 1000;
    columns[0].push(now);
    picked.forEach((p, i) => {
      const v = valueAt(doc, p);
      columns[i + 1].push(typeof v === 'number' ? v : null);
    });
    let old = 0;
    while (old < columns[0].length && columns[0][old] < now - WINDOW_S) old += 1;
    if (old) columns.forEach((c) => c.splice(0, old));
  }

  function inspect(topic) {
    if (unwatch) unwatch();
    unwatch = null;
    latest = null;
    shape = null;
    picked = [];
    newChart();
    $('inspector-tree').replaceChildren();
    if (topic) unwatch = window.pellarDashboard.watch(topic, record);
  }

  $('inspector-topic').onchange = () => inspect($('inspector-topic').value);
  window.pellarDashboard.onChannels((topics) => {
    const select = $('inspector-topic');
    const current = select.value;
    select.replaceChildren(new Option('choose a topic', ''), ...topics.map((t) => new Option(t, t)));
    select.value = topics.includes(current) ? current : '';
    if (current && select.value !== current) inspect('');
  });
  setInterval(() => {
    showDocument();
    if (chart) chart.setData(columns);
  }, DRAW_MS);
})();

// The live page: the program's history once, then one event per reading,
// drawn at most once a second. Its scripts, loaded in this order before
// this one: format.js (numbers and times as text), state.js (the readings
// and the view), chart.js (the plots and legends), table.js, status.js (the
// header and the banner), csv.js (the export), link.js (the history and
// the event stream).
//
// Text from the instrument is only ever set with textContent.
'use strict';

const draw_ms = 1000;           // the plots are redrawn at most this often, for new readings

// The URL says the view: ?axis=log|linear&range=10m|1h|24h|all&from=ISO&to=ISO.
function readUrl() {
  const p = new URLSearchParams(location.search);
  const axis = p.get('axis');
  view.axis = axis === 'log' || axis === 'linear' ? axis : 'auto';
  const range = p.get('range');
  view.range = range !== null && Object.hasOwn(ranges, range) ? range : default_range;
  const a = Date.parse(p.get('from') || ''), b = Date.parse(p.get('to') || '');
  view.zoom = Number.isFinite(a) && Number.isFinite(b) && b > a ? [a, b] : null;
}

function writeUrl() {
  const p = new URLSearchParams();
  if (view.axis !== 'auto') p.set('axis', view.axis);
  if (view.range !== default_range) p.set('range', view.range);
  if (view.zoom) {
    p.set('from', new Date(view.zoom[0]).toISOString());
    p.set('to', new Date(view.zoom[1]).toISOString());
  }
  const q = p.toString();
  history.replaceState(null, '', q ? '?' + q : location.pathname);
}

// Everything that moves, at most once a second (and at once after a click).
function draw() {
  view.window = shownWindow();
  drawPlots();
  drawWindow();
  drawLegendValues();
  drawTable();
  drawAge();
  dirty = false;
}

function redrawSoon() { dirty = true; draw(); }

function start() {
  readUrl();
  $('range').addEventListener('change', () => {
    view.range = $('range').value;
    view.zoom = null;
    view.yZoom = {};
    writeUrl();
    redrawSoon();
  });
  $('log-axis').addEventListener('change', () => {
    view.axis = $('log-axis').checked ? 'log' : 'linear';
    delete view.yZoom.temperature;
    writeUrl();
    redrawSoon();
  });
  $('reset-zoom').addEventListener('click', resetZoom);
  $('csv').addEventListener('click', downloadCsv);
  $('reload').addEventListener('click', () => location.reload());
  // Events first, held back until the history is in: nothing is missed
  // between the two.
  link.pending = [];
  connect();
  catchUp();
  for (const kind of plot_kinds) $(kind + '-plot').addEventListener('mousedown', () => { view.dragging = true; });
  document.addEventListener('mouseup', () => { view.dragging = false; });
  setInterval(() => { if ((dirty || !view.zoom) && !view.dragging) draw(); }, draw_ms);
  setInterval(drawAge, 500);
  setInterval(async () => {
    if (link.newRun !== null || link.pending) return;
    try {
      const info = await fetchJson('/api/readings');
      // Another run on the same address: the header keeps the run shown.
      if (link.started !== null && info.started !== link.started) startedAgain(info.started);
      else if (link.newRun === null) showReadings(info);
    } catch (err) { /* the stream says so */ }
  }, 2000);
  draw();
}

start();

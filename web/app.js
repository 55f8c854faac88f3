// The live page: the history of the last hour once, then one event per
// reading. Text from the instrument is only ever set with textContent.
'use strict';

const MAX_POINTS = 20000;
const STALE_MS = 5000;
const COLOURS = ['#1f77b4', '#ff7f0e', '#2ca02c', '#d62728', '#9467bd', '#8c564b',
  '#e377c2', '#7f7f7f', '#bcbd22', '#17becf', '#393b79', '#637939'];

const state = {
  setup: null,       // from /api/readings
  lastSeq: 0,        // newest reading taken in
  lastTime: null,    // its time, seconds since the epoch
  times: [],         // one entry per reading
  channels: new Map(),  // channel -> {temperature: [], frequency: [], last, count}
  counts: new Map(),    // channel -> readings so far, from /api/readings
  plots: {},
  dirty: false,
  showFrequency: false,
};

function $(id) { return document.getElementById(id); }

function labelOf(channel) {
  const labels = state.setup && state.setup.labels;
  return labels && channel >= 1 && channel <= labels.length ? labels[channel - 1] : '';
}

function seriesName(channel) {
  const label = labelOf(channel);
  return label !== '' ? label : 'channel ' + channel;
}

function channelEntry(channel) {
  let c = state.channels.get(channel);
  if (!c) {
    c = { temperature: new Array(state.times.length).fill(null),
          frequency: new Array(state.times.length).fill(null), last: null, count: 0 };
    state.channels.set(channel, c);
    state.rebuild = true;
  }
  return c;
}

function add(r) {
  if (r.seq <= state.lastSeq) return;  // already in: history and events overlap
  state.lastSeq = r.seq;
  state.lastTime = r.time;
  if (r.channel === null) return;
  const c = channelEntry(r.channel);
  state.times.push(r.time);
  for (const [n, e] of state.channels) {
    e.temperature.push(n === r.channel ? r.temperature_K : null);
    e.frequency.push(n === r.channel ? r.frequency_Hz : null);
  }
  c.last = r;
  c.count++;
  // Trimmed now and then rather than at every reading: a cut moves every array.
  if (state.times.length > MAX_POINTS * 1.25) {
    const cut = state.times.length - MAX_POINTS;
    state.times.splice(0, cut);
    for (const e of state.channels.values()) {
      e.temperature.splice(0, cut);
      e.frequency.splice(0, cut);
    }
  }
  state.dirty = true;
}

function sortedChannels() { return [...state.channels.keys()].sort((a, b) => a - b); }

function plotData(field) {
  return [state.times, ...sortedChannels().map((n) => state.channels.get(n)[field])];
}

function makePlot(id, field, unit) {
  const el = $(id);
  el.textContent = '';
  const series = [{}];
  sortedChannels().forEach((n, i) => {
    series.push({ label: seriesName(n), stroke: COLOURS[i % COLOURS.length], spanGaps: true,
                  value: (u, v) => (v === null ? '–' : v.toFixed(field === 'temperature' ? 2 : 3)) });
  });
  const opts = { width: Math.max(el.clientWidth, 600), height: 300, series,
                 axes: [{}, { label: unit }], scales: { x: { time: true } } };
  return new uPlot(opts, plotData(field), el);
}

function rebuildPlots() {
  for (const p of Object.values(state.plots)) p.destroy();
  state.plots = { temperature: makePlot('temperature-plot', 'temperature', 'K') };
  if (state.showFrequency) state.plots.frequency = makePlot('frequency-plot', 'frequency', 'Hz');
  state.rebuild = false;
}

function cell(text) {
  const td = document.createElement('td');
  td.textContent = text;
  return td;
}

function fixed(v, digits) { return v === null || v === undefined ? '–' : v.toFixed(digits); }

function drawTable() {
  const body = $('latest').tBodies[0];
  const rows = [];
  for (const n of sortedChannels()) {
    const c = state.channels.get(n);
    const tr = document.createElement('tr');
    tr.dataset.channel = String(n);
    tr.append(cell(String(n)), cell(labelOf(n)), cell(fixed(c.last.temperature_K, 2)),
              cell(fixed(c.last.frequency_Hz, 3)), cell(String(Math.max(state.counts.get(n) ?? 0, c.count))));
    rows.push(tr);
  }
  body.replaceChildren(...rows);
}

function draw() {
  if (state.rebuild) {
    rebuildPlots();
  } else if (state.dirty) {
    state.plots.temperature.setData(plotData('temperature'));
    if (state.plots.frequency) state.plots.frequency.setData(plotData('frequency'));
  }
  if (state.dirty) drawTable();
  state.dirty = false;
}

function drawAge() {
  const age = $('age');
  if (state.lastTime === null) return;
  const ms = Date.now() - state.lastTime * 1000;
  age.textContent = Math.max(0, Math.floor(ms / 1000)) + ' s ago';
  age.classList.toggle('stale', ms > STALE_MS);
}

function showReadings(info) {
  const labelsBefore = JSON.stringify(state.setup && state.setup.labels);
  state.setup = info.setup;
  // The program's own counts: the page may have opened mid-run.
  for (const c of info.channels) state.counts.set(c.channel, c.count);
  state.dirty = true;
  $('serial').textContent = info.setup ? info.setup.serial : '–';
  $('unit').textContent = info.setup ? info.setup.unit : '–';
  $('phase').textContent = info.phase;
  if (JSON.stringify(info.setup && info.setup.labels) !== labelsBefore) {
    state.rebuild = true;
    state.dirty = true;
  }
}

async function fetchJson(url) {
  const res = await fetch(url, { cache: 'no-store' });
  if (!res.ok) throw new Error(url + ': ' + res.status);
  return res.json();
}

async function start() {
  $('frequency-toggle').addEventListener('click', () => {
    state.showFrequency = !state.showFrequency;
    $('frequency-plot').hidden = !state.showFrequency;
    $('frequency-toggle').textContent = state.showFrequency ? 'hide' : 'show';
    state.rebuild = true;
  });
  showReadings(await fetchJson('/api/readings'));
  rebuildPlots();

  // Events first, held back until the history is in: nothing is missed
  // between the two, and the sequence numbers drop what both carry.
  let pending = [];
  const events = new EventSource('/events');
  events.onmessage = (e) => {
    const r = JSON.parse(e.data);
    if (pending) pending.push(r); else add(r);
  };
  events.addEventListener('phase', (e) => { $('phase').textContent = JSON.parse(e.data).phase; });
  const history = await fetchJson('/api/history?seconds=3600');
  // An hour at the line's full rate is far more than a plot can show.
  for (const r of history.readings.slice(-MAX_POINTS)) add(r);
  for (const r of pending) add(r);
  pending = null;

  setInterval(draw, 250);
  setInterval(drawAge, 500);
  setInterval(async () => {
    try { showReadings(await fetchJson('/api/readings')); } catch (err) { /* next time */ }
  }, 2000);
  draw();
}

start();

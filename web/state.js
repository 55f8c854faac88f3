// What the page holds: the readings, kept per channel and as the plots'
// rows, and the view the URL describes. The page's scripts are plain ones
// and share one scope: the others read and change these.
'use strict';

const ranges = { '10m': 10 * 60e3, '1h': 3600e3, all: Infinity };
const default_range = '10m';
// Readings kept in the page ("all kept"): an hour at the line's full rate, and more.
const max_readings = 150000;
const stale_ms = 5000;          // the header's age of the last reading turns red
// A channel silent for longer than this many of its own intervals (never
// less than min_silence_ms) has a gap in its trace and is marked stale.
const silent_intervals = 4;
const min_silence_ms = 2000;
const intervals_kept = 16;
const plot_kinds = ['temperature', 'frequency'];
const value_field = { temperature: 'T', frequency: 'f' };

// What the URL says: ?axis=log|linear&range=10m|1h|all&from=ISO&to=ISO.
const view = {
  axis: 'auto',     // 'auto': log when the channels span more than a decade
  range: default_range,
  zoom: null,       // [from, to] in ms, or null: the range up to now
  yZoom: {},        // plot -> [low, high] the user zoomed in to
  cursor: null,     // x under the mouse, for the legends
  dragging: false,  // a mouse button is down on a plot: no redraw under the zoom being drawn
  log: false,       // what the temperature plot shows now
  window: null,     // [from, to] as last drawn
};

const store = {
  setup: null,          // from /api/readings
  counts: new Map(),    // channel -> the program's own count
  readings: [],         // {seq, t, el, ch, T, f, x} in sequence order; t, x in ms
  lastSeq: 0,
  lastTime: null,       // t of the newest reading
  channels: new Map(),  // channel -> {n, col, list, lastT, lastX, intervals, count}
  columns: [],          // channels with a column in the plots, ascending
  rows: { temperature: [], frequency: [] },  // the plots' rows: [x, one value per column]
  plotX: -Infinity,     // x of the newest row: rows stay in order when the clock steps back
};

const plots = {};   // 'temperature' / 'frequency' -> Dygraph
let dirty = true;

function $(id) { return document.getElementById(id); }

function labelOf(channel) {
  const labels = store.setup && store.setup.labels;
  return labels && channel >= 1 && channel <= labels.length ? labels[channel - 1] : '';
}

function nameOf(channel) {
  const label = labelOf(channel);
  return label !== '' ? label : 'channel ' + channel;
}

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

// How long the channel may be silent before its trace breaks and its row is
// stale; null while its interval is not known yet.
function silence(c) {
  return c.intervals.length < 3 ? null : Math.max(silent_intervals * median(c.intervals), min_silence_ms);
}

function emptyRow(x) {
  const row = new Array(store.columns.length + 1).fill(null);
  row[0] = x;
  return row;
}

// First index of ROWS whose x is above X.
function after(rows, x) {
  let lo = 0, hi = rows.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (rows[mid][0] <= x) lo = mid + 1; else hi = mid;
  }
  return lo;
}

// First index of ROWS whose x is at or above X.
function from(rows, x) {
  let lo = 0, hi = rows.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (rows[mid][0] < x) lo = mid + 1; else hi = mid;
  }
  return lo;
}

// Puts reading R into its channel and the plots' rows.
function place(r) {
  r.x = Math.max(r.t, store.plotX);
  store.plotX = r.x;
  if (r.ch === null) return;
  const c = store.channels.get(r.ch);
  if (c.lastT !== null) {
    const dt = r.t - c.lastT;
    const limit = silence(c);
    if (limit !== null && dt > limit) {
      // A NaN right after its last reading breaks the trace until this one.
      for (const kind of plot_kinds) {
        const rows = store.rows[kind];
        const gap = emptyRow(c.lastX);
        gap[c.col + 1] = NaN;
        rows.splice(after(rows, c.lastX), 0, gap);
      }
    } else {
      c.intervals.push(dt);
      if (c.intervals.length > intervals_kept) c.intervals.shift();
    }
  }
  c.lastT = r.t;
  c.lastX = r.x;
  c.list.push(r);
  c.count++;
  for (const kind of plot_kinds) {
    const v = r[value_field[kind]];
    if (v === null) continue;
    const row = emptyRow(r.x);
    row[c.col + 1] = v;
    store.rows[kind].push(row);
  }
}

// Channels, columns and rows anew from the readings kept: when a channel
// appears and when old readings are dropped.
function rebuild() {
  const numbers = new Set();
  for (const r of store.readings) if (r.ch !== null) numbers.add(r.ch);
  store.columns = [...numbers].sort((a, b) => a - b);
  store.channels = new Map(store.columns.map((n, col) => [n, {
    n, col, list: [], lastT: null, lastX: null, intervals: [], count: 0,
  }]));
  store.rows = { temperature: [], frequency: [] };
  store.plotX = -Infinity;
  for (const r of store.readings) place(r);
  for (const kind of plot_kinds) {
    if (plots[kind]) plots[kind].destroy();
    delete plots[kind];
  }
  drawLegendEntries();
}

function noteHole(count, fromSeq, toSeq) {
  link.holes.push({ count, fromSeq, toSeq, at: Date.now() });
  drawBanner();
}

// One reading of the program's JSON.
function take(j) {
  if (j.seq <= store.lastSeq) return;  // history and events overlap
  if (store.lastSeq > 0 && j.seq > store.lastSeq + 1) noteHole(j.seq - store.lastSeq - 1, store.lastSeq + 1, j.seq - 1);
  store.lastSeq = j.seq;
  const r = { seq: j.seq, t: Math.round(j.time * 1000), el: j.elapsed_s, ch: j.channel,
              T: j.temperature_K, f: j.frequency_Hz, x: 0 };
  store.readings.push(r);
  store.lastTime = r.t;
  if (store.readings.length > max_readings * 1.1) {
    store.readings.splice(0, store.readings.length - max_readings);
    rebuild();
  } else if (r.ch !== null && !store.channels.has(r.ch)) {
    rebuild();
  } else {
    place(r);
  }
  dirty = true;
}

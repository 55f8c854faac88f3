// What the page holds: the readings, kept per channel and as the plots'
// rows, and the view the URL describes. The page's scripts are plain ones
// and share one scope: the others read and change these.
'use strict';

// "all" is the whole run: back to the oldest bucket of the record files the
// program read back, or to the first reading the page holds.
const ranges = { '10m': 10 * 60e3, '1h': 3600e3, '24h': 24 * 3600e3, all: Infinity };
const default_range = '10m';
// Readings kept in the page: an hour at the line's full rate, and more.
const max_readings = 150000;
// A window the readings do not cover is drawn from the program's buckets;
// they are asked for again this often while the window runs up to now.
const coarse_refetch_ms = 5 * 60e3;
const stale_ms = 5000;          // the header's age of the last reading turns red
// A channel silent for longer than this many of its own intervals (never
// less than min_silence_ms) has a gap in its trace and is marked stale.
const silent_intervals = 4;
const min_silence_ms = 2000;
const intervals_kept = 16;
const plot_kinds = ['temperature', 'frequency'];
const value_field = { temperature: 'T', frequency: 'f' };

// What the URL says: ?axis=log|linear&range=10m|1h|24h|all&from=ISO&to=ISO.
const view = {
  axis: 'auto',     // 'auto': log when the channels span more than a decade
  range: default_range,
  zoom: null,       // [from, to] in ms, or null: the range up to now
  yZoom: {},        // plot -> [low, high] the user zoomed in to
  cursor: null,     // x under the mouse, for the legends
  dragging: false,  // a mouse button is down on a plot: no redraw under the zoom being drawn
  log: false,       // what the temperature plot shows now
  window: null,     // [from, to] as last drawn
  coarse: false,    // the plots show buckets, not readings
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

// The program's buckets for a window the readings do not cover (the record
// files it read back, and more than the page holds): per bucket and channel
// the lowest, the last and the highest value. The plots' rows have one
// [low, last, high] per column (null: no reading in that bucket), and a row
// of nulls where buckets are missing, so that a trace breaks there.
const coarse = {
  history: null,      // /api/readings "history": the record files read back
  key: null,          // the range or zoom the buckets were asked for
  asked: 0,           // Date.now() of the last ask
  stale: false,       // the program has read more back since: ask again
  pending: false,     // an answer is on its way
  fine: false,        // the program said the window lies within its readings
  live: false,        // the buckets run up to now: the live readings go on in them
  from: null, to: null,  // the window of the answer, ms
  step: 0,            // bucket width, ms
  labels: null,       // the answer's channel labels, for a page that has no setup record
  columns: [],        // channels, ascending
  rows: { temperature: [], frequency: [] },  // [start, per column [low, last, high] or null]
};

const plots = {};   // 'temperature' / 'frequency' -> Dygraph
let dirty = true;

function $(id) { return document.getElementById(id); }

function labelOf(channel) {
  const labels = (store.setup && store.setup.labels) || coarse.labels;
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
  foldReading(r);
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

// The buckets of the program's answer A (/api/history?from=&to=) as the
// plots' rows, with a row of nulls in the first missing bucket of each gap.
// Buckets narrower than two pixels are combined first, K of them into one
// (the program serves the same for step=K times its width): a band of more
// rows than the plot has pixels costs the chart library far more to fill
// and shows nothing more.
function takeBuckets(a, pixels) {
  let step = a.step * 1000;
  const k = Math.max(1, Math.ceil((a.to - a.from) * 1000 / step / Math.max(50, pixels / 2)));
  const buckets = k === 1 ? a.buckets : combine(a.buckets, a.step * k);
  step *= k;
  const numbers = new Set(store.columns);
  for (const b of buckets) numbers.add(b[1]);
  const columns = [...numbers].sort((p, q) => p - q);
  const col = new Map(columns.map((n, i) => [n, i + 1]));
  const rows = { temperature: [], frequency: [] };
  let x = null;
  for (const b of buckets) {
    const start = b[0] * 1000;
    if (start !== x) {
      if (x !== null && start - x > step * 1.5) {
        rows.temperature.push(nullRow(x + step, columns.length));
        rows.frequency.push(nullRow(x + step, columns.length));
      }
      rows.temperature.push(nullRow(start, columns.length));
      rows.frequency.push(nullRow(start, columns.length));
      x = start;
    }
    const i = col.get(b[1]);
    rows.temperature[rows.temperature.length - 1][i] = b[5] === null ? null : [b[3], b[5], b[4]];
    rows.frequency[rows.frequency.length - 1][i] = b[8] === null ? null : [b[6], b[8], b[7]];
  }
  Object.assign(coarse, { from: a.from * 1000, to: a.to * 1000, step, columns, rows });
}

// BUCKETS (in time order, channels ascending within a start) combined into
// buckets of WIDTH seconds, from multiples of it: the lowest of the lows,
// the highest of the highs, the last of the lasts.
function combine(buckets, width) {
  const out = [];
  const open = new Map();  // channel -> its bucket of the current start
  let start = null;
  const low = (p, q) => (p === null ? q : q === null ? p : Math.min(p, q));
  const high = (p, q) => (p === null ? q : q === null ? p : Math.max(p, q));
  for (const b of buckets) {
    const s = Math.floor(b[0] / width) * width;
    if (s !== start) {
      out.push(...[...open.values()].sort((p, q) => p[1] - q[1]));
      open.clear();
      start = s;
    }
    const c = open.get(b[1]);
    if (!c) {
      open.set(b[1], [s, ...b.slice(1)]);
      continue;
    }
    c[2] += b[2];
    c[3] = low(c[3], b[3]);
    c[4] = high(c[4], b[4]);
    if (b[5] !== null) c[5] = b[5];
    c[6] = low(c[6], b[6]);
    c[7] = high(c[7], b[7]);
    if (b[8] !== null) c[8] = b[8];
  }
  out.push(...[...open.values()].sort((p, q) => p[1] - q[1]));
  return out;
}

function nullRow(x, n) {
  const row = new Array(n + 1).fill(null);
  row[0] = x;
  return row;
}

// Folds reading R into the newest bucket, or starts the next one (after a
// row of nulls when buckets are missing between): the coarse plots go on
// with the live readings between two answers of the program.
function foldReading(r) {
  if (!coarse.live || coarse.step === 0 || r.ch === null) return;
  const temperature = coarse.rows.temperature, frequency = coarse.rows.frequency;
  if (temperature.length === 0) return;
  const i = coarse.columns.indexOf(r.ch) + 1;
  if (i === 0) return;  // a channel the buckets do not have: the next answer brings it
  const newest = temperature[temperature.length - 1][0];
  if (r.t < newest) return;  // the program's bucket has it
  const k = Math.floor((r.t - newest) / coarse.step);
  if (k > 0) {
    const n = coarse.columns.length;
    if (k > 1) {
      temperature.push(nullRow(newest + coarse.step, n));
      frequency.push(nullRow(newest + coarse.step, n));
    }
    temperature.push(nullRow(newest + k * coarse.step, n));
    frequency.push(nullRow(newest + k * coarse.step, n));
  }
  for (const [rows, v] of [[temperature, r.T], [frequency, r.f]]) {
    if (v === null) continue;
    const row = rows[rows.length - 1];
    const old = row[i];
    row[i] = old === null ? [v, v, v] : [Math.min(old[0], v), v, Math.max(old[2], v)];
  }
  coarse.to = Math.max(coarse.to, r.t);
}

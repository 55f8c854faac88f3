// The live page: the program's history once, then one event per reading,
// drawn at most once a second.
//
// Text from the instrument is only ever set with textContent. The chart
// library draws the traces and axes only: its series are named "c1", "c2",
// ... and its own legend is left out (it writes markup with style
// attributes, which the page's Content-Security-Policy refuses); the page
// draws the legends and the latest values itself.
'use strict';

const RANGES = { '10m': 10 * 60e3, '1h': 3600e3, all: Infinity };
const DEFAULT_RANGE = '10m';
// Readings kept in the page ("all kept"): an hour at the line's full rate, and more.
const MAX_READINGS = 150000;
const STALE_MS = 5000;          // the header's age of the last reading turns red
// A channel silent for longer than this many of its own intervals (never
// less than MIN_SILENCE_MS) has a gap in its trace and is marked stale.
const SILENT_INTERVALS = 4;
const MIN_SILENCE_MS = 2000;
const INTERVALS_KEPT = 16;
const DRAW_MS = 1000;           // the plots are redrawn at most this often, for new readings
// The same twelve colours as .c0 ... .c11 in style.css, by channel number.
const COLOURS = ['#1f77b4', '#ff7f0e', '#2ca02c', '#d62728', '#9467bd', '#8c564b',
  '#e377c2', '#7f7f7f', '#bcbd22', '#17becf', '#393b79', '#637939'];
const END_PHASES = {
  halted: 'the instrument was stopped',
  self_test_failed: 'a self-test failed',
  signal: 'the program was ended by a signal',
  no_answer: 'the instrument did not answer',
  stop_abandoned: 'the stop was abandoned, the instrument was not told to stop',
};
const CSV_HEADER = 'time,elapsed_s,serial,unit,channel,label,temperature_K,frequency_Hz\n';
const PLOTS = ['temperature', 'frequency'];
const FIELD = { temperature: 'T', frequency: 'f' };
const DIGITS = { temperature: 2, frequency: 3 };

// What the URL says: ?axis=log|linear&range=10m|1h|all&from=ISO&to=ISO.
const view = {
  axis: 'auto',     // 'auto': log when the channels span more than a decade
  range: DEFAULT_RANGE,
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

const link = {
  events: null,
  started: null,    // the program's start, from /api/readings: one run
  pending: null,    // events held back while the history is fetched
  catching: false,
  lost: null,       // when the event stream broke, while it is down
  ended: null,      // {phase, at}: the run's end
  newRun: null,     // the start of another run of the program on the same port
  holes: [],        // {count, from, to}: readings the program no longer held
};

const plots = {};   // 'temperature' / 'frequency' -> Dygraph
let dirty = true;

function $(id) { return document.getElementById(id); }

// ---- numbers and times as text

function pad(n, width = 2) { return String(n).padStart(width, '0'); }

function localTime(ms, withMs = false) {
  const d = new Date(ms);
  return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()) + ' ' +
    pad(d.getHours()) + ':' + pad(d.getMinutes()) + ':' + pad(d.getSeconds()) +
    (withMs ? '.' + pad(d.getMilliseconds(), 3) : '');
}

function clockTime(ms) {
  const d = new Date(ms);
  return pad(d.getHours()) + ':' + pad(d.getMinutes()) + ':' + pad(d.getSeconds());
}

function zoneText(ms) {
  const offset = -new Date(ms).getTimezoneOffset();
  const a = Math.abs(offset);
  const name = Intl.DateTimeFormat().resolvedOptions().timeZone;
  return 'UTC' + (offset < 0 ? '-' : '+') + pad(Math.floor(a / 60)) + ':' + pad(a % 60) +
    (name ? ', ' + name : '');
}

// The time axis: 24-hour local time, the date at a day or more per label.
function timeTick(date, granularity) {
  if (granularity >= Dygraph.Granularity.DAILY) {
    return date.getFullYear() + '-' + pad(date.getMonth() + 1) + '-' + pad(date.getDate());
  }
  const hm = pad(date.getHours()) + ':' + pad(date.getMinutes());
  return granularity < Dygraph.Granularity.MINUTELY ? hm + ':' + pad(date.getSeconds()) : hm;
}

function fixed(v, digits) { return v === null || v === undefined ? '–' : v.toFixed(digits); }

function age(ms) {
  if (ms < 10e3) return (Math.max(0, ms) / 1000).toFixed(1) + ' s';
  if (ms < 120e3) return Math.floor(ms / 1000) + ' s';
  if (ms < 2 * 3600e3) return Math.floor(ms / 60e3) + ' min';
  return Math.floor(ms / 3600e3) + ' h';
}

// A number as the record writes it: the shortest text that reads back as
// the same double, in fixed or scientific form, whichever is shorter (fixed
// when both are as long); an exponent has a sign and at least two digits;
// a whole number in fixed form has all its digits exactly:
// 295.5, 1e+05, 1e-04, 1.25e-05, -0, 1234567890123456774144.
function recordNumber(v) {
  if (v === 0) return Object.is(v, -0) ? '-0' : '0';
  const sign = v < 0 ? '-' : '';
  const [mantissa, e] = Math.abs(v).toExponential().split('e');
  const digits = mantissa.replace('.', '');
  const exp = Number(e);
  const sci = digits[0] + (digits.length > 1 ? '.' + digits.slice(1) : '') + 'e' +
    (exp < 0 ? '-' : '+') + pad(Math.abs(exp));
  let plain;
  if (exp >= digits.length - 1) plain = BigInt(Math.abs(v)).toString();
  else if (exp >= 0) plain = digits.slice(0, exp + 1) + '.' + digits.slice(exp + 1);
  else plain = '0.' + '0'.repeat(-exp - 1) + digits;
  return sign + (plain.length <= sci.length ? plain : sci);
}

function csvField(text) {
  return /[,"\r\n]/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text;
}

// ---- channels and readings

function labelOf(channel) {
  const labels = store.setup && store.setup.labels;
  return labels && channel >= 1 && channel <= labels.length ? labels[channel - 1] : '';
}

function nameOf(channel) {
  const label = labelOf(channel);
  return label !== '' ? label : 'channel ' + channel;
}

function colourIndex(channel) { return (((channel - 1) % COLOURS.length) + COLOURS.length) % COLOURS.length; }

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

// How long the channel may be silent before its trace breaks and its row is
// stale; null while its interval is not known yet.
function silence(c) {
  return c.intervals.length < 3 ? null : Math.max(SILENT_INTERVALS * median(c.intervals), MIN_SILENCE_MS);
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
      for (const kind of PLOTS) {
        const rows = store.rows[kind];
        const gap = emptyRow(c.lastX);
        gap[c.col + 1] = NaN;
        rows.splice(after(rows, c.lastX), 0, gap);
      }
    } else {
      c.intervals.push(dt);
      if (c.intervals.length > INTERVALS_KEPT) c.intervals.shift();
    }
  }
  c.lastT = r.t;
  c.lastX = r.x;
  c.list.push(r);
  c.count++;
  for (const kind of PLOTS) {
    const v = r[FIELD[kind]];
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
  for (const kind of PLOTS) {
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
  if (store.readings.length > MAX_READINGS * 1.1) {
    store.readings.splice(0, store.readings.length - MAX_READINGS);
    rebuild();
  } else if (r.ch !== null && !store.channels.has(r.ch)) {
    rebuild();
  } else {
    place(r);
  }
  dirty = true;
}

// ---- the URL

function readUrl() {
  const p = new URLSearchParams(location.search);
  const axis = p.get('axis');
  view.axis = axis === 'log' || axis === 'linear' ? axis : 'auto';
  const range = p.get('range');
  view.range = range !== null && Object.hasOwn(RANGES, range) ? range : DEFAULT_RANGE;
  const a = Date.parse(p.get('from') || ''), b = Date.parse(p.get('to') || '');
  view.zoom = Number.isFinite(a) && Number.isFinite(b) && b > a ? [a, b] : null;
}

function writeUrl() {
  const p = new URLSearchParams();
  if (view.axis !== 'auto') p.set('axis', view.axis);
  if (view.range !== DEFAULT_RANGE) p.set('range', view.range);
  if (view.zoom) {
    p.set('from', new Date(view.zoom[0]).toISOString());
    p.set('to', new Date(view.zoom[1]).toISOString());
  }
  const q = p.toString();
  history.replaceState(null, '', q ? '?' + q : location.pathname);
}

// ---- drawing

// The zoom, or the time range: at most the range, from the first reading
// kept on, and never less than ten seconds.
function shownWindow() {
  if (view.zoom) return view.zoom;
  // Up to now; after the run's end, up to the end.
  const end = Math.max(link.ended ? link.ended.at : Date.now(), store.lastTime === null ? -Infinity : store.lastTime);
  const first = store.readings.length ? store.readings[0].t : end;
  return [Math.min(Math.max(end - RANGES[view.range], first), end - 10e3), end];
}

// Log by default when the channels' latest temperatures above 0 K span more
// than a decade.
function wantLog() {
  if (view.axis !== 'auto') return view.axis === 'log';
  let lo = Infinity, hi = -Infinity;
  for (const c of store.channels.values()) {
    const last = c.list.length ? c.list[c.list.length - 1].T : null;
    if (last !== null && last > 0) {
      lo = Math.min(lo, last);
      hi = Math.max(hi, last);
    }
  }
  return hi / lo > 10;
}

function decadeLabel(k) { return k >= -4 && k <= 5 ? String(Number('1e' + k)) : '1e' + k; }

// Log axis: a labelled tick at each power of ten and a grid line at 2..9
// times it; with fewer than two decades in view, the library's own ticks.
function decadeTicks(min, max, pixels, opts, g, vals) {
  if (!(min > 0) || !(max > min)) return Dygraph.numericTicks(min, max, pixels, opts, g, vals);
  const lo = Math.ceil(Math.log10(min) - 1e-9), hi = Math.floor(Math.log10(max) + 1e-9);
  if (hi <= lo) return Dygraph.numericTicks(min, max, pixels, opts, g, vals);
  const ticks = [];
  for (let k = lo - 1; k <= hi; k++) {
    const decade = Number('1e' + k);
    if (k >= lo) ticks.push({ v: decade, label: decadeLabel(k) });
    for (let m = 2; m <= 9; m++) {
      const v = m * decade;
      if (v >= min && v <= max) ticks.push({ v });
    }
  }
  return ticks;
}

// Whole decades around the positive values of ROWS.
function decadeRange(rows) {
  let lo = Infinity, hi = -Infinity;
  for (const row of rows) {
    for (let i = 1; i < row.length; i++) {
      const v = row[i];
      if (v > 0) {
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
    }
  }
  if (hi < lo) return null;
  const a = Math.floor(Math.log10(lo) + 1e-9), b = Math.max(Math.ceil(Math.log10(hi) - 1e-9), a + 1);
  // A hair wider, so that rounding leaves the end decades inside and labelled.
  return [Number('1e' + a) * (1 - 1e-9), Number('1e' + b) * (1 + 1e-9)];
}

// More rows than the plot has pixels for (an hour at the line's full rate is
// some 138,000): per pixel column and channel, only the rows of the lowest
// and the highest value go to the library, in their order, and every gap.
// What the page shows as numbers (legends, table, CSV) comes from the
// readings, never from these rows.
function thin(rows, a, b, pixels, columns) {
  if (rows.length <= 2 * pixels * columns) return rows;
  const width = (b - a) / pixels;
  const out = [];
  const kept = [];        // indices of this pixel column's rows to keep
  const low = new Map(), high = new Map();  // column -> index
  let bucket = null;
  const flush = () => {
    for (const i of low.values()) kept.push(i);
    for (const i of high.values()) kept.push(i);
    kept.sort((p, q) => p - q);
    let last = -1;
    for (const i of kept) if (i !== last) out.push(rows[(last = i)]);
    kept.length = 0;
    low.clear();
    high.clear();
  };
  for (let i = 0; i < rows.length; i++) {
    const row = rows[i];
    const k = Math.floor((row[0] - a) / width);
    if (k !== bucket) {
      flush();
      bucket = k;
    }
    for (let col = 1; col < row.length; col++) {
      const v = row[col];
      if (v === null) continue;
      if (Number.isNaN(v)) {
        kept.push(i);
        continue;
      }
      if (!low.has(col) || v < rows[low.get(col)][col]) low.set(col, i);
      if (!high.has(col) || v > rows[high.get(col)][col]) high.set(col, i);
    }
  }
  flush();
  return out;
}

const INTERACTION = Object.assign({}, Dygraph.defaultInteractionModel, {
  dblclick: () => resetZoom(),
});

function makePlot(kind, data) {
  return new Dygraph($(kind + '-plot'), data, {
    labels: ['time', ...store.columns.map((n) => 'c' + n)],
    colors: store.columns.map((n) => COLOURS[colourIndex(n)]),
    legend: 'never',
    showLabelsOnHighlight: false,
    connectSeparatedPoints: true,
    height: 300,
    strokeWidth: 1.3,
    axes: {
      x: { ticker: Dygraph.dateTicker, axisLabelFormatter: timeTick, pixelsPerLabel: 110, axisLabelWidth: 90 },
      y: { axisLabelWidth: 70 },
    },
    interactionModel: INTERACTION,
    zoomCallback: (a, b, yRanges) => zoomTo(kind, a, b, yRanges[0]),
    highlightCallback: (e, x) => { view.cursor = x; drawLegendValues(); },
    unhighlightCallback: () => { view.cursor = null; drawLegendValues(); },
  });
}

function drawPlots() {
  const [a, b] = view.window;
  if (store.columns.length === 0) return;
  view.log = wantLog();
  let belowZero = 0;
  if (view.log) {
    for (const r of store.readings) {
      if (r.t >= a && r.t <= b && r.ch !== null && r.T !== null && r.T <= 0) belowZero++;
    }
  }
  $('log-axis').checked = view.log;
  $('log-note').textContent = belowZero === 0 ? '' : belowZero === 1
    ? '1 reading at or below 0 K is not drawn on the log scale'
    : belowZero + ' readings at or below 0 K are not drawn on the log scale';
  for (const kind of PLOTS) {
    const rows = store.rows[kind];
    // One row beyond each edge, so that the traces run to the edges.
    let data = rows.slice(Math.max(0, from(rows, a) - 1), Math.min(rows.length, after(rows, b) + 1));
    data = thin(data, a, b, Math.max(100, $(kind + '-plot').clientWidth), store.columns.length);
    if (data.length === 0) data = [emptyRow(a)];
    const log = kind === 'temperature' && view.log;
    const options = { file: data, dateWindow: [a, b], valueRange: view.yZoom[kind] || (log ? decadeRange(data) : null) };
    if (kind === 'temperature') {
      options.logscale = log;
      options.axes = { y: { ticker: log ? decadeTicks : Dygraph.numericTicks } };
    }
    if (!plots[kind]) {
      plots[kind] = makePlot(kind, data);
    }
    plots[kind].updateOptions(options);
  }
}

function drawWindow() {
  const [a, b] = view.window;
  $('window').textContent = 'Shown: ' + localTime(a) + ' – ' + localTime(b) + ' (' + zoneText(b) + ')' +
    (view.zoom ? ', zoomed in' : '');
  $('reset-zoom').hidden = !view.zoom && Object.keys(view.yZoom).length === 0;
  $('range').value = view.range;
}

// The legends: a swatch, the name and the value of each channel, latest or
// at the cursor (the channel's reading at or before it).
function drawLegendEntries() {
  for (const kind of PLOTS) {
    const entries = store.columns.map((n) => {
      const entry = document.createElement('span');
      entry.className = 'entry';
      entry.dataset.channel = String(n);
      const swatch = document.createElement('span');
      swatch.className = 'swatch c' + colourIndex(n);
      const name = document.createElement('span');
      name.className = 'name';
      name.textContent = nameOf(n);
      const value = document.createElement('span');
      value.className = 'value';
      entry.append(swatch, name, value);
      return entry;
    });
    const when = document.createElement('span');
    when.className = 'when';
    $(kind + '-legend').replaceChildren(when, ...entries);
  }
  drawLegendValues();
}

function readingAt(c, x) {
  const list = c.list;
  let lo = 0, hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid].x <= x) lo = mid + 1; else hi = mid;
  }
  return lo > 0 ? list[lo - 1] : null;
}

function drawLegendValues() {
  const x = view.cursor;
  for (const kind of PLOTS) {
    const legend = $(kind + '-legend');
    const when = legend.querySelector('.when');
    if (when) when.textContent = x === null ? 'latest:' : 'at ' + localTime(x, true) + ':';
    for (const entry of legend.querySelectorAll('.entry')) {
      const c = store.channels.get(Number(entry.dataset.channel));
      const r = !c ? null : x === null ? c.list[c.list.length - 1] : readingAt(c, x);
      entry.querySelector('.name').textContent = nameOf(c ? c.n : 0);
      entry.querySelector('.value').textContent = r ? fixed(r[FIELD[kind]], DIGITS[kind]) : '–';
    }
  }
}

function cell(text) {
  const td = document.createElement('td');
  td.textContent = text;
  return td;
}

function drawTable() {
  const now = Date.now();
  const rows = [];
  for (const n of store.columns) {
    const c = store.channels.get(n);
    const last = c.list[c.list.length - 1];
    const since = now - last.t;
    const limit = silence(c) ?? STALE_MS;
    const stale = since > limit;
    const tr = document.createElement('tr');
    tr.dataset.channel = String(n);
    tr.classList.toggle('stale', stale);
    const ageCell = cell(age(since) + (stale ? ' stale' : ''));
    ageCell.className = 'age';
    ageCell.title = 'stale after ' + (limit / 1000).toFixed(1) + ' s without a reading';
    tr.append(cell(String(n)), cell(labelOf(n)), cell(fixed(last.T, 2)), cell(fixed(last.f, 3)),
              cell(String(Math.max(store.counts.get(n) ?? 0, c.count))), ageCell);
    rows.push(tr);
  }
  $('latest').tBodies[0].replaceChildren(...rows);
}

function drawAge() {
  const el = $('age');
  if (store.lastTime === null) return;
  const ms = Date.now() - store.lastTime;
  el.textContent = Math.max(0, Math.floor(ms / 1000)) + ' s ago';
  el.classList.toggle('stale', ms > STALE_MS);
}

function drawBanner() {
  const parts = [];
  if (link.newRun !== null) {
    parts.push('The program was started again at ' + localTime(link.newRun * 1000) +
               '; this page still shows the earlier run.');
  } else {
    if (link.ended) parts.push('The run ended at ' + localTime(link.ended.at) + ': ' + END_PHASES[link.ended.phase] + '.');
    if (link.lost !== null) {
      parts.push(link.ended ? 'The program no longer answers (since ' + clockTime(link.lost) + ').'
        : 'The connection to the program was lost at ' + localTime(link.lost) + '; reconnecting…');
    }
  }
  for (const h of link.holes) {
    parts.push(h.count + (h.count === 1 ? ' reading' : ' readings') + ' (#' + h.fromSeq + ' to #' + h.toSeq +
               ') could not be filled in: the program no longer held them.');
  }
  const banner = $('banner');
  banner.hidden = parts.length === 0;
  banner.className = link.newRun !== null || link.ended ? 'ended' : link.lost !== null ? 'lost' : 'holes';
  $('banner-text').textContent = parts.join(' ');
  $('reload').hidden = link.newRun === null;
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

// ---- zoom, range, axis, CSV

// A drag across a plot: along the time axis both plots follow (and the URL
// says so); up or down, that plot's values alone.
function zoomTo(kind, a, b, yRange) {
  const [from, to] = view.window;
  if (Math.abs(a - from) < 1 && Math.abs(b - to) < 1) {
    view.yZoom[kind] = yRange;
  } else {
    view.zoom = [Math.floor(a), Math.ceil(b)];
    writeUrl();
  }
  redrawSoon();
}

function resetZoom() {
  view.zoom = null;
  view.yZoom = {};
  writeUrl();
  redrawSoon();
}

// "2026-12-22T20:13:16.668Z", as the record writes the time; the text of
// the second is kept from one row to the next.
const isoTime = (() => {
  let second = null, prefix = '';
  return (ms) => {
    const s = Math.floor(ms / 1000);
    if (s !== second) {
      second = s;
      prefix = new Date(s * 1000).toISOString().slice(0, 20);
    }
    return prefix + pad(ms - s * 1000, 3) + 'Z';
  };
})();

function windowCsv() {
  const [a, b] = view.window;
  const serial = store.setup ? csvField(store.setup.serial) : '';
  const unit = store.setup ? csvField(store.setup.unit) : '';
  const out = [CSV_HEADER];
  for (const r of store.readings) {
    if (r.t < a || r.t > b) continue;
    out.push(isoTime(r.t) + ',' + r.el.toFixed(3) + ',' + serial + ',' + unit + ',' +
             (r.ch === null ? '' : String(r.ch)) + ',' + (r.ch === null ? '' : csvField(labelOf(r.ch))) + ',' +
             (r.T === null ? '' : recordNumber(r.T)) + ',' + (r.f === null ? '' : recordNumber(r.f)) + '\n');
  }
  return out.join('');
}

function basicTime(ms) { return new Date(ms).toISOString().replace(/[-:]/g, '').replace(/\.\d+/, ''); }

function downloadCsv() {
  draw();
  const [a, b] = view.window;
  const url = URL.createObjectURL(new Blob([windowCsv()], { type: 'text/csv' }));
  const anchor = document.createElement('a');
  anchor.href = url;
  anchor.download = 'tambrixole-' + basicTime(a) + '-' + basicTime(b) + '.csv';
  document.body.append(anchor);
  anchor.click();
  anchor.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60e3);
}

// ---- the program

async function fetchJson(url) {
  const res = await fetch(url, { cache: 'no-store' });
  if (!res.ok) throw new Error(url + ': ' + res.status);
  return res.json();
}

function showPhase(phase) {
  $('phase').textContent = phase;
  if (Object.hasOwn(END_PHASES, phase) && !link.ended) {
    link.ended = { phase, at: Date.now() };
    drawBanner();
  }
}

function showReadings(info) {
  const labelsBefore = JSON.stringify(store.setup && store.setup.labels);
  store.setup = info.setup;
  // The program's own counts: the page may have opened mid-run.
  for (const c of info.channels) store.counts.set(c.channel, c.count);
  $('serial').textContent = info.setup ? info.setup.serial : '–';
  $('unit').textContent = info.setup ? info.setup.unit : '–';
  showPhase(info.phase);
  if (JSON.stringify(info.setup && info.setup.labels) !== labelsBefore) drawLegendEntries();
  dirty = true;
}

// The history since the newest reading the page has (all the program holds
// at the start), then the events held back meanwhile; the sequence numbers
// drop what both carry. Again after every reconnect: the stream resumes
// after its Last-Event-ID when the program still holds it, and from the
// newest reading when it does not.
async function catchUp() {
  if (link.catching || link.newRun !== null) return;
  link.catching = true;
  if (!link.pending) link.pending = [];
  try {
    const info = await fetchJson('/api/readings');
    if (link.started === null) {
      link.started = info.started;
    } else if (info.started !== link.started) {
      startedAgain(info.started);
      return;
    }
    showReadings(info);
    let seconds = 3600;
    if (store.lastTime !== null) {
      // Measured on the program's clock: the newest reading it has.
      const newest = Math.max(...info.channels.map((c) => c.last.time * 1000), store.lastTime);
      seconds = Math.min(3600, Math.max(1, Math.ceil((newest - store.lastTime) / 1000) + 10));
    }
    const answer = await fetchJson('/api/history?seconds=' + seconds);
    for (const r of answer.readings) take(r);
    const held = link.pending;
    link.pending = null;
    for (const r of held) take(r);
    link.lost = null;
    drawBanner();
    redrawSoon();
  } catch (err) {
    setTimeout(catchUp, 2000);  // down again: try once more
  } finally {
    link.catching = false;
  }
}

function startedAgain(started) {
  link.newRun = started;
  link.pending = null;
  if (link.events) link.events.close();
  drawBanner();
}

function connect() {
  const events = new EventSource('/events');
  link.events = events;
  events.onopen = () => {
    if (link.lost !== null) catchUp();
  };
  events.onmessage = (e) => {
    const r = JSON.parse(e.data);
    if (link.pending) link.pending.push(r); else take(r);
  };
  // While the page catches up (after a reconnect) the stream may be another
  // run's: its phase waits with its readings, and the catch-up's own look
  // at /api/readings shows the phase once the run is known to be the same.
  events.addEventListener('phase', (e) => {
    if (!link.pending) showPhase(JSON.parse(e.data).phase);
  });
  events.onerror = () => {
    if (link.lost === null) link.lost = Date.now();
    // Refused (too many streams, or no longer an event stream): the
    // browser gives up, so the page tries again itself.
    if (events.readyState === EventSource.CLOSED && link.newRun === null) setTimeout(connect, 5000);
    drawBanner();
  };
}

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
  for (const kind of PLOTS) $(kind + '-plot').addEventListener('mousedown', () => { view.dragging = true; });
  document.addEventListener('mouseup', () => { view.dragging = false; });
  setInterval(() => { if ((dirty || !view.zoom) && !view.dragging) draw(); }, DRAW_MS);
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

// The library's legend plugin writes style attributes even when its legend
// is never shown; the page draws its own.
Dygraph.PLUGINS = Dygraph.PLUGINS.filter((p) => p !== Dygraph.Plugins.Legend);
start();

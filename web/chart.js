// The two plots and their legends. The chart library draws the traces and
// axes only: its series are named "c1", "c2", ... and its own legend is
// left out (it writes markup with style attributes, which the page's
// Content-Security-Policy refuses); the legends are drawn here.
'use strict';

// The same twelve colours as .c0 ... .c11 in style.css, by channel number.
const colours = ['#1f77b4', '#ff7f0e', '#2ca02c', '#d62728', '#9467bd', '#8c564b',
  '#e377c2', '#7f7f7f', '#bcbd22', '#17becf', '#393b79', '#637939'];
const value_digits = { temperature: 2, frequency: 3 };

// The library's legend plugin writes style attributes even when its legend
// is never shown; the page draws its own.
Dygraph.PLUGINS = Dygraph.PLUGINS.filter((p) => p !== Dygraph.Plugins.Legend);

function colourIndex(channel) { return (((channel - 1) % colours.length) + colours.length) % colours.length; }

// The time axis: 24-hour local time, the date at a day or more per label.
function timeTick(date, granularity) {
  if (granularity >= Dygraph.Granularity.DAILY) {
    return date.getFullYear() + '-' + pad(date.getMonth() + 1) + '-' + pad(date.getDate());
  }
  const hm = pad(date.getHours()) + ':' + pad(date.getMinutes());
  return granularity < Dygraph.Granularity.MINUTELY ? hm + ':' + pad(date.getSeconds()) : hm;
}

// The zoom, or the time range: at most the range, from the oldest bucket
// the program read back from its records (or the first reading kept) on,
// and never less than ten seconds.
function shownWindow() {
  if (view.zoom) return view.zoom;
  // Up to now; after the run's end, up to the end.
  const end = Math.max(link.ended ? link.ended.at : Date.now(), store.lastTime === null ? -Infinity : store.lastTime);
  const first = Math.min(store.readings.length ? store.readings[0].t : end, oldestBucket());
  return [Math.min(Math.max(end - ranges[view.range], first), end - 10e3), end];
}

function oldestBucket() {
  const h = coarse.history;
  return h && typeof h.since === 'number' ? h.since * 1000 : Infinity;
}

// Buckets where the window reaches before the readings the page holds and
// the program has older ones; the readings once it says the window lies
// within them.
function wantCoarse([a]) {
  if (!Number.isFinite(oldestBucket())) return false;
  if (store.readings.length && a >= store.readings[0].t - 1e3) return false;
  return !(coarse.fine && coarse.key === coarseKey());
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
  const see = (v) => {
    if (v > 0) {
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
  };
  for (const row of rows) {
    for (let i = 1; i < row.length; i++) {
      const v = row[i];
      if (Array.isArray(v)) {
        see(v[0]);
        see(v[2]);
      } else {
        see(v);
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

const interaction = Object.assign({}, Dygraph.defaultInteractionModel, {
  dblclick: () => resetZoom(),
});

// Readings: one channel a row, so the traces join across the rows of the
// others, and a NaN breaks them. Buckets: every channel in each row, a
// [low, last, high] drawn as a band about its last value, and a null breaks
// the trace.
function makePlot(kind, data, columns, bands) {
  return new Dygraph($(kind + '-plot'), data, {
    labels: ['time', ...columns.map((n) => 'c' + n)],
    colors: columns.map((n) => colours[colourIndex(n)]),
    legend: 'never',
    showLabelsOnHighlight: false,
    connectSeparatedPoints: !bands,
    customBars: bands,
    fillAlpha: 0.25,
    height: 300,
    strokeWidth: 1.3,
    axes: {
      x: { ticker: Dygraph.dateTicker, axisLabelFormatter: timeTick, pixelsPerLabel: 110, axisLabelWidth: 90 },
      y: { axisLabelWidth: 70 },
    },
    interactionModel: interaction,
    zoomCallback: (a, b, yRanges) => zoomTo(kind, a, b, yRanges[0]),
    highlightCallback: (e, x) => { view.cursor = x; drawLegendValues(); },
    unhighlightCallback: () => { view.cursor = null; drawLegendValues(); },
  });
}

// The plots anew when they change between readings and buckets, or the
// buckets' channels change.
function plotsFor(bands, columns) {
  const key = (bands ? 'b' : 'r') + columns.join();
  if (plotsKey === key) return;
  plotsKey = key;
  for (const kind of plot_kinds) {
    if (plots[kind]) plots[kind].destroy();
    delete plots[kind];
  }
  drawLegendEntries();
}
let plotsKey = null;

function legendColumns() { return view.coarse ? coarse.columns : store.columns; }

function drawPlots() {
  const [a, b] = view.window;
  view.coarse = wantCoarse(view.window);
  if (view.coarse) askCoarse();
  // Until the first buckets are in (or when the program has none), the
  // readings the page holds.
  if (view.coarse && coarse.rows.temperature.length === 0) view.coarse = false;
  const columns = view.coarse ? coarse.columns : store.columns;
  if (columns.length === 0) return;
  plotsFor(view.coarse, columns);
  view.log = wantLog();
  let belowZero = 0;
  if (view.log && view.coarse) {
    const rows = coarse.rows.temperature;
    for (let i = from(rows, a); i < rows.length && rows[i][0] <= b; i++) {
      for (let col = 1; col < rows[i].length; col++) if (rows[i][col] !== null && rows[i][col][0] <= 0) belowZero++;
    }
  } else if (view.log) {
    for (const r of store.readings) {
      if (r.t >= a && r.t <= b && r.ch !== null && r.T !== null && r.T <= 0) belowZero++;
    }
  }
  const what = view.coarse ? ['bucket', 'buckets'] : ['reading', 'readings'];
  $('log-axis').checked = view.log;
  $('log-note').textContent = belowZero === 0 ? '' : belowZero === 1
    ? '1 ' + what[0] + ' at or below 0 K is not drawn on the log scale'
    : belowZero + ' ' + what[1] + ' at or below 0 K are not drawn on the log scale';
  for (const kind of plot_kinds) {
    const rows = view.coarse ? coarse.rows[kind] : store.rows[kind];
    // One row beyond each edge, so that the traces run to the edges.
    let data = rows.slice(Math.max(0, from(rows, a) - 1), Math.min(rows.length, after(rows, b) + 1));
    if (!view.coarse) data = thin(data, a, b, Math.max(100, $(kind + '-plot').clientWidth), columns.length);
    if (data.length === 0) data = [nullRow(a, columns.length)];
    const log = kind === 'temperature' && view.log;
    const options = { file: data, dateWindow: [a, b], valueRange: view.yZoom[kind] || (log ? decadeRange(data) : null) };
    if (kind === 'temperature') {
      options.logscale = log;
      options.axes = { y: { ticker: log ? decadeTicks : Dygraph.numericTicks } };
    }
    if (!plots[kind]) {
      plots[kind] = makePlot(kind, data, columns, view.coarse);
    }
    plots[kind].updateOptions(options);
  }
}

function drawWindow() {
  const [a, b] = view.window;
  $('window').textContent = 'Shown: ' + localTime(a) + ' – ' + localTime(b) + ' (' + zoneText(b) + ')' +
    (view.zoom ? ', zoomed in' : '') +
    (view.coarse ? ', in buckets of ' + span(coarse.step) + ' (lowest, last and highest value)' : '');
  $('reset-zoom').hidden = !view.zoom && Object.keys(view.yZoom).length === 0;
  $('range').value = view.range;
}

// The legends: a swatch, the name and the value of each channel, latest or
// at the cursor (the channel's reading at or before it).
function drawLegendEntries() {
  for (const kind of plot_kinds) {
    const entries = legendColumns().map((n) => {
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

// In a plot of buckets, the last value of the bucket at or before X.
function bucketAt(kind, n, x) {
  const rows = coarse.rows[kind];
  const i = after(rows, x) - 1;
  const col = coarse.columns.indexOf(n) + 1;
  return i < 0 || col === 0 || rows[i][col] === null ? null : rows[i][col][1];
}

function drawLegendValues() {
  const x = view.cursor;
  for (const kind of plot_kinds) {
    const legend = $(kind + '-legend');
    const when = legend.querySelector('.when');
    if (when) when.textContent = x === null ? 'latest:' : 'at ' + localTime(x, true) + ':';
    for (const entry of legend.querySelectorAll('.entry')) {
      const n = Number(entry.dataset.channel);
      const c = store.channels.get(n);
      let v = null;
      if (x !== null && view.coarse) {
        v = bucketAt(kind, n, x);
      } else {
        const r = !c ? null : x === null ? c.list[c.list.length - 1] : readingAt(c, x);
        v = r ? r[value_field[kind]] : null;
        // A channel only the records have: its newest bucket.
        if (!r && x === null && view.coarse) v = bucketAt(kind, n, Infinity);
      }
      entry.querySelector('.name').textContent = nameOf(n);
      entry.querySelector('.value').textContent = v === null ? '–' : fixed(v, value_digits[kind]);
    }
  }
}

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

// The program's data: its history once, then one event per reading; the
// history again after every reconnect, for what the stream missed.
'use strict';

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

async function fetchJson(url) {
  const res = await fetch(url, { cache: 'no-store' });
  if (!res.ok) throw new Error(url + ': ' + res.status);
  return res.json();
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

// What the buckets are asked for: the zoom, or the range up to now.
function coarseKey() { return view.zoom ? 'zoom ' + view.zoom.join() : 'range ' + view.range; }

// The program's buckets of the window shown, once for a range or a zoom and
// again every coarse_refetch_ms while the window runs up to now (between
// two answers the live readings are folded into the newest bucket), and
// when the program has read more of its records back.
async function askCoarse() {
  const key = coarseKey();
  const live = !view.zoom || view.zoom[1] >= (store.lastTime ?? 0);
  if (coarse.pending) return;
  if (coarse.key === key && !coarse.stale && (!live || Date.now() - coarse.asked < coarse_refetch_ms)) return;
  coarse.pending = true;
  coarse.stale = false;
  coarse.asked = Date.now();
  const [a, b] = view.window;
  const seconds = (ms) => (ms / 1000).toFixed(3);
  const url = '/api/history?from=' + seconds(a) + (view.zoom ? '&to=' + seconds(b) : '');
  try {
    const answer = await fetchJson(url);
    // When the view moved on meanwhile, the next draw asks again.
    if (key === coarseKey()) {
      coarse.key = key;
      coarse.labels = answer.labels;
      coarse.fine = answer.step === 0;
      coarse.live = !view.zoom;
      if (!coarse.fine) takeBuckets(answer, $('temperature-plot').clientWidth);
    }
  } catch (err) {
    // Asked again at a draw after coarse_refetch_ms.
    coarse.key = key;
  } finally {
    coarse.pending = false;
  }
  redrawSoon();
}

// The program's reading back of its record files, from /api/readings.
function takeHistory(h) {
  if (!h) return;
  const was = coarse.history;
  coarse.history = h;
  // More buckets now: the window is asked for again.
  if (was && (was.reading !== h.reading || was.file !== h.file || was.since !== h.since)) coarse.stale = true;
  drawHistory();
}

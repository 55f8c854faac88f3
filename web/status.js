// The header (serial, unit, phase, the age of the last reading) and the
// banner: the run's end, a lost connection, another run, readings that
// could not be filled in.
'use strict';

const end_phases = {
  halted: 'the instrument was stopped',
  self_test_failed: 'a self-test failed',
  signal: 'the program was ended by a signal',
  no_answer: 'the instrument did not answer',
  stop_abandoned: 'the stop was abandoned, the instrument was not told to stop',
};

function drawAge() {
  const el = $('age');
  if (store.lastTime === null) return;
  const ms = Date.now() - store.lastTime;
  el.textContent = Math.max(0, Math.floor(ms / 1000)) + ' s ago';
  el.classList.toggle('stale', ms > stale_ms);
}

function drawBanner() {
  const parts = [];
  if (link.newRun !== null) {
    parts.push('The program was started again at ' + localTime(link.newRun * 1000) +
               '; this page still shows the earlier run.');
  } else {
    if (link.ended) parts.push('The run ended at ' + localTime(link.ended.at) + ': ' + end_phases[link.ended.phase] + '.');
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

function showPhase(phase) {
  $('phase').textContent = phase;
  if (Object.hasOwn(end_phases, phase) && !link.ended) {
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
  takeHistory(info.history);
  if (JSON.stringify(info.setup && info.setup.labels) !== labelsBefore) drawLegendEntries();
  dirty = true;
}

// The status line of the record files the program reads back: while it
// reads, how far it is; then the span they hold and what was skipped.
function drawHistory() {
  const h = coarse.history;
  const el = $('history');
  el.hidden = !h || (!h.reading && !h.files);
  if (el.hidden) return;
  const skipped = [];
  if (h.skipped_lines) skipped.push(h.skipped_lines + (h.skipped_lines === 1 ? ' line' : ' lines'));
  if (h.skipped_files) skipped.push(h.skipped_files + (h.skipped_files === 1 ? ' file' : ' files'));
  const since = typeof h.since === 'number' ? h.since * 1000 : null;
  el.textContent = 'history: ' + (h.reading ? 'reading ' + h.file + ' of ' + h.files + ' files'
    : h.files + (h.files === 1 ? ' file' : ' files') + ' read back') +
    (since === null ? '' : ', since ' + localTime(since) + ' (' + span(Date.now() - since) + ')') +
    (skipped.length ? ', skipped ' + skipped.join(' and ') + ' that did not read' : '');
  // The whole run's option says how far back it goes.
  $('range').querySelector('option[value="all"]').textContent =
    since === null ? 'whole run' : 'whole run (' + span(Date.now() - since) + ')';
}

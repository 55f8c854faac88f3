// Numbers and times as the page writes them: local times for the header,
// the legends and the window, the ages of readings, fixed-point values.
'use strict';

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

function fixed(v, digits) { return v === null || v === undefined ? '–' : v.toFixed(digits); }

function age(ms) {
  if (ms < 10e3) return (Math.max(0, ms) / 1000).toFixed(1) + ' s';
  if (ms < 120e3) return Math.floor(ms / 1000) + ' s';
  if (ms < 2 * 3600e3) return Math.floor(ms / 60e3) + ' min';
  return Math.floor(ms / 3600e3) + ' h';
}

// A length of time in whole units: "10 s", "10 min", "1 h", "3 d 2 h".
function span(ms) {
  const s = Math.round(ms / 1000);
  if (s < 120) return s + ' s';
  if (s < 2 * 3600) return Math.round(s / 60) + ' min';
  if (s < 2 * 86400) return Math.round(s / 3600) + ' h';
  const d = Math.floor(s / 86400), h = Math.round((s - d * 86400) / 3600);
  return h === 0 ? d + ' d' : h === 24 ? d + 1 + ' d' : d + ' d ' + h + ' h';
}

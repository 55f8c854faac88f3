// The CSV of the shown window: as the program's own record writes its
// readings, or, where the plots show buckets, the program's own CSV of
// them (its header says the rows are buckets: start, count, lowest,
// highest and last value).
'use strict';

const csv_header = 'time,elapsed_s,serial,unit,channel,label,temperature_K,frequency_Hz\n';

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
  const out = [csv_header];
  for (const r of store.readings) {
    if (r.t < a || r.t > b) continue;
    out.push(isoTime(r.t) + ',' + r.el.toFixed(3) + ',' + serial + ',' + unit + ',' +
             (r.ch === null ? '' : String(r.ch)) + ',' + (r.ch === null ? '' : csvField(labelOf(r.ch))) + ',' +
             (r.T === null ? '' : recordNumber(r.T)) + ',' + (r.f === null ? '' : recordNumber(r.f)) + '\n');
  }
  return out.join('');
}

function basicTime(ms) { return new Date(ms).toISOString().replace(/[-:]/g, '').replace(/\.\d+/, ''); }

function bucketsUrl(a, b) {
  const seconds = (ms) => (ms / 1000).toFixed(3);
  return '/api/history?from=' + seconds(a) + '&to=' + seconds(b) + '&step=' + coarse.step / 1000 + '&format=csv';
}

function downloadCsv() {
  draw();
  const [a, b] = view.window;
  const buckets = view.coarse;
  const url = buckets ? bucketsUrl(a, b) : URL.createObjectURL(new Blob([windowCsv()], { type: 'text/csv' }));
  const anchor = document.createElement('a');
  anchor.href = url;
  anchor.download = 'tambrixole-' + (buckets ? 'buckets-' : '') + basicTime(a) + '-' + basicTime(b) + '.csv';
  document.body.append(anchor);
  anchor.click();
  anchor.remove();
  if (!buckets) setTimeout(() => URL.revokeObjectURL(url), 60e3);
}

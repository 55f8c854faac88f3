// The table of each channel's latest reading, its count and its age.
'use strict';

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
    const limit = silence(c) ?? stale_ms;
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

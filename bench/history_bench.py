#!/usr/bin/env python3
"""The coarse history's figures: the read-back of the record, /api/history.

Usage: bench/history_bench.py BUILD_DIR RECORD_FOLDER [PATTERN]

RECORD_FOLDER holds record files the PATTERN (run-%Y%m%d.csv) names, as
bench/make_records.py writes them. Runs the demo under the simulator
(--headless --rows --listen, loopback) three ways: without --record, with
--record into an empty folder, and with --record PATTERN in RECORD_FOLDER,
so that it reads those files back. For each: the first row's time after
the start; with the read-back, how long it took (from the start until
/api/readings says it is done), the peak RSS (VmHWM) and, once it is over
(after the HTTP thread has trimmed the heap), RSS and threads; then
/api/history over the 14 days (JSON, CSV, and 24 hours of minutes): bytes
and milliseconds, the best of five. With FULL_RING=1 the simulator sends
unpaced at 2,500 lines a second and RSS is taken once the hour's ring
(138,000 readings) is full, as after an hour at the line's full rate.
"""
import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

build, folder = sys.argv[1], sys.argv[2]
pattern = sys.argv[3] if len(sys.argv) > 3 else 'run-%Y%m%d.csv'
full_ring = os.environ.get('FULL_RING') == '1'


def status(pid, key):
    with open(f'/proc/{pid}/status') as f:
        for line in f:
            if line.startswith(key + ':'):
                return line.split()[1]
    return None


def child_of(pid):
    for _ in range(200):
        try:
            with open(f'/proc/{pid}/task/{pid}/children') as f:
                kids = f.read().split()
            if kids:
                return int(kids[0])
        except OSError:
            pass
        time.sleep(0.01)
    raise SystemExit('the demo did not start')


def get(url):
    t = time.perf_counter()
    with urllib.request.urlopen(url, timeout=30) as r:
        body = r.read()
    return body, (time.perf_counter() - t) * 1000


def run(record):
    rate = ['--baud', '0', '--rate', '2500'] if full_ring else ['--rate', '38']
    args = [f'{build}/sim/tambrixole-sim', *rate, '--labels-all', '--',
            f'{build}/src/main/tambrixole-demo', '--headless', '--rows', '--listen', '127.0.0.1:0']
    if record:
        args += ['--record', record]
    start = time.perf_counter()
    sim = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    demo = child_of(sim.pid)
    first_row = None
    addr = None
    err = b''
    out = b''
    while first_row is None or addr is None:
        ready, _, _ = select.select([sim.stdout, sim.stderr], [], [], 10)
        if not ready:
            raise SystemExit('no row and no address in 10 s: ' + err.decode())
        for f in ready:
            data = os.read(f.fileno(), 65536)
            if f is sim.stderr:
                err += data
                m = re.search(rb'listening on http://([0-9.:]+)/', err)
                if m:
                    addr = m.group(1).decode()
            else:
                out += data
                # A row: " 3:   295.50 K     4999.875 Hz" (or the journal's form).
                if first_row is None and re.search(rb'K +[-0-9.]+ Hz', out):
                    first_row = time.perf_counter() - start
    # Standard output is drained from here on so that the demo never blocks.
    drain = subprocess.Popen(['cat'], stdin=sim.stdout, stdout=subprocess.DEVNULL)
    result = {'first_row_ms': round(first_row * 1000, 1)}
    base = f'http://{addr}'
    done_at = None
    note = {}
    while done_at is None:
        note = json.loads(get(base + '/api/readings')[0])['history']
        if not note['reading'] and (not record or note['files'] == 0 or note['file'] == note['files']):
            done_at = time.perf_counter() - start
        else:
            time.sleep(0.02)
        if time.perf_counter() - start > 600:
            raise SystemExit('the read-back did not end in 10 minutes')
    result['readback_s'] = round(done_at, 2)
    result['history'] = note
    result['peak_rss_kib'] = int(status(demo, 'VmHWM'))
    # The HTTP thread joins the read-back and trims the heap at its next
    # duty (at most 10 s).
    time.sleep(11)
    while full_ring and json.loads(get(base + '/api/readings')[0])['last_seq'] < 138_000:
        time.sleep(1)
    result['rss_kib'] = int(status(demo, 'VmRSS'))
    result['threads'] = int(status(demo, 'Threads'))
    for name, query in (('json_14d', '/api/history?step=600'), ('csv_14d', '/api/history?step=600&format=csv'),
                        ('json_24h_minutes', '/api/history?from=%d&step=60' % (time.time() - 86400 + 60))):
        best = None
        for _ in range(5):
            body, ms = get(base + query)
            best = ms if best is None else min(best, ms)
        result[name] = {'bytes': len(body), 'ms': round(best, 1),
                        'buckets': body.count(b'],[') + 1 if name.startswith('json') else body.count(b'\n') - 1}
    result['rss_after_answers_kib'] = int(status(demo, 'VmRSS'))
    # The headless demo stops the instrument on SIGTERM and ends; the
    # simulator ends with it.
    os.kill(demo, 15)
    sim.wait()
    drain.wait()
    return result


empty = tempfile.mkdtemp()
try:
    for label, record in (('without --record', None), ('--record, no files', os.path.join(empty, pattern)),
                          ('--record, read back', os.path.join(folder, pattern))):
        print(label, json.dumps(run(record)), flush=True)
finally:
    shutil.rmtree(empty)

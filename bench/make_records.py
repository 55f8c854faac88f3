#!/usr/bin/env python3
"""Record files as --record writes them, for the read-back's figures.

Usage: bench/make_records.py FOLDER [DAYS] [ROWS_PER_SECOND] [PATTERN]

Writes DAYS days (7) of rows up to now, ROWS_PER_SECOND (12: each of the
12 channels once a second) spread over the channels in turn, into the files
PATTERN (run-%Y%m%d.csv, strftime in local time, as the program names
them) gives in FOLDER: the record's header, then one row a line
(time,elapsed_s,serial,unit,channel,label,temperature_K,frequency_Hz), the
same serial and unit throughout. Each file's time stamp is set to its last
row's, as the writer leaves it. Prints the files and the rows written.
"""
import os
import sys
import time

HEADER = 'time,elapsed_s,serial,unit,channel,label,temperature_K,frequency_Hz\n'
LABELS = ['INLET', 'OUTLET', 'COLDHEAD', 'SHIELD', 'SAMPLE', 'MAGNET', '', '', '', '', '', '']
BASE = [295.5, 300.2, 4.18, 47.6, 10.57, 4.45, 77.0, 20.0, 1.5, 300.0, 2.2, 310.0]

folder = sys.argv[1]
days = float(sys.argv[2]) if len(sys.argv) > 2 else 7
rate = float(sys.argv[3]) if len(sys.argv) > 3 else 12
pattern = sys.argv[4] if len(sys.argv) > 4 else 'run-%Y%m%d.csv'
os.makedirs(folder, exist_ok=True)

end_ms = int(time.time() - 60) * 1000
start_ms = end_ms - int(days * 86400 * 1000)
step_ms = 1000.0 / rate
files = {}
rows = 0
current = None
out = None
last_ms = None
chunk = []
n = 0
t = float(start_ms)


def flush():
    if out and chunk:
        out.write(''.join(chunk))
        chunk.clear()


second_text = {}
while t < end_ms:
    ms = int(t)
    sec = ms // 1000
    name = time.strftime(pattern, time.localtime(sec))
    if name != current:
        flush()
        if out:
            out.close()
            os.utime(os.path.join(folder, current), ns=(last_ms * 1_000_000, last_ms * 1_000_000))
        current = name
        path = os.path.join(folder, name)
        fresh = not os.path.exists(path)
        out = open(path, 'a', newline='\n')
        if fresh:
            out.write(HEADER)
        files[name] = True
    ch = n % 12 + 1
    phase = (n // 12) % 1000
    temp = round(BASE[ch - 1] * (1 + (phase - 500) / 100000), 2)
    freq = round(2000 + 10 * temp + (phase % 7) * 0.125, 3)
    stamp = time.strftime('%Y-%m-%dT%H:%M:%S', time.gmtime(sec)) + '.%03dZ' % (ms % 1000)
    elapsed = (ms - start_ms) / 1000
    chunk.append('%s,%.3f,TX-04127,LAB-2,%d,%s,%s,%s\n' % (stamp, elapsed, ch, LABELS[ch - 1], temp, freq))
    if len(chunk) >= 10000:
        flush()
    rows += 1
    n += 1
    last_ms = ms
    t += step_ms
flush()
if out:
    out.close()
    os.utime(os.path.join(folder, current), ns=(last_ms * 1_000_000, last_ms * 1_000_000))
print(f'{len(files)} files, {rows} rows in {folder}')

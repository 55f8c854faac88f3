#!/usr/bin/env python3
"""One measured run of tambrixole-demo against the simulator, for monitor.sh.

The simulator serves alone on its pty; this script sits between it and the
program on a pty of its own, so that it sees the moment each data line's CR
goes to the program, and reads the program's rows from its standard output
(the plain backend) on the same clock: CR to row, end to end. The program's
CPU time (all its threads, from /proc's schedstat, in nanoseconds) is taken
over the measured window only.

  monitor_bench.py BUILD SECONDS none|idle|page|load|metrics

none: without --listen; idle: --listen, nobody asks; page: what the live page
asks (the history once, one event stream, /api/readings every 2 s); load: 16
event streams and 50 wrk clients on /metrics and /api/history, and wrk on
/metrics alone beside them for its latency; metrics: one wrk client asking
for /metrics back to back, nothing else.
"""
import os, re, select, subprocess, sys, tempfile, threading, time, tty, urllib.request

build, seconds, scenario = sys.argv[1], float(sys.argv[2]), sys.argv[3]
screen_row = re.compile(rb'^[ 0-9]{2}:   [ 0-9.-]{6} K   [ 0-9.]{10} Hz$')


def thread_seconds(path):
    with open(f'{path}/schedstat') as f:  # time on a CPU, in nanoseconds
        return int(f.read().split()[0]) / 1e9


def cpu_seconds(pid):
    tasks = f'/proc/{pid}/task'
    return sum(thread_seconds(f'{tasks}/{tid}') for tid in os.listdir(tasks))


def percentile(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(len(s) * p / 100))] if s else float('nan')


sim = subprocess.Popen([f'{build}/sim/tambrixole-sim', '--rate', '100', '--labels-all'],
                       stdout=subprocess.PIPE)
sim_port = sim.stdout.readline().decode().strip()
sim_fd = os.open(sim_port, os.O_RDWR | os.O_NOCTTY)
tty.setraw(sim_fd)
master, slave = os.openpty()
args = [f'{build}/src/main/tambrixole-demo']
if scenario != 'none':
    args += ['--listen', '127.0.0.1:0']
demo = subprocess.Popen(args, env=dict(os.environ, TAMBRIXOLE_COM1=os.ttyname(slave)),
                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
addr = None
if scenario != 'none':
    m = re.search(rb'http://([0-9.:]+)/', demo.stderr.readline())
    addr = m.group(1).decode()

stop = threading.Event()
helpers = []


def stream_events():
    with urllib.request.urlopen(f'http://{addr}/events') as r:
        while not stop.is_set() and r.read1(65536):
            pass


def page_polls():
    urllib.request.urlopen(f'http://{addr}/api/history?seconds=3600').read()
    while not stop.wait(2):
        urllib.request.urlopen(f'http://{addr}/api/readings').read()


def start_helpers():
    jobs = []
    if scenario == 'page':
        jobs = [stream_events, page_polls]
    elif scenario == 'load':
        jobs = [stream_events] * 16
    for job in jobs:
        t = threading.Thread(target=job, daemon=True)
        t.start()
    if scenario == 'metrics':
        helpers.append(subprocess.Popen(['wrk', '-t1', '-c1', '-d' + str(int(seconds)), '--latency',
                                         f'http://{addr}/metrics'], stdout=subprocess.PIPE, text=True))
    if scenario == 'load':
        mix = tempfile.NamedTemporaryFile('w', suffix='.lua', delete=False)
        mix.write("local n = 0\nrequest = function()\n  n = n + 1\n"
                  "  if n % 2 == 0 then return wrk.format('GET', '/metrics') end\n"
                  "  return wrk.format('GET', '/api/history?seconds=60')\nend\n")
        mix.close()
        d = str(int(seconds))
        helpers.append(subprocess.Popen(['wrk', '-t2', '-c48', '-d' + d, '--latency', '-s', mix.name,
                                         f'http://{addr}/'], stdout=subprocess.PIPE, text=True))
        helpers.append(subprocess.Popen(['wrk', '-t1', '-c2', '-d' + d, '--latency',
                                         f'http://{addr}/metrics'], stdout=subprocess.PIPE, text=True))


pending = []       # times at which data lines' CRs went to the program
line = bytearray()
out = bytearray()
latencies = []
rows = 0
window = None      # (start time, start cpu, start rows)
press_at = None    # when to press the key that starts acquisition
while True:
    if window and time.monotonic() - window[0] >= seconds:
        break
    # Keys typed before the prompt are thrown away: press until rows come.
    if press_at is not None and rows == 0 and time.monotonic() >= press_at:
        demo.stdin.write(b'x')
        demo.stdin.flush()
        press_at = time.monotonic() + 1.0
    ready, _, _ = select.select([sim_fd, master, demo.stdout], [], [], 1.0)
    if sim_fd in ready:
        data = os.read(sim_fd, 4096)
        os.write(master, data)
        now = time.monotonic_ns()
        for b in data:
            if b == 13 or b == 10:
                if line[:1] == b'D':
                    pending.append(now)
                line.clear()
            else:
                line.append(b)
    if master in ready:
        os.write(sim_fd, os.read(master, 4096))
    if demo.stdout in ready:
        chunk = os.read(demo.stdout.fileno(), 65536)
        now = time.monotonic_ns()
        out += chunk
        *lines, rest = bytes(out).split(b'\n')
        out = bytearray(rest)
        if press_at is None and b'Max Temperature' in chunk:
            press_at = time.monotonic() + 0.5
        for text in lines:
            if screen_row.match(text.rstrip(b'\r')) and pending:
                latencies.append((now - pending.pop(0)) / 1e6)
                rows += 1
                if window is None and rows == 50:  # past the start
                    window = (time.monotonic(), cpu_seconds(demo.pid), rows)
                    latencies.clear()
                    start_helpers()

cpu = cpu_seconds(demo.pid) - window[1]
if os.environ.get('BENCH_THREADS'):  # where the time went, by thread (whole run)
    for tid in sorted(os.listdir(f'/proc/{demo.pid}/task'), key=int):
        t = thread_seconds(f'/proc/{demo.pid}/task/{tid}')
        if t > 0.001:
            print(f'      thread {tid}: {t:.3f} s', file=sys.stderr)
wall = time.monotonic() - window[0]
measured = rows - window[2]
stop.set()
demo.stdin.write(b'\x1b')
demo.stdin.flush()
reports = [h.communicate()[0] for h in helpers]
deadline = time.monotonic() + 10
while demo.poll() is None and time.monotonic() < deadline:
    ready, _, _ = select.select([sim_fd, master, demo.stdout], [], [], 0.2)
    if sim_fd in ready:
        os.write(master, os.read(sim_fd, 4096))
    if master in ready:
        os.write(sim_fd, os.read(master, 4096))
    if demo.stdout in ready:
        os.read(demo.stdout.fileno(), 65536)
if demo.poll() is None:
    demo.kill()
sim.terminate()

print(f'{scenario:5} {measured / wall:6.1f} lines/s  cpu {1000 * 1000 * cpu / max(measured, 1):7.1f} ms'
      f' per 1000 lines ({100 * cpu / wall:5.2f} %)  CR to row p50 {percentile(latencies, 50):.3f} ms'
      f' p99 {percentile(latencies, 99):.3f} ms  max {max(latencies, default=float("nan")):.3f} ms')
names = ['/metrics, 1 client'] if scenario == 'metrics' else \
    ['mix /metrics + /api/history, 48 clients', '/metrics alone, 2 clients']
for name, report in zip(names, reports):
    req = re.search(r'Requests/sec:\s+([0-9.]+)', report)
    p99 = re.search(r'\s99%\s+(\S+)', report)
    errors = re.search(r'(Socket errors:.*|Non-2xx.*)', report)
    print(f'      wrk {name}: {req.group(1) if req else "?"} req/s, p99 {p99.group(1) if p99 else "?"}'
          f'{"  " + errors.group(1) if errors else ""}')
